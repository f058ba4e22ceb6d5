// The layer's Vulkan immediate context.
#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pipeline_state_vk.h"
#include "upload_ring_vk.h"

namespace Diligent {

class DeviceContextVkImpl final : public ObjectBase<IDeviceContextVk>, public ICommandQueueVk {
 public:
  void QueryInterface(const INTERFACE_ID& iid, IObject** pp) override {
    *pp = nullptr;
    if (iid == IID_Unknown || iid == IID_DeviceContext || iid == IID_DeviceContextVk) {
      *pp = static_cast<IDeviceContextVk*>(this);
      AddRef();
    }
  }
  ReferenceCounterValueType AddRef() override { return ObjectBase<IDeviceContextVk>::AddRef(); }
  ReferenceCounterValueType Release() override { return ObjectBase<IDeviceContextVk>::Release(); }

  explicit DeviceContextVkImpl(RenderDeviceVkImpl* device);
  ~DeviceContextVkImpl() override;
  bool Init();

  void SetPipelineState(IPipelineState* pPipelineState) override;
  void CommitShaderResources(IShaderResourceBinding* pSRB, RESOURCE_STATE_TRANSITION_MODE Mode) override;
  void SetVertexBuffers(Uint32 StartSlot, Uint32 NumBuffersSet, IBuffer* const* ppBuffers, const Uint64* pOffsets,
                        RESOURCE_STATE_TRANSITION_MODE Mode, SET_VERTEX_BUFFERS_FLAGS Flags) override;
  void SetIndexBuffer(IBuffer* pIndexBuffer, Uint64 ByteOffset, RESOURCE_STATE_TRANSITION_MODE Mode) override;
  void SetViewports(Uint32 NumViewports, const Viewport* pViewports, Uint32 RTWidth, Uint32 RTHeight) override;
  void SetScissorRects(Uint32 NumRects, const Rect* pRects, Uint32 RTWidth, Uint32 RTHeight) override;
  void SetStencilRef(Uint32 StencilRef) override;
  void SetBlendFactors(const float* pBlendFactors) override;
  void SetRenderTargets(Uint32 NumRenderTargets, ITextureView* const* ppRenderTargets, ITextureView* pDepthStencil,
                        RESOURCE_STATE_TRANSITION_MODE Mode) override;
  void ClearRenderTarget(ITextureView* pView, const float* RGBA, RESOURCE_STATE_TRANSITION_MODE Mode) override;
  void ClearDepthStencil(ITextureView* pView, CLEAR_DEPTH_STENCIL_FLAGS ClearFlags, float fDepth, Uint8 Stencil,
                         RESOURCE_STATE_TRANSITION_MODE Mode) override;
  void Draw(const DrawAttribs& Attribs) override;
  void DrawIndexed(const DrawIndexedAttribs& Attribs) override;
  void DispatchCompute(const DispatchComputeAttribs& Attribs) override;
  void BeginQuery(IQuery* pQuery) override;
  void EndQuery(IQuery* pQuery) override;
  void EnqueueSignal(IFence* pFence, Uint64 Value) override;
  void Flush() override;
  void FinishFrame() override;
  void WaitForIdle() override;
  void UpdateBuffer(IBuffer* pBuffer, Uint64 Offset, Uint64 Size, const void* pData,
                    RESOURCE_STATE_TRANSITION_MODE Mode) override;
  void CopyBuffer(IBuffer* pSrcBuffer, Uint64 SrcOffset, RESOURCE_STATE_TRANSITION_MODE SrcMode, IBuffer* pDstBuffer,
                  Uint64 DstOffset, Uint64 Size, RESOURCE_STATE_TRANSITION_MODE DstMode) override;
  void MapBuffer(IBuffer* pBuffer, MAP_TYPE MapType, MAP_FLAGS MapFlags, void*& pMappedData) override;
  void UnmapBuffer(IBuffer* pBuffer, MAP_TYPE MapType) override;
  void UpdateTexture(ITexture* pTexture, Uint32 MipLevel, Uint32 Slice, const Box& DstBox,
                     const TextureSubResData& SubresData, RESOURCE_STATE_TRANSITION_MODE SrcBufferMode,
                     RESOURCE_STATE_TRANSITION_MODE TextureMode) override;
  void CopyTexture(const CopyTextureAttribs& CopyAttribs) override;
  void MapTextureSubresource(ITexture* pTexture, Uint32 MipLevel, Uint32 ArraySlice, MAP_TYPE MapType,
                             MAP_FLAGS MapFlags, const Box* pMapRegion, MappedTextureSubresource& MappedData) override;
  void UnmapTextureSubresource(ITexture* pTexture, Uint32 MipLevel, Uint32 ArraySlice) override;
  void TransitionResourceStates(Uint32 BarrierCount, const StateTransitionDesc* pResourceBarriers) override;
  void InvalidateState() override;
  ICommandQueue* LockCommandQueue() override;
  void UnlockCommandQueue() override;

  VkCommandBuffer GetVkCommandBuffer() override;
  void AddWaitSemaphore(VkSemaphore Semaphore, VkPipelineStageFlags Stages) override;
  void AddSignalSemaphore(VkSemaphore Semaphore) override;
  void TransitionImageLayout(ITexture* pTexture, VkImageLayout NewLayout) override;

  // ICommandQueueVk
  Uint64 GetNextFenceValue() const override { return next_value_.load(); }
  Uint64 GetCompletedFenceValue() override;
  VkQueue GetVkQueue() override;
  Uint32 GetQueueFamilyIndex() const override;

  // What the context did with the GPU's binding state, for tests and
  // benchmarks: descriptor sets allocated and written, pipelines bound, and
  // binds of descriptor sets (a run of sets counts once).
  struct BindingCounters {
    uint64_t sets_written = 0;
    uint64_t pipelines_bound = 0;
    uint64_t set_binds = 0;
  };
  BindingCounters binding_counters;

  // Unbinds every render target that is a view of `texture` (swap chain).
  void UnbindTexture(ITexture* texture);
  void EndRendering();
  VkSemaphore timeline() const { return timeline_; }
  bool rendering() const { return rendering_; }
  UploadRingVk& upload_ring() { return ring_; }
  // The next submission also waits until `semaphore`, a timeline, reaches
  // `value` (tests hold the GPU back with it).
  void AddTimelineWait(VkSemaphore semaphore, uint64_t value, VkPipelineStageFlags stages);

 private:
  void BeginRenderingIfNeeded();
  void BindPipelineIfNeeded();
  // Writes again what was committed for the pipeline's sets and no longer
  // holds; before rendering begins.
  void RecommitStale();
  void BindResources();
  void FlushGraphicsState();
  void Barrier();
  VkDescriptorPool AcquireDescriptorPool();
  void RecycleCompleted();
  // Marks a use by the submission being recorded; a dynamic buffer bound
  // before its first map gets a range (with its initial data) here, so call
  // this before reading the buffer's handle.
  void WriteUse(BufferVkImpl* b);
  // A fresh range of the upload ring for a dynamic buffer.
  bool RenewDynamic(BufferVkImpl* b, BufferVkImpl::Fill fill);
  // Records that a use in TRANSITION mode left the buffer in `required`
  // (unless its state already holds all of it).
  static void NoteBufferState(BufferVkImpl* b, RESOURCE_STATE required, RESOURCE_STATE_TRANSITION_MODE mode) {
    if (b && mode == RESOURCE_STATE_TRANSITION_MODE_TRANSITION && (b->GetState() & required) != required)
      b->SetState(required);
  }

  RefCntAutoPtr<RenderDeviceVkImpl> device_;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkCommandBuffer cmd_ = VK_NULL_HANDLE;
  VkSemaphore timeline_ = VK_NULL_HANDLE;
  std::atomic<Uint64> next_value_{1};
  std::vector<std::pair<Uint64, VkCommandBuffer>> in_flight_;
  std::vector<VkCommandBuffer> free_cmds_;
  std::vector<VkSemaphore> wait_semaphores_;
  std::vector<VkPipelineStageFlags> wait_stages_;
  std::vector<uint64_t> wait_values_;  // 0 for binary semaphores
  UploadRingVk ring_;
  std::vector<VkSemaphore> signal_semaphores_;
  std::vector<std::pair<RefCntAutoPtr<IFence>, Uint64>> fence_signals_;

  // Descriptor pools: the current one, those in flight, and free ones.
  VkDescriptorPool current_pool_ = VK_NULL_HANDLE;
  std::vector<std::pair<Uint64, VkDescriptorPool>> pools_in_flight_;
  std::vector<VkDescriptorPool> free_pools_;

  // Graphics state.
  RefCntAutoPtr<PipelineStateVkImpl> pso_;
  bool pso_bound_ = false;
  RefCntAutoPtr<TextureViewVkImpl> rtvs_[MAX_RENDER_TARGETS];
  Uint32 num_rtvs_ = 0;
  RefCntAutoPtr<TextureViewVkImpl> dsv_;
  bool rendering_ = false;
  Uint32 rt_width_ = 0, rt_height_ = 0;
  std::vector<VkViewport> viewports_;
  std::vector<VkRect2D> scissors_;
  Uint32 stencil_ref_ = 0;
  float blend_factors_[4] = {0, 0, 0, 0};
  RefCntAutoPtr<BufferVkImpl> vertex_buffers_[16];
  Uint64 vertex_offsets_[16] = {};
  Uint32 num_vertex_buffers_ = 0;
  bool vertex_buffers_dirty_ = false;
  RefCntAutoPtr<BufferVkImpl> index_buffer_;
  Uint64 index_offset_ = 0;
  // Descriptor sets committed, by set index, bound at the next draw or
  // dispatch with the pipeline then set; inline constants likewise.
  std::vector<VkDescriptorSet> committed_sets_;
  std::vector<VkDescriptorSetLayout> committed_layouts_;
  bool sets_dirty_ = false;
  std::vector<uint8_t> push_data_;
  bool push_dirty_ = false;
  // The bindings committed, by their first set: the sets written for them
  // (shared with the binding, which may be committed again and find them).
  // A binding with a resource the device could not bind is refused: draws
  // and dispatches with it are skipped rather than run with a hole.
  struct CommittedBinding {
    RefCntAutoPtr<IShaderResourceBinding> srb;
    std::shared_ptr<WrittenSetsVk> written;
  };
  // Whether what was written for `srb` still holds: the same submission, no
  // variable changed, no buffer given new storage (constant buffers marked as
  // used by this submission on the way).
  bool WrittenSetsHold(ShaderResourceBindingVkImpl* srb, const WrittenSetsVk& written);
  // The sets written that each set index is bound from, by set index.
  std::vector<std::shared_ptr<WrittenSetsVk>> set_owner_;
  std::vector<std::vector<uint32_t>> bound_offsets_;  // by set index, as last bound
  const std::vector<ConstantPlaceVk>& ConstantsOf(uint32_t set) const {
    return set_owner_[set]->constants[set - set_owner_[set]->first_set];
  }
  // Allocates and writes the descriptor sets of a binding.
  std::shared_ptr<WrittenSetsVk> WriteSets(ShaderResourceBindingVkImpl* srb, RESOURCE_STATE_TRANSITION_MODE mode,
                                           TextureViewVkImpl* placeholder_image);
  std::vector<uint32_t> offsets_;                           // scratch of one bind
  // The dynamic state set on the command buffer since the last pipeline bind.
  VkPipeline bound_pipeline_ = VK_NULL_HANDLE;
  bool viewport_dirty_ = true, scissor_dirty_ = true, stencil_dirty_ = true, blend_dirty_ = true;
  std::vector<VkRect2D> scissor_scratch_;
  void MarkDynamicStateDirty() { viewport_dirty_ = scissor_dirty_ = stencil_dirty_ = blend_dirty_ = true; }
  // True when the committed constant buffers of the bound sets moved since
  // they were bound (offsets_ then holds nothing of use).
  bool ConstantOffsetsChanged(uint32_t set_count);
  void RefuseBinding(WrittenSetsVk& binding, const std::string& why);
  // False (and the first skip logged) when a committed binding the pipeline
  // uses was refused.
  bool BindingsComplete();
  std::map<uint32_t, CommittedBinding> committed_bindings_;
  // Scratch of a descriptor write, kept for its storage (reserved whole
  // before each write, so the infos do not move while the writes point at them).
  std::vector<VkWriteDescriptorSet> writes_;
  std::vector<VkDescriptorBufferInfo> buffer_infos_;
  std::vector<VkDescriptorImageInfo> image_infos_;
  std::vector<VkBufferView> texel_views_;
  std::set<std::string> refusals_logged_;
  bool skip_logged_ = false;
  bool recommitting_ = false;
  std::mutex queue_lock_;
  // What an image or sampler place nothing is bound to is written with: a
  // black 1x1 texture and a default sampler, made at the first need.
  TextureViewVkImpl* PlaceholderImage();
  SamplerVkImpl* PlaceholderSampler();
  RefCntAutoPtr<ITexture> placeholder_texture_;
  RefCntAutoPtr<ISampler> placeholder_sampler_;
};

}  // namespace Diligent
