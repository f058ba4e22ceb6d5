// The Controls page's captures: a key for the keyboard section, a button for
// a remap slot, and the events a calibration step swallows; the device keys.
#include <SDL2/SDL.h>

#include "launcher/app.h"
#include "launcher/key_names.h"
#include "launcher/log.h"
#include "launcher/pages/controls_page.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

constexpr int kEscape = 41;  // SDL_SCANCODE_ESCAPE
constexpr int kEastButton = 1;
constexpr int kTriggerPress = 29492;  // nine tenths of the trigger's travel
constexpr int64_t kNoticeNs = 6'000'000'000;  // how long the page's notice shows

bool IsModifierScancode(int scancode) { return ModifierKeyNameOfScancode(scancode) != nullptr; }

bool CalibrationWaiting(const ControlsPageState& st) {
  return st.calibration.step == 1 || st.calibration.step == 2;
}

}  // namespace

int64_t ControlsPageState::Now() const { return clock ? clock() : SteadyNowNs(); }

bool ControlsPageState::CaptureInProgress() const {
  return capture_control != -1 || remap_slot != -1 || calibration.step == 1 || calibration.step == 2;
}

void CancelKeyCapture(ControlsPageState& st) {
  st.capture_control = -1;
  st.held_modifiers = 0;
  st.modifiers_only = false;
  st.first_modifier = 0;
  st.remap_slot = -1;
  if (CalibrationWaiting(st)) st.calibration.step = 0;
}

void EndCapturesOfOtherControllers(App& app, ControlsPageState& st, JoystickId shown) {
  Calibration& c = st.calibration;
  const char* what = nullptr;
  JoystickId left = kNoController;
  if (c.step != 0 && c.joystick != shown) {
    if (CalibrationWaiting(st)) {
      what = c.kind == 0 ? "the whammy bar's assignment" : "the tilt's assignment";
      left = c.joystick;
    }
    c.step = 0;
  }
  if (st.remap_slot != -1 && st.capture_controller != shown) {
    what = "the button's assignment";
    left = st.capture_controller;
    st.remap_slot = -1;
  }
  if (!what) return;
  bool connected = false;
  for (JoystickId id : ConnectedControllers()) connected |= id == left;
  Log("%s for %s stopped: %s", what, DeviceKey(st, left).c_str(),
      connected ? "another controller is shown" : "the controller was disconnected");
  st.notice = app.Text(connected ? text::kCaptureControllerNotShown : text::kCaptureControllerGone);
  st.notice_expiry_ns = st.Now() + kNoticeNs;
}

bool MappingCaptureEvent(App& app, ControlsPageState& st, const SDL_Event& e) {
  // The controller listened to went away: what follows in this pass is not
  // swallowed for it (the page's next frame would end it too).
  if (e.type == SDL_CONTROLLERDEVICEREMOVED &&
      ((CalibrationWaiting(st) && st.calibration.joystick == e.cdevice.which) ||
       (st.remap_slot != -1 && st.capture_controller == e.cdevice.which)))
    EndCapturesOfOtherControllers(app, st, kNoController);
  if (CalibrationWaiting(st)) {
    switch (e.type) {
      case SDL_KEYDOWN:
        if (e.key.keysym.scancode == kEscape) st.calibration.step = 0;
        return true;
      // Releases go on to the interface: the key or button that started
      // the calibration was pressed there, and it would stay held for it.
      case SDL_TEXTINPUT:
      case SDL_CONTROLLERBUTTONUP:
        return true;
      case SDL_MOUSEBUTTONDOWN:
        st.calibration.step = 0;
        return true;
      case SDL_CONTROLLERBUTTONDOWN:
        if (e.cbutton.button == kEastButton) {
          st.calibration.step = 0;
          st.capture_ended = true;
        }
        return true;
      default:
        return false;
    }
  }
  if (st.remap_slot < 0) return false;
  switch (e.type) {
    case SDL_KEYDOWN:
      if (e.key.keysym.scancode == kEscape) CancelKeyCapture(st);
      return true;
    case SDL_MOUSEBUTTONDOWN:
      CancelKeyCapture(st);
      return true;
    // Releases go on to the interface, as above.
    case SDL_TEXTINPUT:
    case SDL_CONTROLLERBUTTONUP:
      return true;
    case SDL_CONTROLLERAXISMOTION: {
      // Only a trigger pulled from rest assigns; sticks never do.
      const int axis = e.caxis.axis;
      if (e.caxis.which != st.capture_controller || e.caxis.value < kTriggerPress) return true;
      if (axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT && st.left_trigger_armed)
        AssignRemapButton(app, st, kLeftTriggerButton);
      else if (axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT && st.right_trigger_armed)
        AssignRemapButton(app, st, kRightTriggerButton);
      return true;
    }
    case SDL_CONTROLLERBUTTONDOWN:
      if (e.cbutton.which == st.capture_controller) AssignRemapButton(app, st, e.cbutton.button);
      return true;
    default:
      return false;
  }
}

void AssignRemapButton(App& app, ControlsPageState& st, int button) {
  const int slot = st.remap_slot;
  if (slot >= 0 && slot < kRemapSlotCount) {
    Options& o = app.options;
    const std::string type = GamepadTypeName(GamepadTypeOf(st.capture_controller));
    const std::string& key = DeviceKey(st, st.capture_controller);
    RemapMasks masks = EffectiveRemap(o.gamepad_remap, o.gamepad_device_remap, type, key);
    const uint64_t m = ButtonBit(button);
    const size_t s = static_cast<size_t>(slot);
    if (masks[s] != m) {
      // A button taken from another slot hands it the captured slot's first one.
      const int first = FirstButton(masks[s]);
      const uint64_t handed = first == -1 || first == button ? 0 : ButtonBit(first);
      for (size_t i = 0; i < masks.size(); ++i)
        if (i != s && (masks[i] & m)) masks[i] = (masks[i] & ~m) | handed;
      masks[s] = m;
      // A slot given back its base button gets its base companions too.
      const RemapMasks base = BaseRemap(o.gamepad_remap, type, false);
      for (size_t i = 0; i < masks.size(); ++i)
        if (FirstButton(masks[i]) == FirstButton(base[i])) masks[i] = base[i];
      o.gamepad_device_remap =
          WriteDeviceRemap(o.gamepad_device_remap, key, masks, BaseRemap(o.gamepad_remap, type, true));
      app.SaveOptionsNow();
    }
  }
  CancelKeyCapture(st);
  st.capture_ended = true;
}

bool KeyCaptureEvent(App& app, ControlsPageState& st, const SDL_Event& e) {
  if (st.capture_control == -1) return false;
  switch (e.type) {
    case SDL_KEYDOWN: {
      if (e.key.repeat) return true;
      const int code = e.key.keysym.scancode;
      if (IsModifierScancode(code)) {
        if (st.held_modifiers == 0) st.first_modifier = static_cast<uint32_t>(code);
        st.held_modifiers |= ModifierKindOfScancode(code);
        st.modifiers_only = true;
      } else if (code == kEscape) {
        CancelKeyCapture(st);
      } else {
        const auto& names = KeyNames();
        auto it = names.find(code);
        if (it != names.end()) AssignKey(app, st, PrefixText(st.held_modifiers) + it->second);
      }
      return true;
    }
    case SDL_KEYUP: {
      const int code = e.key.keysym.scancode;
      if (IsModifierScancode(code)) {
        st.held_modifiers &= static_cast<uint8_t>(~ModifierKindOfScancode(code));
        if (st.held_modifiers == 0 && st.modifiers_only) {
          st.modifiers_only = false;
          const char* name = ModifierKeyNameOfScancode(static_cast<int>(st.first_modifier));
          if (name) AssignKey(app, st, name);
        }
      }
      // The release goes on to the interface: the Enter that started the
      // assignment was pressed there, and would stay held for it (a held
      // key repeats, and ends every text field's edit at once).
      return false;
    }
    case SDL_MOUSEBUTTONDOWN: {
      const char* name = e.button.button == SDL_BUTTON_LEFT     ? "LMB"
                         : e.button.button == SDL_BUTTON_MIDDLE ? "MMB"
                         : e.button.button == SDL_BUTTON_RIGHT  ? "RMB"
                                                                : nullptr;
      if (name) AssignKey(app, st, PrefixText(st.held_modifiers) + name);
      return true;
    }
    case SDL_CONTROLLERBUTTONDOWN:
      if (e.cbutton.button == kEastButton) CancelKeyCapture(st);
      return true;
    case SDL_TEXTINPUT:
    case SDL_CONTROLLERBUTTONUP:
      return true;
    default:
      return false;  // a mouse button's release too, as a key's
  }
}

void AssignKey(App& app, ControlsPageState& st, const std::string& entry) {
  const int control = st.capture_control;
  const int slot = st.capture_slot;
  CancelKeyCapture(st);
  if (control < 0 || control >= kKeybindCount) return;
  std::string& keybind = app.options.keybinds[static_cast<size_t>(control)];
  keybind = SetKeybindSlot(keybind, slot, entry);
  app.SaveOptionsNow();
  const std::string notice = KeyNotice(entry, app.options.keybinds, app.options.debug_hotkeys, app.texts);
  if (!notice.empty()) {
    st.notice = notice;
    st.notice_expiry_ns = st.Now() + kNoticeNs;
  }
}

bool UsableSerial(const char* serial) {
  if (!serial || !*serial) return false;
  for (const char* p = serial; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c <= 0x20 || c >= 0x7f || c == ',' || c == '=' || c == ';' || c == ':') return false;
  }
  return true;
}

const std::string& DeviceKey(ControlsPageState& st, JoystickId id) {
  auto it = st.device_keys.find(id);
  if (it != st.device_keys.end()) return it->second;
  std::string key;
  int index = -1;
  for (int i = 0; i < SDL_NumJoysticks(); ++i)
    if (SDL_JoystickGetDeviceInstanceID(i) == id) index = i;
  // SDL counts opens of one gamepad, so one the launcher holds stays open.
  if (SDL_GameController* pad = index >= 0 ? SDL_GameControllerOpen(index) : nullptr) {
    // A serial that could break the option lists (or is not text) is not used.
    const char* serial = SDL_GameControllerGetSerial(pad);
    if (UsableSerial(serial)) key = serial;
    SDL_GameControllerClose(pad);
  }
  if (key.empty()) key = JoystickGuidText(id);
  return st.device_keys.emplace(id, std::move(key)).first->second;
}

}  // namespace launcher
