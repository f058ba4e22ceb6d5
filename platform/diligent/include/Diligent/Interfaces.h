// The GPU layer's object interfaces: device, immediate context, swap chain,
// fences, buffers, textures and views, samplers, shaders, pipelines, resource
// bindings, queries and the pipeline state cache.
//
// Threads: resource creation on the render device may run on any thread; an
// immediate context and a swap chain are used by one thread at a time.
#pragma once
#include "Diligent/GraphicsTypes.h"
#include "Diligent/PipelineState.h"
#include "Diligent/ThreadPool.h"

namespace Diligent {

// Interface identifiers of this layer.
constexpr INTERFACE_ID IID_DeviceObject = {0x5b4cca0b, 0x5075, 0x4230, {0x96, 0x75, 0x1a, 0x5c, 0x52, 0x76, 0x6b, 0x10}};
constexpr INTERFACE_ID IID_RenderDevice = {0xf0e9b607, 0xae33, 0x4b2b, {0xb1, 0xaf, 0xa8, 0xb2, 0xc3, 0x10, 0x40, 0x22}};
constexpr INTERFACE_ID IID_DeviceContext = {0xdc92711b, 0xa1be, 0x4319, {0xb2, 0xbd, 0xc6, 0x62, 0xd1, 0xcc, 0x19, 0xe4}};
constexpr INTERFACE_ID IID_SwapChain = {0x1c703b77, 0x6607, 0x4eec, {0xb1, 0xfe, 0x15, 0xc8, 0x2d, 0x3b, 0x41, 0x30}};
constexpr INTERFACE_ID IID_Fence = {0x3b19184d, 0x32ab, 0x4701, {0x84, 0xf4, 0x9a, 0x0c, 0x03, 0xae, 0x16, 0x72}};
constexpr INTERFACE_ID IID_Buffer = {0xec47ead3, 0xa2c4, 0x44f2, {0x81, 0xc5, 0x5a, 0x24, 0x8d, 0x7c, 0x43, 0x4a}};
constexpr INTERFACE_ID IID_BufferView = {0xe2e83490, 0xe9d2, 0x495b, {0x9a, 0x83, 0xab, 0xb4, 0x13, 0xa3, 0x8b, 0x07}};
constexpr INTERFACE_ID IID_Texture = {0xa64b0e60, 0x1b5e, 0x4cfd, {0xb8, 0x80, 0x66, 0x3a, 0x1a, 0xdc, 0xbe, 0x98}};
constexpr INTERFACE_ID IID_TextureView = {0x5b2ea04e, 0x8128, 0x45e4, {0xaa, 0x4d, 0x6d, 0xc7, 0xe7, 0x0d, 0xc4, 0x24}};
constexpr INTERFACE_ID IID_Sampler = {0x595a59bf, 0xfa81, 0x4855, {0xbc, 0x5e, 0xc0, 0xe7, 0x97, 0xac, 0x36, 0x29}};
constexpr INTERFACE_ID IID_Shader = {0x2989b45c, 0x143d, 0x4886, {0xb8, 0x9c, 0xc3, 0x27, 0x1c, 0x2d, 0xcc, 0x5d}};
constexpr INTERFACE_ID IID_PipelineState = {0x06084ae5, 0x6a71, 0x4fe8, {0x84, 0xb9, 0x39, 0x5d, 0xd4, 0x89, 0xa2, 0x8c}};
constexpr INTERFACE_ID IID_ShaderResourceBinding = {0x061f8774, 0x9a09, 0x48e8, {0x86, 0x11, 0xb5, 0x93, 0x8b, 0x0a, 0x92, 0x52}};
constexpr INTERFACE_ID IID_ShaderResourceVariable = {0x0d57df3f, 0x977d, 0x4c8f, {0xb6, 0x4c, 0x6a, 0xa7, 0x6e, 0x0a, 0xad, 0x20}};
constexpr INTERFACE_ID IID_PipelineResourceSignature = {0xdcbc34bb, 0x6c54, 0x4b18, {0x9c, 0xda, 0x8c, 0x5e, 0x5a, 0x40, 0x20, 0x3d}};
constexpr INTERFACE_ID IID_Query = {0x70f2a88a, 0xf8be, 0x4901, {0x8f, 0x05, 0x2f, 0x72, 0xfa, 0x69, 0x5b, 0xa0}};
constexpr INTERFACE_ID IID_DataBlob = {0xf578ff0d, 0xabd2, 0x4514, {0x9d, 0x32, 0x7c, 0xb4, 0x54, 0xd4, 0xa7, 0x3b}};
constexpr INTERFACE_ID IID_PipelineStateCache = {0x6aa8a4d3, 0x3e84, 0x49a6, {0x8d, 0x6c, 0xe9, 0x71, 0x6e, 0x46, 0x1f, 0xb6}};
constexpr INTERFACE_ID IID_CommandQueue = {0xd8e2c8d2, 0x4b1c, 0x4d77, {0x8f, 0x1c, 0x64, 0x6f, 0x8a, 0x0e, 0x2b, 0x19}};
constexpr INTERFACE_ID IID_EngineFactory = {0xd932b052, 0x4ed6, 0x4729, {0xa5, 0x32, 0xf3, 0x1d, 0xef, 0x1e, 0xa8, 0x5c}};

class IDeviceObject : public IObject {
 public:
  virtual const DeviceObjectAttribs& GetDesc() const = 0;
  virtual Int32 GetUniqueID() const = 0;
};

class IFence : public IDeviceObject {
 public:
  virtual const FenceDesc& GetDesc() const override = 0;
  // The newest value the GPU has signalled.
  virtual Uint64 GetCompletedValue() = 0;
  // Sets the value from the CPU (must be above the current one).
  virtual void Signal(Uint64 Value) = 0;
  // Blocks until the completed value reaches `Value`.
  virtual void Wait(Uint64 Value) = 0;
};

class IBufferView;
class ITextureView;
class ISampler;

class IBuffer : public IDeviceObject {
 public:
  virtual const BufferDesc& GetDesc() const override = 0;
  // A view of the buffer; null, with a log line, when the device could not
  // bind it (a formatted view beyond the device's texel limit or at an
  // offset off its alignment).
  virtual void CreateView(const BufferViewDesc& ViewDesc, IBufferView** ppView) = 0;
  virtual IBufferView* GetDefaultView(BUFFER_VIEW_TYPE ViewType) = 0;
  // The state the layer has recorded for the buffer (RESOURCE_STATE_UNKNOWN
  // when nobody knows it). SetState only records: it transitions nothing.
  virtual void SetState(RESOURCE_STATE State) = 0;
  virtual RESOURCE_STATE GetState() const = 0;
  virtual bool IsInKnownState() const { return GetState() != RESOURCE_STATE_UNKNOWN; }
};

class IBufferView : public IDeviceObject {
 public:
  virtual const BufferViewDesc& GetDesc() const override = 0;
  virtual IBuffer* GetBuffer() const = 0;
};

class ITexture : public IDeviceObject {
 public:
  virtual const TextureDesc& GetDesc() const override = 0;
  virtual void CreateView(const TextureViewDesc& ViewDesc, ITextureView** ppView) = 0;
  virtual ITextureView* GetDefaultView(TEXTURE_VIEW_TYPE ViewType) = 0;
  // As for buffers; a texture's state decides its Vulkan image layout.
  virtual void SetState(RESOURCE_STATE State) = 0;
  virtual RESOURCE_STATE GetState() const = 0;
  virtual bool IsInKnownState() const { return GetState() != RESOURCE_STATE_UNKNOWN; }
};

class ITextureView : public IDeviceObject {
 public:
  virtual const TextureViewDesc& GetDesc() const override = 0;
  virtual ITexture* GetTexture() const = 0;
  virtual void SetSampler(ISampler* pSampler) = 0;
  virtual ISampler* GetSampler() = 0;
};

class ISampler : public IDeviceObject {
 public:
  virtual const SamplerDesc& GetDesc() const override = 0;
};

// One resource a shader declares, as reflected from its SPIR-V.
struct ShaderResourceDesc {
  const Char* Name = nullptr;
  SHADER_RESOURCE_TYPE Type = SHADER_RESOURCE_TYPE_UNKNOWN;
  Uint32 ArraySize = 0;
};

class IShader : public IDeviceObject {
 public:
  virtual const ShaderDesc& GetDesc() const override = 0;
  // The shader's resources, push constants included (as constant buffers).
  // Names stay valid while the shader lives.
  virtual Uint32 GetResourceCount() const = 0;
  virtual void GetResourceDesc(Uint32 Index, ShaderResourceDesc& ResourceDesc) const = 0;
};

class IShaderResourceVariable : public IObject {
 public:
  // Binds a buffer, buffer view, texture view or sampler.
  virtual void Set(IDeviceObject* pObject, Uint32 Flags = 0) = 0;
  virtual void SetArray(IDeviceObject* const* ppObjects, Uint32 FirstElement, Uint32 NumElements, Uint32 Flags = 0) = 0;
  // Inline constants: 32-bit values written into the variable's push constants.
  virtual void SetInlineConstants(const void* pConstants, Uint32 FirstConstant, Uint32 NumConstants) = 0;
  virtual SHADER_RESOURCE_VARIABLE_TYPE GetType() const = 0;
  virtual Uint32 GetIndex() const = 0;
  virtual IDeviceObject* Get(Uint32 ArrayIndex = 0) const = 0;
};

class IPipelineResourceSignature;

class IShaderResourceBinding : public IObject {
 public:
  virtual IShaderResourceVariable* GetVariableByName(SHADER_TYPE ShaderType, const Char* Name) = 0;
  virtual Uint32 GetVariableCount(SHADER_TYPE ShaderType) const = 0;
  virtual IShaderResourceVariable* GetVariableByIndex(SHADER_TYPE ShaderType, Uint32 Index) = 0;
  virtual IPipelineResourceSignature* GetPipelineResourceSignature() const = 0;
  virtual bool StaticResourcesInitialized() const = 0;
};

enum PIPELINE_RESOURCE_FLAGS : Uint8 {
  PIPELINE_RESOURCE_FLAG_NONE = 0,
  PIPELINE_RESOURCE_FLAG_NO_DYNAMIC_BUFFERS = 1,
  PIPELINE_RESOURCE_FLAG_COMBINED_SAMPLER = 2,
  // A buffer read (SRV) or written (UAV) as a texel buffer: Vulkan's uniform
  // or storage texel buffer. Any view of a raw buffer binds as 32-bit words.
  PIPELINE_RESOURCE_FLAG_FORMATTED_BUFFER = 4,
  PIPELINE_RESOURCE_FLAG_RUNTIME_ARRAY = 8,
  PIPELINE_RESOURCE_FLAG_GENERAL_INPUT_ATTACHMENT = 16
};

struct PipelineResourceDesc {
  SHADER_TYPE ShaderStages = SHADER_TYPE_UNKNOWN;
  const Char* Name = nullptr;
  Uint32 ArraySize = 1;
  SHADER_RESOURCE_TYPE ResourceType = SHADER_RESOURCE_TYPE_UNKNOWN;
  SHADER_RESOURCE_VARIABLE_TYPE VarType = SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
  Uint32 Flags = 0;
};

struct PipelineResourceSignatureDesc : DeviceObjectAttribs {
  const PipelineResourceDesc* Resources = nullptr;
  Uint32 NumResources = 0;
  const ImmutableSamplerDesc* ImmutableSamplers = nullptr;
  Uint32 NumImmutableSamplers = 0;
  Uint8 BindingIndex = 0;
  bool UseCombinedTextureSamplers = false;
  const Char* CombinedSamplerSuffix = "_sampler";
  Uint32 SRBAllocationGranularity = 1;
};

class IPipelineResourceSignature : public IDeviceObject {
 public:
  virtual const PipelineResourceSignatureDesc& GetDesc() const override = 0;
  virtual void CreateShaderResourceBinding(IShaderResourceBinding** ppSRB, bool InitStaticResources = false) = 0;
  virtual IShaderResourceVariable* GetStaticVariableByName(SHADER_TYPE ShaderType, const Char* Name) = 0;
};

class IPipelineState : public IDeviceObject {
 public:
  virtual const PipelineStateDesc& GetDesc() const override = 0;
  virtual const GraphicsPipelineDesc& GetGraphicsPipelineDesc() const = 0;
  virtual void CreateShaderResourceBinding(IShaderResourceBinding** ppSRB, bool InitStaticResources = false) = 0;
  virtual IShaderResourceVariable* GetStaticVariableByName(SHADER_TYPE ShaderType, const Char* Name) = 0;
  virtual Uint32 GetResourceSignatureCount() const = 0;
  virtual IPipelineResourceSignature* GetResourceSignature(Uint32 Index) const = 0;
  virtual PIPELINE_STATE_STATUS GetStatus(bool WaitForCompletion = false) = 0;
};

class IQuery : public IDeviceObject {
 public:
  virtual const QueryDesc& GetDesc() const override = 0;
  // Copies the result into pData (a QueryData* structure of the query's type)
  // when it is available; false while the GPU has not produced it.
  virtual bool GetData(void* pData, Uint32 DataSize, bool AutoInvalidate = true) = 0;
  virtual void Invalidate() = 0;
};

class IDataBlob : public IObject {
 public:
  virtual size_t GetSize() const = 0;
  virtual void* GetDataPtr(size_t Offset = 0) = 0;
  virtual void Resize(size_t NewSize) = 0;
};

class IPipelineStateCache : public IDeviceObject {
 public:
  virtual void GetData(IDataBlob** ppBlob) = 0;
};

class ICommandQueue : public IObject {
 public:
  // The fence value the next submission will signal.
  virtual Uint64 GetNextFenceValue() const = 0;
  // The newest fence value the GPU finished.
  virtual Uint64 GetCompletedFenceValue() = 0;
};

class IDeviceContext : public IObject {
 public:
  virtual void SetPipelineState(IPipelineState* pPipelineState) = 0;
  virtual void CommitShaderResources(IShaderResourceBinding* pSRB, RESOURCE_STATE_TRANSITION_MODE Mode) = 0;
  virtual void SetVertexBuffers(Uint32 StartSlot, Uint32 NumBuffersSet, IBuffer* const* ppBuffers,
                                const Uint64* pOffsets, RESOURCE_STATE_TRANSITION_MODE Mode,
                                SET_VERTEX_BUFFERS_FLAGS Flags = SET_VERTEX_BUFFERS_FLAG_NONE) = 0;
  virtual void SetIndexBuffer(IBuffer* pIndexBuffer, Uint64 ByteOffset, RESOURCE_STATE_TRANSITION_MODE Mode) = 0;
  virtual void SetViewports(Uint32 NumViewports, const Viewport* pViewports, Uint32 RTWidth, Uint32 RTHeight) = 0;
  virtual void SetScissorRects(Uint32 NumRects, const Rect* pRects, Uint32 RTWidth, Uint32 RTHeight) = 0;
  virtual void SetStencilRef(Uint32 StencilRef) = 0;
  virtual void SetBlendFactors(const float* pBlendFactors = nullptr) = 0;
  virtual void SetRenderTargets(Uint32 NumRenderTargets, ITextureView* const* ppRenderTargets,
                                ITextureView* pDepthStencil, RESOURCE_STATE_TRANSITION_MODE Mode) = 0;
  virtual void ClearRenderTarget(ITextureView* pView, const float* RGBA, RESOURCE_STATE_TRANSITION_MODE Mode) = 0;
  virtual void ClearDepthStencil(ITextureView* pView, CLEAR_DEPTH_STENCIL_FLAGS ClearFlags, float fDepth,
                                 Uint8 Stencil, RESOURCE_STATE_TRANSITION_MODE Mode) = 0;
  virtual void Draw(const DrawAttribs& Attribs) = 0;
  virtual void DrawIndexed(const DrawIndexedAttribs& Attribs) = 0;
  virtual void DispatchCompute(const DispatchComputeAttribs& Attribs) = 0;
  virtual void BeginQuery(IQuery* pQuery) = 0;
  virtual void EndQuery(IQuery* pQuery) = 0;
  // The fence takes `Value` once the GPU finished everything submitted before
  // the next Flush.
  virtual void EnqueueSignal(IFence* pFence, Uint64 Value) = 0;
  virtual void Flush() = 0;
  virtual void FinishFrame() = 0;
  virtual void WaitForIdle() = 0;
  virtual void UpdateBuffer(IBuffer* pBuffer, Uint64 Offset, Uint64 Size, const void* pData,
                            RESOURCE_STATE_TRANSITION_MODE Mode) = 0;
  virtual void CopyBuffer(IBuffer* pSrcBuffer, Uint64 SrcOffset, RESOURCE_STATE_TRANSITION_MODE SrcMode,
                          IBuffer* pDstBuffer, Uint64 DstOffset, Uint64 Size,
                          RESOURCE_STATE_TRANSITION_MODE DstMode) = 0;
  virtual void MapBuffer(IBuffer* pBuffer, MAP_TYPE MapType, MAP_FLAGS MapFlags, void*& pMappedData) = 0;
  virtual void UnmapBuffer(IBuffer* pBuffer, MAP_TYPE MapType) = 0;
  virtual void UpdateTexture(ITexture* pTexture, Uint32 MipLevel, Uint32 Slice, const Box& DstBox,
                             const TextureSubResData& SubresData, RESOURCE_STATE_TRANSITION_MODE SrcBufferMode,
                             RESOURCE_STATE_TRANSITION_MODE TextureMode) = 0;
  virtual void CopyTexture(const CopyTextureAttribs& CopyAttribs) = 0;
  virtual void MapTextureSubresource(ITexture* pTexture, Uint32 MipLevel, Uint32 ArraySlice, MAP_TYPE MapType,
                                     MAP_FLAGS MapFlags, const Box* pMapRegion,
                                     MappedTextureSubresource& MappedData) = 0;
  virtual void UnmapTextureSubresource(ITexture* pTexture, Uint32 MipLevel, Uint32 ArraySlice) = 0;
  // Explicit state transitions of buffers and textures (ends the render pass
  // in progress). With STATE_TRANSITION_FLAG_UPDATE_STATE the resource's
  // recorded state becomes the new one.
  virtual void TransitionResourceStates(Uint32 BarrierCount, const StateTransitionDesc* pResourceBarriers) = 0;
  // Forgets every piece of state the context has cached (pipeline, targets,
  // buffers, committed resources), ending the render pass in progress; for
  // callers that recorded Vulkan commands of their own.
  virtual void InvalidateState() = 0;
  // The command queue under its lock (null when it cannot be locked).
  virtual ICommandQueue* LockCommandQueue() = 0;
  virtual void UnlockCommandQueue() = 0;
};

class IRenderDevice : public IObject {
 public:
  virtual void CreateBuffer(const BufferDesc& Desc, const BufferData* pData, IBuffer** ppBuffer) = 0;
  virtual void CreateTexture(const TextureDesc& Desc, const TextureData* pData, ITexture** ppTexture) = 0;
  virtual void CreateSampler(const SamplerDesc& Desc, ISampler** ppSampler) = 0;
  virtual void CreateShader(const ShaderCreateInfo& CI, IShader** ppShader, IDataBlob** ppCompilerOutput = nullptr) = 0;
  virtual void CreateGraphicsPipelineState(const GraphicsPipelineStateCreateInfo& CI, IPipelineState** ppPSO) = 0;
  virtual void CreateComputePipelineState(const ComputePipelineStateCreateInfo& CI, IPipelineState** ppPSO) = 0;
  virtual void CreatePipelineResourceSignature(const PipelineResourceSignatureDesc& Desc,
                                               IPipelineResourceSignature** ppSignature) = 0;
  virtual void CreateFence(const FenceDesc& Desc, IFence** ppFence) = 0;
  virtual void CreateQuery(const QueryDesc& Desc, IQuery** ppQuery) = 0;
  virtual void CreatePipelineStateCache(const PipelineStateCacheCreateInfo& CI, IPipelineStateCache** ppCache) = 0;
  virtual const RenderDeviceInfo& GetDeviceInfo() const = 0;
  virtual const GraphicsAdapterInfo& GetAdapterInfo() const = 0;
  // What the device supports of a format (worked out at the first question).
  virtual const TextureFormatInfo& GetTextureFormatInfo(TEXTURE_FORMAT Format) = 0;
  virtual const TextureFormatInfoExt& GetTextureFormatInfoExt(TEXTURE_FORMAT Format) = 0;
  // The pool that compiles pipelines created with PSO_CREATE_FLAG_ASYNCHRONOUS
  // (and the whole pipelines behind linked ones); null when the device was
  // made with no compile threads.
  virtual IThreadPool* GetShaderCompilationThreadPool() = 0;
  // Waits until the GPU finished everything submitted.
  virtual void IdleGPU() = 0;
  // Frees resources released by the program once the GPU is done with them.
  virtual void ReleaseStaleResources(bool ForceRelease = false) = 0;
};

class ISwapChain : public IObject {
 public:
  virtual void Present(Uint32 SyncInterval = 1) = 0;
  virtual const SwapChainDesc& GetDesc() const = 0;
  virtual void Resize(Uint32 NewWidth, Uint32 NewHeight, SURFACE_TRANSFORM NewTransform = SURFACE_TRANSFORM_OPTIMAL) = 0;
  virtual ITextureView* GetCurrentBackBufferRTV() = 0;
  virtual ITextureView* GetDepthBufferDSV() = 0;
  virtual void SetMaximumFrameLatency(Uint32 MaxLatency) = 0;
};

class IEngineFactory : public IObject {
 public:
  virtual void SetMessageCallback(DebugMessageCallbackType MessageCallback) const = 0;
  // First call with Adapters null to learn the count, then with room for it.
  virtual void EnumerateAdapters(Version MinVersion, Uint32& NumAdapters, GraphicsAdapterInfo* Adapters) const = 0;
};

}  // namespace Diligent
