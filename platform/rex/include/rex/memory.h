// Guest memory: the console's 4 GiB address space in one host reservation.
//
//   0x00000000-0x9FFFFFFF  virtual memory (private, readable everywhere)
//   0xA0000000-0xBFFFFFFF  physical memory, 64 KiB-page view
//   0xC0000000-0xDFFFFFFF  physical memory, 16 MiB-page view
//   0xE0000000-0xFFFFFFFF  physical memory, 4 KiB-page view, shifted: guest
//                          address a is host base + a + 0x1000
//
// The three physical views are mapped onto the same 512 MiB of memory, so a
// write through one is seen through the others. Guest data is big-endian:
// use fsv::LoadBE/StoreBE on the host pointers.
//
// Write watching: a range of physical memory can be watched, so that the next
// CPU write to any of its pages, through any of the three views, is reported
// to the registered invalidation callbacks before the write goes ahead. The
// pages are made read-only (mprotect) in all three views; the write faults,
// and the fault handler, which runs before any crash handler, reports the
// page and makes it writable again. Pages that are not watched are never
// protected and cost nothing. The kernel cannot write a protected page (a
// read() into one fails with EFAULT), so code that lets the kernel write guest
// memory calls PrepareKernelWrite first.
//
// Thread safety: the mapping is fixed after construction; reads and writes of
// guest data follow the guest's own synchronisation. Watching and the
// callbacks are under the global critical region (a recursive mutex), which
// the fault handler holds while it calls the callbacks on the writing thread.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace rex::memory {

inline constexpr uint32_t kPhysicalSize = 0x20000000u;
// The host's page size: the unit of write watching.
size_t page_size();
// What GetPhysicalAddress answers for an address without a physical one.
inline constexpr uint32_t kNoPhysicalAddress = 0xFFFFFFFFu;

// The physical address of a guest address in one of the physical views.
inline uint32_t GuestToPhysical(uint32_t guest) {
  return (guest & 0x1FFFFFFFu) + (guest >= 0xE0000000u ? 0x1000u : 0u);
}
// Host offset of a guest address from the virtual base.
inline uint64_t HostOffset(uint32_t guest) {
  return static_cast<uint64_t>(guest) + (guest >= 0xE0000000u ? 0x1000u : 0u);
}

class Memory {
 public:
  Memory();
  ~Memory();
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  bool ok() const { return base_ != nullptr; }

  // Guest address plus this base is the host address (below 0xE0000000).
  uint8_t* virtual_membase() const { return base_; }
  // Physical address plus this base is the host address.
  uint8_t* physical_membase() const { return base_ + 0xA0000000ull; }

  template <typename T = uint8_t>
  T* TranslateVirtual(uint32_t guest) const {
    return reinterpret_cast<T*>(base_ + HostOffset(guest));
  }
  // The physical address behind a guest address: addresses in the physical
  // views (0xA0000000 and above) map as GuestToPhysical does; virtual memory
  // below them is private to its view and has none (kNoPhysicalAddress).
  // The last page of the shifted 4 KiB view gives kPhysicalSize ...
  // kPhysicalSize + 0xFFF, past what TranslatePhysical reaches: callers that
  // write through the physical base check the end against kPhysicalSize.
  uint32_t GetPhysicalAddress(uint32_t guest) const {
    return guest < 0xA0000000u ? kNoPhysicalAddress : GuestToPhysical(guest);
  }

  template <typename T = uint8_t>
  T* TranslatePhysical(uint32_t physical) const {
    return reinterpret_cast<T*>(physical_membase() + physical);
  }

  // True when [guest, guest + size) lies inside guest memory without wrapping
  // past its end. Every guarded read or write checks this first.
  static bool IsGuestRange(uint32_t guest, uint64_t size) {
    return size <= 0x100000000ull - guest;
  }
  // True when the host range lies inside the reservation.
  bool ContainsHost(const void* host, size_t size) const;

  // Physical-memory invalidation: callbacks told when the CPU side writes a
  // physical range the GPU side may have cached (start, length).
  using InvalidationCallback = std::function<void(uint32_t physical, uint32_t length)>;
  size_t AddInvalidationCallback(InvalidationCallback callback);
  void RemoveInvalidationCallback(size_t id);
  void InvalidatePhysical(uint32_t physical, uint32_t length);

  // The lock under which watching, the invalidation callbacks and the
  // graphics pieces' page tables change. Recursive: callbacks run with it held.
  std::recursive_mutex& global_critical_region() { return global_critical_region_; }

  // Physical-memory invalidation callbacks. A callback is told a physical
  // range whose guest data may have changed: exact is false for a CPU write
  // to a watched page (the callback may drop more than the range, for example
  // whole objects around it), true when the range changed for another reason
  // (the kernel is about to write it, it was reprotected or released) and
  // exactly those bytes matter. It returns the physical range (start, length)
  // it no longer needs watched; the pages that every callback gave up, and
  // always the pages of the reported range, stop being watched.
  // (0, 0xFFFFFFFF) gives up everything.
  using PhysicalMemoryInvalidationCallback = std::pair<uint32_t, uint32_t> (*)(void* context, uint32_t physical_start,
                                                                               uint32_t length, bool exact_range);
  // Returns a handle for unregistering; null when the callback is null.
  void* RegisterPhysicalMemoryInvalidationCallback(PhysicalMemoryInvalidationCallback callback, void* context);
  void UnregisterPhysicalMemoryInvalidationCallback(void* handle);
  // Watches (or stops watching) the pages of a physical range. Data providers
  // (memory filled on first access) are not supported here and are ignored.
  // Ranges past the 512 MiB of physical memory are cut at its end.
  void EnablePhysicalMemoryAccessCallbacks(uint32_t physical_start, uint32_t length,
                                           bool enable_invalidation_notifications, bool enable_data_providers);
  // Reports a physical range to the callbacks as the fault handler would
  // (exact as given) and stops watching what they gave up. Returns the range
  // that stopped being watched, (0, 0) when nothing was watched there.
  std::pair<uint32_t, uint32_t> TriggerPhysicalMemoryCallbacks(uint32_t physical_start, uint32_t length,
                                                               bool exact_range);
  // Before the kernel writes [guest, guest + length) (a read() into guest
  // memory, process_vm_writev): exact invalidation of the watched pages there,
  // which are then writable. Virtual memory below the physical views is never
  // watched. False when the range is not inside guest memory.
  bool PrepareKernelWrite(uint32_t guest_address, uint64_t length);
  // Whether a page (physical address >> 12) is watched; for tests and
  // diagnostics.
  bool IsPhysicalPageWatched(uint32_t physical_page) const;
  // Separate runs of watched pages at the most: each is a mapping of its own
  // in each of the three views, the kernel limits a process to about 65530
  // mappings, and the rest of the program (allocators, drivers) needs most
  // of them. A page that would start a run beyond this is reported as
  // changed at once instead of being watched.
  static constexpr int64_t kMaxWatchedRuns = 4096;
  // Write faults this memory handled (watched pages that became writable).
  uint64_t handled_write_faults() const { return handled_write_faults_.load(std::memory_order_relaxed); }

  // The fault handler's entry: true when the address was a watched page of
  // one of the physical views and the write may go ahead.
  bool HandleWriteFault(uintptr_t host_address);

  // Bump allocation of guest memory for the runtime's heap and for tests.
  uint32_t AllocVirtual(uint32_t size, uint32_t alignment = 0x1000);
  uint32_t AllocPhysical(uint32_t size, uint32_t alignment = 0x1000);  // returns a 0xA0000000-view address

 private:
  uint8_t* base_ = nullptr;
  size_t reserved_ = 0;
  int physical_fd_ = -1;
  // Physical page of a host address in one of the physical views, or -1.
  int64_t PhysicalPageOfHost(uintptr_t host_address) const;
  // Sets the pages' protection in all three views (watched: read-only).
  bool ProtectPages(uint32_t first_page, uint32_t page_count, bool watched);
  // Sets or clears a page's watched bit and keeps the count of runs.
  void SetWatchBit(uint32_t page, bool watched);
  std::pair<uint32_t, uint32_t> TriggerLocked(uint32_t physical_start, uint32_t length, bool exact_range,
                                              uint32_t forced_page);

  std::mutex mutex_;
  std::vector<std::pair<size_t, InvalidationCallback>> callbacks_;

  std::recursive_mutex global_critical_region_;
  struct PhysicalCallback {
    PhysicalMemoryInvalidationCallback callback;
    void* context;
  };
  // Stable addresses: the handles are the entries.
  std::vector<std::unique_ptr<PhysicalCallback>> physical_callbacks_;
  // One bit per 4 KiB physical page: watched (read-only in the views).
  std::unique_ptr<std::atomic<uint64_t>[]> watched_pages_;
  std::atomic<uint64_t> handled_write_faults_{0};
  int64_t watched_runs_ = 0;
  bool registered_for_faults_ = false;
  size_t next_callback_id_ = 1;
  uint32_t next_virtual_ = 0x40000000u;
  uint32_t next_physical_ = 0x00100000u;
};

}  // namespace rex::memory
