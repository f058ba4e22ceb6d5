// The achievements read and the profile's games read: started on the UI
// thread, taken there by the per-frame polls, and what they leave in the
// application object and in the store.
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "launcher/pictures.h"
#include "profile_store/games.h"
#include "profile_store/play_time.h"
#include "profile_store/unlocks.h"

namespace launcher_test {
namespace {

namespace ps = profile_store;

TEST_F(AppProfilesFixture, AchievementsReachTheAppTheStoreAndTheProfileGames) {
  const fs::path profile = CreateProfile();
  const fs::path list_folder = user_data / "achievements";
  WriteAchievementList(list_folder);
  WriteText(profile / "achievements" / "5D3A0C72.toml", "[unlocked.2]\nfiletime = 133000000000000000\n");
  launcher::Image picture;
  picture.width = 2;
  picture.height = 2;
  picture.pixels.assign(16, 0x80);
  fs::create_directories(list_folder / "5D3A0C72");
  ASSERT_TRUE(launcher::SavePng(list_folder / "5D3A0C72" / "title.png", picture));
  launcher::App& a = MakeApp();
  EXPECT_NE(a.BusyReasons().find("the achievements' reading"), std::string::npos) << a.BusyReasons();
  ASSERT_TRUE(PollUntil([&] { return !a.achievements_task.valid() && !a.profile_games_read.valid(); }));
  ASSERT_TRUE(a.achievement_list.has_value());
  ASSERT_EQ(a.achievement_list->achievements.size(), 2u);
  EXPECT_EQ(a.achievement_list->unlocked, 1);
  EXPECT_EQ(a.achievement_list->unlocked_gamerscore, 20);
  EXPECT_EQ(a.achievement_icons.size(), 2u);
  EXPECT_EQ(a.title_picture_bytes.size(), fs::file_size(list_folder / "5D3A0C72" / "title.png"));
  EXPECT_EQ(ReadText(root / "games" / "5D3A0C72" / "icon.png"), ReadText(list_folder / "5D3A0C72" / "title.png"));
  EXPECT_TRUE(fs::exists(root / "games" / "5D3A0C72" / "achievements" / "5D3A0C72.info.toml"));
  ASSERT_EQ(a.profile_games.size(), 1u);
  EXPECT_TRUE(a.profile_games[0].is_this_game);
  EXPECT_TRUE(a.profile_games[0].launcher_found);
  ASSERT_TRUE(a.profile_games[0].achievement_list.has_value());
  EXPECT_EQ(a.profile_games[0].achievement_icons.size(), 2u);
  EXPECT_EQ(a.profile_gamerscore.at(a.profiles.current), 20);
  EXPECT_EQ(a.BusyReasons().find("the achievements' reading"), std::string::npos);
  EXPECT_EQ(a.BusyReasons().find("the profile's games"), std::string::npos);
  a.WaitForTasks();
}

std::mutex g_content_mutex;
std::vector<std::string> g_content_lines;
void CaptureContentLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_content_mutex);
  g_content_lines.push_back(line);
}

// Quitting while the main program still writes the list: the launcher does
// not wait for it (up to 30 s, its window frozen) but stops it.
TEST_F(AppProfilesFixture, ClosingStopsTheMainProgramThatWritesTheList) {
  CreateProfile();
  const fs::path program = folder / "FSVelvetineRecomp";
  WriteText(program, "#!/bin/sh\nexec sleep 60\n");
  fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);
  launcher::App& a = MakeApp();
  launcher::SetContentLog(&CaptureContentLine);
  ASSERT_TRUE(a.achievements_task.valid());
  a.WaitForTasks();
  std::lock_guard<std::mutex> lock(g_content_mutex);
  bool stopped = false;
  for (const std::string& l : g_content_lines)
    stopped |= l == "achievements: the launcher closes: the game writing their list is stopped";
  EXPECT_TRUE(stopped);
}

// At the launcher's start the main program that writes the list and the
// game's registration in the store wait until the first frame is on screen
// (a process beside that frame, synced writes before it): the files are read
// at once, the job runs afterwards only if they lack the list or the title
// picture, and the registration then comes with the profile's games.
TEST_F(AppProfilesFixture, TheStartHoldsTheListJobAndTheRegistrationUntilTheFirstFrameIsOnScreen) {
  struct Case {
    const char* name;
    bool list, picture;  // in place before the start
    bool job;            // the main program runs once the frame is shown
  };
  const Case cases[] = {
      {"nothing written yet", false, false, true},
      {"the list without the picture", true, false, true},
      {"both written at an earlier start", true, true, false},
  };
  CreateProfile();
  const fs::path program = folder / "FSVelvetineRecomp";
  const fs::path runs = base / "job_runs.txt";
  WriteText(program, "#!/bin/sh\necho run >> '" + runs.string() + "'\n");
  fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);
  const fs::path list_folder = user_data / "achievements";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(list_folder);
    fs::remove(runs);
    const fs::path registered = root / "games" / "5D3A0C72" / "game.toml";
    fs::remove(registered);
    if (c.list) WriteAchievementList(list_folder);
    if (c.picture) {
      launcher::Image picture;
      picture.width = picture.height = 2;
      picture.pixels.assign(16, 0x80);
      fs::create_directories(list_folder / "5D3A0C72");
      ASSERT_TRUE(launcher::SavePng(list_folder / "5D3A0C72" / "title.png", picture));
    }
    app.reset();
    app = std::make_unique<launcher::App>(MakeOptions(), launcher::kLanguageEnglish, "launcher",
                                          launcher::StartWork::kAfterFirstFrame);
    launcher::App& a = *app;
    ASSERT_TRUE(PollUntil([&] { return !a.achievements_task.valid(); }));
    EXPECT_EQ(a.achievement_list.has_value(), c.list);
    EXPECT_FALSE(fs::exists(runs)) << "the main program ran before the first frame";
    EXPECT_FALSE(fs::exists(registered)) << "the game was registered before the first frame";
    EXPECT_FALSE(a.profile_games_read.valid());
    a.FirstFrameShown();
    EXPECT_TRUE(fs::exists(registered));
    EXPECT_EQ(a.achievements_task.valid(), c.job);
    ASSERT_TRUE(PollUntil([&] { return !a.achievements_task.valid() && !a.profile_games_read.valid(); }));
    EXPECT_EQ(ReadText(runs), c.job ? "run\n" : "");
    ASSERT_EQ(a.profile_games.size(), 1u);
    EXPECT_TRUE(a.profile_games[0].is_this_game);
    a.WaitForTasks();
  }
}

TEST_F(AppProfilesFixture, ALanguageChangeDuringAReadReadsOnceMoreAfterIt) {
  CreateProfile();
  WriteAchievementList(user_data / "achievements");
  launcher::App& a = MakeApp();
  ASSERT_TRUE(a.achievements_task.valid());
  a.SetLanguage(launcher::kLanguageGerman);
  EXPECT_TRUE(a.achievements_reread);
  // The first result is taken and a second read starts at once, in German.
  ASSERT_TRUE(PollUntil([&] { return !a.achievements_reread; }));
  EXPECT_TRUE(a.achievements_task.valid());
  ASSERT_TRUE(PollUntil([&] { return !a.achievements_task.valid(); }));
  ASSERT_TRUE(a.achievement_list.has_value());
  EXPECT_EQ(a.achievement_list->achievements[0].label, "Erste");
  a.WaitForTasks();
}

TEST_F(AppProfilesFixture, GamesAreOrderedOwnFirstAndScoredForEveryProfile) {
  CreateProfile("Ada");
  const fs::path other = CreateProfile("Bo");  // now current
  ps::Store store = ps::ReadStore();
  ASSERT_EQ(store.profiles.size(), 2u);
  // Both were made in the same second: find Ada by name, not by place.
  const ps::Profile& ada = store.profiles[store.profiles[0].name == "Ada" ? 0 : 1];
  ASSERT_EQ(ada.name, "Ada");
  // Another game, seen later than ours, with a list; and ours, seen long ago.
  for (uint32_t title : {0x11111111u, launcher::kTitleId}) {
    ps::GameEntry e;
    e.title = title;
    e.name = title == launcher::kTitleId ? "ours" : "other";
    e.seen = title == launcher::kTitleId ? 10 : 2000000000;
    e.launcher = folder / "missing launcher";
    ASSERT_TRUE(store.SaveGame(e));
  }
  const std::string hex = "11111111";
  WriteText(ps::GameAchievementsFolder(root, 0x11111111u) / (hex + ".info.toml"),
            "[[achievements]]\nid = 5\ngamerscore = 50\n[[achievements]]\nid = 6\ngamerscore = 7\n");
  WriteText(ada.folder / "achievements" / (hex + ".toml"), "[unlocked.5]\nfiletime = 1\n");
  WriteText(other / "achievements" / (hex + ".toml"), "[unlocked.6]\nfiletime = 1\n");
  // Ours has no list in the store: its unlocks count for nobody.
  WriteText(ada.folder / "achievements" / "5D3A0C72.toml", "[unlocked.1]\nfiletime = 1\n");
  ASSERT_TRUE(ps::AddPlayTime(other, 0x11111111u, 1766000000, 1766000100, true));

  const launcher::ProfileGamesRead read = launcher::ReadProfileGames(store, launcher::kLanguageEnglish);
  ASSERT_EQ(read.profile_games.size(), 2u);
  EXPECT_TRUE(read.profile_games[0].is_this_game);
  EXPECT_FALSE(read.profile_games[0].achievement_list.has_value());
  EXPECT_FALSE(read.profile_games[0].launcher_found);
  EXPECT_EQ(read.profile_games[1].entry.name, "other");
  EXPECT_EQ(read.profile_games[1].play_time.seconds, 100);
  EXPECT_EQ(read.profile_gamerscore.at(ada.id), 50);
  EXPECT_EQ(read.profile_gamerscore.at(store.current), 7);

  // Polled into the App: the index past the end of the list falls back to 0.
  launcher::App& a = MakeApp();
  a.profile_game_index = 9;
  ASSERT_TRUE(PollUntil([&] { return !a.profile_games_read.valid(); }));
  EXPECT_EQ(a.profile_games.size(), 2u);
  EXPECT_EQ(a.profile_game_index, 0u);
  EXPECT_EQ(a.total_seconds, 100);
  EXPECT_EQ(a.games_played, 1);
  a.WaitForTasks();
}

int64_t LocalNoon(int y, int m, int d) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = d;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&t));
}

launcher::ProfileGame GameWithDays(std::map<std::string, int64_t> days) {
  launcher::ProfileGame g;
  for (const auto& [k, v] : days) g.play_time.seconds += v > 0 ? v : 0;
  g.play_time.days = std::move(days);
  return g;
}

TEST(PlayStatistics, StreaksAndTheWeekAsATable) {
  struct Case {
    const char* name;
    std::vector<std::map<std::string, int64_t>> games;
    int64_t today;
    int32_t current, longest, today_index;
    std::array<int64_t, 7> week;
  };
  const Case cases[] = {
      {"no play", {}, LocalNoon(2024, 4, 2), 0, 0, 1, {}},
      {"Sunday and Monday, today Tuesday",
       {{{"2024-03-31", 30}, {"2024-04-01", 40}}},
       LocalNoon(2024, 4, 2), 2, 2, 1, {40, 0, 0, 0, 0, 0, 0}},
      {"one day in two games counts once and sums",
       {{{"2024-04-02", 10}}, {{"2024-04-02", 5}, {"2024-03-29", 1}}},
       LocalNoon(2024, 4, 2), 1, 1, 1, {0, 15, 0, 0, 0, 0, 0}},
      {"zero seconds, 1969 and text are ignored",
       {{{"2024-04-01", 0}, {"1969-12-31", 50}, {"someday", 9}, {"2024-03-30", 3}}},
       LocalNoon(2024, 4, 7), 0, 1, 6, {}},
      {"a broken run keeps the longest",
       {{{"2024-03-01", 1}, {"2024-03-02", 1}, {"2024-03-03", 1}, {"2024-03-06", 1}, {"2024-03-07", 1}}},
       LocalNoon(2024, 3, 7), 2, 3, 3, {0, 0, 1, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<launcher::ProfileGame> games;
    for (const auto& d : c.games) games.push_back(GameWithDays(d));
    const launcher::PlayStatistics st = launcher::ComputePlayStatistics(games, c.today);
    EXPECT_EQ(st.current_streak, c.current);
    EXPECT_EQ(st.longest_streak, c.longest);
    EXPECT_EQ(st.today_index, c.today_index);
    EXPECT_EQ(st.week_seconds, c.week);
    int64_t total = 0;
    for (int64_t v : c.week) total += v;
    EXPECT_EQ(st.week_total, total);
  }
}

}  // namespace
}  // namespace launcher_test
