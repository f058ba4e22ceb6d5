/*
 * Hands out aligned ranges of mapped Vulkan buffers that the CPU fills and the GPU reads. Allocate
 * advances an offset in current_ or gives a large request a whole chunk, and TakeChunk supplies
 * chunks from retired_ or through CreateChunk. Reuse and the freeing in EndFrame both depend on
 * the completed submission value passed in. Chunks are shared, so dropping one here destroys it
 * only when no allocation still holds it. Initialize must run before the first Allocate, which
 * needs device_.
 */
#include "upload_ring_vk.h"

#include <algorithm>

#include "device_vk.h"

namespace Diligent {

UploadChunk::UploadChunk(RenderDeviceVkImpl* d, VkBuffer b, const MemoryBlock& m, VkDeviceSize s)
    : device(d), buffer(b), block(m), size(s) {}

UploadChunk::~UploadChunk() {
  VkDevice dev = device->GetVkDevice();
  VkBuffer b = buffer;
  MemoryBlock m = block;
  RenderDeviceVkImpl* d = device;
  // The values are captured by copy because the callback may run after this chunk is gone. The
  // buffer is destroyed before the memory bound to it is freed.
  d->SafeRelease([dev, b, m, d]() mutable {
    vkDestroyBuffer(dev, b, nullptr);
    d->FreeMemory(m);
  });
}

void UploadRingVk::Initialize(RenderDeviceVkImpl* device, VkDeviceSize chunk_size, uint32_t idle_frames) {
  device_ = device;
  // Sizes below 64 KiB are raised to it: 4096 becomes 65536.
  chunk_size_ = std::max<VkDeviceSize>(64u << 10, chunk_size);
  idle_frames_ = idle_frames;
}

UploadRingVk::~UploadRingVk() { Clear(); }

void UploadRingVk::Clear() {
  current_.reset();
  retired_.clear();
  // Only the current totals are reset; the lifetime counters stay. A chunk still held by an
  // allocation lives on but is no longer counted.
  stats_.chunks = stats_.bytes = 0;
}

std::shared_ptr<UploadChunk> UploadRingVk::CreateChunk(VkDeviceSize size) {
  VkDevice dev = device_->GetVkDevice();
  VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bci.size = size;
  // A dynamic buffer may be bound in any of these ways.
  bci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT |
              VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT |
              VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT |
              VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT | VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
  bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VkBuffer buffer = VK_NULL_HANDLE;
  if (vkCreateBuffer(dev, &bci, nullptr, &buffer) != VK_SUCCESS) return nullptr;
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(dev, buffer, &req);
  MemoryBlock block;
  // Coherent memory makes CPU writes visible without explicit flushes. A block that came back
  // unmapped is useless here, so it counts as a failure and is returned to the device.
  if (!device_->AllocateMemory(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                               MemoryKind::kLinear, block) ||
      !block.mapped) {
    if (block.memory) device_->FreeMemory(block);
    vkDestroyBuffer(dev, buffer, nullptr);
    return nullptr;
  }
  vkBindBufferMemory(dev, buffer, block.memory, block.offset);
  ++stats_.chunks_created;
  ++stats_.chunks;
  stats_.bytes += size;
  return std::make_shared<UploadChunk>(device_, buffer, block, size);
}

std::shared_ptr<UploadChunk> UploadRingVk::TakeChunk(VkDeviceSize size, uint64_t completed) {
  auto best = retired_.end();
  // Picks the tightest fit: for 192 KiB with free chunks of 1 MiB, 128 KiB and 256 KiB, it takes
  // the 256 KiB one and leaves the largest for bigger requests.
  for (auto it = retired_.begin(); it != retired_.end(); ++it)
    if ((*it)->size >= size && Reusable(**it, completed) && (best == retired_.end() || (*it)->size < (*best)->size))
      best = it;
  if (best != retired_.end()) {
    std::shared_ptr<UploadChunk> chunk = std::move(*best);
    retired_.erase(best);
    if (on_reuse_for_testing) on_reuse_for_testing(chunk->last_use, completed);
    chunk->used = 0;
    ++stats_.chunks_reused;
    return chunk;
  }
  return CreateChunk(size);
}

void UploadRingVk::Retire(std::shared_ptr<UploadChunk> chunk) {
  if (chunk) retired_.push_back(std::move(chunk));
}

bool UploadRingVk::Allocate(VkDeviceSize size, VkDeviceSize alignment, uint64_t submission, uint64_t completed,
                            UploadAllocation& out) {
  out = UploadAllocation{};
  size = std::max<VkDeviceSize>(size, 4);
  alignment = std::max<VkDeviceSize>(alignment, 4);
  std::shared_ptr<UploadChunk> chunk;
  VkDeviceSize offset = 0;
  // With 1 MiB chunks this applies above 512 KiB. Sizes are rounded up to 64 KiB steps, so 600,000
  // bytes takes a chunk of 655,360, which later requests of similar size can reuse.
  if (size > chunk_size_ / 2) {
    // A chunk of its own, retired at once: it serves this allocation only.
    chunk = TakeChunk((size + 0xFFFF) & ~VkDeviceSize(0xFFFF), completed);
    if (!chunk) return false;
    chunk->used = chunk->size;
    Retire(chunk);
  } else {
    // Division rather than a bit mask, so the alignment need not be a power of two: used 100 with
    // alignment 48 gives 144.
    auto fit = [&](const UploadChunk& c) { return (c.used + alignment - 1) / alignment * alignment; };
    if (!current_ || fit(*current_) + size > current_->size) {
      // The move leaves current_ null, so if TakeChunk fails the next call simply tries again. A
      // new chunk always fits the request, which is at most half its size.
      Retire(std::move(current_));
      current_ = TakeChunk(chunk_size_, completed);
      if (!current_) return false;
    }
    chunk = current_;
    offset = fit(*chunk);
    chunk->used = offset + size;
  }
  // The maximum keeps an older submission value from making the chunk look free too early. This
  // also reaches a chunk already in retired_, as both pointers share it.
  chunk->last_use = std::max(chunk->last_use, submission);
  chunk->last_frame = frame_;
  ++stats_.allocations;
  out.chunk = std::move(chunk);
  out.offset = offset;
  out.size = size;
  return true;
}

void UploadRingVk::EndFrame(uint64_t completed) {
  ++frame_;
  auto it = std::remove_if(retired_.begin(), retired_.end(), [&](const std::shared_ptr<UploadChunk>& c) {
    // With 120 idle frames, a chunk last used in frame 10 is kept through frame 130 and freed at
    // 131, if it is unpinned and the GPU is done with it.
    if (!Reusable(*c, completed) || frame_ - c->last_frame <= idle_frames_) return false;
    ++stats_.chunks_freed;
    --stats_.chunks;
    stats_.bytes -= c->size;
    return true;
  });
  retired_.erase(it, retired_.end());
}

}  // namespace Diligent
