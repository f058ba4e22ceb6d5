// Guest-thread waits: the game's threads wait by spinning on a counter or a
// word. Each hook call in such a loop lets time pass cheaply instead: a
// predicted sleep until shortly before the vertical blank, a wait on the event
// the game's vertical-blank code signals, or a spin phase followed by sleeps.
// The loops still decide when to stop.
//
// Every state is per thread except the three events and their flags.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "rex/ppc/context.h"

namespace fsvelvetine {

struct SpinState {
  int64_t spin_start = 0;
  int64_t last_step = 0;
};

struct VblankWaitState {
  uint64_t last_count = 0;
  int64_t last_step = 0;
  uint64_t edge_count = 0;  // 0 = none
  int64_t edge_time = 0;
  SpinState spin;
};

// An automatic-reset event: Set wakes one waiter (or the next one to wait).
class AutoResetEvent {
 public:
  void Set();
  // True when signalled within the time.
  bool WaitFor(int64_t milliseconds);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

void SpinThenSleep(SpinState& state);
void VblankWaitStep(VblankWaitState& state, int slot, uint64_t count, uint64_t target);

// The event of a slot (0 to 2), waited on by VblankWaitStep once signalled.
AutoResetEvent* WaitEvent(int slot);
void ResetWaitsForTesting();

}  // namespace fsvelvetine

void FSVelvetineVblankWait0Hook(PPCRegister& r3, PPCRegister& r11);
void FSVelvetineVblankWait1Hook(PPCRegister& r3, PPCRegister& r11);
void FSVelvetineVblankWait2Hook(PPCRegister& r3, PPCRegister& r11);
void FSVelvetinePollWaitHook(PPCRegister& r11, PPCRegister& r10);
void FSVelvetineWorkWaitHook();
void FSVelvetineWaitSignal0Hook();
void FSVelvetineWaitSignal12Hook();
