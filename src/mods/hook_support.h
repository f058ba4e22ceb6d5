// What every hook of the game's fixes and mods shares: the guest memory of the
// running title, big-endian guest loads and stores, the guarded reads and
// writes for addresses found in guest data, the "core" logger, and the seams
// (clock, sleep, renderer and start-up services) that tests script.
//
// Hooks run on any game thread; everything here is safe to call from several
// threads at once.
#pragma once
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "rex/logging.h"
#include "rex/memory.h"
#include "rex/ppc/context.h"
#include "rex/system/kernel_state.h"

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
  return base + static_cast<uint32_t>(address + offset);
}
uint32_t Load32(uint8_t* base, uint32_t address, uint32_t offset = 0);
uint8_t Load8(uint8_t* base, uint32_t address, uint32_t offset = 0);
float LoadFloat(uint8_t* base, uint32_t address, uint32_t offset = 0);
void Store32(uint8_t* base, uint32_t address, uint32_t offset, uint32_t value);
void StoreFloat(uint8_t* base, uint32_t address, uint32_t offset, float value);

// Guarded access: refused (read gives 0, write stores nothing) when guest
// memory is missing, when address + size (32-bit) is 0x10000 or less (low
// addresses and ranges that run past the end of the 4 GiB space), or when the
// host range is not readable (writable) memory. The access itself cannot fault.
bool GuestRangeReadable(uint32_t address, uint32_t size);
uint8_t ReadGuestByte(uint32_t address);
uint32_t ReadGuestWord(uint32_t address);
void WriteGuestWord(uint32_t address, uint32_t value);
// The same write, telling whether the value was stored.
bool TryWriteGuestWord(uint32_t address, uint32_t value);

// The raw 32-bit name key of a lower-cased name (0xFFFFFFFF for "").
uint32_t Key(std::string_view name);

// The "core" logger, registered once; null when the runtime gives none.
spdlog::logger* CoreLogger();

// Steady clock in signed 64-bit nanoseconds.
int64_t NowNs();

// Seams that tests replace. Every member has a real default; Reset restores it.
struct Services {
  std::function<int64_t()> now_ns;
  std::function<void(int64_t microseconds)> precise_sleep_us;
  std::function<void()> cpu_pause;
  std::function<bool()> input_polled_recently;
  std::function<bool()> renderer_on;
  std::function<double()> camera_widening;
  std::function<void(bool)> set_main_activity;
  std::function<void(uint64_t, const std::filesystem::path&, float)> set_texture_replacement;
  std::function<void(const std::filesystem::path&, float)> preload_texture_replacement;
};
// Installs services for tests (members left empty keep their defaults). Not
// for use while hooks run on other threads.
void SetServicesForTesting(const Services& services);
void ResetServicesForTesting();
const Services& CurrentServices();

void PreciseSleepUs(int64_t microseconds);
void CpuPause();

// A bool setting's value copied at its first use and kept for the process.
// The first caller's copy wins; there is no lock, so it cannot deadlock.
class FirstUseCopy {
 public:
  template <typename Read>
  bool Get(Read read) {
    int s = state_.load(std::memory_order_acquire);
    if (s != 0) return s == 2;
    int expected = 0;
    state_.compare_exchange_strong(expected, read() ? 2 : 1, std::memory_order_acq_rel);
    return state_.load(std::memory_order_acquire) == 2;
  }
  void Reset() { state_.store(0); }

 private:
  std::atomic<int> state_{0};  // 0 not copied, 1 false, 2 true
};

// Low 32 bits of a register cell.
inline uint32_t Low32(const PPCRegister& r) { return static_cast<uint32_t>(r.u64); }

}  // namespace fsvelvetine

// Logging of the mods: the logger's level is tested before anything is
// formatted; the message carries its source location.
#define MODS_LOG(level, ...)                                        \
  do {                                                              \
    if (auto* mods_logger_ = ::fsvelvetine::CoreLogger();           \
        mods_logger_ && mods_logger_->should_log(level)) {          \
      SPDLOG_LOGGER_CALL(mods_logger_, level, __VA_ARGS__);         \
    }                                                               \
  } while (0)
#define MODS_LOG_INFO(...) MODS_LOG(spdlog::level::info, __VA_ARGS__)
#define MODS_LOG_WARN(...) MODS_LOG(spdlog::level::warn, __VA_ARGS__)
#define MODS_LOG_ERROR(...) MODS_LOG(spdlog::level::err, __VA_ARGS__)
