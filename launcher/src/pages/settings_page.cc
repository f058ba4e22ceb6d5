// The Settings page frame: sidebar, rows, footer, reset and saving.
#include "launcher/pages/settings_page.h"

#include <algorithm>
#include <cmath>

#include "launcher/app.h"
#include "launcher/pages/page_shell.h"
#ifdef FSV_HAVE_LAUNCHER_CONTENT
#include "launcher/pages/highway_page.h"
#endif
#include "launcher/pages/settings_game_rows.h"
#include "launcher/pages/settings_row_list.h"
#include "launcher/pages/settings_system_rows.h"
#include "launcher/pages/updates_page.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/text.h"
#include "launcher/ui/widgets.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

// By sub-page: the four Mods sub-pages, then the seven of Settings.
constexpr int32_t kTitleIds[11] = {text::kHighway, text::kStage,    text::kSound,   text::kTools,
                                   text::kDisplay, text::kGraphics, text::kEffects, text::kAudio,
                                   text::kGame,    text::kOnline,   text::kUpdates};
// Parallel to kTitleIds and indexed by the same sub-page number, so an entry added to one has to
// go to the same position in the other.
constexpr int32_t kDescriptionIds[11] = {
    text::kHighwayDescription, text::kStageDescription,    text::kSoundDescription,   text::kToolsDescription,
    text::kDisplayDescription, text::kGraphicsDescription, text::kEffectsDescription, text::kAudioDescription,
    text::kGameDescription,    text::kOnlineDescription,   text::kUpdatesDescription};

bool PopupOpen(const PageShell& shell) { return shell.ModalOpen(); }

float S(float v) { return ui::Scaled(v); }

}  // namespace

// Page numbers are the app's, sub-page numbers index the tables here and the focus kept per
// sub-page. Pages 3 to 6 become 0 to 3 and pages 8 to 14 become 4 to 10, so page 9 is sub-page 5,
// Graphics. Page 7 lies between the two ranges and gives -1, as does any other page.
int32_t SettingsSubPage(int32_t page) {
  if (page >= 3 && page <= 6) return page - 3;
  if (page >= 8 && page <= 14) return page - 4;
  return -1;
}

std::vector<int32_t> SettingsSidebarPages() { return {8, 9, 10, 11, 12, 14}; }

// Stage and Sound are listed only if their groups have rows; SettingsPage uses the same test to
// leave those pages, and the two must agree.
std::vector<int32_t> ModsSidebarPages() {
  std::vector<int32_t> pages{3};
  if (game::GroupHasRows({8})) pages.push_back(4);
  if (game::GroupHasRows({5})) pages.push_back(5);
  pages.push_back(6);
  return pages;
}

int32_t SubPageTitleId(int32_t sub_page) { return kTitleIds[std::clamp(sub_page, 0, 10)]; }
int32_t SubPageDescriptionId(int32_t sub_page) { return kDescriptionIds[std::clamp(sub_page, 0, 10)]; }

bool SubPageHasReset(int32_t sub_page) {
  return sub_page >= 0 && sub_page <= 8;
}

// Changes the options in memory only; SettingsPage saves them after setting state.changed. The
// cases must name the same sub-pages as SubPageHasReset, since anything else falls through to
// doing nothing.
void ResetSubPage(int32_t sub_page, Options& options) {
  switch (sub_page) {
    case 0: options.ResetHighway(); break;
    case 1: ResetStage(options); break;
    case 2: ResetSound(options); break;
    case 3: ResetTools(options); break;
    case 4: ResetDisplay(options); break;
    case 5: ResetGraphics(options); break;
    case 6: ResetEffects(options); break;
    case 7: ResetAudio(options); break;
    case 8: ResetGame(options); break;
    default: break;
  }
}

// Fills the list with rows whose callbacks point into options, so options must outlive the list.
// The group numbers here must match those in the Reset functions, or Reset would restore other
// rows than the page shows. Highway gets no rows from here.
void BuildSubPageRows(int32_t sub_page, SettingsRowList& list, Options& options, const TextTable& texts,
                      int32_t language) {
  RowContext c{list, options, texts, language};
  // The output size and the aspect ratio in effect, once for the frame.
  const OutputFacts facts = OutputFactsOf(options);
  switch (sub_page) {
    case 1: AddGroupRows(c, 8, false); break;
    case 2: AddGroupRows(c, 5, false); break;
    case 3: AddToolsRows(c); break;
    case 4: AddDisplayRows(c, facts); break;
    case 5: AddGraphicsRows(c, facts); break;
    case 6: AddGroupRows(c, 1, false); break;
    case 7: AddAudioRows(c); break;
    case 8: AddGameSettingsRows(c); break;
    default: break;
  }
}

// Runs once per frame while one of its pages is shown. The rows are built from the options first,
// then the sidebar, the rows and the footer are drawn and take input, and at the end a change from
// any of them is saved once.
void SettingsPage(App& app, PageShell& shell, SettingsPageState& state, const ImRect& content) {
  // Mods sub-pages without rows fall back to Highway.
  if ((app.page == 4 && !game::GroupHasRows({8})) || (app.page == 5 && !game::GroupHasRows({5}))) app.page = 3;
  const int32_t sub = SettingsSubPage(app.page);
  if (sub < 0) return;
  const bool mods = sub < 4;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float left = content.Min.x, top = content.Min.y, right = content.Max.x, bottom = content.Max.y;
  // On Highway the rows are narrower: the preview panel takes the rest.
  const float rows_left = left + S(300), rows_right = sub == 0 ? rows_left + S(430) : right - S(56);
  const float band_top = bottom - S(60);
  // Cleared before anything can set it; stepping a row or resetting the page sets it, and the last
  // block reads it.
  state.changed = false;

  // The list lives for this frame alone. What has to last, such as focus and animation, is kept in
  // state under the sub-page or the row's id.
  SettingsRowList list;
#ifdef FSV_HAVE_LAUNCHER_CONTENT
  if (sub == 0) AddHighwayRows(app, list);
#endif
  BuildSubPageRows(sub, list, app.options, app.texts, app.language);
  auto& rows = list.rows;

  // Title, sidebar note and description.
  {
    ui::TextStyle title{5, 44, 0.015f};
    const char* page_title = app.Text(mods ? text::kMods : text::kSettings);
    const char* page_note = app.Text(mods ? text::kModsNote : text::kInstrumentsInControlsTab);
    const ImVec2 w = ui::MeasureText(title, page_title);
    // A title too wide for the sidebar is scaled down to fit: 270 units wide against 216 gives a
    // size factor of 0.8.
    if (w.x > S(216)) title.size *= S(216) / w.x;
    ui::DrawText(title, ImVec2(left + S(56), top + S(12)), ui::colour::kTextPrimary, page_title);
    const ui::TextStyle note{0, 15, 0};
    // This first pass measures without drawing; its height places the note so that it ends 65
    // units above the bottom edge.
    const float h = ui::DrawWrappedText(note, ImVec2(left + S(56), 0), S(236), 1.5f, 0, page_note, false);
    ui::DrawWrappedText(note, ImVec2(left + S(56), bottom - S(65) - h), S(236), 1.5f, ui::colour::kTextTertiary,
                        page_note, true);
    ui::DrawText({0, 17, 0}, ImVec2(rows_left, top + S(28)), ui::colour::kTextTertiary,
                 app.Text(SubPageDescriptionId(sub)));
  }

  // Sidebar.
  std::vector<std::pair<ImGuiID, ImGuiID>> nav;
  const std::vector<int32_t> entries = mods ? ModsSidebarPages() : SettingsSidebarPages();
  for (size_t i = 0; i < entries.size(); ++i) {
    const int32_t p = entries[i];
    // Entries are 46 units high and touch each other: the first spans 112 to 158, the second 158
    // to 204.
    const ImRect r(ImVec2(left + S(40), top + S(112 + 46.0f * i)), ImVec2(left + S(240), top + S(158 + 46.0f * i)));
    ImGui::PushID(p);
    // Taken inside the same PushID scope as the Interact call, so both get the same id and the
    // focus code can name this widget.
    const ImGuiID id = ImGui::GetID("##category");
    const uint32_t st = ui::Interact("##category", r, true);
    ImGui::PopID();
    nav.emplace_back(id, id);
    const bool current = p == app.page;
    const ui::TextStyle style{4, 26, 0};
    const char* label = app.Text(SubPageTitleId(SettingsSubPage(p)));
    const float lh = ui::LineHeight(style);
    const ui::Colour c = current ? ui::colour::kTextPrimary
                                 : ((st & ui::kHovered) ? ui::colour::kTextSecondary : ui::colour::kTextSubtle);
    ui::DrawText(style, ImVec2(r.Min.x + S(18), (r.Min.y + r.Max.y - lh) / 2), c, label);
    if (current) {
      dl->AddCircleFilled(ImVec2(r.Min.x - S(4), (r.Min.y + r.Max.y) / 2), S(4), ui::colour::kAccent, 16);
      // DrawSettingsRows sends the focus here on Left, so the sidebar has to be handled before the
      // rows.
      state.sidebar_item = id;
    }
    if (p == 14) app.updates_page.settings_updates_entry = id;
    const bool focused = (st & ui::kFocused) != 0;
    if (focused) {
      // Enter goes into the category's rows.
      ui::NameEnterAction(app.Text(text::kOpen));
      const float lw = ui::MeasureText(style, label).x;
      ui::MarkFocused(ImRect(ImVec2(r.Min.x + S(10), r.Min.y + S(6)), ImVec2(r.Min.x + S(26) + lw, r.Min.y + S(40))), 8);
    }
    // With the keyboard or gamepad, moving the focus onto an entry is enough to open its page;
    // with the mouse it takes a click.
    if (!current && ((st & ui::kPressed) || (focused && ui::NavigationActive()))) app.GoToPage(p, false);
    // Right (or a press by keyboard or gamepad) goes into the page: its
    // focused row, or on Updates its first control.
    const ImGuiID into = sub == 10 ? app.updates_page.first_control : state.focused_row_widget;
    if (focused && into != 0 &&
        (ui::NavMoveDirection() == ImGuiDir_Right || ((st & ui::kPressed) && ui::NavigationActive()))) {
      ui::RequestFocus(into, true);
      // The move has been used up by the focus request and must not shift the focus a second time.
      if (ui::NavMoveDirection() == ImGuiDir_Right) ui::CancelNavMove();
    }
  }
  shell.NavigateRows(nav);

  if (sub == 10) {
    UpdatesPage(app, shell, app.updates_page, ImRect(rows_left, top + S(68), rows_right, band_top - S(8)));
  } else {
#ifdef FSV_HAVE_LAUNCHER_CONTENT
    if (sub == 0) HighwayPreviewPanel(app, ImRect(rows_right + S(40), top + S(68), right - S(56), band_top - S(8)));
#endif
    DrawSettingsRows(app, shell, state, rows, sub, ImRect(rows_left, top + S(68), rows_right + S(16), band_top - S(8)),
                     rows_right - rows_left);
  }

  // Footer.
  ui::FillRect(ImRect(rows_left, band_top, rows_right, band_top + 1), ui::colour::kHairline, 0);
  ui::DrawIcon(ui::icon::kCheck, ImVec2(rows_left, band_top + S(26) - S(9)), 18, ui::colour::kTextMuted, 1.9f, false);
  const ui::TextStyle fs{0, 15, 0};
  const ui::ButtonStyle bs = ui::CompactButtonStyle(ui::kSecondary);
  const bool has_reset = sub != 10 && SubPageHasReset(sub);
  const std::string reset_label =
      ResetLabel(app.Text(text::kResetSubPage), app.Text(SubPageTitleId(sub)), app.language);
  const float bw = has_reset ? ui::ButtonWidth(bs, reset_label) : 0;
  const float note_left = rows_left + S(28);
  // Beside Reset the note wraps: two lines fit the band, or three in the
  // smaller size (a longer one is cut at the end of the third).
  const float note_room = (has_reset ? rows_right - bw - S(24) : right - S(56)) - note_left;
  const char* note_text = app.Text(text::kChangesSaveAutomatically);
  ui::TextStyle ns = fs;
  std::vector<std::string> note = ui::WrapLines(ns, note_text, note_room, 0);
  // Wrapped without a line limit at first, to find out whether two lines are enough; if not, it is
  // wrapped again at size 13 with a limit of three.
  if (note.size() > 2) {
    ns.size = 13;
    note = ui::WrapLines(ns, note_text, note_room, 3);
  }
  const float note_lh = ui::LineHeight(ns);
  const float note_mid = note.size() > 2 ? band_top + S(30) : band_top + S(26);
  // The block is centred on note_mid, so its first line starts half the block's height above it.
  float note_y = note_mid - note_lh * static_cast<float>(note.size()) / 2;
  for (const std::string& line : note) {
    ui::DrawText(ns, ImVec2(note_left, note_y), ui::colour::kTextTertiary, line);
    note_y += note_lh;
  }
  if (has_reset) {
    // The button is left out of keyboard and gamepad navigation, which reach it through the X
    // action shortcut instead.
    ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
    const bool pressed = ui::Button("##reset", ImVec2(rows_right - bw, band_top + S(26) - S(17)), bs, reset_label, true);
    ImGui::PopItemFlag();
    // The popup test guards the shortcut, which would otherwise reset the page behind an open
    // dialog.
    if (pressed || (!PopupOpen(shell) && ui::ShortcutPressed(ui::kActionX))) {
      ResetSubPage(sub, app.options);
      state.changed = true;
    }
  }

  // "More info".
  if (sub != 10 && !rows.empty() && !PopupOpen(shell) && ui::ShortcutPressed(ui::kActionY)) {
    // The focused row is clamped again because this reads the index straight from state and uses
    // it on the list.
    const SettingsRow& row = rows[static_cast<size_t>(ClampFocusedRow(state.focused_row[static_cast<size_t>(sub)], rows.size()))];
    shell.ShowInfoSheet(app.Text(text::kMoreInfo), row.label, InfoBody(row), row.info_lines);
  }

  if (state.changed) {
    // Done on any change, so picking a language and resetting the Game page both take effect at
    // once. The language is switched only if the resolved one differs, as with automatic and the
    // same language chosen by name.
    const int32_t wanted = UiLanguage(app.options.launcher_language);
    if (wanted != app.language) app.SetLanguage(wanted);
    app.SaveOptionsNow();
    ++state.save_count;
  }
}

void RegisterSettingsPages(PageShell& shell, App& app, SettingsPageState& state) {
  // The callbacks hold references to shell, app and state, which must therefore live as long as
  // the pages are registered. Page 7 is not one of these sub-pages.
  for (int32_t p = 3; p <= 14; ++p)
    if (p != 7) shell.SetPage(p, [&shell, &app, &state](const ImRect& r) { SettingsPage(app, shell, state, r); });
}

}  // namespace launcher
