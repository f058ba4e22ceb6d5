#include "mods/hook_support.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "fsv/crc32.h"
#include "fsv/endian.h"
#include "mods/mods_api.h"
#include "mods/renderer_services.h"
#include "native_x_renderer.h"
#include "players.h"
#include "rex/thread.h"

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

bool GuardedRead(uint32_t address, void* out, uint32_t size) {
  rex::memory::Memory* memory = GuestMemory();
  if (!memory || !AddressAllowed(address, size)) return false;
  return KernelCopy(memory, out, memory->virtual_membase() + address, size, false);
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
  return KernelCopy(memory, bytes, memory->virtual_membase() + address, 4, true);
}

void WriteGuestWord(uint32_t address, uint32_t value) { TryWriteGuestWord(address, value); }

uint32_t Key(std::string_view name) { return fsv::NameKey(name); }

spdlog::logger* CoreLogger() {
  // Registered once; looked up at each use, so a logger the runtime replaces
  // or drops is never used stale.
  static const bool registered = rex::RegisterLogCategory("core") != nullptr;
  (void)registered;
  return rex::GetLoggerRaw("core");
}

namespace {

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The runtime's precise sleep. The waits that need to end close to a moment
// (the vertical blank) stop sleeping short of it and spin the rest
// themselves, so the sleep's timer slack never delays them.
void RealPreciseSleepUs(int64_t microseconds) { rex::thread::PreciseSleep(std::chrono::microseconds(microseconds)); }

void RealPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

Services DefaultServices() {
  Services s;
  s.now_ns = SteadyNs;
  s.precise_sleep_us = RealPreciseSleepUs;
  s.cpu_pause = RealPause;
  s.input_polled_recently = [] { return InputPolledRecently(); };
  s.renderer_on = [] { return native_x_renderer::RendererOn(); };
  s.camera_widening = [] { return native_x_renderer::CameraWidening(); };
  s.set_main_activity = [](bool on) { native_x_renderer::SetMainActivity(on ? 1 : 0); };
  s.set_texture_replacement = [](uint64_t hash, const std::filesystem::path& path, float brightness) {
    native_x_renderer::SetTextureReplacement(hash, path, brightness);
  };
  s.preload_texture_replacement = [](const std::filesystem::path& path, float brightness) {
    native_x_renderer::PreloadTextureReplacement(path, brightness);
  };
  return s;
}

Services& ServicesStorage() {
  static Services services = DefaultServices();
  return services;
}

}  // namespace

void SetServicesForTesting(const Services& replacement) {
  Services s = DefaultServices();
  if (replacement.now_ns) s.now_ns = replacement.now_ns;
  if (replacement.precise_sleep_us) s.precise_sleep_us = replacement.precise_sleep_us;
  if (replacement.cpu_pause) s.cpu_pause = replacement.cpu_pause;
  if (replacement.input_polled_recently) s.input_polled_recently = replacement.input_polled_recently;
  if (replacement.renderer_on) s.renderer_on = replacement.renderer_on;
  if (replacement.camera_widening) s.camera_widening = replacement.camera_widening;
  if (replacement.set_main_activity) s.set_main_activity = replacement.set_main_activity;
  if (replacement.set_texture_replacement) s.set_texture_replacement = replacement.set_texture_replacement;
  if (replacement.preload_texture_replacement) s.preload_texture_replacement = replacement.preload_texture_replacement;
  ServicesStorage() = std::move(s);
}

void ResetServicesForTesting() { ServicesStorage() = DefaultServices(); }
const Services& CurrentServices() { return ServicesStorage(); }

int64_t NowNs() { return ServicesStorage().now_ns(); }
void PreciseSleepUs(int64_t microseconds) { ServicesStorage().precise_sleep_us(microseconds); }
void CpuPause() { ServicesStorage().cpu_pause(); }

}  // namespace fsvelvetine
