// The frame around every page: header with the tabs, footer with the status
// bar and the button hints, the backdrop and the starting overlay, and the
// pill buttons of the dialogs.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>

#include "launcher/app.h"
#include "launcher/controllers.h"
#include "launcher/names.h"
#include "launcher/pages/page_shell.h"
#include "launcher/strings.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/widgets.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

// Draws what surrounds a page and works out which button hints the footer shows. FooterHints
// gathers the shell's state into a HintState, FooterHintsFor turns that into an ordered list, and
// the status bar lays the list out from the right edge; dialogs repeat that bar through
// DrawFooterOver. The header collects the ids of its controls in header_ids and the lit one in
// header_lit, and sends presses on tabs and avatar to GoToPage. While an installation is pending,
// its steps take the place of the tabs. The backdrop variants share one focus point for cropping
// the art.
float R(float v) { return std::floor(v + 0.5f); }
// The point of the background art kept in view when the window crops it.
constexpr float kArtFocusX = 0.75f, kArtFocusY = 0.6f;

}  // namespace

namespace ui {

// Returns the width in pixels, while the style's own sizes are unscaled. With padding 18, a label
// of 40, a glyph of 24 and a gap of 8 at scale 1 it is 36 + 40 + 24 + 8 = 108. Callers use it to
// place buttons from the right, so it must agree with what PillButton draws.
float PillButtonWidth(const PillStyle& style, std::string_view label) {
  const float s = Scale();
  float w = 2 * style.padding * s + MeasureText(style.text, label).x;
  if (style.glyph) {
    // A glyph of 0 means none; any character other than A, B and X falls to kind 3. PillButton
    // repeats this mapping and has to stay in step with it.
    const int kind = style.glyph == 'A' ? 0 : style.glyph == 'B' ? 1 : style.glyph == 'X' ? 2 : 3;
    w += ButtonGlyphWidth(kind, style.glyph_size) + style.gap * s;
  }
  return w;
}

// Draws the button and returns the interaction bits. Kind 0 is filled with the accent colour, kind
// 1 has a neutral outline and any other kind the danger colours. A disabled button looks the same
// for every kind.
uint32_t PillButton(std::string_view id, ImVec2 pos, const PillStyle& style, std::string_view label, bool enabled) {
  const float s = Scale();
  const float w = PillButtonWidth(style, label);
  const ImRect rect(pos, ImVec2(pos.x + w, pos.y + style.height * s));
  const uint32_t r = Interact(id, rect, enabled);
  const bool hovered = (r & kHovered) != 0;
  Colour label_colour;
  if (enabled) {
    if (style.kind == 0) {
      FillRect(rect, hovered ? Lighten(ui::colour::kAccent) : ui::colour::kAccent, style.rounding);
      label_colour = ui::colour::kOnAccent;
    } else {
      if (hovered) FillRect(rect, ui::colour::kHoverFill, style.rounding);
      StrokeRect(rect, style.kind == 1 ? ui::colour::kBorder : ui::colour::kDangerPillBorder, style.rounding, 1);
      label_colour = style.kind == 1 ? ui::colour::kTextSecondary : ui::colour::kDanger;
    }
  } else {
    FillRect(rect, ui::colour::kRaised, style.rounding);
    label_colour = ui::colour::kTextMuted;
  }
  float x = rect.Min.x + style.padding * s;
  if (style.glyph) {
    const int kind = style.glyph == 'A' ? 0 : style.glyph == 'B' ? 1 : style.glyph == 'X' ? 2 : 3;
    const float gw = ButtonGlyphWidth(kind, style.glyph_size);
    if (enabled) {
      DrawButtonGlyph(kind, ImVec2(x, rect.Min.y + (rect.GetHeight() - style.glyph_size * s) / 2), style.glyph_size,
                      style.kind == 0);
      x += gw + style.gap * s;
    } else {
      // A disabled button hides its glyph but keeps its width, so the layout does not jump. Moving
      // the label by half the free space centres it: glyph 24 and gap 8 shift it by 16.
      x += (gw + style.gap * s) / 2;
    }
  }
  DrawText(style.text, ImVec2(x, rect.Min.y), label_colour, label, rect.GetHeight());
  if (r & kFocused) {
    MarkFocused(rect, style.rounding);
    // Naming the action lets the footer's Enter hint show this button's label. An empty label
    // leaves the hint alone.
    if (!label.empty()) NameEnterAction(label);
  }
  return r;
}

}  // namespace ui

// Labels are compared by their text, not by pointer, and a null label equals an empty one.
bool Hint::operator==(const Hint& o) const {
  return kind == o.kind && std::string_view(label ? label : "") == std::string_view(o.label ? o.label : "");
}

namespace {

// The hints of a state, as the page or the open window gives them.
std::vector<Hint> StateHints(const HintState& st, const char* const* t) {
  // The checks run in order of precedence and the first match returns, so a new window state
  // belongs above those it covers. The labels are borrowed pointers, either from the text table or
  // from the state itself.
  const int32_t p = st.page;
  // What lies on top names the keys: the confirm dialog over the sheets,
  // the sheets over the page's own windows.
  if (st.confirm_open) return {{0, st.confirm_action}, {1, t[text::kCancel]}};
  if (st.text_sheet_open) return {{0, t[text::kSave]}, {1, t[text::kCancel]}};
  if (st.info_sheet_open) return {{1, t[text::kClose]}};
  if (st.highway_folder_menu_open) return {{0, t[text::kSelect]}, {1, t[text::kCancel]}};
  if (st.highway_gallery_open)
    return {{0, t[text::kUseImage]},
            {2, t[text::kFavorite]},
            {3, t[text::kDarken]},
            {7, t[text::kFilter]},
            {1, t[text::kCancel]}};
  // Mode 2 offers no way out through Cancel, so only Select is listed.
  if (st.profiles_window_mode == 2) return {{0, t[text::kSelect]}};
  if (st.profiles_window_mode == 1) {
    std::vector<Hint> h{{0, t[text::kCreateThisProfile]}, {8, t[text::kChoose]}};
    // Cancel is left out while a profile has to be created first.
    if (!st.profile_must_be_created) h.push_back({1, t[text::kCancel]});
    return h;
  }
  // A pending installation comes before the page number, so the page's own hints cannot appear
  // during setup.
  if (st.install_pending) {
    switch (st.install_step) {
      case 0: return {{0, t[text::kContinue]}, {1, t[text::kQuit]}};
      case 1:
        if (st.install_image_state == 1) return {{0, t[text::kChooseAnotherFile]}, {1, t[text::kInstallBack]}};
        if (st.install_image_state == 2)
          return {{0, t[text::kExtractAndInstall]}, {2, t[text::kBrowseForFile]}, {1, t[text::kInstallBack]}};
        return {{0, t[text::kBrowseForFile]}, {1, t[text::kInstallBack]}};
      case 2:
        // Extraction state 2 leads on to Continue, state 1 can only be cancelled, and any other
        // value still allows going back.
        if (st.install_extraction == 2) return {{0, t[text::kContinue]}};
        if (st.install_extraction == 1) return {{1, t[text::kCancelInstallation]}};
        return {{1, t[text::kInstallBack]}};
      default: return {{0, t[text::kPlay]}, {2, t[text::kReviewSettings]}};
    }
  }
  // Page numbers above 18 get the general pair. Negative ones pass through the switch and end with
  // the empty list at the bottom.
  if (p > 18) return {{0, t[text::kSelect]}, {1, t[text::kBack]}};
  switch (p) {
    case 0: {
      std::vector<Hint> h{{0, t[text::kPlayHint]}, {6, t[text::kProfile]}};
      if (st.update_url_set && st.update_available) h.push_back({3, t[text::kUpdateHint]});
      h.push_back({1, t[text::kQuit]});
      return h;
    }
    case 1:
      if (st.dlc_region == 3) return {{0, t[text::kTurnOnOrOff]}, {2, t[text::kRemove]}, {1, t[text::kBack]}};
      if (st.dlc_region == 2) return {{0, t[text::kTurnOnOrOff]}, {3, t[text::kMoreInfo]}, {1, t[text::kBack]}};
      if (st.dlc_region == 1)
        return {{0, t[text::kOpenOrClose]},
                {2, st.dlc_all_on ? t[text::kTurnAllOff] : t[text::kTurnAllOn]},
                {3, t[text::kMoreInfo]},
                {1, t[text::kBack]}};
      return {{0, t[text::kSelect]}, {1, t[text::kBack]}};
    case 2:
      if (st.achievements_detail == 1) return {{0, t[text::kRevealSecret]}, {2, t[text::kFilter]}, {1, t[text::kBack]}};
      if (st.achievements_detail == 2) return {{0, t[text::kHideAgain]}, {2, t[text::kFilter]}, {1, t[text::kBack]}};
      return {{2, t[text::kFilter]}, {1, t[text::kBack]}};
    case 7:
      // While a value is being changed, the first button ends the change, so Reassign and Clear
      // would be wrong here. The settings pages below follow the same rule.
      if (st.value_being_changed) return {{8, t[text::kChangeValue]}, {0, t[text::kDone]}};
      return {{0, t[text::kReassign]}, {2, t[text::kClear]}, {3, t[text::kTips]}, {1, t[text::kBack]}};
    case 14:
      // An available update comes first, then an earlier result, then the plain check. Without an
      // update address only the release notes and Back remain.
      if (st.update_url_set)
        return {{0, st.update_available        ? t[text::kUpdate]
                    : st.update_result_present ? t[text::kCheckAgain]
                                               : t[text::kCheckForUpdates]},
                {3, t[text::kReleaseNotes]},
                {1, t[text::kBack]}};
      return {{3, t[text::kReleaseNotes]}, {1, t[text::kBack]}};
    case 15:
      if (st.chosen_profile_current)
        return {{0, t[text::kSeeMyProfile]}, {2, t[text::kEdit]}, {3, t[text::kCreateProfile]}, {1, t[text::kBack]}};
      return {{0, t[text::kUseProfile]}, {3, t[text::kCreateProfile]}, {1, t[text::kBack]}};
    case 16:
      if (st.profile_section == 1) return {{0, t[text::kSelect]}, {2, t[text::kEditProfile]}, {1, t[text::kBack]}};
      return {{2, t[text::kEditProfile]}, {1, t[text::kBack]}};
    case 17: return {{0, t[text::kPin]}, {2, t[text::kFilter]}, {1, t[text::kBackToMyGames]}};
    case 18:
      return {{0, st.editing_existing_profile ? t[text::kSave] : t[text::kCreateProfile]},
              {8, t[text::kChoose]},
              {1, t[text::kCancel]}};
    default: break;
  }
  // Pages 3 to 6 and 8 to 13 share these hints; 7 is left out because it has its own case above.
  if ((p >= 3 && p <= 6) || (p >= 8 && p <= 13)) {
    if (st.value_being_changed) return {{8, t[text::kChangeValue]}, {0, t[text::kDone]}};
    // Two rows open something instead of changing a value, so they get their own wording.
    const char* a = st.focused_row == "highway_image"    ? t[text::kChooseImage]
                    : st.focused_row == "highway_folder" ? t[text::kOpenOrChange]
                                                         : t[text::kChange];
    return {{0, a}, {2, t[text::kReset]}, {3, t[text::kMoreInfo]}, {1, t[text::kBack]}};
  }
  return {};
}

}  // namespace

// The enter action has three cases. Null leaves the list as it is, an empty string removes the
// kind 0 hint, and any other text replaces that hint's label or is put in front. A list with only
// Back and the action Open becomes Open, Back.
std::vector<Hint> FooterHintsFor(const HintState& st, const char* const* t) {
  std::vector<Hint> hints = StateHints(st, t);
  // Enter acts on the control under the focus ring: the hint says what it
  // does there when the control named it.
  if (st.enter_action) {
    auto a = std::find_if(hints.begin(), hints.end(), [](const Hint& h) { return h.kind == 0; });
    if (!*st.enter_action) {
      if (a != hints.end()) hints.erase(a);
    } else if (a != hints.end()) {
      a->label = st.enter_action;
    } else {
      hints.insert(hints.begin(), Hint{0, st.enter_action});
    }
  }
  return hints;
}

// The returned hints may point into confirm.action_label, so they must be used before the confirm
// record is reset. DrawConfirm keeps to this by drawing the footer before it closes.
std::vector<Hint> PageShell::FooterHints() const {
  HintState st;
  st.info_sheet_open = info.open;
  st.text_sheet_open = text_sheet.open;
  st.confirm_open = confirm.open;
  st.confirm_action = confirm.action_label.c_str();
  st.install_pending = app.install_pending;
  st.install_step = install_step;
  st.page = app.page;
  st.update_url_set = !app.update_url.empty();
  st.update_available = UpdateAvailable();
#ifdef FSV_HAVE_LAUNCHER_UPDATES
  st.update_result_present = app.last_update_check.has_value();
#endif
  st.value_being_changed = ui::ActivationPending();
  st.enter_action = ui::FocusedEnterAction();
  st.profile_section = profile_section;
  // The page's callback runs last, so it can add the fields only it knows and also override those
  // set above.
  if (fill_hint_state) fill_hint_state(st);
  return FooterHintsFor(st, app.texts.data());
}

void PageShell::DrawHeaderFooter(float width, float height) {
  const float s = ui::Scale();
  // DrawHeader appends to the list, so without this the ids of earlier frames would pile up.
  header_ids.clear();
  header_lit = 0;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // The dialogs compute the footer height with the same rounding. Both have to change together, or
  // the scrim and the footer would overlap or leave a gap; at scale 1.25 the bars are 90 and 65
  // pixels high.
  const float hh = R(72 * s), fh = R(52 * s);
  ImGui::SetCursorScreenPos(vp->Pos);
  // The flattened flag lets directional navigation cross between the header and the window around
  // it.
  ImGui::BeginChild("##header", ImVec2(width, hh), false,
                    ImGuiWindowFlags_NavFlattened | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                        ImGuiWindowFlags_NoBackground);
  DrawHeader(ImRect(vp->Pos, ImVec2(vp->Pos.x + width, vp->Pos.y + hh)));
  ImGui::EndChild();
  ImGui::SetCursorScreenPos(ImVec2(vp->Pos.x, vp->Pos.y + height - fh));
  ImGui::BeginChild("##footer", ImVec2(width, fh), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground |
                        ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoNav);
  // The hints are gathered after DrawHeader, so the name given by a focused tab or avatar can
  // reach the footer in the same frame.
  DrawStatusBar(ImRect(vp->Pos.x, vp->Pos.y + height - fh, vp->Pos.x + width, vp->Pos.y + height), FooterHints());
  ImGui::EndChild();
}

void PageShell::DrawHeader(const ImRect& r) {
  const float s = ui::Scale();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(r.Min, r.Max, ui::colour::kHeaderBar);
  dl->AddRectFilled(ImVec2(r.Min.x, r.Max.y - R(1 * s)), r.Max, ui::colour::kHairline);
  const float mid = (r.Min.y + r.Max.y) / 2;
  const ImRect tile(r.Min.x + 28 * s, mid - 18 * s, r.Min.x + 64 * s, mid + 18 * s);
  app.DrawGameTile(tile, 20);
  // Title block.
  const ui::TextStyle first{5, 17, 0.05f}, second{4, 12, 0.14f};
  // The two lines and their gap are 33.45 high at scale 1, so the first line starts 16.725 above
  // the middle.
  const float block = (17.85f + 3 + 12.6f) * s;
  const float top = mid - block / 2;
  const float tx = tile.Max.x + 12 * s;
  const std::string l1 = ui::EllipsizeText(first, ui::Uppercase("Fretstar"), 190 * s);
  const std::string l2 = ui::EllipsizeText(second, ui::Uppercase("Velvetine") + " \xC2\xB7 LAUNCHER", 190 * s);
  ui::DrawText(first, ImVec2(tx, top), ui::colour::kTextPrimary, l1, 17.85f * s);
  ui::DrawText(second, ImVec2(tx, top + (17.85f + 3) * s), ui::colour::kTextSubtle, l2, 12.6f * s);

  // This is the right edge of the space still free, and it moves left as controls are placed. At
  // width 1280 and scale 1 the avatar covers 1212 to 1252 and the donate button then ends at 1198.
  float right = r.Max.x - 28 * s;
  // Pages 15 to 18 are reached through the avatar, so they light the avatar and hide the shoulder
  // button glyphs beside the tabs.
  const bool profile_page = app.page >= 15 && app.page <= 18;
  if (!app.install_pending && HasCurrentProfile()) {
    const ImRect av(right - 40 * s, mid - 20 * s, right, mid + 20 * s);
    const uint32_t res = ui::Interact("##avatar", av, true);
    header_ids.push_back(ImGui::GetID("##avatar"));
    if (draw_avatar) draw_avatar(av);
    if (profile_page) {
      header_lit = header_ids.back();
      dl->AddCircleFilled(ImVec2(av.GetCenter().x, av.Max.y + 10 * s), 4 * s, ui::colour::kAccent);
    }
    if (res & ui::kFocused) {
      ui::MarkFocused(av, 20);
      ui::NameEnterAction(app.Text(text::kOpen));
    }
    if (res & ui::kPressed) {
      // The callback runs before the page changes, so it can prepare the profile page while the
      // old page is still current.
      if (on_avatar_pressed) on_avatar_pressed();
      GoToPage(15, ui::NavigationActive());
    }
    right = av.Min.x - 14 * s;
  }
  ui::ButtonStyle donate;
  donate.variant = ui::kWarning;
  donate.text = {2, 14, 0};
  donate.height = 36;
  donate.padding = 14;
  donate.rounding = 18;
  donate.icon = ui::icon::kHeart;
  donate.icon_size = 18;
  donate.icon_stroke = 1.8f;
  donate.gap = 8;
  const float dw = ui::ButtonWidth(donate, app.Text(text::kDonate));
  // A press only raises the question about opening the browser; the page opens after the player
  // confirms.
  if (ui::Button("##donate", ImVec2(right - dw, mid - 18 * s), donate, app.Text(text::kDonate))) OpenDonationPage();
  header_ids.push_back(ImGui::GetID("##donate"));

  // The title block ends at 28 + 36 + 12 + 190 = 266 at scale 1, and 282 keeps 16 free after it.
  const float left_limit = r.Min.x + 282 * s;
  // During installation header_ids holds just the donate button, because the avatar was skipped
  // above and no tabs follow.
  if (app.install_pending) {
    DrawInstallSteps(r, left_limit);
    return;
  }
  // The page numbers and the labels are matched by index, so both arrays must be changed together.
  static constexpr int kSlots[5] = {0, 2, 3, 7, 8};
  static constexpr int kLabels[5] = {text::kPlay, text::kAchievements, text::kMods, text::kControls, text::kSettings};
  const ui::TextStyle tab_style{4, 18, 0.02f};
  float widths[5];
  float row = 0;
  for (int i = 0; i < 5; ++i) {
    // Each tab is its label plus 16 on both sides. The widths are kept because the row must be
    // measured in full before its first tab can be placed.
    widths[i] = ui::MeasureText(tab_style, app.Text(kLabels[i])).x + 32 * s;
    row += widths[i] + (i ? 6 * s : 0);
  }
  const float glyph_h = 22;
  const float lb = ui::ButtonGlyphWidth(4, glyph_h), rb = ui::ButtonGlyphWidth(5, glyph_h);
  // The 12 is the gap of 6 after the left glyph and the 6 that the last tab leaves before the
  // right one.
  if (!profile_page) row += lb + rb + 12 * s;
  // The row is centred in the window unless that would run into the title block. At width 1280 and
  // scale 1 a row of 700 starts at 290, while one of 760 would start at 260 and is moved to 282.
  float x = R(std::max(left_limit, (r.Min.x + r.Max.x - row) / 2));
  if (!profile_page) {
    ui::DrawButtonGlyph(4, ImVec2(x, mid - glyph_h * s / 2), glyph_h, false);
    x += lb + 6 * s;
  }
  for (int i = 0; i < 5; ++i) {
    const ImRect tab(x, r.Min.y, x + widths[i], r.Max.y);
    // All tabs use the same name, so the pushed index is what makes their ids differ. The id has
    // to be read before PopID, or header_ids would hold a value that fits no tab.
    ImGui::PushID(i);
    const uint32_t res = ui::Interact("##tab", tab, true);
    header_ids.push_back(ImGui::GetID("##tab"));
    ImGui::PopID();
    // Comparing the group and not the page keeps a tab lit on the pages that TabGroup assigns to
    // it.
    const bool lit = TabGroup(app.page) == kSlots[i];
    if (lit) {
      header_lit = header_ids.back();
      dl->AddRectFilled(ImVec2(tab.Min.x + 16 * s, r.Max.y - 3 * s), ImVec2(tab.Max.x - 16 * s, r.Max.y),
                        ui::colour::kAccent, 3 * s, ImDrawFlags_RoundCornersTop);
    }
    const ui::Colour c = lit                    ? ui::colour::kTextPrimary
                         : (res & ui::kHovered) ? ui::colour::kTextSecondary
                                                : ui::colour::kTextTertiary;
    ui::DrawText(tab_style, ImVec2(tab.Min.x + 16 * s, r.Min.y), c, app.Text(kLabels[i]), r.GetHeight());
    // The Settings tab carries a small accent mark while an update is available.
    if (kSlots[i] == 8 && UpdateAvailable()) {
      const ImVec2 c0(tab.Max.x - 10 * s, mid - 11 * s);
      dl->AddRectFilled(ImVec2(c0.x - 3.5f * s, c0.y - 3.5f * s), ImVec2(c0.x + 3.5f * s, c0.y + 3.5f * s),
                        ui::colour::kAccent, 4 * s);
    }
    if (res & ui::kFocused) {
      // Both insets together take 10 from each side and 22 from top and bottom at scale 1, so a
      // tab 72 high passes on a rectangle 28 high.
      const ImRect ring(tab.Min.x + 6 * s, tab.Min.y + 18 * s, tab.Max.x - 6 * s, tab.Max.y - 18 * s);
      ui::MarkFocused(ImRect(ring.Min.x + 4 * s, ring.Min.y + 4 * s, ring.Max.x - 4 * s, ring.Max.y - 4 * s), 2);
      ui::NameEnterAction(app.Text(text::kOpen));
    }
    if (res & ui::kPressed) GoToPage(kSlots[i], ui::NavigationActive());
    x += widths[i] + 6 * s;
  }
  if (!profile_page) ui::DrawButtonGlyph(5, ImVec2(x, mid - glyph_h * s / 2), glyph_h, false);
}

void PageShell::DrawInstallSteps(const ImRect& r, float left_limit) {
  const float s = ui::Scale();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ui::TextStyle label_style{4, 17, 0.02f}, number_style{2, 14, 0};
  static constexpr int kLabels[4] = {text::kStepWelcome, text::kStepIsoFile, text::kStepInstallation, text::kStepReady};
  float widths[4];
  float row = 0;
  for (int i = 0; i < 4; ++i) {
    // A step takes 6, a circle of 28, a gap of 10, its label and another 6: with a label of 80 it
    // is 130 wide at scale 1.
    widths[i] = (6 + 28 + 10) * s + ui::MeasureText(label_style, app.Text(kLabels[i])).x + 6 * s;
    row += widths[i];
  }
  // Three connectors join the four steps, each a line of 34 with 6 on either side. The 46 added at
  // the end of the loop must match this sum, or the row would no longer be centred.
  row += 3 * (6 + 34 + 6) * s;
  float x = R(std::max(left_limit, (r.Min.x + r.Max.x - row) / 2));
  const float mid = (r.Min.y + r.Max.y) / 2;
  for (int i = 0; i < 4; ++i) {
    const ImVec2 centre(x + (6 + 14) * s, mid);
    ui::Colour label_c;
    // The buffer holds one digit and the terminator, which is enough for step numbers up to 9.
    char number[2] = {static_cast<char>('1' + i), 0};
    if (i < install_step) {
      dl->AddCircleFilled(centre, 14 * s, ui::colour::kRaised, 32);
      ui::DrawIcon(ui::icon::kCheck, ImVec2(centre.x - 8 * s, centre.y - 8 * s), 16, ui::colour::kSuccess, 2.4f, false);
      label_c = ui::colour::kTextTertiary;
    } else {
      const bool current = i == install_step;
      const ui::Colour c = current ? ui::colour::kTextPrimary : ui::colour::kBorder;
      // Half of the 1.5 stroke lies outside the radius. Taking off 0.75 makes the outer edge meet
      // 14, the size of the filled circle of a finished step.
      dl->AddCircle(centre, (14 - 0.75f) * s, c, 32, 1.5f * s);
      const ui::Colour nc = current ? ui::colour::kTextPrimary : ui::colour::kTextMuted;
      const float nw = ui::MeasureText(number_style, number).x;
      ui::DrawText(number_style, ImVec2(centre.x - nw / 2, centre.y - 14 * s), nc, number, 28 * s);
      label_c = nc;
      if (current)
        dl->AddRectFilled(ImVec2(x, r.Max.y - 3 * s), ImVec2(x + widths[i], r.Max.y), ui::colour::kAccent, 3 * s,
                          ImDrawFlags_RoundCornersTop);
    }
    ui::DrawText(label_style, ImVec2(x + (6 + 28 + 10) * s, r.Min.y), label_c, app.Text(kLabels[i]), r.GetHeight());
    x += widths[i];
    if (i < 3) {
      dl->AddRectFilled(ImVec2(x + 6 * s, mid - R(s) / 2), ImVec2(x + 40 * s, mid - R(s) / 2 + R(s)),
                        ui::colour::kBorder);
      x += 46 * s;
    }
  }
}

// Draws the bar again into the current window, so it lies over the dialog that called it. The
// rectangle matches that of the footer child, and the hints are worked out afresh because the
// dialog's buttons may have named an Enter action since.
void PageShell::DrawFooterOver(float width, float height) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const float fh = R(52 * ui::Scale());
  DrawStatusBar(ImRect(vp->Pos.x, vp->Pos.y + height - fh, vp->Pos.x + width, vp->Pos.y + height), FooterHints());
}

void PageShell::DrawStatusBar(const ImRect& r, const std::vector<Hint>& hints) {
  const float s = ui::Scale();
  // Drawn in its band, also where a sheet draws it again over the footer.
  ImGui::PushClipRect(r.Min, r.Max, true);
  const ui::LayoutBox box(r, "status bar");
  DrawStatusBarContent(r, hints, s);
  ImGui::PopClipRect();
}

void PageShell::DrawStatusBarContent(const ImRect& r, const std::vector<Hint>& hints, float s) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(r.Min, r.Max, ui::colour::kStatusBar);
  dl->AddRectFilled(r.Min, ImVec2(r.Max.x, r.Min.y + R(1 * s)), ui::colour::kHairline);
  const ui::TextStyle style{0, 14, 0};
  const float mid = (r.Min.y + r.Max.y) / 2;
  int icon = ui::icon::kKeyboard, label = text::kKeyboardAndMouse;
  ui::Colour icon_c = ui::colour::kTextSubtle;
  bool guitar = false, drums = false, other = false;
  // The controllers that can play: SDL's gamepads without GameInput's twins.
  for (JoystickId id : ConnectedControllers()) {
    const int type = JoystickTypeOf(id);
    guitar |= type == kJoystickGuitar;
    drums |= type == kJoystickDrumKit;
    other = true;
  }
  // One icon stands for all controllers: a guitar wins over a drum kit, and a drum kit over
  // anything else. With none connected, the keyboard and mouse defaults stay.
  if (guitar || drums || other) {
    icon = guitar ? ui::icon::kGuitar : drums ? ui::icon::kDrumKit : ui::icon::kGamepad;
    label = guitar ? text::kGuitarConnected : drums ? text::kDrumKitConnected : text::kControllerConnected;
    icon_c = ui::colour::kSuccess;
  }
  float x = r.Min.x + 28 * s;
  ui::DrawIcon(icon, ImVec2(x, mid - 10 * s), 20, icon_c, 1.75f, false);
  x += 30 * s;
  ui::DrawText(style, ImVec2(x, r.Min.y), ui::colour::kTextTertiary, app.Text(label), r.GetHeight());
  x += ui::MeasureText(style, app.Text(label)).x + 16 * s;
  const std::string version = FormatText(app.Text(text::kVersion), 63, kGameVersion);
  ui::DrawText(style, ImVec2(x, r.Min.y), ui::colour::kTextMuted, version, r.GetHeight());

  const float gh = 22;
  // Kind 8 is a pill with two arrows and kind 7 a pair of shoulder glyphs; the rest are single
  // glyphs. Measuring and drawing both use these widths, so a change to the drawing below has to
  // be made here too.
  auto button_width = [&](int kind) {
    if (kind == 8) return 42 * s;
    if (kind == 7) return ui::ButtonGlyphWidth(4, gh) + 4 * s + ui::ButtonGlyphWidth(5, gh);
    return ui::ButtonGlyphWidth(kind, gh);
  };
  // The whole list is measured first so that it can end 28 before the right edge. At width 1280
  // and scale 1, two hints with glyphs of 22 and labels of 40 and 30 take 70 + 60 + 28 = 158 and
  // start at 1094.
  float total = 0;
  for (size_t i = 0; i < hints.size(); ++i)
    total += button_width(hints[i].kind) + 8 * s + ui::MeasureText(style, hints[i].label ? hints[i].label : "").x +
             (i ? 28 * s : 0);
  x = r.Max.x - 28 * s - total;
  for (const Hint& h : hints) {
    const float top = mid - gh * s / 2;
    if (h.kind == 8) {
      const ImRect pill(x, top, x + 42 * s, top + 22 * s);
      ui::FillRect(pill, ui::colour::kRaised, 11);
      const ImVec2 c = pill.GetCenter();
      ui::DrawIcon(ui::icon::kChevronLeft, ImVec2(c.x - 15 * s, c.y - 7 * s), 14, ui::colour::kTextTertiary, 2.2f,
                   false);
      ui::DrawIcon(ui::icon::kChevronRight, ImVec2(c.x + 1 * s, c.y - 7 * s), 14, ui::colour::kTextTertiary, 2.2f,
                   false);
    } else if (h.kind == 7) {
      ui::DrawButtonGlyph(4, ImVec2(x, top), gh, false);
      ui::DrawButtonGlyph(5, ImVec2(x + ui::ButtonGlyphWidth(4, gh) + 4 * s, top), gh, false);
    } else {
      ui::DrawButtonGlyph(h.kind, ImVec2(x, top), gh, false);
    }
    x += button_width(h.kind) + 8 * s;
    // A hint may have no label; it then takes part as an empty string, as it did in the measuring
    // loop.
    const char* label = h.label ? h.label : "";
    ui::DrawText(style, ImVec2(x, r.Min.y), ui::colour::kTextTertiary, label, r.GetHeight());
    x += ui::MeasureText(style, label).x + 28 * s;
  }
}

// Uses the same focus point as DrawBackdrop, so the art prepared ahead is for the crop that will
// be drawn.
void StartBackdropAhead(int width, int height) {
  ui::StartArtAhead(width, height, ImVec2(kArtFocusX, kArtFocusY));
}

// The backdrop lies at the bottom of the frame, over the window's clear,
// which is the background colour already: the art goes straight onto it.
// A fill of that colour under the art changed no pixel and took the software
// rasteriser 4 to 5 ms of the first present.
void PageShell::DrawBackdrop(float width, float height, float darkness) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const ImRect all(vp->Pos, ImVec2(vp->Pos.x + width, vp->Pos.y + height));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ui::DrawArt(all, ImVec2(kArtFocusX, kArtFocusY), 0, 0, 1.0f);
  // Zero or less draws no shade at all, and values above 1 are held at 1 to keep the alpha in
  // range.
  if (darkness > 0)
    dl->AddRectFilled(all.Min, all.Max, ui::WithAlpha(ui::colour::kBackdropShade, std::min(1.0f, darkness)));
}

// Differs from DrawBackdrop in the last value given to DrawArt, 0.09 in place of 1, and puts no
// shade on top.
void PageShell::DrawFaintBackdrop(float width, float height) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const ImRect all(vp->Pos, ImVec2(vp->Pos.x + width, vp->Pos.y + height));
  ui::DrawArt(all, ImVec2(kArtFocusX, kArtFocusY), 0, 0, 0.09f);
}

void PageShell::DrawStartingOverlay(float width, float height) {
  const float s = ui::Scale();
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(ImVec2(width, height));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  // The overlay is a window of its own that takes neither mouse nor navigation input. It only
  // covers the view; whatever must not react during the start has to be held back elsewhere.
  ImGui::Begin("##starting", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoNav);
  // ImGui reads padding and border size in Begin, so both can be popped straight away and do not
  // affect anything later.
  ImGui::PopStyleVar(2);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(vp->Pos, ImVec2(vp->Pos.x + width, vp->Pos.y + height), ui::colour::kOverlay);
  // The spinner sits 28 above the middle to make room for the text. At height 720 and scale 1 its
  // centre is at 332 and the text starts at 372.
  const ImVec2 c(vp->Pos.x + width / 2, vp->Pos.y + height / 2 - 28 * s);
  dl->AddCircle(c, 18 * s, ui::colour::kSpinnerTrack, 48, 3 * s);
  // The angle grows by 5 radians a second, about one turn every 1.26 seconds. It depends on the
  // clock and not on a frame count, so the speed is the same at any frame rate.
  const float start = 5.0f * static_cast<float>(ImGui::GetTime());
  dl->PathArcTo(c, 18 * s, start, start + 1.9f, 24);
  dl->PathStroke(ui::colour::kAccent, 0, 3 * s);
  const ui::TextStyle style{2, 18, 0};
  const char* text = app.Text(text::kStartingTheGame);
  const float tw = ui::MeasureText(style, text).x;
  ui::DrawText(style, ImVec2(R(c.x - tw / 2), R(c.y + 18 * s + 22 * s)), ui::colour::kTextPrimary, text);
  ImGui::End();
}

}  // namespace launcher
