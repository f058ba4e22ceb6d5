// Page 17: one game of the current profile, its completion and its
// achievements as cards that can be filtered and pinned to the showcase.
#include <algorithm>
#include <cmath>

#include "launcher/pages/achievements_page.h"
#include "launcher/pages/page_shell.h"
#include "launcher/pages/profile_pages.h"
#include "profile_draw.h"
#include "strings/text_ids.h"

#if defined(FSV_HAVE_PROFILE_STORE) && defined(FSV_HAVE_LAUNCHER_CONTENT)
namespace launcher {
namespace {
using profile_draw::Dl;

// Shows one game's progress and lays its achievements out as cards in one or two columns.
// ProfileGamePage picks the game from the app's index, draws the back button, filter tabs and
// header, and then lists what FilterAchievements returns for the filter kept in the page state.
// Each card reports a wish to pin or unpin but changes nothing itself; the page notes that wish
// and passes it to TogglePin after the last card. Without an achievement list, just the header is
// drawn.
constexpr const char* kStar =
    "<path d='M12 3.2l2.7 5.6 6.1.8-4.5 4.2 1.1 6.1L12 17l-5.4 2.9 1.1-6.1-4.5-4.2 6.1-.8z'/>";

// An achievement stops being secret once it is unlocked. While it is locked, a clear bit 8 in its
// flags hides its title and description.
bool IsSecret(const Achievement& a) { return a.unlock_time == 0 && (a.flags & 8) == 0; }

// True while the profiles window or a popup at any level is open. The filter shortcut checks this,
// so that a key meant for the popup doesn't change the tab behind it.
bool ModalOpen(const App& app) {
  return app.profiles_window_mode != 0 ||
         ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
}

// One achievement card; true when the player asked to pin or unpin it.
bool AchievementCard(App& app, const ImRect& card, const Achievement& a, void* icon, bool pinned, bool can_pin) {
  const float s = ui::Scale();
  // The ids "star" and "card" repeat on every card, so the achievement id keeps their states
  // apart. The matching PopID stands just before the return.
  ImGui::PushID(a.id);
  const bool unlocked = a.unlock_time != 0;
  const bool secret = IsSecret(a);
  const float cy = (card.Min.y + card.Max.y) / 2;
  const ImRect star(card.Max.x - 12 * s - 36 * s, cy - 18 * s, card.Max.x - 12 * s, cy + 18 * s);
  // A locked achievement can't be pinned, whatever room the showcase has.
  const bool star_enabled = can_pin && unlocked;
  // Keyboard and gamepad navigation skips the star, so moving through the list takes one step per
  // card. The card itself stands in for the star when Enter is pressed.
  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  const uint32_t sr = ui::Interact("star", star, star_enabled);
  ImGui::PopItemFlag();
  const uint32_t cr = ui::Interact("card", card, true);
  bool result = false;
  // The star lies inside the card and its press is tested first. A press on the rest of the card
  // counts only during keyboard or gamepad navigation, so a mouse click there pins nothing.
  if (sr & ui::kPressed)
    result = true;
  else if (cr & ui::kPressed)
    result = ui::NavigationActive() && star_enabled;

  if (cr & ui::kFocused) {
    ui::FocusRing(card, 12);
    // Enter pins an unlocked achievement; on a locked one it does nothing.
    if (!star_enabled) ui::NameEnterAction(std::string_view{});
  } else if (cr & ui::kHovered) {
    ui::FillRect(card, ui::colour::kFaintFill, 12 * s);
  }
  profile_draw::HairlineH(card.Min.x, card.Max.x, card.Max.y - profile_draw::HairlineThickness());

  const ImRect ir(card.Min.x + 12 * s, cy - 24 * s, card.Min.x + 60 * s, cy + 24 * s);
  ui::DrawAchievementIcon(icon, ir, unlocked, secret);

  const ImVec2 sc((star.Min.x + star.Max.x) / 2, cy);
  Dl()->AddCircle(sc, 17.5f * s,
                  pinned                ? ui::colour::kAccent
                  : (sr & ui::kHovered) ? ui::colour::kTextMuted
                                        : ui::colour::kBorder,
                  32, 1);
  const ImVec2 sp(sc.x - 9 * s, sc.y - 9 * s);
  if (pinned)
    ui::DrawStrokedIcon(kStar, sp, 18, ui::colour::kAccent, 3.4f);
  else if (star_enabled)
    ui::DrawStrokedIcon(kStar, sp, 18, ui::colour::kTextTertiary, 1.8f);
  else
    ui::DrawStrokedIcon(kStar, sp, 18, ui::colour::kMutedHalf, 1.8f);

  const ui::TextStyle gs{4, 20, 0.01f};
  const std::string gt = std::to_string(a.gamerscore) + " G";
  const float gw = ui::MeasureText(gs, gt).x;
  // The right side is laid out from the star leftwards, so the score ends 14 units before the star
  // whatever its number of digits.
  const float gx = star.Min.x - 14 * s - gw;
  profile_draw::TextCentredOn(gs, gx, cy, unlocked ? ui::colour::kTextSecondary : ui::colour::kTextMuted, gt);

  // The text gets the space between icon and score. For a card from 0 to 600 at scale 1 with a
  // score 40 wide, the star starts at 552, gx is 498, limit is 484 and tx is 74, leaving a tw of
  // 410.
  const float tx = ir.Max.x + 14 * s, limit = gx - 14 * s, tw = std::max(0.0f, limit - tx);
  const ui::TextStyle t0{2, 16, 0}, t1{0, 14, 0}, t2{0, 13, 0};
  const std::string title = secret ? std::string(app.Text(text::kSecretAchievement)) : a.label;
  const std::string desc = secret     ? std::string(app.Text(text::kKeepPlayingToDiscover))
                           : unlocked ? a.description
                                      : a.unachieved_description;
  std::string status;
  if (!unlocked) {
    status = app.Text(text::kLocked);
  } else {
    // FormatDate can return an empty text; the status then just says unlocked instead of ending in
    // a gap where the date belongs.
    const std::string date = FormatDate(a.unlock_time, app.language);
    status = date.empty() ? std::string(app.Text(text::kUnlocked))
                          : FormatText(app.Text(text::kUnlockedOn), 127, date.c_str());
  }
  float y = cy - (ui::LineHeight(t0) + ui::LineHeight(t1) + ui::LineHeight(t2)) / 2;
  const std::string shown = ui::EllipsizeText(t0, title, tw);
  ui::DrawText(t0, ImVec2(tx, y), unlocked ? ui::colour::kTextPrimary : ui::colour::kTextSecondary, shown);
  // Marks an unlocked achievement that would have been secret while locked. The chip follows the
  // shortened title and is left out when it would run into the score.
  if (unlocked && (a.flags & 8) == 0) {
    const float chip_x = tx + ui::MeasureText(t0, shown).x + 8 * s;
    if (chip_x + ui::ChipWidth(app.Text(text::kSecret)) <= limit)
      ui::Chip(ImVec2(chip_x, y), app.Text(text::kSecret), false);
  }
  y += ui::LineHeight(t0);
  ui::DrawText(t1, ImVec2(tx, y), ui::colour::kTextTertiary, ui::EllipsizeText(t1, desc, tw));
  y += ui::LineHeight(t1);
  ui::DrawText(t2, ImVec2(tx, y), ui::colour::kTextMuted, ui::EllipsizeText(t2, status, tw));
  ImGui::PopID();
  return result;
}

}  // namespace

void ProfileGamePage(App& app, PageShell& shell, ProfilePagesState& st, const ImRect& r) {
  profile_store::Profile* profile = app.profiles.Find(app.profiles.current);
  // Without a profile there is no showcase to read, and the code below uses the pointer without
  // testing it again.
  if (!profile) {
    shell.GoToPage(0, false);
    return;
  }
  // Must come before the index is corrected: index 0 is valid only when the list has at least one
  // game.
  if (app.profile_games.empty()) {
    shell.GoToPage(16, false);
    return;
  }
  // The index is kept outside this page and may be past the end of a shorter list, so it falls
  // back to the first game.
  if (app.profile_game_index >= app.profile_games.size()) app.profile_game_index = 0;
  ProfileGame& game = app.profile_games[app.profile_game_index];
  const float s = ui::Scale();
  const float x0 = r.Min.x, y0 = r.Min.y, x1 = r.Max.x, y1 = r.Max.y;
  const bool has = game.achievement_list.has_value();
  // A game without an achievement list counts as 0 of 0, which lets the header be drawn without
  // further tests.
  const int N = has ? static_cast<int>(game.achievement_list->achievements.size()) : 0;
  const int U = has ? game.achievement_list->unlocked : 0;

  ui::PillStyle back;
  back.kind = 1;
  back.glyph = 'B';
  back.text = {2, 16, 0};
  back.height = 44;
  back.padding = 20;
  back.rounding = 12;
  back.glyph_size = 22;
  back.gap = 10;
  // Keeps the back button and the tabs out of keyboard and gamepad navigation. The flag is popped
  // after the tabs, before any early return.
  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  const bool go_back =
      ui::PillButton("##back", ImVec2(x0 + 56 * s, y0 + 28 * s), back, app.Text(text::kBackToMyGames)) & ui::kPressed;
  const float back_w = ui::PillButtonWidth(back, app.Text(text::kBackToMyGames));

  // Filter tabs, right-aligned to x1 - 56.
  const ui::TextStyle lab{2, 18, 0}, cnt{0, 18, 0};
  // The translated texts carry a "(%d)" that TabLabel removes, because the numbers are drawn
  // separately in a weaker colour. The third tab has no number.
  const std::string labels[3] = {TabLabel(app.Text(text::kUnlockedCount)), TabLabel(app.Text(text::kLockedCount)),
                                 TabLabel(app.Text(text::kAll))};
  const std::string counts[3] = {std::to_string(U), std::to_string(N - U), std::string()};
  float widths[3];
  float total = 0;
  for (int i = 0; i < 3; ++i) {
    widths[i] = ui::MeasureText(lab, labels[i]).x + (counts[i].empty() ? 0 : 6 * s + ui::MeasureText(cnt, counts[i]).x);
    total += widths[i];
  }
  // Two gaps of 30 separate three tabs. With widths of 120, 100 and 40 at scale 1 the total is
  // 320, so for x1 = 1200 the first tab starts at 824.
  total += 2 * 30 * s;
  float tx = x1 - 56 * s - total;
  // tx moves on with each tab, so the start is saved here; the title is cut to end before it.
  const float first_tab = tx;
  for (int i = 0; i < 3; ++i) {
    const ImRect item(tx, y0 + 36 * s, tx + widths[i], y0 + 76 * s);
    // The three tabs share the id "##filter", and the index tells them apart.
    ImGui::PushID(i);
    const uint32_t res = ui::Interact("##filter", item, true);
    ImGui::PopID();
    const bool sel = st.profile_game_filter == i;
    const float cy = (item.Min.y + item.Max.y) / 2;
    profile_draw::TextCentredOn(lab, tx, cy,
                                sel                    ? ui::colour::kTextPrimary
                                : (res & ui::kHovered) ? ui::colour::kTextSecondary
                                                       : ui::colour::kTextTertiary,
                                labels[i]);
    if (!counts[i].empty())
      profile_draw::TextCentredOn(cnt, tx + ui::MeasureText(lab, labels[i]).x + 6 * s, cy, ui::colour::kTextMuted,
                                  counts[i]);
    if (sel)
      ui::FillRect(ImRect(item.Min.x, item.Max.y - 3 * s, item.Max.x, item.Max.y), ui::colour::kAccent, 3 * s,
                   ImDrawFlags_RoundCornersTop);
    // The highlight was already drawn for the old tab and moves in the next frame. The list below
    // reads the filter later and changes at once.
    if (res & ui::kPressed) st.profile_game_filter = i;
    tx += widths[i] + 30 * s;
  }
  ImGui::PopItemFlag();
  // Steps through unlocked, locked and all, then back to unlocked: 0, 1, 2, 0.
  if (!ModalOpen(app) && ui::ShortcutPressed(ui::kActionX)) st.profile_game_filter = (st.profile_game_filter + 1) % 3;

  // Title and progress.
  const float x = x0 + 56 * s + back_w + 24 * s;
  // The title gets the space between the back button and the first tab. In a narrow window that
  // could be negative, so it stops at zero.
  const float limit = std::max(0.0f, first_tab - 24 * s - x);
  const ui::TextStyle ts{5, 40, 0.015f};
  ui::DrawText(ts, ImVec2(x, y0 + 14 * s), ui::colour::kTextPrimary, ui::EllipsizeText(ts, game.entry.name, limit),
               44 * s);
  // The percentage comes from gamerscore, not from the number of achievements, so it can differ
  // from what the counts beside it suggest.
  const int P = GamePercent(game);
  const ui::TextStyle p2{2, 15, 0}, p0{0, 15, 0};
  const std::string pt = std::to_string(P) + " %";
  ui::DrawText(p2, ImVec2(x, y0 + 64 * s), ui::colour::kTextPrimary, pt);
  const float pw = ui::MeasureText(p2, pt).x;
  const std::string detail =
      std::string(" \xC2\xB7 ") +
      FormatText(app.Text(text::kAchievementsAndGamerscore), 127, U, N,
                 has ? game.achievement_list->unlocked_gamerscore : 0, has ? game.achievement_list->gamerscore : 0) +
      " \xC2\xB7 " + FormatText(app.Text(text::kShowcaseCount), 63, static_cast<int>(profile->showcase.size()));
  ui::DrawText(p0, ImVec2(x + pw, y0 + 64 * s), ui::colour::kTextTertiary,
               ui::EllipsizeText(p0, detail, std::max(0.0f, limit - pw)));
  ui::ProgressBar(ImRect(x, y0 + 98 * s, x + 260 * s, y0 + 104 * s), P / 100.0f, ui::colour::kRaised,
                  ui::colour::kAccent);

  // Acted on after the header is drawn and the item flag is popped, so leaving keeps ImGui's
  // stacks balanced. The section is set first, so page 16 has it when it opens.
  if (go_back) {
    shell.profile_section = 1;
    shell.GoToPage(16, false);
    return;
  }
  // Has to return before the scroll area begins, as its end call is at the bottom of the function.
  if (!has) return;

  const std::vector<size_t> shown = FilterAchievements(*game.achievement_list, st.profile_game_filter);
  ui::BeginScrollArea("##profile_game_list", ImRect(x0 + 56 * s, y0 + 132 * s, x1 - 40 * s, y1 - 20 * s));
  if (shown.empty()) {
    const ui::TextStyle e{0, 15, 0};
    const float w = ui::MeasureText(e, app.Text(text::kNoAchievementsInList)).x;
    ui::DrawText(e, ImVec2((x0 + x1) / 2 - w / 2, y0 + 172 * s), ui::colour::kTextTertiary,
                 app.Text(text::kNoAchievementsInList));
  } else {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float W = (x1 - 56 * s) - (x0 + 56 * s);
    const int columns = CardColumns(W, s);
    // Two columns share the width less a gap of 40: a list 1000 wide at scale 1 gives cards of
    // 480. Rounding down keeps the right column inside the area.
    const float cw = std::floor((W - (columns == 2 ? 40 * s : 0)) / columns);
    const size_t full_at_start = profile->showcase.size();
    // Holds the request until the loop is over, so the showcase isn't changed while the cards are
    // still being compared with it.
    std::optional<std::pair<uint32_t, int32_t>> toggle;
    for (size_t k = 0; k < shown.size(); ++k) {
      const size_t idx = shown[k];
      const Achievement& a = game.achievement_list->achievements[idx];
      const int col = columns == 2 ? static_cast<int>(k % 2) : 0;
      const size_t row = columns == 2 ? k / 2 : k;
      // Cards are placed by position, left to right and then down. With two columns, k = 3 gives
      // column 1 of row 1, which is 80 units below the origin.
      const float cx0 = origin.x + col * (cw + 40 * s), cy0 = origin.y + row * 80 * s;
      const std::string entry = ShowcaseEntry(game.entry.title, a.id);
      // Compares whole strings, so a stored entry has to be written exactly as ShowcaseEntry
      // writes it to show as pinned.
      const bool pinned = std::find(profile->showcase.begin(), profile->showcase.end(), entry) != profile->showcase.end();
      // A pinned achievement can be unpinned even when the showcase is full; a new one needs fewer
      // than three entries. A read-only store allows neither.
      const bool can_pin = !app.profiles.read_only && (pinned || full_at_start < 3);
      if (AchievementCard(app, ImRect(cx0, cy0, cx0 + cw, cy0 + 80 * s), a, ProfileAchievementIcon(app, game, idx), pinned,
                          can_pin))
        toggle = std::make_pair(game.entry.title, a.id);
    }
    // An odd number of cards still needs a last row: five cards in two columns take three rows.
    const size_t rows = columns == 2 ? (shown.size() + 1) / 2 : shown.size();
    ImGui::SetCursorScreenPos(origin);
    // The cards were placed at absolute positions, so an item of the full height tells ImGui how
    // far the list can scroll.
    ImGui::Dummy(ImVec2(W, 80 * s * rows));
    if (toggle) TogglePin(app, toggle->first, toggle->second);
  }
  ui::EndScrollArea();
}

}  // namespace launcher
#endif
