/*
 * Wraps one SDL window and turns SDL's events into calls on two listener lists, one for window
 * state and one for keys. Open creates the SDL window and registers with the context, which then
 * routes events to HandleEvent by window id; Close undoes both. A null window_ means closed, and
 * the size and id getters then return 0. A close asked for by the user goes through RequestClose,
 * which tells listeners before the window is destroyed, while Close tells them afterwards.
 */
#include "rex/ui/window.h"

#include <SDL2/SDL.h>

#include <algorithm>

#include "rex/ui/keybinds.h"
#include "rex/ui/windowed_app_context.h"

namespace rex::ui {

Window::Window(WindowedAppContext& context, std::string title, uint32_t width, uint32_t height)
    : context_(context), title_(std::move(title)), initial_width_(width), initial_height_(height) {}

// Destroying an open window still calls OnClosed, so listeners left in the list must be alive at
// this point.
Window::~Window() { Close(); }

bool Window::Open(std::string* error) {
  // Opening an open window succeeds without a second OnOpened.
  if (window_) return true;
  if (!context_.EnsureVideo(error)) return false;
  window_ = SDL_CreateWindow(title_.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             static_cast<int>(initial_width_), static_cast<int>(initial_height_),
                             SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!window_) {
    if (error) *error = SDL_GetError();
    return false;
  }
  phase_ = kPhaseShown;
  context_.AddWindow(this);
  // Iterates over a copy, as the other notifications do, so a callback may add or remove listeners
  // without invalidating the loop. A listener removed during the round is still called in it.
  for (auto* l : std::vector<WindowListener*>(listeners_)) l->OnOpened(*this);
  return true;
}

void Window::Close() {
  if (!window_) return;
  // Leaves the context's list before the handle goes, so no further event is routed here. By the
  // time OnClosed runs, window_ is null and a second Close returns at once.
  context_.RemoveWindow(this);
  SDL_DestroyWindow(window_);
  window_ = nullptr;
  phase_ = kPhaseClosed;
  for (auto* l : std::vector<WindowListener*>(listeners_)) l->OnClosed(*this);
}

void Window::SetTitle(std::string_view title) {
  title_ = std::string(title);
  if (window_) SDL_SetWindowTitle(window_, title_.c_str());
}

uint32_t Window::width() const {
  if (!window_) return 0;
  int w = 0, h = 0;
  // Asks for pixels, not window units, because the window is created with high-DPI support and the
  // two can differ.
  SDL_GetWindowSizeInPixels(window_, &w, &h);
  return static_cast<uint32_t>(std::max(w, 0));
}

uint32_t Window::height() const {
  if (!window_) return 0;
  int w = 0, h = 0;
  SDL_GetWindowSizeInPixels(window_, &w, &h);
  return static_cast<uint32_t>(std::max(h, 0));
}

uint32_t Window::id() const { return window_ ? SDL_GetWindowID(window_) : 0; }

void Window::AddListener(WindowListener* listener) {
  if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
    listeners_.push_back(listener);
}
void Window::RemoveListener(WindowListener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}
void Window::AddInputListener(WindowInputListener* listener) {
  if (std::find(input_listeners_.begin(), input_listeners_.end(), listener) == input_listeners_.end())
    input_listeners_.push_back(listener);
}
void Window::RemoveInputListener(WindowInputListener* listener) {
  input_listeners_.erase(std::remove(input_listeners_.begin(), input_listeners_.end(), listener),
                         input_listeners_.end());
}

void Window::RequestClose() {
  // The phase check stops recursion when an OnClosing callback asks to close again.
  if (phase_ == kPhaseClosing || !window_) return;
  phase_ = kPhaseClosing;
  for (auto* l : std::vector<WindowListener*>(listeners_)) l->OnClosing(*this);
  Close();
}

void Window::HandleEvent(const SDL_Event& event) {
  if (event.type == SDL_WINDOWEVENT) {
    switch (event.window.event) {
      case SDL_WINDOWEVENT_CLOSE: RequestClose(); return;
      case SDL_WINDOWEVENT_SHOWN:
      case SDL_WINDOWEVENT_RESTORED: phase_ = kPhaseShown; break;
      case SDL_WINDOWEVENT_HIDDEN: phase_ = kPhaseHidden; break;
      case SDL_WINDOWEVENT_MINIMIZED: phase_ = kPhaseMinimized; break;
      case SDL_WINDOWEVENT_MAXIMIZED: phase_ = kPhaseMaximized; break;
      case SDL_WINDOWEVENT_FOCUS_GAINED:
      case SDL_WINDOWEVENT_FOCUS_LOST:
        for (auto* l : std::vector<WindowListener*>(listeners_))
          l->OnFocusChanged(*this, event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED);
        return;
      default: return;
    }
    for (auto* l : std::vector<WindowListener*>(listeners_)) l->OnResized(*this, width(), height());
    return;
  }
  if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
    int32_t key = event.key.keysym.sym;
    std::string_view name = SDL_GetKeyName(event.key.keysym.sym);
    if (event.type == SDL_KEYDOWN) {
      // Key bindings run before the input listeners and learn whether the press is an auto-repeat;
      // releases go to the listeners only.
      DispatchKeyDown(name, event.key.repeat != 0);
      for (auto* l : std::vector<WindowInputListener*>(input_listeners_)) l->OnKeyDown(*this, key, name);
    } else {
      for (auto* l : std::vector<WindowInputListener*>(input_listeners_)) l->OnKeyUp(*this, key, name);
    }
  }
}

}  // namespace rex::ui
