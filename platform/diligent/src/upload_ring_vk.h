// The upload ring of a device context: where dynamic buffers live. Every map
// with MAP_FLAG_DISCARD takes a fresh aligned range from the current chunk, a
// large host-visible buffer; the ranges taken before stay as they were for
// the commands that read them. A chunk that is full is retired, and used
// again only once the GPU finished every submission that used it and no
// dynamic buffer still has its contents there. When no retired chunk is free
// the ring grows by a chunk instead of waiting for the GPU, and chunks left
// spare for a number of frames go back to the device's memory.
//
// Thread: the context's own, except the chunk references that dynamic
// buffers drop when they are released (on any thread).
#pragma once
#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "memory_vk.h"

namespace Diligent {

class RenderDeviceVkImpl;

struct UploadChunk {
  UploadChunk(RenderDeviceVkImpl* device, VkBuffer buffer, const MemoryBlock& block, VkDeviceSize size);
  ~UploadChunk();  // its buffer and memory go once the GPU is done with what was submitted
  UploadChunk(const UploadChunk&) = delete;
  UploadChunk& operator=(const UploadChunk&) = delete;

  RenderDeviceVkImpl* device;
  VkBuffer buffer;
  MemoryBlock block;
  VkDeviceSize size;
  VkDeviceSize used = 0;  // bytes handed out since the chunk was (re)started
  uint64_t last_use = 0;  // submission value of the last command that may read it
  uint64_t last_frame = 0;  // the ring's frame in which it last served allocations
  // Dynamic buffers whose current contents lie in the chunk: it cannot be
  // started again while one of them could still be bound without a new map.
  std::atomic<uint32_t> pins{0};
  uint8_t* mapped() const { return static_cast<uint8_t*>(block.mapped); }
};

// A range of a chunk: a dynamic buffer's current contents.
struct UploadAllocation {
  std::shared_ptr<UploadChunk> chunk;
  VkDeviceSize offset = 0;
  VkDeviceSize size = 0;
  uint8_t* mapped() const { return chunk ? chunk->mapped() + offset : nullptr; }
  VkBuffer buffer() const { return chunk ? chunk->buffer : VK_NULL_HANDLE; }
};

class UploadRingVk {
 public:
  // `chunk_size`: bytes of a standard chunk; an allocation above half of it
  // gets a chunk of its own size. `idle_frames`: frames a spare chunk stays
  // unused before it is freed.
  void Initialize(RenderDeviceVkImpl* device, VkDeviceSize chunk_size, uint32_t idle_frames);
  ~UploadRingVk();

  // A range of `size` bytes at a multiple of `alignment`, to be read by the
  // submission `submission` (and later ones that mark their use). `completed`
  // is the last submission the GPU finished. False when the device has no
  // memory left.
  bool Allocate(VkDeviceSize size, VkDeviceSize alignment, uint64_t submission, uint64_t completed,
                UploadAllocation& out);
  // A frame ended: chunks spare for longer than the idle frames are freed.
  void EndFrame(uint64_t completed);
  // Drops every chunk no buffer holds (the context is going).
  void Clear();

  struct Statistics {
    uint64_t chunks = 0;          // chunks the ring holds
    uint64_t bytes = 0;           // their total size
    uint64_t chunks_created = 0;  // over the ring's life
    uint64_t chunks_reused = 0;
    uint64_t chunks_freed = 0;
    uint64_t allocations = 0;
  };
  const Statistics& statistics() const { return stats_; }
  VkDeviceSize chunk_size() const { return chunk_size_; }
  void set_idle_frames(uint32_t frames) { idle_frames_ = frames; }
  // For tests: called whenever a retired chunk is started again, with its
  // last use and the completed submission value the ring relied on.
  std::function<void(uint64_t last_use, uint64_t completed)> on_reuse_for_testing;

 private:
  bool Reusable(const UploadChunk& c, uint64_t completed) const {
    return c.pins.load(std::memory_order_acquire) == 0 && c.last_use <= completed;
  }
  // A free retired chunk of at least `size` bytes (the smallest), or a new one.
  std::shared_ptr<UploadChunk> TakeChunk(VkDeviceSize size, uint64_t completed);
  std::shared_ptr<UploadChunk> CreateChunk(VkDeviceSize size);
  void Retire(std::shared_ptr<UploadChunk> chunk);

  RenderDeviceVkImpl* device_ = nullptr;
  VkDeviceSize chunk_size_ = 1u << 20;
  uint32_t idle_frames_ = 120;
  uint64_t frame_ = 1;
  std::shared_ptr<UploadChunk> current_;
  std::vector<std::shared_ptr<UploadChunk>> retired_;
  Statistics stats_;
};

}  // namespace Diligent
