/*
 * Tracks, page by page, whether a buffer's copy of physical memory is current and whether the GPU
 * wrote it. Requests turn byte ranges into runs of invalid pages and hand them to UploadRanges.
 * MakeRangeValid sets the bits and enables the memory callbacks, which lead back through
 * Invalidate to clear the bits and tell the global watches. The bits and the watch list are used
 * under the global critical region, which must be recursive because methods here nest. An empty
 * valid_ means not initialised or already shut down.
 */
#include "rex/graphics/shared_memory.h"

#include <algorithm>
#include <bit>

#include "rex/logging.h"

namespace rex::graphics {
namespace {

// The upper bits of the index pick the word and the low six the bit: page 130 is bit 2 of word 2.
bool TestBit(const std::vector<uint64_t>& bits, uint32_t i) { return (bits[i >> 6] >> (i & 63)) & 1; }
// Both ends are inclusive. Whole words are written at once and the edges bit by bit: for 60 to
// 200, bits 60-63 go singly, words 1 and 2 whole, then 192-200 singly.
void SetBits(std::vector<uint64_t>& bits, uint32_t first, uint32_t last, bool value) {
  for (uint32_t i = first; i <= last;) {
    if ((i & 63) == 0 && i + 63 <= last) {
      bits[i >> 6] = value ? ~uint64_t{0} : 0;
      i += 64;
      continue;
    }
    if (value) bits[i >> 6] |= uint64_t{1} << (i & 63);
    else bits[i >> 6] &= ~(uint64_t{1} << (i & 63));
    ++i;
  }
}

}  // namespace

// bit_width of a power of two is its log2 plus one, hence the subtraction: 4096 gives 13 - 1 = 12.
SharedMemory::SharedMemory(memory::Memory& memory) : memory_(memory) {
  // The runtime's page, rounded up to a power of two, is the unit of validity.
  page_size_log2_ = static_cast<uint32_t>(std::bit_width(std::bit_ceil(memory::page_size())) - 1);
}

SharedMemory::~SharedMemory() { ShutdownCommon(); }

bool SharedMemory::InitializeCommon() {
  if (!memory_.ok()) return false;
  std::lock_guard lock(global_critical_region());
  const size_t words = (page_count() + 63) / 64;
  // Everything starts invalid, so the first request for a page finds it in need of upload.
  valid_.assign(words, 0);
  gpu_written_.assign(words, 0);
  // A repeated call resets the bits but keeps the existing registration, so one write is not
  // reported twice.
  if (!memory_callback_handle_)
    memory_callback_handle_ = memory_.RegisterPhysicalMemoryInvalidationCallback(&MemoryInvalidationCallbackThunk, this);
  return true;
}

void SharedMemory::ShutdownCommon() {
  std::lock_guard lock(global_critical_region());
  if (memory_callback_handle_) {
    memory_.UnregisterPhysicalMemoryInvalidationCallback(memory_callback_handle_);
    memory_callback_handle_ = nullptr;
  }
  valid_.clear();
  gpu_written_.clear();
}

void SharedMemory::ClearCache() {
  // A unique_lock, since the watch callbacks are passed the lock itself as their first argument.
  std::unique_lock lock(global_critical_region());
  if (valid_.empty()) return;
  std::fill(valid_.begin(), valid_.end(), 0);
  std::fill(gpu_written_.begin(), gpu_written_.end(), 0);
  // Pages stay watched: their next write reports a page that is already
  // invalid, which costs one fault and changes nothing.
  for (const auto& w : global_watches_) w->callback(lock, w->context, 0, kBufferSize - 1, false);
}

// The caller holds the lock. Runs are pairs of first page and page count, so invalid pages 3, 4
// and 7 give (3, 2) and (7, 1). A run left by an earlier call is extended when the next page
// adjoins it, which needs calls in ascending page order.
void SharedMemory::GatherInvalidRunsLocked(uint32_t first_page, uint32_t last_page,
                                           std::vector<std::pair<uint32_t, uint32_t>>& runs) const {
  uint32_t page = first_page;
  while (page <= last_page) {
    const uint64_t word = valid_[page >> 6];
    if (word == ~uint64_t{0}) {
      // Jumps to the start of the next word: page 70 goes to 127 + 1 = 128.
      page = (page | 63) + 1;
      continue;
    }
    if (TestBit(valid_, page)) {
      ++page;
      continue;
    }
    if (!runs.empty() && runs.back().first + runs.back().second == page) ++runs.back().second;
    else runs.emplace_back(page, 1);
    ++page;
  }
}

bool SharedMemory::RequestRange(uint32_t start, uint32_t length) {
  // One range, as RequestRanges takes it, without its sorted list: the draw
  // path asks for every vertex stream of every draw.
  if (length == 0) return true;
  start &= kBufferSize - 1;
  // Summed in 64 bits so that a large length cannot wrap and slip under the size check.
  const uint64_t end = static_cast<uint64_t>(start) + length;
  if (end > kBufferSize) return false;
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  {
    std::lock_guard lock(global_critical_region());
    if (valid_.empty()) return false;
    GatherInvalidRunsLocked(start >> page_size_log2_, static_cast<uint32_t>((end - 1) >> page_size_log2_), runs);
  }
  if (runs.empty()) return true;
  // The upload starts after the lock above has been released; only the gathering runs under it
  // here.
  return UploadRanges(runs);
}

bool SharedMemory::RequestRanges(std::span<const std::pair<uint32_t, uint32_t>> ranges) {
  // Page runs sorted by start: the requests may come in any order.
  std::vector<std::pair<uint32_t, uint32_t>> pages;
  pages.reserve(ranges.size());
  for (auto [start, length] : ranges) {
    if (length == 0) continue;
    start &= kBufferSize - 1;
    const uint64_t end = static_cast<uint64_t>(start) + length;
    if (end > kBufferSize) return false;
    pages.emplace_back(start >> page_size_log2_, static_cast<uint32_t>((end - 1) >> page_size_log2_));
  }
  if (pages.empty()) return true;
  std::sort(pages.begin(), pages.end());
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  {
    std::lock_guard lock(global_critical_region());
    if (valid_.empty()) return false;
    uint32_t covered_end = 0;  // pages below this were already gathered
    for (auto [first, last] : pages) {
      // Overlapping requests must not list a page twice: after pages 2-5, a request for 4-9 starts
      // at 6.
      first = std::max(first, covered_end);
      if (first > last) continue;
      GatherInvalidRunsLocked(first, last, runs);
      covered_end = std::max(covered_end, last + 1);
    }
  }
  if (runs.empty()) return true;
  return UploadRanges(runs);
}

void SharedMemory::MakeRangeValid(uint32_t start, uint32_t length, bool written_by_gpu) {
  if (length == 0) return;
  start &= kBufferSize - 1;
  // A range past the end is cut short here, whereas the request methods refuse it.
  const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(start) + length, kBufferSize);
  const uint32_t first = start >> page_size_log2_;
  const uint32_t last = static_cast<uint32_t>((end - 1) >> page_size_log2_);
  std::lock_guard lock(global_critical_region());
  if (valid_.empty()) return;
  SetBits(valid_, first, last, true);
  // Written for either value, so making a page valid from the CPU side also removes an old GPU
  // mark.
  SetBits(gpu_written_, first, last, written_by_gpu);
  const uint32_t page_bytes = 1u << page_size_log2_;
  memory_.EnablePhysicalMemoryAccessCallbacks(first << page_size_log2_, (last - first + 1) * page_bytes, true, false);
}

void SharedMemory::RangeWrittenByGpu(uint32_t start, uint32_t length) {
  if (length == 0) return;
  std::unique_lock lock(global_critical_region());
  // Has to come first: it clears the same bits that MakeRangeValid then sets. Holding the lock
  // across both keeps other threads from seeing the range invalid in between.
  InvalidateLocked(lock, start, length, true, true);
  MakeRangeValid(start, length, true);
}

std::pair<uint32_t, uint32_t> SharedMemory::Invalidate(uint32_t start, uint32_t length, bool exact) {
  std::unique_lock lock(global_critical_region());
  return InvalidateLocked(lock, start, length, exact, false);
}

// Returns the first byte and the length of what was reported to the watches, or {0, 0} when
// nothing was done. The bits are cleared for whole pages even when exact is set; exact only keeps
// the reported range to the given bytes.
std::pair<uint32_t, uint32_t> SharedMemory::InvalidateLocked(const std::unique_lock<std::recursive_mutex>& lock,
                                                             uint32_t start, uint32_t length, bool exact,
                                                             bool by_gpu) {
  if (length == 0 || valid_.empty()) return {0, 0};
  start &= kBufferSize - 1;
  const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(start) + length, kBufferSize);
  uint32_t first = start >> page_size_log2_;
  uint32_t last = static_cast<uint32_t>((end - 1) >> page_size_log2_);
  uint32_t range_first = start, range_last = static_cast<uint32_t>(end - 1);
  if (!exact) {
    // A resolve's pages go together: the whole run of GPU-written pages
    // around the range is dropped.
    while (first > 0 && TestBit(gpu_written_, first - 1)) --first;
    while (last + 1 < page_count() && TestBit(gpu_written_, last + 1)) ++last;
    // Widens the report to page bounds. With 4096-byte pages and no GPU-written neighbours, 0x1800
    // with length 0x1000 is reported as 0x1000 to 0x2FFF.
    range_first = std::min(range_first, first << page_size_log2_);
    range_last = std::max(range_last, ((last + 1) << page_size_log2_) - 1);
  }
  SetBits(valid_, first, last, false);
  SetBits(gpu_written_, first, last, false);
  // Watches run with the lock held and must not add or remove watches, as that would change the
  // list during this loop.
  for (const auto& w : global_watches_) w->callback(lock, w->context, range_first, range_last, by_gpu);
  return {range_first, range_last - range_first + 1};
}

std::pair<uint32_t, uint32_t> SharedMemory::MemoryInvalidationCallbackThunk(void* context, uint32_t physical_start,
                                                                            uint32_t length, bool exact_range) {
  return static_cast<SharedMemory*>(context)->Invalidate(physical_start, length, exact_range);
}

void* SharedMemory::RegisterGlobalWatch(GlobalWatchCallback callback, void* context) {
  if (!callback) return nullptr;
  std::lock_guard lock(global_critical_region());
  // Allocated separately so that the address handed out as the handle stays the same when the
  // vector grows.
  global_watches_.push_back(std::make_unique<GlobalWatch>(GlobalWatch{callback, context}));
  return global_watches_.back().get();
}

void SharedMemory::UnregisterGlobalWatch(void* handle) {
  std::lock_guard lock(global_critical_region());
  std::erase_if(global_watches_, [handle](const auto& w) { return w.get() == handle; });
}

bool SharedMemory::IsPageValid(uint32_t page) const {
  std::lock_guard lock(global_critical_region());
  return page < page_count() && !valid_.empty() && TestBit(valid_, page);
}

bool SharedMemory::IsPageGpuWritten(uint32_t page) const {
  std::lock_guard lock(global_critical_region());
  return page < page_count() && !gpu_written_.empty() && TestBit(gpu_written_, page);
}

}  // namespace rex::graphics
