/*
 * Copies, converts, scales and fills rectangles of textures by drawing a full-screen triangle with
 * one pixel shader per kind. Initialize compiles the shaders and makes one constant buffer;
 * pipelines are made later, on the first request for a combination of kind, target format and
 * options. Blit, FillColor and FillDepthStencil check their input, fetch the pipeline, rewrite the
 * shared constants and end in Draw, which confines the triangle to the target rectangle. The
 * constants must therefore be written before each draw. The context's render target, viewport,
 * scissor and pipeline are left changed afterwards.
 */
#include "blit/blitter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "glsl/compile_glsl.h"
#include "rex/logging.h"

namespace native_x_renderer {

using namespace Diligent;

namespace {

// Initialize puts kFullScreenTriangleGlsl between this text and kVertexMain. The version directive
// has to come first, and the functions that main calls have to be declared before it.
constexpr const char* kVertexSource = R"(#version 450
layout(location = 0) out vec2 v_uv;
)";
constexpr const char* kVertexMain = R"(
void main() {
  gl_Position = FullScreenPosition();
  v_uv = FullScreenTexcoord();
}
)";

// The constants, the clamped texel positions, the guest range, the swizzle
// and the console's 24-bit float depth, shared by every kind. Texel fetches
// outside a texture are undefined in Vulkan, so every fetch position is
// clamped to the source.
constexpr const char* kPrelude = R"(
layout(set = 0, binding = 1) uniform BlitConstants {
  ivec4 source_origin;
  ivec4 target_origin;
  ivec4 options;
  vec4 scale;
  ivec4 gamma;
  ivec4 depth;
  vec4 fill;
};
layout(location = 0) in vec2 v_uv;

vec4 GuestRange(vec4 c) {
  if (scale.y == 0.0) return c;
  float a = clamp(c.a, 0.0, 1.0);
  if (scale.y == 1.0) a = floor(a * 3.0 + 0.5) / 3.0;
  return vec4(clamp(c.rgb, vec3(0.0), vec3(31.875)), a);
}
ivec2 OffsetPosition() {
  return ivec2(gl_FragCoord.xy) - target_origin.xy + source_origin.xy;
}
vec2 StretchedPosition() {
  return vec2(source_origin.xy) + v_uv * vec2(source_origin.zw);
}
ivec2 ClampTo(ivec2 p, ivec2 size) {
  return clamp(p, ivec2(0), max(size - 1, ivec2(0)));
}
#ifdef IDENTITY_SWIZZLE
vec4 Swizzle(vec4 c, int s) { return c; }
#else
float SwizzleOne(vec4 c, int s) {
  s &= 7;
  if (s < 4) return c[s];
  return (s & 1) != 0 ? 1.0 : 0.0;
}
vec4 Swizzle(vec4 c, int s) {
  return vec4(SwizzleOne(c, s), SwizzleOne(c, s >> 3), SwizzleOne(c, s >> 6), SwizzleOne(c, s >> 9));
}
#endif
vec4 Swap(vec4 c) { return options.x != 0 ? c.bgra : c; }
uint Encode20e4(float f) {
  if (!(f > 0.0)) return 0u;
  uint u = floatBitsToUint(f);
  if (u >= 0x3FFFFFF8u) return 0xFFFFFFu;
  if (u < 0x38800000u) {
    u = (0x800000u | (u & 0x7FFFFFu)) >> min(113u - (u >> 23), 24u);
  } else {
    u += 0xC8000000u;
  }
  u += 3u + ((u >> 3) & 1u);
  return (u >> 3) & 0xFFFFFFu;
}
float Decode20e4(uint f) {
  f &= 0xFFFFFFu;
  if (f == 0u) return 0.0;
  int e = int(f >> 20);
  uint m = f & 0xFFFFFu;
  if (e == 0) {
    int shift = 20 - findMSB(m);
    e = 1 - shift;
    m = (m << uint(shift)) & 0xFFFFFu;
  }
  return uintBitsToFloat(uint(e + 112) << 23 | m << 3);
}
)";

// One row of kKinds. Initialize stores the compiled shader under kind, not under the row's
// position, so a row's kind decides where it ends up. The body is compiled behind kPrelude: it can
// use the helpers there, must not bring its own version directive, and has to keep off binding 1,
// which holds the constants.
struct KindShader {
  BlitKind kind;
  const char* debug_name;
  const char* body;
};

// In the table's order, kBox sixth.
const KindShader kKinds[kBlitKindCount] = {
    {kColor, "RizoreZAzazided blit color PS", R"(
layout(set = 0, binding = 0) uniform sampler2D source;
layout(location = 0) out vec4 out_color;
void main() {
  ivec2 p = ClampTo(OffsetPosition(), textureSize(source, 0));
  out_color = Swap(GuestRange(texelFetch(source, p, 0))) * scale.x;
}
)"},
    {kColorMsaa, "RizoreZAzazided blit color MSAA PS", R"(
layout(set = 0, binding = 0) uniform sampler2DMS source;
layout(location = 0) out vec4 out_color;
void main() {
  ivec2 p = ClampTo(OffsetPosition(), textureSize(source));
  int n = clamp(options.y, 1, textureSamples(source));
  vec4 c;
  if (options.z >= 0) {
    c = GuestRange(texelFetch(source, p, min(options.z, n - 1)));
  } else {
    c = vec4(0.0);
    for (int i = 0; i < n; ++i) c += GuestRange(texelFetch(source, p, i));
    c /= float(n);
  }
  out_color = Swap(c) * scale.x;
}
)"},
    {kDepth, "RizoreZAzazided blit depth PS", R"(
layout(set = 0, binding = 0) uniform sampler2D source;
layout(location = 0) out vec4 out_color;
void main() {
  ivec2 p = ClampTo(OffsetPosition(), textureSize(source, 0));
  out_color = vec4(texelFetch(source, p, 0).r);
}
)"},
    {kDepthMsaa, "RizoreZAzazided blit depth MSAA PS", R"(
layout(set = 0, binding = 0) uniform sampler2DMS source;
layout(location = 0) out vec4 out_color;
void main() {
  ivec2 p = ClampTo(OffsetPosition(), textureSize(source));
  int s = clamp(options.z, 0, textureSamples(source) - 1);
  out_color = vec4(texelFetch(source, p, s).r);
}
)"},
    {kScaled, "RizoreZAzazided blit scaled PS", R"(
layout(set = 0, binding = 0) uniform sampler2D source;
layout(location = 0) out vec4 out_color;
void main() {
  vec2 uv = StretchedPosition() / vec2(textureSize(source, 0));
  vec4 c = GuestRange(Swap(textureLod(source, uv, 0.0)));
  out_color = Swizzle(c, options.w) * scale.x;
}
)"},
    {kBox, "RizoreZAzazided blit box PS", R"(
layout(set = 0, binding = 0) uniform sampler2D source;
layout(location = 0) out vec4 out_color;
void main() {
  vec2 footprint = vec2(source_origin.zw) / max(vec2(target_origin.zw), vec2(1.0));
  ivec2 taps = max(ivec2(ceil(footprint * 0.5 - 0.001)), ivec2(1));
  vec2 spacing = footprint / vec2(taps);
  vec2 first = StretchedPosition() - footprint * 0.5 + spacing * 0.5;
  vec2 size = vec2(textureSize(source, 0));
  vec4 sum = vec4(0.0);
  for (int y = 0; y < taps.y; ++y)
    for (int x = 0; x < taps.x; ++x)
      sum += textureLod(source, (first + spacing * vec2(x, y)) / size, 0.0);
  vec4 c = GuestRange(Swap(sum / float(taps.x * taps.y)));
  out_color = Swizzle(c, options.w) * scale.x;
}
)"},
    {kGamma, "RizoreZAzazided blit gamma PS", R"(
layout(set = 0, binding = 0) uniform sampler2D source;
layout(set = 0, binding = 2) uniform usampler2D ramp;
layout(location = 0) out vec4 out_color;
float ThroughRamp(float value, int channel) {
  value = clamp(value, 0.0, 1.0);
  if (gamma.x == 0) {
    uint entry = texelFetch(ramp, ivec2(int(floor(value * 255.0 + 0.5)), 0), 0).r;
    return float((entry >> uint(20 - 10 * channel)) & 1023u) / 1023.0;
  }
  int v = int(floor(value * 1023.0 + 0.5));
  uint entry = texelFetch(ramp, ivec2(v >> 3, 1 + channel), 0).r;
  float x = (float(entry & 0xFFFFu) + float(v & 7) * float(entry >> 16) * 0.125) * 1.52737048e-05;
  return clamp(x, 0.0, 1.0);
}
void main() {
  ivec2 p = ClampTo(OffsetPosition(), textureSize(source, 0));
  vec4 c = Swizzle(texelFetch(source, p, 0), options.w);
  vec3 rgb = vec3(ThroughRamp(c.r, 0), ThroughRamp(c.g, 1), ThroughRamp(c.b, 2));
  if (gamma.y != 0) {
    rgb.rg = unpackHalf2x16(packHalf2x16(rgb.rg));
    rgb.b = unpackHalf2x16(packHalf2x16(vec2(rgb.b, 0.0))).x;
  }
  out_color = vec4(rgb, 1.0);
}
)"},
    {kDepthScaled, "RizoreZAzazided blit depth scaled PS", R"(
layout(set = 0, binding = 0) uniform sampler2D source;
layout(location = 0) out vec4 out_color;
void main() {
  ivec2 p = ClampTo(ivec2(StretchedPosition()), textureSize(source, 0));
  out_color = vec4(texelFetch(source, p, 0).r);
}
)"},
    {kDepthToDepth, "RizoreZAzazided blit depth to depth PS", R"(
layout(set = 0, binding = 0) uniform sampler2D source;
void main() {
  ivec2 p = ClampTo(ivec2(StretchedPosition()), textureSize(source, 0));
  gl_FragDepth = texelFetch(source, p, 0).r;
}
)"},
    {kDepthStencilPacked, "RizoreZAzazided blit depth stencil packed PS", R"(
layout(set = 0, binding = 0) uniform sampler2D source;
layout(set = 0, binding = 3) uniform usampler2D stencil;
layout(location = 0) out vec4 out_color;
void main() {
  ivec2 p = ClampTo(OffsetPosition(), textureSize(source, 0));
  float d = texelFetch(source, p, 0).r;
  uint s = texelFetch(stencil, ClampTo(p, textureSize(stencil, 0)), 0).r & 0xFFu;
  // The product is already whole above 0.5 (a float's step is 1 there), so
  // adding 0.5 would round up past 2^24 - 1; roundEven rounds it exactly.
  uint d24 = depth.x != 0 ? Encode20e4(d) : uint(roundEven(clamp(d, 0.0, 1.0) * 16777215.0));
  out_color = vec4(float(s), float(d24 & 0xFFu), float((d24 >> 8) & 0xFFu), float(d24 >> 16)) / 255.0;
}
)"},
    {kPackedToDepth, "RizoreZAzazided blit packed to depth PS", R"(
layout(set = 0, binding = 0) uniform sampler2D source;
void main() {
  vec2 pos = StretchedPosition();
  float tile_scale = scale.z > 0.0 ? scale.z : 1.0;
  float guest_x = pos.x / tile_scale;
  float tile = floor(guest_x / 80.0) * 80.0;
  pos.x = (tile + mod(guest_x - tile + 40.0, 80.0)) * tile_scale;
  vec4 texel = texelFetch(source, ClampTo(ivec2(pos), textureSize(source, 0)), 0);
  uvec4 b = uvec4(floor(texel * 255.0 + 0.5));
  uint d24 = b.g | b.b << 8 | b.a << 16;
  gl_FragDepth = depth.x != 0 ? Decode20e4(d24) : float(d24) / 16777215.0;
}
)"},
    {kFillColor, "RizoreZAzazided fill color PS", R"(
layout(location = 0) out vec4 out_color;
void main() { out_color = fill; }
)"},
    {kFillDepthStencil, "RizoreZAzazided fill depth stencil PS", R"(
void main() { gl_FragDepth = fill.x; }
)"},
};

// Kinds whose source is a depth texture. They only fetch exact texels, and a
// linear sampler on a depth format that cannot be filtered linearly is
// invalid in Vulkan, so their source gets the point sampler.
bool ReadsDepth(BlitKind kind) {
  // kPackedToDepth is left out because its source is a colour texture holding the depth and
  // stencil bytes.
  return kind == kDepth || kind == kDepthMsaa || kind == kDepthScaled || kind == kDepthToDepth ||
         kind == kDepthStencilPacked;
}

// The kinds whose shader writes gl_FragDepth. GetPipeline gives them no colour target and Draw
// binds their target as a depth-stencil view; the two have to agree, or the pipeline would not
// match the bound targets.
bool DrawsDepth(BlitKind kind) {
  return kind == kDepthToDepth || kind == kPackedToDepth || kind == kFillDepthStencil;
}

// Expects the format of the texture, not of a view. A depth texture may be created typeless so
// that it can have both depth and shader views, which is why the typeless forms count too.
bool HasStencil(TEXTURE_FORMAT format) {
  switch (format) {
    case TEX_FORMAT_D24_UNORM_S8_UINT:
    case TEX_FORMAT_D32_FLOAT_S8X24_UINT:
    case TEX_FORMAT_R24G8_TYPELESS:
    case TEX_FORMAT_R32G8X24_TYPELESS:
      return true;
    default:
      return false;
  }
}

// The kinds whose pixel shader swizzles its colour by the constants.
bool UsesSwizzle(BlitKind kind) { return kind == kScaled || kind == kBox || kind == kGamma; }

// The kind takes the bits from 24 up, the format bits 8 to 23 and the options the low 8, so
// different combinations cannot collide while the format stays below 65536. Kind 2, format 40 and
// options 1 give 0x02002801.
uint32_t Key(BlitKind kind, TEXTURE_FORMAT format, uint8_t options) {
  return uint32_t(kind) << 24 | uint32_t(format) << 8 | options;
}

// Packs the rectangles and options into the vectors that the block in kPrelude declares, so a
// change of order here needs the same change there. The fill colour stays zero, as the kinds that
// Blit accepts do not read it.
BlitConstants ConstantsFor(const BlitSourceRect& s, const BlitTargetRect& t, const BlitOptions& o) {
  BlitConstants c{};
  c.source_origin[0] = s.x;
  c.source_origin[1] = s.y;
  c.source_origin[2] = s.width;
  c.source_origin[3] = s.height;
  c.target_origin[0] = t.x;
  c.target_origin[1] = t.y;
  c.target_origin[2] = int32_t(t.width);
  c.target_origin[3] = int32_t(t.height);
  c.options[0] = o.swap_red_blue ? 1 : 0;
  // At least one sample: an average over zero samples would be 0 / 0.
  c.options[1] = o.samples < 1 ? 1 : o.samples;
  // In kColorMsaa -1 asks for the average of the samples, and every lower value is treated the
  // same. An index that is too high is clamped in the shaders, which know the real sample count;
  // kDepthMsaa turns -1 into sample 0, since depths are not averaged.
  c.options[2] = o.sample < -1 ? -1 : o.sample;
  c.options[3] = o.swizzle;
  // Four fields of 3 bits, red lowest. Values 0 to 3 pick a source channel, 4 and 6 give 0, and 5
  // and 7 give 1. Red, green, blue and alpha in their own places are 0 | 1 << 3 | 2 << 6 | 3 << 9
  // = 0x688.
  c.scale[0] = o.colour_factor;
  // Three states for GuestRange: 0 passes the colour through, 2 clamps it, and 1 also rounds alpha
  // to thirds as two bits would hold it, so an alpha of 0.5 becomes 2/3.
  c.scale[1] = o.guest_float_target ? (o.alpha_2bit ? 1.0f : 2.0f) : 0.0f;
  // Used by kPackedToDepth, which swaps the halves of each 80-wide tile: guest column 10 reads
  // from 50 and column 50 from 10. The shader takes 1 when this is zero or less.
  c.scale[2] = o.tile_scale;
  c.gamma[0] = o.ramp_piecewise_linear ? 1 : 0;
  c.gamma[1] = o.round_to_half ? 1 : 0;
  c.depth[0] = o.depth_20e4 ? 1 : 0;
  return c;
}

}  // namespace

// The largest centred rectangle with the image's proportions that fits the window. A 1280 x 720
// image in a 1920 x 1200 window is scaled by min(1.5, 1.667) = 1.5 to 1920 x 1080 and placed at y
// = 60. A zero size returns a default rectangle before anything is divided by it.
BlitTargetRect LetterboxRect(uint32_t window_width, uint32_t window_height, uint32_t image_width,
                             uint32_t image_height) {
  if (!window_width || !window_height || !image_width || !image_height) return {};
  const double scale = std::min(double(window_width) / image_width, double(window_height) / image_height);
  BlitTargetRect r;
  // The product is truncated, and the limit keeps it inside the window so that the unsigned
  // subtractions below cannot wrap.
  r.width = std::min(window_width, uint32_t(double(image_width) * scale));
  r.height = std::min(window_height, uint32_t(double(image_height) * scale));
  // When the space left over is odd, the halves are rounded down and the extra pixel goes to the
  // right or the bottom.
  r.x = int32_t((window_width - r.width) / 2);
  r.y = int32_t((window_height - r.height) / 2);
  return r;
}

// Packs a float into 4 exponent bits and 20 mantissa bits, and has to stay in step with Encode20e4
// in kPrelude. For 1.0 the bits 0x3F800000 become 0x07800000 after the change of bias, and
// rounding and the shift by 3 give 0xF00000.
uint32_t EncodeDepth20e4(float value) {
  // Zero, negative values and NaN all encode as 0; NaN gets here because its comparison is false.
  if (!(value > 0.0f)) return 0;
  uint32_t u = std::bit_cast<uint32_t>(value);
  // 0x3FFFFFF8 is just below 2 and is what 0xFFFFFF decodes to, so this and everything above it
  // saturate, infinity included.
  if (u >= 0x3FFFFFF8u) return 0xFFFFFFu;
  // Below 2^-14 the 4-bit exponent has run out. The implicit leading one is made explicit and
  // shifted down to form a denormal: 2^-15 has a shift of 1 and encodes as 0x80000.
  if (u < 0x38800000u) {
    uint32_t shift = 113u - (u >> 23);
    // A shift of 32 or more is undefined in C++. At 24 the 24-bit mantissa is already gone, so the
    // limit does not alter the result.
    if (shift > 24) shift = 24;
    u = (0x800000u | (u & 0x7FFFFFu)) >> shift;
  } else {
    // Adding this wraps around and subtracts 112 from the exponent field, which moves the bias
    // from 127 to 15.
    u += 0xC8000000u;
  }
  // Rounds the three bits about to be dropped to nearest, with ties to even: an exact half carries
  // only when the lowest kept bit is 1. A carry out of the mantissa moves into the exponent, which
  // correctly gives the next power of two.
  u += 3u + ((u >> 3) & 1u);
  return (u >> 3) & 0xFFFFFFu;
}

// The inverse of EncodeDepth20e4 for every value that it can return, and the twin of Decode20e4 in
// kPrelude. The result is exact, because 20 mantissa bits fit a float's 23. Bits above the low 24
// are ignored.
float DecodeDepth20e4(uint32_t bits) {
  bits &= 0xFFFFFFu;
  // Zero has no leading one for the normalisation below to find.
  if (bits == 0) return 0.0f;
  int32_t exponent = int32_t(bits >> 20);
  uint32_t mantissa = bits & 0xFFFFFu;
  if (exponent == 0) {
    // A denormal's highest set bit is moved up to the implicit position and the exponent lowered
    // to match. For 0x80000 the shift is 1 and the exponent 0, which gives 2^-15 back.
    int32_t shift = 20 - (31 - std::countl_zero(mantissa));
    exponent = 1 - shift;
    mantissa = (mantissa << shift) & 0xFFFFFu;
  }
  return std::bit_cast<float>(uint32_t(exponent + 112) << 23 | mantissa << 3);
}

// Has to succeed before anything is drawn. It compiles every pixel shader at once, so a broken one
// shows up here and not at the first blit that needs it.
bool Blitter::Initialize(IRenderDevice* device) {
  device_ = device;
  if (!device_) return false;
  vertex_shader_ = MakeShader(device_, kGlslVertex,
                              std::string(kVertexSource) + kFullScreenTriangleGlsl + kVertexMain,
                              "RizoreZAzazided blit VS", "blit vs");
  for (const KindShader& k : kKinds) {
    std::string source = std::string("#version 450\n") + kPrelude + k.body;
    pixel_shaders_[k.kind] = MakeShader(device_, kGlslFragment, source, k.debug_name);
    if (!pixel_shaders_[k.kind]) return false;
    if (UsesSwizzle(k.kind)) {
      // With the define, Swizzle returns its input, so the common case skips the channel selection
      // for each pixel. The define follows the version directive, which must stay first.
      source = std::string("#version 450\n#define IDENTITY_SWIZZLE 1\n") + kPrelude + k.body;
      identity_shaders_[k.kind] = MakeShader(device_, kGlslFragment, source, k.debug_name);
      if (!identity_shaders_[k.kind]) return false;
    }
  }
  constants_ = MakeConstantBuffer(device_, sizeof(BlitConstants), "RizoreZAzazided blit constants");
  return vertex_shader_ && constants_;
}

// The meaning of the options depends on the kind. For kFillDepthStencil bit 0 writes depth and bit
// 1 writes stencil; for the kinds that swizzle, kIdentitySwizzleVariant selects the shader without
// a swizzle. The options are part of the key because each combination needs its own pipeline.
const Pass* Blitter::GetPipeline(BlitKind kind, TEXTURE_FORMAT format, uint8_t options) {
  if (!device_ || kind >= kBlitKindCount) return nullptr;
  return pipelines_.Get(Key(kind, format, options), [&](Pass& pass) {
    const std::string name = "RizoreZAzazided blit " + std::to_string(int(kind)) + "/" +
                             std::to_string(int(format)) + "/" + std::to_string(int(options));
    GraphicsPipelineStateCreateInfo ci;
    ci.PSODesc.Name = name.c_str();
    ci.PSODesc.PipelineType = PIPELINE_TYPE_GRAPHICS;
    ci.PSODesc.SRBAllocationGranularity = 1;
    ci.PSODesc.ImmediateContextMask = 1;
    GraphicsPipelineDesc& g = ci.GraphicsPipeline;
    g.PrimitiveTopology = PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    g.NumViewports = 1;
    g.RasterizerDesc.CullMode = CULL_MODE_NONE;
    g.RasterizerDesc.FillMode = FILL_MODE_SOLID;
    g.RasterizerDesc.DepthClipEnable = true;
    g.RasterizerDesc.ScissorEnable = true;
    g.BlendDesc.RenderTargets[0].BlendEnable = false;
    g.BlendDesc.RenderTargets[0].RenderTargetWriteMask = COLOR_MASK_ALL;
    g.SmplDesc.Count = 1;
    const bool depth_kind = DrawsDepth(kind);
    if (depth_kind) {
      g.NumRenderTargets = 0;
      g.DSVFormat = format;
    } else {
      g.NumRenderTargets = 1;
      g.RTVFormats[0] = format;
      g.DSVFormat = TEX_FORMAT_UNKNOWN;
    }
    DepthStencilStateDesc& ds = g.DepthStencilDesc;
    // Depth is written only while the depth test is enabled, so the test is on and passes every
    // pixel. A fill of the stencil alone keeps the test on and turns just the write off.
    ds.DepthEnable = depth_kind;
    ds.DepthFunc = COMPARISON_FUNC_ALWAYS;
    ds.DepthWriteEnable = kind == kFillDepthStencil ? (options & 1) != 0 : depth_kind;
    if (kind == kFillDepthStencil && (options & 2)) {
      ds.StencilEnable = true;
      ds.StencilReadMask = 0xFF;
      ds.StencilWriteMask = 0xFF;
      // Both faces get the same state, so the triangle's winding does not matter. Each outcome
      // stores the reference value that FillDepthStencil sets on the context.
      for (StencilOpDesc* face : {&ds.FrontFace, &ds.BackFace}) {
        face->StencilFailOp = STENCIL_OP_REPLACE;
        face->StencilDepthFailOp = STENCIL_OP_REPLACE;
        face->StencilPassOp = STENCIL_OP_REPLACE;
        face->StencilFunc = COMPARISON_FUNC_ALWAYS;
      }
    }
    ci.pVS = vertex_shader_;
    // Initialize builds identity shaders only for the kinds in UsesSwizzle. Blit sets the bit for
    // no others, and a caller that did would get an empty shader here.
    ci.pPS = (options & kIdentitySwizzleVariant) ? identity_shaders_[kind] : pixel_shaders_[kind];

    // The description only points at these arrays and at the name, so they have to outlive the
    // creation call below. At most two of the three entries are filled.
    ShaderResourceVariableDesc variables[3];
    ImmutableSamplerDesc samplers[3];
    Uint32 count = 0;
    if (kind != kFillColor && kind != kFillDepthStencil) {
      // Dynamic, because each blit puts another texture into the same binding.
      variables[count] = {SHADER_TYPE_PIXEL, "source", SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC};
      samplers[count] = {SHADER_TYPE_PIXEL, "source", ClampSampler(!ReadsDepth(kind))};
      ++count;
      const char* extra = kind == kGamma ? "ramp" : kind == kDepthStencilPacked ? "stencil" : nullptr;
      if (extra) {
        variables[count] = {SHADER_TYPE_PIXEL, extra, SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC};
        // The ramp and the stencil are integer textures, which cannot be filtered linearly, so
        // they get the point sampler.
        samplers[count] = {SHADER_TYPE_PIXEL, extra, ClampSampler(false)};
        ++count;
      }
    }
    // This leaves the constant buffer static: it is the same buffer for the blitter's whole life
    // and is attached once.
    ci.PSODesc.ResourceLayout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_STATIC;
    ci.PSODesc.ResourceLayout.NumVariables = count;
    ci.PSODesc.ResourceLayout.Variables = count ? variables : nullptr;
    ci.PSODesc.ResourceLayout.NumImmutableSamplers = count;
    ci.PSODesc.ResourceLayout.ImmutableSamplers = count ? samplers : nullptr;

    device_->CreateGraphicsPipelineState(ci, &pass.pipeline);
    if (pass.pipeline) {
      // The static constants must be set before the binding is created, because creating it with
      // true copies the static resources into it.
      SetStaticVariable(pass.pipeline, SHADER_TYPE_PIXEL, "BlitConstants", constants_);
      pass.pipeline->CreateShaderResourceBinding(&pass.binding, true);
    }
    if (!pass) {
      CORE_LOG_ERROR("[native_x_renderer] blit: no pipeline for source {} and target format {}", int(kind),
                     int(format));
    }
  });
}

// The caller has already written the constants and set the pass's textures, since committing the
// resources uses what the binding holds at that moment. depth_target has to agree with the kind
// that the pass was built for.
bool Blitter::Draw(IDeviceContext* context, const Pass& pass, ITextureView* target, bool depth_target,
                   const BlitTargetRect& rect) {
  if (depth_target)
    context->SetRenderTargets(0, nullptr, target, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  else
    context->SetRenderTargets(1, &target, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  const TextureDesc& td = target->GetTexture()->GetDesc();
  // Diligent resets the viewport when render targets are set, so this comes after. Mapping the
  // triangle onto the rectangle makes v_uv run from 0 to 1 across it, which StretchedPosition
  // relies on: with a 400-wide source and a 200-wide target, the first pixel's centre is 1.0
  // source texels in.
  Viewport vp(float(rect.x), float(rect.y), float(rect.width), float(rect.height), 0.0f, 1.0f);
  context->SetViewports(1, &vp, td.Width, td.Height);
  Rect scissor(rect.x, rect.y, rect.x + int32_t(rect.width), rect.y + int32_t(rect.height));
  context->SetScissorRects(1, &scissor, td.Width, td.Height);
  context->SetPipelineState(pass.pipeline);
  context->CommitShaderResources(pass.binding, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  context->Draw(DrawAttribs(3));
  return true;
}

// Returns false, with nothing drawn, for a missing view, an empty target rectangle, a fill kind, a
// kind that lacks its second texture, or a pipeline or constant write that fails.
bool Blitter::Blit(IDeviceContext* context, ITextureView* source, BlitKind kind, const BlitSourceRect& source_rect,
                   ITextureView* target, const BlitTargetRect& target_rect, const BlitOptions& options) {
  if (!context || !source || !target || target_rect.width == 0 || target_rect.height == 0) return false;
  // The fill kinds have no source variable and take their value from the fill constant, which
  // ConstantsFor does not set; they are reached through the two methods below.
  if (kind == kFillColor || kind == kFillDepthStencil || kind >= kBlitKindCount) return false;
  if (kind == kGamma && !options.ramp) return false;
  if (kind == kDepthStencilPacked && !options.stencil) return false;
  const uint8_t variant = UsesSwizzle(kind) && options.swizzle == kIdentitySwizzle ? kIdentitySwizzleVariant : 0;
  // The view's format is used, because the texture itself may be typeless and a pipeline needs the
  // concrete format.
  const Pass* pass = GetPipeline(kind, target->GetDesc().Format, variant);
  if (!pass) return false;
  BlitConstants c = ConstantsFor(source_rect, target_rect, options);
  if (!WriteConstants(context, constants_, &c, sizeof(c))) return false;
  SetVariable(pass->binding, SHADER_TYPE_PIXEL, "source", source);
  if (kind == kGamma) SetVariable(pass->binding, SHADER_TYPE_PIXEL, "ramp", options.ramp);
  if (kind == kDepthStencilPacked) SetVariable(pass->binding, SHADER_TYPE_PIXEL, "stencil", options.stencil);
  return Draw(context, *pass, target, DrawsDepth(kind), target_rect);
}

// Unlike Blit it ignores the swap, factor and swizzle options: the colour reaches the target as
// given, so the zeros in the other constants have no effect.
bool Blitter::FillColor(IDeviceContext* context, ITextureView* target, const BlitTargetRect& rect,
                        const float colour[4]) {
  if (!context || !target || rect.width == 0 || rect.height == 0) return false;
  const Pass* pass = GetPipeline(kFillColor, target->GetDesc().Format, 0);
  if (!pass) return false;
  BlitConstants c{};
  for (int i = 0; i < 4; ++i) c.fill[i] = colour[i];
  if (!WriteConstants(context, constants_, &c, sizeof(c))) return false;
  return Draw(context, *pass, target, false, rect);
}

// Can write depth, stencil or both within the rectangle. A stencil request on a format without
// stencil is dropped, and the call returns false if that leaves nothing to write.
bool Blitter::FillDepthStencil(IDeviceContext* context, ITextureView* target, const BlitTargetRect& rect,
                               bool write_depth, float depth, bool write_stencil, uint8_t stencil) {
  if (!context || !target || rect.width == 0 || rect.height == 0) return false;
  const TEXTURE_FORMAT format = target->GetDesc().Format;
  const bool stencil_written = write_stencil && HasStencil(target->GetTexture()->GetDesc().Format);
  if (!write_depth && !stencil_written) return false;
  // Depth alone gives options 1, stencil alone 2 and both 3, the bits that GetPipeline tests.
  const Pass* pass =
      GetPipeline(kFillDepthStencil, format, uint8_t((write_depth ? 1 : 0) | (stencil_written ? 2 : 0)));
  if (!pass) return false;
  BlitConstants c{};
  c.fill[0] = depth;
  if (!WriteConstants(context, constants_, &c, sizeof(c))) return false;
  // The pipeline's replace operations take their value from this reference, so it has to be set
  // before the draw.
  if (stencil_written) context->SetStencilRef(stencil);
  return Draw(context, *pass, target, true, rect);
}

}  // namespace native_x_renderer
