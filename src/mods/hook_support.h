// What every hook of the game's fixes and mods shares: guest memory access
// (guest_memory.h), the seams tests script (mod_services.h), the logger
// (mods_log.h), the guest's register cells and the conventions below.
//
// Hooks run on any game thread; everything here is safe to call from several
// threads at once.
#pragma once
#include <atomic>
#include <cstdint>
#include <string_view>

#include "mods/guest_memory.h"
#include "mods/mod_services.h"
#include "mods/mods_log.h"
#include "rex/ppc/context.h"
#include "rex/system/kernel_state.h"

namespace fsvelvetine {

// The raw 32-bit name key of a lower-cased name (0xFFFFFFFF for "").
uint32_t Key(std::string_view name);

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
