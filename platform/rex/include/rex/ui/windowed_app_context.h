// The UI thread's application context: a queue of functions that run on the
// UI thread, and the message loop that runs them and the windows' events.
//
// SDL's video part starts only when the first window is made, so a program
// that never opens a window (the single-job modes, a machine without a
// display) still has a working loop.
//
// Threads: CallInUIThreadDeferred and RequestQuit may be called from any
// thread; everything else from the UI thread.
#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace rex::ui {

class Window;

class WindowedAppContext {
 public:
  WindowedAppContext();
  ~WindowedAppContext();
  WindowedAppContext(const WindowedAppContext&) = delete;
  WindowedAppContext& operator=(const WindowedAppContext&) = delete;

  // Starts SDL's event and timer parts. False when SDL cannot start.
  bool Initialize();

  // Queues `function` to run later on the UI thread, in the order queued.
  void CallInUIThreadDeferred(std::function<void()> function);
  // Runs every queued function (and those they queue) now, on the UI thread.
  void ExecutePendingFunctionsFromUIThread();

  // Ends the message loop with `exit_code` once the current turn is done.
  void QuitFromUIThread(int exit_code = 0);
  bool HasQuitFromUIThread() const;

  // Runs until QuitFromUIThread; returns its exit code.
  int RunMainMessageLoop();

  bool IsInUIThread() const { return std::this_thread::get_id() == ui_thread_; }

  // Starts SDL video for windows. False (with SDL's reason) without a display.
  bool EnsureVideo(std::string* error = nullptr);
  bool video_started() const { return video_started_; }

  // Windows register themselves so the loop routes their events.
  void AddWindow(Window* window);
  void RemoveWindow(Window* window);

 private:
  void PumpEvents(int timeout_ms);

  std::thread::id ui_thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::function<void()>> pending_;
  bool quit_ = false;
  int exit_code_ = 0;
  bool sdl_started_ = false;
  bool video_started_ = false;
  std::vector<Window*> windows_;
};

}  // namespace rex::ui
