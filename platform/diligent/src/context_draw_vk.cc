// The immediate context's drawing: render targets and dynamic rendering, the
// pipeline, vertex and index buffers, viewports, scissors and the other
// dynamic state, draws, dispatches and clears.
#include <algorithm>

#include "context_vk.h"

namespace Diligent {

// Safe to call at any time, as it does nothing when rendering is not open. Transfers, dispatches
// and target changes call it before they record; the next draw opens rendering again.
void DeviceContextVkImpl::EndRendering() {
  if (!rendering_) return;
  vkCmdEndRendering(cmd_);
  rendering_ = false;
}

void DeviceContextVkImpl::SetRenderTargets(Uint32 n, ITextureView* const* rtvs, ITextureView* dsv,
                                           RESOURCE_STATE_TRANSITION_MODE) {
  // The attachments are fixed when rendering begins, so the open one must end before they change.
  // The new targets are only recorded here, and rendering on them starts at the next draw.
  EndRendering();
  num_rtvs_ = std::min<Uint32>(n, MAX_RENDER_TARGETS);
  rt_width_ = rt_height_ = 0;
  for (Uint32 i = 0; i < MAX_RENDER_TARGETS; ++i) {
    // Slots past n are cleared as well. UnbindTexture looks through the whole array and would
    // otherwise match a target that is no longer in use.
    rtvs_[i] = (i < num_rtvs_ && rtvs && rtvs[i]) ? static_cast<TextureViewVkImpl*>(rtvs[i]) : nullptr;
    // The size comes from the first target present: with slot 0 null and slot 1 at 512x256, it is
    // 512x256. The depth view gives it only when there is no color target.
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

// If the texture is bound anywhere, all targets are dropped, not just the matching one. This also
// ends rendering and leaves the target size, viewport and scissor at zero until targets are set
// again.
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
  // Layout changes need barriers, which have to be recorded before vkCmdBeginRendering, so every
  // target is moved to its attachment layout first.
  for (Uint32 i = 0; i < num_rtvs_; ++i)
    if (rtvs_[i]) TransitionImageLayout(rtvs_[i]->texture(), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  if (dsv_) TransitionImageLayout(dsv_->texture(), VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
  VkRenderingAttachmentInfo color[MAX_RENDER_TARGETS] = {};
  for (Uint32 i = 0; i < num_rtvs_; ++i) {
    color[i].sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
    // An empty slot keeps its place with a null view. Shader outputs are matched to attachments by
    // index, so closing the gap would send them to the wrong targets.
    color[i].imageView = rtvs_[i] ? rtvs_[i]->vk_view() : VK_NULL_HANDLE;
    color[i].imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    // Rendering may be closed and reopened between two draws by a copy or a dispatch, so earlier
    // contents must be loaded. Clears are separate transfer commands and never a load operation
    // here.
    color[i].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    color[i].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  }
  VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  depth.imageView = dsv_ ? dsv_->vk_view() : VK_NULL_HANDLE;
  depth.imageLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  depth.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
  // Vulkan does not allow an empty render area, so with no targets bound it is 1x1.
  ri.renderArea = {{0, 0}, {std::max(1u, rt_width_), std::max(1u, rt_height_)}};
  ri.layerCount = 1;
  ri.colorAttachmentCount = num_rtvs_;
  ri.pColorAttachments = color;
  // Depth and stencil share one view and one description. Only the aspects in the format are
  // attached, so a depth-only format leaves the stencil pointer null.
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
  // A null pipeline is allowed: it is stored, BindPipelineIfNeeded returns at once, and draws and
  // dispatches do nothing until another is set.
  pso_ = next;
  pso_bound_ = false;
  if (!same_layout) sets_dirty_ = push_dirty_ = true;
  // Bound at once, as resources committed next are laid out for it (and
  // lavapipe reads the bound pipeline when a query begins).
  BindPipelineIfNeeded();
}

void DeviceContextVkImpl::BindPipelineIfNeeded() {
  // Cheap to call repeatedly: SetPipelineState, draws and dispatches all come through here. When
  // no handle exists yet pso_bound_ stays false, so a later call tries again.
  if (pso_bound_ || !pso_) return;
  VkPipeline p = pso_->vk_pipeline();
  if (!p) return;  // still compiling, or failed
  VkCommandBuffer cmd = GetVkCommandBuffer();
  vkCmdBindPipeline(cmd, pso_->bind_point(), p);
  ++binding_counters.pipelines_bound;
  // The states a linked pipeline's parts left out, at every bind.
  if (pso_->linked()) pso_->SetLinkedDynamicState(cmd);
  pso_bound_ = true;
  // Kept beside pso_ because one pipeline object can change its handle when the whole pipeline is
  // swapped in. SetPipelineState compares the two to see that it must bind again.
  bound_pipeline_ = p;
  // A pipeline that has a state static overwrites it: set them all again
  // (binds are at pipeline changes only).
  MarkDynamicStateDirty();
}

void DeviceContextVkImpl::SetVertexBuffers(Uint32 start, Uint32 n, IBuffer* const* buffers, const Uint64* offsets,
                                           RESOURCE_STATE_TRANSITION_MODE mode, SET_VERTEX_BUFFERS_FLAGS flags) {
  // Without the reset flag, slots outside the given range keep their buffers and offsets.
  if (flags & SET_VERTEX_BUFFERS_FLAG_RESET) {
    for (auto& b : vertex_buffers_) b = nullptr;
    num_vertex_buffers_ = 0;
  }
  // Slots from 16 up are dropped: start 14 with n 4 sets slots 14 and 15, and the count below
  // becomes 16.
  for (Uint32 i = 0; i < n && start + i < 16; ++i) {
    vertex_buffers_[start + i] = buffers && buffers[i] ? static_cast<BufferVkImpl*>(buffers[i]) : nullptr;
    NoteBufferState(vertex_buffers_[start + i].RawPtr(), RESOURCE_STATE_VERTEX_BUFFER, mode);
    vertex_offsets_[start + i] = offsets ? offsets[i] : 0;
  }
  // The count only grows until a reset. Slots set to null stay inside it and are skipped when the
  // buffers are bound.
  num_vertex_buffers_ = std::max(num_vertex_buffers_, std::min<Uint32>(start + n, 16));
  vertex_buffers_dirty_ = true;
}

// Only remembers the buffer and offset. Vulkan's bind call also needs the index type, which is
// known only at the draw, so DrawIndexed does the binding.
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
    // Vulkan rejects negative scissor offsets, so they are clamped to 0 and the size is taken from
    // the clamped corner. Left -10 and right 50 give x 0 and width 50; left 60 and right 40 give
    // width 0.
    r.offset = {std::max(0, rects[i].left), std::max(0, rects[i].top)};
    r.extent = {uint32_t(std::max(0, rects[i].right - r.offset.x)), uint32_t(std::max(0, rects[i].bottom - r.offset.y))};
    scissors_.push_back(r);
  }
}

void DeviceContextVkImpl::SetStencilRef(Uint32 ref) {
  // Or-ed rather than assigned, so that setting the same value twice before a draw does not lose a
  // change still waiting to be recorded.
  stencil_dirty_ |= ref != stencil_ref_;
  stencil_ref_ = ref;
}

void DeviceContextVkImpl::SetBlendFactors(const float* f) {
  for (int i = 0; i < 4; ++i) {
    // A null pointer means a factor of 1 in all four channels.
    const float v = f ? f[i] : 1.0f;
    blend_dirty_ |= v != blend_factors_[i];
    blend_factors_[i] = v;
  }
}

// Brings the command buffer up to date before a draw. The order matters: rendering must be open,
// and the pipeline bound before the dynamic state, because a bind marks that state dirty and it
// has to be recorded after.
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
    // Vulkan has no switch for the scissor test, so a pipeline with it disabled gets a rectangle
    // covering the whole target.
    const bool scissor = pso_ && pso_->GetGraphicsPipelineDesc().RasterizerDesc.ScissorEnable;
    // There must be one scissor per viewport. With two viewports and one rectangle set, the second
    // viewport gets the full target.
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
      // Buffers are bound one slot at a time, so empty slots in between are simply passed over.
      if (!vertex_buffers_[i]) continue;
      WriteUse(vertex_buffers_[i].RawPtr());
      VkBuffer b = vertex_buffers_[i]->vk_buffer();
      if (!b) continue;
      // The base offset is read here and not in SetVertexBuffers, so storage that has moved since,
      // as after a discarding map, is picked up.
      VkDeviceSize off = vertex_buffers_[i]->base_offset() + vertex_offsets_[i];
      vkCmdBindVertexBuffers(cmd, i, 1, &b, &off);
    }
    vertex_buffers_dirty_ = false;
  }
}

void DeviceContextVkImpl::Draw(const DrawAttribs& a) {
  // Checked before anything is recorded. While the pipeline has no handle, as when it is still
  // compiling, the draw is silently skipped and pending state stays dirty for the next one.
  if (!pso_ || !pso_->vk_pipeline() || a.NumVertices == 0 || !BindingsComplete()) return;
  FlushGraphicsState();
  vkCmdDraw(cmd_, a.NumVertices, a.NumInstances, a.StartVertexLocation, a.FirstInstanceLocation);
}

void DeviceContextVkImpl::DrawIndexed(const DrawIndexedAttribs& a) {
  if (!pso_ || !pso_->vk_pipeline() || !index_buffer_ || a.NumIndices == 0 || !BindingsComplete()) return;
  FlushGraphicsState();
  WriteUse(index_buffer_.RawPtr());
  if (!index_buffer_->vk_buffer()) return;
  // Bound at every indexed draw, so a changed type, offset or storage needs no dirty flag. The
  // caller's offset is added to the buffer's own base.
  vkCmdBindIndexBuffer(cmd_, index_buffer_->vk_buffer(), index_buffer_->base_offset() + index_offset_,
                       a.IndexType == VT_UINT16 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
  vkCmdDrawIndexed(cmd_, a.NumIndices, a.NumInstances, a.FirstIndexLocation, int32_t(a.BaseVertex),
                   a.FirstInstanceLocation);
}

void DeviceContextVkImpl::DispatchCompute(const DispatchComputeAttribs& a) {
  if (!pso_ || !pso_->vk_pipeline() || !BindingsComplete()) return;
  // Dispatches are not allowed inside dynamic rendering. They use the same pipeline and resource
  // binding as draws, but none of the viewport, scissor or vertex buffer state.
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
  // The clear needs the transfer layout. If the view is also a current target, the next draw moves
  // it back to the attachment layout, as rendering has been ended above.
  TransitionImageLayout(view->texture(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkClearColorValue c{};
  // Null rgba clears to zero in all channels, from the initializer above.
  if (rgba) std::memcpy(c.float32, rgba, sizeof(float) * 4);
  const auto& d = view->GetDesc();
  // Covers one mip and the view's layers in full; viewport and scissor have no effect on it. A
  // layer count of 0 is taken as 1.
  VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, d.MostDetailedMip, 1, d.FirstArraySlice,
                                std::max(1u, d.NumArraySlices)};
  // A 3D image has one array layer, and clearing it clears all depth slices of the mip, whatever
  // slices the view names.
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
  // Vulkan accepts only aspects the image has. Asking for depth and stencil on a depth-only image
  // clears the depth, and asking for stencil alone leaves nothing and returns.
  a &= all;
  if (!a) return;
  const auto& d = view->GetDesc();
  VkImageSubresourceRange range{a, d.MostDetailedMip, 1, d.FirstArraySlice, std::max(1u, d.NumArraySlices)};
  vkCmdClearDepthStencilImage(GetVkCommandBuffer(), view->texture()->GetVkImage(),
                              VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &c, 1, &range);
  Barrier();
}

}  // namespace Diligent
