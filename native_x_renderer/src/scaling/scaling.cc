/*
 * Upscales or sharpens the rendered image into a rectangle of a target, with one filter family
 * fixed at start. Initialize must run first: it turns the sharpness setting into the filter's own
 * unit and compiles its shaders, and a failure leaves scaling inactive. Apply then hands each
 * image to the chosen family's method, which takes cached pipelines, runs one or more passes
 * through shared half-float intermediates and ends in the target. Large enlargements are split by
 * StepChain into steps of about two times each. A false result means the caller has to copy the
 * image itself.
 */
#include "scaling/scaling.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "glsl/compile_glsl.h"
#include "post/filter_sources.h"
#include "rex/logging.h"

namespace native_x_renderer {

using namespace Diligent;

namespace {

// The fragment passes' constants (set 0, binding 0).
struct ScalingConstants {
  // The shader reads just the first two values; the other two fill the ivec4 that the uniform
  // block declares. OutputPixel subtracts them from gl_FragCoord, so a filter counts its pixels
  // from 0 wherever the rectangle lies in the target.
  int32_t origin[4];  // the output rectangle's first pixel in its target
  // The input size is that of the used area, which may be smaller than the texture holding it;
  // LoadClamped stops at this edge so that texels beyond it do not bleed in.
  float size[4];      // input width, height (top-left of its texture); output width, height
  // The unit depends on the pass: RCAS takes stops, CAS a value up to 1, and EASU does not read
  // it.
  float param[4];     // the pass's sharpness
};
// Three 16-byte vectors, the std140 layout of the uniform block in kFragmentWrapper. The struct is
// copied to the buffer as raw bytes, so the two have to change together.
static_assert(sizeof(ScalingConstants) == 48);

// Larger than the block declared in kNisResources (28 scalars, 112 bytes); NisPass fills the rest
// with zeros.
constexpr uint32_t kNisConstantsBytes = 256;
// Each coefficient table holds 64 * 8 = 512 numbers, stored as 64 rows of two RGBA texels.
constexpr uint32_t kNisPhases = 64, kNisTaps = 8;

// Indexed by the pass number, so the order has to follow the pass constants.
const char* const kPassNames[Scaling::kPassCount] = {"FSR 1 EASU", "FSR 1 RCAS", "CAS", "NIS scaler", "NIS sharpen"};

// Formats into the fixed text buffer without allocating. Text that is too long is cut at one byte
// less than the buffer's size, which leaves room for the terminator.
template <typename... Args>
void Describe(ScalingDescription& d, fmt::format_string<Args...> format, Args&&... args) {
  auto r = fmt::format_to_n(d.text, sizeof(d.text) - 1, format, std::forward<Args>(args)...);
  *r.out = '\0';
}

// The version directive has to come first in a GLSL source, so it is kept apart from the main
// function: Initialize puts the shared full-screen triangle code between the two.
constexpr const char* kVertexSource = R"(#version 450
)";
constexpr const char* kVertexMain = R"(
void main() { gl_Position = FullScreenPosition(); }
)";

// Shared by the three fragment filters. PassShader places it before the filter's prelude, because
// the preludes use its source texture and LoadClamped.
constexpr const char* kFragmentWrapper = R"(
layout(set = 0, binding = 0) uniform ScalingConstants {
  ivec4 origin;
  vec4 size;
  vec4 param;
};
layout(set = 0, binding = 1) uniform sampler2D source;
layout(location = 0) out vec4 out_color;
uvec2 OutputPixel() { return uvec2(ivec2(gl_FragCoord.xy) - origin.xy); }
vec4 LoadClamped(ivec2 p) {
  return texelFetch(source, clamp(p, ivec2(0), ivec2(size.xy) - ivec2(1)), 0);
}
)";

// The filter's code calls these functions to read the image, and the define switches on the part
// that does so; both must therefore stand before the filter's source. Each gather returns one
// colour channel of four neighbouring texels.
constexpr const char* kEasuPrelude = R"(
#define FSR_EASU_F 1
vec4 FsrEasuRF(vec2 p) { return textureGather(source, p, 0); }
vec4 FsrEasuGF(vec2 p) { return textureGather(source, p, 1); }
vec4 FsrEasuBF(vec2 p) { return textureGather(source, p, 2); }
)";
// The setup takes the used input size and the full texture size separately, so an image filling
// just the top-left of its texture is still sampled at the right place. Alpha is written as 1,
// whatever the source held.
constexpr const char* kEasuMain = R"(
void main() {
  uvec4 con0, con1, con2, con3;
  vec2 full = vec2(textureSize(source, 0));
  FsrEasuCon(con0, con1, con2, con3, size.x, size.y, full.x, full.y, size.z, size.w);
  vec3 c;
  FsrEasuF(c, OutputPixel(), con0, con1, con2, con3);
  out_color = vec4(c, 1.0);
}
)";
constexpr const char* kRcasPrelude = R"(
#define FSR_RCAS_F 1
vec4 FsrRcasLoadF(ivec2 p) { return LoadClamped(p); }
void FsrRcasInputF(inout float r, inout float g, inout float b) {}
)";
constexpr const char* kRcasMain = R"(
void main() {
  uvec4 con;
  FsrRcasCon(con, param.x);
  float r, g, b;
  FsrRcasF(r, g, b, OutputPixel(), con);
  out_color = vec4(r, g, b, 1.0);
}
)";
constexpr const char* kCasPrelude = R"(
vec3 CasLoad(ivec2 p) { return LoadClamped(p).rgb; }
void CasInput(inout float r, inout float g, inout float b) {}
)";
// The last argument of CasFilter chooses sharpening without scaling when the input and output
// sizes are equal, which needs fewer reads per pixel.
constexpr const char* kCasMain = R"(
void main() {
  uvec4 const0, const1;
  CasSetup(const0, const1, param.x, size.x, size.y, size.z, size.w);
  float r, g, b;
  CasFilter(r, g, b, OutputPixel(), const0, const1, size.xy == size.zw);
  out_color = vec4(r, g, b, 1.0);
}
)";

// The scalars stand in the order of NisConstants, which NisPass copies in as raw bytes; a field
// moved here but not there would shift the ones after it. The output is a 16-bit float image, the
// format Intermediate creates.
constexpr const char* kNisResources = R"(
layout(set = 0, binding = 0) uniform const_buffer {
  float kDetectRatio;
  float kDetectThres;
  float kMinContrastRatio;
  float kRatioNorm;
  float kContrastBoost;
  float kEps;
  float kSharpStartY;
  float kSharpScaleY;
  float kSharpStrengthMin;
  float kSharpStrengthScale;
  float kSharpLimitMin;
  float kSharpLimitScale;
  float kScaleX;
  float kScaleY;
  float kDstNormX;
  float kDstNormY;
  float kSrcNormX;
  float kSrcNormY;
  uint kInputViewportOriginX;
  uint kInputViewportOriginY;
  uint kInputViewportWidth;
  uint kInputViewportHeight;
  uint kOutputViewportOriginX;
  uint kOutputViewportOriginY;
  uint kOutputViewportWidth;
  uint kOutputViewportHeight;
  float reserved0;
  float reserved1;
};
layout(set = 0, binding = 1) uniform sampler samplerLinearClamp;
layout(set = 0, binding = 2) uniform texture2D in_texture;
layout(set = 0, binding = 3, rgba16f) uniform writeonly image2D out_texture;
)";
// Declared for the scaler pass alone, matching GetPipeline, which binds the two tables for that
// pass and no other.
constexpr const char* kNisCoefficients = R"(
layout(set = 0, binding = 4) uniform texture2D coef_scaler;
layout(set = 0, binding = 5) uniform texture2D coef_usm;
)";

// A negative value is the mark Initialize sets for RCAS switched off; 0 stops is a real strength,
// the strongest.
std::string StopsDetail(float stops) {
  return stops < 0 ? std::string("without RCAS") : fmt::format("RCAS at {:.2f} stops", stops);
}

}  // namespace

// Derives the constants for one NIS pass. Sharpness is clamped to 0..1 and centred on 0, and the
// slopes differ on either side of the middle. The texture size is separate from the input size
// because sampling coordinates are normalised by the whole texture.
NisConstants NisConfig(bool scaler, float sharpness, uint32_t input_w, uint32_t input_h, uint32_t texture_w,
                       uint32_t texture_h, uint32_t output_w, uint32_t output_h) {
  NisConstants k{};
  const float slider = std::clamp(sharpness, 0.0f, 1.0f) - 0.5f;
  const float min_scale = slider >= 0 ? 1.25f : 1.0f;
  const float limit_scale = slider >= 0 ? 1.25f : 1.0f;
  const float max_scale = slider >= 0 ? 1.25f : 1.75f;
  // At sharpness 0.5 the slider is 0 and the strength runs from 0.4 to 1.6. At 1 it runs from 0.4
  // + 0.5 * 1.25 * 1.2 = 1.15 to 2.725. At 0 the minimum would be -0.2 and is held at 0, with a
  // maximum of 0.025.
  k.kSharpStrengthMin = std::max(0.0f, 0.4f + slider * min_scale * 1.2f);
  const float strength_max = 1.6f + slider * max_scale * 1.8f;
  // The floor matters at the low end: sharpness 0 gives 0.14 - 0.16 = -0.02, raised to 0.1, while
  // the maximum is 0.2.
  k.kSharpLimitMin = std::max(0.1f, 0.14f + slider * limit_scale * 0.32f);
  const float limit_max = 0.5f + slider * limit_scale * 0.6f;
  // The shader gets a start and a span instead of two ends, so the spans are taken after the
  // minimums have been clamped.
  k.kSharpStrengthScale = strength_max - k.kSharpStrengthMin;
  k.kSharpLimitScale = limit_max - k.kSharpLimitMin;
  k.kDetectRatio = 2.0f * 1127.0f / 1024.0f;
  k.kDetectThres = 64.0f / 1024.0f;
  k.kMinContrastRatio = 2.0f;
  k.kRatioNorm = 0.125f;
  k.kContrastBoost = 1.0f;
  k.kEps = 1.0f / 255.0f;
  k.kSharpStartY = 0.45f;
  k.kSharpScaleY = 1.0f / (0.9f - 0.45f);
  k.kInputViewportOriginX = 0;
  k.kInputViewportOriginY = 0;
  k.kInputViewportWidth = input_w;
  k.kInputViewportHeight = input_h;
  // The scaler maps output pixels back to the input, for example 1280 / 1920 = 0.667 input pixels
  // per output pixel. Its output is normalised by the output size.
  if (scaler) {
    k.kOutputViewportWidth = output_w;
    k.kOutputViewportHeight = output_h;
    if (output_w && output_h) {
      k.kScaleX = float(input_w) / float(output_w);
      k.kScaleY = float(input_h) / float(output_h);
      k.kDstNormX = 1.0f / float(output_w);
      k.kDstNormY = 1.0f / float(output_h);
    }
  } else {
    // Sharpening keeps the size, so the output viewport repeats the input's, the output arguments
    // are ignored and the scale is 1.
    k.kOutputViewportWidth = input_w;
    k.kOutputViewportHeight = input_h;
    k.kScaleX = 1.0f;
    k.kScaleY = 1.0f;
    if (texture_w && texture_h) {
      k.kDstNormX = 1.0f / float(texture_w);
      k.kDstNormY = 1.0f / float(texture_h);
    }
  }
  if (texture_w && texture_h) {
    k.kSrcNormX = 1.0f / float(texture_w);
    k.kSrcNormY = 1.0f / float(texture_h);
  }
  if (input_w == 0 || input_h == 0 || k.kOutputViewportWidth == 0 || k.kOutputViewportHeight == 0) {
    // Every float field is 0 (the integer viewports stay).
    const NisConstants copy = k;
    k = NisConstants{};
    // Copies the eight viewport integers in one go, which relies on their lying next to each other
    // in NisConstants, from the input origin to the output height.
    std::memcpy(&k.kInputViewportOriginX, &copy.kInputViewportOriginX, 8 * sizeof(uint32_t));
  }
  return k;
}

// Splits an enlargement into steps with equal ratios, the last being exactly the output size. The
// result is empty when there is nothing to enlarge: equal sizes, an empty input, or an output
// smaller in either direction.
ScalingSteps StepChain(uint32_t w, uint32_t h, uint32_t W, uint32_t H) {
  ScalingSteps out;
  if (W < w || H < h || (W == w && H == h) || w == 0 || h == 0) return out;
  const double rx = double(W) / double(w), ry = double(H) / double(h);
  // The larger of the two ratios decides the number of steps. The small subtraction keeps an exact
  // power of two from being rounded up by floating-point error: a ratio of 2 gives one step, not
  // two.
  double n = std::ceil(std::log2(std::max(rx, ry)) - 1e-9);
  if (n < 1) n = 1;
  // Capped by the array's capacity; past that point the steps stay equal but each enlarges by more
  // than two times.
  const uint32_t steps = uint32_t(std::min<double>(n, out.steps.size()));
  for (uint32_t i = 1; i < steps; ++i) {
    // From 640x360 to 2560x1440 both ratios are 4 and there are two steps: 4^0.5 = 2 gives
    // 1280x720, then the output size is appended.
    const double e = double(i) / double(steps);
    out.steps[out.count++] = {uint32_t(std::lround(std::pow(rx, e) * w)), uint32_t(std::lround(std::pow(ry, e) * h))};
  }
  out.steps[out.count++] = {W, H};
  return out;
}

// The match is exact, including case; other text, even empty, is logged and treated as bilinear.
int32_t Scaling::ParseFilter(std::string_view text) {
  if (text == "bilinear") return kBilinear;
  if (text == "fsr") return kFsr1;
  if (text == "nis") return kNis;
  CORE_LOG_WARN("[native_x_renderer] scaling \"{}\" unknown: bilinear", text);
  return kBilinear;
}

const char* Scaling::FilterName(int32_t filter) {
  return filter == kFsr1 ? "AMD FSR 1" : filter == kNis ? "NVIDIA Image Scaling" : "bilinear";
}

// A negative sharpness asks for the filter's default, and values above 1 count as 1. Returns true
// for plain bilinear too, although Apply then declines each call, so the result tells whether
// setup failed, not whether scaling will draw.
bool Scaling::Initialize(IRenderDevice* device, int32_t filter, float sharpness, const char* name) {
  name_ = name ? name : "";
  filter_ = filter;
  device_ = device;
  const float a = std::min(sharpness, 1.0f);
  switch (filter_) {
    case kNis:
      nis_sharpness_ = sharpness < 0 ? 0.5f : a;
      active_ = true;
      break;
    case kFsr1:
      // Stops run against the setting: 1 becomes 0 stops, the sharpest, and 0.25 becomes 1.5.
      // Exactly 0 becomes -1, which turns RCAS off and leaves EASU alone.
      rcas_stops_ = sharpness < 0 ? 0.2f : sharpness == 0 ? -1.0f : (1.0f - a) * 2.0f;
      active_ = true;
      break;
    default:
      // An unknown filter number is replaced here, which also keeps the later lookup by filter_
      // inside its table. With bilinear, sharpening by CAS is the sole reason to be active, so no
      // sharpness means no work.
      filter_ = kBilinear;
      cas_sharpness_ = sharpness > 0 ? a : -1.0f;
      active_ = sharpness > 0;
      if (!active_) {
        CORE_LOG_INFO("[native_x_renderer] scaling {}: bilinear, not sharpened", name_);
        return true;
      }
      break;
  }
  // Clearing active_ makes later Apply calls return false, so a failed setup falls back to the
  // caller's copy.
  auto fail = [&] {
    CORE_LOG_ERROR("[native_x_renderer] scaling {} ({}) could not be set up: bilinear instead", name_,
                   FilterName(filter_));
    active_ = false;
    return false;
  };
  if (!device_) return fail();
  constants_ = MakeConstantBuffer(device_, sizeof(ScalingConstants), "RizoreZAzazided scaling constants");
  vertex_shader_ = MakeShader(device_, kGlslVertex, std::string(kVertexSource) + kFullScreenTriangleGlsl + kVertexMain,
                              "RizoreZAzazided scaling VS");
  if (!constants_ || !vertex_shader_) return fail();
  if (filter_ == kNis) {
    // These block sizes are compiled into the shaders and also divide the output in NisPass; the
    // two uses must agree or parts of the image would be missed or done twice.
    nis_block_width_ = 32;
    nis_scaler_block_height_ = 24;
    nis_sharpen_block_height_ = 32;
    const uint32_t vendor = device_->GetAdapterInfo().VendorId;
    // Becomes the shader's local size, so it has to be set before PassShader runs below.
    nis_thread_group_ = (vendor == 0x1002 || vendor == 0x8086) ? 256 : 128;
    nis_constants_ = MakeConstantBuffer(device_, kNisConstantsBytes, "RizoreZAzazided NIS constants");
    if (!nis_constants_) return fail();
    const std::optional<std::vector<double>> scale = ReadFilterTable(kNisConfigFile, "coef_scale", kNisPhases * kNisTaps);
    const std::optional<std::vector<double>> usm =
        scale ? ReadFilterTable(kNisConfigFile, "coef_usm", kNisPhases * kNisTaps) : std::nullopt;
    if (!scale || !usm) return fail();
    // One row of 8 floats (two texels) per phase.
    auto make = [&](const std::vector<double>& table, const char* texture_name) {
      // The tables are read as doubles, but the texture holds 32-bit floats, so they are narrowed
      // before upload.
      const std::vector<float> texels(table.begin(), table.end());
      return MakeImmutableTexture2D(device_, texture_name, 2, kNisPhases, TEX_FORMAT_RGBA32_FLOAT, texels.data(),
                                    kNisTaps * sizeof(float));
    };
    nis_scaler_coefficients_ = make(*scale, "RizoreZAzazided NIS scaler coefficients");
    nis_usm_coefficients_ = make(*usm, "RizoreZAzazided NIS sharpening coefficients");
    if (!nis_scaler_coefficients_ || !nis_usm_coefficients_) return fail();
  }
  // Rows are indexed by filter_, so their order follows the filter constants; -1 marks an unused
  // place. Compiling here makes a missing source or a shader error show at setup, while pipelines
  // wait until the target's format is known.
  const int32_t passes[3][2] = {{kCas, -1}, {kEasu, kRcas}, {kNisScaler, kNisSharpen}};
  for (int32_t pass : passes[filter_])
    if (pass >= 0 && !PassShader(pass)) return fail();
  std::string detail;
  if (filter_ == kNis)
    detail = fmt::format("sharpness {:.2f}", nis_sharpness_);
  else if (filter_ == kFsr1)
    detail = StopsDetail(rcas_stops_);
  else
    detail = fmt::format("AMD CAS at {:.2f}", cas_sharpness_);
  CORE_LOG_INFO("[native_x_renderer] scaling {}: {}, {}", name_, FilterName(filter_), detail);
  return true;
}

// Builds and keeps one shader per pass. A failure leaves the entry empty, so a later call tries
// again.
IShader* Scaling::PassShader(int32_t pass) {
  if (pass < 0 || pass >= kPassCount) return nullptr;
  if (shaders_[pass]) return shaders_[pass];
  const std::string debug_name = std::string("RizoreZAzazided ") + kPassNames[pass];
  std::string source;
  if (pass == kNisScaler || pass == kNisSharpen) {
    std::optional<std::string> header = ReadFilterSource(kNisScalerFile);
    if (!header) return nullptr;
    const bool scaler = pass == kNisScaler;
    // The macros have to precede the NIS source, which is configured by them. The scaler and the
    // sharpener come from the same source and differ in NIS_SCALER, the block height and the
    // function called.
    source = fmt::format(
        "#version 450\n#define NIS_GLSL 1\n#define NIS_SCALER {}\n#define NIS_USE_HALF_PRECISION 0\n"
        "#define NIS_BLOCK_WIDTH {}\n#define NIS_BLOCK_HEIGHT {}\n#define NIS_THREAD_GROUP_SIZE {}\n",
        scaler ? 1 : 0, nis_block_width_, scaler ? nis_scaler_block_height_ : nis_sharpen_block_height_,
        nis_thread_group_);
    source += kNisResources;
    if (scaler) source += kNisCoefficients;
    source += *header;
    source += fmt::format(
        "\nlayout(local_size_x = NIS_THREAD_GROUP_SIZE) in;\n"
        "void main() {{ {}(gl_WorkGroupID.xy, gl_LocalInvocationID.x); }}\n",
        scaler ? "NVScaler" : "NVSharpen");
    shaders_[pass] = MakeShader(device_, kGlslCompute, source, debug_name.c_str());
    return shaders_[pass];
  }
  std::optional<std::string> portability = ReadFilterSource(kFfxAFile);
  if (!portability) return nullptr;
  std::optional<std::string> filter = ReadFilterSource(pass == kCas ? kFfxCasFile : kFfxFsr1File);
  if (!filter) return nullptr;
  // The order matters: the portability code defines what the filters are written in, the wrapper
  // gives the texture access, the prelude the functions the filter calls, and the main function
  // calls the filter.
  source = "#version 450\n#define A_GPU 1\n#define A_GLSL 1\n";
  source += *portability;
  source += kFragmentWrapper;
  source += pass == kEasu ? kEasuPrelude : pass == kRcas ? kRcasPrelude : kCasPrelude;
  source += *filter;
  source += pass == kEasu ? kEasuMain : pass == kRcas ? kRcasMain : kCasMain;
  shaders_[pass] = MakeShader(device_, kGlslFragment, source, debug_name.c_str());
  return shaders_[pass];
}

// Returns the cached pipeline for a pass and target format, creating it on first use. Initialize
// must have made the shaders' buffers and tables before.
const Pass* Scaling::GetPipeline(int32_t pass, TEXTURE_FORMAT format) {
  if (!device_ || pass < 0 || pass >= kPassCount) return nullptr;
  const bool compute = pass == kNisScaler || pass == kNisSharpen;
  // A compute pipeline has no target format, so different callers share one entry.
  if (compute) format = TEX_FORMAT_UNKNOWN;
  // The key keeps the pass above bit 16 and the format below it: pass 2 with format value 10 gives
  // 0x2000A.
  return pipelines_.Get(uint32_t(pass) << 16 | uint32_t(format), [&](Pass& p) {
    IShader* shader = PassShader(pass);
    if (!shader) return;
    const std::string name = std::string("RizoreZAzazided ") + kPassNames[pass];
    if (compute) {
      ComputePipelineStateCreateInfo ci;
      ci.PSODesc.Name = name.c_str();
      ci.pCS = shader;
      // Dynamic, because the same binding is pointed at other textures from one pass of a chain to
      // the next; the constants and tables stay static.
      ShaderResourceVariableDesc vars[] = {
          {SHADER_TYPE_COMPUTE, "in_texture", SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC},
          {SHADER_TYPE_COMPUTE, "out_texture", SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC},
      };
      ImmutableSamplerDesc sampler{SHADER_TYPE_COMPUTE, "samplerLinearClamp", ClampSampler(true)};
      ci.PSODesc.ResourceLayout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_STATIC;
      ci.PSODesc.ResourceLayout.NumVariables = 2;
      ci.PSODesc.ResourceLayout.Variables = vars;
      ci.PSODesc.ResourceLayout.NumImmutableSamplers = 1;
      ci.PSODesc.ResourceLayout.ImmutableSamplers = &sampler;
      device_->CreateComputePipelineState(ci, &p.pipeline);
      if (p.pipeline) {
        SetStaticVariable(p.pipeline, SHADER_TYPE_COMPUTE, "const_buffer", nis_constants_);
        if (pass == kNisScaler) {
          SetStaticVariable(p.pipeline, SHADER_TYPE_COMPUTE, "coef_scaler",
                            nis_scaler_coefficients_->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
          SetStaticVariable(p.pipeline, SHADER_TYPE_COMPUTE, "coef_usm",
                            nis_usm_coefficients_->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
        }
      }
    } else {
      PassDescription description(name.c_str(), vertex_shader_, shader, format, {{"source", true}});
      // FragmentPass limits drawing to the rectangle with a scissor, which has no effect unless it
      // is enabled here.
      description.graphics().RasterizerDesc.ScissorEnable = true;
      device_->CreateGraphicsPipelineState(description.info, &p.pipeline);
      if (p.pipeline) SetStaticVariable(p.pipeline, SHADER_TYPE_PIXEL, "ScalingConstants", constants_);
    }
    // The static variables have to be set before this, since passing true copies them into the new
    // binding.
    if (p.pipeline) p.pipeline->CreateShaderResourceBinding(&p.binding, true);
    if (!p) CORE_LOG_ERROR("[native_x_renderer] {}: no pipeline", name);
  });
}

// Three slots are reused across calls and remade when the size differs. Neighbouring indices never
// share a slot, so a pass can read one step's texture while writing the next. A returned pointer
// is good until its slot is remade.
ITexture* Scaling::Intermediate(uint32_t index, ScalingSize size) {
  RefCntAutoPtr<ITexture>& t = intermediates_[index % 3];
  if (!t || t->GetDesc().Width != size.width || t->GetDesc().Height != size.height)
    t = MakeTexture2D(device_, "RizoreZAzazided scaling intermediate", size.width, size.height,
                      TEX_FORMAT_RGBA16_FLOAT, BIND_SHADER_RESOURCE | BIND_RENDER_TARGET | BIND_UNORDERED_ACCESS);
  return t;
}

// Draws one filter pass over a rectangle of the target. The viewport and scissor leave pixels
// outside it alone, and the constants are rewritten for each draw because all fragment passes
// share one buffer.
bool Scaling::FragmentPass(IDeviceContext* context, const Pass& pass, ITextureView* source, ScalingSize input,
                           ITextureView* target, const BlitTargetRect& rect, float sharpness) {
  ScalingConstants c{};
  c.origin[0] = rect.x;
  c.origin[1] = rect.y;
  c.size[0] = float(input.width);
  c.size[1] = float(input.height);
  c.size[2] = float(rect.width);
  c.size[3] = float(rect.height);
  c.param[0] = sharpness;
  if (!WriteConstants(context, constants_, &c, sizeof(c))) return false;
  context->SetRenderTargets(1, &target, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  SetVariable(pass.binding, SHADER_TYPE_PIXEL, "source", source);
  const TextureDesc& td = target->GetTexture()->GetDesc();
  Viewport vp(float(rect.x), float(rect.y), float(rect.width), float(rect.height));
  context->SetViewports(1, &vp, td.Width, td.Height);
  Rect scissor(rect.x, rect.y, rect.x + int32_t(rect.width), rect.y + int32_t(rect.height));
  context->SetScissorRects(1, &scissor, td.Width, td.Height);
  context->SetPipelineState(pass.pipeline);
  context->CommitShaderResources(pass.binding, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  context->Draw(DrawAttribs(3));
  return true;
}

// Runs one NIS pass into the top-left of an intermediate. An input width or height of 0 stands for
// that of the whole source texture.
void Scaling::NisPass(IDeviceContext* context, const Pass& pass, bool scaler, ITextureView* source,
                      ScalingSize input, ScalingSize output, ITexture* out, float sharpness) {
  const TextureDesc& sd = source->GetTexture()->GetDesc();
  const uint32_t in_w = input.width ? input.width : sd.Width;
  const uint32_t in_h = input.height ? input.height : sd.Height;
  uint8_t bytes[kNisConstantsBytes] = {};
  const NisConstants k = NisConfig(scaler, sharpness, in_w, in_h, sd.Width, sd.Height, output.width, output.height);
  std::memcpy(bytes, &k, sizeof(k));
  if (!WriteConstants(context, nis_constants_, bytes, sizeof(bytes))) return;
  // Render targets are unbound first, so that a texture drawn to earlier is not still bound for
  // output when the compute pass reads it.
  context->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  SetVariable(pass.binding, SHADER_TYPE_COMPUTE, "in_texture", source);
  SetVariable(pass.binding, SHADER_TYPE_COMPUTE, "out_texture", out->GetDefaultView(TEXTURE_VIEW_UNORDERED_ACCESS));
  context->SetPipelineState(pass.pipeline);
  context->CommitShaderResources(pass.binding, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  const uint32_t block_h = scaler ? nis_scaler_block_height_ : nis_sharpen_block_height_;
  DispatchComputeAttribs d;
  // Rounded up so that a partial block at the edge is still covered: 1920x1080 takes 60 by 45
  // groups with the scaler's 32x24 blocks, and 60 by 34 with the sharpener's 32x32.
  d.ThreadGroupCountX = (output.width + nis_block_width_ - 1) / nis_block_width_;
  d.ThreadGroupCountY = (output.height + block_h - 1) / block_h;
  d.ThreadGroupCountZ = 1;
  context->DispatchCompute(d);
}

// Every pipeline and texture a call needs is made before anything is drawn,
// so that a declined call leaves the target untouched for the caller's copy.
bool Scaling::ApplyNis(IDeviceContext* context, Blitter& blitter, ITextureView* source, ScalingSize in,
                       ITextureView* target, const BlitTargetRect& rect, ScalingDescription& description) {
  const ScalingSize out{rect.width, rect.height};
  // Shrinking in either direction is declined.
  if (out.width < in.width || out.height < in.height) return false;
  ScalingSteps chain;
  if (in == out) {
    // At equal sizes sharpening is all there is to do, so strength 0 is left to the caller's copy.
    // Otherwise the single step is written by hand, because StepChain returns nothing for equal
    // sizes.
    if (nis_sharpness_ <= 0) return false;
    chain.steps[0] = in;
    chain.count = 1;
  } else {
    chain = StepChain(in.width, in.height, out.width, out.height);
  }
  const Pass* pass = GetPipeline(in == out ? kNisSharpen : kNisScaler, TEX_FORMAT_UNKNOWN);
  if (!pass || !blitter.GetPipeline(kColor, target->GetDesc().Format, 0)) return false;
  ITextureView* current = source;
  ScalingSize size = in;
  for (uint32_t j = 0; j < chain.count; ++j) {
    ITexture* t = Intermediate(j, chain.steps[j]);
    if (!t) return false;
    // Sharpness is held at 0 until the last step, so that edges sharpened early are not enlarged
    // and sharpened again.
    NisPass(context, *pass, in != out, current, size, chain.steps[j], t, j + 1 == chain.count ? nis_sharpness_ : 0.0f);
    current = t->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
    size = chain.steps[j];
  }
  // The compute passes write to an intermediate, so this copy places the result in the rectangle
  // and converts it to the target's format. It is the first write to the target; a return before
  // it leaves the target as it was.
  if (!blitter.Blit(context, current, kColor, {0, 0, int32_t(size.width), int32_t(size.height)}, target, rect, {}))
    return false;
  if (in == out)
    Describe(description, "NVSharpen");
  else
    Describe(description, "{} NVScaler pass{}", chain.count, chain.count != 1 ? "es" : "");
  return true;
}

// Enlarges with EASU step by step, then sharpens with RCAS if it is on. At equal sizes the chain
// is empty and RCAS reads the source directly; with RCAS off as well there is nothing to do.
bool Scaling::ApplyFsr1(IDeviceContext* context, ITextureView* source, ScalingSize in, ITextureView* target,
                        const BlitTargetRect& rect, ScalingDescription& description) {
  const ScalingSize out{rect.width, rect.height};
  const bool rcas = rcas_stops_ >= 0;
  if (out.width < in.width || out.height < in.height) return false;
  if (in == out && !rcas) return false;
  const ScalingSteps chain = StepChain(in.width, in.height, out.width, out.height);
  const TEXTURE_FORMAT format = target->GetDesc().Format;
  // The pass that ends in the target needs a pipeline for its format, the others one for the
  // intermediates. With RCAS on, even a single EASU step goes to an intermediate, because RCAS has
  // to read it.
  const bool easu_into_intermediates = chain.count > 1 || (chain.count == 1 && rcas);
  const Pass* easu_intermediate = easu_into_intermediates ? GetPipeline(kEasu, TEX_FORMAT_RGBA16_FLOAT) : nullptr;
  const Pass* easu_target = (chain.count > 0 && !rcas) ? GetPipeline(kEasu, format) : nullptr;
  const Pass* rcas_pass = rcas ? GetPipeline(kRcas, format) : nullptr;
  if ((easu_into_intermediates && !easu_intermediate) || (chain.count > 0 && !rcas && !easu_target) ||
      (rcas && !rcas_pass))
    return false;
  // Without RCAS the last step goes straight to the target and needs no texture: a four-times
  // enlargement has two steps and uses one intermediate, or two with RCAS.
  for (uint32_t j = 0; j + 1 < chain.count || (rcas && j < chain.count); ++j)
    if (!Intermediate(j, chain.steps[j])) return false;
  ITextureView* current = source;
  ScalingSize size = in;
  uint32_t easu_passes = 0;
  for (uint32_t j = 0; j < chain.count; ++j) {
    ++easu_passes;
    if (j + 1 == chain.count && !rcas) {
      FragmentPass(context, *easu_target, current, size, target, rect, 0.0f);
      size = out;
      break;
    }
    ITexture* t = Intermediate(j, chain.steps[j]);
    const ScalingSize step = chain.steps[j];
    FragmentPass(context, *easu_intermediate, current, size, t->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET),
                 {0, 0, step.width, step.height}, 0.0f);
    current = t->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
    size = step;
  }
  if (rcas) FragmentPass(context, *rcas_pass, current, size, target, rect, rcas_stops_);
  Describe(description, "{} EASU pass{}{}", easu_passes, easu_passes != 1 ? "es" : "", rcas ? ", RCAS" : "");
  return true;
}

bool Scaling::ApplyCas(IDeviceContext* context, Blitter& blitter, ITextureView* source, ScalingSize in,
                       ITextureView* target, const BlitTargetRect& rect, ScalingDescription& description) {
  const ScalingSize out{rect.width, rect.height};
  const Pass* cas = GetPipeline(kCas, target->GetDesc().Format);
  if (!cas) return false;
  // The areas are multiplied in 64 bits to avoid overflow. 960x540 into 1920x1080 is exactly four
  // times and is scaled by CAS; 640x360 into the same size is nine times and takes the other
  // branch.
  if (uint64_t(in.width) * in.height * 4 >= uint64_t(out.width) * out.height) {
    // CAS scales by itself while the output has at most four times the
    // input's area.
    FragmentPass(context, *cas, source, in, target, rect, cas_sharpness_);
    Describe(description, "{}", in == out ? "CAS" : "CAS, scaling");
  } else {
    ITexture* t = Intermediate(0, out);
    if (!t || !blitter.GetPipeline(kScaled, TEX_FORMAT_RGBA16_FLOAT, 0)) return false;
    // Enlarges to the full output size first, so the CAS pass after it has equal input and output
    // sizes and just sharpens.
    if (!blitter.Blit(context, source, kScaled, {0, 0, int32_t(in.width), int32_t(in.height)},
                      t->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), {0, 0, out.width, out.height}, {}))
      return false;
    FragmentPass(context, *cas, t->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE), out, target, rect, cas_sharpness_);
    Describe(description, "bilinear, then CAS");
  }
  return true;
}

// Empty sizes, missing views and an inactive filter are turned away here, so the methods below can
// divide by the sizes and use the views without checks.
bool Scaling::Apply(IDeviceContext* context, Blitter& blitter, ITextureView* source, uint32_t input_width,
                    uint32_t input_height, ITextureView* target, const BlitTargetRect& rect) {
  if (!context || input_width == 0 || input_height == 0 || !target || !source || !active_ || rect.width == 0 ||
      rect.height == 0)
    return false;
  const ScalingSize in{input_width, input_height};
  const ScalingSize out{rect.width, rect.height};
  ScalingDescription description;
  bool drawn = false;
  if (filter_ == kNis)
    drawn = ApplyNis(context, blitter, source, in, target, rect, description);
  else if (filter_ == kFsr1)
    drawn = ApplyFsr1(context, source, in, target, rect, description);
  else
    drawn = ApplyCas(context, blitter, source, in, target, rect, description);
  // A pass that drew nothing is not an application: the caller copies.
  if (!drawn) return false;
  // Logged for the first image and again when a size changes, not for each frame.
  if (!logged_ || !(logged_input_ == in) || !(logged_output_ == out)) {
    CORE_LOG_INFO("[native_x_renderer] scaling {}: {}x{} into {}x{} with {}: {}", name_, in.width, in.height,
                  out.width, out.height, FilterName(filter_), description.text);
    logged_input_ = in;
    logged_output_ = out;
    logged_ = true;
  }
  // Counts just the calls that drew; declined ones have already returned.
  ++applications_;
  return true;
}

}  // namespace native_x_renderer
