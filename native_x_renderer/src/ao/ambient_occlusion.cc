/*
 * Darkens a rendered scene with ambient occlusion computed from its depth. Initialize compiles the
 * compute passes for the chosen quality, and TargetsFor supplies the working textures for a view
 * size. Apply then records the chain: depth into a five-level view-depth texture, occlusion from
 * that, one or two denoise passes, and a full-screen triangle that multiplies the result into the
 * target. The compute passes share one constant buffer, filled once per Apply by MakeConstants.
 * Apply does nothing until Initialize has succeeded with a quality other than off, and it needs
 * the textures from TargetsFor.
 */
#include "ao/ambient_occlusion.h"

#include <algorithm>
#include <vector>

#include "ao/gtao_shaders.h"
#include "glsl/compile_glsl.h"
#include "rex/logging.h"

namespace native_x_renderer {

using namespace Diligent;

namespace {

// Indexed by the Quality value, in ParseQuality as well as QualityName, so the order must follow
// the enum.
constexpr const char* kQualityNames[] = {"off", "low", "medium", "high", "ultra"};
// Used twice in MakeConstants: passed on as it is and as the divisor of the strength. Changing it
// therefore alters both values together.
constexpr float kFinalValuePower = 2.2f;
constexpr float kDenoiseBlurBeta = 1.2f;
constexpr float kDepthMipSamplingOffset = 3.3f;

}  // namespace

// Compares exactly, case included: "high" is found, "High" warns and gives off. Empty text gives
// off without a warning.
AmbientOcclusion::Quality AmbientOcclusion::ParseQuality(const std::string& text) {
  if (text.empty()) return kOff;
  for (int q = 0; q <= kUltra; ++q)
    if (text == kQualityNames[q]) return Quality(q);
  CORE_LOG_WARN("[native_x_renderer] ambient occlusion \"{}\" unknown: off", text);
  return kOff;
}

// The range check keeps a stray value from indexing past the name table; such a value reads as
// "off".
const char* AmbientOcclusion::QualityName(Quality quality) {
  return quality >= kLow && quality <= kUltra ? kQualityNames[quality] : "off";
}

// Returns slices first, then steps per slice. Initialize writes both into the shader text as
// defines, so another quality needs the occlusion shader compiled again.
std::pair<int, int> AmbientOcclusion::Preset(Quality quality) {
  switch (quality) {
    case kLow: return {1, 2};
    case kMedium: return {2, 2};
    case kHigh: return {3, 3};
    case kUltra: return {9, 3};
    default: return {0, 0};
  }
}

// Builds one compute pass. Names in sampled become textures with a fixed sampler, names in images
// become storage images without one, and both are dynamic so that Apply can rebind them for each
// view. The names must match the shader's.
bool AmbientOcclusion::CreateComputePass(Pass& pass, const char* name, const std::string& source,
                                         std::initializer_list<const char*> sampled,
                                         std::initializer_list<const char*> images) {
  RefCntAutoPtr<IShader> shader = MakeShader(device_, kGlslCompute, source, name);
  if (!shader) return false;
  ComputePipelineStateCreateInfo ci;
  ci.PSODesc.Name = name;
  ci.pCS = shader;
  std::vector<ShaderResourceVariableDesc> variables;
  std::vector<ImmutableSamplerDesc> samplers;
  for (const char* s : sampled) {
    variables.push_back({SHADER_TYPE_COMPUTE, s, SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC});
    samplers.push_back({SHADER_TYPE_COMPUTE, s, ClampSampler(false)});
  }
  for (const char* i : images) variables.push_back({SHADER_TYPE_COMPUTE, i, SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC});
  // Whatever is not listed above is static; the code sets one such variable, GtaoConstants.
  ci.PSODesc.ResourceLayout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_STATIC;
  // The description only points into the two local vectors, so the pointers are taken after the
  // last push_back, which could move the storage, and the vectors live until the pipeline exists.
  ci.PSODesc.ResourceLayout.NumVariables = uint32_t(variables.size());
  ci.PSODesc.ResourceLayout.Variables = variables.data();
  ci.PSODesc.ResourceLayout.NumImmutableSamplers = uint32_t(samplers.size());
  ci.PSODesc.ResourceLayout.ImmutableSamplers = samplers.data();
  device_->CreateComputePipelineState(ci, &pass.pipeline);
  if (!pass.pipeline) {
    CORE_LOG_ERROR("[native_x_renderer] {}: no pipeline", name);
    return false;
  }
  // Has to precede the binding, which copies the static variables when it is created. This is why
  // Initialize makes constants_ before any pass.
  SetStaticVariable(pass.pipeline, SHADER_TYPE_COMPUTE, "GtaoConstants", constants_);
  pass.pipeline->CreateShaderResourceBinding(&pass.binding, true);
  return bool(pass);
}

// Returns true for off as well, with ready_ left false, so a caller cannot take true to mean that
// Apply will draw.
bool AmbientOcclusion::Initialize(IRenderDevice* device, const Settings& settings) {
  device_ = device;
  settings_ = settings;
  // Cleared first, so that each early return below leaves Apply inactive even after an earlier
  // successful setup.
  ready_ = false;
  if (settings.quality == kOff) return true;
  // Written as a negation so that a NaN radius is refused along with zero and negative ones.
  if (!(settings.radius > 0)) {
    CORE_LOG_WARN(
        "[native_x_renderer] ambient occlusion: no radius (the game's profile gives none, and "
        "native_x_renderer_ao_radius is 0): off");
    return false;
  }
  constants_ = MakeConstantBuffer(device_, sizeof(Constants), "RizoreZAzazided ambient occlusion constants");
  const auto [slices, steps] = Preset(settings.quality);
  const std::string header = gtao::kHeader;
  // Each step runs only if those before it succeeded, so the first failure skips the remaining
  // compilations.
  bool ok = bool(constants_);
  ok = ok && CreateComputePass(depth_pass_, "RizoreZAzazided ambient occlusion depth", header + gtao::kDepthShader,
                               {"src_depth"}, {"out_depth0", "out_depth1", "out_depth2", "out_depth3", "out_depth4"});
  // For high quality the inserted text is SLICE_COUNT 3 and STEPS_PER_SLICE 3. It stands ahead of
  // the shader body, which can then use the defines.
  ok = ok && CreateComputePass(occlusion_pass_, "RizoreZAzazided ambient occlusion",
                               header + "#define SLICE_COUNT " + std::to_string(slices) + "\n#define STEPS_PER_SLICE " +
                                   std::to_string(steps) + "\n" + gtao::kOcclusionShader,
                               {"src_view_depth"}, {"out_term"});
  ok = ok && CreateComputePass(denoise_pass_, "RizoreZAzazided ambient occlusion denoise",
                               header + "#define FINAL_APPLY 0\n" + gtao::kDenoiseShader, {"src_edges", "src_ao"},
                               {"out_ao"});
  // Same denoise source as the pass above, compiled with FINAL_APPLY 1; this variant also takes
  // the scene colour and the view depth.
  ok = ok && CreateComputePass(last_denoise_pass_, "RizoreZAzazided ambient occlusion denoise (last)",
                               header + "#define FINAL_APPLY 1\n" + gtao::kDenoiseShader,
                               {"src_edges", "src_ao", "scene_color", "view_depth"}, {"out_ao"});
  // A partly built chain is useless, so the passes that did succeed are released too.
  if (!ok) {
    depth_pass_.Reset();
    occlusion_pass_.Reset();
    denoise_pass_.Reset();
    last_denoise_pass_.Reset();
    CORE_LOG_ERROR("[native_x_renderer] ambient occlusion could not be set up: off");
    return false;
  }
  ready_ = true;
  CORE_LOG_INFO(
      "[native_x_renderer] ambient occlusion (D178): XeGTAO {} ({} slices of {} steps), radius {:.3g} world units, "
      "strength {:.2f}, fading out from luminance {:.2f}{}",
      QualityName(settings.quality), slices, steps, settings.radius, settings.strength, settings.fade_luminance,
      settings.debug ? "; debug: the multiplier in place of the image" : "");
  return true;
}

// Keeps the textures of the latest size only; switching between two sizes creates them anew each
// time. A new size gets a new Targets object instead of changing the old one, so a holder of the
// earlier pointer keeps a consistent set.
std::shared_ptr<const AmbientOcclusion::Targets> AmbientOcclusion::TargetsFor(uint32_t width, uint32_t height) {
  if (targets_ && targets_->width == width && targets_->height == height) return targets_;
  auto t = std::make_shared<Targets>();
  t->width = width;
  t->height = height;
  // The view depth has five mips: a view whose larger side is below 16
  // pixels has no such chain (and is no 3D view worth darkening).
  bool ok = device_ && width > 0 && height > 0 && std::max(width, height) >= 16;
  // A larger side of 16 is the smallest that gives five levels: 16, 8, 4, 2, 1.
  if (ok) {
    TextureDesc d;
    d.Name = "RizoreZAzazided ambient occlusion view depth";
    d.Type = RESOURCE_DIM_TEX_2D;
    d.Width = width;
    d.Height = height;
    d.MipLevels = kMipCount;
    d.Format = TEX_FORMAT_R32_FLOAT;
    d.BindFlags = BIND_SHADER_RESOURCE | BIND_UNORDERED_ACCESS;
    device_->CreateTexture(d, nullptr, &t->view_depth);
    ok = bool(t->view_depth);
  }
  const BIND_FLAGS bind = BIND_SHADER_RESOURCE | BIND_UNORDERED_ACCESS;
  if (ok) {
    t->term = MakeTexture2D(device_, "RizoreZAzazided ambient occlusion term", width, height, TEX_FORMAT_RGBA8_UNORM,
                            bind);
    ok = bool(t->term);
  }
  if (ok) {
    t->blur = MakeTexture2D(device_, "RizoreZAzazided ambient occlusion blur", width, height, TEX_FORMAT_RGBA8_UNORM,
                            bind);
    ok = bool(t->blur);
  }
  if (ok) {
    t->result = MakeTexture2D(device_, "RizoreZAzazided ambient occlusion result", width, height,
                              TEX_FORMAT_RGBA8_UNORM, bind);
    ok = bool(t->result);
  }
  // A storage image view covers a single mip level, so each level gets its own view and the depth
  // pass can write all five in one dispatch.
  for (uint32_t level = 0; ok && level < kMipCount; ++level) {
    TextureViewDesc v;
    v.ViewType = TEXTURE_VIEW_UNORDERED_ACCESS;
    v.TextureDim = RESOURCE_DIM_TEX_2D;
    v.MostDetailedMip = level;
    v.NumMipLevels = 1;
    t->view_depth->CreateView(v, &t->view_depth_mips[level]);
    ok = bool(t->view_depth_mips[level]);
  }
  if (!ok) {
    // Tried again at every request; a size that keeps failing would log at
    // every frame, so each size is logged once.
    if (failed_sizes_.insert({width, height}).second)
      CORE_LOG_ERROR("[native_x_renderer] ambient occlusion: no working textures for {}x{}", width, height);
    // Drops the previous size's set as well, so the next request starts afresh.
    targets_.reset();
    return nullptr;
  }
  targets_ = std::move(t);
  return targets_;
}

// Builds the full-screen pass once per target format. The two shaders do not depend on the format,
// so they are compiled on first use and shared; if either fails, p stays without a pipeline.
const Pass* AmbientOcclusion::CompositePass(TEXTURE_FORMAT format) {
  if (!device_) return nullptr;
  return composites_.Get(uint16_t(format), [&](Pass& p) {
    if (!composite_vs_)
      composite_vs_ = MakeShader(device_, kGlslVertex, gtao::kCompositeVertexShader,
                                 "RizoreZAzazided ambient occlusion VS");
    if (!composite_ps_)
      composite_ps_ = MakeShader(device_, kGlslFragment, gtao::kCompositePixelShader,
                                 "RizoreZAzazided ambient occlusion PS");
    if (!composite_vs_ || !composite_ps_) return;
    PassDescription description("RizoreZAzazided ambient occlusion composite", composite_vs_, composite_ps_, format,
                                {{"ao_result", false}});
    RenderTargetBlendDesc& b = description.graphics().BlendDesc.RenderTargets[0];
    // The blend computes 0 * source + source colour * target, so a target of 0.8 under a
    // multiplier of 0.5 becomes 0.4, and the target's alpha is kept. In debug mode blending is off
    // and the multiplier itself replaces the image.
    b.BlendEnable = !settings_.debug;
    b.SrcBlend = BLEND_FACTOR_ZERO;
    b.DestBlend = BLEND_FACTOR_SRC_COLOR;
    b.BlendOp = BLEND_OPERATION_ADD;
    b.SrcBlendAlpha = BLEND_FACTOR_ZERO;
    b.DestBlendAlpha = BLEND_FACTOR_ONE;
    b.BlendOpAlpha = BLEND_OPERATION_ADD;
    b.RenderTargetWriteMask = COLOR_MASK_ALL;
    device_->CreateGraphicsPipelineState(description.info, &p.pipeline);
    if (!p.pipeline) {
      CORE_LOG_ERROR("[native_x_renderer] ambient occlusion composite: no pipeline for format {}", int(format));
      return;
    }
    p.pipeline->CreateShaderResourceBinding(&p.binding, true);
  });
}

// Depends on its arguments alone. Width and height must not be zero, as both are divided by;
// TargetsFor refuses such sizes.
AmbientOcclusion::Constants AmbientOcclusion::MakeConstants(const Settings& settings, uint32_t width,
                                                            uint32_t height, const Projection& projection,
                                                            float depth_low, float depth_high, uint32_t counter,
                                                            bool temporal_upscaler) {
  // The braces zero the whole struct, so the elements not assigned below, such as params0[1], are
  // sent as 0.
  Constants c{};
  c.viewport[0] = float(width);
  c.viewport[1] = float(height);
  c.viewport[2] = 1.0f / float(width);
  c.viewport[3] = 1.0f / float(height);
  c.depth_unpack[0] = projection.depth_multiplier;
  c.depth_unpack[1] = projection.depth_addend;
  c.depth_unpack[2] = depth_low;
  // Scale that stretches the range from depth_low to depth_high to 0..1: a range of 0 to 0.5 gives
  // 2. Equal bounds give 1 in place of a division by zero.
  c.depth_unpack[3] = depth_high == depth_low ? 1.0f : 1.0f / (depth_high - depth_low);
  // The first pair is a scale and the second an offset for a 0..1 position. With both tangents 1,
  // x runs from -1 to 1 and y from 1 down to -1, since y is flipped.
  c.ndc_to_view[0] = 2.0f * projection.tan_half_fov_x;
  c.ndc_to_view[1] = -2.0f * projection.tan_half_fov_y;
  c.ndc_to_view[2] = -projection.tan_half_fov_x;
  c.ndc_to_view[3] = projection.tan_half_fov_y;
  c.params0[0] = settings.radius;
  c.params0[2] = kFinalValuePower;
  c.params0[3] = kDenoiseBlurBeta;
  c.params1[0] = kDepthMipSamplingOffset;
  // A negative strength counts as 0. A strength of 1.1 is sent as 1.1 / 2.2 = 0.5.
  c.params1[1] = std::max(settings.strength, 0.0f) / kFinalValuePower;
  c.params1[2] = settings.fade_luminance;
  c.params1[3] = projection.far * 0.999f;
  // With a temporal upscaler the index cycles through 0 to 63, so counter 130 gives 2. Without one
  // it stays 0, as nothing later would average out a pattern that changes between frames.
  c.params2[0] = temporal_upscaler ? int32_t(counter % 64) : 0;
  return c;
}

// Commits the binding as it stands, so the caller must set all of the pass's variables first. The
// counts are thread groups, not pixels.
void AmbientOcclusion::RunComputePass(IDeviceContext* context, const Pass& pass, uint32_t groups_x,
                                      uint32_t groups_y) {
  context->SetPipelineState(pass.pipeline);
  context->CommitShaderResources(pass.binding, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  DispatchComputeAttribs d;
  d.ThreadGroupCountX = groups_x;
  d.ThreadGroupCountY = groups_y;
  d.ThreadGroupCountZ = 1;
  context->DispatchCompute(d);
}

// Records the whole chain for one view. The checks, the composite lookup and the constants come
// first, so a failure there leaves the target unchanged.
void AmbientOcclusion::Apply(IDeviceContext* context, const Targets* targets, ITextureView* target,
                             ITextureView* scene_colour, ITextureView* depth, const Projection& projection,
                             float depth_low, float depth_high, uint32_t counter, bool temporal_upscaler) {
  if (!context || !depth || !scene_colour || !target || !ready_ || !targets || !targets->view_depth) return;
  // The pipeline must match the format of the view, which can differ from its texture's; the
  // texture's format serves only if the view states none.
  const Pass* composite = CompositePass(target->GetDesc().Format != TEX_FORMAT_UNKNOWN
                                            ? target->GetDesc().Format
                                            : target->GetTexture()->GetDesc().Format);
  if (!composite) return;
  const uint32_t w = targets->width, h = targets->height;
  const Constants c = MakeConstants(settings_, w, h, projection, depth_low, depth_high, counter, temporal_upscaler);
  if (!WriteConstants(context, constants_, &c, sizeof(c))) return;
  // Releases the scene's colour and depth in case they are still bound as targets, because the
  // compute passes read them.
  context->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);

  static constexpr const char* kDepthOut[kMipCount] = {"out_depth0", "out_depth1", "out_depth2", "out_depth3",
                                                       "out_depth4"};
  SetVariable(depth_pass_.binding, SHADER_TYPE_COMPUTE, "src_depth", depth);
  for (uint32_t level = 0; level < kMipCount; ++level)
    SetVariable(depth_pass_.binding, SHADER_TYPE_COMPUTE, kDepthOut[level], targets->view_depth_mips[level]);
  // Rounds up so that a partial block at the right or bottom still gets a group: 1920x1080 gives
  // 120 by 68 groups of 16x16 pixels.
  RunComputePass(context, depth_pass_, (w + 15) / 16, (h + 15) / 16);

  ITextureView* view_depth = targets->view_depth->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
  ITextureView* term = targets->term->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
  SetVariable(occlusion_pass_.binding, SHADER_TYPE_COMPUTE, "src_view_depth", view_depth);
  SetVariable(occlusion_pass_.binding, SHADER_TYPE_COMPUTE, "out_term",
              targets->term->GetDefaultView(TEXTURE_VIEW_UNORDERED_ACCESS));
  // Here a group stands for 8x8 pixels, so 1920x1080 gives 240 by 135.
  RunComputePass(context, occlusion_pass_, (w + 7) / 8, (h + 7) / 8);

  // With a temporal upscaler after it, its accumulation does the rest of the
  // denoising: one pass is enough.
  ITextureView* last_source = term;
  if (!temporal_upscaler) {
    // The occlusion pass's output serves as both inputs, edges and occlusion. The filtered result
    // goes to blur, since a pass must not overwrite the texture it is reading.
    SetVariable(denoise_pass_.binding, SHADER_TYPE_COMPUTE, "src_edges", term);
    SetVariable(denoise_pass_.binding, SHADER_TYPE_COMPUTE, "src_ao", term);
    SetVariable(denoise_pass_.binding, SHADER_TYPE_COMPUTE, "out_ao",
                targets->blur->GetDefaultView(TEXTURE_VIEW_UNORDERED_ACCESS));
    RunComputePass(context, denoise_pass_, (w + 15) / 16, (h + 7) / 8);
    last_source = targets->blur->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
  }
  // Edges still come from the occlusion pass's own output; only the occlusion input changes to
  // blur when the extra pass has run.
  SetVariable(last_denoise_pass_.binding, SHADER_TYPE_COMPUTE, "src_edges", term);
  SetVariable(last_denoise_pass_.binding, SHADER_TYPE_COMPUTE, "src_ao", last_source);
  SetVariable(last_denoise_pass_.binding, SHADER_TYPE_COMPUTE, "scene_color", scene_colour);
  SetVariable(last_denoise_pass_.binding, SHADER_TYPE_COMPUTE, "view_depth", view_depth);
  SetVariable(last_denoise_pass_.binding, SHADER_TYPE_COMPUTE, "out_ao",
              targets->result->GetDefaultView(TEXTURE_VIEW_UNORDERED_ACCESS));
  // Denoise groups cover 16x8 pixels, hence the different rounding: 120 by 135 for 1920x1080.
  RunComputePass(context, last_denoise_pass_, (w + 15) / 16, (h + 7) / 8);

  // The target is bound only now, after the last read of scene_colour, so both may be views of the
  // same image.
  context->SetRenderTargets(1, &target, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  const TextureDesc& td = target->GetTexture()->GetDesc();
  Viewport vp(0, 0, float(td.Width), float(td.Height));
  context->SetViewports(1, &vp, td.Width, td.Height);
  SetVariable(composite->binding, SHADER_TYPE_PIXEL, "ao_result",
              targets->result->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
  context->SetPipelineState(composite->pipeline);
  context->CommitShaderResources(composite->binding, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  context->Draw(DrawAttribs(3));
  context->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
  // Relaxed order is enough for a plain count that publishes no other data. Early returns above
  // are not counted.
  applied_.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace native_x_renderer
