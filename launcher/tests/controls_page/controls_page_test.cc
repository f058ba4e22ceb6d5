// The Controls page with virtual controllers: the PS3 guitar's mapping put
// right, a button captured into the device's remap, the whammy bar
// calibrated by moving the virtual axis, keys captured from injected events,
// a drum kit's rows, Reset, and a controller unplugged while its row has the
// focus.
#include <gtest/gtest.h>

#include "controls_fixture.h"
#include "launcher/remap.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

using testing::ControlsFixture;

constexpr int kRightStickX = 2;  // the PS3 guitar mapping's rightx:a2

TEST(ControlsPage, GuitarMappingCaptureAndCalibration) {
  ControlsFixture f("guitar");
  ASSERT_TRUE(f.ok()) << SDL_GetError();
  const JoystickId pad = f.Attach(testing::kGamepad);
  const JoystickId guitar = f.Attach(testing::kPs3Guitar);
  f.Attach(testing::kDrumKit);
  SetUpControllers();
  EXPECT_NE(f.Log().find("a PS3 Fretstar guitar: yellow and blue put right"), std::string::npos);
  ASSERT_EQ(ConnectedControllers().size(), 3u);
  EXPECT_EQ(JoystickTypeOf(guitar), kJoystickGuitar);

  f.shell.shell.GoToPage(7, false);
  f.Frames(3);
  // A gamepad first and a guitar second: the guitar is shown.
  EXPECT_EQ(f.st.shown_gamepad_type, GamepadTypeOf(guitar));
  EXPECT_NE(f.st.shown_gamepad_type, GamepadTypeOf(pad));
  // Reset, the whammy bar, the tilt, then the rows that have a slot.
  ASSERT_EQ(f.st.rows.size(), 10u);

  // The green fret's row waits for a button; the guitar's red one (its b2,
  // SDL's east) is captured.
  f.Press(f.st.rows[3].first);
  ASSERT_EQ(f.st.remap_slot, kSlotA);
  f.Button(guitar, 2, true);
  EXPECT_EQ(f.st.remap_slot, -1);
  EXPECT_TRUE(f.st.capture_ended);
  const std::string key = JoystickGuidText(guitar);
  EXPECT_EQ(f.shell.app->options.gamepad_device_remap, key + ":a=east,b=south|paddle2");
  EXPECT_NE(f.OptionsFile().find("gamepad_device_remap = \"" + key + ":a=east,b=south|paddle2\""), std::string::npos);
  f.Button(guitar, 2, false);
  f.Frames(2);
  EXPECT_FALSE(f.st.capture_ended);

  // The whammy bar: pushed all the way and held, then let go.
  f.Press(f.st.rows[1].first);
  ASSERT_EQ(f.st.calibration.step, 1);
  f.Axis(guitar, kRightStickX, 32767);
  f.Frames(60);
  EXPECT_EQ(f.st.calibration.step, 2);
  EXPECT_EQ(f.st.calibration.channel, 2);
  f.Axis(guitar, kRightStickX, 0);
  f.Frames(45);
  EXPECT_EQ(f.st.calibration.step, 3);
  EXPECT_EQ(f.shell.app->options.gamepad_whammy_calibration, key + "=rx:0:32767");
  EXPECT_NE(f.Log().find("the whammy bar's assignment for " + key + ": rx:0:32767"), std::string::npos);
  f.Frames(160);
  EXPECT_EQ(f.st.calibration.step, 0);

  // Reset takes the controller back to the built-in mapping and no calibration.
  f.Press(f.st.rows[0].first);
  EXPECT_EQ(f.shell.app->options.gamepad_device_remap, "");
  EXPECT_EQ(f.shell.app->options.gamepad_whammy_calibration, "");
}

TEST(ControlsPage, ADrumKitShowsTheDefaultRowsAndNoCalibration) {
  ControlsFixture f("drums");
  ASSERT_TRUE(f.ok()) << SDL_GetError();
  const JoystickId drums = f.Attach(testing::kDrumKit);
  SetUpControllers();
  ASSERT_EQ(ConnectedControllers().size(), 1u);
  f.shell.shell.GoToPage(7, false);
  f.Frames(3);
  // Reset and the 13 default rows with a slot (the D-pad row has none).
  EXPECT_EQ(f.st.rows.size(), 14u);
  EXPECT_EQ(f.st.shown_gamepad_type, GamepadTypeOf(drums));
  // Clearing a row's button leaves that slot without one.
  ui::RequestFocus(f.st.rows[1].first, true);
  f.Frames(2);
  f.shell.Tap(76);  // Delete
  f.Frames(2);
  const std::string key = JoystickGuidText(drums);
  EXPECT_EQ(f.shell.app->options.gamepad_device_remap, key + ":a=");
  EXPECT_EQ(EffectiveRemap("", f.shell.app->options.gamepad_device_remap, GamepadTypeName(GamepadTypeOf(drums)), key)[kSlotA],
            0u);
}

TEST(ControlsPage, KeysCapturedFromEvents) {
  ControlsFixture f("keys");
  ASSERT_TRUE(f.ok()) << SDL_GetError();
  f.shell.shell.GoToPage(7, false);
  f.Frames(3);
  // No controller: the keyboard and mouse are shown. Reset, keyboard play,
  // then the label groups' controls: Green fret (A) is the first.
  ASSERT_GT(f.st.rows.size(), 3u);
  struct Step {
    SDL_Scancode code;
    bool down;
  };
  struct Case {
    const char* name;
    int slot;
    std::vector<Step> steps;
    const char* keybind;
  } cases[] = {
      {"Shift held with G", 1, {{SDL_SCANCODE_LSHIFT, true}, {SDL_SCANCODE_G, true}}, "D,Shift+G"},
      {"a lone modifier, the first of two", 0,
       {{SDL_SCANCODE_LCTRL, true}, {SDL_SCANCODE_LSHIFT, true}, {SDL_SCANCODE_LCTRL, false},
        {SDL_SCANCODE_LSHIFT, false}},
       "LCtrl,Shift+G"},
      {"Escape assigns nothing", 0, {{SDL_SCANCODE_ESCAPE, true}}, "LCtrl,Shift+G"},
      {"a key without a name is swallowed", 1, {{SDL_SCANCODE_LGUI, true}, {SDL_SCANCODE_F3, true}}, "LCtrl,F3"},
  };
  for (const Case& c : cases) {
    const ImGuiID chip = c.slot == 0 ? f.st.rows[2].first : f.st.rows[2].second;
    f.Press(chip);
    ASSERT_EQ(f.st.capture_control, 10) << c.name;
    ASSERT_EQ(f.st.capture_slot, c.slot) << c.name;
    for (const Step& s : c.steps) f.Key(s.code, s.down);
    // A key released after the assignment is the capture's no more.
    f.Key(SDL_SCANCODE_LSHIFT, false);
    EXPECT_EQ(f.st.capture_control, -1) << c.name;
    EXPECT_EQ(f.shell.app->options.keybinds[10], c.keybind) << c.name;
    f.Frames(2);
  }
  EXPECT_NE(f.OptionsFile().find("keybind_a = \"LCtrl,F3\""), std::string::npos);
  // A mouse button with a modifier held.
  f.Press(f.st.rows[2].second);
  f.Key(SDL_SCANCODE_RCTRL, true);
  SDL_Event click{};
  click.type = SDL_MOUSEBUTTONDOWN;
  click.button.button = SDL_BUTTON_MIDDLE;
  EXPECT_TRUE(f.RouteOne(click));
  EXPECT_EQ(f.shell.app->options.keybinds[10], "LCtrl,Ctrl+MMB");
  // Events outside a capture go on to Dear ImGui.
  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  EXPECT_FALSE(f.RouteOne(motion));
  f.Key(SDL_SCANCODE_G, true);
  EXPECT_EQ(f.shell.app->options.keybinds[10], "LCtrl,Ctrl+MMB");
}

TEST(ControlsPage, UnpluggingTheShownControllerWhileItsRowIsFocused) {
  ControlsFixture f("unplug");
  ASSERT_TRUE(f.ok()) << SDL_GetError();
  f.Attach(testing::kGamepad);
  const JoystickId guitar = f.Attach(testing::kPs3Guitar);
  SetUpControllers();
  f.shell.shell.GoToPage(7, false);
  f.Frames(3);
  const ImGuiID row = f.st.rows[4].first;
  f.Press(row);
  ASSERT_EQ(f.st.remap_slot, kSlotB);
  ASSERT_EQ(GImGui->NavId, row);
  f.Detach(guitar);
  EXPECT_EQ(ConnectedControllers().size(), 1u);
  f.Frames(3);
  // The gamepad is shown now: its type differs, so the capture ended, and
  // the rows are the gamepad's (Reset, the two calibrations, the 8
  // functions with a slot).
  EXPECT_EQ(f.st.remap_slot, -1);
  EXPECT_EQ(f.st.rows.size(), 1u + 2u + 8u);
  EXPECT_EQ(f.shell.app->options.gamepad_device_remap, "");
  // The page still answers the keyboard: a controller's green fret is its
  // left trigger.
  f.Press(f.st.rows[3].first);
  EXPECT_EQ(f.st.remap_slot, kSlotLt);
}

// A calibration or a button capture listens to one controller. Unplugged
// in the middle (and plugged back, when SDL gives it a new id), or another
// controller shown in its place, it ends with a notice; nothing is
// swallowed afterwards, the shown device's rows take presses and hits, and
// the page comes to rest. (The calibration of the old id used to wait for
// ever, swallowing every key and button; the drum kit shown after the
// guitar read "Press a button…" and ignored every hit.)
TEST(ControlsPage, ACaptureEndsWhenItsControllerLeavesThePage) {
  enum Start { kWhammy, kTilt, kButton };
  enum Leave { kUnplugged, kUnpluggedAndBack, kOtherShown };
  const struct Case {
    const char* name;
    Start start;
    Leave leave;
    int notice;
  } cases[] = {
      {"whammy calibration, guitar unplugged and plugged back", kWhammy, kUnpluggedAndBack,
       text::kCaptureControllerGone},
      {"tilt calibration, guitar unplugged", kTilt, kUnplugged, text::kCaptureControllerGone},
      {"button capture, guitar unplugged: the drum kit is shown", kButton, kUnplugged, text::kCaptureControllerGone},
      {"button capture, guitar unplugged and plugged back", kButton, kUnpluggedAndBack, text::kCaptureControllerGone},
      {"whammy calibration, the drum kit shown instead", kWhammy, kOtherShown, text::kCaptureControllerNotShown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControlsFixture f("capture_left");
    ASSERT_TRUE(f.ok()) << SDL_GetError();
    JoystickId guitar = f.Attach(testing::kPs3Guitar);
    const JoystickId drums = f.Attach(testing::kDrumKit);
    const std::string guitar_key = JoystickGuidText(guitar);
    f.shell.shell.GoToPage(7, false);
    f.Frames(3);
    ASSERT_EQ(f.st.rows.size(), 10u) << "the guitar is shown";
    // Reset, the whammy bar, the tilt, then the functions.
    f.Press(f.st.rows[c.start == kWhammy ? 1 : c.start == kTilt ? 2 : 4].first);
    if (c.start == kButton) {
      ASSERT_EQ(f.st.remap_slot, kSlotB);
    } else {
      ASSERT_EQ(f.st.calibration.step, 1);
      EXPECT_NE(f.shell.app->BusyReasons().find(c.start == kTilt ? "the tilt calibration" : "the whammy calibration"),
                std::string::npos)
          << f.shell.app->BusyReasons();
    }
    if (c.leave == kOtherShown) {
      f.st.chosen_controller = drums;
    } else {
      f.Detach(guitar);
      if (c.leave == kUnpluggedAndBack) {
        guitar = f.Attach(testing::kPs3Guitar);
        EXPECT_EQ(JoystickGuidText(guitar), guitar_key);
      }
    }
    f.Frames(3);
    EXPECT_EQ(f.st.calibration.step, 0);
    EXPECT_EQ(f.st.remap_slot, -1);
    EXPECT_FALSE(f.st.CaptureInProgress());
    EXPECT_EQ(f.st.notice, f.shell.app->Text(c.notice));
    const std::string log = f.Log();
    EXPECT_NE(log.find(" stopped: "), std::string::npos) << log;
    if (c.leave != kOtherShown) {
      EXPECT_NE(log.find("controller disconnected: PS3 Fretstar guitar"), std::string::npos) << log;
      EXPECT_EQ(log.find("controller disconnected: ?"), std::string::npos) << log;
    }
    // Nothing is swallowed any more: a key and the shown device's buttons go
    // on to the interface.
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.scancode = SDL_SCANCODE_Q;
    EXPECT_FALSE(f.RouteOne(key));
    const JoystickId shown = c.leave == kUnpluggedAndBack ? guitar : drums;
    f.Button(shown, 1, true);
    f.Button(shown, 1, false);
    EXPECT_FALSE(f.st.capture_ended);
    // The shown device's row takes a press, and its hit is captured.
    f.Frames(2);
    f.Press(f.st.rows[c.leave == kUnpluggedAndBack ? 4 : 2].first);
    ASSERT_NE(f.st.remap_slot, -1);
    EXPECT_EQ(f.st.capture_controller, shown);
    f.Button(shown, 3, true);
    EXPECT_EQ(f.st.remap_slot, -1);
    EXPECT_NE(f.shell.app->options.gamepad_device_remap.find(JoystickGuidText(shown) + ":"), std::string::npos)
        << f.shell.app->options.gamepad_device_remap;
    f.Button(shown, 3, false);
    f.Frames(2);
    // The page rests again: no calibration keeps it busy.
    EXPECT_EQ(f.shell.app->BusyReasons().find("calibration"), std::string::npos) << f.shell.app->BusyReasons();
    EXPECT_EQ(f.shell.app->BusyReasons().find("a key being assigned"), std::string::npos);
  }
}

}  // namespace
}  // namespace launcher
