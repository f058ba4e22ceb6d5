// The launcher's controllers on SDL 2's game-controller API.
#include "launcher/controllers.h"

#include <SDL2/SDL.h>

#include <cstring>
#include <map>

#include "launcher/log.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/input_queue.h"

namespace launcher {
namespace {

// A device counts as this guitar only when vendor and product both match; AddPs3GuitarMappings and
// IsPs3Guitar make the same test.
constexpr uint16_t kPs3GuitarVendor = 0x12BA;
constexpr uint16_t kPs3GuitarProduct = 0x0100;
// The mapping after the GUID: SDL's own swaps the yellow and blue frets.
constexpr const char* kPs3GuitarMappingBody =
    "PS3 Fretstar guitar,a:b1,b:b2,back:b8,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,dpup:h0.1,guide:b12,"
    "leftshoulder:b4,leftstick:b10,leftx:a0,lefty:a1,rightshoulder:b5,rightstick:b11,rightx:a2,righty:a3,"
    "start:b9,x:b3,y:b0,";

// Xbox One guitars whose tilt GameInput reads.
struct Model {
  uint16_t vendor, product;
};
// Matched as vendor and product pairs: three entries share product 0x4161 and differ only in the
// vendor, so neither half is enough alone.
constexpr Model kTiltGuitars[] = {{0x0E6F, 0x0170}, {0x0E6F, 0x0248}, {0x0738, 0x4161}, {0x3958, 0x4161},
                                  {0x3651, 0x4161}};

// The one state behind the functions here. `open` owns the SDL handles, keyed by instance id;
// SetUpControllers fills it and closes what has gone. `current` is either kNoController or a key
// of `open`, and code that changes one must keep that true of the other.
struct State {
  std::map<JoystickId, SDL_GameController*> open;
  JoystickId current = kNoController;
  bool gameinput_tried = false;
  bool gameinput_available = false;
  // Set by ReloadGameInput alone, so a first load that finds nothing does not raise it.
  bool gameinput_still_missing = false;
  // Starts at -1, which no real count equals, so the first UpdateGameInputRawHint logs even for a
  // count of 0.
  int last_instrument_count = -1;
};
State& S() {
  static State s;
  return s;
}

// SDL 2 addresses joysticks by device index; the launcher keeps instance ids.
int IndexOf(JoystickId id) {
  // SDL answers -1 for an index it cannot resolve, so a negative id must not reach the search,
  // where it could match. The index found holds only until the device list changes; look it up
  // afresh instead of storing it.
  if (id < 0) return -1;
  const int n = SDL_NumJoysticks();
  for (int i = 0; i < n; ++i)
    if (SDL_JoystickGetDeviceInstanceID(i) == id) return i;
  return -1;
}

// Takes IndexOf's -1 and gives a zeroed GUID, so callers can chain the two without a check of
// their own.
SDL_JoystickGUID GuidOfIndex(int index) {
  if (index < 0) return SDL_JoystickGUID{};
  return SDL_JoystickGetDeviceGUID(index);
}

std::string GuidString(const SDL_JoystickGUID& guid) {
  // A GUID is 16 bytes, so its text is 32 hex digits and a terminator.
  char text[33] = {};
  SDL_JoystickGetGUIDString(guid, text, sizeof(text));
  return text;
}

// SDL keeps a letter for the driver in byte 14 of the GUID; 'g' is the one taken here as
// GameInput.
bool ThroughGameInput(int index) { return index >= 0 && GuidOfIndex(index).data[14] == 'g'; }

// SDL's type is compared by number with the launcher's own constants, so those have to keep SDL's
// values. A missing device counts as type 0 and is no instrument.
bool IsInstrument(int index) {
  const int t = index >= 0 ? static_cast<int>(SDL_JoystickGetDeviceType(index)) : 0;
  return t == kJoystickGuitar || t == kJoystickDrumKit;
}

// The twin flags of SDL's current gamepads, in SDL's order.
std::vector<std::pair<JoystickId, bool>> GamepadsWithTwins() {
  // `ids` and `list` grow together, so equal positions mean the same gamepad. They are not device
  // indices: with a plain joystick at index 0, the gamepad at index 1 lands at position 0.
  std::vector<JoystickId> ids;
  std::vector<TwinCandidate> list;
  const int n = SDL_NumJoysticks();
  for (int i = 0; i < n; ++i) {
    if (!SDL_IsGameController(i)) continue;
    ids.push_back(SDL_JoystickGetDeviceInstanceID(i));
    // The vendor fills the upper 16 bits and the product the lower: 12BA:0100 becomes 0x12BA0100.
    // The cast keeps the product unsigned, as a vendor of 0x8000 or more would overflow a signed
    // int.
    list.push_back({ThroughGameInput(i), IsInstrument(i),
                    static_cast<uint32_t>(SDL_JoystickGetDeviceVendor(i)) * 65536u + SDL_JoystickGetDeviceProduct(i)});
  }
  const std::vector<bool> twins = FindGameInputTwins(list);
  std::vector<std::pair<JoystickId, bool>> out;
  for (size_t i = 0; i < ids.size(); ++i) out.emplace_back(ids[i], twins[i]);
  return out;
}

const char* KindName(int joystick_type) {
  switch (joystick_type) {
    case kJoystickGamepad: return "gamepad";
    case kJoystickGuitar: return "guitar";
    case kJoystickDrumKit: return "drum kit";
    default: return "other";
  }
}

// Can run at every device change: once a mapping has been replaced, Ps3GuitarMapping no longer
// finds its patterns and returns an empty string, which skips the device.
void AddPs3GuitarMappings() {
  const int n = SDL_NumJoysticks();
  for (int i = 0; i < n; ++i) {
    if (SDL_JoystickGetDeviceVendor(i) != kPs3GuitarVendor || SDL_JoystickGetDeviceProduct(i) != kPs3GuitarProduct)
      continue;
    // SDL allocates this string and the caller frees it, so it is copied into `mapping` first.
    // Null means that SDL has no mapping, passed on as an empty string.
    char* existing = SDL_GameControllerMappingForDeviceIndex(i);
    const std::string mapping = Ps3GuitarMapping(existing ? existing : "", GuidString(GuidOfIndex(i)));
    SDL_free(existing);
    if (mapping.empty()) continue;
    // SDL returns 1 for a new mapping, 0 for an updated one and -1 for an error, so 0 is a success
    // too.
    if (SDL_GameControllerAddMapping(mapping.c_str()) >= 0)
      Log("a PS3 Fretstar guitar: yellow and blue put right");
    else
      Log("a PS3 Fretstar guitar's mapping failed: %s", SDL_GetError());
  }
}

}  // namespace

// Unknown stays apart from standard here; GamepadTypeOf then folds it into standard for a
// connected gamepad.
int GamepadTypeFromSdl(int t) {
  switch (t) {
    case SDL_CONTROLLER_TYPE_XBOX360: return kGamepadXbox360;
    case SDL_CONTROLLER_TYPE_XBOXONE: return kGamepadXboxOne;
    case SDL_CONTROLLER_TYPE_PS3: return kGamepadPs3;
    case SDL_CONTROLLER_TYPE_PS4: return kGamepadPs4;
    case SDL_CONTROLLER_TYPE_PS5: return kGamepadPs5;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO: return kGamepadSwitchPro;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT: return kGamepadJoyConLeft;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT: return kGamepadJoyConRight;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR: return kGamepadJoyConPair;
    case SDL_CONTROLLER_TYPE_UNKNOWN: return kGamepadUnknown;
    // Virtual, Luna, Stadia, Shield: gamepads of no family of their own.
    default: return kGamepadStandard;
  }
}

// The type is the index into the table, so the names must stand in the order of the kGamepad
// constants. Slot 0 and values out of range give null; GamepadTypeName turns that into "standard".
const char* GamepadTypeString(int type) {
  static const char* const kNames[] = {nullptr, "standard", "xbox360",    "xboxone",     "ps3",       "ps4",
                                       "ps5",   "switchpro", "joyconleft", "joyconright", "joyconpair"};
  return type >= 1 && type <= kGamepadJoyConPair ? kNames[type] : nullptr;
}

std::string GamepadTypeName(int type) {
  const char* name = GamepadTypeString(type);
  return name ? name : "standard";
}

// Asks SDL by device index, so the gamepad need not be open; a twin that was left out still gets
// its name. Empty when the id is gone or is no gamepad.
std::string GamepadName(JoystickId id) {
  const int i = IndexOf(id);
  const char* name = i >= 0 && SDL_IsGameController(i) ? SDL_GameControllerNameForIndex(i) : nullptr;
  return name ? name : "";
}

// kGamepadUnknown is left to mean that the id is not connected or has no gamepad mapping.
int GamepadTypeOf(JoystickId id) {
  const int i = IndexOf(id);
  if (i < 0 || !SDL_IsGameController(i)) return kGamepadUnknown;
  // A gamepad SDL 2 knows no family for is a standard one.
  const int t = GamepadTypeFromSdl(SDL_GameControllerTypeForIndex(i));
  return t == kGamepadUnknown ? kGamepadStandard : t;
}

int JoystickTypeOf(JoystickId id) {
  const int i = IndexOf(id);
  return i >= 0 ? static_cast<int>(SDL_JoystickGetDeviceType(i)) : 0;
}

uint16_t JoystickVendor(JoystickId id) {
  const int i = IndexOf(id);
  return i >= 0 ? SDL_JoystickGetDeviceVendor(i) : 0;
}

uint16_t JoystickProduct(JoystickId id) {
  const int i = IndexOf(id);
  return i >= 0 ? SDL_JoystickGetDeviceProduct(i) : 0;
}

std::string JoystickGuidText(JoystickId id) { return GuidString(GuidOfIndex(IndexOf(id))); }

// The handle stays owned by the table. SetUpControllers or CloseControllers may close it, so don't
// keep it across either call. Null for a twin or an unknown id.
SDL_GameController* OpenGamepadOf(JoystickId id) {
  auto it = S().open.find(id);
  return it == S().open.end() ? nullptr : it->second;
}

// Finds pads that SDL lists twice, once through GameInput and once through another driver. The
// first pass counts, per model, the entries that can stand for a twin; the second lets each of
// them cancel one GameInput gamepad. With two other entries and three GameInput ones of a model,
// the first two of the three are twins and the third is kept. Instruments are never marked.
std::vector<bool> FindGameInputTwins(const std::vector<TwinCandidate>& list) {
  std::map<uint32_t, int> others;
  for (const TwinCandidate& c : list)
    if (!(c.through_gameinput && !c.instrument)) ++others[c.model];
  std::vector<bool> twins(list.size(), false);
  for (size_t i = 0; i < list.size(); ++i) {
    const TwinCandidate& c = list[i];
    if (!c.through_gameinput || c.instrument) continue;
    // A reference, so the decrement below uses up the counterpart; a model not counted before
    // starts at 0.
    int& count = others[c.model];
    if (count > 0) {
      twins[i] = true;
      --count;
    }
  }
  return twins;
}

// Keeps SDL's order, which matters: SetUpControllers takes the first id as the default controller.
std::vector<JoystickId> ConnectedControllers() {
  std::vector<JoystickId> out;
  for (const auto& [id, twin] : GamepadsWithTwins())
    if (!twin) out.push_back(id);
  return out;
}

bool IsGameInputTwin(JoystickId id) {
  for (const auto& [pad, twin] : GamepadsWithTwins())
    if (pad == id) return twin;
  return false;
}

// Brings the open handles in line with what is connected now, and may be called again at any
// change. Handles still wanted move from `s.open` to `table`; those left behind belong to pads
// that are gone or have become twins, and are closed at the end.
void SetUpControllers() {
  State& s = S();
  if (!s.gameinput_tried) LoadGameInputOnce();
  // Must come before the list is made: a guitar without a mapping is no game controller to SDL and
  // would be passed over.
  AddPs3GuitarMappings();
  const std::vector<JoystickId> ids = ConnectedControllers();
  std::map<JoystickId, SDL_GameController*> table;
  for (JoystickId id : ids) {
    auto it = s.open.find(id);
    if (it != s.open.end()) {
      // The handle is reused because SDL counts opens: opening it again would need a second close.
      // The erase keeps the closing loop below from closing it.
      table[id] = it->second;
      s.open.erase(it);
      continue;
    }
    if (SDL_GameController* pad = SDL_GameControllerOpen(IndexOf(id)))
      table[id] = pad;
    else
      Log("a controller did not open: %s", SDL_GetError());
  }
  // A current pad that is still open stays current. Otherwise the first listed one takes over, if
  // it opened; a failed open leaves none current, even when a later pad did open.
  if (table.count(s.current) == 0) {
    s.current = !ids.empty() && table.count(ids.front()) ? ids.front() : kNoController;
    ui::compat::ReleaseAllGamepadKeys();
  }
  for (auto& [id, pad] : s.open) SDL_GameControllerClose(pad);
  s.open = std::move(table);
}

bool OnControllerDeviceEvent(const SDL_Event& e) {
  // SDL_JOYDEVICEADDED counts too, since a guitar without a mapping sends no controller event
  // until SetUpControllers has given it one.
  if (e.type != SDL_JOYDEVICEADDED && e.type != SDL_CONTROLLERDEVICEADDED && e.type != SDL_CONTROLLERDEVICEREMOVED)
    return false;
  // An added device comes by index, a removed one by instance id; a
  // removed one is named while the launcher still holds it open.
  const bool added = e.type == SDL_CONTROLLERDEVICEADDED;
  const JoystickId id = added ? SDL_JoystickGetDeviceInstanceID(e.cdevice.which) : e.cdevice.which;
  std::string name;
  if (added) {
    name = GamepadName(id);
  } else if (SDL_GameController* pad = OpenGamepadOf(id)) {
    if (const char* n = SDL_GameControllerName(pad)) name = n;
  }
  // Closes a removed pad's handle, so the name had to be copied before. The twin test in the log
  // comes after it and sees the updated mappings.
  SetUpControllers();
  // A gamepad sends both a joystick and a controller event when added; skipping the first keeps it
  // to one log line.
  if (e.type != SDL_JOYDEVICEADDED)
    Log("controller %s: %s%s", added ? "connected" : "disconnected", name.empty() ? "?" : name.c_str(),
        added && IsGameInputTwin(id) ? " (GameInput's twin of another: left out)" : "");
  return true;
}

void CloseControllers() {
  State& s = S();
  s.current = kNoController;
  ui::compat::ReleaseAllGamepadKeys();
  for (auto& [id, pad] : s.open) SDL_GameControllerClose(pad);
  s.open.clear();
}

// With no controller current, kNoController would equal the stored value, so it is ruled out
// first.
bool IsCurrentController(JoystickId id) { return id != kNoController && S().current == id; }

// An id that is not open is ignored, which keeps `current` a key of the table. Choosing the
// current pad again returns early and releases no keys.
void SetCurrentController(JoystickId id) {
  State& s = S();
  if (s.current == id || s.open.count(id) == 0) return;
  s.current = id;
  ui::compat::ReleaseAllGamepadKeys();
}

JoystickId CurrentController() { return S().current; }

// Unlike ConnectedControllers, this lists twins and joysticks without a gamepad mapping as well,
// numbered from 1.
std::string DescribeControllers() {
  const int n = SDL_NumJoysticks();
  if (n <= 0) return "none";
  const auto pads = GamepadsWithTwins();
  std::string out;
  for (int i = 0; i < n; ++i) {
    const JoystickId id = SDL_JoystickGetDeviceInstanceID(i);
    const char* name = SDL_JoystickNameForIndex(i);
    std::string type = "no gamepad mapping";
    if (SDL_IsGameController(i)) {
      const char* t = GamepadTypeString(GamepadTypeOf(id));
      type = t ? t : "?";
    }
    char ids[16];
    std::snprintf(ids, sizeof(ids), "%04X:%04X", SDL_JoystickGetDeviceVendor(i), SDL_JoystickGetDeviceProduct(i));
    // Joysticks without a mapping are not in `pads`, so they keep false.
    bool twin = false;
    for (const auto& [pad, is_twin] : pads)
      if (pad == id) twin = is_twin;
    if (!out.empty()) out += ", ";
    out += std::to_string(i + 1) + ". " + (name ? name : "?") + " (" + type + ", " +
           KindName(static_cast<int>(SDL_JoystickGetDeviceType(i))) + ", " + ids + ", " +
           GuidString(GuidOfIndex(i)) + (twin ? ", GameInput's twin: left out" : "") + ")";
  }
  return out;
}

// An empty `mapping` gets the whole built-in one after the GUID. A result of {} means that nothing
// was changed, and the caller then adds no mapping. The commas in the patterns keep "x:" from
// matching inside "rightx:" and "b2" from matching "b20".
std::string Ps3GuitarMapping(const std::string& mapping, const std::string& guid) {
  if (mapping.empty()) return guid + "," + kPs3GuitarMappingBody;
  const size_t x = mapping.find(",x:b2,");
  const size_t y = mapping.find(",y:b3,");
  if (mapping.size() < 6 || x == std::string::npos || y == std::string::npos) return {};
  std::string out = mapping;
  out[x + 4] = '3';
  out[y + 4] = '2';
  return out;
}

bool IsPs3Guitar(JoystickId id) {
  return JoystickVendor(id) == kPs3GuitarVendor && JoystickProduct(id) == kPs3GuitarProduct;
}

bool HasGameInputTilt(JoystickId id) {
  const int i = IndexOf(id);
  // The index is tested first, so the SDL calls after it get a valid one.
  if (i < 0 || SDL_JoystickGetDeviceType(i) != SDL_JOYSTICK_TYPE_GUITAR || !ThroughGameInput(i)) return false;
  for (const Model& m : kTiltGuitars)
    if (m.vendor == SDL_JoystickGetDeviceVendor(i) && m.product == SDL_JoystickGetDeviceProduct(i)) return true;
  return false;
}

// GameInput reads the tilt of the newer wireless guitars; this platform has
// no GameInput, so there is never a tilt device to read.
int GuitarTilt(JoystickId) { return -1; }

// Hands the current pad's state to Dear ImGui for one frame. HasGamepad follows whether a pad is
// open, even when navigation is off; only the values depend on `enabled`.
void FeedGamepadNavigation(bool enabled, const ui::InputQueue* input) {
  ImGuiIO& io = ImGui::GetIO();
  if (enabled)
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
  else
    io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
  SDL_GameController* pad = OpenGamepadOf(S().current);
  if (!pad) {
    io.BackendFlags &= ~ImGuiBackendFlags_HasGamepad;
    return;
  }
  io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
  if (!enabled) return;
  auto button = [&](ImGuiNavInput_ nav, SDL_GameControllerButton b) {
    // A press that the queue noted in this frame counts even if the button is up again by now, so
    // a quick tap is not lost.
    const bool down = SDL_GameControllerGetButton(pad, b) ||
                      (input && input->PadButtonPressedThisFrame(S().current, static_cast<int>(b)));
    io.NavInputs[nav] = down ? 1.0f : 0.0f;
  };
  // The stick past SDL's suggested dead zone, as Dear ImGui's back end reads it.
  auto analog = [&](ImGuiNavInput_ nav, SDL_GameControllerAxis axis, float v0, float v1) {
    // Maps v0..v1 to 0..1 in either direction. Stick left at -20384 gives (-20384 + 8000) /
    // (-32768 + 8000) = 0.5, while the same reading comes out negative for stick right and is
    // dropped.
    float v = (static_cast<float>(SDL_GameControllerGetAxis(pad, axis)) - v0) / (v1 - v0);
    // Stick up ends at -32767 but the axis can read -32768, which gives slightly more than 1.
    if (v > 1.0f) v = 1.0f;
    // Only raises a slot, unlike `button`, which overwrites it; the stick slots therefore have to
    // start each frame at zero.
    if (v > 0.0f && io.NavInputs[nav] < v) io.NavInputs[nav] = v;
  };
  button(ImGuiNavInput_Activate, SDL_CONTROLLER_BUTTON_A);
  button(ImGuiNavInput_Cancel, SDL_CONTROLLER_BUTTON_B);
  button(ImGuiNavInput_Menu, SDL_CONTROLLER_BUTTON_X);
  button(ImGuiNavInput_Input, SDL_CONTROLLER_BUTTON_Y);
  button(ImGuiNavInput_DpadLeft, SDL_CONTROLLER_BUTTON_DPAD_LEFT);
  button(ImGuiNavInput_DpadRight, SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
  button(ImGuiNavInput_DpadUp, SDL_CONTROLLER_BUTTON_DPAD_UP);
  button(ImGuiNavInput_DpadDown, SDL_CONTROLLER_BUTTON_DPAD_DOWN);
  button(ImGuiNavInput_FocusPrev, SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
  button(ImGuiNavInput_FocusNext, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
  // Each shoulder button feeds two slots, focus change and tweak speed.
  button(ImGuiNavInput_TweakSlow, SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
  button(ImGuiNavInput_TweakFast, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
  constexpr float kDeadZone = 8000;
  analog(ImGuiNavInput_LStickLeft, SDL_CONTROLLER_AXIS_LEFTX, -kDeadZone, -32768);
  analog(ImGuiNavInput_LStickRight, SDL_CONTROLLER_AXIS_LEFTX, +kDeadZone, +32767);
  analog(ImGuiNavInput_LStickUp, SDL_CONTROLLER_AXIS_LEFTY, -kDeadZone, -32767);
  analog(ImGuiNavInput_LStickDown, SDL_CONTROLLER_AXIS_LEFTY, +kDeadZone, +32767);
}

// Reads SDL's live state, not the input queue, so it names what is down at the moment of the call,
// in table order.
std::string HeldGamepadKeyNames() {
  SDL_GameController* pad = OpenGamepadOf(S().current);
  if (!pad) return {};
  struct Key {
    const char* name;
    int button;  // -1, -2: the left and right trigger
  };
  static constexpr Key kKeys[] = {
      {"GamepadStart", SDL_CONTROLLER_BUTTON_START},       {"GamepadBack", SDL_CONTROLLER_BUTTON_BACK},
      {"GamepadFaceLeft", SDL_CONTROLLER_BUTTON_X},        {"GamepadFaceRight", SDL_CONTROLLER_BUTTON_B},
      {"GamepadFaceUp", SDL_CONTROLLER_BUTTON_Y},          {"GamepadFaceDown", SDL_CONTROLLER_BUTTON_A},
      {"GamepadDpadLeft", SDL_CONTROLLER_BUTTON_DPAD_LEFT}, {"GamepadDpadRight", SDL_CONTROLLER_BUTTON_DPAD_RIGHT},
      {"GamepadDpadUp", SDL_CONTROLLER_BUTTON_DPAD_UP},    {"GamepadDpadDown", SDL_CONTROLLER_BUTTON_DPAD_DOWN},
      {"GamepadL1", SDL_CONTROLLER_BUTTON_LEFTSHOULDER},   {"GamepadR1", SDL_CONTROLLER_BUTTON_RIGHTSHOULDER},
      {"GamepadL2", -1},                                   {"GamepadR2", -2},
      {"GamepadL3", SDL_CONTROLLER_BUTTON_LEFTSTICK},      {"GamepadR3", SDL_CONTROLLER_BUTTON_RIGHTSTICK},
  };
  std::string out;
  for (const Key& k : kKeys) {
    bool down = false;
    // SDL's buttons count from 0, so negative values are free to mark the triggers. Those are axes
    // from 0 to 32767 and count as held above 3277, about a tenth of the way.
    if (k.button >= 0)
      down = SDL_GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(k.button)) != 0;
    else
      down = SDL_GameControllerGetAxis(pad, k.button == -1 ? SDL_CONTROLLER_AXIS_TRIGGERLEFT
                                                           : SDL_CONTROLLER_AXIS_TRIGGERRIGHT) > 3277;
    if (!down) continue;
    if (!out.empty()) out += ", ";
    out += k.name;
  }
  return out;
}

// Does not check `gameinput_tried` itself: SetUpControllers and UpdateGameInputRawHint do so
// before calling, while ReloadGameInput calls it again on purpose.
void LoadGameInputOnce() {
  State& s = S();
  s.gameinput_tried = true;
  s.gameinput_available = false;
  Log("GameInput 3: %s (Xbox One guitars and drum kits such as the newer wireless guitars)%s",
      "gameinput.dll not found", GameInputInstallerPresent() ? "; its installer is beside the launcher"
                                                             : "; no installer here");
}

void ReloadGameInput() {
  State& s = S();
  s.gameinput_available = false;
  LoadGameInputOnce();
  // Read after the load, so it records the outcome of the retry.
  s.gameinput_still_missing = !s.gameinput_available;
}

void UpdateGameInputRawHint() {
  State& s = S();
  if (!s.gameinput_tried) LoadGameInputOnce();
  const int count = 0;  // no GameInput: no instrument reports through it
  SDL_SetHint("SDL_JOYSTICK_GAMEINPUT_RAW", count > 0 ? "1" : "0");
  // The hint is set on every call, but the log line appears only when the count changes, here on
  // the first call.
  if (count != s.last_instrument_count) {
    s.last_instrument_count = count;
    Log("GameInput's raw reports off: no Xbox One guitar or drum kit connected (Xbox 360 ones stay XInput's)");
  }
}

// 1 means available and 2 not available; 0 is never returned, even before a load was tried.
int GameInputAvailability() { return S().gameinput_available ? 1 : 2; }

bool GameInputStillMissing() { return !S().gameinput_available && S().gameinput_still_missing; }

// GameInput's redistributable is a Windows installer: there is none to run here.
bool GameInputInstallerPresent() { return false; }

void StartGameInputInstaller() {}

// `success` may be null; otherwise it is set to false, so the caller never reads an unset value.
bool PollGameInputInstaller(bool* success) {
  if (success) *success = false;
  return false;
}

}  // namespace launcher
