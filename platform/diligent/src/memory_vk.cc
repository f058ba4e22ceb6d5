/*
 * Hands out ranges of Vulkan device memory, cutting smaller requests from shared pages and giving
 * large ones a memory object of their own. Allocate picks a memory type, then either asks the
 * driver directly or tries the pages of the pool for that type and kind, adding a page when none
 * has room; Free takes the same path back. Pools and statistics are shared by the calling threads
 * under one mutex. Initialize has to run before the first Allocate, and blocks have to be freed
 * before ReleaseAll, which drops the pages they point into.
 */
#include "memory_vk.h"

#include "common_vk.h"

#include <algorithm>
#include <string>

namespace Diligent {

namespace {
// Atomic because it spans all allocators and because large allocations change it without holding a
// mutex.
std::atomic<uint64_t> g_live_memory_objects{0};
}

uint64_t LiveDeviceMemoryObjects() { return g_live_memory_objects.load(); }

// Reports only on the step from non-negative to negative, so a count that stays below zero is not
// reported again. From 10, Add(-16) gives -6 and reports; Add(-4) then gives -10 silently.
void MemoryCounter::Add(int64_t delta, const char* what) {
  const bool was_negative = value_ < 0;
  value_ += delta;
  if (value_ < 0 && !was_negative) {
    ReportLayerFault(std::string("device memory counted below zero (") + what + " " + std::to_string(value_) +
                     "): a release was counted twice");
  }
}

void FreeRanges::Reset(VkDeviceSize size) {
  by_offset_.clear();
  by_size_.clear();
  if (size) Insert(0, size);
}

// Both indexes must hold the same ranges, so changes go through Insert and Erase. emplace keeps an
// existing key, so an old range at the same offset has to be erased first.
void FreeRanges::Insert(VkDeviceSize offset, VkDeviceSize size) {
  by_offset_.emplace(offset, size);
  by_size_.emplace(size, offset);
}

void FreeRanges::Erase(std::map<VkDeviceSize, VkDeviceSize>::iterator it) {
  // The size index goes first: its key is read through the iterator that the next line
  // invalidates.
  by_size_.erase({it->second, it->first});
  by_offset_.erase(it);
}

VkDeviceSize FreeRanges::Take(VkDeviceSize want, VkDeviceSize alignment) {
  if (want == 0) return UINT64_MAX;
  alignment = std::max<VkDeviceSize>(1, alignment);
  // Any range of want + alignment - 1 bytes holds an aligned block, so the
  // smallest of those is the answer unless a smaller range happens to be
  // aligned well enough; only ranges between the two sizes are tried one
  // by one, smallest first.
  auto fits = [&](VkDeviceSize offset, VkDeviceSize size) {
    const VkDeviceSize start = (offset + alignment - 1) / alignment * alignment;
    // The padding is compared first because the unsigned subtraction would wrap when the aligned
    // start lies past the range. Offset 10, size 20, alignment 64: padding 54 exceeds 20, so it
    // does not fit.
    return start - offset <= size && size - (start - offset) >= want;
  };
  // For want 100 and alignment 64 this is 163, since at most 63 bytes are lost to padding.
  const VkDeviceSize sure = want + alignment - 1;
  auto chosen = by_size_.end();
  for (auto it = by_size_.lower_bound({want, 0}); it != by_size_.end() && it->first < sure; ++it)
    if (fits(it->second, it->first)) {
      chosen = it;
      break;
    }
  if (chosen == by_size_.end()) chosen = by_size_.lower_bound({sure, 0});
  if (chosen == by_size_.end()) return UINT64_MAX;
  const VkDeviceSize range_start = chosen->second, range_size = chosen->first;
  const VkDeviceSize start = (range_start + alignment - 1) / alignment * alignment;
  // Splits the range into up to three pieces. Range 10 of size 200, want 100, alignment 64: start
  // 64, before 54, after 46, so [10, 64) and [164, 210) stay free.
  const VkDeviceSize before = start - range_start, after = range_size - before - want;
  // Erased before the pieces go in, as the front piece has the same offset as the whole range.
  Erase(by_offset_.find(range_start));
  if (before) Insert(range_start, before);
  if (after) Insert(start + want, after);
  return start;
}

// Keeps free ranges from touching each other. With [0, 64) and [128, 256) free, Give(64, 64) first
// joins the right neighbour to 192 bytes, then the left one, leaving [0, 256).
void FreeRanges::Give(VkDeviceSize offset, VkDeviceSize bytes) {
  auto next = by_offset_.lower_bound(offset);
  if (next != by_offset_.end() && next->first == offset + bytes) {
    bytes += next->second;
    auto after = std::next(next);
    Erase(next);
    next = after;
  }
  if (next != by_offset_.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == offset) {
      offset = prev->first;
      bytes += prev->second;
      Erase(prev);
    }
  }
  Insert(offset, bytes);
}

void MemoryAllocatorVk::Initialize(VkDevice device, const VkPhysicalDeviceMemoryProperties& properties,
                                   VkDeviceSize device_page_size, VkDeviceSize host_page_size) {
  device_ = device;
  properties_ = properties;
  device_page_size_ = device_page_size;
  host_page_size_ = host_page_size;
}

MemoryAllocatorVk::~MemoryAllocatorVk() { ReleaseAll(); }

void MemoryAllocatorVk::ReleaseAll() {
  std::lock_guard lock(mutex_);
  // Pages still here are empty spares once every resource gave its range back.
  for (auto& [key, pool] : pools_)
    for (auto& page : pool.pages) {
      FreeMemoryObject(page->memory, page->mapped != nullptr);
    }
  pools_.clear();
}

int MemoryAllocatorVk::PickType(uint32_t type_bits, VkMemoryPropertyFlags wanted) const {
  for (uint32_t i = 0; i < properties_.memoryTypeCount; ++i)
    if ((type_bits & (1u << i)) && (properties_.memoryTypes[i].propertyFlags & wanted) == wanted) return int(i);
  return -1;
}

bool MemoryAllocatorVk::AllocateMemoryObject(uint32_t type, VkDeviceSize size, VkDeviceMemory& memory,
                                             void*& mapped) {
  VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  ai.allocationSize = size;
  ai.memoryTypeIndex = type;
  if (vkAllocateMemory(device_, &ai, nullptr, &memory) != VK_SUCCESS) {
    // A null handle makes Free treat the caller's block as empty.
    memory = VK_NULL_HANDLE;
    return false;
  }
  ++g_live_memory_objects;
  mapped = nullptr;
  // Mapped once for the object's whole life, since Vulkan allows one mapping at a time and the
  // blocks of a page share it. A failed mapping does not fail the allocation; it only leaves the
  // pointer null.
  if ((properties_.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) &&
      vkMapMemory(device_, memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS)
    mapped = nullptr;
  return true;
}

void MemoryAllocatorVk::FreeMemoryObject(VkDeviceMemory memory, bool mapped) {
  if (!memory) return;
  if (mapped) vkUnmapMemory(device_, memory);
  vkFreeMemory(device_, memory, nullptr);
  --g_live_memory_objects;
}

void MemoryAllocatorVk::CountPage(bool host_visible, int64_t bytes) {
  if (host_visible) stats_.host_visible_allocated.Add(bytes, "host-visible bytes allocated");
  else stats_.device_local_allocated.Add(bytes, "device-local bytes allocated");
  stats_.allocations.Add(bytes > 0 ? 1 : -1, "memory objects");
}

// A range of a page counts only as in use, because the page's bytes were counted as allocated when
// it was made.
void MemoryAllocatorVk::Count(const MemoryBlock& b, int64_t sign, bool whole_allocation) {
  const int64_t bytes = sign * int64_t(b.size);
  if (b.host_visible) stats_.host_visible_used.Add(bytes, "host-visible bytes in use");
  else stats_.device_local_used.Add(bytes, "device-local bytes in use");
  if (whole_allocation) CountPage(b.host_visible, bytes);
}

bool MemoryAllocatorVk::Allocate(const VkMemoryRequirements& req, VkMemoryPropertyFlags wanted, MemoryKind kind,
                                 MemoryBlock& out) {
  out = MemoryBlock{};
  int type = PickType(req.memoryTypeBits, wanted);
  if (type < 0 && (wanted & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT))
    type = PickType(req.memoryTypeBits, wanted & ~VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (type < 0) return false;
  const VkMemoryPropertyFlags flags = properties_.memoryTypes[type].propertyFlags;
  out.device_local = (flags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) != 0;
  out.host_visible = (flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0;
  out.size = req.size;
  const VkDeviceSize page_size = out.host_visible ? host_page_size_ : device_page_size_;
  const VkDeviceSize alignment = std::max<VkDeviceSize>(1, req.alignment);

  // A resource above half a page has memory of its own.
  if (page_size == 0 || req.size > page_size / 2) {
    void* mapped = nullptr;
    if (!AllocateMemoryObject(uint32_t(type), req.size, out.memory, mapped)) return false;
    out.mapped = mapped;
    std::lock_guard lock(mutex_);
    Count(out, +1, true);
    return true;
  }

  std::lock_guard lock(mutex_);
  Pool& pool = pools_[{uint32_t(type), kind}];
  for (auto& page : pool.pages) {
    const VkDeviceSize offset = page->Take(req.size, alignment);
    if (offset == UINT64_MAX) continue;
    out.memory = page->memory;
    out.offset = offset;
    out.page = page.get();
    out.mapped = page->mapped ? static_cast<uint8_t*>(page->mapped) + offset : nullptr;
    Count(out, +1, false);
    return true;
  }
  auto page = std::make_unique<MemoryPage>();
  page->size = page_size;
  page->type = uint32_t(type);
  page->kind = kind;
  if (!AllocateMemoryObject(uint32_t(type), page_size, page->memory, page->mapped)) return false;
  page->free.Reset(page_size);
  CountPage(out.host_visible, +int64_t(page_size));
  // A new page is free from offset 0, which suits any alignment, so a nonzero request of at most
  // half a page fits.
  const VkDeviceSize offset = page->Take(req.size, alignment);
  out.memory = page->memory;
  out.offset = offset;
  out.page = page.get();
  out.mapped = page->mapped ? static_cast<uint8_t*>(page->mapped) + offset : nullptr;
  Count(out, +1, false);
  pool.pages.push_back(std::move(page));
  return true;
}

void MemoryAllocatorVk::Free(MemoryBlock& block) {
  if (!block.memory) return;
  if (!block.page) {
    FreeMemoryObject(block.memory, block.mapped != nullptr);
    std::lock_guard lock(mutex_);
    Count(block, -1, true);
    block = MemoryBlock{};
    return;
  }
  std::lock_guard lock(mutex_);
  MemoryPage* page = block.page;
  page->Give(block.offset, block.size);
  Count(block, -1, false);
  // An empty page goes back to the driver unless it is its pool's only
  // empty one, which stays as a spare against churn.
  if (page->used == 0) {
    Pool& pool = pools_[{page->type, page->kind}];
    const bool other_empty = std::any_of(pool.pages.begin(), pool.pages.end(), [&](const auto& p) {
      return p.get() != page && p->used == 0;
    });
    if (other_empty) {
      FreeMemoryObject(page->memory, page->mapped != nullptr);
      CountPage(block.host_visible, -int64_t(page->size));
      // Destroys the page, so its handle and size are used before this.
      pool.pages.erase(std::find_if(pool.pages.begin(), pool.pages.end(),
                                    [&](const auto& p) { return p.get() == page; }));
    }
  }
  block = MemoryBlock{};
}

MemoryAllocatorVk::Statistics MemoryAllocatorVk::GetStatistics() {
  std::lock_guard lock(mutex_);
  return stats_;
}

}  // namespace Diligent
