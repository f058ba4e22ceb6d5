// The Achievements page: models first, then the drawing.
#include "launcher/pages/achievements_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "launcher/app.h"
#include "launcher/pages/page_shell.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/widgets.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

// Turns the achievement list into index lists and ready texts, then draws the page from them
// afresh on each frame. The builder functions do no drawing; the page function calls them and lays
// out totals, filter tabs, a four-column card grid and a detail row. The filter, the selection and
// the set of revealed secrets live in the page state, and the selection is an index into the full
// list, not a position in the grid. Order matters within a frame: input changes the filter first,
// then the shown list is built and the selection corrected, then the cards may change the
// selection, and the detail row comes last to show the result.
const ui::TextStyle kTitle{5, 44, 0.015f};
const ui::TextStyle kHeading{2, 18, 0};
const ui::TextStyle kBody{0, 15, 0};
const ui::TextStyle kStrong16{2, 16, 0};
const ui::TextStyle kPlain16{0, 16, 0};
// DrawCard repeats the size 17 when it limits a name to two lines, so the two have to change
// together.
const ui::TextStyle kCardName{2, 17, 0};
const ui::TextStyle kSmall{0, 14, 0};
const ui::TextStyle kPoints{4, 20, 0.01f};
const ui::TextStyle kLetter{5, 26, 0};

}  // namespace

// Turns a label meant for formatting into a plain one, because the tabs draw the number separately
// in another style. "Locked (%d)" loses the four characters of the placeholder and then the space
// left before it, giving "Locked". A text without the placeholder just has its trailing white
// space trimmed.
std::string LabelWithoutCount(std::string_view text) {
  std::string out(text);
  if (out.size() > 3) {
    const size_t at = out.find("(%d)");
    if (at != std::string::npos) out.erase(at, 4);
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t' || out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}

// Passes on what the last drawing of the page left in the state: 1 when the focused card is a
// hidden secret, 2 when it is a revealed one, 0 otherwise.
void FillAchievementsHints(const AchievementsPageState& state, HintState& hints) {
  hints.achievements_detail = state.achievement_hint;
}

namespace ui {

// A hidden achievement gets the "?" tile even when a texture is passed, so its picture can't give
// the secret away. "G" stands in for a picture that is not available, and a locked picture is
// tinted rather than replaced.
void DrawAchievementIcon(void* texture, const ImRect& rect, bool unlocked, bool hidden) {
  const float s = Scale();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (texture && !hidden) {
    dl->AddImageRounded(reinterpret_cast<ImTextureID>(texture), rect.Min, rect.Max, ImVec2(0, 0), ImVec2(1, 1),
                        unlocked ? ui::colour::kWhite : ui::colour::kLockedPicture, 12 * s,
                        ImDrawFlags_RoundCornersAll);
    return;
  }
  FillRect(rect, ui::colour::kRaised, 12);
  const char* letter = hidden ? "?" : "G";
  const float w = MeasureText(kLetter, letter).x;
  DrawText(kLetter, ImVec2(rect.GetCenter().x - w / 2, rect.Min.y), ui::colour::kTextMuted, letter, rect.GetHeight());
}

}  // namespace ui

#ifdef FSV_HAVE_LAUNCHER_CONTENT

// The view borrows from the app: the list is a pointer into it and the icon callback holds a
// reference, so a view must not be kept past a change of the list. Loading is reported when there
// is no list yet but its task exists, which lets the empty page tell waiting from having nothing.
AchievementsView AchievementsViewFrom(App& app) {
  AchievementsView v;
  v.list = app.achievement_list ? &*app.achievement_list : nullptr;
  v.icon = [&app](size_t index) { return app.AchievementIcon(index); };
  v.language = app.language;
  v.loading = !app.achievement_list && app.achievements_task.valid();
  return v;
}

// An achievement that is neither visible nor unlocked is either revealed or hidden, depending on
// the player's set. Unlocking clears both, so an id left in the set has no effect afterwards.
AchievementLook AchievementLookOf(const Achievement& a, const std::set<uint32_t>& revealed) {
  AchievementLook l;
  l.unlocked = a.unlock_time != 0;
  l.visible = (a.flags & 8) != 0;
  const bool secret_locked = !l.visible && !l.unlocked;
  const bool in_set = revealed.count(static_cast<uint32_t>(a.id)) != 0;
  l.revealed = secret_locked && in_set;
  l.hidden = secret_locked && !in_set;
  return l;
}

// Filter 1 keeps the unlocked, 2 the locked, and other values keep both. The result holds indices
// into the full list, unlocked ones first and each group in list order: if 1 and 3 of four are
// unlocked, filter 0 gives 1, 3, 0, 2.
std::vector<size_t> ShownAchievements(const AchievementList& list, int32_t filter) {
  std::vector<size_t> unlocked, locked;
  for (size_t i = 0; i < list.achievements.size(); ++i) {
    const bool u = list.achievements[i].unlock_time != 0;
    if (filter == 1 && !u) continue;
    if (filter == 2 && u) continue;
    (u ? unlocked : locked).push_back(i);
  }
  unlocked.insert(unlocked.end(), locked.begin(), locked.end());
  return unlocked;
}

// Keeps the selection while it is still shown, otherwise moves it to the first shown entry. An
// empty list yields 0, which here does not mean that entry 0 is shown.
uint64_t CheckSelection(uint64_t selected, const std::vector<size_t>& shown) {
  if (std::find(shown.begin(), shown.end(), selected) != shown.end()) return selected;
  return shown.empty() ? 0 : shown.front();
}

AchievementsHeader BuildAchievementsHeader(const AchievementList& list, const TextTable& texts) {
  AchievementsHeader h;
  h.total = static_cast<int32_t>(list.achievements.size());
  h.unlocked = list.unlocked;
  h.unlocked_gamerscore = static_cast<uint32_t>(list.unlocked_gamerscore);
  h.gamerscore = static_cast<uint32_t>(list.gamerscore);
  // A list worth no points would divide by zero, so it counts as no progress. With 250 of 1000
  // points the fraction is 0.25 and the percentage 25; progress is measured in points, not in the
  // number of achievements.
  h.fraction = h.gamerscore == 0 ? 0.0f : static_cast<float>(double(h.unlocked_gamerscore) / double(h.gamerscore));
  h.percent = static_cast<int32_t>(std::lround(double(h.fraction) * 100.0));
  h.tab_labels[0] = texts[text::kAll];
  h.tab_labels[1] = LabelWithoutCount(texts[text::kUnlockedCount]);
  h.tab_labels[2] = LabelWithoutCount(texts[text::kLockedCount]);
  // The first tab's count stays empty, which DrawTabs takes as a sign to draw the label alone.
  h.tab_counts[1] = std::to_string(h.unlocked);
  h.tab_counts[2] = std::to_string(h.total - h.unlocked);
  return h;
}

// A hidden card conceals its name but still shows its points. The padlock and the chip exclude
// each other: a visible achievement can have the padlock, while a secret one carries a chip even
// after it is unlocked.
CardTexts BuildCardTexts(const Achievement& a, const AchievementLook& look, const TextTable& texts) {
  CardTexts c;
  c.name = look.hidden ? texts[text::kSecretAchievement] : a.label;
  c.points = std::to_string(a.gamerscore) + " G";
  if (look.visible) {
    c.padlock = !look.unlocked;
  } else {
    c.chip = look.revealed ? texts[text::kSecretRevealed] : texts[text::kSecret];
  }
  return c;
}

DetailTexts BuildDetailTexts(const Achievement& a, const AchievementLook& look, const TextTable& texts,
                             int32_t language) {
  DetailTexts d;
  d.points = std::to_string(a.gamerscore) + " G";
  if (look.unlocked) {
    // An empty date falls back to the plain unlocked text, so the dated sentence is not shown with
    // a gap in it.
    const std::string date = FormatDate(a.unlock_time, language);
    d.status =
        date.empty() ? std::string(texts[text::kUnlocked]) : FormatText(texts[text::kUnlockedOn], 127, date.c_str());
  } else {
    d.status = texts[text::kStillLocked];
  }
  d.name = look.hidden ? texts[text::kSecretAchievement] : a.label;
  // The full description is for unlocked and revealed achievements; a locked visible one uses its
  // unachieved text. Where that text is empty, the full description is used instead.
  if (look.hidden)
    d.description = texts[text::kKeepPlayingToDiscover];
  else if (!look.unlocked && !look.revealed)
    d.description = a.unachieved_description;
  else
    d.description = a.description;
  if (d.description.empty()) d.description = a.description;
  return d;
}

namespace {

// A press made by keyboard or gamepad.
bool PressedByNavigation() { return ui::NavigationActive(); }

// A page drawn without a shell counts as having no popup, so its shortcut keeps working.
bool PopupOpen(const PageShell* shell) { return shell && shell->ModalOpen(); }

// The page without achievements to show: none yet, or (`loading`) their
// read is still under way.
void DrawEmptyPage(const TextTable& texts, float x0, float x1, const ImRect& r, bool loading) {
  const float s = ui::Scale();
  const float cx = (x0 + x1) / 2;
  const float wrap = 520 * s;
  const char* heading = texts[loading ? text::kReadingAchievements : text::kNoAchievementsYet];
  const char* body = texts[loading ? text::kReadingAchievementsBody : text::kPlayOnceForAchievements];
  // This call passes false for drawing and is made for the height alone, which is needed to centre
  // icon, heading and body as one block. Its wrap width and line factor must match the drawing
  // call at the end, or the block sits off centre.
  const float text_h = ui::DrawWrappedText(kBody, ImVec2(0, 0), wrap, 1.5f, ui::colour::kTextTertiary, body, false);
  const float block = 40 * s + 18 * s + ui::LineHeight(kHeading) + 8 * s + text_h;
  float y = r.Min.y + (r.GetHeight() - block) / 2;
  ui::DrawIcon(loading ? ui::icon::kRefresh : ui::icon::kTrophy, ImVec2(cx - 20 * s, y), 40, ui::colour::kTextMuted,
               1.6f, false);
  y += 40 * s + 18 * s;
  const float hw = ui::MeasureText(kHeading, heading).x;
  ui::DrawText(kHeading, ImVec2(cx - hw / 2, y), ui::colour::kTextPrimary, heading);
  y += ui::LineHeight(kHeading) + 8 * s;
  ui::DrawWrappedText(kBody, ImVec2(cx - wrap / 2, y), wrap, 1.5f, ui::colour::kTextTertiary, body, true, 0.5f);
}

// Draws the totals and returns nothing; x starts after the title.
void DrawTotals(const AchievementsHeader& h, float x, float m) {
  const float s = ui::Scale();
  const float top = m - ui::LineHeight(kPlain16) / 2;
  // The lambda holds x by reference, so each pair moves the pen on and the next element starts
  // where the last one ended.
  auto pair = [&](const std::string& strong, const std::string& plain) {
    ui::DrawText(kStrong16, ImVec2(x, top), ui::colour::kTextPrimary, strong);
    x += ui::MeasureText(kStrong16, strong).x;
    ui::DrawText(kPlain16, ImVec2(x, top), ui::colour::kTextTertiary, plain);
    x += ui::MeasureText(kPlain16, plain).x;
  };
  pair(std::to_string(h.unlocked), " / " + std::to_string(h.total));
  x += 20 * s;
  pair(std::to_string(h.unlocked_gamerscore), " / " + std::to_string(h.gamerscore) + " G");
  x += 20 * s;
  ui::ProgressBar(ImRect(x, m - 3 * s, x + 200 * s, m + 3 * s), h.fraction, ui::colour::kRaised, ui::colour::kAccent);
  x += 200 * s + 20 * s;
  ui::DrawText(kPlain16, ImVec2(x, top), ui::colour::kTextTertiary, std::to_string(h.percent) + " %");
}

void DrawTabs(AchievementsPageState& state, const AchievementsHeader& h, float x1, float m) {
  const float s = ui::Scale();
  float widths[3];
  float sum = 0;
  // The tabs are aligned to the right edge, so all widths are needed before the first can be
  // placed. A count adds its own width and a gap of 6; the sum below adds two gaps of 28 between
  // three tabs.
  for (int i = 0; i < 3; ++i) {
    widths[i] = ui::MeasureText(kStrong16, h.tab_labels[i]).x;
    if (!h.tab_counts[i].empty()) widths[i] += 6 * s + ui::MeasureText(kPlain16, h.tab_counts[i]).x;
    sum += widths[i];
  }
  float x = x1 - (sum + 2 * 28 * s);
  // Keyboard and gamepad navigation skips the tabs; those players change the filter with the
  // page's shortcut instead.
  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  for (int i = 0; i < 3; ++i) {
    const ImRect tab(x, m - 18 * s, x + widths[i], m + 18 * s);
    ImGui::PushID(i);
    const uint32_t res = ui::Interact("##filter", tab, true);
    ImGui::PopID();
    if (res & ui::kPressed) state.achievement_filter = i;
    // Read after the press is handled, so a clicked tab is already drawn as the current one in
    // this frame.
    const bool current = state.achievement_filter == i;
    const ui::Colour c = current                ? ui::colour::kTextPrimary
                         : (res & ui::kHovered) ? ui::colour::kTextSecondary
                                                : ui::colour::kTextTertiary;
    ui::DrawText(kStrong16, ImVec2(x, tab.Min.y), c, h.tab_labels[i], tab.GetHeight());
    if (!h.tab_counts[i].empty()) {
      const float lx = x + ui::MeasureText(kStrong16, h.tab_labels[i]).x + 6 * s;
      ui::DrawText(kPlain16, ImVec2(lx, tab.Min.y), ui::colour::kTextMuted, h.tab_counts[i], tab.GetHeight());
    }
    if (current)
      ui::FillRect(ImRect(tab.Min.x, tab.Max.y - 3 * s, tab.Max.x, tab.Max.y), ui::colour::kAccent, 3,
                   ImDrawFlags_RoundCornersTop);
    x += widths[i] + 28 * s;
  }
  ImGui::PopItemFlag();
}

void DrawCard(AchievementsPageState& state, const AchievementsView& view, const TextTable& texts, PageShell* shell,
              size_t index, const ImRect& card, uint64_t selected_at_start) {
  const float s = ui::Scale();
  const Achievement& a = view.list->achievements[index];
  AchievementLook look = AchievementLookOf(a, state.revealed_achievements);
  // The widget id comes from the achievement's id rather than its grid position, so a card keeps
  // its identity when the filter moves it elsewhere.
  ImGui::PushID(a.id);
  const ImGuiID id = ImGui::GetID("##card");
  const uint32_t res = ui::InteractById(id, card, true);
  ImGui::PopID();
  const bool pressed = (res & ui::kPressed) != 0;
  const bool focused = (res & ui::kFocused) != 0;
  // This runs before the visibility test further down, so a card outside the view can still take
  // focus and become selected.
  if (pressed || focused) state.selected_achievement = index;
  ui::Colour fill = (res & ui::kHovered) ? ui::Lighten(ui::colour::kSurface) : ui::colour::kSurface;
  if (state.selected_achievement == index) {
    fill = ui::colour::kSurfaceLight;
    // Hands the shell the selected card's id as the page's first focus.
    if (shell) shell->page_first_focus = id;
    const bool secret = look.hidden || look.revealed;
    // A mouse press on an unselected secret just selects it, and a further press reveals or hides
    // it. The comparison uses the selection from before the loop, since the line above has already
    // selected this card and would make the test always true. Under navigation, focus alone
    // selects, so a press toggles at once.
    if (secret && pressed && (selected_at_start == index || PressedByNavigation())) {
      const uint32_t key = static_cast<uint32_t>(a.id);
      if (look.hidden)
        state.revealed_achievements.insert(key);
      else
        state.revealed_achievements.erase(key);
      // Worked out again so that name, icon, chip and hint follow the toggle in this same frame.
      look = AchievementLookOf(a, state.revealed_achievements);
    }
    if (focused && (look.hidden || look.revealed)) state.achievement_hint = look.hidden ? 1 : 2;
  }
  ui::FillRect(card, fill, 14);
  if (focused) ui::FocusRing(card, 14);
  // A card scrolled out of view is not drawn further: its icon is not asked
  // for (only those shown are decoded) and its texts are not laid out.
  if (!ImGui::IsRectVisible(card.Min, card.Max)) return;

  const float mid = card.GetCenter().y;
  const ImRect icon(card.Min.x + 20 * s, mid - 28 * s, card.Min.x + 76 * s, mid + 28 * s);
  ui::DrawAchievementIcon(view.icon ? view.icon(index) : nullptr, icon, look.unlocked, look.hidden);

  const CardTexts t = BuildCardTexts(a, look, texts);
  const float x = card.Min.x + 92 * s;
  const float width = card.Max.x - 16 * s - x;
  const float wrapped =
      ui::DrawWrappedText(kCardName, ImVec2(x, 0), width, 1.25f, ui::colour::kTextPrimary, t.name, false);
  // At most two lines of the name show: 2 * 17 * 1.25 is 42.5 before scaling. A longer name is cut
  // off by the clip rectangle, and a one-line name keeps its smaller height so the block stays
  // centred.
  const float h = std::min(2 * 17 * 1.25f * s, wrapped);
  const float block = h + 5 * s + ui::LineHeight(kSmall);
  const float top = mid - block / 2;
  ImGui::PushClipRect(ImVec2(x, top), ImVec2(x + width, top + h), true);
  ui::DrawWrappedText(kCardName, ImVec2(x, top), width, 1.25f,
                      look.unlocked ? ui::colour::kTextPrimary : ui::colour::kTextMuted, t.name, true);
  ImGui::PopClipRect();
  const float py = top + h + 5 * s;
  ui::DrawText(kSmall, ImVec2(x, py), look.unlocked ? ui::colour::kTextTertiary : ui::colour::kTextMuted, t.points);
  const float after = x + ui::MeasureText(kSmall, t.points).x + 8 * s;
  const float line = ui::LineHeight(kSmall);
  if (t.padlock)
    ui::DrawIcon(ui::icon::kPadlock, ImVec2(after, py + (line - 14 * s) / 2), 14, ui::colour::kTextMuted, 2, false);
  if (!t.chip.empty()) ui::Chip(ImVec2(after, py + line / 2), t.chip, false);
}

// The row is filled from the right: points, then status, and what is left goes to name and
// description. With x0 at 0, a scale of 1 and the status starting at 1000, the name may take 450;
// a name 200 wide puts the description at 216 with 760 to fill.
void DrawDetail(const AchievementsPageState& state, const AchievementsView& view, const TextTable& texts, float x0,
                float x1, float bottom) {
  const float s = ui::Scale();
  const float y = bottom - (12 + 56) * s;
  ui::FillRect(ImRect(x0, y, x1, y + ui::Round(s)), ui::colour::kHairline, 0);
  const float cy = y + 28 * s;
  const auto& list = view.list->achievements;
  if (state.selected_achievement >= list.size()) return;
  const Achievement& a = list[state.selected_achievement];
  const AchievementLook look = AchievementLookOf(a, state.revealed_achievements);
  const DetailTexts d = BuildDetailTexts(a, look, texts, view.language);
  const float pw = ui::MeasureText(kPoints, d.points).x;
  ui::DrawText(kPoints, ImVec2(x1 - pw, cy - ui::LineHeight(kPoints) / 2), ui::colour::kTextSecondary, d.points);
  const float status_right = x1 - pw - 18 * s;
  const float sw = ui::MeasureText(kSmall, d.status).x;
  const float status_left = status_right - sw;
  ui::DrawText(kSmall, ImVec2(status_left, cy - ui::LineHeight(kSmall) / 2), ui::colour::kTextMuted, d.status);
  const std::string name = ui::EllipsizeText(kCardName, d.name, 0.45f * (status_left - x0));
  ui::DrawText(kCardName, ImVec2(x0, cy - ui::LineHeight(kCardName) / 2), ui::colour::kTextPrimary, name);
  const float dl = x0 + ui::MeasureText(kCardName, name).x + 16 * s;
  const std::string desc = ui::EllipsizeText(kBody, d.description, status_left - 24 * s - dl);
  ui::DrawText(kBody, ImVec2(dl, cy - ui::LineHeight(kBody) / 2), ui::colour::kTextTertiary, desc);
}

}  // namespace

void AchievementsPage(AchievementsPageState& state, const AchievementsView& view, const TextTable& texts,
                      PageShell* shell, const ImRect& r) {
  const float s = ui::Scale();
  // Cleared on each frame before the cards run, so a hint does not outlast the focus that set it.
  state.achievement_hint = 0;
  const float x0 = r.Min.x + 56 * s, x1 = r.Max.x - 56 * s;
  ui::DrawText(kTitle, ImVec2(x0, r.Min.y + 20 * s), ui::colour::kTextPrimary, texts[text::kAchievementsTitle],
               48.4f * s);
  // The vertical middle of the title, 20 down plus half of its 48.4 line height; totals and tabs
  // centre on it.
  const float m = r.Min.y + (20 + 24.2f) * s;
  if (!view.list || view.list->achievements.empty()) {
    DrawEmptyPage(texts, x0, x1, r, view.loading);
    return;
  }
  const AchievementsHeader h = BuildAchievementsHeader(*view.list, texts);
  DrawTotals(h, x0 + ui::MeasureText(kTitle, texts[text::kAchievementsTitle]).x + 48 * s, m);
  DrawTabs(state, h, x1, m);
  // The tabs are already drawn here, so their highlight follows a shortcut on the next frame,
  // while the grid below uses the new filter at once.
  if (!PopupOpen(shell) && ui::ShortcutPressed(ui::kActionX))
    state.achievement_filter = (state.achievement_filter + 1) % 3;

  const std::vector<size_t> shown = ShownAchievements(*view.list, state.achievement_filter);
  state.selected_achievement = CheckSelection(state.selected_achievement, shown);
  const float grid_top = r.Min.y + 96 * s;
  if (shown.empty()) {
    const float w = ui::MeasureText(kBody, texts[text::kNoAchievementsInList]).x;
    ui::DrawText(kBody, ImVec2((x0 + x1) / 2 - w / 2, grid_top + 40 * s), ui::colour::kTextTertiary,
                 texts[text::kNoAchievementsInList]);
  } else {
    // The bottom leaves room for the detail row, 12 + 56, and a gap of 24. The first two numbers
    // are repeated in DrawDetail.
    ui::BeginScrollArea("##achievements", ImRect(x0, grid_top, x1 + 16 * s, r.Max.y - (12 + 56 + 24) * s));
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float w = std::floor((x1 - x0 - 3 * 16 * s) / 4);
    const uint64_t selected_at_start = state.selected_achievement;
    for (size_t i = 0; i < shown.size(); ++i) {
      // Entry 5 lands in column 1 of row 1: with cards 300 wide and a scale of 1 that is 316
      // across and 116 down.
      const ImVec2 corner(origin.x + float(i % 4) * (w + 16 * s), origin.y + float(i / 4) * (100 + 16) * s);
      DrawCard(state, view, texts, shell, shown[i], ImRect(corner, ImVec2(corner.x + w, corner.y + 100 * s)),
               selected_at_start);
    }
    // Rounds up so a partly filled last row counts. Nine cards make 3 rows and a height of 3 * 116
    // - 16 = 332, which the dummy item reserves as the scrollable content.
    const size_t rows = (shown.size() + 3) / 4;
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(x1 - x0, float(rows) * 116 * s - 16 * s));
    ui::EndScrollArea();
  }
  DrawDetail(state, view, texts, x0, x1, r.Max.y);
}

#endif  // FSV_HAVE_LAUNCHER_CONTENT

void RegisterAchievementsPage(PageShell& shell, App& app, AchievementsPageState& state) {
#ifdef FSV_HAVE_LAUNCHER_CONTENT
  // The callback keeps references to shell, app and state, so all three must live as long as the
  // page can be drawn. The view is built anew on each call and thus follows a list that arrives
  // later.
  shell.SetPage(2, [&shell, &app, &state](const ImRect& r) {
    AchievementsPage(state, AchievementsViewFrom(app), app.texts, &shell, r);
  });
#else
  (void)shell;
  (void)app;
  (void)state;
#endif
}

}  // namespace launcher
