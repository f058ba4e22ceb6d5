// The profile pages' texts and decisions as tables: play times, days,
// avatars, levels, completion, filters and showcase entries.
#include <gtest/gtest.h>

#include <ctime>

#include "launcher/pages/profile_pages.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

// The table carries only texts. Functions that also format dates or choose plural forms take the
// language number beside it, so the two passed together must be of the same language.
const TextTable& En() { return StringTable(kLanguageEnglish); }
const TextTable& De() { return StringTable(kLanguageGerman); }

// Local time of a calendar date and clock.
int64_t LocalTime(int y, int mo, int d, int h, int mi = 0) {
  // std::tm counts years from 1900 and months from 0. With tm_isdst at -1, mktime works out
  // daylight saving itself, so a summer and a winter date both keep the clock time asked for. The
  // result depends on the machine's time zone, which is why the tests build their times here
  // instead of writing fixed numbers.
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

// Zero and negative times read "0 h", and minutes are cut, not rounded: 119 s is still 1 min.
// Hours are rounded to one decimal, and a whole number loses it. 35819 s is 9.9497 h and gives
// 9.9, while 35820 s is exactly 9.95 h and gives "10 h", not "10.0 h".
TEST(ProfileTexts, PlayTime) {
  struct Case {
    int64_t seconds;
    const char* en;
    const char* de;
  } cases[] = {
      {-5, "0 h", "0 h"},       {0, "0 h", "0 h"},           {1, "1 min", "1 min"},       {119, "1 min", "1 min"},
      {3599, "59 min", "59 min"}, {3600, "1 h", "1 h"},       {5400, "1.5 h", "1,5 h"},    {7200, "2 h", "2 h"},
      {35819, "9.9 h", "9,9 h"}, {35820, "10 h", "10 h"},     {360000, "100 h", "100 h"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatPlayTime(En(), c.seconds), c.en) << c.seconds;
    EXPECT_EQ(FormatPlayTime(De(), c.seconds), c.de) << c.seconds;
  }
}

TEST(ProfileTexts, RelativeDayCountsCalendarDays) {
  // Half past midnight separates calendar days from spans of 24 hours: 23:50 is only 40 minutes
  // back but already yesterday, and so is 00:10 of that day, more than 24 hours back.
  const int64_t now = LocalTime(2026, 3, 10, 0, 30);
  struct Case {
    int64_t time;
    const char* expected;  // null: the date
  } cases[] = {
      {LocalTime(2026, 3, 10, 0, 5), "today"},
      {LocalTime(2026, 3, 10, 23, 0), "today"},   // later today
      {LocalTime(2026, 3, 12, 9, 0), "today"},    // in the future
      {LocalTime(2026, 3, 9, 23, 50), "yesterday"},  // under an hour ago
      {LocalTime(2026, 3, 9, 0, 10), "yesterday"},
      {LocalTime(2026, 3, 8, 23, 0), nullptr},
  };
  for (const Case& c : cases) {
    const std::string got = RelativeDayAt(En(), kLanguageEnglish, c.time, now);
    if (c.expected) {
      EXPECT_EQ(got, c.expected) << c.time;
    } else {
      // Only the year is looked for, so the date's layout may change without breaking this case.
      EXPECT_NE(got, "today");
      EXPECT_NE(got, "yesterday");
      EXPECT_NE(got.find("2026"), std::string::npos) << got;
    }
  }
  EXPECT_EQ(UpperFirst(RelativeDayAt(En(), kLanguageEnglish, LocalTime(2026, 3, 9, 12), now)), "Yesterday");
  // A text that starts with a digit passes through unchanged, so a date can be given to UpperFirst
  // as well.
  EXPECT_EQ(UpperFirst("12.03.2026"), "12.03.2026");
}

TEST(ProfileTexts, LastUsedAndDayCounts) {
  const int64_t now = LocalTime(2026, 5, 20, 12);
  EXPECT_EQ(LastUsedText(En(), kLanguageEnglish, LocalTime(2026, 5, 20, 8), now), En()[text::kUsedToday]);
  EXPECT_EQ(LastUsedText(En(), kLanguageEnglish, LocalTime(2026, 5, 19, 8), now), En()[text::kUsedYesterday]);
  EXPECT_EQ(LastUsedText(En(), kLanguageEnglish, LocalTime(2026, 5, 15, 8), now),
            FormatText(En()[text::kUsedDaysAgo], 127, 5));
  // Five days back is still counted in days, while 30 days back gives a date. The table does not
  // fix where between them the change comes.
  const std::string month_ago = LastUsedText(En(), kLanguageEnglish, LocalTime(2026, 4, 20, 8), now);
  EXPECT_NE(month_ago.find("2026"), std::string::npos) << month_ago;
}

// Each translation's counted texts, in the sentences they are put in, for
// the counts whose form differs: 0, 1 and more.
TEST(ProfileTexts, PluralFormsReadRightInEveryLanguage) {
  struct Case {
    int32_t language;
    int n;
    const char* streak;
    const char* games;
  } cases[] = {
      {kLanguageEnglish, 0, "Streak of 0 days", "in 0 games"},
      {kLanguageEnglish, 1, "Streak of 1 day", "in 1 game"},
      {kLanguageEnglish, 3, "Streak of 3 days", "in 3 games"},
      {kLanguageGerman, 0, "Serie: 0 Tage", "in 0 Spielen"},
      {kLanguageGerman, 1, "Serie: 1 Tag", "in 1 Spiel"},
      {kLanguageGerman, 3, "Serie: 3 Tage", "in 3 Spielen"},
      {kLanguageFrench, 0, "Série de 0 jour", "dans 0 jeu"},
      {kLanguageFrench, 1, "Série de 1 jour", "dans 1 jeu"},
      {kLanguageFrench, 3, "Série de 3 jours", "dans 3 jeux"},
      {kLanguageSpanish, 0, "Racha de 0 días", "en 0 juegos"},
      {kLanguageSpanish, 1, "Racha de 1 día", "en 1 juego"},
      {kLanguageSpanish, 3, "Racha de 3 días", "en 3 juegos"},
      {kLanguageItalian, 0, "Serie di 0 giorni", "in 0 giochi"},
      {kLanguageItalian, 1, "Serie di 1 giorno", "in 1 gioco"},
      {kLanguageItalian, 3, "Serie di 3 giorni", "in 3 giochi"},
  };
  for (const Case& c : cases) {
    const TextTable& t = StringTable(c.language);
    // The count is worded first, as in "1 day", and then put into the streak sentence. French uses
    // the singular for 0 as well, so a plain test for n == 1 would fail its rows.
    EXPECT_EQ(FormatText(t[text::kStreakOf], 95, DayCountText(t, c.language, c.n).c_str()), c.streak)
        << c.language << " " << c.n;
    EXPECT_EQ(CountText(t, c.language, text::kInOneGame, text::kInGames, c.n), c.games) << c.language << " " << c.n;
  }
}

TEST(ProfileTexts, AvatarsAndColours) {
  // Stored names match by exact case. "Owl", "PHOTO", an empty or an unknown name all fall back to
  // index 0, the fox, while -1 is kept for the player's photo.
  struct Case {
    const char* stored;
    int index;
  } cases[] = {{"fox", 0}, {"owl", 1}, {"robot", 2}, {"cat", 3}, {"skull", 4},
               {"photo", -1}, {"", 0}, {"Owl", 0}, {"dragon", 0}, {"PHOTO", 0}};
  for (const Case& c : cases) EXPECT_EQ(AvatarIndex(c.stored), c.index) << c.stored;
  EXPECT_STREQ(AvatarName(-1), "photo");
  EXPECT_STREQ(AvatarName(4), "skull");
  EXPECT_EQ(AvatarDrawing("Owl"), AvatarDrawing("fox"));
  EXPECT_NE(AvatarDrawing("photo"), AvatarDrawing("fox"));
  // A colour index outside the range, below or above, still yields a colour.
  EXPECT_EQ(RingColourRgb(-3), 0x4FC1B5u);
  EXPECT_EQ(RingColourRgb(9), 0xF28AB2u);
  EXPECT_EQ(RingColourRgb(2), 0xA48BF0u);
  // Each pair of sizes sits on both sides of a step: the inset grows from 2 to 3 at 48 and from 3
  // to 4 at 96.
  const std::pair<float, float> insets[] = {{47, 2}, {48, 3}, {95, 3}, {96, 4}};
  for (auto [size, inset] : insets) EXPECT_EQ(AvatarInset(size), inset) << size;
}

TEST(ProfileTexts, TabLabelsAndNames) {
  // Only the first "(%d)" is taken out, and only spaces at the end are trimmed; the third case
  // keeps its leading space and its second "(%d)".
  EXPECT_EQ(TabLabel("Unlocked (%d)"), "Unlocked");
  EXPECT_EQ(TabLabel("All  "), "All");
  EXPECT_EQ(TabLabel("(%d) first (%d)"), " first (%d)");
  // The name is trimmed before it is cut to 15 characters, so leading spaces use up none of them.
  // The login name stands in when the first name is empty, under the same limit.
  EXPECT_EQ(DefaultProfileName("  Player With A Long Name ", "login"), "Player With A L");
  EXPECT_EQ(DefaultProfileName("", "averyveryverylonglogin"), "averyveryverylo");
  EXPECT_EQ(DefaultProfileName("", ""), "");
  EXPECT_EQ(DefaultProfileName("Zo\xC3\xAB", "x"), "Zo\xC3\xAB");
}

// Builds a list from pairs of gamerscore and unlock time, where time 0 means locked. Ids start at
// 1, so an entry's index is its id minus 1. The list's totals are summed here along with the
// entries and must stay in step with them.
AchievementList List(std::vector<std::pair<int, uint64_t>> gs_and_unlock) {
  AchievementList l;
  int id = 1;
  for (auto [gs, unlock] : gs_and_unlock) {
    Achievement a;
    a.id = id++;
    a.gamerscore = gs;
    a.unlock_time = unlock;
    a.label = "A" + std::to_string(a.id);
    l.gamerscore += gs;
    if (unlock) {
      ++l.unlocked;
      l.unlocked_gamerscore += gs;
    }
    l.achievements.push_back(a);
  }
  return l;
}

// An empty optional stands for a game whose list is not there, which is different from a list with
// no entries.
ProfileGame Game(std::optional<AchievementList> list, uint32_t title = 1) {
  ProfileGame g;
  g.entry.title = title;
  g.achievement_list = std::move(list);
  return g;
}

TEST(ProfileTotalsTest, TotalsLevelsAndCompletion) {
  // 1 of 10 achievements worth 50 of 100 gamerscore reads 50 %.
  std::vector<std::pair<int, uint64_t>> ten(10, {50 / 9, 0});
  ten[0] = {50, 5};
  // Five entries of 10 and four of 0 bring the total to 50 + 5 x 10 = 100. Counting achievements
  // instead of gamerscore would give 10 %.
  for (size_t i = 1; i < 10; ++i) ten[i] = {i < 6 ? 10 : 0, 0};
  const AchievementList weighted = List(ten);
  ASSERT_EQ(weighted.gamerscore, 100);
  std::vector<ProfileGame> games;
  games.push_back(Game(weighted));
  // A game without a list adds to the number of games but to none of the other totals.
  games.push_back(Game(std::nullopt));
  EXPECT_EQ(GamePercent(games[0]), 50);
  const ProfileTotals t = ComputeProfileTotals(games);
  EXPECT_EQ(t.games, 2);
  EXPECT_EQ(t.achievements, 10);
  EXPECT_EQ(t.unlocked, 1);
  EXPECT_EQ(t.xp, 50);
  EXPECT_EQ(t.gamerscore, 100);

  // Completion rounds per game and truncates the mean; a zero total does not count.
  std::vector<ProfileGame> mixed;
  mixed.push_back(Game(List({{33, 1}, {67, 0}})));
  mixed.push_back(Game(List({{34, 1}, {66, 0}})));
  mixed.push_back(Game(List({{0, 1}})));
  // The games read 33 % and 34 %, and their mean of 33.5 is cut to 33. Counting the game with no
  // gamerscore as 0 % would give 22.
  EXPECT_EQ(AverageCompletion(mixed), 33);
  EXPECT_EQ(AverageCompletion({}), 0);
  EXPECT_EQ(GamePercent(Game(List({{0, 1}, {0, 1}}))), 0);

  // Each level takes 100 XP and the first is level 1: 250 XP is level 250 / 100 + 1 = 3, with 50
  // XP into it.
  const struct {
    int xp, level, within;
  } levels[] = {{0, 1, 0}, {99, 1, 99}, {100, 2, 0}, {250, 3, 50}};
  for (auto c : levels) {
    EXPECT_EQ(LevelOf(c.xp).level, c.level) << c.xp;
    EXPECT_EQ(LevelOf(c.xp).within, c.within) << c.xp;
  }
}

TEST(ProfileTotalsTest, RecentAchievementsNewestFirstAndMostRecentGame) {
  std::vector<ProfileGame> games;
  games.push_back(Game(List({{10, 300}, {10, 0}, {10, 100}})));
  games.push_back(Game(std::nullopt));
  games.push_back(Game(List({{10, 200}})));
  // Each pair holds the game's index and the achievement's index within that game, so it is valid
  // only while neither vector is reordered. The unlock times 300, 200 and 100 set the order across
  // games, and the locked entry is left out.
  const auto pairs = RecentAchievements(games);
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0], std::make_pair(size_t{0}, size_t{0}));
  EXPECT_EQ(pairs[1], std::make_pair(size_t{2}, size_t{0}));
  EXPECT_EQ(pairs[2], std::make_pair(size_t{0}, size_t{2}));

  // With no game played, the result is one past the last index, so a caller must compare it with
  // the size before using it. On equal times the earlier game wins.
  EXPECT_EQ(MostRecentGame(games), games.size());
  games[1].play_time.last = 50;
  games[2].play_time.last = 50;
  EXPECT_EQ(MostRecentGame(games), 1u);
}

TEST(ProfileTotalsTest, FiltersPutUnlockedFirst) {
  // Filter 0 gives the unlocked, 1 the locked and 2 both. The results are indices in list order
  // within each group, not sorted by unlock time.
  const AchievementList l = List({{1, 0}, {1, 7}, {1, 0}, {1, 9}});
  EXPECT_EQ(FilterAchievements(l, 0), (std::vector<size_t>{1, 3}));
  EXPECT_EQ(FilterAchievements(l, 1), (std::vector<size_t>{0, 2}));
  EXPECT_EQ(FilterAchievements(l, 2), (std::vector<size_t>{1, 3, 0, 2}));
  EXPECT_TRUE(FilterAchievements(List({{1, 1}}), 1).empty());
  EXPECT_EQ(CardColumns(899, 1), 1);
  EXPECT_EQ(CardColumns(900, 1), 2);
  // The width is weighed against the scale: 1799 at scale 2 is 899.5, just short of the 900 that
  // two columns need.
  EXPECT_EQ(CardColumns(1799, 2), 1);
}

TEST(ProfileTotalsTest, ShowcaseEntries) {
  EXPECT_EQ(ShowcaseEntry(0x5D3A0C72u, 12), "5D3A0C72:12");
  struct Case {
    const char* text;
    bool ok;
    uint32_t title, id;
  } cases[] = {{"5D3A0C72:12", true, 0x5D3A0C72u, 12}, {"5d3a0c72:12", true, 0x5D3A0C72u, 12},
               {"5D3A0C72", false, 0, 0},          {"zz:1", false, 0, 0},
               {"", false, 0, 0},                  {"1:x", false, 0, 0}};
  for (const Case& c : cases) {
    const auto got = ParseShowcaseEntry(c.text);
    // This has to stop the test on a mismatch, since the lines below read through the optional.
    ASSERT_EQ(got.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(got->first, c.title);
      EXPECT_EQ(got->second, c.id);
    }
  }
}

TEST(ProfileTotalsTest, IconTileDarkensTowardTheBackground) {
  // (c - base) x 0.14 + base per channel, bases 21, 26, 33.
  EXPECT_EQ(IconTileRgb(0xFFFFFF), (static_cast<uint32_t>(std::lround((255 - 21) * 0.14 + 21)) << 16) |
                                       (static_cast<uint32_t>(std::lround((255 - 26) * 0.14 + 26)) << 8) |
                                       static_cast<uint32_t>(std::lround((255 - 33) * 0.14 + 33)));
  // 0 is taken as no colour and replaced by a default, not darkened as black, which would give
  // 0x12161C.
  EXPECT_EQ(IconTileRgb(0), IconTileRgb(0xE0A93B));
  // The background colour itself comes out unchanged, because c - base is 0 in every channel.
  EXPECT_EQ(IconTileRgb(0x151A21), 0x151A21u);
}

}  // namespace
}  // namespace launcher
