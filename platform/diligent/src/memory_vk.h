// Device memory sub-allocation: resources take ranges of large pages, one set
// of pages per memory type and kind of resource, instead of an allocation of
// their own each. Large resources still get one of their own.
//
// Thread-safe: resources are created and released on any thread.
#pragma once
#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace Diligent {

// Buffers (and staging textures) and optimally tiled images live in separate
// pages, so that no page mixes them (the device's buffer-image granularity).
enum class MemoryKind : uint8_t { kLinear = 0, kOptimal = 1 };

// The free ranges of a page, kept twice: by offset, so that a range given
// back merges with its neighbours, and by size, so that a request finds the
// smallest range that holds it without walking the others. Both stay
// logarithmic however fragmented the page becomes.
class FreeRanges {
 public:
  // Starts with one free range [0, size).
  void Reset(VkDeviceSize size);
  // Best fit: the offset of an aligned range of `size` bytes taken from the
  // smallest free range that holds it, or UINT64_MAX when none does.
  VkDeviceSize Take(VkDeviceSize size, VkDeviceSize alignment);
  // Returns a range taken before; merges it with free neighbours.
  void Give(VkDeviceSize offset, VkDeviceSize size);
  size_t count() const { return by_offset_.size(); }
  const std::map<VkDeviceSize, VkDeviceSize>& by_offset() const { return by_offset_; }

 private:
  void Insert(VkDeviceSize offset, VkDeviceSize size);
  void Erase(std::map<VkDeviceSize, VkDeviceSize>::iterator it);
  std::map<VkDeviceSize, VkDeviceSize> by_offset_;          // offset -> size
  std::set<std::pair<VkDeviceSize, VkDeviceSize>> by_size_;  // (size, offset)
};

// One page: its memory, where it is mapped, and its free ranges.
struct MemoryPage {
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkDeviceSize size = 0;
  uint32_t type = 0;
  MemoryKind kind = MemoryKind::kLinear;
  void* mapped = nullptr;
  VkDeviceSize used = 0;
  FreeRanges free;

  // The range's offset, or UINT64_MAX when none is large enough.
  VkDeviceSize Take(VkDeviceSize bytes, VkDeviceSize alignment) {
    const VkDeviceSize offset = free.Take(bytes, alignment);
    if (offset != UINT64_MAX) used += bytes;
    return offset;
  }
  void Give(VkDeviceSize offset, VkDeviceSize bytes) {
    used -= bytes;
    free.Give(offset, bytes);
  }
};


// A range of device memory a resource is bound to.
struct MemoryBlock {
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkDeviceSize offset = 0;
  VkDeviceSize size = 0;
  bool device_local = false;
  bool host_visible = false;
  void* mapped = nullptr;      // the range's first byte when host-visible
  MemoryPage* page = nullptr;  // null for a resource's own allocation
};

// Live VkDeviceMemory objects of every device of the process.
uint64_t LiveDeviceMemoryObjects();

// A count of bytes or memory objects in use. Only a release counted twice
// takes it below zero: it stays signed, so that such a fault is reported (as
// the layer's faults are, which fails every Vulkan test) and the statistics
// read 0 instead of wrapping round to exabytes.
class MemoryCounter {
 public:
  // `what` names the count in the fault's message.
  void Add(int64_t delta, const char* what);
  int64_t value() const { return value_; }
  uint64_t Read() const { return value_ > 0 ? uint64_t(value_) : 0; }

 private:
  int64_t value_ = 0;
};

class MemoryAllocatorVk {
 public:
  // `page_size` 0: every resource has an allocation of its own.
  void Initialize(VkDevice device, const VkPhysicalDeviceMemoryProperties& properties, VkDeviceSize device_page_size,
                  VkDeviceSize host_page_size);
  ~MemoryAllocatorVk();

  // A range for a resource with those requirements, in a memory type with the
  // wanted properties (device-local is dropped when no type has it).
  bool Allocate(const VkMemoryRequirements& req, VkMemoryPropertyFlags wanted, MemoryKind kind, MemoryBlock& out);
  // Gives the range back (no-op for an empty block); clears the block.
  void Free(MemoryBlock& block);
  // Frees every page; before the device goes, once no resource is left.
  void ReleaseAll();

  struct Statistics {
    MemoryCounter device_local_used, device_local_allocated;
    MemoryCounter host_visible_used, host_visible_allocated;
    MemoryCounter allocations;  // VkDeviceMemory objects: pages and own allocations
  };
  Statistics GetStatistics();

 private:
  struct Pool {
    std::vector<std::unique_ptr<MemoryPage>> pages;
  };
  int PickType(uint32_t type_bits, VkMemoryPropertyFlags wanted) const;
  bool AllocateMemoryObject(uint32_t type, VkDeviceSize size, VkDeviceMemory& memory, void*& mapped);
  void FreeMemoryObject(VkDeviceMemory memory, bool mapped);
  // Bytes in use (a resource's range) and bytes held (a VkDeviceMemory).
  void Count(const MemoryBlock& b, int64_t sign, bool whole_allocation);
  void CountPage(bool host_visible, int64_t bytes);

  VkDevice device_ = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties properties_{};
  VkDeviceSize device_page_size_ = 0, host_page_size_ = 0;
  std::mutex mutex_;
  std::map<std::pair<uint32_t, MemoryKind>, Pool> pools_;
  Statistics stats_;
};

}  // namespace Diligent
