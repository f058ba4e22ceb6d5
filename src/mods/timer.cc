// Timer frequency: the game replaces the reported 50 MHz timebase by the
// original console's 49.875 MHz, which drifts the songs' audio against the
// notes here; the hook makes the game's comparison fail so 50 MHz stays.
#include <atomic>

#include "mods/hook_support.h"
#include "mods/small_fixes.h"
#include "rex/cvar_var.h"

namespace {

rex::cvar::Var<bool> timer_fix_setting(
    "fsvelvetine_timer_fix", "FSVelvetine",
    "Songs: keep the timer frequency the system reports (the timebase's 50 MHz) instead of the original console's "
    "49.875 MHz; false = the original code (the audio drifts out of sync with the notes, as on the later Xbox 360 "
    "models)",
    true);
std::atomic<bool> logged{false};

}  // namespace

namespace fsvelvetine::timer {
void ResetForTesting() { logged.store(false); }
}  // namespace fsvelvetine::timer

void FSVelvetineTimerFrequencyHook(PPCRegister& r10) {
  if (!*timer_fix_setting) return;
  if (!logged.exchange(true)) MODS_LOG_INFO("[timer] keeping the reported timer frequency (fsvelvetine_timer_fix)");
  r10.u64 = 0;
}
