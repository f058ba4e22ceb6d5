// The immediate context's copies: buffer and texture updates, copies and
// maps.
#include <algorithm>

#include "context_vk.h"

namespace Diligent {

void DeviceContextVkImpl::UpdateBuffer(IBuffer* pb, Uint64 offset, Uint64 size, const void* data,
                                       RESOURCE_STATE_TRANSITION_MODE mode) {
  // Sizes and offsets are checked against the buffer's own description, before base_offset() is
  // added. Null data, a zero size or a range past the end drops the update without touching the
  // command buffer.
  auto* b = static_cast<BufferVkImpl*>(pb);
  if (!b || !data || size == 0 || offset + size > b->GetDesc().Size) return;
  // Vulkan forbids transfer commands inside dynamic rendering. The next draw opens rendering again
  // through BeginRenderingIfNeeded, which loads the targets' contents, so the interruption loses
  // nothing.
  EndRendering();
  VkCommandBuffer cmd = GetVkCommandBuffer();
  WriteUse(b);
  if (!b->vk_buffer()) return;
  // Added before the alignment test below, since Vulkan's rule applies to the offset in the
  // VkBuffer and not to the caller's.
  offset += b->base_offset();
  // vkCmdUpdateBuffer takes at most 65536 bytes, with size and offset both multiples of 4. A
  // 6-byte update, or 64 bytes at offset 2, goes through the staging copy instead.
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
  // Both offsets are relative to each buffer's base_offset(). The ranges are used as given, so the
  // caller must keep them inside the two buffers.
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
  // Cleared first, so that every early return below leaves the caller with null. That is the only
  // sign of failure a map gives.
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
    // Reached only while the fence has not passed the last use: with last_use 7 and 6 completed
    // the storage is renewed, with 7 completed it is reused as it is.
    if (!b->Renew()) return;
    b->last_use = 0;
    // Vertex buffers are bound by handle in FlushGraphicsState, which would otherwise keep the old
    // storage bound. The index buffer needs no such flag, as DrawIndexed binds it at each draw.
    vertex_buffers_dirty_ = true;
  }
  out = b->mapped();
}

// MapBuffer only hands out the mapped() pointer and keeps no record of an open map, so there is
// nothing to undo.
void DeviceContextVkImpl::UnmapBuffer(IBuffer*, MAP_TYPE) {}

void DeviceContextVkImpl::UpdateTexture(ITexture* pt, Uint32 mip, Uint32 slice, const Box& box,
                                        const TextureSubResData& sub, RESOURCE_STATE_TRANSITION_MODE,
                                        RESOURCE_STATE_TRANSITION_MODE) {
  auto* t = static_cast<TextureVkImpl*>(static_cast<ITextureVk*>(pt));
  // Staging textures are backed by a buffer and have no image to copy into; they are written
  // through MapTextureSubresource.
  if (!t || t->is_staging()) return;
  Uint32 block = 1;
  Uint32 bytes = TexFormatBytes(t->GetDesc().Format, &block);
  Uint32 w = box.MaxX - box.MinX, h = box.MaxY - box.MinY, d = std::max(1u, box.MaxZ - box.MinZ);
  // Rows are counted in whole blocks, rounded up. With 4x4 blocks of 16 bytes, a box 10 texels
  // wide takes (10 + 3) / 4 = 3 blocks, so row is 48 bytes.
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
  // Data already in a buffer is copied from there directly, with its own offset and stride.
  // Otherwise the caller's memory is packed into a staging buffer first.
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
    // Drops the caller's padding while copying. With row 48, rows 3, stride 64 and depth_stride
    // 192, the block row z = 1, y = 2 is read at 192 + 128 = 320 and written at (3 + 2) * 48 =
    // 240.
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
  // Vulkan wants the row length in texels, not bytes: 48 bytes of 16-byte, 4-wide blocks give 48 /
  // 16 * 4 = 12.
  c.bufferRowLength = uint32_t(src_row / bytes * block);
  // Uploads to a depth-stencil image fill its depth.
  const VkImageAspectFlags aspect =
      (t->aspect() & VK_IMAGE_ASPECT_DEPTH_BIT) ? VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT) : t->aspect();
  // A 3D image has a single array layer, so its depth slice is chosen by the box's MinZ and the
  // slice argument is ignored.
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
    // Without a box the whole source mip is copied. Each side stays at least 1: a width of 4 at
    // mip 3 shifts to 0 and becomes 1.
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
    // A staging destination is a buffer, so its mip and slice become a byte offset.
    // MapTextureSubresource asks StagingOffset too, and so finds the texels where this copy puts
    // them.
    Uint64 off = d->StagingOffset(a.DstMipLevel, a.DstSlice, &row, nullptr);
    Uint32 block = 1;
    Uint32 bytes = TexFormatBytes(d->GetDesc().Format, &block);
    VkBufferImageCopy c{};
    // The destination position is turned into blocks. With 4x4 blocks of 16 bytes and row 256,
    // DstX = 8 and DstY = 8 add 2 * 256 + 2 * 16 = 544 bytes.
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
    // For a 3D destination the layer must be 0, and DstZ picks the depth instead of DstSlice.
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
  // Zeroed first, so a null pData tells the caller that the map failed, as it does for a texture
  // that is not staging.
  out = MappedTextureSubresource{};
  auto* t = static_cast<TextureVkImpl*>(static_cast<ITextureVk*>(pt));
  if (!t || !t->is_staging() || !t->staging_mapped()) return;
  Uint64 row = 0, sp = 0;
  Uint64 off = t->StagingOffset(mip, slice, &row, &sp);
  // Points at the start of the whole subresource, since the box is ignored. Nothing here waits for
  // the GPU: a caller reading back must first know that the copy has completed.
  out.pData = static_cast<uint8_t*>(t->staging_mapped()) + off;
  out.Stride = row;
  out.DepthStride = sp;
}

void DeviceContextVkImpl::UnmapTextureSubresource(ITexture*, Uint32, Uint32) {}

}  // namespace Diligent
