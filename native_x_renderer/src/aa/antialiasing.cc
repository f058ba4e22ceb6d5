/*
 * Smooths jagged edges in a finished image, with either a one-pass FXAA filter or the three SMAA
 * passes, all drawn as one full-screen triangle. Initialize picks the mode, builds the shared
 * constant buffer and, for SMAA, the two lookup tables and the first two passes. The last pass
 * depends on the target's format, so FinalPass builds it on demand. Apply copies the source into a
 * work texture, runs edges, weights and blending (or FXAA alone) from that copy, and writes the
 * target. Initialize must come first: until it has chosen a mode, the stage is off and Apply
 * returns at once.
 */
#include "aa/antialiasing.h"

#include <cstring>
#include <vector>

#include "glsl/compile_glsl.h"
#include "post/filter_sources.h"
#include "rex/logging.h"

namespace native_x_renderer {

using namespace Diligent;

namespace {

// Table sizes in texels. Area has two bytes per texel, so 160 * 560 * 2 = 179200 values are read;
// search has one, so 64 * 16 = 1024.
constexpr uint32_t kAreaWidth = 160, kAreaHeight = 560;
constexpr uint32_t kSearchWidth = 64, kSearchHeight = 16;

// Must match AAConstants in size and order. Both the vertex and the pixel texts include it, and
// CreatePass looks the block up by the name AAConstants in both stages.
constexpr const char* kConstantsBlock = R"(
layout(set = 0, binding = 0) uniform AAConstants { vec4 rt_metrics; };
)";

// FullScreen: one triangle, v_texcoord (0, 0) at the top-left corner.
constexpr const char* kFullScreen = R"(
layout(location = 0) out vec2 v_texcoord;
void FullScreen() {
  gl_Position = FullScreenPosition();
  v_texcoord = FullScreenTexcoord();
}
)";

// The SMAA passes' mains, after the header.
constexpr const char* kEdgesVs = R"(
layout(location = 1) out vec4 v_offset[3];
void main() {
  FullScreen();
  SMAAEdgeDetectionVS(v_texcoord, v_offset);
}
)";
// The edge function returns two channels; the zeros only fill up the vec4, since the edges target
// is RG8 and stores just red and green.
constexpr const char* kEdgesPs = R"(
layout(set = 0, binding = 1) uniform sampler2D colorTex;
layout(location = 0) in vec2 v_texcoord;
layout(location = 1) in vec4 v_offset[3];
layout(location = 0) out vec4 out_edges;
void main() { out_edges = vec4(SMAALumaEdgeDetectionPS(v_texcoord, v_offset, colorTex), 0.0, 0.0); }
)";
constexpr const char* kWeightsVs = R"(
layout(location = 1) out vec4 v_offset[3];
layout(location = 4) out vec2 v_pixcoord;
void main() {
  FullScreen();
  SMAABlendingWeightCalculationVS(v_texcoord, v_pixcoord, v_offset);
}
)";
// The last argument holds SMAA's subsample indices, which stay zero for the 1x variant used here.
// The three sampler names must equal the strings given to CreatePass and SetVariable.
constexpr const char* kWeightsPs = R"(
layout(set = 0, binding = 1) uniform sampler2D edgesTex;
layout(set = 0, binding = 2) uniform sampler2D areaTex;
layout(set = 0, binding = 3) uniform sampler2D searchTex;
layout(location = 0) in vec2 v_texcoord;
layout(location = 1) in vec4 v_offset[3];
layout(location = 4) in vec2 v_pixcoord;
layout(location = 0) out vec4 out_weights;
void main() {
  out_weights = SMAABlendingWeightCalculationPS(v_texcoord, v_pixcoord, v_offset, edgesTex, areaTex, searchTex,
                                                vec4(0.0));
}
)";
constexpr const char* kBlendingVs = R"(
layout(location = 1) out vec4 v_offset;
void main() {
  FullScreen();
  SMAANeighborhoodBlendingVS(v_texcoord, v_offset);
}
)";
constexpr const char* kBlendingPs = R"(
layout(set = 0, binding = 1) uniform sampler2D colorTex;
layout(set = 0, binding = 2) uniform sampler2D blendTex;
layout(location = 0) in vec2 v_texcoord;
layout(location = 1) in vec4 v_offset;
layout(location = 0) out vec4 out_color;
void main() { out_color = SMAANeighborhoodBlendingPS(v_texcoord, v_offset, colorTex, blendTex); }
)";

// FXAA of our own: luma of the centre and its four diagonal neighbours; where
// their range is large enough, two and four taps along the edge's direction,
// the four-tap average unless its luma leaves the neighbourhood's range.
constexpr const char* kFxaaPs = R"(
layout(set = 0, binding = 1) uniform sampler2D colorTex;
layout(location = 0) in vec2 v_texcoord;
layout(location = 0) out vec4 out_color;
float Luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
vec3 Tap(vec2 uv) { return textureLod(colorTex, uv, 0.0).rgb; }
void main() {
  vec2 texel = rt_metrics.xy;
  vec4 centre = textureLod(colorTex, v_texcoord, 0.0);
  float m = Luma(centre.rgb);
  float nw = Luma(Tap(v_texcoord + vec2(-1.0, -1.0) * texel));
  float ne = Luma(Tap(v_texcoord + vec2(1.0, -1.0) * texel));
  float sw = Luma(Tap(v_texcoord + vec2(-1.0, 1.0) * texel));
  float se = Luma(Tap(v_texcoord + vec2(1.0, 1.0) * texel));
  float lo = min(m, min(min(nw, ne), min(sw, se)));
  float hi = max(m, max(max(nw, ne), max(sw, se)));
  if (!(hi - lo >= max(0.0833, hi * 0.166))) {
    out_color = centre;
    return;
  }
  vec2 dir = vec2(-((nw + ne) - (sw + se)), (nw + sw) - (ne + se));
  float reduce = max((nw + ne + sw + se) * 0.25 * 0.125, 1.0 / 128.0);
  dir = clamp(dir * (1.0 / (min(abs(dir.x), abs(dir.y)) + reduce)), vec2(-8.0), vec2(8.0)) * texel;
  vec3 a = 0.5 * (Tap(v_texcoord + dir * (1.0 / 3.0 - 0.5)) + Tap(v_texcoord + dir * (2.0 / 3.0 - 0.5)));
  vec3 b = a * 0.5 + 0.25 * (Tap(v_texcoord - dir * 0.5) + Tap(v_texcoord + dir * 0.5));
  float lb = Luma(b);
  out_color = vec4((lb < lo || lb > hi) ? a : b, centre.a);
}
)";

// Assembles one SMAA stage. The order matters: #version has to lead a GLSL text, the defines
// configure the header and so precede it, and the constants block comes before it because the
// header's functions use rt_metrics through SMAA_RT_METRICS.
std::string SmaaText(const std::string& header, bool vertex, const char* main) {
  std::string s = "#version 450\n#define SMAA_GLSL_4\n#define SMAA_PRESET_HIGH\n#define SMAA_RT_METRICS rt_metrics\n";
  // Each stage switches off the other stage's half of the header, so a vertex text holds no pixel
  // functions and the reverse.
  s += vertex ? "#define SMAA_INCLUDE_PS 0\n" : "#define SMAA_INCLUDE_VS 0\n";
  s += kConstantsBlock;
  s += header;
  s += "\n";
  // FullScreen calls the helpers in kFullScreenTriangleGlsl, so that text goes first; pixel texts
  // need neither.
  if (vertex) {
    s += kFullScreenTriangleGlsl;
    s += kFullScreen;
  }
  s += main;
  return s;
}

std::string FxaaVertexText() {
  return std::string("#version 450\n") + kConstantsBlock + kFullScreenTriangleGlsl + kFullScreen +
         "void main() { FullScreen(); }\n";
}

// Narrows a parsed table to bytes and uploads it as an immutable texture. The row stride is width
// * texel_bytes, 160 * 2 = 320 for the area table, so the table must hold at least height * stride
// values, each from 0 to 255.
RefCntAutoPtr<ITexture> TableTexture(IRenderDevice* device, const char* name, uint32_t width, uint32_t height,
                                     TEXTURE_FORMAT format, uint32_t texel_bytes, const std::vector<double>& table) {
  std::vector<uint8_t> bytes(table.size());
  for (size_t i = 0; i < table.size(); ++i) bytes[i] = uint8_t(table[i]);
  return MakeImmutableTexture2D(device, name, width, height, format, bytes.data(), uint64_t(width) * texel_bytes);
}

}  // namespace

int32_t Antialiasing::ParseMode(std::string_view text) {
  if (text == "off") return kOff;
  if (text == "fxaa") return kFxaa;
  if (text == "smaa") return kSmaa;
  CORE_LOG_WARN("[native_x_renderer] antialiasing \"{}\" unknown: SMAA", text);
  return kSmaa;
}

const char* Antialiasing::ModeName(int32_t mode) {
  return mode == kFxaa ? "FXAA" : mode == kSmaa ? "SMAA" : "off";
}

// Choosing off is a success and creates nothing. The constant buffer is made before the passes,
// because CreatePass binds it into each pipeline.
bool Antialiasing::Initialize(IRenderDevice* device, int32_t mode) {
  device_ = device;
  // An unknown number counts as off here, while ParseMode turns unknown text into SMAA.
  mode_ = (mode == kFxaa || mode == kSmaa) ? mode : kOff;
  if (mode_ == kOff) return true;
  // Logs before it clears mode_; the other way round the message would name the mode as "off".
  // With mode_ off, later Apply calls return at once.
  auto fail = [&] {
    CORE_LOG_ERROR("[native_x_renderer] antialiasing ({}) could not be set up: the image is not antialiased",
                   ModeName(mode_));
    mode_ = kOff;
    return false;
  };
  if (!device_) return fail();
  constants_ = MakeConstantBuffer(device_, sizeof(AAConstants), "RizoreZAzazided antialiasing constants");
  if (!constants_) return fail();
  if (mode_ == kSmaa) {
    std::optional<std::string> header = ReadFilterSource(kSmaaFile);
    if (!header) return fail();
    smaa_header_ = std::move(*header);
    // The search table is read only if the area table was found; otherwise nullopt stands in and
    // the check below ends the setup.
    const auto area = ReadFilterTable(kSmaaAreaFile, "areaTexBytes", kAreaWidth * kAreaHeight * 2);
    const auto search = area ? ReadFilterTable(kSmaaSearchFile, "searchTexBytes", kSearchWidth * kSearchHeight)
                             : std::nullopt;
    if (!area || !search) return fail();
    area_ = TableTexture(device_, "RizoreZAzazided SMAA area", kAreaWidth, kAreaHeight, TEX_FORMAT_RG8_UNORM, 2, *area);
    search_ = TableTexture(device_, "RizoreZAzazided SMAA search", kSearchWidth, kSearchHeight, TEX_FORMAT_R8_UNORM, 1,
                           *search);
    if (!area_ || !search_) return fail();
    // Edges and weights go to work textures of fixed formats, so both passes can be built now.
    // Blending waits for the target's format in FinalPass.
    if (!CreatePass(edges_pass_, "RizoreZAzazided SMAA edges", SmaaText(smaa_header_, true, kEdgesVs),
                    SmaaText(smaa_header_, false, kEdgesPs), {{"colorTex", true}}, TEX_FORMAT_RG8_UNORM))
      return fail();
    if (!CreatePass(weights_pass_, "RizoreZAzazided SMAA weights", SmaaText(smaa_header_, true, kWeightsVs),
                    SmaaText(smaa_header_, false, kWeightsPs),
                    {{"edgesTex", true}, {"areaTex", true}, {"searchTex", false}}, TEX_FORMAT_RGBA8_UNORM))
      return fail();
    // The tables never change, so they are bound once here; Apply sets only edgesTex on this
    // binding.
    SetVariable(weights_pass_.binding, SHADER_TYPE_PIXEL, "areaTex", area_->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
    SetVariable(weights_pass_.binding, SHADER_TYPE_PIXEL, "searchTex",
                search_->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
  }
  CORE_LOG_INFO("[native_x_renderer] antialiasing: {}", ModeName(mode_));
  return true;
}

// Builds shaders, pipeline and resource binding in that order, stopping at the first failure. The
// Reset at the start drops whatever the pass held, so a failed rebuild does not leave the old
// pipeline in use.
bool Antialiasing::CreatePass(Pass& pass, const char* name, const std::string& vertex_source,
                              const std::string& pixel_source, std::initializer_list<PassTexture> textures,
                              TEXTURE_FORMAT format) {
  pass.Reset();
  const std::string vs_name = std::string(name) + " VS";
  const std::string ps_name = std::string(name) + " PS";
  RefCntAutoPtr<IShader> vs = MakeShader(device_, kGlslVertex, vertex_source, vs_name.c_str());
  // The pixel shader is not compiled once the vertex shader has failed.
  RefCntAutoPtr<IShader> ps = vs ? MakeShader(device_, kGlslFragment, pixel_source, ps_name.c_str()) : nullptr;
  if (!vs || !ps) return false;
  const PassDescription description(name, vs, ps, format, textures);
  device_->CreateGraphicsPipelineState(description.info, &pass.pipeline);
  if (!pass.pipeline) {
    CORE_LOG_ERROR("[native_x_renderer] {}: no pipeline", name);
    return false;
  }
  // Static variables belong to the pipeline and must be set before the binding is created, since
  // the true argument below copies them into it.
  SetStaticVariable(pass.pipeline, SHADER_TYPE_VERTEX, "AAConstants", constants_);
  SetStaticVariable(pass.pipeline, SHADER_TYPE_PIXEL, "AAConstants", constants_);
  pass.pipeline->CreateShaderResourceBinding(&pass.binding, true);
  return bool(pass);
}

// Looks the last pass up by target format and builds it at the first request for that format. The
// mode decides between SMAA blending and FXAA, so the SMAA branch relies on smaa_header_ filled by
// Initialize.
const Pass* Antialiasing::FinalPass(TEXTURE_FORMAT format) {
  return final_passes_.Get(uint16_t(format), [&](Pass& pass) {
    if (mode_ == kSmaa)
      CreatePass(pass, "RizoreZAzazided SMAA blending", SmaaText(smaa_header_, true, kBlendingVs),
                 SmaaText(smaa_header_, false, kBlendingPs), {{"colorTex", true}, {"blendTex", true}}, format);
    else
      CreatePass(pass, "RizoreZAzazided FXAA", FxaaVertexText(),
                 std::string("#version 450\n") + kConstantsBlock + kFxaaPs, {{"colorTex", true}}, format);
  });
}

// Recreates a work texture only if it is absent or its size differs, so a steady image size
// allocates nothing. FXAA needs just the input copy; SMAA also needs edges and weights.
bool Antialiasing::EnsureWorkTextures(uint32_t width, uint32_t height, TEXTURE_FORMAT format) {
  auto stale = [&](const RefCntAutoPtr<ITexture>& t, bool check_format) {
    return !t || t->GetDesc().Width != width || t->GetDesc().Height != height ||
           (check_format && t->GetDesc().Format != format);
  };
  // The input is the destination of a texture copy, so its format has to follow the source. Edges
  // and weights have fixed formats and are checked for size alone.
  if (stale(input_, true))
    input_ = MakeTexture2D(device_, "RizoreZAzazided antialiasing input", width, height, format, BIND_SHADER_RESOURCE);
  if (!input_) return false;
  if (mode_ != kSmaa) return true;
  if (stale(edges_, false))
    edges_ = MakeTexture2D(device_, "RizoreZAzazided SMAA edges", width, height, TEX_FORMAT_RG8_UNORM,
                           BIND_SHADER_RESOURCE | BIND_RENDER_TARGET);
  if (stale(weights_, false))
    weights_ = MakeTexture2D(device_, "RizoreZAzazided SMAA weights", width, height, TEX_FORMAT_RGBA8_UNORM,
                             BIND_SHADER_RESOURCE | BIND_RENDER_TARGET);
  return edges_ && weights_;
}

// Draws one full-screen triangle into target. The caller sets the pass's textures beforehand,
// because the commit below hands the binding to the GPU as it stands.
void Antialiasing::DrawPass(IDeviceContext* context, const Pass& pass, ITextureView* target, bool clear) {
  // Binding the new target first releases the previous pass's output, which this pass may be about
  // to sample.
  context->SetRenderTargets(1, &target, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  // SMAA's edge shader discards pixels without an edge, so without the clear they would keep the
  // previous image's edges.
  if (clear) {
    const float zero[4] = {0, 0, 0, 0};
    context->ClearRenderTarget(target, zero, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  }
  // The viewport comes from the target itself, so the triangle fills it whatever the source's
  // size.
  const TextureDesc& td = target->GetTexture()->GetDesc();
  Viewport vp(0, 0, float(td.Width), float(td.Height));
  context->SetViewports(1, &vp, td.Width, td.Height);
  context->SetPipelineState(pass.pipeline);
  context->CommitShaderResources(pass.binding, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  context->Draw(DrawAttribs(3));
}

// Everything that can fail (the final pass, the work textures, the constants) comes before the
// first copy or draw, so a failure leaves the target untouched.
void Antialiasing::Apply(IDeviceContext* context, ITexture* source, ITextureView* target) {
  if (!context || !target || !source || mode_ == kOff) return;
  const TextureDesc& sd = source->GetDesc();
  // The final pass draws into the target, so its pipeline has the target's format.
  const Pass* final_pass = FinalPass(target->GetDesc().Format);
  if (!final_pass || !EnsureWorkTextures(sd.Width, sd.Height, sd.Format)) return;
  // A 1280x720 source gives 0.00078125, 0.00139, 1280 and 720: the first two step one texel in
  // texture coordinates.
  last_constants_ = {{1.0f / float(sd.Width), 1.0f / float(sd.Height), float(sd.Width), float(sd.Height)}};
  if (!WriteConstants(context, constants_, &last_constants_, sizeof(last_constants_))) return;
  // The source may still be bound as a render target, so it is released before it becomes a copy
  // source.
  context->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  // A copy lets the stage read the image while it writes the same image.
  CopyTextureAttribs copy;
  copy.pSrcTexture = source;
  copy.SrcTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
  copy.pDstTexture = input_;
  copy.DstTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
  context->CopyTexture(copy);
  ITextureView* input = input_->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
  if (mode_ == kSmaa) {
    // Set at each Apply because EnsureWorkTextures may have replaced the textures, which would
    // leave the binding with old views.
    SetVariable(edges_pass_.binding, SHADER_TYPE_PIXEL, "colorTex", input);
    DrawPass(context, edges_pass_, edges_->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), true);
    SetVariable(weights_pass_.binding, SHADER_TYPE_PIXEL, "edgesTex",
                edges_->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
    DrawPass(context, weights_pass_, weights_->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), true);
    // Blending reads the untouched copy again, together with the weights; the edges are no longer
    // needed.
    SetVariable(final_pass->binding, SHADER_TYPE_PIXEL, "colorTex", input);
    SetVariable(final_pass->binding, SHADER_TYPE_PIXEL, "blendTex",
                weights_->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
  } else {
    SetVariable(final_pass->binding, SHADER_TYPE_PIXEL, "colorTex", input);
  }
  // No clear: the triangle covers the whole target and the shader writes each pixel.
  DrawPass(context, *final_pass, target, false);
  context->SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  // Counts completed applications only; TakeApplications returns the number and sets it back to
  // zero.
  ++applications_;
}

}  // namespace native_x_renderer
