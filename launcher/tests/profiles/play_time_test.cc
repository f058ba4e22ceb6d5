// Play time counted around a game run, on a scripted interrupt clock (which
// stands still while the computer sleeps) and a scripted wall clock.
#include "app_fixture.h"
#include "profile_store/play_time.h"

namespace launcher_test {
namespace {

namespace ps = profile_store;

struct Clocks {
  uint64_t ticks = 5000000000ull;  // 100-ns units
  int64_t wall = 1766000000;
  void Advance(int64_t awake_seconds, int64_t asleep_seconds = 0) {
    ticks += static_cast<uint64_t>(awake_seconds) * 10000000ull;
    wall += awake_seconds + asleep_seconds;
  }
};

struct RunCase {
  const char* name;
  int64_t length;        // seconds awake
  int64_t step;          // a progress save every `step` seconds
  int64_t want_seconds;  // added in total
  int want_writes;       // times the file changed
};

TEST_F(AppProfilesFixture, RunsOfSomeLengthsAddTheirTime) {
  const RunCase cases[] = {
      {"9 s: no trace", 9, 3, 0, 0},
      {"45 s: one write at the end", 45, 15, 45, 1},
      {"150 s: at 60, 120 and the end", 150, 30, 150, 3},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    const fs::path profile = CreateProfile();
    Clocks clocks;
    launcher::SetInterruptClockForTesting([&] { return clocks.ticks; });
    ps::ScopedClockForTesting wall([&] { return clocks.wall; });
    launcher::App& a = MakeApp();
    const fs::path file = ps::PlayTimeFile(profile, launcher::kTitleId);
    a.OnGameStarted();
    ASSERT_EQ(a.play_time_folder, profile);
    const int64_t start = clocks.wall;
    int writes = 0;
    std::string last;
    for (int64_t t = c.step; t <= c.length; t += c.step) {
      clocks.Advance(c.step);
      if (t < c.length) a.SavePlayTimeProgress();
      else a.OnGameEnded(0);
      const std::string now = ReadText(file);
      if (now != last) ++writes;
      last = now;
    }
    EXPECT_EQ(writes, c.want_writes);
    EXPECT_TRUE(a.play_time_folder.empty());
    const ps::PlayTime pt = ps::ReadPlayTime(file);
    EXPECT_EQ(pt.seconds, c.want_seconds);
    EXPECT_EQ(pt.sessions, c.want_seconds > 0 ? 1 : 0);
    if (c.want_seconds > 0) {
      EXPECT_EQ(pt.first, start);
      EXPECT_EQ(pt.last, clocks.wall);
    } else {
      EXPECT_FALSE(fs::exists(file));
    }
    a.WaitForTasks();
    launcher::SetInterruptClockForTesting(nullptr);
  }
}

TEST_F(AppProfilesFixture, SleepIsNotCountedAndAFailedWriteIsRetriedWhole) {
  CaptureLog();
  const fs::path profile = CreateProfile();
  Clocks clocks;
  launcher::SetInterruptClockForTesting([&] { return clocks.ticks; });
  ps::ScopedClockForTesting wall([&] { return clocks.wall; });
  launcher::App& a = MakeApp();
  const fs::path file = ps::PlayTimeFile(profile, launcher::kTitleId);
  a.OnGameStarted();
  // The profile's games folder cannot be made: the first minute's write fails.
  BlockWithFile(profile / "games");
  clocks.Advance(61);
  a.SavePlayTimeProgress();
  EXPECT_FALSE(a.play_time_counted);
  // Logged with its reason, and told on the Play page once the game is back.
  const std::string reason = (profile / "games").string() + ": Not a directory";
  EXPECT_NE(LogText().find("play time: 61 s could not be saved in " + profile.string() + ": " + reason),
            std::string::npos)
      << LogText();
  EXPECT_EQ(a.notice, "Your play time could not be saved: " + reason);
  EXPECT_TRUE(a.notice_error);
  fs::remove(profile / "games");
  // An hour asleep, then a minute awake: the whole awake stretch, ending now.
  clocks.Advance(60, 3600);
  a.SavePlayTimeProgress();
  EXPECT_TRUE(a.play_time_counted);
  ps::PlayTime pt = ps::ReadPlayTime(file);
  EXPECT_EQ(pt.seconds, 121);
  EXPECT_EQ(pt.sessions, 1);
  EXPECT_EQ(pt.last, clocks.wall);
  EXPECT_EQ(pt.first, clocks.wall - 121);
  // The end adds what followed, without a second session.
  clocks.Advance(5);
  a.OnGameEnded(0);
  pt = ps::ReadPlayTime(file);
  EXPECT_EQ(pt.seconds, 126);
  EXPECT_EQ(pt.sessions, 1);
  a.WaitForTasks();
}

// A play-time file that cannot be read: the run's time is added to what of
// it can still be read, the file is kept, and the profile's games say that
// an earlier count could not be read.
TEST_F(AppProfilesFixture, AnUnreadableCountIsKeptCarriedOverAndSaid) {
  const fs::path profile = CreateProfile();
  const fs::path file = ps::PlayTimeFile(profile, launcher::kTitleId);
  const std::string hours = "seconds = 36000\nsessions = 9\n[days]\n\"2026-12-20\" = 36000\n\"2026-12-20\" = 1\n";
  WriteText(file, hours);
  Clocks clocks;
  launcher::SetInterruptClockForTesting([&] { return clocks.ticks; });
  ps::ScopedClockForTesting wall([&] { return clocks.wall; });
  launcher::App& a = MakeApp();
  ASSERT_TRUE(PollUntil([&] { return !a.profile_games_read.valid(); }));
  ASSERT_EQ(a.profile_games.size(), 1u);
  EXPECT_EQ(a.profile_games[0].play_time_unreadable, file) << "the count is unreadable now";
  a.OnGameStarted();
  clocks.Advance(45);
  a.OnGameEnded(0);
  const ps::PlayTime pt = ps::ReadPlayTime(file);
  EXPECT_EQ(pt.seconds, 36045);
  EXPECT_EQ(pt.sessions, 10);
  const fs::path kept = ps::EarlierPlayTimeSetAside(file);
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(ReadText(kept), hours);
  ASSERT_TRUE(PollUntil([&] { return !a.profile_games_read.valid(); }));
  ASSERT_EQ(a.profile_games.size(), 1u);
  EXPECT_EQ(a.profile_games[0].play_time_unreadable, kept) << "the page says an earlier count was kept";
  a.WaitForTasks();
}

TEST_F(AppProfilesFixture, NoActiveProfileWhileTheInstallationKeepsItsData) {
  CreateProfile();
  // Data the profile already has saves for: the choice is pending, nothing is
  // migrated, so the game plays on the installation's data and no time counts.
  WriteText(user_data / "B13EBABEBABEBABE" / "5D3A0C72" / "save.dat", "save");
  const fs::path profile = ps::ReadStore().Current()->folder;
  WriteText(profile / "B13EBABEBABEBABE" / "5D3A0C72" / "own.dat", "own");
  launcher::App& a = MakeApp();
  ASSERT_EQ(a.profiles_window_mode, 2);
  a.OnGameStarted();
  EXPECT_TRUE(a.play_time_folder.empty());
  a.WaitForTasks();
}

}  // namespace
}  // namespace launcher_test
