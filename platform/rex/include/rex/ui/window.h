// A top-level window on SDL2, with listeners for its life-cycle and input.
//
// Threads: made, changed and destroyed on the UI thread; the listeners are
// called there.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct SDL_Window;
union SDL_Event;

namespace rex::ui {

class Presenter;
class Window;
class WindowedAppContext;

class WindowListener {
 public:
  virtual ~WindowListener() = default;
  virtual void OnOpened(Window& window) {}
  virtual void OnClosing(Window& window) {}
  virtual void OnClosed(Window& window) {}
  virtual void OnResized(Window& window, uint32_t width, uint32_t height) {}
  virtual void OnFocusChanged(Window& window, bool focused) {}
};

class WindowInputListener {
 public:
  virtual ~WindowInputListener() = default;
  // `key` is SDL's key code; `name` its name as SDL spells it ("Return", "F3").
  virtual void OnKeyDown(Window& window, int32_t key, std::string_view name) {}
  virtual void OnKeyUp(Window& window, int32_t key, std::string_view name) {}
};

class Window {
 public:
  // The window's phase: 0 not open, 1 shown, 2 hidden, 3 minimised, 4
  // maximised or full screen, 5 closing.
  enum Phase : int32_t {
    kPhaseClosed = 0,
    kPhaseShown = 1,
    kPhaseHidden = 2,
    kPhaseMinimized = 3,
    kPhaseMaximized = 4,
    kPhaseClosing = 5,
  };

  Window(WindowedAppContext& context, std::string title, uint32_t width, uint32_t height);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Creates the SDL window. False when video cannot start or SDL refuses;
  // `error` then holds SDL's reason.
  bool Open(std::string* error = nullptr);
  void Close();

  void SetTitle(std::string_view title);
  const std::string& title() const { return title_; }
  void SetPresenter(Presenter* presenter) { presenter_ = presenter; }
  Presenter* presenter() const { return presenter_; }

  int32_t phase() const { return phase_; }
  // Width and height of the drawable area in pixels; 0 when not open.
  uint32_t width() const;
  uint32_t height() const;
  SDL_Window* native_handle() const { return window_; }
  uint32_t id() const;
  WindowedAppContext& app_context() const { return context_; }

  void AddListener(WindowListener* listener);
  void RemoveListener(WindowListener* listener);
  void AddInputListener(WindowInputListener* listener);
  void RemoveInputListener(WindowInputListener* listener);

  // Called by the context's loop with every event of this window.
  void HandleEvent(const SDL_Event& event);
  // A request to close the window (from the system or the quit prompt).
  void RequestClose();

 private:
  WindowedAppContext& context_;
  std::string title_;
  uint32_t initial_width_;
  uint32_t initial_height_;
  SDL_Window* window_ = nullptr;
  Presenter* presenter_ = nullptr;
  int32_t phase_ = kPhaseClosed;
  std::vector<WindowListener*> listeners_;
  std::vector<WindowInputListener*> input_listeners_;
};

}  // namespace rex::ui
