// The Controls page: the devices that can play (connected controllers, the
// keyboard and mouse) on the left, the shown device's assignments on the
// right (whammy-bar and tilt calibration and the button mapping of a
// controller, the key assignments of the keyboard and mouse), a Reset
// button, and the captures behind them: a key, a controller button or a
// calibration step waits for the player's input, taken from the SDL events
// before Dear ImGui sees them. Every change is saved at once. The page's
// state lives in the App for its whole life; UI thread only.
#pragma once
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "launcher/controllers.h"
#include "launcher/remap.h"

union SDL_Event;

namespace launcher {

class App;
class PageShell;

// What the meter of an uncalibrated whammy bar learns about its rest.
struct WhammyRest {
  int value = 0;
  int64_t since = 0;  // ns; 0 = not yet
  int rest = 0;       // 0 undecided, 1 middle, 2 low end
  bool moved = false;
};

// One calibration at a time, for one controller and kind.
struct Calibration {
  int step = 0;  // 0 idle, 1 pressed position, 2 release, 3 stored, 4 failed
  JoystickId joystick = kNoController;
  uint8_t kind = 0;  // 0 whammy bar, 1 tilt
  int64_t step_start = 0;
  int channel = -1;
  int held = 0;
  std::array<int, kCalibrationChannelCount> start{};
  std::array<int, kCalibrationChannelCount> last{};
  std::array<int64_t, kCalibrationChannelCount> changed{};
};

struct ControlsPageState {
  // The device chosen on the left and the focus bookkeeping.
  JoystickId chosen_controller = kNoController;
  bool keyboard_chosen = false;
  int shown_gamepad_type = 0;
  bool focus_into_mapping = false;
  ImGuiID first_row = 0;
  std::vector<std::pair<ImGuiID, ImGuiID>> rows;
  // The remap capture.
  int remap_slot = -1;
  JoystickId capture_controller = kNoController;
  bool left_trigger_armed = false;
  bool right_trigger_armed = false;
  bool capture_ended = false;
  // The key capture.
  int capture_control = -1;
  int capture_slot = 0;
  uint8_t held_modifiers = 0;
  bool modifiers_only = false;
  uint32_t first_modifier = 0;
  std::string notice;
  int64_t notice_expiry_ns = 0;
  // Calibrations and the meters' learning.
  Calibration calibration;
  std::map<JoystickId, WhammyRest> whammy_rests;
  // Device keys by joystick instance id, for the App's life.
  std::map<JoystickId, std::string> device_keys;
  // The steady clock in ns (tests script it); SteadyNowNs when empty.
  std::function<int64_t()> clock;

  int64_t Now() const;
  // A key, a button or a calibration step waits for input.
  bool CaptureInProgress() const;
};

// The page, one frame.
void ControlsPage(App& app, PageShell& shell, ControlsPageState& st, const ImRect& content);
void RegisterControlsPage(PageShell& shell, App& app, ControlsPageState& st);

// Ends every assignment in progress (key, button, calibration step 1 or 2).
void CancelKeyCapture(ControlsPageState& st);
// A calibration or a button capture listens to one controller: once that
// one is not the controller the page shows (`shown`, kNoController for the
// keyboard), because it was disconnected or another took its place, it
// ends, and the page's notice says why. A calibration's result shown for a
// controller that left ends too.
void EndCapturesOfOtherControllers(App& app, ControlsPageState& st, JoystickId shown);
// The SDL event routing's captures; true when the event was consumed.
bool KeyCaptureEvent(App& app, ControlsPageState& st, const SDL_Event& event);
bool MappingCaptureEvent(App& app, ControlsPageState& st, const SDL_Event& event);
void AssignRemapButton(App& app, ControlsPageState& st, int button);
void AssignKey(App& app, ControlsPageState& st, const std::string& entry);

// The name a controller's settings are stored under: its serial, else its
// GUID; worked out once per instance id.
const std::string& DeviceKey(ControlsPageState& st, JoystickId id);
// A serial usable as a device key: printable ASCII without blanks and the
// option lists' separators.
bool UsableSerial(const char* serial);
// SDL reports drum kits by joystick type; no other key plays the drums.
inline bool DevicePlaysDrums(const std::string&) { return false; }

// The name a controller is listed under.
std::string ControllerName(const App& app, JoystickId id);
// The family name of a gamepad type 2..10; null for others.
const char* GamepadFamilyName(int gamepad_type);

// A button's label on a controller family: a text, or an icon in a colour.
struct ButtonLabelLook {
  std::string text;
  int icon = 0;
  uint32_t colour = 0xfff1ece9;  // the palette's primary text colour
};
ButtonLabelLook ButtonLabel(int button, int gamepad_type);

// The calibration's measuring in one frame for the row's controller and kind,
// given this frame's channel values; returns the entry value stored in this
// frame ("rx:0:32767"), else empty.
struct CalibrationFrame {
  std::array<int, kCalibrationChannelCount> values{};
  bool gamepad_open = true;
  bool gameinput_tilt = false;
};
enum class CalibrationEvent { kNone, kNotOpen, kChosen, kStored, kNoMovement };
CalibrationEvent AdvanceCalibration(Calibration& c, const CalibrationFrame& frame, int64_t now, std::string* value);
// The meter's fraction 0..1.
struct MeterInputs {
  std::optional<CalibrationEntry> entry;
  int kind = 0;
  bool ps3_guitar = false;
  bool gameinput_tilt = false;
  bool guitar = false;
};
float MeterFraction(const MeterInputs& in, const std::array<int, kCalibrationChannelCount>& values,
                    WhammyRest& rest, int64_t now);

}  // namespace launcher
