/*
 * Small helpers for building full-screen passes on Diligent: shaders from GLSL, a pipeline
 * description, constant buffers, textures and variable binding. A pass compiles its shaders with
 * MakeShader, passes them to PassDescription, creates a pipeline from the resulting info, and then
 * binds resources with SetStaticVariable and SetVariable. Failure shows as a null object or a
 * false result, so callers must test what they get back.
 */
#include "post/pass.h"

#include <cstring>
#include <vector>

#include "glsl/compile_glsl.h"

namespace native_x_renderer {

using namespace Diligent;

RefCntAutoPtr<IShader> MakeShader(IRenderDevice* device, int stage, const std::string& source, const char* name,
                                  const char* compile_name) {
  if (!device) return {};
  std::vector<uint32_t> words = CompileGlsl(stage, source.c_str(), compile_name ? compile_name : name);
  // No words means there is nothing to create a shader from, so the caller gets a null shader.
  if (words.empty()) return {};
  ShaderCreateInfo ci;
  // Points into the local vector, which must stay alive and unchanged until CreateShader returns.
  ci.ByteCode = words.data();
  ci.ByteCodeSize = words.size() * sizeof(uint32_t);
  ci.EntryPoint = "main";
  ci.SourceLanguage = SHADER_SOURCE_LANGUAGE_BYTECODE;
  ci.Desc.Name = name;
  // Any stage other than vertex or compute is created as a pixel shader.
  ci.Desc.ShaderType = stage == kGlslVertex    ? SHADER_TYPE_VERTEX
                       : stage == kGlslCompute ? SHADER_TYPE_COMPUTE
                                               : SHADER_TYPE_PIXEL;
  RefCntAutoPtr<IShader> shader;
  device->CreateShader(ci, &shader);
  return shader;
}

PassDescription::PassDescription(const char* name, IShader* vs, IShader* ps, TEXTURE_FORMAT format,
                                 std::initializer_list<PassTexture> textures) {
  info.PSODesc.Name = name;
  info.pVS = vs;
  info.pPS = ps;
  GraphicsPipelineDesc& g = info.GraphicsPipeline;
  g.PrimitiveTopology = PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  g.NumRenderTargets = 1;
  g.RTVFormats[0] = format;
  g.BlendDesc.RenderTargets[0].BlendEnable = false;
  g.RasterizerDesc.CullMode = CULL_MODE_NONE;
  g.RasterizerDesc.FillMode = FILL_MODE_SOLID;
  g.RasterizerDesc.ScissorEnable = false;
  g.DepthStencilDesc.DepthEnable = false;
  g.DepthStencilDesc.DepthWriteEnable = false;
  g.SmplDesc.Count = 1;
  // Each texture gets a variable and an immutable clamp sampler under the same name, both for the
  // pixel stage alone.
  for (const PassTexture& t : textures) {
    variables_.push_back({SHADER_TYPE_PIXEL, t.name, t.type});
    samplers_.push_back({SHADER_TYPE_PIXEL, t.name, ClampSampler(t.linear)});
  }
  // The layout points into this object's vectors, so they are filled first: a later push_back
  // could move their storage. The object must also outlive pipeline creation from info.
  PipelineResourceLayoutDesc& layout = info.PSODesc.ResourceLayout;
  // Whatever the texture list does not name, such as a constant buffer, is static and is set
  // through the pipeline.
  layout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_STATIC;
  layout.NumVariables = uint32_t(variables_.size());
  layout.Variables = variables_.empty() ? nullptr : variables_.data();
  layout.NumImmutableSamplers = uint32_t(samplers_.size());
  layout.ImmutableSamplers = samplers_.empty() ? nullptr : samplers_.data();
}

// One triangle covers the screen without a vertex buffer. Indices 0, 1 and 2 give corners (0,0),
// (2,0) and (0,2), thus positions (-1,1), (3,1) and (-1,-3), and clipping leaves the full square.
// Texture coordinates there run from 0 to 1, with v rising along with clip-space y. Draw exactly
// three vertices.
const char* const kFullScreenTriangleGlsl = R"(
vec2 FullScreenCorner() { return vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2); }
vec4 FullScreenPosition() {
  vec2 p = FullScreenCorner();
  return vec4(2.0 * p.x - 1.0, 1.0 - 2.0 * p.y, 0.0, 1.0);
}
vec2 FullScreenTexcoord() {
  vec2 p = FullScreenCorner();
  return vec2(p.x, 1.0 - p.y);
}
)";

// Created without initial data: the contents are undefined until WriteConstants first maps the
// buffer.
RefCntAutoPtr<IBuffer> MakeConstantBuffer(IRenderDevice* device, uint64_t size, const char* name) {
  if (!device) return {};
  BufferDesc desc;
  desc.Name = name;
  desc.Size = size;
  desc.BindFlags = BIND_UNIFORM_BUFFER;
  desc.Usage = USAGE_DYNAMIC;
  desc.CPUAccessFlags = CPU_ACCESS_WRITE;
  RefCntAutoPtr<IBuffer> buffer;
  device->CreateBuffer(desc, nullptr, &buffer);
  return buffer;
}

// Size must not exceed the buffer's size, as it is not checked here.
bool WriteConstants(IDeviceContext* context, IBuffer* buffer, const void* data, size_t size) {
  if (!context || !buffer) return false;
  void* mapped = nullptr;
  // Discard gives up the old contents, so each call has to supply every byte the shader reads; a
  // partial update would leave the rest undefined.
  context->MapBuffer(buffer, MAP_WRITE, MAP_FLAG_DISCARD, mapped);
  if (!mapped) return false;
  std::memcpy(mapped, data, size);
  context->UnmapBuffer(buffer, MAP_WRITE);
  return true;
}

RefCntAutoPtr<ITexture> MakeTexture2D(IRenderDevice* device, const char* name, uint32_t width, uint32_t height,
                                      TEXTURE_FORMAT format, BIND_FLAGS bind) {
  if (!device || width == 0 || height == 0) return {};
  TextureDesc desc;
  desc.Name = name;
  desc.Type = RESOURCE_DIM_TEX_2D;
  desc.Width = width;
  desc.Height = height;
  desc.Format = format;
  desc.MipLevels = 1;
  desc.SampleCount = 1;
  desc.BindFlags = bind;
  desc.Usage = USAGE_DEFAULT;
  RefCntAutoPtr<ITexture> texture;
  device->CreateTexture(desc, nullptr, &texture);
  return texture;
}

// An immutable texture cannot be written later, so its texels are supplied at creation. Data must
// hold height rows placed stride bytes apart: 160 tightly packed two-byte texels need a stride of
// 320.
RefCntAutoPtr<ITexture> MakeImmutableTexture2D(IRenderDevice* device, const char* name, uint32_t width,
                                               uint32_t height, TEXTURE_FORMAT format, const void* data,
                                               uint64_t stride) {
  if (!device || width == 0 || height == 0 || !data) return {};
  TextureDesc desc;
  desc.Name = name;
  desc.Type = RESOURCE_DIM_TEX_2D;
  desc.Width = width;
  desc.Height = height;
  desc.Format = format;
  desc.MipLevels = 1;
  desc.BindFlags = BIND_SHADER_RESOURCE;
  desc.Usage = USAGE_IMMUTABLE;
  TextureSubResData sub;
  sub.pData = data;
  sub.Stride = stride;
  TextureData init;
  init.pSubResources = &sub;
  init.NumSubresources = 1;
  RefCntAutoPtr<ITexture> texture;
  device->CreateTexture(desc, &init, &texture);
  return texture;
}

// For mutable and dynamic variables. A name the stage does not have is passed over silently, which
// lets callers set a resource that a shader variant does not use.
void SetVariable(IShaderResourceBinding* binding, SHADER_TYPE stage, const char* name, IDeviceObject* object) {
  if (!binding) return;
  if (IShaderResourceVariable* v = binding->GetVariableByName(stage, name)) v->Set(object);
}

// Static variables live in the pipeline and reach a resource binding when its static resources are
// initialised, so set them before that.
void SetStaticVariable(IPipelineState* pipeline, SHADER_TYPE stage, const char* name, IDeviceObject* object) {
  if (!pipeline) return;
  if (IShaderResourceVariable* v = pipeline->GetStaticVariableByName(stage, name)) v->Set(object);
}

SamplerDesc ClampSampler(bool linear) {
  SamplerDesc s;
  const FILTER_TYPE f = linear ? FILTER_TYPE_LINEAR : FILTER_TYPE_POINT;
  s.MinFilter = f;
  s.MagFilter = f;
  s.MipFilter = f;
  s.AddressU = TEXTURE_ADDRESS_CLAMP;
  s.AddressV = TEXTURE_ADDRESS_CLAMP;
  s.AddressW = TEXTURE_ADDRESS_CLAMP;
  // The largest float, so the sampler puts no upper limit on the mip level.
  s.MaxLOD = 3.402823466e+38f;
  return s;
}

}  // namespace native_x_renderer
