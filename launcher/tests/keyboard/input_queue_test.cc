// A press and its release that arrive within one frame: Dear ImGui 1.86
// reads key and button states once a frame, so the queue hands the release
// over a frame later. First the queue's order rules with a recording sink,
// then taps of keys and gamepad buttons sent as SDL events inside one frame
// through the launcher's routing, acting on the page.
#include <gtest/gtest.h>

#include "launcher/controllers.h"
#include "launcher/ui/input_queue.h"
#include "loop_fixture.h"

namespace launcher {
namespace {

using testing::Loop;

SDL_Event KeyEvent(SDL_Scancode code, bool down, bool repeat = false) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.keysym.scancode = code;
  e.key.repeat = repeat ? 1 : 0;
  return e;
}
SDL_Event MouseEvent(bool down) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = SDL_BUTTON_LEFT;
  return e;
}
SDL_Event PadEvent(int32_t joystick, int button, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
  e.cbutton.which = joystick;
  e.cbutton.button = static_cast<Uint8>(button);
  return e;
}
SDL_Event TextEvent(const char* text) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  std::snprintf(e.text.text, sizeof e.text.text, "%s", text);
  return e;
}

std::string Name(const SDL_Event& e) {
  switch (e.type) {
    case SDL_KEYDOWN: return std::string(e.key.repeat ? "repeat " : "down ") + SDL_GetScancodeName(e.key.keysym.scancode);
    case SDL_KEYUP: return std::string("up ") + SDL_GetScancodeName(e.key.keysym.scancode);
    case SDL_MOUSEBUTTONDOWN: return "click";
    case SDL_MOUSEBUTTONUP: return "unclick";
    case SDL_TEXTINPUT: return std::string("text ") + e.text.text;
    default: return "?";
  }
}

TEST(InputQueue, ASecondChangeOfAControlWaitsForTheNextFrameWithEverythingAfterIt) {
  const SDL_Scancode A = SDL_SCANCODE_A, B = SDL_SCANCODE_B;
  struct Case {
    const char* name;
    std::vector<SDL_Event> events;        // all before the first frame
    std::vector<std::string> delivered;   // per frame, "|"-joined
  } cases[] = {
      {"a tap", {KeyEvent(A, true), KeyEvent(A, false)}, {"down A", "up A"}},
      {"two taps: one change a frame",
       {KeyEvent(A, true), KeyEvent(A, false), KeyEvent(A, true), KeyEvent(A, false)},
       {"down A", "up A", "down A", "up A"}},
      {"what follows a held event keeps its place",
       {KeyEvent(A, true), TextEvent("a"), KeyEvent(A, false), KeyEvent(B, true), TextEvent("b")},
       {"down A|text a", "up A|down B|text b"}},
      {"a repeat is no change", {KeyEvent(A, true), KeyEvent(A, true, true), KeyEvent(A, false)},
       {"down A|repeat A", "up A"}},
      {"keys apart do not wait", {KeyEvent(A, true), KeyEvent(B, true), KeyEvent(B, false)},
       {"down A|down B", "up B"}},
      {"a click", {MouseEvent(true), MouseEvent(false)}, {"click", "unclick"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got;
    ui::InputQueue q([&](const SDL_Event& e) { got += (got.empty() ? "" : "|") + Name(e); });
    for (const SDL_Event& e : c.events) q.Offer(e);
    for (size_t frame = 0; frame < c.delivered.size(); ++frame) {
      if (frame > 0) q.ReleaseHeld();
      q.BeforeNewFrame();
      EXPECT_EQ(got, c.delivered[frame]) << "frame " << frame;
      got.clear();
    }
    EXPECT_FALSE(q.Holding());
  }
}

TEST(InputQueue, HeldEventsWaitForAFrameThatSawTheOnesBefore) {
  std::vector<std::string> got;
  ui::InputQueue q([&](const SDL_Event& e) { got.push_back(Name(e)); });
  q.Offer(KeyEvent(SDL_SCANCODE_A, true));
  q.Offer(KeyEvent(SDL_SCANCODE_A, false));
  // A pass without a frame (the window minimized) releases nothing.
  q.ReleaseHeld();
  EXPECT_EQ(got.size(), 1u);
  EXPECT_TRUE(q.Holding());
  q.BeforeNewFrame();
  q.ReleaseHeld();
  EXPECT_EQ(got.size(), 2u);
  EXPECT_FALSE(q.Holding());
}

TEST(InputQueue, AGamepadButtonTappedInOneFrameReadsPressedForThatFrame) {
  std::vector<std::string> got;
  ui::InputQueue q([&](const SDL_Event& e) { got.push_back(Name(e)); });
  q.Offer(PadEvent(7, SDL_CONTROLLER_BUTTON_A, true));
  q.Offer(PadEvent(7, SDL_CONTROLLER_BUTTON_A, false));
  q.BeforeNewFrame();
  EXPECT_TRUE(q.PadButtonPressedThisFrame(7, SDL_CONTROLLER_BUTTON_A));
  EXPECT_FALSE(q.PadButtonPressedThisFrame(8, SDL_CONTROLLER_BUTTON_A));
  q.ReleaseHeld();
  q.BeforeNewFrame();
  EXPECT_FALSE(q.PadButtonPressedThisFrame(7, SDL_CONTROLLER_BUTTON_A));
  EXPECT_TRUE(got.empty()) << "gamepad buttons are the launcher's own navigation feed's";
}

// Keys tapped within one frame act on the page: the ring moves from Play to
// Quit, and Enter there asks whether to quit.
TEST(InputQueue, KeyTapsWithinOneFrameActOnThePage) {
  Loop l;
  ASSERT_TRUE(l.Start());
  l.Tap(SDL_SCANCODE_DOWN, 0);  // each tap: its press and release before one frame
  l.Frames(3);
  EXPECT_EQ(l.Focused(), "##play");
  l.Tap(SDL_SCANCODE_RIGHT);
  EXPECT_EQ(l.Focused(), "##quit");
  l.Tap(SDL_SCANCODE_RETURN);
  EXPECT_TRUE(l.app->shell->confirm.open);
}

// A gamepad's buttons tapped within one frame navigate the same way.
TEST(InputQueue, GamepadTapsWithinOneFrameActOnThePage) {
  Loop l;
  ASSERT_TRUE(l.Start());
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  SDL_VirtualJoystickDesc d{};
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  d.naxes = 6;
  d.nbuttons = 15;
  d.vendor_id = 0x045E;
  d.product_id = 0x028E;
  d.name = "Virtual gamepad";
  d.button_mask = (1u << 15) - 1;
  d.axis_mask = (1u << 6) - 1;
  const int index = SDL_JoystickAttachVirtualEx(&d);
  ASSERT_GE(index, 0) << SDL_GetError();
  const JoystickId pad = SDL_JoystickGetDeviceInstanceID(index);
  SetUpControllers();
  SetCurrentController(pad);
  ASSERT_TRUE(IsCurrentController(pad));
  l.Frames(3);
  auto tap = [&](SDL_GameControllerButton b) {
    Loop::Push(PadEvent(pad, b, true));
    Loop::Push(PadEvent(pad, b, false));
    l.Frames(4);
  };
  tap(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
  EXPECT_EQ(l.Focused(), "##play");
  tap(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
  EXPECT_EQ(l.Focused(), "##quit");
  tap(SDL_CONTROLLER_BUTTON_A);
  EXPECT_TRUE(l.app->shell->confirm.open);
  CloseControllers();
  SDL_JoystickDetachVirtual(index);
}

}  // namespace
}  // namespace launcher
