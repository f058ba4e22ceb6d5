// Reads of big-endian guest memory through the guest memory base that every
// recompiled function receives. Addresses at or above 0xE0000000 are 0x1000
// bytes higher in the host view; a physical address p is read at guest address
// 0xA0000000 + p.
#pragma once
#include <cstdint>

#include "fsv/endian.h"
#include "rex/memory.h"

namespace native_x_renderer {

inline const uint8_t* GuestPointer(const uint8_t* base, uint32_t guest) {
  return base + rex::memory::HostOffset(guest);
}
inline uint8_t* GuestPointer(uint8_t* base, uint32_t guest) {
  return base + rex::memory::HostOffset(guest);
}
// A word that would reach past the end of guest memory reads as 0.
inline uint32_t GuestWord(const uint8_t* base, uint32_t guest) {
  if (guest > 0xFFFFFFFCu) return 0;
  return fsv::LoadBE<uint32_t>(GuestPointer(base, guest));
}
inline uint64_t GuestDword(const uint8_t* base, uint32_t guest) {
  if (guest > 0xFFFFFFF8u) return 0;
  return fsv::LoadBE<uint64_t>(GuestPointer(base, guest));
}
// n big-endian words into host order; zeros when the range leaves guest memory.
inline void GuestWords(const uint8_t* base, uint32_t guest, uint32_t* out, uint32_t n) {
  if (static_cast<uint64_t>(n) * 4 > 0x100000000ull - guest) {
    for (uint32_t i = 0; i < n; ++i) out[i] = 0;
    return;
  }
  for (uint32_t i = 0; i < n; ++i) out[i] = fsv::LoadBE<uint32_t>(GuestPointer(base, guest + 4 * i));
}
// The guest address at which a physical address is read.
inline uint32_t PhysicalToGuest(uint32_t physical) {
  return 0xA0000000u + (physical & 0x1FFFFFFFu);
}
inline uint32_t ToPhysical(uint32_t guest) { return rex::memory::GuestToPhysical(guest); }
// [guest, guest + size) lies inside guest memory.
inline bool GuestRangeValid(uint32_t guest, uint64_t size) {
  return rex::memory::Memory::IsGuestRange(guest, size);
}

}  // namespace native_x_renderer
