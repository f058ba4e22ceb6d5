// A controller's mapping area: the whammy-bar and tilt calibration rows and
// one row per function of its button mapping; the buttons' names per family.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>

#include "controls_draw.h"
#include "launcher/binding_labels.h"
#include "launcher/log.h"
#include "launcher/ui/text.h"
#include "launcher/ui/widgets.h"
#include "strings/text_ids.h"

namespace launcher {
namespace controls {
namespace {

// A controller's mapping is drawn as two calibration rows, left out for drums, followed by one row
// per function. Calibration samples the controller each frame, feeds the sample to a state machine
// shared by both rows, and stores the result under the device's key. Button rows show the
// effective remap and, when pressed, record which slot and controller are being captured. Widgets
// that can be used are registered in drawing order, which becomes the navigation order. Button
// names are chosen from the button number and the gamepad's family.
constexpr int kArmedBelow = 3277;  // a tenth of a trigger's travel

struct DefaultRow {
  int text;
  int slot;
  ui::Colour dot;  // 0: none
};
// Used when there are no labels to show, and for drums. The row with slot -1 is display only: it
// cannot be captured or cleared. The loop that copies this table counts to 14, so the two must
// change together.
constexpr DefaultRow kDefaultRows[14] = {
    {text::kAButtonRow + 0, kSlotA, ui::colour::kSuccess},  {text::kAButtonRow + 1, kSlotB, ui::colour::kDanger},
    {text::kAButtonRow + 2, kSlotX, ui::colour::kBlue},  {text::kAButtonRow + 3, kSlotY, ui::colour::kHighlight},
    {text::kAButtonRow + 4, kSlotLb, 0},        {text::kAButtonRow + 5, kSlotRb, 0},
    {text::kAButtonRow + 6, kSlotLt, 0},        {text::kAButtonRow + 7, kSlotRt, 0},
    {text::kAButtonRow + 8, kSlotLs, 0},        {text::kAButtonRow + 9, kSlotRs, 0},
    {text::kAButtonRow + 10, kSlotStart, 0},    {text::kAButtonRow + 11, kSlotBack, 0},
    {text::kDpadRow, -1, 0},                    {text::kAButtonRow + 13, kSlotGuide, 0},
};

// Inputs without a remappable slot give -1, which ControllerMappingSection turns into a fixed row
// that shows a hint instead of a button.
int SlotOfInput(int input) {
  switch (input) {
    case 4: return kSlotLs;
    case 9: return kSlotRs;
    case 10: return kSlotA;
    case 11: return kSlotB;
    case 12: return kSlotX;
    case 13: return kSlotY;
    case 14: return kSlotLb;
    case 15: return kSlotRb;
    case 16: return kSlotLt;
    case 17: return kSlotRt;
    case 22: return kSlotStart;
    case 23: return kSlotBack;
    default: return -1;
  }
}

// Either label or default_row is set, never both: default_row >= 0 selects kDefaultRows, otherwise
// label must point into a label set that outlives the row.
struct MappingRow {
  int slot = -1;
  const BindingLabel* label = nullptr;
  int default_row = -1;
};

const char* KindName(int kind) { return kind == 0 ? "whammy bar" : "tilt"; }

// Returns a reference into the options, so assigning to it changes the setting that SaveOptionsNow
// is then called for.
std::string& KindOption(Options& o, int kind) {
  return kind == 0 ? o.gamepad_whammy_calibration : o.gamepad_tilt_calibration;
}

// Channels 0 to 5 are the sticks and triggers, 6 to 8 the accelerometer and 9 the GameInput tilt.
// Whatever cannot be read stays 0, so a closed controller gives a full array and not an error.
std::array<int, kCalibrationChannelCount> Sample(JoystickId id, int kind) {
  std::array<int, kCalibrationChannelCount> v{};
  SDL_GameController* gp = SDL_GameControllerFromInstanceID(id);
  if (gp) {
    const SDL_GameControllerAxis axes[6] = {SDL_CONTROLLER_AXIS_LEFTX,  SDL_CONTROLLER_AXIS_LEFTY,
                                            SDL_CONTROLLER_AXIS_RIGHTX, SDL_CONTROLLER_AXIS_RIGHTY,
                                            SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_TRIGGERRIGHT};
    for (int i = 0; i < 6; ++i) v[static_cast<size_t>(i)] = SDL_GameControllerGetAxis(gp, axes[i]);
  }
  // The whammy bar stops here with channels 6 to 9 at 0, so moving the guitar's neck cannot show
  // up as whammy movement.
  if (kind == 0) return v;
  if (gp && SDL_GameControllerHasSensor(gp, SDL_SENSOR_ACCEL)) {
    // SDL delivers sensor data only once the sensor is enabled, so the first tilt sample turns it
    // on.
    if (!SDL_GameControllerIsSensorEnabled(gp, SDL_SENSOR_ACCEL))
      SDL_GameControllerSetSensorEnabled(gp, SDL_SENSOR_ACCEL, SDL_TRUE);
    float data[3] = {};
    // SDL reports metres per second squared; times 1000 keeps the fraction in an int, so 9.81
    // becomes 9810. A failed read leaves the three channels at 0.
    if (SDL_GameControllerGetSensorData(gp, SDL_SENSOR_ACCEL, data, 3) == 0)
      for (int i = 0; i < 3; ++i) v[static_cast<size_t>(6 + i)] = static_cast<int>(std::lroundf(data[i] * 1000.0f));
  }
  // Negative results are raised to 0, so channel 9 never goes below its resting value.
  if (HasGameInputTilt(id)) v[9] = std::max(0, GuitarTilt(id));
  return v;
}

// Changes ASCII letters only; the bytes of multi-byte UTF-8 characters pass through untouched.
std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

void RegisterRow(ControlsPageState& st, ImGuiID first, ImGuiID second) {
  // An id of 0 means no row yet. ControlsPage resets it each frame, so the first call in a frame
  // decides where focus lands.
  if (st.first_row == 0) st.first_row = first;
  st.rows.emplace_back(first, second);
}

// Advances a running measurement first, then draws, then handles the press, so the label and meter
// already reflect this frame's step and any entry just stored. Returns the fixed row height,
// whatever state the row is in.
float CalibrationRow(Frame& f, ImVec2 pos, float width, JoystickId id, int joystick_type, int kind) {
  App& app = f.app;
  ControlsPageState& st = f.st;
  Calibration& c = st.calibration;
  const int64_t now = st.Now();
  const std::string& key = DeviceKey(st, id);
  std::string& option = KindOption(app.options, kind);
  const bool tilt_guitar = kind == 1 && HasGameInputTilt(id);
  const std::array<int, kCalibrationChannelCount> v = Sample(id, kind);
  // One Calibration serves both kinds and every controller, so only the row it was started from
  // may advance it. Without this test two rows would push the same measurement on within one
  // frame.
  const bool this_row = c.joystick == id && c.kind == kind;

  if (this_row) {
    CalibrationFrame frame;
    frame.values = v;
    frame.gamepad_open = SDL_GameControllerFromInstanceID(id) != nullptr;
    frame.gameinput_tilt = tilt_guitar;
    std::string value;
    // Copied before the state machine runs on c, so the no-movement log shows the values the
    // measurement began with.
    const std::array<int, kCalibrationChannelCount> starts = c.start;
    switch (AdvanceCalibration(c, frame, now, &value)) {
      case CalibrationEvent::kNotOpen:
        Log("the %s's assignment: the controller is not open", KindName(kind));
        break;
      case CalibrationEvent::kStored:
        // option refers to the live setting, so the entry read further down is already the new
        // one.
        option = SetDeviceEntry(option, key, value);
        Log("the %s's assignment for %s: %s", KindName(kind), key.c_str(), value.c_str());
        app.SaveOptionsNow();
        break;
      case CalibrationEvent::kNoMovement: {
        std::string list;
        // Each channel is logged as start>now: a trigger that went from 0 to 120 reads 0>120.
        for (size_t i = 0; i < v.size(); ++i) list += " " + std::to_string(starts[i]) + ">" + std::to_string(v[i]);
        Log("the %s's assignment for %s found no movement:%s", KindName(kind), key.c_str(), list.c_str());
        break;
      }
      default:
        break;
    }
  }
  // Steps 1 and 2 are the push and the release; step 4 shows the no-movement text. Evaluated after
  // AdvanceCalibration, so a measurement that ended in this frame is no longer drawn as running.
  const bool measuring = this_row && (c.step == 1 || c.step == 2);
  const std::optional<CalibrationEntry> entry = ReadCalibrationEntry(option, key);

  MeterInputs meter;
  meter.entry = entry;
  meter.kind = kind;
  meter.ps3_guitar = IsPs3Guitar(id);
  meter.gameinput_tilt = tilt_guitar;
  meter.guitar = joystick_type == kJoystickGuitar;
  const float fraction = MeterFraction(meter, v, st.whammy_rests[id], now);

  const float right = pos.x + width;
  const ImRect row(pos.x, pos.y, right, pos.y + S(44));
  const float mid = pos.y + S(22);
  // Both rows name their widget ##chip, and this scope keeps the two ids apart.
  ImGui::PushID(kind == 0 ? "whammy" : "tilt");
  const ImGuiID widget = ImGui::GetID("##chip");
  const ImRect cell = ValueCellRect(row, 156, 16);

  std::string label;
  BindingCellLook look;
  look.interactive = true;
  if (measuring) {
    label = app.Text(c.step == 1 ? (kind == 0 ? text::kPushWhammyAndHold : text::kTiltNeckUpAndHold)
                                 : (kind == 0 ? text::kLetWhammyGo : text::kBackToPlayingPosition));
    look.text = "...";
    look.capturing = true;
  } else {
    if (this_row && c.step == 4) {
      label = app.Text(text::kNoMovementFound);
    } else {
      label = std::string(app.Text(kind == 0 ? text::kWhammyBar : text::kTilt)) + " \xC2\xB7 ";
      if (entry)
        label += std::string(app.Text(text::kAssigned)) + " (" + Upper(CalibrationChannelName(entry->channel)) + ")";
      else
        label += app.Text(text::kAutomaticCalibration);
    }
    look.text = app.Text(entry ? text::kAssignAgain : text::kAssign);
  }
  RowLabel(row, 0, label, right - S(310) - S(16), measuring, IsNavFocused(widget));
  ui::ProgressBar(ImRect(right - S(310), mid - S(3), right - S(190), mid + S(3)), fraction, ui::colour::kRaised,
                  ui::colour::kAccent);
  const uint32_t bits = BindingCell("##chip", cell, look);
  RegisterRow(st, widget, widget);
  // A press while this row is measuring does nothing. A press on the other row restarts the shared
  // state for that row and so ends the running measurement.
  if ((bits & ui::kPressed) && !measuring) {
    CancelKeyCapture(st);
    c.channel = -1;
    c.held = 0;
    c.step = 1;
    c.joystick = id;
    c.kind = static_cast<uint8_t>(kind);
    c.step_start = now;
    // The pose at the moment of the press is the baseline, and all the times start at now, so
    // nothing from an earlier measurement carries over.
    c.start = v;
    c.last = v;
    c.changed.fill(now);
  } else if (entry && !measuring && ClearGesture(bits)) {
    // An empty value clears this device's entry. The label was drawn from the old entry and
    // changes in the next frame.
    option = SetDeviceEntry(option, key, "");
    app.SaveOptionsNow();
  }
  ImGui::PopID();
  return S(44);
}

// Builds the list of rows first and draws it after, so labelled and default rows share one path
// for capture, clearing and navigation. Returns the height used, calibration rows included.
float ControllerMappingSection(Frame& f, ImVec2 pos, float width, JoystickId id, int gamepad_type,
                               int joystick_type) {
  App& app = f.app;
  ControlsPageState& st = f.st;
  Options& o = app.options;
  const std::string type = GamepadTypeName(gamepad_type);
  const std::string& key = DeviceKey(st, id);
  // A working copy: a clear edits it and writes it back as the device's own remap, leaving the
  // remap for the gamepad type alone.
  RemapMasks masks = EffectiveRemap(o.gamepad_remap, o.gamepad_device_remap, type, key);

  std::vector<MappingRow> rows;
  const bool drums = joystick_type == kJoystickDrumKit || DevicePlaysDrums(key);
  const BindingLabelSet& set = joystick_type == kJoystickGuitar ? GuitarBindingLabels(app.language)
                                                                : ControllerBindingLabels(app.language);
  size_t labels = 0;
  for (const BindingLabelGroup& g : set) labels += g.labels.size();
  // A language set without labels would leave the section empty, so it falls back to the default
  // rows, as drums always do.
  if (drums || labels == 0) {
    for (int r = 0; r < 14; ++r) rows.push_back({kDefaultRows[r].slot, nullptr, r});
  } else {
    for (const BindingLabelGroup& g : set)
      for (const BindingLabel& l : g.labels) rows.push_back({SlotOfInput(l.input), &l, -1});
  }

  float y = pos.y;
  if (!drums) {
    y += CalibrationRow(f, ImVec2(pos.x, y), width, id, joystick_type, 0);
    y += CalibrationRow(f, ImVec2(pos.x, y), width, id, joystick_type, 1);
  }
  const float right = pos.x + width;
  for (size_t i = 0; i < rows.size(); ++i) {
    const MappingRow& r = rows[i];
    const ImRect row(pos.x, y, right, y + S(44));
    ui::Colour dot = 0;
    std::string label;
    if (r.default_row >= 0) {
      const DefaultRow& d = kDefaultRows[r.default_row];
      dot = d.dot;
      label = app.Text(d.text);
    } else {
      if (r.label->glyph[0] == 0) dot = ui::ColourFromRgb(r.label->colour);
      label = r.label->label;
    }
    ImGui::PushID(static_cast<int>(i));
    const ImGuiID widget = ImGui::GetID("##chip");
    // Fixed rows have slot -1, so the slot >= 0 test keeps them from ever counting as capturing.
    // The controller is compared too, because remap_slot alone does not say whose button is
    // awaited.
    const bool capturing = r.slot >= 0 && r.slot == st.remap_slot && st.capture_controller == id;
    const ImRect cell = ValueCellRect(row, 156, 16);
    RowLabel(row, dot, label, cell.Min.x - S(16), capturing, IsNavFocused(widget));

    BindingCellLook look;
    // Guarded because -1 cast to size_t would index far beyond the masks.
    const uint64_t mask = r.slot >= 0 ? masks[static_cast<size_t>(r.slot)] : 0;
    if (capturing) {
      look.text = app.Text(text::kPressAButton);
      look.capturing = true;
    } else if (r.slot < 0) {
      look.interactive = false;
      if (r.label)
        look.text = r.label->hint ? r.label->hint : r.label->label;
      else
        look.text = app.Text(text::kDpadRow);
    } else if (FirstButton(mask) == -1) {
      look.text = app.Text(text::kUnassigned);
      look.placeholder = true;
    } else {
      // A mask can hold several buttons, but the chip shows just the one FirstButton returns.
      const ButtonLabelLook b = ButtonLabel(FirstButton(mask), gamepad_type);
      look.text = b.text;
      look.icon = b.icon;
      look.icon_colour = b.colour;
    }
    const uint32_t bits = BindingCell("##chip", cell, look);
    // Fixed rows are not registered, so keyboard and gamepad focus passes over them.
    if (look.interactive) RegisterRow(st, widget, widget);
    // capture_ended stays set until every gamepad button is released. Without it, the button that
    // was just assigned could press the focused chip and start another capture.
    if ((bits & ui::kPressed) && !st.capture_ended) {
      CancelKeyCapture(st);
      if (!capturing) {
        st.remap_slot = r.slot;
        st.capture_controller = id;
        SDL_GameController* gp = SDL_GameControllerFromInstanceID(id);
        // Records whether each trigger was at rest when the capture began: one at 500 is armed,
        // one already held at 20000 is not. If the controller is not open, neither is armed.
        st.left_trigger_armed = gp && SDL_GameControllerGetAxis(gp, SDL_CONTROLLER_AXIS_TRIGGERLEFT) < kArmedBelow;
        st.right_trigger_armed = gp && SDL_GameControllerGetAxis(gp, SDL_CONTROLLER_AXIS_TRIGGERRIGHT) < kArmedBelow;
      }
    } else if (!capturing && r.slot >= 0 && FirstButton(mask) != -1 && !st.capture_ended && ClearGesture(bits)) {
      // Changed in the local copy only; the whole set is then written for this device together
      // with the base remap of its type.
      masks[static_cast<size_t>(r.slot)] = 0;
      o.gamepad_device_remap = WriteDeviceRemap(o.gamepad_device_remap, key, masks, BaseRemap(o.gamepad_remap, type, true));
      app.SaveOptionsNow();
    }
    ImGui::PopID();
    y += S(44);
  }
  return y - pos.y;
}

}  // namespace controls

ButtonLabelLook ButtonLabel(int b, int g) {
  // Types 4 to 6 give PlayStation and 7 to 10 Nintendo; any other value, including an unknown
  // type, falls back to the Xbox names.
  const int family = g >= 4 && g <= 6 ? 1 : g >= 7 && g <= 10 ? 2 : 0;  // Xbox, PlayStation, Nintendo
  auto pick = [&](const char* xbox, const char* ps, const char* nintendo) -> ButtonLabelLook {
    return {family == 0 ? xbox : family == 1 ? ps : nintendo};
  };
  auto icon = [](int n, ui::Colour c = ui::colour::kTextPrimary) { return ButtonLabelLook{"", n, c}; };
  switch (b) {
    // Face buttons follow position, not letter: button 0 is A on Xbox, the cross on PlayStation
    // and B on Nintendo. The empty PlayStation text is never used, because that family returns an
    // icon first.
    case 0: return family == 1 ? icon(ui::icon::kCrossSymbol, ui::colour::kLightBlue) : pick("A", "", "B");
    case 1: return family == 1 ? icon(ui::icon::kCircleSymbol, ui::colour::kDanger) : pick("B", "", "A");
    case 2: return family == 1 ? icon(ui::icon::kSquareSymbol, ui::colour::kPink) : pick("X", "", "Y");
    case 3: return family == 1 ? icon(ui::icon::kTriangleSymbol, ui::colour::kSuccess) : pick("Y", "", "X");
    // Within a family the exact type decides: 3 gives View, 4 Select, 5 Share and 6 Create, while
    // other Xbox types give Back. Nintendo gets a minus sign.
    case 4: return pick(g == 3 ? "View" : "Back", g == 4 ? "Select" : g == 5 ? "Share" : "Create", "\xE2\x88\x92");
    case 5: return pick("Xbox", "PS", "Home");
    case 6: return pick(g == 3 ? "Menu" : "Start", g == 4 ? "Start" : "Options", "+");
    case 7: return pick("LS", "L3", "LS");
    case 8: return pick("RS", "R3", "RS");
    case 9: return pick("LB", "L1", "L");
    case 10: return pick("RB", "R1", "R");
    case 11: return icon(ui::icon::kArrowUp);
    case 12: return icon(ui::icon::kArrowDown);
    case 13: return icon(ui::icon::kArrowLeft);
    case 14: return icon(ui::icon::kArrowRight);
    case 15: return pick("Share", "Mic", "Capture");
    case 16: return {"P1"};
    case 17: return {"P3"};
    case 18: return {"P2"};
    case 19: return {"P4"};
    case 20: return {"Touchpad"};
    // The number shown is b - 19, so 21 reads M2 and 25 reads M6.
    case 21: case 22: case 23: case 24: case 25: return {"M" + std::to_string(b - 19)};
    case kLeftTriggerButton: return pick("LT", "L2", "ZL");
    case kRightTriggerButton: return pick("RT", "R2", "ZR");
    // Unknown buttons show a dash, so a chip is never blank.
    default: return {"\xE2\x80\x94"};
  }
}

}  // namespace launcher
