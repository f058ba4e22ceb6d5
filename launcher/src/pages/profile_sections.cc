// The Profile page's two sections: "My games" (one row per game of the
// profile) and the Summary (totals strip, weekly activity, recent
// achievements, showcase), with the game icon and the totals strip.
#include <algorithm>
#include <cstdio>

#include "launcher/pages/achievements_page.h"
#include "launcher/pages/page_shell.h"
#include "launcher/pages/profile_pages.h"
#include "profile_draw.h"
#include "strings/text_ids.h"

#if defined(FSV_HAVE_PROFILE_STORE) && defined(FSV_HAVE_LAUNCHER_CONTENT)
namespace launcher {
namespace {
using profile_draw::Dl;
using profile_draw::HairlineH;
using profile_draw::HairlineV;

// Draws the two sections of the profile page from the app's list of games and its play-time
// figures. Both place things by hand from the edges of the given rectangle, with right-hand
// columns measured from the right so that the text in between takes up the slack. A press on a
// game's achievements, or on the showcase's edit link, stores a game index in the app before
// opening page 17, which reads it. The icon, stat strip and text block helpers serve the rows of
// either section.
constexpr uint64_t kUnixEpochFiletime = 116444736000000000ull;

// Gives the row buttons one shared look, so widths measured before the loop hold for the buttons
// drawn in it.
ui::PillStyle RowPill(int kind, char glyph) {
  ui::PillStyle p;
  p.kind = kind;
  p.glyph = glyph;
  p.text = {2, 16, 0};
  p.height = 44;
  p.padding = 20;
  p.rounding = 12;
  p.glyph_size = 22;
  p.gap = 10;
  return p;
}

int64_t FiletimeToUnix(uint64_t ft) {
  // Times before 1970 become 0. Without the test the unsigned subtraction would wrap to a huge
  // value.
  return ft < kUnixEpochFiletime ? 0 : static_cast<int64_t>((ft - kUnixEpochFiletime) / 10000000ull);
}

// Lines of a block centred on cy, each cut to `width`.
void TextBlock(float x, float cy, float width, const std::vector<std::pair<ui::TextStyle, std::pair<ui::Colour, std::string>>>& lines) {
  // Adds up the line heights first, since the top depends on them: lines of 20 and 16 start 18
  // above cy.
  float h = 0;
  for (const auto& l : lines) h += ui::LineHeight(l.first);
  float y = cy - h / 2;
  for (const auto& l : lines) {
    ui::DrawText(l.first, ImVec2(x, y), l.second.first, ui::EllipsizeText(l.first, l.second.second, width));
    y += ui::LineHeight(l.first);
  }
}

const ui::TextStyle kHeading{4, 22, 0.015f};

}  // namespace

namespace ui {
float StatStripWidth(const std::vector<StatItem>& items) {
  const TextStyle st{1, 15, 0};
  const float s = Scale();
  float w = 8 * s;
  // Each item takes 16 before the icon, 18 for the icon, 8 up to the text and 16 after it. Two
  // texts 50 and 70 wide at scale 1 need 8 + 108 + 128 = 244.
  for (const StatItem& it : items) w += (16 + 18 + 8 + 16) * s + MeasureText(st, it.text).x;
  return w;
}

void DrawStatStrip(ImVec2 pos, const std::vector<StatItem>& items) {
  const TextStyle st{1, 15, 0};
  const float s = Scale();
  // The background is sized by StatStripWidth, so the step at the end of the loop has to add the
  // same amounts; otherwise the items would not fill the strip.
  const ImRect strip(pos, ImVec2(pos.x + StatStripWidth(items), pos.y + 44 * s));
  FillRect(strip, ui::colour::kStripFill, 12 * s);
  StrokeRect(strip, ui::colour::kHairline, 12 * s, 1);
  float x = pos.x + 4 * s;
  for (size_t n = 0; n < items.size(); ++n) {
    // Separators go between items, so the first has none.
    if (n > 0) HairlineV(x, pos.y + 13 * s, pos.y + 31 * s);
    DrawIcon(items[n].icon, ImVec2(x + 16 * s, pos.y + 13 * s), 18, items[n].icon_colour, 1.75f, false);
    // The text starts 42 units in, just after the icon's 16 + 18 + 8.
    DrawText(st, ImVec2(x + 42 * s, pos.y + (44 * s - LineHeight(st)) / 2), ui::colour::kTextSecondary, items[n].text);
    x += (16 + 18 + 8 + 16) * s + MeasureText(st, items[n].text).x;
  }
}
}  // namespace ui

void DrawGameIcon(App& app, ImVec2 pos, float size, const ProfileGame& game) {
  const float s = ui::Scale();
  // size is in unscaled units and n in pixels. The stroked icon further down is given the unscaled
  // size, while its position uses n.
  const float n = size * s;
  const ImRect sq(pos, ImVec2(pos.x + n, pos.y + n));
  // The running launcher's own game prefers the title picture when it is loaded; otherwise the
  // game's stored icon is used, which may be null.
  void* picture = game.is_this_game && app.title_texture ? app.title_texture : game.icon_texture;
  if (picture) {
    ui::DrawRoundedPicture(picture, sq, 0.22f * n);
    ui::StrokeRect(sq, ui::colour::kOutlineWarm, 0.22f * n, 1);
    return;
  }
  // Reached only without a picture. An accent of 0 means none was given, and both the icon and the
  // tile then use a default colour.
  const ui::Colour accent = game.entry.accent == 0 ? ui::colour::kAccent : ui::ColourFromRgb(game.entry.accent);
  ui::FillRect(sq, ui::ColourFromRgb(IconTileRgb(game.entry.accent)), 0.22f * n);
  if (!game.entry.icon.empty()) {
    char key[16];
    std::snprintf(key, sizeof key, "game%08X", game.entry.title);
    (void)key;  // the toolkit caches stroked icons by their drawing
    // Margins of 0.24 on each side of an icon of 0.52 add up to the whole tile, which centres the
    // drawing.
    ui::DrawStrokedIcon(game.entry.icon, ImVec2(pos.x + 0.24f * n, pos.y + 0.24f * n), 0.52f * size, accent, 2);
  }
}

void MyGamesSection(App& app, PageShell& shell, ProfilePagesState& st, const ImRect& r) {
  (void)st;
  const float s = ui::Scale();
  const float L = r.Min.x, T = r.Min.y, R = r.Max.x, B = r.Max.y;
  auto& games = app.profile_games;
  // Returns before the scroll area begins, so no end call is owed. page_first_focus is left alone
  // too, as there is no row to focus.
  if (games.empty()) {
    ui::DrawWrappedText({0, 15, 0}, ImVec2(L, T), R - L, 1.5f, ui::colour::kTextTertiary,
                        app.Text(text::kGamesAppearWhenOpened), true);
    return;
  }
  HairlineH(L, R, T);
  // The area reaches 16 units past the right edge while the rows stop at R, which keeps that strip
  // free of row content.
  ui::BeginScrollArea("##profile_games", ImRect(L, T + profile_draw::HairlineThickness(), R + 16 * s, B));
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ui::PillStyle play_a = RowPill(0, 'A'), sec = RowPill(1, 0);
  // Takes the widest of the three possible labels, so the columns to the left line up from row to
  // row whichever button a row shows.
  const float play_w = std::max({ui::PillButtonWidth(play_a, app.Text(text::kPlayThisGame)),
                                 ui::PillButtonWidth(sec, app.Text(text::kOpenItsLauncher)),
                                 ui::PillButtonWidth(sec, app.Text(text::kNotOnThisPc))});
  const float see_w = ui::PillButtonWidth(sec, app.Text(text::kSeeAchievements));
  const float row_h = 104 * s;
  for (size_t i = 0; i < games.size(); ++i) {
    const ProfileGame& g = games[i];
    const float x0 = origin.x, y0 = origin.y + row_h * i, xr = x0 + (R - L), cy = y0 + 52 * s;
    HairlineH(x0, xr, y0 + row_h - profile_draw::HairlineThickness());
    DrawGameIcon(app, ImVec2(x0 + 12 * s, cy - 36 * s), 72, g);
    ImGui::PushID(static_cast<int>(i));
    // The game of this launcher comes first, whether or not its launcher was found. The last label
    // belongs to the disabled button.
    const char* play_label = g.is_this_game     ? app.Text(text::kPlayThisGame)
                             : g.launcher_found ? app.Text(text::kOpenItsLauncher)
                                                : app.Text(text::kNotOnThisPc);
    const ui::PillStyle& ps = g.is_this_game ? play_a : sec;
    const float pw = ui::PillButtonWidth(ps, play_label);
    // The button is right-aligned by its own width, so a short label leaves spare room on the
    // left, which the achievements button moves into.
    const ImVec2 pp(xr - 12 * s - pw, cy - 22 * s);
    const bool play = ui::PillButton("##play", pp, ps, play_label, g.is_this_game || g.launcher_found) & ui::kPressed;
    const ImVec2 sp(pp.x - 12 * s - see_w, cy - 22 * s);
    const bool see =
        ui::PillButton("##see", sp, sec, app.Text(text::kSeeAchievements), g.achievement_list.has_value()) &
        ui::kPressed;
    // Focus starts on the first row's achievements button. The id has to be taken before PopID,
    // because it depends on the row's index.
    if (i == 0) shell.page_first_focus = ImGui::GetID("##see");
    ImGui::PopID();

    // Columns are laid out from the right with the widest play button. For a row 1200 wide at
    // scale 1 with play_w = 160 and see_w = 180, P is 836, G0 is 682 and A0 is 432.
    const float P = xr - 12 * s - play_w - 12 * s - see_w;
    const float G0 = P - 24 * s - 130 * s, A0 = G0 - 20 * s - 230 * s;
    const bool has = g.achievement_list.has_value();
    const int ug = has ? g.achievement_list->unlocked_gamerscore : 0, tg = has ? g.achievement_list->gamerscore : 0;
    const ui::TextStyle gs{2, 16, 0};
    profile_draw::TextCentredOn(gs, G0, cy, ui::colour::kTextSecondary,
                                ui::EllipsizeText(gs, std::to_string(ug) + " / " + std::to_string(tg) + " G", 130 * s));
    // Achievements line and bar.
    const ui::TextStyle l0{0, 14, 0}, l2{2, 14, 0};
    // Height of the achievements block: one text line, a gap of 8 and the bar of 6. Centring uses
    // this sum, so it has to follow any change to the bar.
    const float block = ui::LineHeight(l0) + 8 * s + 6 * s;
    const float ty = cy - block / 2;
    const std::string head = std::string(app.Text(text::kAchievements)) + " ";
    ui::DrawText(l0, ImVec2(A0, ty), ui::colour::kTextTertiary, head);
    // A dash shows that no achievement list is there, which is different from a list with nothing
    // unlocked.
    const std::string count = has ? std::to_string(g.achievement_list->unlocked) + " / " +
                                        std::to_string(g.achievement_list->achievements.size())
                                  : std::string("\xE2\x80\x94");
    ui::DrawText(l2, ImVec2(A0 + ui::MeasureText(l0, head).x, ty), ui::colour::kTextPrimary, count);
    // Based on gamerscore, so with half the achievements unlocked it need not say 50.
    const int pct = GamePercent(g);
    const std::string pt = std::to_string(pct) + " %";
    ui::DrawText(l2, ImVec2(A0 + 230 * s - ui::MeasureText(l2, pt).x, ty), ui::colour::kTextPrimary, pt);
    const float by = ty + ui::LineHeight(l0) + 8 * s;
    ui::ProgressBar(ImRect(A0, by, A0 + 230 * s, by + 6 * s), pct / 100.0f, ui::colour::kRaised,
                    g.is_this_game ? ui::colour::kAccent : ui::colour::kTextTertiary);
    // Text column.
    const float tx = x0 + 104 * s, tw = std::max(0.0f, A0 - 24 * s - tx);
    const ui::TextStyle ns{4, 22, 0.01f}, ls{0, 14, 0}, ts{2, 13, 0};
    std::string second =
        FormatText(app.Text(text::kTimePlayed), 63, FormatPlayTime(app.texts, g.play_time.seconds).c_str());
    second += " \xC2\xB7 ";
    // A game with no recorded play time uses the time in its entry's seen field, so the row still
    // has a date.
    const int64_t last = g.play_time.last != 0 ? g.play_time.last : g.entry.seen;
    second +=
        FormatText(app.Text(text::kLastPlayedOn), 95, UpperFirst(RelativeDay(app.texts, app.language, last)).c_str());
    float h = ui::LineHeight(ns) + ui::LineHeight(ls);
    // Just this launcher's own game has a third line, so its block is taller and starts higher to
    // stay centred.
    if (g.is_this_game) h += 3 * s + ui::LineHeight(ts);
    float y = cy - h / 2;
    ui::DrawText(ns, ImVec2(tx, y), ui::colour::kTextPrimary, ui::EllipsizeText(ns, g.entry.name, tw));
    y += ui::LineHeight(ns);
    ui::DrawText(ls, ImVec2(tx, y), ui::colour::kTextTertiary, ui::EllipsizeText(ls, second, tw));
    y += ui::LineHeight(ls) + 3 * s;
    if (g.is_this_game) {
      Dl()->AddCircleFilled(ImVec2(tx + 4 * s, y + ui::LineHeight(ts) / 2), 4 * s, ui::colour::kAccent, 12);
      ui::DrawText(ts, ImVec2(tx + 16 * s, y), ui::colour::kTextSecondary,
                   ui::EllipsizeText(ts, app.Text(text::kThisLauncher), tw - 16 * s));
    }
    // Handled once the row is complete. The index is stored before the page change, because page
    // 17 shows whichever game it names.
    if (play) {
      OpenGameLauncher(app, g);
    } else if (see) {
      app.profile_game_index = i;
      shell.GoToPage(17, false);
    }
  }
  ImGui::SetCursorScreenPos(origin);
  // Rows were drawn at absolute positions, so this item of their full height gives the area its
  // scroll range.
  ImGui::Dummy(ImVec2(R - L, row_h * games.size()));
  ui::EndScrollArea();
}

void SummarySection(App& app, PageShell& shell, ProfilePagesState& st, const ImRect& r) {
  (void)st;
  const float s = ui::Scale();
  const float L = r.Min.x, T = r.Min.y, R = r.Max.x, B = r.Max.y;
  auto& games = app.profile_games;
  const ProfileTotals t = ComputeProfileTotals(games);
  // Leaves out games with no gamerscore to earn, unlike the game count in the totals.
  const int c = AverageCompletion(games);
  std::vector<ui::StatItem> items;
  const ui::Colour ic = ui::colour::kTextMuted;
  items.push_back(
      {ui::icon::kTrophy, ic, FormatText(app.Text(text::kAchievementsCount), 95, t.unlocked, t.achievements)});
  items.push_back({ui::icon::kDisc, ic, std::to_string(t.xp) + " / " + std::to_string(t.gamerscore) + " G"});
  items.push_back({ui::icon::kClock, ic,
                   FormatPlayTime(app.texts, app.total_seconds) + " " +
                       CountText(app.texts, app.language, text::kInOneGame, text::kInGames, app.games_played)});
  items.push_back({ui::icon::kCheck, ic, FormatText(app.Text(text::kPercentComplete), 63, c)});
  // A negative streak is raised to 0 before the cast; as an unsigned number, -1 would turn into
  // more than four billion days.
  items.push_back(
      {ui::icon::kFlame, ic,
       FormatText(app.Text(text::kStreakOf), 95,
                  DayCountText(app.texts, app.language, static_cast<uint32_t>(std::max(0, app.current_streak))).c_str())});
  ui::DrawStatStrip(ImVec2(L, T), items);

  // The columns start 32 units below the strip of 44. The dividers are fixed at 370 from the left
  // and 298 from the right, so the middle column takes up any change in width.
  const float S = T + 76 * s;
  HairlineV(L + 370 * s, S, B - 8 * s);
  HairlineV(R - 298 * s, S, B - 8 * s);

  // Weekly activity.
  ui::DrawText(kHeading, ImVec2(L, S), ui::colour::kTextPrimary, app.Text(text::kWeeklyActivity));
  {
    const ui::TextStyle a{2, 14, 0}, b{0, 14, 0};
    // Finds a base line for the 22-unit heading and works back to the top of the 14-unit text, so
    // both sizes stand on the same line. Equal tops would leave the small text too high.
    const float base = S + 22 * s * 1.193f + (ui::LineHeight(kHeading) - 22 * s * 1.482f) / 2;
    const float top = base - 14 * s * 1.024f - (ui::LineHeight(b) - 14 * s * 1.424f) / 2;
    const std::string time = FormatPlayTime(app.texts, app.week_total);
    // An empty argument leaves just the words around the time. The time itself is drawn first in a
    // stronger colour, and both widths are needed to end the pair at L + 340.
    const std::string rest = FormatText(app.Text(text::kPlayedThisWeek), 95, "");
    const float wa = ui::MeasureText(a, time).x, wb = ui::MeasureText(b, rest).x;
    const float x = L + 340 * s - wa - wb;
    ui::DrawText(a, ImVec2(x, top), ui::colour::kTextSecondary, time);
    ui::DrawText(b, ImVec2(x + wa, top), ui::colour::kTextMuted, rest);
  }
  // Starts as seven blank names, so a list with fewer commas leaves the rest blank and the loop
  // below can still read seven.
  std::vector<std::string> days(7);
  {
    std::string_view all = app.Text(text::kWeekdayNames);
    for (int j = 0; j < 7 && !all.empty(); ++j) {
      const size_t comma = all.find(',');
      // At the last name there is no comma; substr then takes the rest, and the next line empties
      // the view to end the loop.
      days[j] = std::string(all.substr(0, comma));
      all = comma == std::string_view::npos ? std::string_view() : all.substr(comma + 1);
    }
  }
  // Starting at 1 keeps the division below valid in a week without play.
  int64_t m = 1;
  for (int64_t v : app.week_seconds) m = std::max(m, v);
  const ui::TextStyle small0{0, 13, 0}, small2{2, 13, 0}, day0{0, 14, 0}, day2{2, 14, 0};
  // The tallest bar gets 200 units less the label above it and its gap of 6, so the label of the
  // busiest day stays inside the chart.
  const float H = 200 * s - ui::LineHeight(small0) - 6 * s;
  for (int j = 0; j < 7; ++j) {
    const int64_t v = app.week_seconds[j];
    const bool today = j == app.today_index;
    const float bx = L + 50 * s * j, bottom = S + 258 * s;
    // Bars are relative to the busiest day. With H = 170 and m = 7200, 1800 seconds give 42.5,
    // while 60 seconds would give 1.4 and are raised to 10. A day without play gets a flat stub of
    // 6.
    const float bh = v <= 0 ? 6 * s : std::max(static_cast<float>(v) * H / static_cast<float>(m), 10 * s);
    const ImRect bar(bx, bottom - bh, bx + 36 * s, bottom);
    if (v <= 0)
      ui::FillRect(bar, ui::colour::kRaised, 3 * s);
    else
      ui::FillRect(bar, today ? ui::colour::kAccent : ui::colour::kTextTertiary, 8 * s, ImDrawFlags_RoundCornersTop);
    const std::string label = v <= 0 ? std::string("\xE2\x80\x93") : FormatPlayTime(app.texts, v);
    // Today's labels use a heavier style, and the width is measured in that same style so that
    // they stay centred over the bar.
    const ui::TextStyle& ls = today ? small2 : small0;
    const float lw = ui::MeasureText(ls, label).x;
    ui::DrawText(ls, ImVec2(bx + 18 * s - lw / 2, bar.Min.y - 6 * s - ui::LineHeight(ls)),
                 today ? ui::colour::kTextPrimary : ui::colour::kTextMuted, label);
    const ui::TextStyle& ds = today ? day2 : day0;
    const float dw = ui::MeasureText(ds, days[j]).x;
    ui::DrawText(ds, ImVec2(bx + 18 * s - dw / 2, bottom + 12 * s),
                 today ? ui::colour::kTextPrimary : ui::colour::kTextTertiary, days[j]);
  }

  // Recent achievements.
  const float ML = L + 400 * s, MR = R - 328 * s;
  ui::DrawText(kHeading, ImVec2(ML, S), ui::colour::kTextPrimary, app.Text(text::kRecentAchievements));
  HairlineH(ML, MR, S + 46 * s);
  const auto pairs = RecentAchievements(games);
  // There is no return here: the showcase below still has to be drawn, and the loop does nothing
  // for an empty list.
  if (pairs.empty()) {
    ui::DrawWrappedText({0, 14, 0}, ImVec2(ML, S + 62 * s), MR - ML, 1.5f, ui::colour::kTextMuted,
                        app.Text(text::kNoAchievementsUnlocked), true);
  }
  float y = S + 46 * s;
  for (const auto& [gi, k] : pairs) {
    // This column doesn't scroll, so it stops at the first row that would pass the bottom. With
    // 200 units below the heading line at scale 1, three rows of 64 fit.
    if (y + 64 * s > B) break;
    ProfileGame& g = games[gi];
    const Achievement& a = g.achievement_list->achievements[k];
    const float cy = y + 32 * s;
    HairlineH(ML, MR, y + 64 * s - profile_draw::HairlineThickness());
    // The fixed flags are right because RecentAchievements returns unlocked entries only, and
    // those are not drawn as secret.
    ui::DrawAchievementIcon(ProfileAchievementIcon(app, g, k), ImRect(ML, cy - 22 * s, ML + 44 * s, cy + 22 * s), true, false);
    const ui::TextStyle gs{4, 20, 0.01f};
    const std::string gt = std::to_string(a.gamerscore) + " G";
    const float gw = ui::MeasureText(gs, gt).x;
    profile_draw::TextCentredOn(gs, MR - gw, cy, ui::colour::kTextSecondary, gt);
    // Unlock times are FILETIMEs, while RelativeDay expects Unix seconds.
    const std::string second = g.entry.name + " \xC2\xB7 " +
                               UpperFirst(RelativeDay(app.texts, app.language, FiletimeToUnix(a.unlock_time)));
    // The label and game name end 14 units before the score, which was measured first for this
    // reason.
    TextBlock(ML + 58 * s, cy, std::max(0.0f, MR - 14 * s - gw - (ML + 58 * s)),
              {{{2, 17, 0}, {ui::colour::kTextPrimary, a.label}}, {{0, 14, 0}, {ui::colour::kTextTertiary, second}}});
    y += 64 * s;
  }

  // Showcase.
  const float Q = R - 268 * s;
  ui::DrawText(kHeading, ImVec2(Q, S), ui::colour::kTextPrimary, app.Text(text::kShowcase));
  {
    const ui::TextStyle ls{2, 14, 0};
    const float lx = R - ui::MeasureText(ls, app.Text(text::kEdit)).x - 4 * s - 13.3f * s;
    const float ly = S + (ui::LineHeight(kHeading) - ui::LineHeight(ls)) / 2;
    // Without games there is nothing to open, so the link is disabled. The same test guards the
    // press below, because index 0 would not exist.
    if (games.empty()) ImGui::BeginDisabled();
    const bool pressed = ui::LinkButton("##showcase_change", ImVec2(lx, ly), app.Text(text::kEdit), 14);
    if (games.empty()) ImGui::EndDisabled();
    if (pressed && !games.empty()) {
      // Opens this launcher's own game, or the first one when none is marked.
      size_t index = 0;
      for (size_t i = 0; i < games.size(); ++i)
        if (games[i].is_this_game) index = i;
      app.profile_game_index = index;
      shell.GoToPage(17, false);
    }
  }
  HairlineH(Q, R, S + 46 * s);
  float sy = S + 46 * s + profile_draw::HairlineThickness();
  if (const profile_store::Profile* p = app.profiles.Current()) {
    // Entries keep the order they are stored in. One that can't be parsed, or whose game or
    // achievement isn't in the list, is left out.
    for (const std::string& entry : p->showcase) {
      const auto parsed = ParseShowcaseEntry(entry);
      if (!parsed) continue;
      for (const ProfileGame& g : games) {
        if (g.entry.title != parsed->first || !g.achievement_list) continue;
        for (const Achievement& a : g.achievement_list->achievements) {
          // The parsed id is unsigned, so the signed achievement id is converted in the same way
          // before the comparison.
          if (static_cast<uint32_t>(a.id) != parsed->second) continue;
          const float cy = sy + 25 * s;
          HairlineH(Q, R, sy + 50 * s - profile_draw::HairlineThickness());
          ui::DrawIcon(ui::icon::kTrophy, ImVec2(Q, cy - 11 * s), 22, ui::colour::kTextTertiary, 1.75f, false);
          const ui::TextStyle gs{4, 18, 0.01f};
          const std::string gt = std::to_string(a.gamerscore) + " G";
          const float gw = ui::MeasureText(gs, gt).x;
          profile_draw::TextCentredOn(gs, R - gw, cy, ui::colour::kTextSecondary, gt);
          TextBlock(Q + 36 * s, cy, std::max(0.0f, R - 12 * s - gw - (Q + 36 * s)),
                    {{{2, 16, 0}, {ui::colour::kTextPrimary, a.label}},
                     {{0, 13, 0}, {ui::colour::kTextTertiary, g.entry.name}}});
          // Moves down only after a row was drawn, so a skipped entry leaves no gap.
          sy += 50 * s;
        }
      }
    }
  }
  // Follows the last drawn row, and stands right under the heading line when the showcase is
  // empty.
  ui::DrawWrappedText({0, 13, 0}, ImVec2(Q, sy + 18 * s), R - Q, 1.5f, ui::colour::kTextMuted,
                      app.Text(text::kShowcaseHint), true);
}

}  // namespace launcher
#endif
