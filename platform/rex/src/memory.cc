/*
 * Maps the 4 GiB guest address space into one host reservation and tracks writes to guest physical
 * memory. Three guest views alias a single memory file, so a write through one shows in the
 * others. Watched pages are made read-only in all three; a write to one faults, HandleWriteFault
 * tells the registered callbacks, and the pages become writable again until someone enables
 * watching anew. The watch bits, run count, page protection and physical callbacks change together
 * under the global critical region, while a separate mutex covers the plain invalidation callbacks
 * and the allocators.
 */
#include "rex/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "memory_watch.h"
#include "rex/logging.h"

namespace rex::memory {
namespace {
constexpr uint64_t kAddressSpace = 0x100000000ull;
constexpr uint64_t kOverhang = 0x10000ull;  // the shifted view runs 0x1000 past 4 GiB
constexpr uint64_t kVirtualEnd = 0xA0000000ull;
constexpr uint32_t kWatchPageShift = 12;
constexpr uint32_t kWatchPageCount = kPhysicalSize >> kWatchPageShift;
constexpr uint64_t kViews[] = {0xA0000000ull, 0xC0000000ull, 0xE0000000ull};
}  // namespace

size_t page_size() {
  static const size_t size = [] {
    long v = ::sysconf(_SC_PAGESIZE);
    return v > 0 ? static_cast<size_t>(v) : size_t{4096};
  }();
  return size;
}

// base_ is set only once every mapping has succeeded. A failure on the way leaves it null, and the
// other methods test it to learn whether guest memory exists.
Memory::Memory() {
  reserved_ = kAddressSpace + kOverhang;
  // Reserves the whole range without access first, so the later fixed mappings land at known
  // offsets and cannot replace unrelated host memory.
  void* p = ::mmap(nullptr, reserved_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    REX_LOG_ERROR("core", "guest memory: cannot reserve 4 GiB");
    return;
  }
  auto* base = static_cast<uint8_t*>(p);
  if (::mmap(base, kVirtualEnd, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED,
             -1, 0) == MAP_FAILED) {
    ::munmap(base, reserved_);
    return;
  }
  // An anonymous file rather than plain memory, because only a shared file can be mapped at three
  // addresses with the same contents.
  physical_fd_ = ::memfd_create("guest-physical", MFD_CLOEXEC);
  const uint64_t physical_bytes = kPhysicalSize + 0x1000ull;
  if (physical_fd_ < 0 || ::ftruncate(physical_fd_, static_cast<off_t>(physical_bytes)) != 0) {
    REX_LOG_ERROR("core", "guest memory: cannot create physical memory");
    ::munmap(base, reserved_);
    return;
  }
  const uint64_t views[] = {0xA0000000ull, 0xC0000000ull, 0xE0000000ull};
  for (uint64_t view : views) {
    // Only the last view maps the extra page; in the others it would lie beyond the physical size.
    uint64_t length = view == 0xE0000000ull ? physical_bytes : kPhysicalSize;
    if (::mmap(base + view, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, physical_fd_, 0) == MAP_FAILED) {
      REX_LOG_ERROR("core", "guest memory: cannot map the physical view at {:#x}", view);
      ::munmap(base, reserved_);
      ::close(physical_fd_);
      physical_fd_ = -1;
      return;
    }
  }
  base_ = base;
  // The bits start at zero: no page is watched.
  watched_pages_ = std::make_unique<std::atomic<uint64_t>[]>(kWatchPageCount / 64);
}

Memory::~Memory() {
  // Must come before the unmapping, so the fault handler no longer knows this object when its
  // memory goes away.
  if (registered_for_faults_) watch::Unregister(this);
  if (base_) ::munmap(base_, reserved_);
  if (physical_fd_ >= 0) ::close(physical_fd_);
}

bool Memory::ContainsHost(const void* host, size_t size) const {
  auto p = reinterpret_cast<uintptr_t>(host);
  auto b = reinterpret_cast<uintptr_t>(base_);
  // Compares by subtraction because p + size could wrap. The size test comes first so that
  // reserved_ - size cannot wrap either.
  return base_ && p >= b && size <= reserved_ && p - b <= reserved_ - size;
}

size_t Memory::AddInvalidationCallback(InvalidationCallback callback) {
  std::lock_guard lock(mutex_);
  size_t id = next_callback_id_++;
  callbacks_.emplace_back(id, std::move(callback));
  return id;
}

void Memory::RemoveInvalidationCallback(size_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(callbacks_, [id](const auto& c) { return c.first == id; });
}

void Memory::InvalidatePhysical(uint32_t physical, uint32_t length) {
  std::vector<InvalidationCallback> copy;
  {
    std::lock_guard lock(mutex_);
    // Callbacks run from a copy with the mutex released, so they may add or remove callbacks. One
    // removed meanwhile can still be called this once.
    for (auto& c : callbacks_) copy.push_back(c.second);
  }
  for (auto& c : copy) c(physical, length);
  TriggerPhysicalMemoryCallbacks(physical, length, true);
}

void* Memory::RegisterPhysicalMemoryInvalidationCallback(PhysicalMemoryInvalidationCallback callback,
                                                          void* context) {
  if (!callback) return nullptr;
  std::lock_guard lock(global_critical_region_);
  // Each record has its own heap allocation, so the address handed out as the handle survives
  // growth of the vector.
  physical_callbacks_.push_back(std::make_unique<PhysicalCallback>(PhysicalCallback{callback, context}));
  return physical_callbacks_.back().get();
}

void Memory::UnregisterPhysicalMemoryInvalidationCallback(void* handle) {
  std::lock_guard lock(global_critical_region_);
  std::erase_if(physical_callbacks_, [handle](const auto& c) { return c.get() == handle; });
}

bool Memory::IsPhysicalPageWatched(uint32_t physical_page) const {
  // Pages past the end count as unwatched, so callers can ask about page + 1 without checking for
  // the last page.
  if (!base_ || physical_page >= kWatchPageCount) return false;
  // One bit per page, 64 to a word: page 70 is bit 6 of word 1.
  return (watched_pages_[physical_page >> 6].load(std::memory_order_relaxed) >> (physical_page & 63)) & 1;
}

bool Memory::ProtectPages(uint32_t first_page, uint32_t page_count, bool watched) {
  const int prot = watched ? PROT_READ : PROT_READ | PROT_WRITE;
  const uint64_t offset = static_cast<uint64_t>(first_page) << kWatchPageShift;
  const uint64_t bytes = static_cast<uint64_t>(page_count) << kWatchPageShift;
  bool ok = true;
  // The mprotect call stands before && ok so that a failure in one view does not skip the views
  // after it.
  for (uint64_t view : kViews) ok = ::mprotect(base_ + view + offset, bytes, prot) == 0 && ok;
  if (!ok && !watched) {
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true))
      REX_LOG_ERROR("core", "guest memory: pages {:#x}-{:#x} cannot be made writable again", offset,
                    offset + bytes - 1);
  }
  return ok;
}

void Memory::SetWatchBit(uint32_t page, bool watched) {
  std::atomic<uint64_t>& word = watched_pages_[page >> 6];
  const uint64_t bit = uint64_t{1} << (page & 63);
  // Each run of watched pages is one more mapping in each view.
  const int neighbours = (page > 0 && IsPhysicalPageWatched(page - 1)) + IsPhysicalPageWatched(page + 1);
  if (watched) {
    word.fetch_or(bit, std::memory_order_relaxed);
    // A lone page adds a run, a page beside one run adds none, and a page filling the gap between
    // two runs gives 1 - 2 = -1, as they merge. The count holds only if the bit really changes, so
    // callers test it first.
    watched_runs_ += 1 - neighbours;
  } else {
    word.fetch_and(~bit, std::memory_order_relaxed);
    watched_runs_ -= 1 - neighbours;
  }
}

void Memory::EnablePhysicalMemoryAccessCallbacks(uint32_t physical_start, uint32_t length,
                                                 bool enable_invalidation_notifications, bool enable_data_providers) {
  (void)enable_data_providers;
  if (!base_ || length == 0 || physical_start >= kPhysicalSize) return;
  const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(physical_start) + length, kPhysicalSize);
  const uint32_t first = physical_start >> kWatchPageShift;
  // Ranges widen to whole pages: start 0x1800 with length 0x1000 ends at 0x2800 and covers pages 1
  // and 2. Using end - 1 keeps out the next page when the range ends on a boundary.
  const uint32_t last = static_cast<uint32_t>((end - 1) >> kWatchPageShift);
  const bool watch = enable_invalidation_notifications;
  std::lock_guard lock(global_critical_region_);
  if (watch) {
    if (!registered_for_faults_) registered_for_faults_ = watch::Register(this);
    // Another handler installed after ours would see the faults first.
    watch::EnsureHandlerFirst();
  }
  // Pages that could not be watched; their callbacks hear of them at once,
  // so nobody relies on a write being reported there.
  std::vector<std::pair<uint32_t, uint32_t>> refused;
  auto refuse = [&refused](uint32_t page, uint32_t count) {
    // Adjacent refused pages are joined, so the callbacks get one range instead of a call per
    // page.
    if (!refused.empty() && refused.back().first + refused.back().second == page) refused.back().second += count;
    else refused.emplace_back(page, count);
  };
  uint32_t run_start = 0, run_length = 0;
  auto flush = [&] {
    if (!run_length) return;
    if (!ProtectPages(run_start, run_length, watch) && watch) {
      // Some views may already be read-only when another one fails, so both the bits and the
      // protection are rolled back before the pages are refused.
      for (uint32_t p = run_start; p < run_start + run_length; ++p) SetWatchBit(p, false);
      ProtectPages(run_start, run_length, false);
      refuse(run_start, run_length);
    }
    run_length = 0;
  };
  for (uint32_t page = first; page <= last; ++page) {
    // Pages already in the wanted state are left alone. This keeps the run count right and breaks
    // the pending run, as the next page no longer adjoins it.
    if (IsPhysicalPageWatched(page) == watch) continue;
    if (watch) {
      // Too many separate runs would pass the kernel's limit on mappings;
      // a page that would start a new run is refused.
      const bool left = page > 0 && IsPhysicalPageWatched(page - 1);
      const bool right = IsPhysicalPageWatched(page + 1);
      if (!left && !right && watched_runs_ >= kMaxWatchedRuns) {
        // Growing or joining existing runs stays allowed at the limit, since it does not raise the
        // count.
        flush();
        refuse(page, 1);
        continue;
      }
    }
    // Set before the protection changes, so that the next page in the loop counts this one as its
    // left neighbour.
    SetWatchBit(page, watch);
    if (run_length && run_start + run_length == page) {
      ++run_length;
      continue;
    }
    flush();
    run_start = page;
    run_length = 1;
  }
  // The loop applies a run only when the next one starts, so the last is still pending here.
  flush();
  if (!refused.empty()) {
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true))
      REX_LOG_WARN("core", "guest memory: too many separately watched ranges; some pages are reported as changed "
                           "at once instead of being watched");
    for (auto [page, count] : refused)
      TriggerLocked(page << kWatchPageShift, count << kWatchPageShift, true, 0xFFFFFFFFu);
  }
}

// The caller must hold the global critical region. The result is the span from the lowest to the
// highest page unwatched, which may include pages that were not watched, or {0, 0} if nothing
// changed.
std::pair<uint32_t, uint32_t> Memory::TriggerLocked(uint32_t physical_start, uint32_t length, bool exact_range,
                                                    uint32_t forced_page) {
  const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(physical_start) + length, kPhysicalSize);
  // What every callback gave up; with no callback, everything.
  uint64_t give_start = 0, give_end = kPhysicalSize;
  for (const auto& c : physical_callbacks_) {
    auto [s, l] = c->callback(c->context, physical_start, static_cast<uint32_t>(end - physical_start), exact_range);
    // Narrows to the part every callback agrees to release: 0x1000-0x5000 and 0x3000-0x7000 leave
    // 0x3000-0x5000. If they do not overlap, the end falls to or below the start and unwatch does
    // nothing.
    give_start = std::max<uint64_t>(give_start, s);
    give_end = std::min<uint64_t>(give_end, static_cast<uint64_t>(s) + l);
  }
  uint32_t lowest = 0xFFFFFFFFu, highest = 0;
  // Unwatches the watched pages of [s, e) (bytes), in runs, skipping empty words.
  auto unwatch = [&](uint64_t s, uint64_t e) {
    if (e <= s) return;
    uint32_t page = static_cast<uint32_t>(s >> kWatchPageShift);
    const uint32_t last = static_cast<uint32_t>((e - 1) >> kWatchPageShift);
    uint32_t run_start = 0, run_length = 0;
    while (page <= last) {
      std::atomic<uint64_t>& word = watched_pages_[page >> 6];
      uint64_t bits = word.load(std::memory_order_relaxed);
      if (!bits) {
        // Jumps to the first page of the next word: from page 70, (70 | 63) + 1 is 128.
        page = (page | 63) + 1;
        continue;
      }
      const uint64_t bit = uint64_t{1} << (page & 63);
      if (bits & bit) {
        SetWatchBit(page, false);
        lowest = std::min(lowest, page);
        highest = std::max(highest, page);
        if (run_length && run_start + run_length == page) {
          ++run_length;
        } else {
          if (run_length) ProtectPages(run_start, run_length, false);
          run_start = page;
          run_length = 1;
        }
      }
      ++page;
    }
    if (run_length) ProtectPages(run_start, run_length, false);
  };
  // The written range is unwatched whatever the callbacks answered, since they have just been told
  // about it.
  unwatch(physical_start, end);
  if (forced_page < kWatchPageCount)
    unwatch(static_cast<uint64_t>(forced_page) << kWatchPageShift, static_cast<uint64_t>(forced_page + 1) << kWatchPageShift);
  unwatch(give_start, give_end);
  if (lowest > highest) return {0, 0};
  return {lowest << kWatchPageShift, (highest - lowest + 1) << kWatchPageShift};
}

std::pair<uint32_t, uint32_t> Memory::TriggerPhysicalMemoryCallbacks(uint32_t physical_start, uint32_t length,
                                                                     bool exact_range) {
  if (!base_ || length == 0 || physical_start >= kPhysicalSize) return {0, 0};
  std::lock_guard lock(global_critical_region_);
  return TriggerLocked(physical_start, length, exact_range, 0xFFFFFFFFu);
}

// A host system call that writes to a read-only page fails with EFAULT instead of raising a
// signal, so HandleWriteFault would not help it. This reports the change and lifts the watch
// beforehand.
bool Memory::PrepareKernelWrite(uint32_t guest_address, uint64_t length) {
  if (!base_ || !IsGuestRange(guest_address, length)) return false;
  if (length == 0) return true;
  const uint64_t end = static_cast<uint64_t>(guest_address) + length;
  // Each physical view the range touches, as a physical range.
  for (uint64_t view : kViews) {
    const uint64_t view_end = view == 0xE0000000ull ? 0x100000000ull : view + 0x20000000ull;
    // A range can cross views: 0x2000 bytes at 0xBFFFF000 are handled as 0x1000 bytes in each of
    // the first two.
    const uint64_t s = std::max<uint64_t>(guest_address, view), e = std::min(end, view_end);
    if (s >= e) continue;
    const uint32_t physical = GuestToPhysical(static_cast<uint32_t>(s));
    if (physical >= kPhysicalSize) continue;
    const uint64_t span = std::min<uint64_t>(e - s, kPhysicalSize - physical);
    // Nothing to do where no page of the range is watched.
    bool any = false;
    for (uint32_t page = physical >> kWatchPageShift, last = static_cast<uint32_t>((physical + span - 1) >> kWatchPageShift);
         page <= last && !any; ++page)
      any = IsPhysicalPageWatched(page);
    if (any) TriggerPhysicalMemoryCallbacks(physical, static_cast<uint32_t>(span), true);
  }
  return true;
}

int64_t Memory::PhysicalPageOfHost(uintptr_t host_address) const {
  const uintptr_t b = reinterpret_cast<uintptr_t>(base_);
  if (!base_ || host_address < b + 0xA0000000ull) return -1;
  // Takes the offset from the start of whichever view holds the address, so 0xA0003000, 0xC0003000
  // and 0xE0003000 all give page 3.
  const uint64_t v = host_address - b;
  uint64_t physical;
  if (v < 0xC0000000ull) physical = v - 0xA0000000ull;
  else if (v < 0xE0000000ull) physical = v - 0xC0000000ull;
  else physical = v - 0xE0000000ull;
  // The extra page at the end of the last view has no watch bit.
  if (physical >= kPhysicalSize) return -1;
  return static_cast<int64_t>(physical >> kWatchPageShift);
}

bool Memory::HandleWriteFault(uintptr_t host_address) {
  const int64_t page = PhysicalPageOfHost(host_address);
  // False means that the fault has nothing to do with watched memory.
  if (page < 0) return false;
  std::lock_guard lock(global_critical_region_);
  if (!IsPhysicalPageWatched(static_cast<uint32_t>(page))) {
    // Another thread made the page writable between the fault and here; the
    // write goes ahead when the instruction runs again. The protection is set
    // once more in case the bit and the protection ever disagreed.
    return ProtectPages(static_cast<uint32_t>(page), 1, false);
  }
  // Passing false for exact_range tells the callbacks that the range is only the page hit, not the
  // bytes written. Naming the page as forced makes sure it becomes writable, or the same store
  // would fault again.
  TriggerLocked(static_cast<uint32_t>(page) << kWatchPageShift, 1u << kWatchPageShift, false,
                static_cast<uint32_t>(page));
  handled_write_faults_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

uint32_t Memory::AllocVirtual(uint32_t size, uint32_t alignment) {
  std::lock_guard lock(mutex_);
  // Rounds up to the alignment, which must be a power of two: from 0x1001 with 0x1000 this gives
  // 0x2000. The position only moves forward.
  uint32_t a = (next_virtual_ + alignment - 1) & ~(alignment - 1);
  // The sum is taken in 64 bits so a large size cannot wrap past the limit. Zero reports failure
  // and leaves the position unchanged.
  if (static_cast<uint64_t>(a) + size > 0x80000000ull) return 0;
  next_virtual_ = a + size;
  return a;
}

uint32_t Memory::AllocPhysical(uint32_t size, uint32_t alignment) {
  std::lock_guard lock(mutex_);
  uint32_t a = (next_physical_ + alignment - 1) & ~(alignment - 1);
  if (static_cast<uint64_t>(a) + size > kPhysicalSize) return 0;
  next_physical_ = a + size;
  // Counts offsets in physical memory but returns an address in the first view, so a success is
  // never 0, even at offset 0.
  return 0xA0000000u + a;
}

}  // namespace rex::memory
