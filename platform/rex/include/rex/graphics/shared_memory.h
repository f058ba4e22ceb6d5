// The base of a host-side copy of the console's 512 MiB of physical memory
// (the guest memory mirror of a GPU backend). It keeps, for every page, whether
// the copy holds the page's current content (valid) and whether the GPU wrote
// the page's data (resolves, memory export). A CPU write to a valid page
// reaches it through the runtime's physical-memory invalidation callback and
// clears the page's valid mark; the next request of the page hands it to the
// subclass's UploadRanges again.
//
// The subclass supplies how invalid pages reach the copy (UploadRanges); it
// must validate a run of pages (MakeRangeValid) before it reads their data from
// guest memory, so that a write landing between the two is never lost.
//
// Threads: requests, validation and the tables are under the guest memory's
// global critical region; the invalidation callback runs on whichever thread
// wrote guest memory, with that region held. UploadRanges is called without
// it. Global watches are called with it held.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "rex/memory.h"

namespace rex::graphics {

class SharedMemory {
 public:
  static constexpr uint32_t kBufferSizeLog2 = 29;
  static constexpr uint32_t kBufferSize = 1u << kBufferSizeLog2;

  explicit SharedMemory(memory::Memory& memory);
  virtual ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  // Drops everything the copy holds: every page becomes invalid.
  virtual void ClearCache();
  // Unregisters the runtime callback and frees the tables; the destructor
  // calls it too. Requests fail afterwards.
  virtual void ShutdownCommon();

  // Sizes the page tables and registers the invalidation callback with the
  // runtime. False when the guest memory has no physical views.
  bool InitializeCommon();

  memory::Memory& memory() const { return memory_; }
  uint32_t page_size_log2() const { return page_size_log2_; }
  uint32_t page_count() const { return kBufferSize >> page_size_log2_; }
  std::recursive_mutex& global_critical_region() const { return memory_.global_critical_region(); }

  // Makes [start, start + length) current in the copy: the runs of its pages
  // that are not valid go to UploadRanges. Addresses are taken modulo
  // 512 MiB; a range that would pass its end is refused (false). True when
  // nothing needed uploading, else what UploadRanges returned.
  bool RequestRange(uint32_t start, uint32_t length);
  // The same for several ranges at once, gathered into one UploadRanges call
  // (overlaps are uploaded once). A refused range fails the whole request.
  bool RequestRanges(std::span<const std::pair<uint32_t, uint32_t>> ranges);

  // Marks the pages of a range valid, sets or clears their GPU-written mark
  // and asks the runtime to report the next CPU write to them.
  void MakeRangeValid(uint32_t start, uint32_t length, bool written_by_gpu);
  // The GPU wrote a range of guest memory itself: the pages are valid with
  // the GPU-written mark, and the global watches are told (invalidated by the
  // GPU) so that caches built from the old data drop it.
  void RangeWrittenByGpu(uint32_t start, uint32_t length);

  // Clears the valid marks of a range. Without exact, the range grows over
  // the neighbouring pages that carry the GPU-written mark (a resolve's data
  // is dropped whole). Calls every global watch with the range and returns it
  // as (start, length); (0, 0) for an empty or refused range.
  std::pair<uint32_t, uint32_t> Invalidate(uint32_t start, uint32_t length, bool exact);

  // Global watches: told of every invalidated range (first and last byte),
  // with the global critical region held.
  using GlobalWatchCallback = void (*)(const std::unique_lock<std::recursive_mutex>& global_lock, void* context,
                                       uint32_t address_first, uint32_t address_last, bool invalidated_by_gpu);
  void* RegisterGlobalWatch(GlobalWatchCallback callback, void* context);
  void UnregisterGlobalWatch(void* handle);

  // Page marks, for tests and diagnostics.
  bool IsPageValid(uint32_t page) const;
  bool IsPageGpuWritten(uint32_t page) const;

 protected:
  // Uploads runs of pages that are not valid: (first page, page count) each,
  // in increasing order and not overlapping. Called without the global
  // critical region held.
  virtual bool UploadRanges(const std::vector<std::pair<uint32_t, uint32_t>>& upload_page_ranges) = 0;

 private:
  static std::pair<uint32_t, uint32_t> MemoryInvalidationCallbackThunk(void* context, uint32_t physical_start,
                                                                       uint32_t length, bool exact_range);
  // Appends the runs of invalid pages of [first, last] to the list, merging
  // with the list's last run. Global critical region held.
  void GatherInvalidRunsLocked(uint32_t first_page, uint32_t last_page,
                               std::vector<std::pair<uint32_t, uint32_t>>& runs) const;
  std::pair<uint32_t, uint32_t> InvalidateLocked(const std::unique_lock<std::recursive_mutex>& lock, uint32_t start,
                                                 uint32_t length, bool exact, bool by_gpu);

  memory::Memory& memory_;
  uint32_t page_size_log2_ = 12;
  // One bit per page each.
  std::vector<uint64_t> valid_;
  std::vector<uint64_t> gpu_written_;
  void* memory_callback_handle_ = nullptr;
  struct GlobalWatch {
    GlobalWatchCallback callback;
    void* context;
  };
  std::vector<std::unique_ptr<GlobalWatch>> global_watches_;
};

}  // namespace rex::graphics
