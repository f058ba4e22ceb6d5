#include "mods/guest_memory.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "fsv/endian.h"
#include "rex/system/kernel_state.h"

namespace fsvelvetine {

rex::memory::Memory* GuestMemory() {
  auto* state = rex::system::kernel_state();
  if (!state) return nullptr;
  auto* memory = state->memory();
  if (!memory || !memory->virtual_membase()) return nullptr;
  return memory;
}

uint8_t* GuestBase() {
  auto* memory = GuestMemory();
  return memory ? memory->virtual_membase() : nullptr;
}

uint32_t Load32(uint8_t* base, uint32_t address, uint32_t offset) {
  return fsv::LoadBE32(GuestPtr(base, address, offset));
}
uint8_t Load8(uint8_t* base, uint32_t address, uint32_t offset) { return *GuestPtr(base, address, offset); }
float LoadFloat(uint8_t* base, uint32_t address, uint32_t offset) {
  return fsv::LoadBEFloat(GuestPtr(base, address, offset));
}
void Store32(uint8_t* base, uint32_t address, uint32_t offset, uint32_t value) {
  fsv::StoreBE32(GuestPtr(base, address, offset), value);
}
void StoreFloat(uint8_t* base, uint32_t address, uint32_t offset, float value) {
  fsv::StoreBEFloat(GuestPtr(base, address, offset), value);
}

namespace {

// The range test that every guarded access starts with: a low address, or a
// value that would run past the end of the 4 GiB space, is refused before any
// memory is touched.
bool AddressAllowed(uint32_t address, uint32_t size) {
  uint32_t end = address + size;  // 32-bit on purpose: wrapping is refused too
  return end > 0x10000u && rex::memory::Memory::IsGuestRange(address, size);
}

// Copies between guest memory and a local buffer through the kernel, which
// reports an unmapped or protected page as a short copy instead of a fault.
// This answers the same question as a region query followed by the access,
// without a gap between the two.
//
// Where a sandbox refuses these calls, the copy falls back to a plain one
// within the guest reservation, which the runtime maps whole.
std::atomic<bool> kernel_copy_refused{false};

bool KernelCopy(rex::memory::Memory* memory, void* local, void* remote, size_t size, bool write) {
  if (!kernel_copy_refused.load(std::memory_order_relaxed)) {
    iovec l{local, size};
    iovec r{remote, size};
    ssize_t n = write ? ::process_vm_writev(::getpid(), &l, 1, &r, 1, 0)
                      : ::process_vm_readv(::getpid(), &l, 1, &r, 1, 0);
    if (n >= 0 || (errno != EPERM && errno != ENOSYS)) return n == static_cast<ssize_t>(size);
    kernel_copy_refused.store(true, std::memory_order_relaxed);
  }
  if (!memory->ContainsHost(remote, size)) return false;
  if (write) std::memcpy(remote, local, size);
  else std::memcpy(local, remote, size);
  return true;
}

// A guest range is contiguous in the host view except where it crosses
// 0xE0000000, above which the view is shifted by 0x1000: such a range is
// copied in two parts.
bool GuardedCopy(rex::memory::Memory* memory, uint32_t address, uint8_t* local, uint32_t size, bool write) {
  constexpr uint32_t kShifted = 0xE0000000u;
  if (address < kShifted && size > kShifted - address) {
    const uint32_t first = kShifted - address;
    return GuardedCopy(memory, address, local, first, write) &&
           GuardedCopy(memory, kShifted, local + first, size - first, write);
  }
  // The kernel cannot write a page watched for the GPU side (it is
  // read-only until the watch reports the write): report it first.
  if (write && !memory->PrepareKernelWrite(address, size)) return false;
  return KernelCopy(memory, local, memory->TranslateVirtual(address), size, write);
}

bool GuardedRead(uint32_t address, void* out, uint32_t size) {
  rex::memory::Memory* memory = GuestMemory();
  if (!memory || !AddressAllowed(address, size)) return false;
  return GuardedCopy(memory, address, static_cast<uint8_t*>(out), size, false);
}

}  // namespace

bool GuestRangeReadable(uint32_t address, uint32_t size) {
  uint8_t scratch[64];
  if (size > sizeof(scratch)) {
    // Larger ranges are tested in slices.
    for (uint32_t done = 0; done < size; done += sizeof(scratch)) {
      uint32_t n = std::min<uint32_t>(sizeof(scratch), size - done);
      if (!AddressAllowed(address, size) || !GuardedRead(address + done, scratch, n)) return false;
    }
    return true;
  }
  return GuardedRead(address, scratch, size);
}

uint8_t ReadGuestByte(uint32_t address) {
  uint8_t v = 0;
  return GuardedRead(address, &v, 1) ? v : 0;
}

uint32_t ReadGuestWord(uint32_t address) {
  uint8_t bytes[4];
  return GuardedRead(address, bytes, 4) ? fsv::LoadBE32(bytes) : 0;
}

bool TryWriteGuestWord(uint32_t address, uint32_t value) {
  rex::memory::Memory* memory = GuestMemory();
  if (!memory || !AddressAllowed(address, 4)) return false;
  uint8_t bytes[4];
  fsv::StoreBE32(bytes, value);
  return GuardedCopy(memory, address, bytes, 4, true);
}

void WriteGuestWord(uint32_t address, uint32_t value) { TryWriteGuestWord(address, value); }

}  // namespace fsvelvetine
