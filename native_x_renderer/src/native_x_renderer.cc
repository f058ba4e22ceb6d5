/*
 * Stands between the game's graphics calls and their consumers: the trace, the observer and the
 * renderer. InitializeWith decides which of them run, creates the state tracker that the last two
 * need, and opens the hooks at the end. From then on a wrapper runs EnterBody, the game's function
 * and EndBody's counterpart ExitBody, with a per-thread depth telling outermost calls from nested
 * ones. Plain state setters can take a lean path that compares write pointers and bypasses the
 * consumers. The exit of an outermost Present ends the frame for each consumer that is on.
 */
#include "native_x_renderer.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <memory>
#include <utility>

#include "call_table.h"
#include "observer/observer.h"
#include "renderer/capture.h"
#include "renderer/renderer.h"
#include "rex/cvar_var.h"
#include "rex/logging.h"
#include "state/state_tracker.h"
#include "trace/trace.h"

namespace native_x_renderer {
namespace internal {
constinit std::atomic<bool> g_hooks_active{false};
constinit std::atomic<LeanGate*> g_lean_gate{nullptr};
constinit thread_local ThreadState t_state __attribute__((tls_model("initial-exec")));
}  // namespace internal
namespace {

// Read once, in InitializeWith, and combined there with what else is running.
rex::cvar::Var<bool> g_lean_setters_setting(
    "native_x_renderer_lean_setters", "RizoreZAzazided",
    "Follow the D3D state setters lean (D140): with the renderer alone, a setter's packets are read "
    "only if it wrote some; off, every setter goes through the state tracker's full path",
    true);

// The tracker pointer is not atomic: it is set before g_hooks_active lets calls in. render_thread
// is 0 until the first Present has returned.
struct InterceptionState {
  std::unique_ptr<StateTracker> tracker;
  std::atomic<bool> trace_on{false};
  std::atomic<bool> verify_on{false};
  std::atomic<bool> renderer_on{false};
  std::atomic<bool> lean_setters{false};
  std::atomic<uint32_t> render_thread{0};
  std::atomic<uint32_t> frame{0};
};

// Constant-initialised: every intercepted call reaches it without a guard.
constinit InterceptionState g_state;
inline InterceptionState& G() { return g_state; }

using internal::ThreadState;
using internal::t_state;
using internal::LeanCandidate;

uint32_t CurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

// The bound is tested first, because shifting by the mask's width or more is undefined.
bool IssuesQuery(uint8_t id) { return id < kCallCount && ((kQueryIssueMask >> id) & 1); }

// The lean exit makes no command: no call the capture turns into one at its
// exit may take it.
constexpr bool NoLeanCandidateCapturedAtExit() {
  for (uint8_t id = 0; id < kCallCount; ++id) {
    if (LeanCandidate(id) && renderer::CapturedAtExit(id)) return false;
  }
  return true;
}
static_assert(NoLeanCandidateCapturedAtExit());

// Replays a held inline draw as an EndVertices call before the call that
// commits it.
void ReplayHeldDraw(const StateTracker::CallRecord& record, PPCContext& ctx, uint8_t* base) {
  // The tracker has already made the record, so it is passed on directly, without EnterCall or
  // ExitCall. Register r3 carries the device argument; it holds the draw's device during the
  // replay and gets the pending call's value back afterwards.
  InterceptionState& g = G();
  uint64_t saved_r3 = ctx.r[3].u64;
  ctx.r[3].u64 = record.device;
  if (g.trace_on.load()) {
    trace::RecordEnter(kEndVertices, ctx, base, false, false);
    trace::RecordExit(kEndVertices, ctx, base);
  }
  if (g.verify_on.load()) observer::RecordCall(record, *g.tracker);
  if (g.renderer_on.load()) {
    renderer::CaptureEnter(kEndVertices, ctx, base, false);
    renderer::CaptureExit(record, *g.tracker, ctx, base);
  }
  ctx.r[3].u64 = saved_r3;
}

}  // namespace

namespace {
template <typename StartRenderer>
bool InitializeWith(const Profile& profile, rex::system::IGraphicsSystem* graphics_system,
                    StartRenderer start_renderer) {
  InterceptionState& g = G();
  CORE_LOG_INFO("[native_x_renderer] profile: {} (XDK {})", profile.title ? profile.title : "",
                profile.xdk_version ? profile.xdk_version : "");
  // The trace and the verification are set up before the renderer.
  bool trace_on = trace::Initialize(profile);
  bool verify_on = observer::Initialize(profile, graphics_system);
  // Runs whatever the first two returned: each consumer is started on its own, and only this
  // result is returned to the caller.
  bool renderer_on = start_renderer();
  if (renderer_on || verify_on) {
    // The gate points into the tracker, so it is withdrawn before the assignment destroys an
    // earlier tracker. A trace running alone needs no tracker.
    internal::g_lean_gate.store(nullptr);
    g.tracker = std::make_unique<StateTracker>(profile);
  }
  if (g.tracker) {
    g.tracker->set_compare_empty_exits(!verify_on);
    g.tracker->set_keep_host_registers(verify_on);
    g.tracker->set_keep_runs(renderer_on);
  }
  g.trace_on.store(trace_on);
  g.verify_on.store(verify_on);
  g.renderer_on.store(renderer_on);
  // The lean exit returns before the trace and the observer are told anything, so it is allowed
  // only when the renderer is the sole consumer.
  g.lean_setters.store(g_lean_setters_setting.get() && !verify_on && !trace_on && renderer_on);
  internal::g_lean_gate.store(g.lean_setters.load() && g.tracker ? &g.tracker->lean_gate() : nullptr);
  // Stored last, so that a call let in by this flag finds the tracker and the other flags already
  // set.
  internal::g_hooks_active.store(trace_on || verify_on || renderer_on);
  return renderer_on;
}
}  // namespace

bool Initialize(const Profile& profile, rex::system::IGraphicsSystem* graphics_system,
                rex::ui::Window* window, const std::filesystem::path& storage_folder) {
  return InitializeWith(profile, graphics_system, [&] {
    return renderer::Initialize(profile, graphics_system, window, storage_folder);
  });
}

void Shutdown() { renderer::Shutdown(); }

const char* Version() {
  return "RizoreZAzazided 0.10 (--native_x_renderer draws with RizoreZAzazided, the Xenos path "
         "otherwise; trace and observer)";
}

const char* CallName(uint32_t id) {
  uint8_t i = static_cast<uint8_t>(id);
  // Tests the full id, since the narrowed one wraps: 256 would become 0 and give the name of the
  // first entry.
  if (id > 0xFF || i >= kCallCount) return "?";
  return Calls().entries[i].name;
}

// The forwarding functions below ask this first, so calling them with the renderer off does
// nothing, and CameraWidening then gives 1.0.
bool RendererOn() { return G().renderer_on.load(std::memory_order_relaxed); }

double CameraWidening() { return RendererOn() ? renderer::CameraWidening() : 1.0; }

void SetMainActivity(uint8_t active) {
  if (RendererOn()) renderer::SetMainActivity(active);
}

void BeginView(const float* matrix16) {
  if (RendererOn()) renderer::BeginView(matrix16);
}
void EndView() {
  if (RendererOn()) renderer::EndView();
}
void SetJitterAllDraws(uint8_t on) {
  if (RendererOn()) renderer::SetJitterAllDraws(on);
}
void MarkHistoryReset() {
  if (RendererOn()) renderer::MarkHistoryReset();
}

namespace {

// Settles the depth first, then who is told of the call. An outermost call decides for the calls
// nested in it whether they are recorded; a lean setter leaves early with just its device and
// write pointer noted.
[[gnu::always_inline]] inline void EnterBody(uint8_t id, PPCContext& ctx, uint8_t* base) {
  InterceptionState& g = G();
  ThreadState& t = t_state;
  StateTracker* tracker = g.tracker.get();
  bool nested;
  int32_t old = t.depth;
  if (old != 0) {
    ++t.depth;
    nested = old > 0;
  } else if (tracker) {
    // A held draw has to reach the consumers before the call that commits it, so it is replayed
    // ahead of this call's own entry. The depth is still 0 here, and nested calls do not get this
    // far.
    if ((id == kQueryIssue || TakesDevice(id)) && tracker->inline_draw_held()) {
      if (const StateTracker::CallRecord* held = tracker->TakeCommittedInlineDraw(base)) {
        ReplayHeldDraw(*held, ctx, base);
      }
    }
    ++t.depth;
    nested = false;
  } else {
    t.depth = 1;
    nested = false;
  }
  if (!nested) {
    // Set by the outermost call alone: what is nested in a call that is not recorded stays
    // unrecorded too, even if it takes a device.
    t.record = TakesDevice(id) || IssuesQuery(id);
    if (tracker && LeanCandidate(id) && g.lean_setters.load(std::memory_order_relaxed)) {
      t.lean_pending = 1;
      t.lean_device = ctx.r[3].u32;
      t.lean_write_pointer = tracker->LeanSetterMark(t.lean_device, base);
      return;
    }
  } else if (t.lean_pending) {
    // A call made from inside a lean setter ends the lean treatment. The tracker gets the setter's
    // noted start before it sees the nested call, and with the flag cleared the setter's own exit
    // goes the general way.
    t.lean_pending = 0;
    tracker->FlushLeanSetter(t.lean_device, t.lean_write_pointer);
  }
  bool renderer_on = g.renderer_on.load(std::memory_order_relaxed);
  if (g.trace_on.load(std::memory_order_relaxed)) {
    uint32_t rt = g.render_thread.load(std::memory_order_relaxed);
    // Stays false until a Present has made the render thread known.
    bool other = rt != 0 && rt != CurrentThreadId();
    trace::RecordEnter(id, ctx, base, nested, other);
  }
  // Does not depend on t.record. Before the first Present render_thread is 0, which is no thread's
  // id, so locks made until then are not captured.
  if (id == kTextureLock && !nested && renderer_on &&
      g.render_thread.load(std::memory_order_relaxed) == CurrentThreadId()) {
    renderer::CaptureTextureLock(ctx, base);
  }
  if (t.record) {
    // The tracker is told of the entry before the capture is, as it is at the exit.
    if (tracker) tracker->EnterCall(id, ctx.r[3].u32, base, nested);
    if (renderer_on) renderer::CaptureEnter(id, ctx, base, nested);
  }
}

// Undoes one level of depth and passes the finished call on. It must be paired with EnterBody on
// the same thread, since the depth and the flags live in that thread's state.
[[gnu::always_inline]] inline void ExitBody(uint8_t id, PPCContext& ctx, uint8_t* base) {
  InterceptionState& g = G();
  ThreadState& t = t_state;
  StateTracker* tracker = g.tracker.get();
  --t.depth;
  bool outermost = t.depth <= 0;
  bool nested = !outermost;
  // Still pending means that no intercepted call was made inside the setter, so its packets are
  // whatever lies between the noted write pointer and the present one.
  if (outermost && t.lean_pending) {
    t.lean_pending = 0;
    // A setter's exit is nothing to the capture (it never keeps a setter
    // pending): the tracker alone takes its writes.
    tracker->ExitLeanSetter(id, t.lean_device, t.lean_write_pointer, base);
    return;
  }
  if (g.trace_on.load(std::memory_order_relaxed)) trace::RecordExit(id, ctx, base);
  if (tracker && t.record) {
    // Without a record from the tracker there is nothing to hand on. Otherwise the observer and
    // the capture get the same record, in that order.
    if (const StateTracker::CallRecord* record = tracker->ExitCall(id, base, nested)) {
      if (g.verify_on.load(std::memory_order_relaxed)) observer::RecordCall(*record, *tracker);
      if (g.renderer_on.load(std::memory_order_relaxed)) {
        renderer::CaptureExit(*record, *tracker, ctx, base);
      }
    }
  }
  // Comes after Present's own record, so that call still belongs to the frame it ends. fetch_add
  // returns the old count, hence the + 1: the first Present ends frame 1.
  if (outermost && id == kPresent) {
    g.render_thread.store(CurrentThreadId());
    uint32_t frame = g.frame.fetch_add(1) + 1;
    if (g.trace_on.load()) trace::OnFrameEnd(static_cast<int32_t>(frame));
    if (g.verify_on.load()) observer::OnFrameEnd(frame);
    if (g.renderer_on.load()) renderer::OnFrameEnd(frame);
  }
}

}  // namespace

void Enter(uint8_t id, PPCContext& ctx, uint8_t* base) { EnterBody(id, ctx, base); }
void Exit(uint8_t id, PPCContext& ctx, uint8_t* base) { ExitBody(id, ctx, base); }

namespace internal {

// The general interception of a call, its entry, the game's function and its
// exit in one call from the wrapper; and the exit alone, for a setter on the
// lean path that a nested call made a full call frame (interception_inl.h).
// Made for each call id.
template <uint8_t Id>
void Call(PPCContext& ctx, uint8_t* base, rex::GuestFunction original) {
  // The id is a constant here and both bodies are inlined, so the tests on it can be settled at
  // compile time for each call.
  EnterBody(Id, ctx, base);
  original(ctx, base);
  ExitBody(Id, ctx, base);
}
template <uint8_t Id>
void ExitCall(PPCContext& ctx, uint8_t* base) {
  ExitBody(Id, ctx, base);
}
namespace {
// Makes the two functions for every call id.
template <size_t... Ids>
constexpr auto CallFunctions(std::index_sequence<Ids...>) {
  // Taking the addresses makes the compiler produce both functions for each id from 0 to
  // kCallCount - 1, which wrappers in other source files link against.
  return std::array{std::pair{&Call<Ids>, &ExitCall<Ids>}...};
}
// Nothing reads the table; the attribute keeps it, and with it the functions, from being dropped.
[[gnu::used]] const auto kCallFunctions = CallFunctions(std::make_index_sequence<kCallCount>());
}  // namespace
}  // namespace internal

namespace testing_support {
// Back to the state before Initialize (tests).
void ResetInterceptionForTesting() {
  InterceptionState& g = G();
  // Withdrawn first, as it points into the tracker destroyed next. The last step resets the
  // calling thread's state; other threads keep theirs.
  internal::g_lean_gate = nullptr;
  g.tracker.reset();
  g.trace_on = g.verify_on = g.renderer_on = g.lean_setters = false;
  internal::g_hooks_active = false;
  g.render_thread = 0;
  g.frame = 0;
  t_state = ThreadState{};
}
StateTracker* Tracker() { return G().tracker.get(); }
uint32_t FrameCounter() { return G().frame.load(); }
// Goes through the same setup as Initialize, but fills in the renderer's links itself and takes
// the caller's word for whether the renderer is on.
bool InitializeForTesting(const Profile& profile, rex::system::IGraphicsSystem* graphics_system,
                          bool renderer_on) {
  return InitializeWith(profile, graphics_system, [&] {
    renderer::Links().profile = &profile;
    renderer::Links().graphics_system = graphics_system;
    return renderer_on;
  });
}
}  // namespace testing_support

}  // namespace native_x_renderer
