// Pipeline descriptions: blend, rasteriser, depth-stencil, input layout and the
// resource layout of graphics and compute pipelines.
#pragma once
#include "Diligent/GraphicsTypes.h"

namespace Diligent {

// Holds the plain data a caller fills in to ask for a graphics or compute pipeline. The small
// state structs nest by value into GraphicsPipelineDesc, which GraphicsPipelineStateCreateInfo
// adds to the common PipelineStateCreateInfo together with its shaders. Defaults make a freshly
// declared description usable as a starting point, so callers set only what differs. Arrays, names
// and interfaces are raw pointers: copying a description copies the pointers, adds no reference,
// and leaves the caller to keep the targets alive.
class IShader;
class IPipelineResourceSignature;
class IPipelineStateCache;

// The default factors give source * 1 + destination * 0, so turning BlendEnable on without setting
// factors still just overwrites the target.
struct RenderTargetBlendDesc {
  bool BlendEnable = false;
  bool LogicOperationEnable = false;
  BLEND_FACTOR SrcBlend = BLEND_FACTOR_ONE;
  BLEND_FACTOR DestBlend = BLEND_FACTOR_ZERO;
  BLEND_OPERATION BlendOp = BLEND_OPERATION_ADD;
  BLEND_FACTOR SrcBlendAlpha = BLEND_FACTOR_ONE;
  BLEND_FACTOR DestBlendAlpha = BLEND_FACTOR_ZERO;
  BLEND_OPERATION BlendOpAlpha = BLEND_OPERATION_ADD;
  Uint8 LogicOp = 0;
  Uint8 RenderTargetWriteMask = COLOR_MASK_ALL;
};

// Sizes both the blend array and RTVFormats, so NumRenderTargets must stay within 0 to 8.
constexpr Uint32 MAX_RENDER_TARGETS = 8;

struct BlendStateDesc {
  bool AlphaToCoverageEnable = false;
  bool IndependentBlendEnable = false;
  RenderTargetBlendDesc RenderTargets[MAX_RENDER_TARGETS];
};

struct RasterizerStateDesc {
  FILL_MODE FillMode = FILL_MODE_SOLID;
  CULL_MODE CullMode = CULL_MODE_BACK;
  bool FrontCounterClockwise = false;
  bool DepthClipEnable = true;
  bool ScissorEnable = false;
  bool AntialiasedLineEnable = false;
  Int32 DepthBias = 0;
  float DepthBiasClamp = 0;
  float SlopeScaledDepthBias = 0;
};

// With these defaults the test passes for every sample and each outcome keeps the stored value, so
// enabling stencil alone changes nothing.
struct StencilOpDesc {
  STENCIL_OP StencilFailOp = STENCIL_OP_KEEP;
  STENCIL_OP StencilDepthFailOp = STENCIL_OP_KEEP;
  STENCIL_OP StencilPassOp = STENCIL_OP_KEEP;
  COMPARISON_FUNCTION StencilFunc = COMPARISON_FUNC_ALWAYS;
};

struct DepthStencilStateDesc {
  bool DepthEnable = true;
  bool DepthWriteEnable = true;
  // Strictly less: against a stored depth of 0.5, a fragment at 0.4 passes and one at 0.5 fails.
  // Passes that redraw the same geometry or use reversed depth need another function.
  COMPARISON_FUNCTION DepthFunc = COMPARISON_FUNC_LESS;
  bool StencilEnable = false;
  Uint8 StencilReadMask = 0xFF;
  Uint8 StencilWriteMask = 0xFF;
  StencilOpDesc FrontFace;
  StencilOpDesc BackFace;
};

enum INPUT_ELEMENT_FREQUENCY : Uint8 {
  INPUT_ELEMENT_FREQUENCY_UNDEFINED = 0, INPUT_ELEMENT_FREQUENCY_PER_VERTEX,
  INPUT_ELEMENT_FREQUENCY_PER_INSTANCE
};

// All bits set marks "work it out from the layout", because 0 is itself a valid offset.
constexpr Uint32 LAYOUT_ELEMENT_AUTO_OFFSET = 0xFFFFFFFFu;
constexpr Uint32 LAYOUT_ELEMENT_AUTO_STRIDE = 0xFFFFFFFFu;

struct LayoutElement {
  const Char* HLSLSemantic = "ATTRIB";
  Uint32 InputIndex = 0;
  Uint32 BufferSlot = 0;
  Uint32 NumComponents = 0;
  VALUE_TYPE ValueType = VT_FLOAT32;
  // Matters for integer types: a normalized Uint8 of 255 reaches the shader as 1.0. Pass false
  // where the shader needs the integer value.
  bool IsNormalized = true;
  Uint32 RelativeOffset = LAYOUT_ELEMENT_AUTO_OFFSET;
  Uint32 Stride = LAYOUT_ELEMENT_AUTO_STRIDE;
  INPUT_ELEMENT_FREQUENCY Frequency = INPUT_ELEMENT_FREQUENCY_PER_VERTEX;
  Uint32 InstanceDataStepRate = 1;
  LayoutElement() = default;
  // Semantic, Frequency and InstanceDataStepRate are not parameters and keep their defaults, so a
  // per-instance element must have Frequency set after construction.
  LayoutElement(Uint32 input, Uint32 slot, Uint32 comps, VALUE_TYPE type, bool normalized = true,
                Uint32 offset = LAYOUT_ELEMENT_AUTO_OFFSET, Uint32 stride = LAYOUT_ELEMENT_AUTO_STRIDE)
      : InputIndex(input), BufferSlot(slot), NumComponents(comps), ValueType(type),
        IsNormalized(normalized), RelativeOffset(offset), Stride(stride) {}
};

// Borrows the element array; NumElements must match it.
struct InputLayoutDesc {
  const LayoutElement* LayoutElements = nullptr;
  Uint32 NumElements = 0;
};

struct SampleDesc {
  Uint8 Count = 1;
  Uint8 Quality = 0;
};

struct GraphicsPipelineDesc {
  BlendStateDesc BlendDesc;
  Uint32 SampleMask = 0xFFFFFFFFu;
  RasterizerStateDesc RasterizerDesc;
  DepthStencilStateDesc DepthStencilDesc;
  InputLayoutDesc InputLayout;
  PRIMITIVE_TOPOLOGY PrimitiveTopology = PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  Uint8 NumViewports = 1;
  // Starts at 0, so filling RTVFormats alone is not enough: the count must be raised with it.
  Uint8 NumRenderTargets = 0;
  Uint8 SubpassIndex = 0;
  TEXTURE_FORMAT RTVFormats[MAX_RENDER_TARGETS] = {};
  TEXTURE_FORMAT DSVFormat = TEX_FORMAT_UNKNOWN;
  bool ReadOnlyDSV = false;
  SampleDesc SmplDesc;
};

struct ShaderResourceVariableDesc {
  SHADER_TYPE ShaderStages = SHADER_TYPE_UNKNOWN;
  const Char* Name = nullptr;
  SHADER_RESOURCE_VARIABLE_TYPE Type = SHADER_RESOURCE_VARIABLE_TYPE_STATIC;
  Uint32 Flags = 0;
};

struct ImmutableSamplerDesc {
  SHADER_TYPE ShaderStages = SHADER_TYPE_UNKNOWN;
  const Char* SamplerOrTextureName = nullptr;
  SamplerDesc Desc;
};

struct PipelineResourceLayoutDesc {
  SHADER_RESOURCE_VARIABLE_TYPE DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_STATIC;
  SHADER_TYPE DefaultVariableMergeStages = SHADER_TYPE_UNKNOWN;
  Uint32 NumVariables = 0;
  const ShaderResourceVariableDesc* Variables = nullptr;
  Uint32 NumImmutableSamplers = 0;
  const ImmutableSamplerDesc* ImmutableSamplers = nullptr;
};

struct PipelineStateDesc : DeviceObjectAttribs {
  PIPELINE_TYPE PipelineType = PIPELINE_TYPE_GRAPHICS;
  Uint32 SRBAllocationGranularity = 1;
  // One bit per immediate context: 1 selects context 0, and 5 (binary 101) selects contexts 0 and
  // 2.
  Uint64 ImmediateContextMask = 1;
  PipelineResourceLayoutDesc ResourceLayout;
};

enum PSO_CREATE_FLAGS : Uint32 {
  PSO_CREATE_FLAG_NONE = 0,
  PSO_CREATE_FLAG_IGNORE_MISSING_VARIABLES = 1,
  PSO_CREATE_FLAG_IGNORE_MISSING_IMMUTABLE_SAMPLERS = 2,
  PSO_CREATE_FLAG_DONT_REMAP_SHADER_RESOURCES = 4,
  PSO_CREATE_FLAG_ASYNCHRONOUS = 8,
  // A graphics pipeline that is first linked from graphics-pipeline-library
  // parts cached on the device, and replaced by its whole pipeline, compiled
  // on the device's thread pool, the next time it is bound after that.
  PSO_CREATE_FLAG_LINK_FROM_PARTS = 0x10,
};
// Or-ing two of these enumerators would otherwise give an integer, which C++ does not convert back
// to the enum implicitly. For example, 1 | 8 gives 9, which holds both flags because each has its
// own bit.
inline PSO_CREATE_FLAGS operator|(PSO_CREATE_FLAGS a, PSO_CREATE_FLAGS b) {
  return PSO_CREATE_FLAGS(Uint32(a) | Uint32(b));
}

struct PipelineStateCreateInfo {
  PipelineStateDesc PSODesc;
  PSO_CREATE_FLAGS Flags = PSO_CREATE_FLAG_NONE;
  IPipelineResourceSignature** ppResourceSignatures = nullptr;
  Uint32 ResourceSignaturesCount = 0;
  IPipelineStateCache* pPSOCache = nullptr;
};

struct GraphicsPipelineStateCreateInfo : PipelineStateCreateInfo {
  GraphicsPipelineDesc GraphicsPipeline;
  IShader* pVS = nullptr;
  IShader* pPS = nullptr;
  IShader* pDS = nullptr;
  IShader* pHS = nullptr;
  IShader* pGS = nullptr;
  IShader* pAS = nullptr;
  IShader* pMS = nullptr;
};

struct ComputePipelineStateCreateInfo : PipelineStateCreateInfo {
  IShader* pCS = nullptr;
  // The inherited PSODesc defaults to graphics, so the type is corrected here. Assigning a whole
  // new PipelineStateDesc to PSODesc later brings graphics back.
  ComputePipelineStateCreateInfo() { PSODesc.PipelineType = PIPELINE_TYPE_COMPUTE; }
};

struct PipelineStateCacheDesc : DeviceObjectAttribs {
  Uint32 Mode = 3;
  Uint32 Flags = 0;
  Uint64 ImmediateContextMask = 1;
};

struct PipelineStateCacheCreateInfo {
  PipelineStateCacheDesc Desc;
  const void* pCacheData = nullptr;
  Uint32 CacheDataSize = 0;
};

// Compilation can end in READY or FAILED, so "no longer COMPILING" does not mean the pipeline is
// usable.
enum PIPELINE_STATE_STATUS : Uint32 {
  PIPELINE_STATE_STATUS_UNINITIALIZED = 0, PIPELINE_STATE_STATUS_COMPILING, PIPELINE_STATE_STATUS_READY,
  PIPELINE_STATE_STATUS_FAILED
};

}  // namespace Diligent
