// The immediate context: one command buffer recorded at a time and submitted
// by Flush with a signal of the queue's timeline, so every submission has a
// value that tells when the GPU finished it; its barriers, state transitions
// and queries. Its drawing, shader resources and copies are in
// context_draw_vk.cc, context_bindings_vk.cc and context_copies_vk.cc.
#include <algorithm>

#include "context_vk.h"

namespace Diligent {

namespace {
// Frames a spare chunk of the upload ring stays unused before it is freed:
// two seconds at 60 frames a second, long enough that a scene's usual load
// keeps its chunks and short enough that a burst gives its memory back.
constexpr uint32_t kUploadRingIdleFrames = 120;
}  // namespace

// Creates no Vulkan object here. Init makes them and can report failure, so it must succeed before
// the context records anything.
DeviceContextVkImpl::DeviceContextVkImpl(RenderDeviceVkImpl* device) : device_(device) {}

// A false return leaves whatever was already created in its field. The destructor checks each
// handle for null, so the caller only has to release the context.
bool DeviceContextVkImpl::Init() {
  VkDevice dev = device_->GetVkDevice();
  VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // GetVkCommandBuffer resets command buffers one by one with vkResetCommandBuffer, which Vulkan
  // allows only for pools created with this flag.
  pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pci.queueFamilyIndex = device_->queue_family();
  if (vkCreateCommandPool(dev, &pci, nullptr, &pool_) != VK_SUCCESS) return false;
  VkSemaphoreTypeCreateInfo type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
  // The semaphore starts at 0 and next_value_ at 1, so the first Flush signals 1, and a completed
  // value of 0 means that nothing has finished yet.
  type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  VkSemaphoreCreateInfo sci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  sci.pNext = &type;
  if (vkCreateSemaphore(dev, &sci, nullptr, &timeline_) != VK_SUCCESS) return false;
  device_->SetImmediateContext(this);
  ring_.Initialize(device_.RawPtr(), device_->dynamic_heap_page_size(), kUploadRingIdleFrames);
  return true;
}

// Submits what is still recorded and waits for the queue before dropping references and handles,
// because the pools below are destroyed directly rather than through the device's deferred
// release. The device reference held in device_ keeps the VkDevice alive throughout.
DeviceContextVkImpl::~DeviceContextVkImpl() {
  VkDevice dev = device_->GetVkDevice();
  // The timeline is null when Init failed early. Nothing can have been submitted then, so there is
  // nothing to flush or wait for.
  if (timeline_) {
    Flush();
    {
      // Vulkan requires that a queue is not used by two threads at once, and waiting for it counts
      // as use. Flush has let go of this mutex by now.
      std::lock_guard lock(device_->queue_mutex());
      vkQueueWaitIdle(device_->queue());
    }
  }
  pso_ = nullptr;
  for (auto& r : rtvs_) r = nullptr;
  dsv_ = nullptr;
  for (auto& b : vertex_buffers_) b = nullptr;
  index_buffer_ = nullptr;
  // The device keeps the timeline: objects released later still wait on it.
  device_->OnContextDestroyed(next_value_.load() - 1, timeline_);
  // Chunks that no buffer holds go now; the GPU is idle.
  ring_.Clear();
  device_->ReleaseStaleResources(false);
  for (auto& [v, p] : pools_in_flight_) vkDestroyDescriptorPool(dev, p, nullptr);
  for (auto p : free_pools_) vkDestroyDescriptorPool(dev, p, nullptr);
  if (current_pool_) vkDestroyDescriptorPool(dev, current_pool_, nullptr);
  // Destroying the pool frees every command buffer allocated from it, so in_flight_ and free_cmds_
  // need no release of their own.
  if (pool_) vkDestroyCommandPool(dev, pool_, nullptr);
}

Uint64 DeviceContextVkImpl::GetCompletedFenceValue() {
  uint64_t v = 0;
  vkGetSemaphoreCounterValue(device_->GetVkDevice(), timeline_, &v);
  return v;
}

VkQueue DeviceContextVkImpl::GetVkQueue() { return device_->queue(); }
Uint32 DeviceContextVkImpl::GetQueueFamilyIndex() const { return device_->queue_family(); }

// Returns with queue_lock_ held until UnlockCommandQueue. The mutex is not recursive, so the same
// thread must unlock it and must not lock it a second time in between.
ICommandQueue* DeviceContextVkImpl::LockCommandQueue() {
  queue_lock_.lock();
  return static_cast<ICommandQueueVk*>(this);
}

void DeviceContextVkImpl::UnlockCommandQueue() { queue_lock_.unlock(); }

// Moves command buffers and descriptor pools whose submission has finished to the free lists. With
// 5 completed, entries tagged 4 and 5 move and one tagged 6 stays. The completed value is read
// once, so both lists are judged against the same point in time.
void DeviceContextVkImpl::RecycleCompleted() {
  Uint64 done = GetCompletedFenceValue();
  VkDevice dev = device_->GetVkDevice();
  auto it = std::remove_if(in_flight_.begin(), in_flight_.end(), [&](auto& e) {
    if (e.first > done) return false;
    free_cmds_.push_back(e.second);
    return true;
  });
  in_flight_.erase(it, in_flight_.end());
  auto pit = std::remove_if(pools_in_flight_.begin(), pools_in_flight_.end(), [&](auto& e) {
    if (e.first > done) return false;
    // One reset returns all the sets of the pool together. That is only allowed once no pending
    // submission uses any of them, which the tag check above ensures.
    vkResetDescriptorPool(dev, e.second, 0);
    free_pools_.push_back(e.second);
    return true;
  });
  pools_in_flight_.erase(pit, pools_in_flight_.end());
}

// Returns the command buffer being recorded and begins one if there is none, so the first command
// after a Flush starts the next submission. Buffers that the GPU has finished with are reused
// before a new one is allocated, which keeps their number close to the number of submissions in
// flight.
VkCommandBuffer DeviceContextVkImpl::GetVkCommandBuffer() {
  if (cmd_) return cmd_;
  RecycleCompleted();
  if (!free_cmds_.empty()) {
    cmd_ = free_cmds_.back();
    free_cmds_.pop_back();
    vkResetCommandBuffer(cmd_, 0);
  } else {
    VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    ai.commandPool = pool_;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    if (vkAllocateCommandBuffers(device_->GetVkDevice(), &ai, &cmd_) != VK_SUCCESS) {
      cmd_ = VK_NULL_HANDLE;
      return VK_NULL_HANDLE;
    }
  }
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(cmd_, &bi);
  // A new command buffer starts with no state: everything is bound again.
  pso_bound_ = false;
  bound_pipeline_ = VK_NULL_HANDLE;
  MarkDynamicStateDirty();
  vertex_buffers_dirty_ = true;
  sets_dirty_ = push_dirty_ = true;
  return cmd_;
}

// For binary semaphores. Semaphores, stages and values are three parallel arrays that Flush passes
// on by index, so every addition must extend all three. Vulkan ignores the value of a binary
// semaphore, and the 0 only keeps the arrays the same length.
void DeviceContextVkImpl::AddWaitSemaphore(VkSemaphore s, VkPipelineStageFlags stages) {
  wait_semaphores_.push_back(s);
  wait_stages_.push_back(stages);
  wait_values_.push_back(0);
}

void DeviceContextVkImpl::AddTimelineWait(VkSemaphore s, uint64_t value, VkPipelineStageFlags stages) {
  wait_semaphores_.push_back(s);
  wait_stages_.push_back(stages);
  wait_values_.push_back(value);
}

// Tags the buffer, and the ring chunk that holds its data, with the value the current recording
// will signal. The maximum keeps a chunk shared by several buffers from having its tag lowered.
void DeviceContextVkImpl::WriteUse(BufferVkImpl* b) {
  if (b->is_dynamic() && !b->has_allocation()) RenewDynamic(b, BufferVkImpl::Fill::kInitial);
  const Uint64 v = next_value_.load();
  b->last_use = v;
  if (UploadChunk* c = b->chunk()) c->last_use = std::max<uint64_t>(c->last_use, v);
}

// Gives the buffer a new range instead of overwriting the old one, which submissions still running
// may be reading. On failure it logs, returns false and leaves the buffer's allocation as it was.
bool DeviceContextVkImpl::RenewDynamic(BufferVkImpl* b, BufferVkImpl::Fill fill) {
  UploadAllocation a;
  if (!ring_.Allocate(b->GetDesc().Size, b->ring_alignment(), next_value_.load(), GetCompletedFenceValue(), a)) {
    DILIGENT_ERROR(std::string("no memory for dynamic buffer '") + b->GetDesc().Name + "' in the upload ring");
    return false;
  }
  b->SetAllocation(std::move(a), fill);
  // Vertex bindings take the new place at the next draw; descriptors see the
  // buffer's new generation.
  if (b->GetDesc().BindFlags & BIND_VERTEX_BUFFER) vertex_buffers_dirty_ = true;
  return true;
}

void DeviceContextVkImpl::AddSignalSemaphore(VkSemaphore s) { signal_semaphores_.push_back(s); }

// Nothing is signalled until the next Flush. The list holds a reference to the fence, so its
// semaphore stays alive until it has been handed to the queue. A null fence is ignored.
void DeviceContextVkImpl::EnqueueSignal(IFence* fence, Uint64 value) {
  if (fence) fence_signals_.emplace_back(RefCntAutoPtr<IFence>(fence), value);
}

// Submits even when no command was recorded, because waits, signals and the timeline step must
// still reach the queue. Each call uses up one value: if next_value_ is 7, this submission signals
// 7 and later work is tagged 8.
void DeviceContextVkImpl::Flush() {
  EndRendering();
  std::vector<VkSemaphore> signals;
  std::vector<uint64_t> values;
  const Uint64 value = next_value_.load();
  signals.push_back(timeline_);
  values.push_back(value);
  for (auto& [f, v] : fence_signals_) {
    auto* fv = static_cast<FenceVkImpl*>(f.RawPtr());
    // A timeline only moves forward: a value not above the current one is met already.
    if (v <= fv->GetCompletedValue()) continue;
    signals.push_back(fv->semaphore());
    values.push_back(v);
  }
  for (VkSemaphore s : signal_semaphores_) {
    signals.push_back(s);
    values.push_back(0);
  }
  VkTimelineSemaphoreSubmitInfo ts{VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO};
  ts.waitSemaphoreValueCount = uint32_t(wait_values_.size());
  ts.pWaitSemaphoreValues = wait_values_.data();
  ts.signalSemaphoreValueCount = uint32_t(values.size());
  ts.pSignalSemaphoreValues = values.data();
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  // Timeline values travel in this chained structure. Its counts must match the semaphore counts
  // in VkSubmitInfo, which is why binary semaphores contribute a 0 to the arrays.
  si.pNext = &ts;
  si.waitSemaphoreCount = uint32_t(wait_semaphores_.size());
  si.pWaitSemaphores = wait_semaphores_.data();
  si.pWaitDstStageMask = wait_stages_.data();
  si.signalSemaphoreCount = uint32_t(signals.size());
  si.pSignalSemaphores = signals.data();
  if (cmd_) {
    vkEndCommandBuffer(cmd_);
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cmd_;
  }
  VkResult r;
  {
    std::lock_guard lock(device_->queue_mutex());
    r = vkQueueSubmit(device_->queue(), 1, &si, VK_NULL_HANDLE);
  }
  if (r != VK_SUCCESS) DILIGENT_ERROR("vkQueueSubmit failed: " + std::to_string(int(r)));
  if (cmd_) in_flight_.emplace_back(value, cmd_);
  // The descriptor pool retires together with the command buffer. A pool is reset as a whole, so
  // sets of a later submission must not be allocated from it.
  if (current_pool_) {
    pools_in_flight_.emplace_back(value, current_pool_);
    current_pool_ = VK_NULL_HANDLE;
  }
  cmd_ = VK_NULL_HANDLE;
  next_value_.store(value + 1);
  wait_semaphores_.clear();
  wait_stages_.clear();
  wait_values_.clear();
  signal_semaphores_.clear();
  fence_signals_.clear();
}

// Submits nothing. It recycles finished objects and tells the upload ring that a frame has passed,
// which is the unit in which kUploadRingIdleFrames counts.
void DeviceContextVkImpl::FinishFrame() {
  RecycleCompleted();
  ring_.EndFrame(GetCompletedFenceValue());
}

void DeviceContextVkImpl::WaitForIdle() {
  Flush();
  // Flush has already advanced next_value_, so the submission just made carries the value before
  // it: after signalling 7 the counter is 8 and the wait is for 7.
  Uint64 v = next_value_.load() - 1;
  VkSemaphoreWaitInfo wi{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
  wi.semaphoreCount = 1;
  wi.pSemaphores = &timeline_;
  wi.pValues = &v;
  vkWaitSemaphores(device_->GetVkDevice(), &wi, UINT64_MAX);
  RecycleCompleted();
}

// Makes all earlier writes visible to all later commands, without tracking single resources. It
// does not end rendering itself.
void DeviceContextVkImpl::Barrier() {
  VkMemoryBarrier mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  mb.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  mb.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  vkCmdPipelineBarrier(GetVkCommandBuffer(), VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                       0, 1, &mb, 0, nullptr, 0, nullptr);
}

void DeviceContextVkImpl::TransitionImageLayout(ITexture* texture, VkImageLayout layout) {
  auto* t = static_cast<TextureVkImpl*>(static_cast<ITextureVk*>(texture));
  // The casts keep a null pointer null, so this also covers a null texture.
  if (!t || t->is_staging()) return;
  // In the GENERAL layout an image can be written and then read without any change of layout. The
  // barrier is therefore still recorded there, to order those accesses, while for other layouts an
  // equal layout means nothing to do.
  if (t->GetLayout() == layout && layout != VK_IMAGE_LAYOUT_GENERAL) return;
  EndRendering();
  VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  b.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  b.oldLayout = t->GetLayout();
  b.newLayout = layout;
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = t->GetVkImage();
  b.subresourceRange = {t->aspect(), 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
  vkCmdPipelineBarrier(GetVkCommandBuffer(), VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                       0, 0, nullptr, 0, nullptr, 1, &b);
  t->SetLayout(layout);
}

// Collects all image transitions and one merged buffer barrier, then records them with a single
// command. Rendering ends first, even if every entry turns out to be skipped.
void DeviceContextVkImpl::TransitionResourceStates(Uint32 count, const StateTransitionDesc* barriers) {
  if (!barriers || count == 0) return;
  EndRendering();
  std::vector<VkImageMemoryBarrier> images;
  VkAccessFlags buffer_src = 0, buffer_dst = 0;
  bool any_buffer = false;
  for (Uint32 i = 0; i < count; ++i) {
    const StateTransitionDesc& d = barriers[i];
    if (!d.pResource) continue;
    if (d.TransitionType == STATE_TRANSITION_TYPE_BEGIN) continue;  // split barriers end where they are ended
    RefCntAutoPtr<ITexture> texture(d.pResource, IID_Texture);
    RefCntAutoPtr<IBuffer> buffer(d.pResource, IID_Buffer);
    if (texture) {
      auto* t = static_cast<TextureVkImpl*>(static_cast<ITextureVk*>(texture.RawPtr()));
      if (t->is_staging()) {
        if (d.Flags & STATE_TRANSITION_FLAG_UPDATE_STATE) t->SetState(d.NewState);
        continue;
      }
      // A named old state wins over the tracked one. The tracked state is only used when the
      // caller passes UNKNOWN.
      const RESOURCE_STATE old_state = d.OldState != RESOURCE_STATE_UNKNOWN ? d.OldState : t->GetState();
      if (old_state == RESOURCE_STATE_UNKNOWN) {
        DILIGENT_ERROR(std::string("the state of texture '") + t->GetDesc().Name +
                       "' is unknown: a transition must name its old state");
        continue;
      }
      const TextureDesc& td = t->GetDesc();
      // A 3D image has a single array layer in Vulkan, as its depth slices are not layers.
      const Uint32 layers = td.Type == RESOURCE_DIM_TEX_3D ? 1 : std::max(1u, td.ArraySize);
      // Clamps the range to the texture. With 10 mips, first mip 3 and a count of 20 gives 7 mips,
      // while first mip 12 becomes 10 with 0 left, and the entry is skipped. Slices work the same
      // way.
      const Uint32 first_mip = std::min(d.FirstMipLevel, td.MipLevels);
      const Uint32 mips = std::min(d.MipLevelsCount, td.MipLevels - first_mip);
      const Uint32 first_slice = std::min(d.FirstArraySlice, layers);
      const Uint32 slices = std::min(d.ArraySliceCount, layers - first_slice);
      if (mips == 0 || slices == 0) continue;
      const bool whole = first_mip == 0 && mips == td.MipLevels && first_slice == 0 && slices == layers;
      VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
      b.srcAccessMask = AccessForState(old_state);
      b.dstAccessMask = AccessForState(d.NewState);
      // Transitioning from UNDEFINED lets the driver drop the old contents, which is what the
      // discard flag allows.
      b.oldLayout = (d.Flags & STATE_TRANSITION_FLAG_DISCARD_CONTENT) ? VK_IMAGE_LAYOUT_UNDEFINED
                                                                        : LayoutForState(old_state);
      b.newLayout = LayoutForState(d.NewState);
      // Vulkan does not accept UNDEFINED as a target layout, so states without a layout of their
      // own end in GENERAL.
      if (b.newLayout == VK_IMAGE_LAYOUT_UNDEFINED) b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
      b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      b.image = t->GetVkImage();
      b.subresourceRange = {t->aspect(), first_mip, mips, first_slice, slices};
      images.push_back(b);
      if (d.Flags & STATE_TRANSITION_FLAG_UPDATE_STATE) {
        if (whole)
          t->SetLayout(b.newLayout), t->SetState(d.NewState);
        else
          DILIGENT_WARNING(std::string("texture '") + td.Name +
                           "': the state of a part of the texture is not recorded; transition it whole");
      }
    } else if (buffer) {
      auto* b = static_cast<BufferVkImpl*>(buffer.RawPtr());
      const RESOURCE_STATE old_state = d.OldState != RESOURCE_STATE_UNKNOWN ? d.OldState : b->GetState();
      any_buffer = true;
      // Unknown or undefined: everything written before must be visible.
      buffer_src |= (old_state == RESOURCE_STATE_UNKNOWN || old_state == RESOURCE_STATE_UNDEFINED)
                        ? VkAccessFlags(VK_ACCESS_MEMORY_WRITE_BIT)
                        : AccessForState(old_state);
      buffer_dst |= AccessForState(d.NewState);
      // The barrier counts as a use by this submission, and a dynamic buffer that has no range yet
      // receives one here.
      WriteUse(b);
      if (d.Flags & STATE_TRANSITION_FLAG_UPDATE_STATE) b->SetState(d.NewState);
    }
  }
  if (images.empty() && !any_buffer) return;
  // Buffers share one global memory barrier that holds the union of their access masks. It may
  // synchronise more than each buffer needs, but takes no barrier per buffer. With images only,
  // its count is passed as 0 and it is ignored.
  VkMemoryBarrier mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  mb.srcAccessMask = buffer_src;
  mb.dstAccessMask = buffer_dst | VK_ACCESS_MEMORY_READ_BIT;
  vkCmdPipelineBarrier(GetVkCommandBuffer(), VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                       0, any_buffer ? 1 : 0, &mb, 0, nullptr, uint32_t(images.size()), images.data());
}

// Forgets the pipeline, targets, buffers and committed bindings, so the caller must set them again
// before drawing. The current command buffer and the pending waits and signals are kept.
void DeviceContextVkImpl::InvalidateState() {
  EndRendering();
  pso_ = nullptr;
  pso_bound_ = false;
  for (auto& r : rtvs_) r = nullptr;
  num_rtvs_ = 0;
  dsv_ = nullptr;
  rt_width_ = rt_height_ = 0;
  viewports_.clear();
  scissors_.clear();
  stencil_ref_ = 0;
  for (float& f : blend_factors_) f = 0;
  for (auto& b : vertex_buffers_) b = nullptr;
  num_vertex_buffers_ = 0;
  vertex_buffers_dirty_ = true;
  index_buffer_ = nullptr;
  index_offset_ = 0;
  committed_sets_.clear();
  committed_layouts_.clear();
  committed_bindings_.clear();
  set_owner_.clear();
  bound_offsets_.clear();
  sets_dirty_ = true;
  push_data_.clear();
  push_dirty_ = true;
  // Others recorded into the command buffer: nothing bound is known.
  bound_pipeline_ = VK_NULL_HANDLE;
  MarkDynamicStateDirty();
}

void DeviceContextVkImpl::BeginQuery(IQuery* q) {
  auto* query = static_cast<QueryVkImpl*>(q);
  if (!query) return;
  const QUERY_TYPE t = query->GetDesc().Type;
  VkCommandBuffer cmd = GetVkCommandBuffer();
  // Resets are outside rendering; an occlusion query then spans the rendering
  // that follows and ends outside it too.
  EndRendering();
  // A duration takes two slots of the pool, 0 for the start and 1 for the end. Other types use
  // slot 0 only. Vulkan requires a reset before a slot is written again.
  vkCmdResetQueryPool(cmd, query->pool(), 0, t == QUERY_TYPE_DURATION ? 2 : 1);
  if (t == QUERY_TYPE_OCCLUSION || t == QUERY_TYPE_BINARY_OCCLUSION) {
    vkCmdBeginQuery(cmd, query->pool(), 0,
                    t == QUERY_TYPE_OCCLUSION && device_->occlusion_precise() ? VK_QUERY_CONTROL_PRECISE_BIT : 0);
  } else if (t == QUERY_TYPE_DURATION) {
    vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, query->pool(), 0);
  }
  // State 1 means begun and 2 means ended. EndQuery closes an occlusion or duration query only
  // from state 1, since Vulkan does not allow ending a query that is not active.
  query->state_ = 1;
}

void DeviceContextVkImpl::EndQuery(IQuery* q) {
  auto* query = static_cast<QueryVkImpl*>(q);
  if (!query) return;
  const QUERY_TYPE t = query->GetDesc().Type;
  VkCommandBuffer cmd = GetVkCommandBuffer();
  if (t == QUERY_TYPE_OCCLUSION || t == QUERY_TYPE_BINARY_OCCLUSION) {
    EndRendering();
    if (query->state_ == 1) vkCmdEndQuery(cmd, query->pool(), 0);
  } else if (t == QUERY_TYPE_TIMESTAMP) {
    EndRendering();
    // A timestamp needs no BeginQuery: it is reset and written here in one go, after rendering
    // ends because a reset is not allowed inside it.
    vkCmdResetQueryPool(cmd, query->pool(), 0, 1);
    vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, query->pool(), 0);
  } else if (t == QUERY_TYPE_DURATION) {
    if (query->state_ == 1) vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, query->pool(), 1);
  }
  query->state_ = 2;
  // The value that the submission holding these commands will signal. Before the timeline reaches
  // it, the GPU may not have written the result.
  query->end_submission_ = next_value_.load();
}

}  // namespace Diligent
