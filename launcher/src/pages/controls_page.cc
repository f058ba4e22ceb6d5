// The Controls page: the device list, the mapping pane and its Reset.
#include <SDL2/SDL.h>

#include <cmath>

#include "controls_draw.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/text.h"
#include "launcher/ui/widgets.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

using controls::S;

// Once per frame the page lists the connected controllers, picks the device to show, and draws the
// device cards on the left and that device's mapping on the right. Choosing a card changes only
// the page state; the mapping pane follows in the next frame. Focus is handed over the same way: a
// card sets a flag, and a later frame moves focus once the mapping's rows are known. The mapping
// sections fill the row list, which the page empties first and uses for navigation after. Reset is
// drawn with the heading but carried out last.
constexpr JoystickId kKeyboardCard = -1;
// Card ids share a type with SDL's instance ids, which are never negative for a connected device,
// so the two special cards cannot collide with a controller.
constexpr JoystickId kGameInputCard = -3;

// Read anew each frame, so nothing here outlives a controller that was unplugged.
struct ControllerInfo {
  JoystickId id;
  std::string name;
  int gamepad_type;
  int joystick_type;
};

// controller points into the page's list for this frame, which must not grow once the cards are
// built. It is null for the two special cards.
struct Card {
  JoystickId id;  // a controller's, or kKeyboardCard, kGameInputCard
  const ControllerInfo* controller = nullptr;
  ImGuiID widget = 0;
};

std::string StatusOf(const App& app, const ControllerInfo& c) {
  std::string s = app.Text(c.joystick_type == kJoystickGuitar     ? text::kGuitar
                           : c.joystick_type == kJoystickDrumKit ? text::kDrumKit
                                                                 : text::kControllerKind);
  // An unknown family leaves just the kind; a known one gives for instance Guitar · Xbox 360.
  if (const char* family = GamepadFamilyName(c.gamepad_type)) s += std::string(" \xC2\xB7 ") + family;
  return s;
}

// st holds the bits ui::Interact returned for the card, and shown marks the card whose mapping is
// on the right. The focus ring takes precedence over the hover fill.
void DrawCard(const App& app, const Card& card, const ImRect& r, uint32_t st, bool shown) {
  if (st & ui::kFocused)
    ui::FocusRing(r, 12);
  else if (st & ui::kHovered)
    ui::FillRect(r, ui::WithAlpha(ui::colour::kWhite, 0.03f), 12);
  const float mid = (r.Min.y + r.Max.y) / 2;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (shown) dl->AddCircleFilled(ImVec2(r.Min.x + S(14), mid), S(4), ui::colour::kAccent, 16);
  int icon = ui::icon::kGamepad;
  std::string name, status;
  ui::Colour status_colour = ui::colour::kSuccess;
  if (card.id == kKeyboardCard) {
    icon = ui::icon::kKeyboard;
    name = app.Text(text::kKeyboardAndMouse);
    status = app.Text(app.options.mnk_mode ? 472 : 473);
    status_colour = app.options.mnk_mode ? ui::colour::kSuccess : ui::colour::kTextMuted;
  } else if (card.id == kGameInputCard) {
    icon = ui::icon::kGuitar;
    name = app.Text(text::kXboxOneGuitars);
    if (GameInputAvailability() == 3) {
      status = app.Text(text::kInstallingGameInput);
      status_colour = ui::colour::kTextMuted;
    } else {
      status = app.Text(GameInputStillMissing() ? text::kGameInputDidNotInstall : text::kGameInputMissing);
      status_colour = ui::colour::kDanger;
    }
  } else {
    // Any id other than the two special ones must come with a controller, as it is dereferenced
    // without a test.
    const ControllerInfo& c = *card.controller;
    icon = c.joystick_type == kJoystickGuitar    ? ui::icon::kGuitar
           : c.joystick_type == kJoystickDrumKit ? ui::icon::kDrumKit
                                                 : ui::icon::kGamepad;
    name = ControllerName(app, c.id);
    status = StatusOf(app, c);
  }
  ui::DrawIcon(icon, ImVec2(r.Min.x + S(30), mid - S(13)), 26, ui::colour::kTextTertiary, 1.75f, false);
  const ui::TextStyle name_style{2, 16, 0}, status_style{0, 14, 0};
  const float left = r.Min.x + S(70), limit = r.Max.x - S(14);
  const float h1 = ui::LineHeight(name_style), h2 = ui::LineHeight(status_style);
  // Centres both lines as one block: with heights of 20 and 18 and a gap of 1, the name starts
  // 19.5 above the middle.
  const float top = mid - (h1 + S(1) + h2) / 2;
  ui::DrawText(name_style, ImVec2(left, top), ui::colour::kTextPrimary, ui::EllipsizeText(name_style, name, limit - left));
  const float y2 = top + h1 + S(1);
  dl->AddCircleFilled(ImVec2(left + S(4), y2 + h2 / 2), S(4), status_colour, 16);
  const float text_left = left + S(8) + S(7);
  ui::DrawText(status_style, ImVec2(text_left, y2), ui::colour::kTextMuted,
               ui::EllipsizeText(status_style, status, limit - text_left));
}

bool AnyPopupOpen(const PageShell& shell) { return shell.ModalOpen(); }

}  // namespace

// Returns null for types without a family name; StatusOf and ControllerName both test for it
// before using the text.
const char* GamepadFamilyName(int type) {
  switch (type) {
    case kGamepadXbox360: return "Xbox 360";
    case kGamepadXboxOne: return "Xbox One / Series";
    case kGamepadPs3: return "PlayStation 3";
    case kGamepadPs4: return "PlayStation 4";
    case kGamepadPs5: return "PlayStation 5";
    case kGamepadSwitchPro: return "Nintendo Switch Pro";
    case kGamepadJoyConLeft:
    case kGamepadJoyConRight:
    case kGamepadJoyConPair: return "Joy-Con";
    default: return nullptr;
  }
}

// Tries the controller's own name, then its family, then a general text, so the heading and card
// always have something to show.
std::string ControllerName(const App& app, JoystickId id) {
  std::string name = GamepadName(id);
  if (!name.empty()) return name;
  if (const char* family = GamepadFamilyName(GamepadTypeOf(id))) return family;
  return app.Text(text::kControllerFallbackName);
}

// The steps depend on their order. The shown device is settled before anything is drawn, the row
// list is emptied before the sections fill it, and Reset waits until drawing is over.
void ControlsPage(App& app, PageShell& shell, ControlsPageState& st, const ImRect& content) {
  controls::Frame frame{app, shell, st};
  const float x0 = content.Min.x, y0 = content.Min.y, x1 = content.Max.x, y1 = content.Max.y;
  // The flag outlives the capture until no gamepad button is held, so the press that ended it is
  // not also taken as a command.
  if (st.capture_ended && !ui::AnyGamepadButtonHeld()) st.capture_ended = false;

  // 1, 2: the devices and the one shown.
  std::vector<ControllerInfo> list;
  for (JoystickId id : ConnectedControllers())
    list.push_back({id, GamepadName(id), GamepadTypeOf(id), JoystickTypeOf(id)});
  // Points into list, so the list must stay as it is for the rest of the frame.
  const ControllerInfo* shown = nullptr;
  for (const ControllerInfo& c : list)
    if (c.id == st.chosen_controller) shown = &c;
  // Without a valid choice a guitar wins over a drum kit, and a drum kit over whatever is first.
  // With a gamepad, drums and a guitar connected, the guitar is shown.
  for (int kind : {kJoystickGuitar, kJoystickDrumKit})
    for (const ControllerInfo& c : list)
      if (!shown && c.joystick_type == kind) shown = &c;
  if (!shown && !list.empty()) shown = &list.front();
  // The keyboard also steps in when no controller is connected. Past this point shown is null
  // exactly when keyboard is true, which later dereferences rely on.
  const bool keyboard = list.empty() || st.keyboard_chosen;
  if (keyboard) shown = nullptr;
  st.shown_gamepad_type = shown ? shown->gamepad_type : 0;
  // A capture must not go on for a controller whose mapping is no longer visible, for example
  // after it was unplugged.
  EndCapturesOfOtherControllers(app, st, shown ? shown->id : kNoController);
  const JoystickId shown_card = shown ? shown->id : kKeyboardCard;

  // 3: focus bookkeeping.
  bool move_focus = false;
  // Set by a card in an earlier frame. Waiting until no widget is active lets the press on the
  // card finish before focus moves away.
  if (st.focus_into_mapping && GImGui->ActiveId == 0) {
    st.focus_into_mapping = false;
    move_focus = true;
  }
  // Both are refilled by the mapping section below; leftovers would send focus to rows that are no
  // longer drawn.
  st.first_row = 0;
  st.rows.clear();

  // 4: header.
  ui::DrawText({5, 44, 0.015f}, ImVec2(x0 + S(56), y0 + S(20)), ui::colour::kTextPrimary, app.Text(text::kControls), S(48.4f));
  ui::DrawText({2, 14, 0}, ImVec2(x0 + S(56), y0 + S(98)), ui::colour::kTextTertiary, app.Text(text::kDevicesDetected));

  // 5, 6: the device cards.
  std::vector<Card> cards;
  for (const ControllerInfo& c : list) cards.push_back({c.id, &c});
  cards.push_back({kKeyboardCard});
  const int availability = GameInputAvailability();
  // The card appears while an install is running, or when the state is 2 and an installer is there
  // to start.
  if (availability == 3 || (availability == 2 && GameInputInstallerPresent())) cards.push_back({kGameInputCard});
  float y = y0 + S(126);
  if (list.empty()) {
    const ImRect box(x0 + S(40), y, x0 + S(360), y + S(64));
    ui::DrawOutline(box, ui::colour::kBorder, 12, 4, 3);
    const ui::TextStyle style{0, 14, 0};
    ui::DrawText(style, ImVec2(box.Min.x + S(30), box.GetCenter().y - ui::LineHeight(style) / 2), ui::colour::kTextMuted,
                 app.Text(text::kNoControllerConnected));
    y += S(70);
  }
  std::vector<std::pair<ImGuiID, ImGuiID>> card_nav;
  const Card* chosen = nullptr;
  // Taken by reference because the widget id is written into the card and read again for Right
  // moves and for the way back from the mapping.
  for (Card& card : cards) {
    const ImRect r(x0 + S(40), y, x0 + S(360), y + S(64));
    ImGui::PushID(static_cast<int>(card.id));
    card.widget = ImGui::GetID("##device");
    const uint32_t bits = ui::Interact("##device", r, true);
    ImGui::PopID();
    card_nav.emplace_back(card.widget, card.widget);
    // Enter shows the device's mapping and goes into it.
    if (bits & ui::kFocused) ui::NameEnterAction(app.Text(text::kSelect));
    DrawCard(app, card, r, bits, card.id == shown_card);
    if (bits & ui::kPressed) {
      if (card.id == kGameInputCard) {
        // While the install is running a press does nothing. This card has no mapping, so it is
        // never made the chosen one.
        if (GameInputAvailability() != 3)
          shell.AskConfirm(app.Text(text::kInstallGameInputTitle), app.Text(text::kInstallGameInputBody), app.Text(text::kInstallGameInput), [] { StartGameInputInstaller(); });
      } else {
        chosen = &card;
        // A mouse click shows the device but leaves focus where it is; only a keyboard or gamepad
        // press goes on into the mapping.
        st.focus_into_mapping = ui::NavigationActive();
      }
    }
    if (card.id == shown_card) shell.page_first_focus = card.widget;
    y += S(70);
  }
  shell.NavigateRows(card_nav);
  // A move to the right from a card shows that card's device and enters it.
  if (ui::NavMoveDirection() == ImGuiDir_Right) {
    for (Card& card : cards)
      if (card.widget == GImGui->NavId) {
        if (card.id == kGameInputCard) {
          // The GameInput card has no device of its own, so Right leaves the keyboard and enters a
          // controller's mapping. With no controller connected, the keyboard's mapping is entered
          // instead.
          if (st.keyboard_chosen) CancelKeyCapture(st);
          st.keyboard_chosen = false;
        } else {
          chosen = &card;
        }
        st.focus_into_mapping = true;
        // The move is used up here; focus itself goes over in a later frame, once the new device's
        // rows exist.
        ui::CancelNavMove();
      }
  }
  if (chosen && chosen->id != shown_card) {
    // Must run before the switch, since a capture belongs to the device that is about to be
    // hidden.
    CancelKeyCapture(st);
    // The notice was about the device shown before.
    st.notice.clear();
    st.notice_expiry_ns = 0;
    st.keyboard_chosen = chosen->id == kKeyboardCard;
    // Choosing the keyboard keeps the earlier controller choice, so leaving the keyboard returns
    // to that controller.
    if (chosen->controller) st.chosen_controller = chosen->id;
  }

  // 7: the hint under the cards.
  {
    const ui::TextStyle style{0, 14, 0};
    // This first call only measures. The height is needed because the hint is anchored by its
    // bottom edge, 28 above the end of the content, however many lines it wraps to.
    const float h = ui::DrawWrappedText(style, ImVec2(x0 + S(56), 0), S(290), 1.45f, 0, app.Text(text::kConnectAnotherDevice), false);
    ui::DrawWrappedText(style, ImVec2(x0 + S(56), y1 - S(28) - h), S(290), 1.45f, ui::colour::kTextMuted, app.Text(text::kConnectAnotherDevice), true);
  }

  // 8: the right pane's heading, Reset and instruction.
  const float left = x0 + S(392), right = x1 - S(56);
  const ui::ButtonStyle bs = ui::CompactButtonStyle(ui::kSecondary);
  const ui::TextStyle heading_style{4, 26, 0.015f};
  const float heading_h = ui::LineHeight(heading_style);
  const float heading_mid = y0 + S(28) + heading_h / 2;
  const float reset_w = ui::ButtonWidth(bs, app.Text(text::kReset));
  std::string chip;
  if (keyboard) {
    chip = app.Text(text::kExperimental);
    if (!chip.empty() && chip[0] >= 'a' && chip[0] <= 'z') chip[0] = static_cast<char>(chip[0] - 'a' + 'A');
  }
  // Reserved before the heading is shortened, so a long device name gives way to the chip and the
  // Reset button instead of running under them.
  const float chip_room = chip.empty() ? 0 : ui::ChipWidth(chip) + S(14);
  const std::string device_name = keyboard ? std::string(app.Text(text::kKeyboardAndMouse)) : ControllerName(app, shown->id);
  const std::string heading = ui::EllipsizeText(heading_style, FormatText(app.Text(text::kMappingOf), 191, device_name.c_str()),
                                                right - reset_w - S(24) - chip_room - left);
  ui::DrawText(heading_style, ImVec2(left, y0 + S(28)), ui::colour::kTextPrimary, heading);
  if (!chip.empty()) ui::Chip(ImVec2(left + ui::MeasureText(heading_style, heading).x + S(14), heading_mid), chip, true);
  const ImGuiID reset_id = ImGui::GetID("##reset");
  // Only remembered here. Carrying it out at once would change the options between the heading and
  // the rows of the same frame.
  const bool reset = ui::Button("##reset", ImVec2(right - reset_w, heading_mid - S(17)), bs, app.Text(text::kReset), true);
  {
    const ui::TextStyle style{0, 14, 0};
    // An expired notice is not erased; it just stops being shown and the instruction returns.
    const bool notice = st.Now() < st.notice_expiry_ns && !st.notice.empty();
    const std::string text = notice ? st.notice : app.Text(keyboard ? 510 : 476);
    ui::DrawText(style, ImVec2(left, y0 + S(70)), notice ? ui::colour::kNotice : ui::colour::kTextMuted,
                 ui::EllipsizeText(style, text, right - left));
  }
  // Never thinner than one pixel: a scale of 2 gives 2, while 0.4 would round to 0 and is raised
  // to 1.
  const float hairline = std::max(1.0f, ui::Round(ui::Scale()));
  ui::FillRect(ImRect(left, y0 + S(104), right, y0 + S(104) + hairline), ui::colour::kHairline, 0);

  // 9, 10: the mapping area and its navigation.
  ui::BeginScrollArea("##mapping", ImRect(left, y0 + S(104) + hairline, right + S(16), y1 - S(28)));
  // Kept so that the code below can tell whether focus is inside the mapping.
  ImGuiWindow* area = ImGui::GetCurrentWindow();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = right - left;
  const float height = keyboard ? controls::KeyboardMouseSection(frame, origin, width)
                                : controls::ControllerMappingSection(frame, origin, width, shown->id,
                                                                     shown->gamepad_type, shown->joystick_type);
  // The rows are placed by absolute position, so one dummy item of the full height tells ImGui how
  // far the area scrolls.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(width, std::max(height, 1.0f)));
  // Entering the mapping (Right or Enter on a card) lands on its first row,
  // also in the keyboard's sections, which name no first row of their own.
  if (st.first_row == 0 && !st.rows.empty()) st.first_row = st.rows.front().first;
  // Put in front only after first_row is settled, so Up from the top row can reach Reset while
  // entering the mapping still lands on a mapping row.
  st.rows.insert(st.rows.begin(), {reset_id, reset_id});
  shell.NavigateRows(st.rows);
  ImGuiID shown_widget = 0;
  for (const Card& card : cards)
    if (card.id == shown_card) shown_widget = card.widget;
  if (GImGui->NavWindow == area || GImGui->NavId == reset_id) {
    shell.page_back_target = shown_widget;
    // Left goes back to the shown device's card if the move is still pending, meaning neither the
    // sensitivity chip nor the row navigation has used it, and if focus is on a listed row.
    if (ui::NavMoveDirection() == ImGuiDir_Left) {
      for (const auto& [a, b] : st.rows)
        if (GImGui->NavId != 0 && (GImGui->NavId == a || GImGui->NavId == b)) {
          ui::RequestFocus(shown_widget, true);
          ui::CancelNavMove();
          break;
        }
    }
  }
  ui::EndScrollArea();

  // 11: the focus into the mapping after a card was chosen.
  if (move_focus && st.first_row != 0) ui::RequestFocus(st.first_row, true);

  // 12: "More info".
  if (!AnyPopupOpen(shell) && !st.CaptureInProgress() && !st.capture_ended && ui::ShortcutPressed(ui::kActionY)) {
    int title, subtitle, body;
    std::vector<int> lines;
    const int jt = shown ? shown->joystick_type : 0;
    if (keyboard) {
      title = text::kKeyboard, subtitle = text::kYourOwnKeys, body = text::kKeyboardInfo;
      lines = {text::kPlayerOneController, text::kEscCancelsAssignment, text::kXClearsKey};
    } else if (jt == kJoystickGuitar) {
      title = text::kGuitar, subtitle = text::kAssignEachFret, body = text::kGuitarInfo;
      lines = {text::kWhammyTip, text::kTiltTip, text::kAssignmentsOfThisController, text::kDpadAndSticksStay};
    } else if (jt == kJoystickDrumKit) {
      title = text::kDrumKit, subtitle = text::kDrumsAndCymbals, body = text::kDrumKitInfo;
      lines = {text::kAssignmentsOfThisController, text::kDpadAndSticksStay};
    } else {
      title = text::kControllerKind, subtitle = text::kPlayWithAController, body = text::kControllerInfo;
      lines = {text::kWhammyTip, text::kTiltTip, text::kAssignmentsOfThisController, text::kDpadAndSticksStay};
    }
    std::string t = app.Text(title);
    // A title written in capitals reads as a word.
    bool capitals = t.size() > 1;
    for (size_t i = 1; i < t.size(); ++i)
      if (t[i] >= 'a' && t[i] <= 'z') capitals = false;
    if (capitals)
      for (size_t i = 1; i < t.size(); ++i)
        if (t[i] >= 'A' && t[i] <= 'Z') t[i] = static_cast<char>(t[i] - 'A' + 'a');
    std::vector<std::string> shown_lines;
    for (int id : lines) shown_lines.emplace_back(app.Text(id));
    shell.ShowInfoSheet(t, app.Text(subtitle), app.Text(body), std::move(shown_lines));
  }

  // 13: Reset.
  if (reset) {
    CancelKeyCapture(st);
    Options& o = app.options;
    if (keyboard) {
      o.ResetKeyboardAndMouse();
    } else {
      const std::string& key = DeviceKey(st, shown->id);
      const std::string type = GamepadTypeName(shown->gamepad_type);
      // Clears the entries under this device's key only; other controllers keep their calibration.
      o.gamepad_whammy_calibration = SetDeviceEntry(o.gamepad_whammy_calibration, key, "");
      o.gamepad_tilt_calibration = SetDeviceEntry(o.gamepad_tilt_calibration, key, "");
      // Writes the base remap of the type as this device's mapping. gamepad_remap itself is only
      // read, so other devices are unaffected.
      o.gamepad_device_remap = WriteDeviceRemap(o.gamepad_device_remap, key, BaseRemap(o.gamepad_remap, type, false),
                                                BaseRemap(o.gamepad_remap, type, true));
    }
    app.SaveOptionsNow();
  }
}

void RegisterControlsPage(PageShell& shell, App& app, ControlsPageState& st) {
  // The callback holds references, so shell, app and st must live as long as the page stays
  // registered.
  shell.SetPage(7, [&shell, &app, &st](const ImRect& r) { ControlsPage(app, shell, st, r); });
}

}  // namespace launcher
