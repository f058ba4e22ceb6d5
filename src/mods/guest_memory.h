// The mods' access to the running title's guest memory: big-endian loads and
// stores for data the game itself just used, and guarded reads and writes for
// addresses found in guest data. Every host address comes from
// rex::memory::HostOffset, the one translation the renderer uses as well
// (native_x_renderer GuestPointer): addresses at or above 0xE0000000 lie
// 0x1000 bytes higher in the host view.
//
// Safe to call from several game threads at once.
#pragma once
#include <cstdint>

#include "rex/memory.h"
#include "state/guest_reads.h"

namespace fsvelvetine {

// The running title's guest memory, or null when the kernel state, its memory
// object or the memory's base is missing. Fetched at each call.
rex::memory::Memory* GuestMemory();
// The host address of guest address 0 in the virtual view, or null.
uint8_t* GuestBase();

// Unguarded big-endian access for hooks that read data the game itself just
// used. Offsets are added in 32-bit arithmetic, as the guest would, so a
// damaged address still lands inside the 4 GiB reservation.
inline uint8_t* GuestPtr(uint8_t* base, uint32_t address, uint32_t offset = 0) {
  return native_x_renderer::GuestPointer(base, static_cast<uint32_t>(address + offset));
}
uint32_t Load32(uint8_t* base, uint32_t address, uint32_t offset = 0);
uint8_t Load8(uint8_t* base, uint32_t address, uint32_t offset = 0);
float LoadFloat(uint8_t* base, uint32_t address, uint32_t offset = 0);
void Store32(uint8_t* base, uint32_t address, uint32_t offset, uint32_t value);
void StoreFloat(uint8_t* base, uint32_t address, uint32_t offset, float value);

// Guarded access: refused (read gives 0, write stores nothing) when guest
// memory is missing, when address + size (32-bit) is 0x10000 or less (low
// addresses and ranges that run past the end of the 4 GiB space), or when the
// host range is not readable (writable) memory. The access itself cannot
// fault. A write to a page watched for the GPU side reports it first.
bool GuestRangeReadable(uint32_t address, uint32_t size);
uint8_t ReadGuestByte(uint32_t address);
uint32_t ReadGuestWord(uint32_t address);
void WriteGuestWord(uint32_t address, uint32_t value);
// The same write, telling whether the value was stored.
bool TryWriteGuestWord(uint32_t address, uint32_t value);

}  // namespace fsvelvetine
