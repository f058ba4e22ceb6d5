// The SDL events on their way to Dear ImGui, one frame at a time. Dear ImGui
// 1.86 reads keys, mouse buttons and gamepad buttons as a state once a frame,
// so a press and its release that arrive between two frames would never be
// seen (a fast tap during a slow frame, taps sent by a tool). The queue hands
// the events over in order and stops at the first one that changes a key or
// button a second time in this frame: that event and every later one wait
// for the next frame, as newer Dear ImGui's own input queue does. Owned by
// the main loop (tests own one of their own); UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include <SDL2/SDL_events.h>
#include <imgui.h>

namespace launcher::ui {

class InputQueue {
 public:
  // Where events go; Dear ImGui's SDL back end when empty.
  using Sink = std::function<void(const SDL_Event&)>;
  InputQueue();
  explicit InputQueue(Sink sink);

  // At the start of a pass's events: once a frame has seen what was handed
  // over, the held events go first, again stopping at a second change.
  void ReleaseHeld();
  // An event the launcher's own routing did not consume.
  void Offer(const SDL_Event& event);
  // After the back end's NewFrame, before Dear ImGui's: the mouse buttons
  // pressed in this frame read as down (the back end reads SDL's state,
  // where a quick click is over already), the pointer is where the mouse
  // events handed over put it (in the window's coordinates); marks this
  // frame as having seen what was handed over.
  void BeforeNewFrame();

  // Forgets everything held and every state (after the game ran: what
  // happened before it is stale).
  void Clear();

  // Events wait for the next frame: the loop must not sleep until it drew.
  bool Holding() const { return !held_.empty(); }
  // A button of a gamepad pressed in this frame (its release held, or
  // still down): navigation reads it as down though SDL's state is up.
  bool PadButtonPressedThisFrame(int32_t joystick, int button) const;

 private:
  // A key, mouse button or gamepad button: kind, device, code.
  struct Control {
    int kind;
    int64_t device;
    int code;
    bool operator<(const Control& o) const;
  };
  static bool ControlOf(const SDL_Event& e, Control* control, bool* down);
  void Deliver(const SDL_Event& e);
  void NotePointer(const SDL_Event& e);

  Sink sink_;
  std::vector<SDL_Event> held_;
  // The controls down as handed over, and those that changed in this frame.
  std::set<Control> down_;
  std::set<Control> changed_;
  bool seen_ = false;
  // Where the last mouse event handed over put the pointer; out after the
  // window reported the pointer gone, unknown before any event.
  enum PointerState { kPointerUnknown, kPointerIn, kPointerOut };
  PointerState pointer_state_ = kPointerUnknown;
  ImVec2 pointer_;
};

}  // namespace launcher::ui
