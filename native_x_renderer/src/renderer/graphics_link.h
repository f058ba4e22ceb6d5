// The renderer's callbacks in the runtime's graphics system: the signal gates
// that hold the game's signals until the renderer has run what came before
// them, the executed-swap report, and the hand-back of drawing to the
// emulation. The callbacks run on the command processor's thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "renderer/command_queue.h"

namespace rex::system {
class IGraphicsSystem;
}
namespace rex::ui {
class Window;
}

namespace native_x_renderer::renderer {

struct LinkState {
  rex::system::IGraphicsSystem* graphics_system = nullptr;
  std::atomic<bool> swap_counting{false};
  std::atomic<uint64_t> last_swap{0};
  std::atomic<uint64_t> executed_swaps{0};
  std::atomic<uint64_t> awaited_swap{0};
};
LinkState& Link();

void SignalGate(void* user);
uint64_t CommandIndexAtSignal(void* user);
void PreciseSignalGate(void* user, uint64_t index, uint8_t kind);
void OnSwapExecuted(void* user, uint64_t count);
void OnIdle();
void StopRendererThread();

// The frame-image poll the idle callback runs (installed by the present path).
using FramePoll = void (*)(bool at_present, bool may_time_out);
void SetFramePoll(FramePoll poll);

// What the installation decided.
struct LinkMode {
  bool threaded = false;
  bool precise = false;
  bool swap_counting = false;
};
// Probes the graphics system and installs the gates, starts the command queue
// with `run`, and logs the mode. Called once by the renderer's start.
LinkMode InstallGraphicsLink(rex::system::IGraphicsSystem* graphics_system,
                             CommandQueue::RunCallback run);
// Gives the window the emulation's presenter back and logs why.
void FallBackToXenos(rex::system::IGraphicsSystem* graphics_system, rex::ui::Window* window,
                     const std::string& reason);

}  // namespace native_x_renderer::renderer
