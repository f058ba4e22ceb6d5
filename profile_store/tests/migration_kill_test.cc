// A migration killed at every step it takes (a child process SIGKILLed at
// the n-th file copied, journal written, folder moved, record written), then
// the next start: its recovery and a new migration, checked file by file.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "profile_store/active_profile.h"
#include "profile_store/clock.h"
#include "profile_store/migration.h"
#include "profile_store/unlocks.h"
#include "test_support.h"

namespace {
using namespace profile_store;
using namespace profile_store_test;

using Files = std::map<std::string, std::string>;

// Every file below a folder with its bytes; lock files are no one's data.
Files Snapshot(const fs::path& folder) {
  Files files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(folder).string();
    if (it->is_regular_file() && it->path().extension() != ".lock") files[rel] = ReadText(it->path());
  }
  return files;
}

Files Without(Files files, const std::string& prefix) {
  for (auto it = files.begin(); it != files.end();) it = it->first.rfind(prefix, 0) == 0 ? files.erase(it) : ++it;
  return files;
}

int g_kill_at = 0;  // the step that kills the process; 0: none
int g_steps = 0;

void CountStep(const char*) {
  if (++g_steps == g_kill_at) ::kill(::getpid(), SIGKILL);
}

class MigrationKillTest : public ::testing::Test {
 protected:
  void TearDown() override { SetMigrationStepForTesting(nullptr); }

  // The store with one profile and an installation with two titles' saves, a
  // title's settings and an unlock file; `own_saves`: the profile has saves
  // of one of those titles and unlocks of its own.
  void Fresh(bool own_saves) {
    std::error_code ec;
    fs::remove_all(dir_ / "store", ec);
    fs::remove_all(dir_ / "install", ec);
    profile_.id = "0123456789ABCDEF";
    profile_.name = "P";
    profile_.folder = root_ / "profiles" / profile_.id;
    ASSERT_TRUE(WriteProfile(profile_));
    WriteText(root_ / "store.toml", StoreFileText(profile_.id, "3.35.1"));
    WriteText(ud_ / "B13EBABEBABEBABE" / "5D3A0C72" / "a.sav", "save a");
    WriteText(ud_ / "B13EBABEBABEBABE" / "5D3A0C72" / "sub" / "b.sav", std::string(200000, 'b'));
    WriteText(ud_ / "B13EBABEBABEBABE" / "AAAAAAAA" / "c.sav", "save c");
    WriteText(ud_ / "5D3A0C72" / "profile" / "User" / "x.dat", "settings");
    WriteText(ud_ / "achievements" / "5D3A0C72.toml", UnlocksFileText({{1, 100}, {3, 50}}));
    if (own_saves) {
      WriteText(profile_.folder / "B13EBABEBABEBABE" / "5D3A0C72" / "old.sav", "profile's own");
      WriteText(profile_.folder / "B13EBABEBABEBABE" / "5D3A0C72" / "deep" / "slot2.sav", "profile's second");
      WriteText(UnlocksFile(profile_, 0x5D3A0C72), UnlocksFileText({{1, 200}, {4, 10}}));
    }
  }
  MigrationResult Migrate(int choice) {
    ScopedClockForTesting clock([] { return int64_t{1766400000}; });
    return MigrateInstallation(ud_, ScanInstallation(ud_), profile_, choice, ReadStoreAt(root_), "note");
  }
  // The steps `body` takes that change the disk.
  static int CountSteps(const std::function<void()>& body) {
    g_steps = 0;
    g_kill_at = 0;
    SetMigrationStepForTesting(&CountStep);
    body();
    SetMigrationStepForTesting(nullptr);
    return g_steps;
  }
  // Runs `body` in a child process SIGKILLed at its `step`-th step; false
  // when it ended before (it has fewer steps).
  static bool KilledAt(int step, const std::function<void()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
      g_steps = 0;
      g_kill_at = step;
      SetMigrationStepForTesting(&CountStep);
      body();
      ::_exit(3);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) &&
           WTERMSIG(status) == SIGKILL;
  }

  ScratchDir dir_;
  const fs::path root_ = dir_ / "store";
  const fs::path ud_ = dir_ / "install" / "userdata";
  Profile profile_;
};

TEST_F(MigrationKillTest, EveryKillPointIsUndoneOrFinishedAtTheNextStart) {
  struct Scenario {
    const char* name;
    bool own_saves;
    int choice;
  } scenarios[] = {
      {"into a profile without saves", false, kKeepInstallationSaves},
      {"replacing the profile's saves", true, kKeepInstallationSaves},
      {"keeping the profile's saves", true, kKeepProfileSaves},
  };
  for (const Scenario& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    // The whole migration once, counting its steps.
    Fresh(sc.own_saves);
    const Files installation = Snapshot(ud_);
    const Files profile_before = Snapshot(profile_.folder);
    const std::string unlocks_before = ReadText(UnlocksFile(profile_, 0x5D3A0C72));
    g_steps = 0;
    g_kill_at = 0;
    SetMigrationStepForTesting(&CountStep);
    ASSERT_TRUE(Migrate(sc.choice).ok);
    SetMigrationStepForTesting(nullptr);
    const int steps = g_steps;
    ASSERT_GT(steps, 8);
    const Files migrated = Snapshot(profile_.folder);
    const Files backups = Snapshot(root_ / "backups");
    const std::string unlocks_merged = ReadText(UnlocksFile(profile_, 0x5D3A0C72));

    int undone = 0, finished = 0;
    for (int k = 1; k <= steps; ++k) {
      SCOPED_TRACE("killed at step " + std::to_string(k));
      Fresh(sc.own_saves);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        g_steps = 0;
        g_kill_at = k;
        SetMigrationStepForTesting(&CountStep);
        Migrate(sc.choice);
        ::_exit(3);  // not killed: the step count was wrong
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

      // The next start.
      const std::vector<MigrationRecovery> recovered = RecoverMigrations(ReadStoreAt(root_));
      for (const MigrationRecovery& r : recovered)
        EXPECT_NE(r.outcome, MigrationRecovery::Outcome::kFailed) << r.message;
      EXPECT_FALSE(fs::exists(profile_.folder / ".migration")) << "the staging folder is gone";
      const Store store = ReadStoreAt(root_);
      EXPECT_EQ(Without(Without(Snapshot(ud_), "profile_migration.toml"), "SAVES MOVED.txt"), installation)
          << "the installation is never changed";
      if (IsMigrated(ud_, store)) {
        ++finished;
        EXPECT_EQ(Snapshot(profile_.folder), migrated) << "finished: the profile holds what a whole run leaves";
        EXPECT_EQ(Snapshot(root_ / "backups"), backups);
        ASSERT_TRUE(FindActiveProfileIn(store, ud_));
        continue;
      }
      ++undone;
      // Undone: the profile holds its own saves, whole, and nothing else
      // of the installation's; its unlocks are its own or the whole merge.
      EXPECT_EQ(Without(Snapshot(profile_.folder), "achievements/"), Without(profile_before, "achievements/"));
      const std::string unlocks = ReadText(UnlocksFile(profile_, 0x5D3A0C72));
      EXPECT_TRUE(unlocks == unlocks_before || unlocks == unlocks_merged) << unlocks;
      EXPECT_FALSE(FindActiveProfileIn(store, ud_)) << "the game stays with the installation";
      // The first-run question sees the profile's own saves only.
      EXPECT_EQ(ProfileHasSaves(*store.Current(), ScanInstallation(ud_)), sc.own_saves);
      // And the migration the next start runs ends as a whole run does (tried
      // at every third point: each run flushes every file it writes).
      if (k % 3 != 0) continue;
      const MigrationResult again = Migrate(sc.choice);
      ASSERT_TRUE(again.ok) << again.message;
      EXPECT_EQ(Snapshot(profile_.folder), migrated);
      if (sc.own_saves && sc.choice == kKeepInstallationSaves) {
        EXPECT_EQ(Snapshot(root_ / "backups"), backups) << "the profile's own saves are in the backup";
      }
    }
    EXPECT_GT(undone, 0);
    EXPECT_GT(finished, 0);
  }
}

// The next start's recovery killed in its turn, at every step it takes,
// after a migration killed at every step of its own: the start after that
// still finds the profile's own saves whole and in place (or the migration
// whole, once its record was written), and never only in the backups.
TEST_F(MigrationKillTest, ARecoveryKilledPartWayIsTakenUpByTheStartAfterIt) {
  struct Scenario {
    const char* name;
    bool own_saves;
  } scenarios[] = {
      {"into a profile without saves", false},
      {"replacing the profile's saves", true},
  };
  for (const Scenario& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    Fresh(sc.own_saves);
    const Files profile_before = Snapshot(profile_.folder);
    const int steps = CountSteps([&] { ASSERT_TRUE(Migrate(kKeepInstallationSaves).ok); });
    const Files migrated = Snapshot(profile_.folder);
    int recoveries_killed = 0;
    for (int k = 1; k <= steps; ++k) {
      for (int j = 1;; ++j) {
        SCOPED_TRACE("migration killed at step " + std::to_string(k) + ", its recovery at step " +
                     std::to_string(j));
        Fresh(sc.own_saves);
        ASSERT_TRUE(KilledAt(k, [&] { Migrate(kKeepInstallationSaves); }));
        if (!KilledAt(j, [&] { RecoverMigrations(ReadStoreAt(root_)); })) break;
        ++recoveries_killed;
        for (const MigrationRecovery& r : RecoverMigrations(ReadStoreAt(root_)))
          EXPECT_NE(r.outcome, MigrationRecovery::Outcome::kFailed) << r.message;
        EXPECT_FALSE(fs::exists(profile_.folder / ".migration")) << "the staging folder is gone";
        if (IsMigrated(ud_, ReadStoreAt(root_))) {
          EXPECT_EQ(Snapshot(profile_.folder), migrated);
        } else {
          EXPECT_EQ(Without(Snapshot(profile_.folder), "achievements/"), Without(profile_before, "achievements/"))
              << "the profile's own saves are back";
        }
      }
    }
    EXPECT_GT(recoveries_killed, 0);
  }
}

// Two launchers started at once on a migration killed at each of its steps:
// one takes the recovery, the other waits for it or leaves it alone, neither
// fails, and the profile ends as one recovery leaves it.
TEST_F(MigrationKillTest, TwoLaunchersStartingAtOnceRecoverItOnce) {
  Fresh(true);
  const Files own = Without(Snapshot(profile_.folder), "achievements/");
  const int steps = CountSteps([&] { ASSERT_TRUE(Migrate(kKeepInstallationSaves).ok); });
  const Files migrated = Snapshot(profile_.folder);
  for (int k = 1; k <= steps; ++k) {
    SCOPED_TRACE("killed at step " + std::to_string(k));
    Fresh(true);
    ASSERT_TRUE(KilledAt(k, [&] { Migrate(kKeepInstallationSaves); }));
    RunInProcesses(2, [&](int) {
      for (const MigrationRecovery& r : RecoverMigrations(ReadStoreAt(root_)))
        if (r.outcome == MigrationRecovery::Outcome::kFailed) return false;
      return true;
    });
    EXPECT_FALSE(fs::exists(profile_.folder / ".migration"));
    if (IsMigrated(ud_, ReadStoreAt(root_)))
      EXPECT_EQ(Snapshot(profile_.folder), migrated);
    else
      EXPECT_EQ(Without(Snapshot(profile_.folder), "achievements/"), own);
  }
}

// The main program started on its own (no launcher ran since) while a copy
// of another installation's saves into its profile was killed part-way: it
// plays the profile's own saves, as they were before that copy (or, once
// the copy's record was written, what the player chose to keep), never the
// other installation's copies standing in for them.
TEST_F(MigrationKillTest, TheGameStartedMeanwhileFindsTheProfilesOwnSaves) {
  const ScopedEnv store_root("TAMBERLOW_RECOMPS_DIR", root_.c_str());
  const fs::path other = dir_ / "install2" / "userdata";
  const auto prepare = [&] {
    Fresh(true);
    // This installation was copied into the profile earlier.
    WriteText(ud_ / kMigrationRecordName, MigrationRecordText(profile_, 1, 5));
    std::error_code ec;
    fs::remove_all(other.parent_path(), ec);
    WriteText(other / "B13EBABEBABEBABE" / "5D3A0C72" / "old.sav", "the other installation's");
  };
  const auto migrate_other = [&] {
    ScopedClockForTesting clock([] { return int64_t{1766400000}; });
    return MigrateInstallation(other, ScanInstallation(other), profile_, kKeepInstallationSaves,
                               ReadStoreAt(root_), "");
  };
  prepare();
  const Files own = Snapshot(profile_.folder);
  const int steps = CountSteps([&] { ASSERT_TRUE(migrate_other().ok); });
  const Files replaced = Snapshot(profile_.folder);
  for (int k = 1; k <= steps; ++k) {
    SCOPED_TRACE("killed at step " + std::to_string(k));
    prepare();
    ASSERT_TRUE(KilledAt(k, [&] { migrate_other(); }));
    // What the main program asks at its start.
    const auto answer = FindActiveProfile(ud_);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->folder, profile_.folder);
    EXPECT_FALSE(fs::exists(profile_.folder / ".migration"));
    const Files now = Without(Snapshot(profile_.folder), "achievements/");
    if (IsMigrated(other, ReadStoreAt(root_)))
      EXPECT_EQ(now, Without(replaced, "achievements/"));
    else
      EXPECT_EQ(now, Without(own, "achievements/")) << "the game plays the profile's own saves";
  }
}

// A journal that cannot be read may hold the profile's own saves in its
// staging folder: nothing is removed, the next start says why, and no new
// migration runs into the profile.
TEST_F(MigrationKillTest, AJournalThatCannotBeReadKeepsEverything) {
  Fresh(true);
  WriteText(profile_.folder / ".migration" / "journal.toml", "state = \"moving\"\nitems = [");
  WriteText(profile_.folder / ".migration" / "old" / "B13EBABEBABEBABE" / "5D3A0C72" / "old.sav", "moved aside");
  const MigrationRecovery r = RecoverMigration(profile_.folder);
  EXPECT_EQ(r.outcome, MigrationRecovery::Outcome::kFailed);
  EXPECT_EQ(r.message.rfind("the journal " + (profile_.folder / ".migration" / "journal.toml").string() +
                                " is not valid TOML",
                            0),
            0u)
      << r.message;
  EXPECT_EQ(ReadText(profile_.folder / ".migration" / "old" / "B13EBABEBABEBABE" / "5D3A0C72" / "old.sav"),
            "moved aside");
  const MigrationResult m = Migrate(kKeepInstallationSaves);
  EXPECT_FALSE(m.ok);
  EXPECT_EQ(m.message, r.message);
  EXPECT_FALSE(fs::exists(ud_ / "profile_migration.toml"));
}

}  // namespace
