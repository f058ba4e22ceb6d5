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
