/*
 * Upscales the rendered scene to the output size with DLSS or FSR 3.1. Initialize settles the
 * input size, the jitter length and the shader passes, and Apply refuses to work until it has
 * succeeded. For each frame Apply fits the textures to its arguments, draws the motion vectors,
 * runs the upscaler and copies the result to the output. NextJitter has to be called once between
 * frames, since its counter also tells whether the history is continuous. A DLSS evaluation can be
 * put off in deferred_ and run later by RunDeferredEvaluation; the output then shows the
 * evaluation before it.
 */
#include "upscaler/upscaler.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <vector>

#include "Diligent/GraphicsAccessories.h"
#include "fsr/fsr.h"
#include "rex/logging.h"

namespace native_x_renderer {

using namespace Diligent;

namespace {

// The number is the quality row, 0 for native resolution. It indexes the name tables below and is
// compared with the loop counters in InitializeFsr and InitializeDlss, so all of them have to keep
// the same order.
constexpr UpscalerMode kModes[] = {
    {"dlaa", 0, Upscaler::kDlss},
    {"dlss_quality", 1, Upscaler::kDlss},
    {"dlss_balanced", 2, Upscaler::kDlss},
    {"dlss_performance", 3, Upscaler::kDlss},
    {"dlss_ultra_performance", 4, Upscaler::kDlss},
    {"fsr_native", 0, Upscaler::kFsr31},
    {"fsr_quality", 1, Upscaler::kFsr31},
    {"fsr_balanced", 2, Upscaler::kFsr31},
    {"fsr_performance", 3, Upscaler::kFsr31},
    {"fsr_ultra_performance", 4, Upscaler::kFsr31},
};

constexpr const char* kDlssNames[5] = {"DLAA", "DLSS Quality", "DLSS Balanced", "DLSS Performance",
                                       "DLSS Ultra Performance"};
constexpr const char* kFsrNames[5] = {"FSR 3.1 Native AA", "FSR 3.1 Quality", "FSR 3.1 Balanced",
                                      "FSR 3.1 Performance", "FSR 3.1 Ultra Performance"};
constexpr const char* kQualityNames[5] = {"native AA", "quality", "balanced", "performance", "ultra performance"};

// The radical inverse of i in base b: digit d at position k adds d / b^(k+1).
float RadicalInverse(uint32_t i, uint32_t base) {
  // f is the weight of the current digit and r the sum, which stays below 1. For i = 6 in base 2
  // the digits from the lowest are 0, 1, 1: 1/4 + 1/8 = 0.375.
  float f = 1.0f, r = 0.0f;
  while (i > 0) {
    f /= float(base);
    r += f * float(i % base);
    i /= base;
  }
  return r;
}

const char* FormatName(TEXTURE_FORMAT format) { return GetTextureFormatAttribs(format).Name; }

// A null texture counts as a different size, so the caller makes a new one.
bool SameSize(ITexture* t, uint32_t w, uint32_t h) {
  return t && t->GetDesc().Width == w && t->GetDesc().Height == h;
}

}  // namespace

// The match is exact and case-sensitive. The pointer refers to the static table, so it stays valid
// and is not to be freed; unknown text gives null.
const UpscalerMode* FindUpscalerMode(std::string_view text) {
  for (const UpscalerMode& m : kModes)
    if (text == m.value) return &m;
  return nullptr;
}

Upscaler::Upscaler() = default;
Upscaler::~Upscaler() = default;

const char* Upscaler::ModeName(int32_t kind, int32_t mode) {
  // A mode outside the tables falls back to the family's name instead of indexing past the end.
  if (mode < 0 || mode > 4) return kind == kFsr31 ? "FSR 3.1" : "DLSS";
  return kind == kFsr31 ? kFsrNames[mode] : kDlssNames[mode];
}

// Reading also clears, so each call returns what was counted since the one before.
Upscaler::Counters Upscaler::TakeCounters() {
  const Counters c = counters_;
  counters_ = {};
  return c;
}

// Only stores the choice: the log flag is used when InitializeDlss creates the factory, the preset
// when EnsureDlssResources creates the upscaler. An upscaler that already exists keeps its preset
// until a size or format changes.
void Upscaler::SetDlssModel(std::string_view text, bool ngx_log) {
  ngx_log_ = ngx_log;
  std::string lower(text);
  // The cast matters: tolower is undefined for a negative char, which a non-ASCII byte can be.
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  // The defaults are set first, so text that matches nothing below leaves them in place.
  render_preset_ = 0;
  model_ = "Transformer";
  if (lower.empty() || lower == "transformer") return;
  if (lower.size() == 1 && lower[0] >= 'a' && lower[0] <= 'z') {
    // Letters count from 1, as 0 means the default: "a" gives 1 and "f" gives 6, the same preset
    // as "cnn". The empty model name makes the size log print the preset alone.
    render_preset_ = uint8_t(lower[0] - 'a' + 1);
    model_.clear();
    return;
  }
  if (lower == "cnn") {
    render_preset_ = 6;
    model_ = "CNN";
    return;
  }
  CORE_LOG_WARN("[native_x_renderer] native_x_renderer_dlss_model \"{}\" is not one: Transformer, NVIDIA's default",
                text);
}

bool Upscaler::Initialize(IRenderDevice* device, uint32_t width, uint32_t height, int32_t mode, int32_t kind) {
  device_ = device;
  mode_ = mode;
  kind_ = kind;
  // Both sizes start as the output's; the kind's own setup then lowers the input size for a mode
  // below native.
  input_width_ = output_width_ = width;
  input_height_ = output_height_ = height;
  if (!device_) return false;
  if (!(kind_ == kFsr31 ? InitializeFsr(width, height) : InitializeDlss(width, height))) return false;
  if (!MakePasses()) return false;
  initialized_ = true;
  // Comes last because it needs phase_count_; the first frame then already has its offset.
  NextJitter();
  return true;
}

bool Upscaler::InitializeFsr(uint32_t w, uint32_t h) {
  fsr_ = std::make_unique<Fsr>();
  if (!fsr_->Load(device_)) return false;
  std::string list;
  // All five rows are asked for the log, but only the chosen mode's row sets the input size, held
  // to at most the output's.
  for (int q = 0; q <= 4; ++q) {
    uint32_t rw = 0, rh = 0;
    Fsr::RenderSize(w, h, q, rw, rh);
    if (!list.empty()) list += ", ";
    list += fmt::format("{} {}x{}", kQualityNames[q], rw, rh);
    if (q == mode_) {
      input_width_ = std::min(w, rw);
      input_height_ = std::min(h, rh);
    }
  }
  CORE_LOG_INFO("[native_x_renderer] FSR 3.1 available; for a {}x{} output: {}", w, h, list);
  // Depends on the input width, so it has to follow the loop.
  phase_count_ = Fsr::JitterPhaseCount(input_width_, output_width_);
  return true;
}

bool Upscaler::InitializeDlss(uint32_t w, uint32_t h) {
  factory_.Release();
  if (!CreateSuperResolutionFactory(device_, &factory_, ngx_log_) || !factory_) {
    CORE_LOG_WARN("[native_x_renderer] DLSS: DiligentCore's super resolution factory could not be created");
    return false;
  }
  if (ngx_log_)
    CORE_LOG_INFO(
        "[native_x_renderer] DLSS: NGX's log at its verbose level, in this log as \"DiligentCore: NGX: \" "
        "(native_x_renderer_dlss_log, D156)");
  Uint32 count = 0;
  // The first call, without an array, asks for the number and the second fills the entries. The
  // resize afterwards follows the count the second call reports.
  factory_->EnumerateVariants(count, nullptr);
  std::vector<SuperResolutionInfo> variants(count);
  if (count) factory_->EnumerateVariants(count, variants.data());
  variants.resize(count);
  const SuperResolutionInfo* chosen = nullptr;
  for (const SuperResolutionInfo& v : variants) {
    // The length is bounded by the array, in case the name fills it without a terminator.
    const std::string_view name(v.Name, strnlen(v.Name, sizeof(v.Name)));
    // The last match wins. chosen points into variants, which must not be resized from here on.
    if (v.Type == SUPER_RESOLUTION_TYPE_TEMPORAL && name.size() >= 4 && name.find("DLSS") != std::string_view::npos)
      chosen = &v;
  }
  if (!chosen) {
    CORE_LOG_INFO("[native_x_renderer] DLSS: not available on this GPU or driver ({} other upscalers)", count);
    return false;
  }
  variant_ = chosen->VariantId;
  const bool native = (chosen->CapFlags & SUPER_RESOLUTION_CAP_FLAG_NATIVE) != 0;
  optimisation_ = 0;
  std::string list;
  for (int row = 1; row <= 4; ++row) {
    SuperResolutionSourceSettingsAttribs attribs;
    attribs.VariantId = variant_;
    attribs.OutputWidth = w;
    attribs.OutputHeight = h;
    attribs.OptimizationType = uint8_t(row);
    SuperResolutionSourceSettings s;
    factory_->GetSourceSettings(attribs, s);
    if (!list.empty()) list += ", ";
    list += fmt::format("{} {}x{}", kQualityNames[row], s.OptimalInputWidth, s.OptimalInputHeight);
    // A zero size means no setting for this row. The input then stays equal to the output, which
    // is how the fallback below recognises it.
    if (row == mode_ && s.OptimalInputWidth && s.OptimalInputHeight) {
      input_width_ = std::min(w, s.OptimalInputWidth);
      input_height_ = std::min(h, s.OptimalInputHeight);
      optimisation_ = uint8_t(row);
    }
  }
  CORE_LOG_INFO("[native_x_renderer] DLSS available ({}{}); for a {}x{} output: {}", chosen->Name,
                native ? ", native resolution (DLAA)" : "", w, h, list);
  if (mode_ == 0 && !native) return false;
  // A mode below native that got no smaller input runs as DLAA, provided the variant supports
  // native resolution.
  if (mode_ > 0 && input_width_ == output_width_ && input_height_ == output_height_) {
    CORE_LOG_WARN("[native_x_renderer] DLSS: no input resolution for {}; DLAA instead", ModeName());
    mode_ = 0;
    optimisation_ = 0;
    if (!native) return false;
  }
  // Eight jitter positions per input pixel's share of the output, at least 64. From 1920x1080 to
  // 3840x2160 the area ratio is 4, so 32 becomes 64; from 1280x720 it is 9, which gives 72.
  const double ratio = std::ceil(8.0 * (double(output_width_) * double(output_height_)) /
                                 (double(input_width_) * double(input_height_)));
  phase_count_ = uint32_t(std::max(64.0, ratio));
  return true;
}

void Upscaler::NextJitter() {
  ++frame_counter_;
  // The index runs from 1 to phase_count_, skipping 0, whose inverse would be 0 on both axes. A
  // phase count of 0 is treated as 1 to avoid a modulo by zero. Offsets are in pixels from -0.5 up
  // to 0.5: index 1 gives 0 and about -0.167.
  const uint32_t i = frame_counter_ % (phase_count_ ? phase_count_ : 1) + 1;
  jitter_x_ = RadicalInverse(i, 2) - 0.5f;
  jitter_y_ = RadicalInverse(i, 3) - 0.5f;
}

void Upscaler::LogSizes(ITexture* colour, ITexture* depth, ITexture* output, const std::string& tail) {
  const TextureDesc& cd = colour->GetDesc();
  const TextureDesc& od = output->GetDesc();
  CORE_LOG_INFO("[native_x_renderer] {}: {}x{} to {}x{}, color {}, depth {}{}", ModeName(), cd.Width, cd.Height,
                od.Width, od.Height, FormatName(cd.Format), FormatName(depth->GetDesc().Format), tail);
}

bool Upscaler::EnsureResources(ITexture* colour, ITexture* depth, ITexture* output) {
  return kind_ == kFsr31 ? EnsureFsrResources(colour, depth, output) : EnsureDlssResources(colour, depth, output);
}

bool Upscaler::EnsureFsrResources(ITexture* colour, ITexture* depth, ITexture* output) {
  const TextureDesc& cd = colour->GetDesc();
  const TextureDesc& od = output->GetDesc();
  // depth_copy_ is made together with motion_texture_ at the same size, so checking one size
  // covers both.
  if (motion_texture_ && depth_copy_ && output_texture_ && SameSize(motion_texture_, cd.Width, cd.Height) &&
      SameSize(output_texture_, od.Width, od.Height) && output_texture_->GetDesc().Format == od.Format)
    return true;
  motion_texture_ = MakeTexture2D(device_, "RizoreZAzazided motion vectors", cd.Width, cd.Height,
                                  TEX_FORMAT_RG16_FLOAT, BIND_SHADER_RESOURCE | BIND_RENDER_TARGET);
  depth_copy_ = MakeTexture2D(device_, "RizoreZAzazided FSR depth", cd.Width, cd.Height, TEX_FORMAT_R32_FLOAT,
                              BIND_SHADER_RESOURCE | BIND_RENDER_TARGET);
  output_texture_ = MakeTexture2D(device_, "RizoreZAzazided FSR output", od.Width, od.Height, od.Format,
                                  BIND_SHADER_RESOURCE | BIND_UNORDERED_ACCESS);
  if (!motion_texture_ || !depth_copy_ || !output_texture_) return false;
  LogSizes(colour, depth, output, "");
  // Makes History see a gap, so the next evaluation starts without history from the old textures.
  last_camera_frame_ = -1;
  return true;
}

bool Upscaler::EnsureDlssResources(ITexture* colour, ITexture* depth, ITexture* output) {
  const TextureDesc& cd = colour->GetDesc();
  const TextureDesc& od = output->GetDesc();
  const TEXTURE_FORMAT depth_format = depth->GetDesc().Format;
  if (dlss_) {
    const SuperResolutionDesc& d = dlss_->GetDesc();
    if (d.InputWidth == cd.Width && d.InputHeight == cd.Height && d.OutputWidth == od.Width &&
        d.OutputHeight == od.Height && d.ColorFormat == cd.Format && d.OutputFormat == od.Format &&
        d.DepthFormat == depth_format)
      return true;
  }
  // An evaluation still pending was recorded for the old sizes and is dropped, not run.
  // evaluated_once_ goes back to false because the new output texture has no image yet that a
  // deferred frame could show.
  dlss_.Release();
  ReleaseDeferred();
  evaluated_once_ = false;
  if (!factory_) return false;
  SuperResolutionDesc desc;
  desc.Name = "RizoreZAzazided DLSS";
  desc.VariantId = variant_;
  desc.InputWidth = cd.Width;
  desc.InputHeight = cd.Height;
  desc.OutputWidth = od.Width;
  desc.OutputHeight = od.Height;
  desc.OutputFormat = od.Format;
  desc.ColorFormat = cd.Format;
  desc.DepthFormat = depth_format;
  desc.MotionFormat = TEX_FORMAT_RG16_FLOAT;
  desc.Flags = SUPER_RESOLUTION_FLAG_AUTO_EXPOSURE;
  desc.OptimizationType = optimisation_;
  desc.RenderPreset = render_preset_;
  factory_->CreateSuperResolution(desc, &dlss_);
  if (!dlss_) return false;
  motion_texture_ = MakeTexture2D(device_, "RizoreZAzazided motion vectors", cd.Width, cd.Height,
                                  TEX_FORMAT_RG16_FLOAT, BIND_SHADER_RESOURCE | BIND_RENDER_TARGET);
  output_texture_ = MakeTexture2D(device_, "RizoreZAzazided DLSS output", od.Width, od.Height, od.Format,
                                  BIND_SHADER_RESOURCE | BIND_UNORDERED_ACCESS);
  depth_copy_.Release();
  if (frame_generation_)
    depth_copy_ = MakeTexture2D(device_, "RizoreZAzazided depth copy", cd.Width, cd.Height, TEX_FORMAT_R32_FLOAT,
                                BIND_SHADER_RESOURCE | BIND_RENDER_TARGET);
  if (!motion_texture_ || !output_texture_ || (frame_generation_ && !depth_copy_)) {
    // Without this the next call would find a matching upscaler and return true with textures
    // missing.
    dlss_.Release();
    return false;
  }
  const std::string preset = render_preset_ == 0 ? std::string("render preset 0: NVIDIA's default for the mode")
                                                 : fmt::format("render preset {}", char('A' + render_preset_ - 1));
  LogSizes(colour, depth, output, "; " + (model_.empty() ? preset : fmt::format("model {} ({})", model_, preset)));
  last_camera_frame_ = -1;
  return true;
}

void Upscaler::ReleaseDeferred() {
  deferred_.colour.Release();
  deferred_.depth_view.Release();
  deferred_.jitter_x = deferred_.jitter_y = 0.0f;
  deferred_.reset = deferred_.inverted = deferred_.pending = false;
}

// Jitter and flags come as arguments because a deferred evaluation needs those of its own frame,
// while the members may have moved on.
void Upscaler::EvaluateDlss(IDeviceContext* context, ITexture* colour, ITextureView* depth_view, float jitter_x,
                            float jitter_y, bool reset, bool inverted) {
  ExecuteSuperResolutionAttribs a;
  a.pContext = context;
  a.pColorTextureSRV = colour->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
  a.pDepthTextureSRV = depth_view;
  a.pMotionVectorsSRV = motion_texture_->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
  a.pOutputTextureView = output_texture_->GetDefaultView(TEXTURE_VIEW_UNORDERED_ACCESS);
  a.JitterX = jitter_x;
  a.JitterY = jitter_y;
  a.ResetHistory = reset;
  if (inverted) {
    // Near above far: the provider reads the depth as reversed.
    a.CameraNear = 1.0f;
    a.CameraFar = 0.0f;
  }
  dlss_->Execute(a);
  // The upscaler records its own commands, so the context's cached state no longer holds and has
  // to be bound anew.
  context->InvalidateState();
  evaluated_once_ = true;
}

bool Upscaler::Apply(IDeviceContext* context, ITexture* colour, ITexture* depth, ITextureView* depth_view,
                     ITexture* output, const float camera[16], float depth_at_near, float depth_at_far,
                     const MotionDraws& motion_draws, const double* reprojection) {
  // failed_ is never cleared here: after one failure each later call returns false at once.
  if (!initialized_ || failed_ || !context || !colour || !depth || !depth_view || !output || !camera) return false;
  if (!EnsureResources(colour, depth, output)) {
    CORE_LOG_ERROR("[native_x_renderer] {}: could not be set up; the scene is not antialiased", ModeName());
    failed_ = true;
    return false;
  }
  // Has to come before MotionVectorPass, which overwrites the motion texture that the pending
  // evaluation still reads.
  if (deferred_.pending) RunDeferredEvaluation(context);
  float matrix[16];
  const bool reset = History(camera, reprojection, matrix);
  MotionVectorPass(context, colour, depth_view, depth_at_near, depth_at_far, reset, matrix, motion_draws);
  // Cleared first, so that a frame which fills nothing below leaves no inputs of an earlier one.
  frame_generation_inputs_ = FrameGenerationInputs{};
  if (kind_ == kDlss) {
    if (frame_generation_) DepthCopyPass(context, depth_view);
    bool defer = false;
    // Putting off needs an earlier result to show. After a gap that result is out of date, so the
    // evaluation runs at once; with frame generation it does so too. A reset that was merely
    // requested can still be deferred.
    if (late_evaluation_ && evaluated_once_) {
      if (history_gap_)
        ++counters_.at_once_after_gap;
      else
        defer = !frame_generation_;
    }
    if (defer) {
      deferred_.colour = colour;
      deferred_.depth_view = depth_view;
      deferred_.jitter_x = jitter_x_;
      deferred_.jitter_y = jitter_y_;
      deferred_.reset = reset;
      deferred_.inverted = depth_at_far < depth_at_near;
      deferred_.pending = true;
      ++counters_.deferred;
    } else {
      EvaluateDlss(context, colour, depth_view, jitter_x_, jitter_y_, reset, depth_at_far < depth_at_near);
    }
  } else {
    DepthCopyPass(context, depth_view);
    FsrDispatchInput in;
    in.colour = colour;
    in.depth = depth_copy_;
    in.motion_vectors = motion_texture_;
    in.output = output_texture_;
    in.jitter_x = jitter_x_;
    in.jitter_y = jitter_y_;
    in.reset = reset;
    in.inverted_depth = false;  // the copy is normalised
    // The result is not checked: for a camera that cannot be read the fields keep the values they
    // had.
    ProjectionParameters(camera, in.camera_near, in.camera_far, in.fov_y);
    const bool ok = fsr_->Dispatch(context, in);
    context->InvalidateState();
    if (!ok) {
      CORE_LOG_ERROR("[native_x_renderer] {}: the upscale failed; the scene is not antialiased", ModeName());
      failed_ = true;
      return false;
    }
  }
  CopyTextureAttribs copy;
  copy.pSrcTexture = output_texture_;
  copy.SrcTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
  copy.pDstTexture = output;
  copy.DstTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
  // For a deferred frame output_texture_ still holds the previous evaluation, so that image is
  // copied.
  context->CopyTexture(copy);
  if (frame_generation_ && depth_copy_) {
    FrameGenerationInputs& f = frame_generation_inputs_;
    f.depth = depth_copy_;
    f.motion_vectors = motion_texture_;
    f.jitter_x = jitter_x_;
    f.jitter_y = jitter_y_;
    ProjectionParameters(camera, f.camera_near, f.camera_far, f.fov_y);
    f.reset = reset;
  }
  // Has to stay after History, which compares with the camera replaced here.
  StoreCamera(camera, reset, history_requested_);
  ++counters_.applied;
  return true;
}

// Returns whether something was pending, even when a missing resource kept it from being
// evaluated. The entry is released either way, so it runs at most once.
bool Upscaler::RunDeferredEvaluation(IDeviceContext* context) {
  if (!deferred_.pending) return false;
  deferred_.pending = false;
  if (context && dlss_ && output_texture_ && motion_texture_ && deferred_.colour && deferred_.depth_view)
    EvaluateDlss(context, deferred_.colour, deferred_.depth_view, deferred_.jitter_x, deferred_.jitter_y,
                 deferred_.reset, deferred_.inverted);
  ReleaseDeferred();
  return true;
}

}  // namespace native_x_renderer
