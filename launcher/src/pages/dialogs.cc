// The three modal dialogs: the confirm dialog (with the quit and browser
// questions), the info sheet and the text sheet. A dialog ignores input on
// its first frame, so the press that opened it does not also act in it.
#include <SDL2/SDL.h>

#include <cmath>
#include <optional>

#include "launcher/app.h"
#include "launcher/log.h"
#include "launcher/pages/page_shell.h"
#include "launcher/strings.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/widgets.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

// Keeps the launcher's modal layers as records in PageShell and draws the open ones every frame.
// The Ask and Show methods only fill a record; DrawDialogs later turns it into an ImGui popup. The
// info sheet draws the text sheet from inside its own popup, and the text sheet does the same for
// the confirm dialog, so the popups nest in that order. In each record shown_before separates the
// opening frame from later ones. To close a layer, its record is reset and the popup is closed
// before EndDialog.
float R(float v) { return std::floor(v + 0.5f); }

// The common frame: opens the popup on the first frame, begins the modal
// window over the viewport and dims the page above the footer. False when
// the popup is not open (nothing more to draw).
bool BeginDialog(const char* name, bool& shown_before, float width, float height) {
  // OpenPopup is called only until the dialog has been shown once. Calling it every frame would
  // bring back a popup that ImGui had closed.
  if (!shown_before) ImGui::OpenPopup(name);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  // Dear ImGui dims the whole viewport behind a modal window when the frame
  // ends, with the colour of that moment: the dialogs dim the page above the
  // footer themselves, and the footer stays clear.
  ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, 0);
  const bool open = ImGui::BeginPopupModal(
      name, nullptr,
      ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
          ImGuiWindowFlags_NoSavedSettings);
  // On failure the three style variables are popped here, because the caller returns without
  // calling EndDialog.
  if (!open) {
    ImGui::PopStyleVar(3);
    return false;
  }
  const float s = ui::Scale();
  // The dimming stops at the footer's top edge: with height 1080 and scale 1.5 the footer takes 78
  // pixels and the scrim ends at 1002.
  ImGui::GetWindowDrawList()->AddRectFilled(vp->Pos, ImVec2(vp->Pos.x + width, vp->Pos.y + height - R(52 * s)),
                                            ui::colour::kScrim);
  return true;
}

// Call this only after BeginDialog returned true. It ends the popup and pops the three style
// variables that BeginDialog left pushed.
void EndDialog() {
  ImGui::EndPopup();
  ImGui::PopStyleVar(3);
}

// True in the frame of a left click that misses the panel. With footer_counts false a click on the
// footer band is ignored: at height 720 and scale 1 that is everything from 668 down.
bool ClickedOutside(const ImRect& panel, float height, bool footer_counts) {
  if (!ImGui::IsMouseClicked(0)) return false;
  const ImVec2 m = ImGui::GetIO().MousePos;
  if (panel.Contains(m)) return false;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  if (!footer_counts && m.y >= vp->Pos.y + height - R(52 * ui::Scale())) return false;
  return true;
}

bool BackPressed() {
  return ui::compat::KeyPressed(ui::compat::kKeyEscape) ||
         ui::compat::GamepadKeyPressed(ui::compat::GamepadKey::kFaceRight);
}

// Places a sheet along the right edge, between header and footer. For 1280 by 720 at scale 1 and a
// panel width of 400 it spans 824 to 1224 across and 84 to 656 down.
ImRect SheetPanel(float width, float height, float panel_width) {
  const float s = ui::Scale();
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const float right = vp->Pos.x + width - 56 * s;
  return ImRect(right - panel_width * s, vp->Pos.y + 84 * s, right, vp->Pos.y + height - R(52 * s) - 12 * s);
}

void DrawPanel(const ImRect& panel, ui::Colour fill) {
  ui::FillRect(panel, fill, 18);
  ui::StrokeRect(panel, ui::colour::kHairline, 18, 1);
}

}  // namespace

// A request made while a question is open is dropped, so the text and the action cannot change
// under the player's hand. Otherwise the record is reset first, which also clears shown_before and
// gives the new question its own opening frame.
void PageShell::AskConfirm(std::string title, std::string body, std::string action_label,
                           std::function<void()> action) {
  if (confirm.open) return;
  confirm = Confirm{};
  confirm.open = true;
  confirm.title = std::move(title);
  confirm.body = std::move(body);
  confirm.action_label = std::move(action_label);
  confirm.action = std::move(action);
}

// Asks before opening a web address. Null and anything that does not start with one of the two
// lowercase prefixes is ignored without a message. The question shows the address without prefix
// and without one trailing slash, while the full text is what gets opened.
void PageShell::AskOpenUrl(const char* address) {
  if (!address) return;
  std::string_view a(address);
  std::string_view shown;
  if (a.rfind("https://", 0) == 0)
    shown = a.substr(8);
  else if (a.rfind("http://", 0) == 0)
    shown = a.substr(7);
  else
    return;
  if (!shown.empty() && shown.back() == '/') shown.remove_suffix(1);
  const std::string shown_text(shown);
  // The views point into the caller's buffer, but the action runs in a later frame, so the lambda
  // needs its own copy.
  const std::string full(a);
  AskConfirm(app.Text(text::kOpenBrowserTitle),
             FormatText(app.Text(text::kOpenBrowserBody), kDefaultTextBytes, shown_text.c_str()), app.Text(text::kOpen),
             [this, full] {
               if (OpenUrl(full)) return;
               // Without a program for web addresses the player still gets
               // the address, to copy into a browser by hand.
               Log("browser: %s could not be opened (no program opens web addresses)", full.c_str());
               ShowInfoSheet(app.Text(text::kWebAddress), app.Text(text::kNoBrowserOpened),
                             app.Text(text::kNoBrowserProgram), {full});
             });
}

void PageShell::OpenDonationPage() { AskOpenUrl(donation_page.c_str()); }

// Confirming only sets play_request; the quitting itself is left to whoever reads that field.
void PageShell::AskQuit() {
  App* a = &app;
  AskConfirm(app.Text(text::kQuitLauncherTitle), app.Text(text::kQuitLauncherBody), app.Text(text::kQuit),
             [a] { a->play_request = kRequestQuit; });
}

// Unlike AskConfirm, this replaces a sheet that is already open. The reset covers info.wide too,
// so that flag has to be set after this call to have an effect.
void PageShell::ShowInfoSheet(std::string label, std::string heading, std::string intro,
                              std::vector<std::string> lines) {
  info = InfoSheet{};
  info.open = true;
  info.label = std::move(label);
  info.heading = std::move(heading);
  info.intro = std::move(intro);
  info.lines = std::move(lines);
}

// When the folder cannot be opened, the sheet lists its path as the only line, so the player can
// still find it by hand.
void PageShell::OpenFolderOrShowPath(const std::filesystem::path& folder, std::string label) {
  if (OpenPath(folder)) return;
  ShowInfoSheet(std::move(label), app.Text(text::kFolderNotOpened), app.Text(text::kNoFolderOpener), {folder.string()});
}

// The validator returns an empty string to accept the text, or the message to show. DrawTextSheet
// passes the typed text to nothing but the validator before it resets the record. Without a
// validator, any text closes the sheet.
void PageShell::ShowTextSheet(std::string label, std::string heading, std::string description, std::string text,
                              std::string placeholder, uint64_t max_length,
                              std::function<std::string(const std::string&)> validator) {
  text_sheet = TextSheet{};
  text_sheet.open = true;
  text_sheet.label = std::move(label);
  text_sheet.heading = std::move(heading);
  text_sheet.description = std::move(description);
  text_sheet.text = std::move(text);
  text_sheet.placeholder = std::move(placeholder);
  text_sheet.max_length = max_length;
  text_sheet.validator = std::move(validator);
}

// Each layer calls the next one whether or not it is open itself, so a confirm dialog still
// appears when neither sheet is up.
void PageShell::DrawDialogs(float width, float height) {
  DrawInfoSheet(width, height, [&] { DrawTextSheet(width, height, [&] { DrawConfirm(width, height); }); });
}

void PageShell::DrawConfirm(float width, float height) {
  if (!confirm.open) return;
  // If the popup fails to begin on its first frame the record stays, shown_before is still false,
  // and the next frame asks ImGui to open it again.
  const bool first = !confirm.shown_before;
  if (!BeginDialog("##confirm", confirm.shown_before, width, height)) {
    // Dear ImGui closed the popup itself: the record follows, so the footer
    // and the shortcuts do not go on as if the dialog were open.
    if (!first) confirm = Confirm{};
    return;
  }
  confirm.shown_before = true;
  const float s = ui::Scale();
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const ui::TextStyle title{4, 28, 0.015f}, body{0, 15, 0};
  const float wrap = 464 * s;
  // With the last argument false the text is only measured. The heights are needed before the
  // panel can be sized and centred.
  const float title_h = ui::DrawWrappedText(title, ImVec2(0, 0), wrap, 1.15f, 0, confirm.title, false);
  const float body_h = confirm.body.empty() ? 0 : ui::DrawWrappedText(body, ImVec2(0, 0), wrap, 1.5f, 0, confirm.body, false);
  // Adds 28 above the title, 12 before a body if there is one, then 28, a 48 high button row and
  // 28 below. At scale 1 a title of 32 and a body of 45 give 28 + 32 + 57 + 104 = 221.
  const float ph = 28 * s + title_h + (confirm.body.empty() ? 0 : 12 * s + body_h) + (28 + 48 + 28) * s;
  const float pw = 520 * s;
  const float area_h = height - R(52 * s);
  // The panel is centred in the area above the footer, and its edges are rounded to whole pixels.
  // A height of 720 at scale 1 leaves 668, so a panel 221 high starts at 223.5, rounded to 224.
  const ImRect panel(R(vp->Pos.x + (width - pw) / 2), R(vp->Pos.y + (area_h - ph) / 2),
                     R(vp->Pos.x + (width - pw) / 2 + pw), R(vp->Pos.y + (area_h - ph) / 2 + ph));
  DrawPanel(panel, ui::colour::kSurface);
  std::optional<ui::LayoutBox> panel_box;
  // The optional allows the layout box to be ended by reset() before the footer is drawn, which
  // opens a box of its own.
  panel_box.emplace(panel, "confirm dialog", true);
  float y = panel.Min.y + 28 * s;
  ui::DrawWrappedText(title, ImVec2(panel.Min.x + 28 * s, y), wrap, 1.15f, ui::colour::kTextPrimary, confirm.title,
                      true);
  y += title_h;
  if (!confirm.body.empty()) {
    y += 12 * s;
    ui::DrawWrappedText(body, ImVec2(panel.Min.x + 28 * s, y), wrap, 1.5f, ui::colour::kTextTertiary, confirm.body,
                        true);
    y += body_h;
  }
  y += 28 * s;
  ui::PillStyle action_style;
  action_style.kind = 0;
  action_style.glyph = 'A';
  ui::PillStyle cancel_style = action_style;
  cancel_style.kind = 1;
  cancel_style.glyph = 'B';
  const float aw = ui::PillButtonWidth(action_style, confirm.action_label);
  const float cw = ui::PillButtonWidth(cancel_style, app.Text(text::kCancel));
  // The buttons are placed from the right edge inwards, so a longer action label pushes Cancel to
  // the left.
  const ImVec2 apos(panel.Max.x - 28 * s - aw, y);
  const ImVec2 cpos(apos.x - 12 * s - cw, y);
  // The focus starts on the action, shown, so Enter or A presses it.
  if (first) ui::RequestFocus(ImGui::GetID("##confirm_action"), true);
  const uint32_t a = ui::PillButton("##confirm_action", apos, action_style, confirm.action_label);
  const uint32_t c = ui::PillButton("##confirm_cancel", cpos, cancel_style, app.Text(text::kCancel));
  panel_box.reset();
  // The footer again, after the buttons: its Enter hint names the focused one.
  DrawFooterOver(width, height);
  bool run = false, close = false;
  if (!first) {
    if ((a & ui::kPressed)) run = close = true;
    // Here a click on the footer also cancels, unlike in the sheets. If the action and a cancel
    // arrive in the same frame, run stays set and the action is carried out.
    if ((c & ui::kPressed) || BackPressed() || ClickedOutside(panel, height, true)) close = true;
  }
  if (close) {
    // The action is moved out before the reset destroys it, and it runs only after the popup has
    // ended. By then confirm.open is false, so the action may ask another question or open a
    // sheet.
    std::function<void()> action = run ? std::move(confirm.action) : nullptr;
    confirm = Confirm{};
    ImGui::CloseCurrentPopup();
    EndDialog();
    if (action) action();
    return;
  }
  EndDialog();
}

// The callback above is called exactly once on every path, also when this sheet is closed or fails
// to begin. A return added without that call would hide the text sheet and the confirm dialog.
void PageShell::DrawInfoSheet(float width, float height, const std::function<void()>& above) {
  if (!info.open) {
    if (above) above();
    return;
  }
  const bool first = !info.shown_before;
  if (!BeginDialog("##info", info.shown_before, width, height)) {
    if (!first) info = InfoSheet{};
    if (above) above();
    return;
  }
  info.shown_before = true;
  const float s = ui::Scale();
  const ImRect panel = SheetPanel(width, height, info.wide ? 600 : 400);
  DrawPanel(panel, ui::colour::kSurfaceLight);
  std::optional<ui::LayoutBox> panel_box;
  panel_box.emplace(panel, "info sheet", true);
  ui::ButtonStyle close_style;
  close_style.variant = ui::kSecondary;
  close_style.text = {2, 14, 0};
  close_style.height = 34;
  close_style.padding = 16;
  close_style.rounding = 10;
  const float bw = ui::ButtonWidth(close_style, app.Text(text::kClose));
  if (first) ui::RequestFocus(ImGui::GetID("##info_close"), ShowRing());
  const bool close_pressed = ui::Button("##info_close", ImVec2(panel.Max.x - 23 * s - bw, panel.Min.y + 23 * s),
                                        close_style, app.Text(text::kClose));
  const ui::TextStyle label{2, 14, 0}, heading{4, 28, 0.015f}, intro{0, 16, 0}, line{0, 15, 0};
  float y = panel.Min.y + 28 * s;
  const float x = panel.Min.x + 28 * s;
  ui::DrawText(label, ImVec2(x, y), ui::colour::kTextTertiary, info.label);
  y += ui::LineHeight(label) + 6 * s;
  y += ui::DrawWrappedText(heading, ImVec2(x, y), panel.GetWidth() - 126 * s, 1.15f, ui::colour::kTextPrimary,
                           info.heading, true);
  y += 14 * s;
  // The scroll area is 10 wider than the text, which leaves a strip free at the right: in a 400
  // panel at scale 1 the area is 354 and the text 344.
  const ImRect area(x, y, x + panel.GetWidth() - 56 * s + 10 * s, panel.Max.y - 24 * s);
  ui::BeginScrollArea("##info_body", area);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  float cy = origin.y;
  const float aw = area.GetWidth() - 10 * s;
  // The release history draws itself at the given position and returns the height it used, which
  // moves the intro and the lines down.
  if (info.wide && release_history) cy += release_history(ImVec2(origin.x, cy), aw);
  if (!info.intro.empty()) {
    cy += ui::DrawWrappedText(intro, ImVec2(origin.x, cy), aw, 1.5f, ui::colour::kTextSecondary, info.intro, true);
    cy += 18 * s;
  }
  for (const std::string& l : info.lines) {
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(origin.x + 5 * s, cy + 12 * s), 3 * s, ui::colour::kTextMuted);
    cy +=
        ui::DrawWrappedText(line, ImVec2(origin.x + 20 * s, cy), aw - 20 * s, 1.5f, ui::colour::kTextTertiary, l, true);
    cy += 14 * s;
  }
  // The text is placed by screen position, so this item spans the full height and lets the scroll
  // area reach the last line.
  ImGui::Dummy(ImVec2(aw, cy - origin.y));
  ui::EndScrollArea();
  panel_box.reset();
  // The sheet names its own buttons in the footer.
  DrawFooterOver(width, height);
  // A dialog opened over the sheet takes the keys until it closes.
  const bool covered = text_sheet.open || confirm.open;
  if (above) above();
  const bool close = !first && !covered &&
                     (close_pressed || ui::ShortcutPressed(ui::kActionBack) || ui::ShortcutPressed(ui::kActionY) ||
                      ClickedOutside(panel, height, false));
  // By now above() has ended its own popup, so the current popup is this one again.
  // CloseCurrentPopup has to come before EndDialog for that reason.
  if (close) {
    info = InfoSheet{};
    ImGui::CloseCurrentPopup();
  }
  EndDialog();
}

void PageShell::DrawTextSheet(float width, float height, const std::function<void()>& above) {
  if (!text_sheet.open) {
    if (above) above();
    return;
  }
  const bool first = !text_sheet.shown_before;
  if (!BeginDialog("##text_sheet", text_sheet.shown_before, width, height)) {
    if (!first) text_sheet = TextSheet{};
    if (above) above();
    return;
  }
  text_sheet.shown_before = true;
  const float s = ui::Scale();
  const ImRect panel = SheetPanel(width, height, 400);
  DrawPanel(panel, ui::colour::kSurfaceLight);
  std::optional<ui::LayoutBox> panel_box;
  panel_box.emplace(panel, "text sheet", true);
  const ui::TextStyle label{2, 14, 0}, heading{4, 28, 0.015f}, desc{0, 16, 0}, error{1, 14, 0};
  const float x = panel.Min.x + 28 * s;
  const float inner = panel.GetWidth() - 56 * s;
  float y = panel.Min.y + 28 * s;
  ui::DrawText(label, ImVec2(x, y), ui::colour::kTextTertiary, text_sheet.label);
  y += ui::LineHeight(label) + 6 * s;
  y += ui::DrawWrappedText(heading, ImVec2(x, y), inner, 1.15f, ui::colour::kTextPrimary, text_sheet.heading, true);
  y += 14 * s;
  if (!text_sheet.description.empty()) {
    y += ui::DrawWrappedText(desc, ImVec2(x, y), inner, 1.5f, ui::colour::kTextSecondary, text_sheet.description, true);
    y += 20 * s;
  }
  // The focus request applies to the next widget, so nothing may be submitted between it and the
  // text field. It is repeated after a refused save.
  if (first || text_sheet.refocus) {
    ImGui::SetKeyboardFocusHere(0);
    text_sheet.refocus = false;
  }
  const ImRect field(x, y, x + inner, y + 48 * s);
  // A change to the text removes the old message, since it was about the previous text.
  if (ui::TextField("##text_sheet_field", field, text_sheet.text, static_cast<size_t>(text_sheet.max_length),
                    text_sheet.placeholder))
    text_sheet.error.clear();
  y = field.Max.y + 10 * s;
  if (!text_sheet.error.empty()) {
    y += ui::DrawWrappedText(error, ImVec2(x, y), inner, 1.4f, ui::colour::kDanger, text_sheet.error, true);
    y += 6 * s;
  }
  y += 14 * s;
  ui::PillStyle save_style;
  save_style.kind = 0;
  save_style.glyph = 'A';
  save_style.height = 44;
  save_style.padding = 18;
  ui::ButtonStyle cancel_style;
  cancel_style.variant = ui::kSecondary;
  cancel_style.text = {2, 16, 0};
  cancel_style.height = 44;
  cancel_style.padding = 20;
  cancel_style.rounding = 12;
  const float sw = ui::PillButtonWidth(save_style, app.Text(text::kSave));
  const float cw = ui::ButtonWidth(cancel_style, app.Text(text::kCancel));
  // Keyboard and gamepad navigation skip both buttons, so the focus is not drawn away from the
  // field. Enter and the lower face button are therefore read directly further down.
  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  const uint32_t save =
      ui::PillButton("##text_sheet_save", ImVec2(x + inner - sw, y), save_style, app.Text(text::kSave));
  const bool cancel_pressed =
      ui::Button("##text_sheet_cancel", ImVec2(x + inner - sw - 12 * s - cw, y), cancel_style, app.Text(text::kCancel));
  ImGui::PopItemFlag();
  panel_box.reset();
  DrawFooterOver(width, height);
  // Taken before above() for the same reason as in the info sheet: the key that answers the
  // confirm dialog must not also save or cancel here.
  const bool covered = confirm.open;
  if (above) above();
  bool want_save = (save & ui::kPressed) != 0;
  bool want_cancel = cancel_pressed;
  if (!first && !covered) {
    want_save |= ui::compat::KeyPressed(ui::compat::kKeyEnter) || ui::compat::KeyPressed(ui::compat::kKeyKeypadEnter) ||
                 ui::compat::GamepadKeyPressed(ui::compat::GamepadKey::kFaceDown);
    want_cancel |= BackPressed() || ClickedOutside(panel, height, false);
  }
  bool close = want_cancel;
  // Cancel wins when both arrive in one frame, and the validator is then not called.
  if (want_save && !want_cancel) {
    if (text_sheet.validator) {
      std::string problem = text_sheet.validator(text_sheet.text);
      if (problem.empty()) {
        close = true;
      } else {
        // The field has already been drawn in this frame, so the message and the renewed focus
        // show in the next one. The sheet stays open with the typed text intact.
        text_sheet.error = std::move(problem);
        text_sheet.refocus = true;
      }
    } else {
      close = true;
    }
  }
  if (close) {
    text_sheet = TextSheet{};
    ImGui::CloseCurrentPopup();
  }
  EndDialog();
}

}  // namespace launcher
