/*
 * Replaces the busy loops of the game's threads by short waits, one step per hook call. A vertical
 * blank step prefers the slot's event once that has ever been signalled, then a sleep predicted
 * from the last counter change it saw closely, and last the spin-then-sleep phase that the poll
 * and work hooks use directly. No step waits for the target itself: each returns after a bounded
 * time and the game's loop checks again.
 */
#include "mods/waits.h"

#include <algorithm>
#include <chrono>

#include "mods/hook_support.h"
#include "rex/cvar.h"
#include "rex/cvar_var.h"

namespace {

// The runtime registers `vsync` with the default true; should it ever be
// missing, it does not read as "V-Sync off", which would turn the frame-rate
// fix on at the console's 60 Hz.
constexpr bool kRuntimeVsyncDefault = true;

rex::cvar::Var<int32_t> wait_sleep_us(
    "fsvelvetine_wait_sleep_us", "FSVelvetine",
    "Game threads waiting for work: sleep this many microseconds per check once the wait is longer than "
    "fsvelvetine_wait_spin_us (0 = busy wait, as on the console)",
    200);
rex::cvar::Var<int32_t> wait_spin_us("fsvelvetine_wait_spin_us", "FSVelvetine",
                                     "Game threads waiting for work: busy-wait this long before sleeping", 100);
rex::cvar::Var<bool> wait_smart(
    "fsvelvetine_wait_smart", "FSVelvetine",
    "The vertical blank waits sleep until shortly before the vertical blank (false = every wait sleeps in slices of "
    "fsvelvetine_wait_sleep_us)",
    true);

fsvelvetine::AutoResetEvent events[3];
std::atomic<bool> signalled_once[3] = {false, false, false};

struct PeriodCache {
  int64_t period = 0;
  int64_t read_at = 0;
};
thread_local PeriodCache period_cache;
thread_local fsvelvetine::VblankWaitState vblank_state_02;
thread_local fsvelvetine::VblankWaitState vblank_state_1;
thread_local fsvelvetine::SpinState poll_state;
thread_local fsvelvetine::SpinState work_state;

// The settings are looked up at most about once a second per thread. A period of 0 (V-Sync off)
// turns the prediction off; otherwise 60 Hz gives 16,666,666 ns, and the limits keep the period
// between 1 ms and about 41.7 ms.
int64_t VblankPeriod(int64_t now) {
  if (period_cache.read_at != 0 && now - period_cache.read_at <= 1'000'000'000) return period_cache.period;
  int64_t period = 0;
  if (rex::cvar::Query<bool>("vsync").value_or(kRuntimeVsyncDefault)) {
    double rate = rex::cvar::Query<double>("video_mode_refresh_rate").value_or(60.0);
    period = rate > 1000.0 ? 1'000'000 : static_cast<int64_t>(1e9 / std::max(24.0, rate));
  }
  period_cache = PeriodCache{period, now};
  return period;
}

}  // namespace

namespace fsvelvetine {

void AutoResetEvent::Set() {
  {
    std::lock_guard lock(mutex_);
    signalled_ = true;
  }
  cv_.notify_one();
}

bool AutoResetEvent::WaitFor(int64_t milliseconds) {
  std::unique_lock lock(mutex_);
  // The predicate catches a Set made before the wait began and ignores spurious wakeups. Several
  // Sets before a wait count as one.
  if (!cv_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return signalled_; })) return false;
  signalled_ = false;
  return true;
}

AutoResetEvent* WaitEvent(int slot) { return slot >= 0 && slot < 3 ? &events[slot] : nullptr; }

void SpinThenSleep(SpinState& s) {
  const int32_t sleep = *wait_sleep_us;
  if (sleep < 1) return;
  const int64_t now = NowNs();
  // A gap of more than 1 ms between steps means a new wait, which gets its own spin phase.
  if (now - s.last_step > 1'000'000) s.spin_start = now;
  s.last_step = now;
  const int64_t spin_ns = static_cast<int64_t>(std::max<int32_t>(*wait_spin_us, 0)) * 1000;
  if (now - s.spin_start < spin_ns) {
    CpuPause();
    return;
  }
  PreciseSleepUs(sleep);
  // Stamped again after the sleep, so that a long sleep is not taken for the gap that starts a new
  // wait.
  s.last_step = NowNs();
}

void VblankWaitStep(VblankWaitState& v, int k, uint64_t c, uint64_t t) {
  const int64_t now = NowNs();
  if (c != v.last_count) {
    // The change is dated only if the previous step was under 0.5 ms ago; after a longer gap it
    // may have happened well before now and would spoil the prediction.
    if (now - v.last_step <= 499'999) {
      v.edge_count = c;
      v.edge_time = now;
    }
    v.last_count = c;
  }
  v.last_step = now;
  if (c >= t) return;
  if (*wait_smart && *wait_sleep_us >= 1) {
    AutoResetEvent* event = WaitEvent(k);
    if (event && signalled_once[k].load(std::memory_order_acquire)) {
      event->WaitFor(4);
      // Both stamps are renewed, so the time spent waiting does not count as a gap in either
      // state.
      v.spin.last_step = v.last_step = NowNs();
      return;
    }
    const int64_t period = VblankPeriod(now);
    if (period > 0 && v.edge_count != 0 && t > v.edge_count && t - v.edge_count < 5 &&
        now - v.edge_time < 8 * period) {
      // Aims up to 2 ms before the expected blank. At 60 Hz, 1 ms after the edge and with the
      // target one count on, this is 16.67 - 1 - 2 = 13.67 ms. The cap of one period makes a
      // target several counts away take several steps.
      int64_t remaining = v.edge_time + period * static_cast<int64_t>(t - v.edge_count) - now -
                          std::min<int64_t>(period / 2, 2'000'000);
      remaining = std::min(remaining, period);
      if (remaining > std::min<int64_t>(period / 4, 1'000'000)) {
        PreciseSleepUs(remaining / 1000);
        v.spin.last_step = v.last_step = NowNs();
        return;
      }
    }
  }
  SpinThenSleep(v.spin);
  v.last_step = NowNs();
}

void ResetWaitsForTesting() {
  for (auto& f : signalled_once) f.store(false);
  period_cache = PeriodCache{};
  vblank_state_02 = VblankWaitState{};
  vblank_state_1 = VblankWaitState{};
  poll_state = SpinState{};
  work_state = SpinState{};
  for (auto& e : events) {
    // Each successful wait consumes the signal, so the loop ends once the event is clear.
    while (e.WaitFor(0)) {
    }
  }
}

}  // namespace fsvelvetine

void FSVelvetineVblankWait0Hook(PPCRegister& r3, PPCRegister& r11) {
  fsvelvetine::VblankWaitStep(vblank_state_02, 0, r3.u64, r11.u64);
}
void FSVelvetineVblankWait1Hook(PPCRegister& r3, PPCRegister& r11) {
  fsvelvetine::VblankWaitStep(vblank_state_1, 1, r3.u64, r11.u64);
}
// Shares its counter state with slot 0 but waits on its own event.
void FSVelvetineVblankWait2Hook(PPCRegister& r3, PPCRegister& r11) {
  fsvelvetine::VblankWaitStep(vblank_state_02, 2, r3.u64, r11.u64);
}
void FSVelvetinePollWaitHook(PPCRegister& r11, PPCRegister& r10) {
  if (fsvelvetine::Low32(r11) == fsvelvetine::Low32(r10)) fsvelvetine::SpinThenSleep(poll_state);
}
void FSVelvetineWorkWaitHook() { fsvelvetine::SpinThenSleep(work_state); }
void FSVelvetineWaitSignal0Hook() {
  signalled_once[0].store(true, std::memory_order_release);
  events[0].Set();
}
void FSVelvetineWaitSignal12Hook() {
  signalled_once[1].store(true, std::memory_order_release);
  events[1].Set();
  signalled_once[2].store(true, std::memory_order_release);
  events[2].Set();
}
