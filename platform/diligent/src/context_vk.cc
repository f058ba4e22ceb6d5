// The immediate context: one command buffer recorded at a time and submitted
// by Flush with a signal of the queue's timeline, so every submission has a
// value that tells when the GPU finished it.
#include <algorithm>
#include <tuple>

#include "vk_internal.h"

namespace Diligent {

namespace {
// Frames a spare chunk of the upload ring stays unused before it is freed:
// two seconds at 60 frames a second, long enough that a scene's usual load
// keeps its chunks and short enough that a burst gives its memory back.
constexpr uint32_t kUploadRingIdleFrames = 120;
}  // namespace

DeviceContextVkImpl::DeviceContextVkImpl(RenderDeviceVkImpl* device) : device_(device) {}

bool DeviceContextVkImpl::Init() {
  VkDevice dev = device_->GetVkDevice();
  VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pci.queueFamilyIndex = device_->queue_family();
  if (vkCreateCommandPool(dev, &pci, nullptr, &pool_) != VK_SUCCESS) return false;
  VkSemaphoreTypeCreateInfo type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
  type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  VkSemaphoreCreateInfo sci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  sci.pNext = &type;
  if (vkCreateSemaphore(dev, &sci, nullptr, &timeline_) != VK_SUCCESS) return false;
  device_->SetImmediateContext(this);
  ring_.Initialize(device_.RawPtr(), device_->dynamic_heap_page_size(), kUploadRingIdleFrames);
  return true;
}

DeviceContextVkImpl::~DeviceContextVkImpl() {
  VkDevice dev = device_->GetVkDevice();
  if (timeline_) {
    Flush();
    {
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
  if (pool_) vkDestroyCommandPool(dev, pool_, nullptr);
}

Uint64 DeviceContextVkImpl::GetCompletedFenceValue() {
  uint64_t v = 0;
  vkGetSemaphoreCounterValue(device_->GetVkDevice(), timeline_, &v);
  return v;
}

VkQueue DeviceContextVkImpl::GetVkQueue() { return device_->queue(); }
Uint32 DeviceContextVkImpl::GetQueueFamilyIndex() const { return device_->queue_family(); }

ICommandQueue* DeviceContextVkImpl::LockCommandQueue() {
  queue_lock_.lock();
  return static_cast<ICommandQueueVk*>(this);
}

void DeviceContextVkImpl::UnlockCommandQueue() { queue_lock_.unlock(); }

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
    vkResetDescriptorPool(dev, e.second, 0);
    free_pools_.push_back(e.second);
    return true;
  });
  pools_in_flight_.erase(pit, pools_in_flight_.end());
}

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

void DeviceContextVkImpl::WriteUse(BufferVkImpl* b) {
  if (b->is_dynamic() && !b->has_allocation()) RenewDynamic(b, BufferVkImpl::Fill::kInitial);
  const Uint64 v = next_value_.load();
  b->last_use = v;
  if (UploadChunk* c = b->chunk()) c->last_use = std::max<uint64_t>(c->last_use, v);
}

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

void DeviceContextVkImpl::EnqueueSignal(IFence* fence, Uint64 value) {
  if (fence) fence_signals_.emplace_back(RefCntAutoPtr<IFence>(fence), value);
}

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

void DeviceContextVkImpl::FinishFrame() {
  RecycleCompleted();
  ring_.EndFrame(GetCompletedFenceValue());
}

void DeviceContextVkImpl::WaitForIdle() {
  Flush();
  Uint64 v = next_value_.load() - 1;
  VkSemaphoreWaitInfo wi{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
  wi.semaphoreCount = 1;
  wi.pSemaphores = &timeline_;
  wi.pValues = &v;
  vkWaitSemaphores(device_->GetVkDevice(), &wi, UINT64_MAX);
  RecycleCompleted();
}

void DeviceContextVkImpl::Barrier() {
  VkMemoryBarrier mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  mb.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  mb.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  vkCmdPipelineBarrier(GetVkCommandBuffer(), VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                       0, 1, &mb, 0, nullptr, 0, nullptr);
}

void DeviceContextVkImpl::TransitionImageLayout(ITexture* texture, VkImageLayout layout) {
  auto* t = static_cast<TextureVkImpl*>(static_cast<ITextureVk*>(texture));
  if (!t || t->is_staging()) return;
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
      const RESOURCE_STATE old_state = d.OldState != RESOURCE_STATE_UNKNOWN ? d.OldState : t->GetState();
      if (old_state == RESOURCE_STATE_UNKNOWN) {
        DILIGENT_ERROR(std::string("the state of texture '") + t->GetDesc().Name +
                       "' is unknown: a transition must name its old state");
        continue;
      }
      const TextureDesc& td = t->GetDesc();
      const Uint32 layers = td.Type == RESOURCE_DIM_TEX_3D ? 1 : std::max(1u, td.ArraySize);
      const Uint32 first_mip = std::min(d.FirstMipLevel, td.MipLevels);
      const Uint32 mips = std::min(d.MipLevelsCount, td.MipLevels - first_mip);
      const Uint32 first_slice = std::min(d.FirstArraySlice, layers);
      const Uint32 slices = std::min(d.ArraySliceCount, layers - first_slice);
      if (mips == 0 || slices == 0) continue;
      const bool whole = first_mip == 0 && mips == td.MipLevels && first_slice == 0 && slices == layers;
      VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
      b.srcAccessMask = AccessForState(old_state);
      b.dstAccessMask = AccessForState(d.NewState);
      b.oldLayout = (d.Flags & STATE_TRANSITION_FLAG_DISCARD_CONTENT) ? VK_IMAGE_LAYOUT_UNDEFINED
                                                                        : LayoutForState(old_state);
      b.newLayout = LayoutForState(d.NewState);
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
      WriteUse(b);
      if (d.Flags & STATE_TRANSITION_FLAG_UPDATE_STATE) b->SetState(d.NewState);
    }
  }
  if (images.empty() && !any_buffer) return;
  VkMemoryBarrier mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  mb.srcAccessMask = buffer_src;
  mb.dstAccessMask = buffer_dst | VK_ACCESS_MEMORY_READ_BIT;
  vkCmdPipelineBarrier(GetVkCommandBuffer(), VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                       0, any_buffer ? 1 : 0, &mb, 0, nullptr, uint32_t(images.size()), images.data());
}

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

void DeviceContextVkImpl::EndRendering() {
  if (!rendering_) return;
  vkCmdEndRendering(cmd_);
  rendering_ = false;
}

void DeviceContextVkImpl::SetRenderTargets(Uint32 n, ITextureView* const* rtvs, ITextureView* dsv,
                                           RESOURCE_STATE_TRANSITION_MODE) {
  EndRendering();
  num_rtvs_ = std::min<Uint32>(n, MAX_RENDER_TARGETS);
  rt_width_ = rt_height_ = 0;
  for (Uint32 i = 0; i < MAX_RENDER_TARGETS; ++i) {
    rtvs_[i] = (i < num_rtvs_ && rtvs && rtvs[i]) ? static_cast<TextureViewVkImpl*>(rtvs[i]) : nullptr;
    if (rtvs_[i] && !rt_width_) {
      rt_width_ = rtvs_[i]->width();
      rt_height_ = rtvs_[i]->height();
    }
  }
  dsv_ = dsv ? static_cast<TextureViewVkImpl*>(dsv) : nullptr;
  if (dsv_ && !rt_width_) {
    rt_width_ = dsv_->width();
    rt_height_ = dsv_->height();
  }
  // Like the engine, binding targets resets the viewport and scissor to them.
  viewports_.assign(1, VkViewport{0, 0, float(rt_width_), float(rt_height_), 0, 1});
  scissors_.assign(1, VkRect2D{{0, 0}, {rt_width_, rt_height_}});
  viewport_dirty_ = scissor_dirty_ = true;
}

void DeviceContextVkImpl::UnbindTexture(ITexture* texture) {
  bool hit = false;
  for (auto& r : rtvs_)
    if (r && r->GetTexture() == texture) hit = true;
  if (dsv_ && dsv_->GetTexture() == texture) hit = true;
  if (hit) SetRenderTargets(0, nullptr, nullptr, RESOURCE_STATE_TRANSITION_MODE_NONE);
}

void DeviceContextVkImpl::BeginRenderingIfNeeded() {
  if (rendering_) return;
  VkCommandBuffer cmd = GetVkCommandBuffer();
  for (Uint32 i = 0; i < num_rtvs_; ++i)
    if (rtvs_[i]) TransitionImageLayout(rtvs_[i]->texture(), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  if (dsv_) TransitionImageLayout(dsv_->texture(), VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
  VkRenderingAttachmentInfo color[MAX_RENDER_TARGETS] = {};
  for (Uint32 i = 0; i < num_rtvs_; ++i) {
    color[i].sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
    color[i].imageView = rtvs_[i] ? rtvs_[i]->vk_view() : VK_NULL_HANDLE;
    color[i].imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    color[i].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    color[i].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  }
  VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  depth.imageView = dsv_ ? dsv_->vk_view() : VK_NULL_HANDLE;
  depth.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  depth.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
  ri.renderArea = {{0, 0}, {std::max(1u, rt_width_), std::max(1u, rt_height_)}};
  ri.layerCount = 1;
  ri.colorAttachmentCount = num_rtvs_;
  ri.pColorAttachments = color;
  if (dsv_) {
    VkImageAspectFlags a = FormatAspect(dsv_->texture()->GetDesc().Format);
    if (a & VK_IMAGE_ASPECT_DEPTH_BIT) ri.pDepthAttachment = &depth;
    if (a & VK_IMAGE_ASPECT_STENCIL_BIT) ri.pStencilAttachment = &depth;
  }
  vkCmdBeginRendering(cmd, &ri);
  rendering_ = true;
}

void DeviceContextVkImpl::SetPipelineState(IPipelineState* p) {
  auto* next = p ? static_cast<PipelineStateVkImpl*>(p) : nullptr;
  // A linked pipeline whose whole one is compiled gives way to it here.
  if (next) next->SwapInWholePipeline();
  // The pipeline bound already (the draw path sets its pipeline at every
  // draw): nothing to bind, and the sets bound for it stay.
  if (next && next == pso_.RawPtr() && pso_bound_ && cmd_ && next->vk_pipeline() == bound_pipeline_) return;
  // Sets bound for the same pipeline layout stay bound across the change.
  const bool same_layout = next && pso_ && next->layout() == pso_->layout() && next->bind_point() == pso_->bind_point();
  pso_ = next;
  pso_bound_ = false;
  if (!same_layout) sets_dirty_ = push_dirty_ = true;
  // Bound at once, as resources committed next are laid out for it (and
  // lavapipe reads the bound pipeline when a query begins).
  BindPipelineIfNeeded();
}

void DeviceContextVkImpl::BindPipelineIfNeeded() {
  if (pso_bound_ || !pso_) return;
  VkPipeline p = pso_->vk_pipeline();
  if (!p) return;  // still compiling, or failed
  VkCommandBuffer cmd = GetVkCommandBuffer();
  vkCmdBindPipeline(cmd, pso_->bind_point(), p);
  ++binding_counters.pipelines_bound;
  // The states a linked pipeline's parts left out, at every bind.
  if (pso_->linked()) pso_->SetLinkedDynamicState(cmd);
  pso_bound_ = true;
  bound_pipeline_ = p;
  // A pipeline that has a state static overwrites it: set them all again
  // (binds are at pipeline changes only).
  MarkDynamicStateDirty();
}

VkDescriptorPool DeviceContextVkImpl::AcquireDescriptorPool() {
  if (current_pool_) return current_pool_;
  if (!free_pools_.empty()) {
    current_pool_ = free_pools_.back();
    free_pools_.pop_back();
    return current_pool_;
  }
  VkDescriptorPoolSize sizes[] = {
      {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 256},        {kConstantBufferDescriptor, 4096},
      {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1024},
      {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 4096},        {VK_DESCRIPTOR_TYPE_SAMPLER, 2048},
      {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2048}, {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 512},
      {VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 512},  {VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 512},
      {VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 64},
  };
  VkDescriptorPoolCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  ci.maxSets = 1024;
  ci.poolSizeCount = uint32_t(std::size(sizes));
  ci.pPoolSizes = sizes;
  if (vkCreateDescriptorPool(device_->GetVkDevice(), &ci, nullptr, &current_pool_) != VK_SUCCESS)
    current_pool_ = VK_NULL_HANDLE;
  return current_pool_;
}

TextureViewVkImpl* DeviceContextVkImpl::PlaceholderImage() {
  if (!placeholder_texture_) {
    TextureDesc td;
    td.Name = "placeholder for unbound images";
    td.Type = RESOURCE_DIM_TEX_2D;
    td.Width = td.Height = 1;
    td.Format = TEX_FORMAT_RGBA8_UNORM;
    td.BindFlags = BIND_SHADER_RESOURCE;
    const uint32_t black = 0;
    TextureSubResData sub;
    sub.pData = &black;
    sub.Stride = 4;
    TextureData data;
    data.pSubResources = &sub;
    data.NumSubresources = 1;
    device_->CreateTexture(td, &data, &placeholder_texture_);
    if (!placeholder_texture_) return nullptr;
  }
  return static_cast<TextureViewVkImpl*>(placeholder_texture_->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
}

SamplerVkImpl* DeviceContextVkImpl::PlaceholderSampler() {
  if (!placeholder_sampler_) {
    SamplerDesc sd;
    sd.Name = "placeholder for unbound samplers";
    device_->CreateSampler(sd, &placeholder_sampler_);
  }
  return static_cast<SamplerVkImpl*>(placeholder_sampler_.RawPtr());
}

void DeviceContextVkImpl::CommitShaderResources(IShaderResourceBinding* pSRB, RESOURCE_STATE_TRANSITION_MODE mode) {
  auto* srb = static_cast<ShaderResourceBindingVkImpl*>(pSRB);
  if (!srb) return;
  const ResourceLayoutVk& rl = srb->layout();
  const auto& layouts = rl.set_layouts;
  // Images sampled or written need their layouts before any rendering starts.
  // Sampler and sampled-image places nothing is bound to are written with
  // placeholders: lavapipe (Mesa 22.3) reads every sampler and image
  // descriptor of a bound set, written or not, and a draw on the game
  // pipelines' signature (74 places, most unused) crashed in its execution
  // thread on the unwritten ones. A place the shader uses is still the
  // caller's to fill.
  bool needs_placeholder_image = false;
  for (const auto& v : srb->vars()) {
    for (const auto& o : v->objects()) {
      const VkDescriptorType t = v->var().type;
      if (!o) {
        needs_placeholder_image |= t == VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
        continue;
      }
      if (t == VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE || t == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER) {
        auto* view = static_cast<TextureViewVkImpl*>(static_cast<ITextureView*>(static_cast<IDeviceObject*>(o.RawPtr())));
        TransitionImageLayout(view->texture(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
      } else if (t == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE) {
        auto* view = static_cast<TextureViewVkImpl*>(static_cast<ITextureView*>(static_cast<IDeviceObject*>(o.RawPtr())));
        TransitionImageLayout(view->texture(), VK_IMAGE_LAYOUT_GENERAL);
      }
    }
  }
  TextureViewVkImpl* placeholder_image = needs_placeholder_image ? PlaceholderImage() : nullptr;
  if (placeholder_image) TransitionImageLayout(placeholder_image->texture(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  GetVkCommandBuffer();
  if (!layouts.empty()) {
    std::shared_ptr<WrittenSetsVk> written = srb->written;
    // Written already in this submission and nothing changed since: the same
    // sets are bound again. A commit that transitions notes its buffers'
    // states, so it writes anew.
    if (!written || mode == RESOURCE_STATE_TRANSITION_MODE_TRANSITION || !WrittenSetsHold(srb, *written)) {
      written = WriteSets(srb, mode, placeholder_image);
      if (!written) return;
      srb->written = written;
    }
    // Bound with the pipeline set at the next draw or dispatch.
    const size_t end = rl.first_set + written->sets.size();
    if (committed_sets_.size() < end) {
      committed_sets_.resize(end);
      committed_layouts_.resize(end);
      set_owner_.resize(end);
      bound_offsets_.resize(end);
    }
    for (size_t k = 0; k < written->sets.size(); ++k) {
      committed_sets_[rl.first_set + k] = written->sets[k];
      committed_layouts_[rl.first_set + k] = written->layouts[k];
      set_owner_[rl.first_set + k] = written;
    }
    committed_bindings_[rl.first_set] = CommittedBinding{RefCntAutoPtr<IShaderResourceBinding>(pSRB), written};
    sets_dirty_ = true;
  }
  for (const auto& v : srb->vars())
    if (v->var().push_constants && !v->constants.empty()) {
      push_data_ = v->constants;
      push_dirty_ = true;
    }
}

std::shared_ptr<WrittenSetsVk> DeviceContextVkImpl::WriteSets(ShaderResourceBindingVkImpl* srb,
                                                              RESOURCE_STATE_TRANSITION_MODE mode,
                                                              TextureViewVkImpl* placeholder_image) {
  VkDevice dev = device_->GetVkDevice();
  const ResourceLayoutVk& rl = srb->layout();
  const auto& layouts = rl.set_layouts;
  auto written = std::make_shared<WrittenSetsVk>();
  written->sets.resize(layouts.size());
  written->layouts = layouts;
  VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  ai.descriptorPool = AcquireDescriptorPool();
  ai.descriptorSetCount = uint32_t(layouts.size());
  ai.pSetLayouts = layouts.data();
  if (vkAllocateDescriptorSets(dev, &ai, written->sets.data()) != VK_SUCCESS) {
    // The pool is full: retire it with this submission and take a new one.
    pools_in_flight_.emplace_back(next_value_.load(), current_pool_);
    current_pool_ = VK_NULL_HANDLE;
    ai.descriptorPool = AcquireDescriptorPool();
    if (vkAllocateDescriptorSets(dev, &ai, written->sets.data()) != VK_SUCCESS) {
      DILIGENT_ERROR("could not allocate descriptor sets");
      return nullptr;
    }
  }
  ++binding_counters.sets_written;
  written->submission = next_value_.load();
  written->version = srb->version();
  written->statics_version = srb->statics() ? srb->statics()->version() : 0;
  written->first_set = rl.first_set;
  written->constants.resize(layouts.size());
  // The constant buffers of each set, with their binding and element to put
  // them in dynamic-offset order.
  struct Constant {
    uint32_t set, binding, element;
    BufferVkImpl* buffer;
  };
  std::vector<Constant> constants;
  const std::vector<VkDescriptorSet>& sets = written->sets;
  size_t elements = 0;
  for (const auto& v : srb->vars()) elements += v->var().array_size;
  writes_.clear();
  buffer_infos_.clear();
  image_infos_.clear();
  texel_views_.clear();
  writes_.reserve(elements);
  buffer_infos_.reserve(elements);
  image_infos_.reserve(elements);
  texel_views_.reserve(elements);
  ShaderResourceBindingVkImpl* statics = srb->statics();
  for (size_t vi = 0; vi < srb->vars().size(); ++vi) {
    const auto& v = srb->vars()[vi];
    const PipelineVariableVk& var = v->var();
    if (var.push_constants) continue;
    for (uint32_t e = 0; e < var.array_size; ++e) {
      IDeviceObject* o = v->objects()[e].RawPtr();
      if (!o && statics && vi < statics->vars().size()) o = statics->vars()[vi]->Get(e);
      VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      if (var.set < rl.first_set || var.set - rl.first_set >= sets.size()) continue;
      w.dstSet = sets[var.set - rl.first_set];
      w.dstBinding = var.binding;
      w.dstArrayElement = e;
      w.descriptorCount = 1;
      w.descriptorType = var.type;
      switch (var.type) {
        case kConstantBufferDescriptor:
        case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
        case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER: {
          if (!o) continue;
          BufferVkImpl* b = nullptr;
          BufferViewVkImpl* bv = nullptr;
          Uint64 off = 0, range = VK_WHOLE_SIZE;
          if (RefCntAutoPtr<IBuffer> asb(o, IID_Buffer); asb) {
            b = static_cast<BufferVkImpl*>(asb.RawPtr());
            const VkPhysicalDeviceLimits& limits = device_->properties().limits;
            const Uint64 max_range = var.type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER ? limits.maxStorageBufferRange
                                                                                     : limits.maxUniformBufferRange;
            if (b->GetDesc().Size > max_range) {
              RefuseBinding(*written, std::string("buffer '") + b->GetDesc().Name + "' of " +
                                           std::to_string(b->GetDesc().Size) + " bytes is above the device's " +
                                           std::to_string(max_range) + "-byte limit for '" + var.name + "'");
              continue;
            }
          } else {
            bv = static_cast<BufferViewVkImpl*>(static_cast<IBufferView*>(o));
            if (!bv->CheckBufferBinding(var.type)) {
              RefuseBinding(*written, "");
              continue;
            }
            b = bv->buffer();
            off = bv->GetDesc().ByteOffset;
            range = bv->GetDesc().ByteWidth;
          }
          WriteUse(b);
          if (!b->vk_buffer()) continue;
          const bool constant = var.type == kConstantBufferDescriptor;
          // A dynamic buffer's range of the ring, not the ring's chunk to
          // its end; a constant buffer's range is explicit, as its offset
          // comes at each bind.
          if (range == VK_WHOLE_SIZE && (b->is_dynamic() || constant)) range = b->GetDesc().Size - off;
          if (constant) {
            constants.push_back({var.set, var.binding, e, b});
          } else {
            off += b->base_offset();
            written->buffers.emplace_back(b, b->generation);
          }
          NoteBufferState(b,
                          var.type != VK_DESCRIPTOR_TYPE_STORAGE_BUFFER ? RESOURCE_STATE_CONSTANT_BUFFER
                          : bv && bv->GetDesc().ViewType == BUFFER_VIEW_SHADER_RESOURCE
                              ? RESOURCE_STATE_SHADER_RESOURCE
                              : RESOURCE_STATE_UNORDERED_ACCESS,
                          mode);
          buffer_infos_.push_back({b->vk_buffer(), off, range});
          w.pBufferInfo = &buffer_infos_.back();
          break;
        }
        case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER:
        case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER: {
          if (!o) continue;
          // A buffer itself binds as its default view of that kind.
          BufferViewVkImpl* bv = nullptr;
          if (RefCntAutoPtr<IBuffer> asb(o, IID_Buffer); asb)
            bv = static_cast<BufferViewVkImpl*>(asb->GetDefaultView(var.type == VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER
                                                                       ? BUFFER_VIEW_SHADER_RESOURCE
                                                                       : BUFFER_VIEW_UNORDERED_ACCESS));
          else
            bv = static_cast<BufferViewVkImpl*>(static_cast<IBufferView*>(o));
          if (bv) WriteUse(bv->buffer());
          VkBufferView texel = bv ? bv->TexelView() : VK_NULL_HANDLE;
          if (!texel) {
            RefuseBinding(*written, bv ? "" : "a buffer without a default view for '" + var.name + "'");
            continue;
          }
          NoteBufferState(bv->buffer(),
                          var.type == VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER ? RESOURCE_STATE_SHADER_RESOURCE
                                                                              : RESOURCE_STATE_UNORDERED_ACCESS,
                          mode);
          written->buffers.emplace_back(bv->buffer(), bv->buffer()->generation);
          texel_views_.push_back(texel);
          w.pTexelBufferView = &texel_views_.back();
          break;
        }
        case VK_DESCRIPTOR_TYPE_SAMPLER: {
          if (var.immutable_sampler) continue;
          if (!o) o = PlaceholderSampler();
          if (!o) continue;
          image_infos_.push_back({static_cast<SamplerVkImpl*>(static_cast<ISampler*>(o))->vk_sampler(),
                                 VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED});
          w.pImageInfo = &image_infos_.back();
          break;
        }
        case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
        case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER:
        case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
        case VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT: {
          if (!o && var.type == VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE) o = placeholder_image;
          if (!o) continue;
          auto* view = static_cast<TextureViewVkImpl*>(static_cast<ITextureView*>(o));
          VkSampler s = VK_NULL_HANDLE;
          if (var.type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER) {
            s = var.immutable_sampler;
            if (!s && view->GetSampler()) s = static_cast<SamplerVkImpl*>(view->GetSampler())->vk_sampler();
            if (!s) continue;
          }
          image_infos_.push_back({s, view->vk_view(), view->texture()->GetLayout()});
          w.pImageInfo = &image_infos_.back();
          break;
        }
        default:
          continue;
      }
      writes_.push_back(w);
    }
  }
  if (!writes_.empty()) vkUpdateDescriptorSets(dev, uint32_t(writes_.size()), writes_.data(), 0, nullptr);
  std::sort(constants.begin(), constants.end(), [](const Constant& a, const Constant& b) {
    return std::tie(a.set, a.binding, a.element) < std::tie(b.set, b.binding, b.element);
  });
  for (const Constant& c : constants) {
    ConstantPlaceVk place;
    place.buffer = c.buffer;
    place.written = c.buffer->vk_buffer();
    written->constants[c.set - rl.first_set].push_back(std::move(place));
  }
  return written;
}

bool DeviceContextVkImpl::WrittenSetsHold(ShaderResourceBindingVkImpl* srb, const WrittenSetsVk& written) {
  if (written.submission != next_value_.load() || written.version != srb->version() ||
      written.statics_version != (srb->statics() ? srb->statics()->version() : 0)) {
    return false;
  }
  for (const auto& [buffer, generation] : written.buffers) {
    if (buffer->generation != generation) return false;
  }
  for (const std::vector<ConstantPlaceVk>& places : written.constants) {
    for (const ConstantPlaceVk& place : places) {
      WriteUse(place.buffer.RawPtr());
      if (place.buffer->vk_buffer() != place.written) return false;
    }
  }
  return true;
}

void DeviceContextVkImpl::RefuseBinding(WrittenSetsVk& binding, const std::string& why) {
  binding.refused = true;
  if (!why.empty() && refusals_logged_.insert(why).second) DILIGENT_ERROR("the device cannot bind " + why);
}

bool DeviceContextVkImpl::BindingsComplete() {
  if (!pso_) return false;
  for (const auto& [set, c] : committed_bindings_)
    if (c.written->refused && set < pso_->set_count()) {
      if (!skip_logged_) {
        skip_logged_ = true;
        DILIGENT_ERROR("draws and dispatches whose resources could not all be bound are skipped (not logged again)");
      }
      return false;
    }
  return true;
}

bool DeviceContextVkImpl::ConstantOffsetsChanged(uint32_t set_count) {
  const uint32_t n = std::min<uint32_t>(set_count, uint32_t(set_owner_.size()));
  for (uint32_t k = 0; k < n; ++k) {
    if (!committed_sets_[k] || committed_layouts_[k] != pso_->set_layout(k)) continue;  // not bound
    const std::vector<ConstantPlaceVk>& places = ConstantsOf(k);
    const std::vector<uint32_t>& bound = bound_offsets_[k];
    if (places.size() != bound.size()) return true;
    for (size_t i = 0; i < places.size(); ++i) {
      if (uint32_t(places[i].buffer->base_offset()) != bound[i]) return true;
    }
  }
  return false;
}

void DeviceContextVkImpl::RecommitStale() {
  // Bindings whose buffers were given new storage are written again, and so
  // are those committed before a submission: their sets' pool went with it
  // and is reset once the GPU is done, while a binding committed once stays
  // bound for every later draw, as the engine promises. A constant buffer
  // whose contents moved within the same storage (a discard in the ring's
  // chunk) only takes a new dynamic offset. Only the bindings the pipeline
  // binds, and before rendering begins: writing one again lays out its
  // images for reading, which ends rendering.
  if (recommitting_ || !pso_) return;
  std::vector<RefCntAutoPtr<IShaderResourceBinding>> stale;
  for (auto& [set, c] : committed_bindings_) {
    if (set >= pso_->set_count() || c.written->layouts.empty() || c.written->layouts[0] != pso_->set_layout(set)) {
      continue;
    }
    auto* srb = static_cast<ShaderResourceBindingVkImpl*>(c.srb.RawPtr());
    if (!WrittenSetsHold(srb, *c.written)) stale.push_back(c.srb);
  }
  recommitting_ = true;
  for (auto& srb : stale) CommitShaderResources(srb, RESOURCE_STATE_TRANSITION_MODE_NONE);
  recommitting_ = false;
}

void DeviceContextVkImpl::BindResources() {
  if (!pso_ || !cmd_) return;
  const uint32_t n = std::min<uint32_t>(pso_->set_count(), uint32_t(committed_sets_.size()));
  if (!sets_dirty_ && ConstantOffsetsChanged(n)) sets_dirty_ = true;
  if (sets_dirty_) {
    // Contiguous runs of committed sets made for this pipeline's set layouts
    // (a set committed for another pipeline's layout is not bound), each set
    // with the current offsets of its constant buffers.
    auto usable = [&](uint32_t k) { return committed_sets_[k] && committed_layouts_[k] == pso_->set_layout(k); };
    for (uint32_t i = 0; i < n;) {
      if (!usable(i)) {
        ++i;
        continue;
      }
      uint32_t j = i;
      offsets_.clear();
      for (; j < n && usable(j); ++j) {
        std::vector<uint32_t>& bound = bound_offsets_[j];
        bound.clear();
        for (const ConstantPlaceVk& place : ConstantsOf(j)) bound.push_back(uint32_t(place.buffer->base_offset()));
        offsets_.insert(offsets_.end(), bound.begin(), bound.end());
      }
      vkCmdBindDescriptorSets(cmd_, pso_->bind_point(), pso_->layout(), i, j - i, committed_sets_.data() + i,
                              uint32_t(offsets_.size()), offsets_.data());
      ++binding_counters.set_binds;
      i = j;
    }
    sets_dirty_ = false;
  }
  if (push_dirty_ && pso_->push_size()) {
    std::vector<uint8_t> data(pso_->push_size(), 0);
    std::memcpy(data.data(), push_data_.data(), std::min(data.size(), push_data_.size()));
    vkCmdPushConstants(cmd_, pso_->layout(), pso_->push_stages(), 0, uint32_t(data.size()), data.data());
    push_dirty_ = false;
  }
}

void DeviceContextVkImpl::SetVertexBuffers(Uint32 start, Uint32 n, IBuffer* const* buffers, const Uint64* offsets,
                                           RESOURCE_STATE_TRANSITION_MODE mode, SET_VERTEX_BUFFERS_FLAGS flags) {
  if (flags & SET_VERTEX_BUFFERS_FLAG_RESET) {
    for (auto& b : vertex_buffers_) b = nullptr;
    num_vertex_buffers_ = 0;
  }
  for (Uint32 i = 0; i < n && start + i < 16; ++i) {
    vertex_buffers_[start + i] = buffers && buffers[i] ? static_cast<BufferVkImpl*>(buffers[i]) : nullptr;
    NoteBufferState(vertex_buffers_[start + i].RawPtr(), RESOURCE_STATE_VERTEX_BUFFER, mode);
    vertex_offsets_[start + i] = offsets ? offsets[i] : 0;
  }
  num_vertex_buffers_ = std::max(num_vertex_buffers_, std::min<Uint32>(start + n, 16));
  vertex_buffers_dirty_ = true;
}

void DeviceContextVkImpl::SetIndexBuffer(IBuffer* b, Uint64 offset, RESOURCE_STATE_TRANSITION_MODE mode) {
  index_buffer_ = b ? static_cast<BufferVkImpl*>(b) : nullptr;
  NoteBufferState(index_buffer_.RawPtr(), RESOURCE_STATE_INDEX_BUFFER, mode);
  index_offset_ = offset;
}

void DeviceContextVkImpl::SetViewports(Uint32 n, const Viewport* vps, Uint32, Uint32) {
  viewport_dirty_ = true;
  // The scissor's count follows the viewports'.
  if (n != viewports_.size()) scissor_dirty_ = true;
  viewports_.clear();
  for (Uint32 i = 0; i < n; ++i)
    viewports_.push_back({vps[i].TopLeftX, vps[i].TopLeftY, vps[i].Width, vps[i].Height, vps[i].MinDepth,
                          vps[i].MaxDepth});
}

void DeviceContextVkImpl::SetScissorRects(Uint32 n, const Rect* rects, Uint32, Uint32) {
  scissor_dirty_ = true;
  scissors_.clear();
  for (Uint32 i = 0; i < n; ++i) {
    VkRect2D r;
    r.offset = {std::max(0, rects[i].left), std::max(0, rects[i].top)};
    r.extent = {uint32_t(std::max(0, rects[i].right - r.offset.x)), uint32_t(std::max(0, rects[i].bottom - r.offset.y))};
    scissors_.push_back(r);
  }
}

void DeviceContextVkImpl::SetStencilRef(Uint32 ref) {
  stencil_dirty_ |= ref != stencil_ref_;
  stencil_ref_ = ref;
}

void DeviceContextVkImpl::SetBlendFactors(const float* f) {
  for (int i = 0; i < 4; ++i) {
    const float v = f ? f[i] : 1.0f;
    blend_dirty_ |= v != blend_factors_[i];
    blend_factors_[i] = v;
  }
}

void DeviceContextVkImpl::FlushGraphicsState() {
  RecommitStale();
  BeginRenderingIfNeeded();
  VkCommandBuffer cmd = cmd_;
  BindPipelineIfNeeded();
  BindResources();
  // Dynamic state set since the last draw (or the last pipeline bind) only.
  if (viewport_dirty_ && !viewports_.empty()) vkCmdSetViewport(cmd, 0, uint32_t(viewports_.size()), viewports_.data());
  viewport_dirty_ = false;
  if (scissor_dirty_) {
    scissor_scratch_.clear();
    const bool scissor = pso_ && pso_->GetGraphicsPipelineDesc().RasterizerDesc.ScissorEnable;
    for (size_t i = 0; i < std::max<size_t>(1, viewports_.size()); ++i) {
      if (scissor && i < scissors_.size())
        scissor_scratch_.push_back(scissors_[i]);
      else
        scissor_scratch_.push_back({{0, 0}, {std::max(1u, rt_width_), std::max(1u, rt_height_)}});
    }
    vkCmdSetScissor(cmd, 0, uint32_t(scissor_scratch_.size()), scissor_scratch_.data());
    scissor_dirty_ = false;
  }
  if (stencil_dirty_) vkCmdSetStencilReference(cmd, VK_STENCIL_FACE_FRONT_AND_BACK, stencil_ref_);
  stencil_dirty_ = false;
  if (blend_dirty_) vkCmdSetBlendConstants(cmd, blend_factors_);
  blend_dirty_ = false;
  if (vertex_buffers_dirty_) {
    for (Uint32 i = 0; i < num_vertex_buffers_; ++i) {
      if (!vertex_buffers_[i]) continue;
      WriteUse(vertex_buffers_[i].RawPtr());
      VkBuffer b = vertex_buffers_[i]->vk_buffer();
      if (!b) continue;
      VkDeviceSize off = vertex_buffers_[i]->base_offset() + vertex_offsets_[i];
      vkCmdBindVertexBuffers(cmd, i, 1, &b, &off);
    }
    vertex_buffers_dirty_ = false;
  }
}

void DeviceContextVkImpl::Draw(const DrawAttribs& a) {
  if (!pso_ || !pso_->vk_pipeline() || a.NumVertices == 0 || !BindingsComplete()) return;
  FlushGraphicsState();
  vkCmdDraw(cmd_, a.NumVertices, a.NumInstances, a.StartVertexLocation, a.FirstInstanceLocation);
}

void DeviceContextVkImpl::DrawIndexed(const DrawIndexedAttribs& a) {
  if (!pso_ || !pso_->vk_pipeline() || !index_buffer_ || a.NumIndices == 0 || !BindingsComplete()) return;
  FlushGraphicsState();
  WriteUse(index_buffer_.RawPtr());
  if (!index_buffer_->vk_buffer()) return;
  vkCmdBindIndexBuffer(cmd_, index_buffer_->vk_buffer(), index_buffer_->base_offset() + index_offset_,
                       a.IndexType == VT_UINT16 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
  vkCmdDrawIndexed(cmd_, a.NumIndices, a.NumInstances, a.FirstIndexLocation, int32_t(a.BaseVertex),
                   a.FirstInstanceLocation);
}

void DeviceContextVkImpl::DispatchCompute(const DispatchComputeAttribs& a) {
  if (!pso_ || !pso_->vk_pipeline() || !BindingsComplete()) return;
  EndRendering();
  RecommitStale();
  VkCommandBuffer cmd = GetVkCommandBuffer();
  BindPipelineIfNeeded();
  BindResources();
  vkCmdDispatch(cmd, a.ThreadGroupCountX, a.ThreadGroupCountY, a.ThreadGroupCountZ);
  Barrier();
}

void DeviceContextVkImpl::ClearRenderTarget(ITextureView* v, const float* rgba, RESOURCE_STATE_TRANSITION_MODE) {
  auto* view = static_cast<TextureViewVkImpl*>(v);
  if (!view) return;
  // A transfer, outside rendering (also when the image is in the transfer
  // layout already and no barrier ends it).
  EndRendering();
  TransitionImageLayout(view->texture(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkClearColorValue c{};
  if (rgba) std::memcpy(c.float32, rgba, sizeof(float) * 4);
  const auto& d = view->GetDesc();
  VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, d.MostDetailedMip, 1, d.FirstArraySlice,
                                std::max(1u, d.NumArraySlices)};
  if (view->texture()->GetDesc().Type == RESOURCE_DIM_TEX_3D) range.baseArrayLayer = 0, range.layerCount = 1;
  vkCmdClearColorImage(GetVkCommandBuffer(), view->texture()->GetVkImage(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                       &c, 1, &range);
  Barrier();
}

void DeviceContextVkImpl::ClearDepthStencil(ITextureView* v, CLEAR_DEPTH_STENCIL_FLAGS flags, float depth,
                                            Uint8 stencil, RESOURCE_STATE_TRANSITION_MODE) {
  auto* view = static_cast<TextureViewVkImpl*>(v);
  if (!view) return;
  EndRendering();
  TransitionImageLayout(view->texture(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkClearDepthStencilValue c{depth, stencil};
  VkImageAspectFlags all = view->texture()->aspect();
  VkImageAspectFlags a = 0;
  if (flags & CLEAR_DEPTH_FLAG) a |= VK_IMAGE_ASPECT_DEPTH_BIT;
  if (flags & CLEAR_STENCIL_FLAG) a |= VK_IMAGE_ASPECT_STENCIL_BIT;
  a &= all;
  if (!a) return;
  const auto& d = view->GetDesc();
  VkImageSubresourceRange range{a, d.MostDetailedMip, 1, d.FirstArraySlice, std::max(1u, d.NumArraySlices)};
  vkCmdClearDepthStencilImage(GetVkCommandBuffer(), view->texture()->GetVkImage(),
                              VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &c, 1, &range);
  Barrier();
}

void DeviceContextVkImpl::BeginQuery(IQuery* q) {
  auto* query = static_cast<QueryVkImpl*>(q);
  if (!query) return;
  const QUERY_TYPE t = query->GetDesc().Type;
  VkCommandBuffer cmd = GetVkCommandBuffer();
  // Resets are outside rendering; an occlusion query then spans the rendering
  // that follows and ends outside it too.
  EndRendering();
  vkCmdResetQueryPool(cmd, query->pool(), 0, t == QUERY_TYPE_DURATION ? 2 : 1);
  if (t == QUERY_TYPE_OCCLUSION || t == QUERY_TYPE_BINARY_OCCLUSION) {
    vkCmdBeginQuery(cmd, query->pool(), 0,
                    t == QUERY_TYPE_OCCLUSION && device_->occlusion_precise() ? VK_QUERY_CONTROL_PRECISE_BIT : 0);
  } else if (t == QUERY_TYPE_DURATION) {
    vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, query->pool(), 0);
  }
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
    vkCmdResetQueryPool(cmd, query->pool(), 0, 1);
    vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, query->pool(), 0);
  } else if (t == QUERY_TYPE_DURATION) {
    if (query->state_ == 1) vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, query->pool(), 1);
  }
  query->state_ = 2;
  query->end_submission_ = next_value_.load();
}

void DeviceContextVkImpl::UpdateBuffer(IBuffer* pb, Uint64 offset, Uint64 size, const void* data,
                                       RESOURCE_STATE_TRANSITION_MODE mode) {
  auto* b = static_cast<BufferVkImpl*>(pb);
  if (!b || !data || size == 0 || offset + size > b->GetDesc().Size) return;
  EndRendering();
  VkCommandBuffer cmd = GetVkCommandBuffer();
  WriteUse(b);
  if (!b->vk_buffer()) return;
  offset += b->base_offset();
  if (size <= 65536 && size % 4 == 0 && offset % 4 == 0) {
    vkCmdUpdateBuffer(cmd, b->vk_buffer(), offset, size, data);
  } else {
    BufferDesc sd;
    sd.Name = "update staging";
    sd.Size = size;
    sd.Usage = USAGE_STAGING;
    sd.CPUAccessFlags = CPU_ACCESS_WRITE;
    RefCntAutoPtr<IBuffer> staging;
    device_->CreateBuffer(sd, nullptr, &staging);
    if (!staging) return;
    auto* s = staging.RawPtr<BufferVkImpl>();
    std::memcpy(s->mapped(), data, size);
    VkBufferCopy copy{0, offset, size};
    vkCmdCopyBuffer(cmd, s->vk_buffer(), b->vk_buffer(), 1, &copy);
    WriteUse(s);
  }
  NoteBufferState(b, RESOURCE_STATE_COPY_DEST, mode);
  Barrier();
}

void DeviceContextVkImpl::CopyBuffer(IBuffer* src, Uint64 src_off, RESOURCE_STATE_TRANSITION_MODE src_mode,
                                     IBuffer* dst, Uint64 dst_off, Uint64 size, RESOURCE_STATE_TRANSITION_MODE dst_mode) {
  auto* s = static_cast<BufferVkImpl*>(src);
  auto* d = static_cast<BufferVkImpl*>(dst);
  if (!s || !d || size == 0) return;
  EndRendering();
  WriteUse(s);
  WriteUse(d);
  if (!s->vk_buffer() || !d->vk_buffer()) return;
  VkBufferCopy copy{s->base_offset() + src_off, d->base_offset() + dst_off, size};
  vkCmdCopyBuffer(GetVkCommandBuffer(), s->vk_buffer(), d->vk_buffer(), 1, &copy);
  NoteBufferState(s, RESOURCE_STATE_COPY_SOURCE, src_mode);
  NoteBufferState(d, RESOURCE_STATE_COPY_DEST, dst_mode);
  Barrier();
}

void DeviceContextVkImpl::MapBuffer(IBuffer* pb, MAP_TYPE, MAP_FLAGS flags, void*& out) {
  out = nullptr;
  auto* b = static_cast<BufferVkImpl*>(pb);
  if (!b) return;
  if (b->is_dynamic()) {
    // Discard takes a fresh range of the ring: commands recorded before keep
    // reading the range they were given. No-overwrite keeps the current one
    // (the caller writes only where no pending command reads). A map with
    // neither flag also moves, with the contents copied, so that it never
    // writes under a command the GPU has yet to run.
    if (flags & MAP_FLAG_DISCARD) {
      if (!RenewDynamic(b, BufferVkImpl::Fill::kNothing)) return;
    } else if (!b->has_allocation()) {
      if (!RenewDynamic(b, BufferVkImpl::Fill::kInitial)) return;
    } else if (!(flags & MAP_FLAG_NO_OVERWRITE)) {
      if (!RenewDynamic(b, BufferVkImpl::Fill::kPrevious)) return;
    }
    out = b->mapped();
    return;
  }
  if (!b->mapped()) return;
  // Discarding a buffer the GPU may still read gives it fresh storage, so the
  // commands already recorded keep the old contents.
  if ((flags & MAP_FLAG_DISCARD) && b->last_use >= GetCompletedFenceValue() + 1 && b->last_use != 0) {
    if (!b->Renew()) return;
    b->last_use = 0;
    vertex_buffers_dirty_ = true;
  }
  out = b->mapped();
}

void DeviceContextVkImpl::UnmapBuffer(IBuffer*, MAP_TYPE) {}

void DeviceContextVkImpl::UpdateTexture(ITexture* pt, Uint32 mip, Uint32 slice, const Box& box,
                                        const TextureSubResData& sub, RESOURCE_STATE_TRANSITION_MODE,
                                        RESOURCE_STATE_TRANSITION_MODE) {
  auto* t = static_cast<TextureVkImpl*>(static_cast<ITextureVk*>(pt));
  if (!t || t->is_staging()) return;
  Uint32 block = 1;
  Uint32 bytes = TexFormatBytes(t->GetDesc().Format, &block);
  Uint32 w = box.MaxX - box.MinX, h = box.MaxY - box.MinY, d = std::max(1u, box.MaxZ - box.MinZ);
  Uint64 row = Uint64((w + block - 1) / block) * bytes;
  Uint32 rows = (h + block - 1) / block;
  Uint64 size = row * rows * d;
  if (size == 0) return;
  BufferDesc sd;
  sd.Name = "texture upload";
  sd.Size = size;
  sd.Usage = USAGE_STAGING;
  sd.CPUAccessFlags = CPU_ACCESS_WRITE;
  RefCntAutoPtr<IBuffer> staging;
  IBuffer* src = nullptr;
  Uint64 src_offset = 0;
  Uint64 src_row = row;
  if (sub.pSrcBuffer) {
    src = static_cast<IBuffer*>(sub.pSrcBuffer);
    src_offset = sub.SrcOffset;
    src_row = sub.Stride ? sub.Stride : row;
  } else {
    if (!sub.pData) return;
    device_->CreateBuffer(sd, nullptr, &staging);
    if (!staging) return;
    auto* s = staging.RawPtr<BufferVkImpl>();
    const uint8_t* in = static_cast<const uint8_t*>(sub.pData);
    Uint64 stride = sub.Stride ? sub.Stride : row;
    Uint64 depth_stride = sub.DepthStride ? sub.DepthStride : stride * rows;
    for (Uint32 z = 0; z < d; ++z)
      for (Uint32 y = 0; y < rows; ++y)
        std::memcpy(static_cast<uint8_t*>(s->mapped()) + (z * rows + y) * row, in + z * depth_stride + y * stride, row);
    src = staging;
  }
  TransitionImageLayout(t, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkBufferImageCopy c{};
  auto* src_buffer = static_cast<BufferVkImpl*>(src);
  WriteUse(src_buffer);
  if (!src_buffer->vk_buffer()) return;
  c.bufferOffset = src_buffer->base_offset() + src_offset;
  c.bufferRowLength = uint32_t(src_row / bytes * block);
  // Uploads to a depth-stencil image fill its depth.
  const VkImageAspectFlags aspect =
      (t->aspect() & VK_IMAGE_ASPECT_DEPTH_BIT) ? VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT) : t->aspect();
  c.imageSubresource = {aspect, mip, t->GetDesc().Type == RESOURCE_DIM_TEX_3D ? 0 : slice, 1};
  c.imageOffset = {int32_t(box.MinX), int32_t(box.MinY), int32_t(box.MinZ)};
  c.imageExtent = {w, h, d};
  vkCmdCopyBufferToImage(GetVkCommandBuffer(), src_buffer->vk_buffer(), t->GetVkImage(),
                         VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
  Barrier();
}

void DeviceContextVkImpl::CopyTexture(const CopyTextureAttribs& a) {
  auto* s = static_cast<TextureVkImpl*>(static_cast<ITextureVk*>(a.pSrcTexture));
  auto* d = static_cast<TextureVkImpl*>(static_cast<ITextureVk*>(a.pDstTexture));
  if (!s || !d || s->is_staging()) return;
  const TextureDesc& sd = s->GetDesc();
  Box box;
  if (a.pSrcBox) {
    box = *a.pSrcBox;
  } else {
    box.MaxX = std::max(1u, sd.Width >> a.SrcMipLevel);
    box.MaxY = std::max(1u, sd.Height >> a.SrcMipLevel);
    box.MaxZ = sd.Type == RESOURCE_DIM_TEX_3D ? std::max(1u, sd.Depth >> a.SrcMipLevel) : 1;
  }
  VkExtent3D extent{box.MaxX - box.MinX, box.MaxY - box.MinY, std::max(1u, box.MaxZ - box.MinZ)};
  TransitionImageLayout(s, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  // Copies of depth-stencil images take the depth aspect.
  VkImageAspectFlags aspect =
      (s->aspect() & VK_IMAGE_ASPECT_DEPTH_BIT) ? VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT) : s->aspect();
  VkImageSubresourceLayers src_layers{aspect, a.SrcMipLevel, sd.Type == RESOURCE_DIM_TEX_3D ? 0 : a.SrcSlice, 1};
  VkCommandBuffer cmd = GetVkCommandBuffer();
  if (d->is_staging()) {
    Uint64 row = 0;
    Uint64 off = d->StagingOffset(a.DstMipLevel, a.DstSlice, &row, nullptr);
    Uint32 block = 1;
    Uint32 bytes = TexFormatBytes(d->GetDesc().Format, &block);
    VkBufferImageCopy c{};
    c.bufferOffset = off + (Uint64(a.DstY) / block) * row + (a.DstX / block) * bytes;
    c.bufferRowLength = uint32_t(row / bytes * block);
    c.imageSubresource = src_layers;
    c.imageOffset = {int32_t(box.MinX), int32_t(box.MinY), int32_t(box.MinZ)};
    c.imageExtent = extent;
    vkCmdCopyImageToBuffer(cmd, s->GetVkImage(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, d->staging_buffer(), 1, &c);
  } else {
    TransitionImageLayout(d, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkImageCopy c{};
    c.srcSubresource = src_layers;
    c.srcOffset = {int32_t(box.MinX), int32_t(box.MinY), int32_t(box.MinZ)};
    c.dstSubresource = {aspect, a.DstMipLevel, d->GetDesc().Type == RESOURCE_DIM_TEX_3D ? 0 : a.DstSlice, 1};
    c.dstOffset = {int32_t(a.DstX), int32_t(a.DstY), int32_t(a.DstZ)};
    c.extent = extent;
    vkCmdCopyImage(cmd, s->GetVkImage(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, d->GetVkImage(),
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
  }
  Barrier();
}

void DeviceContextVkImpl::MapTextureSubresource(ITexture* pt, Uint32 mip, Uint32 slice, MAP_TYPE, MAP_FLAGS,
                                                const Box*, MappedTextureSubresource& out) {
  out = MappedTextureSubresource{};
  auto* t = static_cast<TextureVkImpl*>(static_cast<ITextureVk*>(pt));
  if (!t || !t->is_staging() || !t->staging_mapped()) return;
  Uint64 row = 0, sp = 0;
  Uint64 off = t->StagingOffset(mip, slice, &row, &sp);
  out.pData = static_cast<uint8_t*>(t->staging_mapped()) + off;
  out.Stride = row;
  out.DepthStride = sp;
}

void DeviceContextVkImpl::UnmapTextureSubresource(ITexture*, Uint32, Uint32) {}

}  // namespace Diligent
