// The launcher's set of open controllers on SDL's game-controller API: which
// joysticks are opened as gamepads, the current controller (the one whose
// buttons drive navigation and name the button hints), the mapping added for
// the PS3 guitar, the leaving-out of GameInput's twins, the log description
// of what is connected, the navigation input fed to Dear ImGui from the
// current controller alone, and GameInput, which this platform does not have
// (its functions answer as when it is missing). Process-wide state, UI
// thread only.
#pragma once
#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

struct _SDL_GameController;
union SDL_Event;

namespace launcher {
namespace ui {
class InputQueue;
}

// SDL's joystick instance id. SDL counts them from 0, so "none" is -1.
using JoystickId = int32_t;
inline constexpr JoystickId kNoController = -1;

// Gamepad types in the numbering the stored `gamepad_remap` sections and the
// button labels use (SDL 3's): SDL 2's numbers are translated in one place.
enum GamepadType : int {
  kGamepadUnknown = 0,
  kGamepadStandard = 1,
  kGamepadXbox360 = 2,
  kGamepadXboxOne = 3,
  kGamepadPs3 = 4,
  kGamepadPs4 = 5,
  kGamepadPs5 = 6,
  kGamepadSwitchPro = 7,
  kGamepadJoyConLeft = 8,
  kGamepadJoyConRight = 9,
  kGamepadJoyConPair = 10,
};
int GamepadTypeFromSdl(int sdl_controller_type);
// The type's stored name ("xbox360", "ps4", ...); null for unknown.
const char* GamepadTypeString(int gamepad_type);
// GamepadTypeString, or "standard" when it names none.
std::string GamepadTypeName(int gamepad_type);

// Joystick kinds of SDL (the same numbers in SDL 2 and 3).
inline constexpr int kJoystickGamepad = 1;
inline constexpr int kJoystickGuitar = 6;
inline constexpr int kJoystickDrumKit = 7;

// Facts about a connected joystick by instance id (empty or 0 when unknown).
std::string GamepadName(JoystickId id);
int GamepadTypeOf(JoystickId id);
int JoystickTypeOf(JoystickId id);
uint16_t JoystickVendor(JoystickId id);
uint16_t JoystickProduct(JoystickId id);
// The GUID as 32 lower-case hexadecimal digits (all "0" for an unknown id).
std::string JoystickGuidText(JoystickId id);
// The gamepad the launcher holds open for the id; null when none.
_SDL_GameController* OpenGamepadOf(JoystickId id);

// SDL's gamepads without GameInput's twins, in SDL's order.
std::vector<JoystickId> ConnectedControllers();
bool IsGameInputTwin(JoystickId id);
// The twin rule over a list: for each entry, whether it is a twin.
struct TwinCandidate {
  bool through_gameinput = false;
  bool instrument = false;  // guitar or drum kit
  uint32_t model = 0;       // vendor * 65536 + product
};
std::vector<bool> FindGameInputTwins(const std::vector<TwinCandidate>& list);

void SetUpControllers();
void CloseControllers();
// SDL's device events (a joystick or gamepad added, a gamepad removed): the
// open controllers follow (SetUpControllers), and a gamepad that came or
// went is logged by its name, also once it is gone (taken from the gamepad
// the launcher still holds open). Returns whether it was one of those;
// other events do nothing.
bool OnControllerDeviceEvent(const SDL_Event& event);
bool IsCurrentController(JoystickId id);
// Makes an open gamepad the current controller; a change releases the
// toolkit's held gamepad buttons (they belonged to the one before).
void SetCurrentController(JoystickId id);
JoystickId CurrentController();
// Every connected joystick for the log: "1. name (type, kind, VID:PID, GUID)".
std::string DescribeControllers();

// The PS3 guitar's mapping with X and Y put right: `mapping` with its x:b2
// and y:b3 swapped, or, without a mapping, the launcher's own for `guid`.
// Empty when an existing mapping needs no change.
std::string Ps3GuitarMapping(const std::string& mapping, const std::string& guid);
bool IsPs3Guitar(JoystickId id);
bool HasGameInputTilt(JoystickId id);
// The tilt byte read through GameInput; -1 without one.
int GuitarTilt(JoystickId id);

// Feeds Dear ImGui's navigation inputs from the current controller alone
// (Dear ImGui's SDL back end would read the first joystick by itself); with
// `enabled` false the gamepad does not navigate. Between the back end's
// NewFrame and Dear ImGui's. A button that `input` saw pressed in this frame
// reads as down, also when SDL's state says it is up again.
void FeedGamepadNavigation(bool enabled, const ui::InputQueue* input = nullptr);
// The current controller's held buttons by Dear ImGui's names, ", " between.
std::string HeldGamepadKeyNames();

// GameInput. This platform has none: it never loads, no installer runs.
void LoadGameInputOnce();
void ReloadGameInput();
void UpdateGameInputRawHint();
// 1 loaded, 2 missing, 3 its installer running.
int GameInputAvailability();
bool GameInputStillMissing();
bool GameInputInstallerPresent();
void StartGameInputInstaller();
// Whether an installer ended since the last call; `success` gets its result.
bool PollGameInputInstaller(bool* success);

}  // namespace launcher
