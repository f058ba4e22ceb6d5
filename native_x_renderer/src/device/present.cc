// Ending frames, present modes (the setting's, or V-Sync forced by frame
// generation; in a window that does not cover its display, V-Sync may give
// way to the window's own mode) and frame pacing: every ended frame signals
// the frame fence with its number, and the CPU waits for the frame two
// before the newest, so at most two frames are in flight.
#include <SDL2/SDL.h>

#include <chrono>

#include "device/device.h"
#include "record_queue.h"
#include "rex/logging.h"

namespace native_x_renderer {

using namespace Diligent;

namespace {

// Waits until the fence has reached the frame two before the given one and returns the
// milliseconds that took. With counter 10 it waits for 8, so 9 and 10 may still be running. Below
// 3 there is no such frame: 1 - 2 would wrap to a huge unsigned value, so those counts return at
// once.
double WaitForValue(IFence* fence, uint64_t counter) {
  if (counter < 3 || !fence) return 0.0;
  auto start = std::chrono::steady_clock::now();
  fence->Wait(counter - 2);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  return double(ns) / 1000000.0;
}

// The window's client size; false when there is none (minimised or empty).
bool ClientSize(SDL_Window* window, int& w, int& h) {
  if (!window) return false;
  if (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) return false;
  SDL_GetWindowSize(window, &w, &h);
  return w > 0 && h > 0;
}

}  // namespace

double Device::WaitForFrame() { return WaitForValue(frame_fence, frames_presented.load()); }

double Device::WaitForGpu() { return WaitForValue(frame_fence, present_commands.load()); }

// Returns the milliseconds spent waiting, the presentation's and the fence's together. The record
// queue is flushed first because its operations must reach the context before this frame's signal,
// or the fence would report the frame done too early.
double Device::Present(bool wait, bool show) {
  if (record_queue) record_queue->Flush();
  ApplyPresentMode();
  const uint64_t n = ++frames_presented;
  // An enqueued signal goes out with the context's next submission, so it has to come before the
  // Present or Flush below.
  if (context) context->EnqueueSignal(frame_fence, n);
  if (show && swap_chain) {
    swap_chain->Present(0);
  } else if (context) {
    // Without a swap chain present, the submission, the end of the context's frame and the release
    // of stale resources have to be done by hand.
    context->Flush();
    context->FinishFrame();
    if (device) device->ReleaseStaleResources(false);
  }
  // Blocked in vkQueuePresentKHR or for an image (on a full display queue
  // with V-Sync): waiting, not the renderer's work.
  double blocked = 0.0;
  if (swap_chain) {
    RefCntAutoPtr<ISwapChainVk> vk(swap_chain, IID_SwapChainVk);
    if (vk) blocked = double(vk->TakeBlockedTime()) / 1000000.0;
  }
  NoteSwapChainSize();
  // The wait comes last, when this frame's signal is already submitted: after frame n it waits for
  // n - 2.
  return blocked + (wait ? WaitForFrame() : 0.0);
}

// Ends a frame that is not presented. It still takes a number and signals it, so the pacing goes
// on unbroken across skipped frames.
double Device::SkipPresent() {
  if (record_queue) record_queue->Flush();
  const uint64_t n = ++frames_presented;
  if (context) {
    context->EnqueueSignal(frame_fence, n);
    context->Flush();
    context->FinishFrame();
  }
  if (device) device->ReleaseStaleResources(false);
  return WaitForFrame();
}

// Runs for each presented frame, so it returns early while the chosen mode stays the same. A
// forced V-Sync wins over the setting, and the window's mode is looked at only when V-Sync came
// from the setting.
void Device::ApplyPresentMode() {
  std::string mode = vsync_forced ? std::string("vsync") : PresentModeSetting();
  bool window_override = false;
  if (mode == "vsync" && !vsync_forced) {
    const int32_t old = monitor_check_countdown;
    monitor_check_countdown = old - 1;
    // The monitor is queried once in 30 calls that get here: after a check the countdown is 30,
    // and the call that finds it at 1 checks again. In between, covers_monitor keeps its last
    // answer.
    if (old <= 1) {
      covers_monitor = CoversMonitor();
      monitor_check_countdown = 30;
    }
    const std::string window_mode = WindowPresentModeSetting();
    if (!covers_monitor && (window_mode == "immediate" || window_mode == "mailbox")) {
      mode = window_mode;
      window_override = true;
    }
  }
  if (present_mode_applied && mode == applied_present_mode) return;
  present_mode_applied = true;
  applied_present_mode = mode;
  if (window_override)
    CORE_LOG_INFO(
        "[native_x_renderer] V-Sync in a window that does not cover its display (D182): presented with {} "
        "(native_x_renderer_window_present_mode); the display queue drain (D172) does not act there",
        mode);
  if (!swap_chain) return;
  RefCntAutoPtr<ISwapChainVk> vk(swap_chain, IID_SwapChainVk);
  if (!vk) return;
  static const VkPresentModeKHR kVsync[] = {VK_PRESENT_MODE_FIFO_KHR};
  // Each list is in order of preference. FIFO closes them because it is the one mode Vulkan
  // requires every presentable surface to support.
  static const VkPresentModeKHR kMailbox[] = {VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR};
  static const VkPresentModeKHR kImmediate[] = {VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR,
                                                VK_PRESENT_MODE_FIFO_KHR};
  if (mode == "vsync") {
    vk->SetPreferredPresentModes(kVsync, 1);
    CORE_LOG_INFO("[native_x_renderer] present mode: {}", "vsync (FIFO)");
  } else if (mode == "mailbox") {
    vk->SetPreferredPresentModes(kMailbox, 2);
    CORE_LOG_INFO("[native_x_renderer] present mode: {}", "mailbox (MAILBOX, else FIFO)");
  } else if (mode == "immediate") {
    vk->SetPreferredPresentModes(kImmediate, 3);
    CORE_LOG_INFO("[native_x_renderer] present mode: {}", "immediate (IMMEDIATE, else MAILBOX)");
  } else {
    // An empty setting takes the default silently; an unknown word is warned about once, since the
    // early return above stops repeats until the mode changes.
    if (!mode.empty())
      CORE_LOG_WARN("[native_x_renderer] native_x_renderer_present_mode \"{}\" is not one: the default", mode);
    vk->SetPreferredPresentModes(nullptr, 0);
    CORE_LOG_INFO("[native_x_renderer] present mode: {}", "default (MAILBOX, else IMMEDIATE)");
  }
}

// A failed query counts as covering, which keeps V-Sync. For a display at x 1920 that is 1920
// wide, a window at 1920 with width 1920 reaches 3840 and covers it across; one starting at 1930
// does not.
bool Device::CoversMonitor() {
  if (!window) return true;
  int x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowPosition(window, &x, &y);
  SDL_GetWindowSize(window, &w, &h);
  const int display = SDL_GetWindowDisplayIndex(window);
  if (display < 0) return true;
  SDL_Rect bounds;
  if (SDL_GetDisplayBounds(display, &bounds) != 0) return true;
  return x <= bounds.x && y <= bounds.y && x + w >= bounds.x + bounds.w && y + h >= bounds.y + bounds.h;
}

void Device::NoteSwapChainSize() {
  if (!swap_chain) return;
  const auto& desc = swap_chain->GetDesc();
  // Width and height share one value, so a reader can't pair the width of one size with the height
  // of another.
  swap_chain_size.store(uint64_t(desc.Width) << 32 | desc.Height);
}

// Compares against the size last noted, without touching the swap chain's description. A minimised
// or empty window never matches.
bool Device::WindowSizeMatches() {
  int w = 0, h = 0;
  if (!ClientSize(window, w, h) || !swap_chain) return false;
  return swap_chain_size.load() == (uint64_t(uint32_t(w)) << 32 | uint32_t(h));
}

// True means the swap chain now has the window's size, whether or not it had to change. Recorded
// commands run first because they may still use the images that Resize replaces.
bool Device::ResizeToWindow() {
  if (record_queue) record_queue->Flush();
  int w = 0, h = 0;
  if (!ClientSize(window, w, h) || !swap_chain) return false;
  const auto& desc = swap_chain->GetDesc();
  if (desc.Width == uint32_t(w) && desc.Height == uint32_t(h)) return true;
  swap_chain->Resize(uint32_t(w), uint32_t(h), SURFACE_TRANSFORM_OPTIMAL);
  NoteSwapChainSize();
  return true;
}

FenceCounters Device::FenceStatistics() {
  if (record_queue) record_queue->Flush();
  FenceCounters c;
  c.frames_presented = frames_presented.load();
  c.frames_completed = frame_fence ? frame_fence->GetCompletedValue() : 0;
  if (context) {
    // The queue stays locked from here to UnlockCommandQueue, so both values must be read and the
    // lock given back before leaving this block.
    if (ICommandQueue* queue = context->LockCommandQueue()) {
      c.queue_next_value = queue->GetNextFenceValue();
      c.queue_completed_value = queue->GetCompletedFenceValue();
      context->UnlockCommandQueue();
    }
  }
  return c;
}

PipelineLibraryCounters Device::PipelineLibraryStatistics() {
  PipelineLibraryCounters c;
  if (!device) return c;
  RefCntAutoPtr<IRenderDeviceVk> vk(device, IID_RenderDeviceVk);
  if (vk) vk->GetPipelineLibraryStatistics(c);
  return c;
}

}  // namespace native_x_renderer
