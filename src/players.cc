/*
 * Records when the game last read its input and tells the runtime when the title screen accepts a
 * press that picks the profile's controller. FSVelvetineInputPollHook stamps the steady clock, and
 * the tap gate installed by InstallTapGate compares that stamp with the present time.
 * SetTitleScreen is separate: it combines the screen's state with a setting and passes only
 * changes on to the input runtime.
 */
#include "players.h"

#include <atomic>
#include <chrono>

#include "rex/cvar_var.h"
#include "rex/input/input.h"
#include "rex/logging.h"

namespace fsvelvetine {
namespace {

rex::cvar::Var<bool> profile_follows_press(
    "fsvelvetine_profile_follows_press", "FSVelvetine",
    "The controller that presses a button at the title screen plays with the profile; off: the first controller "
    "connected does, as before",
    true);

// Relaxed order is enough for this stamp because no other data is published through it.
std::atomic<int64_t> g_last_poll_ns{0};
// The last state given to the input runtime, kept so that calls repeated every frame do nothing.
std::atomic<bool> g_press_window_open{false};

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int64_t LastInputPollNs() { return g_last_poll_ns.load(std::memory_order_relaxed); }
void SetLastInputPollNsForTesting(int64_t ns) { g_last_poll_ns.store(ns, std::memory_order_relaxed); }

// A stamp of 0 means no poll yet and is never recent. With a stamp of 1,000,000,000, a time of
// 1,249,999,999 passes and 1,250,000,000 does not. A poll stamped just after now_ns was read gives
// a negative difference, which also counts as recent.
bool InputPolledRecentlyAt(int64_t now_ns) {
  int64_t stamp = g_last_poll_ns.load(std::memory_order_relaxed);
  if (stamp == 0) return false;
  return now_ns - stamp < kRecentPollNs;
}

bool InputPolledRecently() { return InputPolledRecentlyAt(SteadyNowNs()); }
bool TapGateOpen() { return InputPolledRecently(); }

// Hands over a function pointer, so the gate is evaluated anew at each call and needs no update
// when polls start or stop.
void InstallTapGate() { rex::input::mnk::SetTapGate(&TapGateOpen); }

void SetTitleScreen(bool shown) {
  // The setting is read at every call, so switching it off while the title screen is shown closes
  // the window at the next call.
  bool open = shown && *profile_follows_press;
  if (open == g_press_window_open.load(std::memory_order_relaxed)) return;
  // Loading and storing separately is enough because one thread makes these calls; with several
  // callers, two could both see a change.
  g_press_window_open.store(open, std::memory_order_relaxed);
  rex::input::SetPrimaryPressWindow(open);
  CORE_LOG_DEBUG("[players] the title screen's press window {}", open ? "open" : "closed");
}

void ResetPlayerStateForTesting() {
  g_last_poll_ns.store(0, std::memory_order_relaxed);
  g_press_window_open.store(false, std::memory_order_relaxed);
}

}  // namespace fsvelvetine

void FSVelvetineInputPollHook() {
  int64_t now = fsvelvetine::SteadyNowNs();
  // 0 means "never polled"; a clock that reads 0 still counts as a poll.
  fsvelvetine::g_last_poll_ns.store(now != 0 ? now : 1, std::memory_order_relaxed);
}
