// Inline part of the call wrappers (included by native_x_renderer.h): the
// hooks flag test, and the whole interception of a state setter on the lean
// path, compiled into the wrapper, which calls into the library only when the
// setter wrote packets.
#pragma once

namespace native_x_renderer {
namespace internal {

// The interception's per-thread state (zero when a thread starts).
struct ThreadState {
  int32_t depth = 0;            // nesting of intercepted calls; 0 outside any
  uint8_t record = 0;           // the outermost call goes to the state tracker
  uint8_t lean_pending = 0;     // the outermost call is a lean setter not read yet
  uint32_t lean_device = 0;     // its device
  uint32_t lean_write_pointer = 0;  // the device's write pointer at its entry
};
// Initial-exec: the library is linked by the program, and its per-thread
// block is then reached without a call into the dynamic linker, from the
// wrappers as from the library. Constant-initialised, so no wrapper function
// guards its use.
extern thread_local constinit ThreadState t_state __attribute__((tls_model("initial-exec")));
// The state tracker's gate while setters take the lean path; null otherwise.
extern std::atomic<LeanGate*> g_lean_gate;

constexpr bool LeanCandidate(uint8_t id) { return id < kCallCount && !((kLeanSetterMask >> id) & 1); }

// A state setter made as the outermost call while no inline draw waits for
// its commit: its entry notes the device's write pointer, its exit reads it
// again and, when the setter wrote packets, records the usual setter's one
// packet itself or calls the tracker. What the general entry and exit do in
// that case, without a call into the library for the usual setters. False,
// with nothing done: the call goes the general way.
template <uint8_t Id, rex::GuestFunction Original>
[[gnu::always_inline]] inline bool LeanSetterCall(PPCContext& ctx, uint8_t* base) {
  ThreadState& t = t_state;
  LeanGate* const gate = g_lean_gate.load(std::memory_order_relaxed);
  if (t.depth != 0 || !gate || gate->held) return false;
  const uint32_t device = ctx.r[3].u32;
  const uint32_t start = gate->WritePointer(base, device);
  gate->last_device = device;
  t.depth = 1;
  t.record = 1;
  t.lean_pending = 1;
  t.lean_device = device;
  t.lean_write_pointer = start;
  Original(ctx, base);
  if (t.lean_pending && t.depth == 1) {
    t.depth = 0;
    t.lean_pending = 0;
    const uint32_t end = gate->WritePointer(base, device);
    if (end != start || !gate->initialised) {
      // The usual setter's one packet is recorded here; the tracker takes
      // every other case.
      if (!gate->initialised || !gate->RecordWholePacket(DecodeSetterPacket(base, start, end))) {
        CaptureLeanSetter(*gate->tracker, Id, device, start, end, base);
      }
    }
  } else {
    // A nested intercepted call made the setter a full call frame.
    ExitCall<Id>(ctx, base);
  }
  return true;
}

}  // namespace internal

template <uint8_t Id, rex::GuestFunction Original>
void CallWrapper(PPCContext& ctx, uint8_t* base) {
  if (!HooksActive()) {
    Original(ctx, base);
    return;
  }
  if constexpr (internal::LeanCandidate(Id)) {
    if (internal::LeanSetterCall<Id, Original>(ctx, base)) return;
  }
  internal::Call<Id>(ctx, base, Original);
}

}  // namespace native_x_renderer
