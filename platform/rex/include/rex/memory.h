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
// Thread safety: the mapping is fixed after construction; reads and writes of
// guest data follow the guest's own synchronisation.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace rex::memory {

inline constexpr uint32_t kPhysicalSize = 0x20000000u;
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

  // Bump allocation of guest memory for the runtime's heap and for tests.
  uint32_t AllocVirtual(uint32_t size, uint32_t alignment = 0x1000);
  uint32_t AllocPhysical(uint32_t size, uint32_t alignment = 0x1000);  // returns a 0xA0000000-view address

 private:
  uint8_t* base_ = nullptr;
  size_t reserved_ = 0;
  int physical_fd_ = -1;
  std::mutex mutex_;
  std::vector<std::pair<size_t, InvalidationCallback>> callbacks_;
  size_t next_callback_id_ = 1;
  uint32_t next_virtual_ = 0x40000000u;
  uint32_t next_physical_ = 0x00100000u;
};

}  // namespace rex::memory
