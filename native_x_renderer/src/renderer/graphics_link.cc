/*
 * Connects the renderer's command queue to the graphics system, so that the game's signals wait
 * for the renderer commands queued before them. Installation probes which gates and swap counts
 * the graphics system offers, starts the queue in the matching mode, and only then installs the
 * callbacks. Those callbacks drain the queue, in full or up to an index noted at the signal, and
 * wake it when an awaited swap has executed. They share their swap counters through the one
 * LinkState.
 */
#include "renderer/graphics_link.h"

#include <cstdlib>

#include "renderer/capture.h"
#include "renderer_settings.h"
#include "rex/logging.h"
#include "rex/system/graphics_system.h"
#include "rex/ui/window.h"

namespace native_x_renderer::renderer {
namespace {
std::atomic<FramePoll> g_poll{nullptr};
std::atomic<bool> g_exit_step_registered{false};
thread_local bool t_producer = false;
}  // namespace

// The capture's thread marks itself as the command queue's producer the first
// time it acquires a slot (see capture.cc).
void MarkProducerThread() { t_producer = true; }

LinkState& Link() {
  static LinkState state;
  return state;
}

void SignalGate(void*) { Queue().Drain(); }

// A thread that never marked itself as producer has no meaningful write index, so it gets the
// largest value and the gate's wait is not cut short.
uint64_t CommandIndexAtSignal(void*) {
  if (!t_producer) return ~0ull;
  return Queue().write_index();
}

// Kind 5, and kind 4 while swaps are counted, ignore the index noted at the signal and drain with
// the largest one.
void PreciseSignalGate(void*, uint64_t index, uint8_t kind) {
  if (kind == 5 || (kind == 4 && Link().swap_counting.load())) index = ~0ull;
  Queue().DrainUpTo(index);
}

void OnSwapExecuted(void*, uint64_t count) {
  LinkState& l = Link();
  // The count is stored before the awaited swap is read, so a waiter that publishes its number
  // first and then checks the count cannot miss the wake. With 7 awaited, a count of 6 wakes
  // nobody and 7 does; 0 means nothing is awaited.
  l.executed_swaps.store(count);
  uint64_t awaited = l.awaited_swap.load();
  if (awaited != 0 && awaited <= count) Queue().Wake();
}

void SetFramePoll(FramePoll poll) { g_poll.store(poll); }

void OnIdle() {
  if (FramePoll poll = g_poll.load()) poll(false, true);
}

void StopRendererThread() { Queue().Stop(); }

LinkMode InstallGraphicsLink(rex::system::IGraphicsSystem* gs, CommandQueue::RunCallback run) {
  LinkState& l = Link();
  l.graphics_system = gs;
  LinkMode mode;
  bool with_swaps = PresentWithSwapsSetting().load();
  if (ThreadSetting().load() && gs) {
    // Setting a null gate serves as the probe: its result tells whether gates are supported,
    // before the queue has started.
    if (gs->SetSignalGate(nullptr, nullptr)) {
      mode.threaded = true;
      if (with_swaps) {
        uint64_t issued = 0, executed = 0;
        if (gs->GetSwapCounts(&issued, &executed)) {
          mode.swap_counting = true;
          l.last_swap.store(issued);
          l.executed_swaps.store(executed);
          SetLastSwap(issued);
        } else {
          CORE_LOG_WARN(
              "[native_x_renderer] the command processor does not count the guest's swaps (SDK patch "
              "0008 missing): frames are shown when the game calls Present");
        }
      }
    } else {
      CORE_LOG_WARN(
          "[native_x_renderer] the command processor has no signal gate (SDK patch 0006 missing): the "
          "renderer runs on the game's render thread");
    }
  }
  if (!mode.threaded && with_swaps) {
    CORE_LOG_WARN(
        "[native_x_renderer] native_x_renderer_present_with_swaps needs the renderer's own thread: "
        "frames are shown when the game calls Present");
  }
  // Both flags are set before the queue starts, so its thread finds the mode already decided.
  l.swap_counting.store(mode.swap_counting);
  Links().swap_counting.store(mode.swap_counting);
  Queue().Start(mode.threaded, run, mode.swap_counting ? &OnIdle : nullptr);
  if (mode.threaded) {
    if (PreciseGateSetting().load() &&
        gs->SetPreciseGate(&CommandIndexAtSignal, &PreciseSignalGate, nullptr)) {
      mode.precise = true;
    } else {
      gs->SetSignalGate(&SignalGate, nullptr);
    }
    // The exchange keeps a second installation from registering the exit step again.
    if (!g_exit_step_registered.exchange(true)) std::atexit(&StopRendererThread);
  }
  if (mode.swap_counting) gs->SetSwapCallback(&OnSwapExecuted, nullptr);
  const char* runs = mode.precise
                         ? "on a thread of its own (D71), the game's signals waiting for what came "
                           "before each (D142)"
                         : mode.threaded ? "on a thread of its own (D71)" : "on the game's render thread";
  const char* shown = mode.swap_counting ? "when the command processor executes their swaps (D86)"
                                         : "when the game calls Present";
  CORE_LOG_INFO(
      "[native_x_renderer] renderer on: the SDK runs the command buffer for synchronization only; the "
      "renderer runs {}; frames are shown {}",
      runs, shown);
  return mode;
}

void FallBackToXenos(rex::system::IGraphicsSystem* gs, rex::ui::Window* window, const std::string& reason) {
  if (window && gs) window->SetPresenter(gs->presenter());
  CORE_LOG_ERROR("[native_x_renderer] renderer: {}; the Xenos path draws", reason);
}

}  // namespace native_x_renderer::renderer
