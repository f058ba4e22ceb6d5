/*
 * Runs the UI thread's main loop: deferred functions first, then the quit check, then SDL events,
 * which are passed to the registered windows. Other threads take part through
 * CallInUIThreadDeferred; the pending functions, quit flag and exit code are shared under mutex_,
 * while the window list is used without a lock. Video starts only when a window first needs it, so
 * a job without windows can run the same loop.
 */
#include "rex/ui/windowed_app_context.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>

#include "rex/ui/window.h"

namespace rex::ui {

WindowedAppContext::WindowedAppContext() : ui_thread_(std::this_thread::get_id()) {}

WindowedAppContext::~WindowedAppContext() {
  if (video_started_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  // SDL counts subsystem starts, so each successful start is matched by one quit, and a start that
  // failed is not undone.
  if (sdl_started_) SDL_QuitSubSystem(SDL_INIT_EVENTS | SDL_INIT_TIMER);
}

bool WindowedAppContext::Initialize() {
  ui_thread_ = std::this_thread::get_id();
  if (SDL_InitSubSystem(SDL_INIT_EVENTS | SDL_INIT_TIMER) != 0) return false;
  sdl_started_ = true;
  return true;
}

bool WindowedAppContext::EnsureVideo(std::string* error) {
  if (video_started_) return true;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    if (error) *error = SDL_GetError();
    return false;
  }
  video_started_ = true;
  return true;
}

void WindowedAppContext::CallInUIThreadDeferred(std::function<void()> function) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(function));
  }
  wake_.notify_all();
}

void WindowedAppContext::ExecutePendingFunctionsFromUIThread() {
  for (;;) {
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex_);
      // Taking the whole batch lets the functions run without the lock, so they can defer more
      // work themselves. The outer loop picks that up and returns only once nothing is pending.
      batch.swap(pending_);
    }
    if (batch.empty()) return;
    for (auto& f : batch) f();
  }
}

void WindowedAppContext::QuitFromUIThread(int exit_code) {
  {
    std::lock_guard lock(mutex_);
    // The first exit code wins: quitting with 0 and then with 1 ends the loop with 0.
    if (!quit_) exit_code_ = exit_code;
    quit_ = true;
  }
  wake_.notify_all();
}

bool WindowedAppContext::HasQuitFromUIThread() const {
  std::lock_guard lock(mutex_);
  return quit_;
}

void WindowedAppContext::AddWindow(Window* window) {
  if (std::find(windows_.begin(), windows_.end(), window) == windows_.end()) windows_.push_back(window);
}

void WindowedAppContext::RemoveWindow(Window* window) {
  windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
}

void WindowedAppContext::PumpEvents(int timeout_ms) {
  if (!video_started_) {
    std::unique_lock lock(mutex_);
    // Deferred work or a quit ends this wait early. Once video runs, the wait is SDL's and wake_
    // does not reach it, so the timeout bounds the delay.
    wake_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return quit_ || !pending_.empty(); });
    return;
  }
  SDL_Event event;
  bool have = SDL_WaitEventTimeout(&event, timeout_ms) != 0;
  while (have) {
    uint32_t window_id = 0;
    switch (event.type) {
      case SDL_WINDOWEVENT: window_id = event.window.windowID; break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: window_id = event.key.windowID; break;
      default: break;
    }
    if (event.type == SDL_QUIT) {
      // The system asks every window to close.
      auto copy = windows_;
      // Closing removes the window from windows_, hence the copy.
      for (Window* w : copy) w->RequestClose();
    } else if (window_id != 0) {
      auto copy = windows_;
      for (Window* w : copy)
        if (w->id() == window_id) w->HandleEvent(event);
    }
    have = SDL_PollEvent(&event) != 0;
  }
}

int WindowedAppContext::RunMainMessageLoop() {
  for (;;) {
    ExecutePendingFunctionsFromUIThread();
    {
      std::lock_guard lock(mutex_);
      if (quit_) return exit_code_;
    }
    PumpEvents(10);
  }
}

}  // namespace rex::ui
