#include "launcher/ui/input_queue.h"

#include <imgui.h>
#include <backends/imgui_impl_sdl.h>
#include <SDL2/SDL_mouse.h>

#include <cfloat>
#include <tuple>
#include <utility>

namespace launcher::ui {
namespace {

enum Kind : int { kKey = 0, kMouse = 1, kPad = 2 };
constexpr size_t kMostHeld = 1024;

// Dear ImGui's mouse button index for an SDL button (the 1.86 back end's
// order); -1 for the buttons it does not read.
int MouseIndex(int sdl_button) {
  switch (sdl_button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    default: return -1;
  }
}

}  // namespace

bool InputQueue::Control::operator<(const Control& o) const {
  return std::tie(kind, device, code) < std::tie(o.kind, o.device, o.code);
}

InputQueue::InputQueue() : InputQueue(Sink{}) {}

InputQueue::InputQueue(Sink sink) : sink_(std::move(sink)) {
  if (!sink_) sink_ = [](const SDL_Event& e) { ImGui_ImplSDL2_ProcessEvent(&e); };
}

bool InputQueue::ControlOf(const SDL_Event& e, Control* control, bool* down) {
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      *control = Control{kKey, 0, static_cast<int>(e.key.keysym.scancode)};
      *down = e.type == SDL_KEYDOWN;
      return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      *control = Control{kMouse, 0, e.button.button};
      *down = e.type == SDL_MOUSEBUTTONDOWN;
      return true;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      *control = Control{kPad, e.cbutton.which, e.cbutton.button};
      *down = e.type == SDL_CONTROLLERBUTTONDOWN;
      return true;
    default: return false;
  }
}

void InputQueue::Offer(const SDL_Event& e) {
  if (!held_.empty()) {
    held_.push_back(e);
    return;
  }
  Control c{};
  bool down = false;
  if (ControlOf(e, &c, &down)) {
    const bool was_down = down_.count(c) != 0;
    // A key held down repeats its press: no change.
    if (down != was_down && changed_.count(c) != 0) {
      held_.push_back(e);
      return;
    }
    if (down != was_down) {
      changed_.insert(c);
      if (down)
        down_.insert(c);
      else
        down_.erase(c);
    }
  }
  Deliver(e);
}

void InputQueue::Deliver(const SDL_Event& e) {
  // Gamepad buttons are read by the launcher's own navigation feed.
  if (e.type == SDL_CONTROLLERBUTTONDOWN || e.type == SDL_CONTROLLERBUTTONUP) return;
  NotePointer(e);
  sink_(e);
}

void InputQueue::NotePointer(const SDL_Event& e) {
  switch (e.type) {
    case SDL_MOUSEMOTION:
      pointer_ = ImVec2(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y));
      pointer_state_ = kPointerIn;
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      pointer_ = ImVec2(static_cast<float>(e.button.x), static_cast<float>(e.button.y));
      pointer_state_ = kPointerIn;
      break;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_LEAVE && pointer_state_ == kPointerIn) pointer_state_ = kPointerOut;
      break;
    default: break;
  }
}

void InputQueue::ReleaseHeld() {
  // Without frames (a minimized window) the events are not held forever.
  if (!seen_ && held_.size() < kMostHeld) return;
  seen_ = false;
  changed_.clear();
  std::vector<SDL_Event> held;
  held.swap(held_);
  for (const SDL_Event& e : held) Offer(e);
}

void InputQueue::BeforeNewFrame() {
  seen_ = true;
  if (!ImGui::GetCurrentContext()) return;
  ImGuiIO& io = ImGui::GetIO();
  // The pointer in the window's own coordinates, as its events give it. The
  // back end takes the screen position less the window's position as SDL
  // knows it, which is wrong where no window manager carried a full-screen
  // request out (SDL puts the window at the screen's corner while it stays
  // where it was) and wherever SDL's idea of the position lags.
  if (pointer_state_ == kPointerIn) {
    io.MousePos = pointer_;
  } else if (pointer_state_ == kPointerOut) {
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  } else if (SDL_GetMouseFocus() != nullptr) {
    // No event yet: SDL's own state, kept from the same events.
    int x = 0, y = 0;
    SDL_GetMouseState(&x, &y);
    io.MousePos = ImVec2(static_cast<float>(x), static_cast<float>(y));
  }
  for (const Control& c : changed_) {
    if (c.kind != kMouse || down_.count(c) == 0) continue;
    const int i = MouseIndex(c.code);
    if (i >= 0) io.MouseDown[i] = true;
  }
}

void InputQueue::Clear() {
  pointer_state_ = kPointerUnknown;
  held_.clear();
  down_.clear();
  changed_.clear();
  seen_ = false;
}

bool InputQueue::PadButtonPressedThisFrame(int32_t joystick, int button) const {
  const Control c{kPad, joystick, button};
  return changed_.count(c) != 0 && down_.count(c) != 0;
}

}  // namespace launcher::ui
