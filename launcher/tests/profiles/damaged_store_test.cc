// The launcher's start on a store it cannot wholly read: a profile whose
// profile.toml is damaged, a store.toml that cannot be read, a copy of saves
// that a kill interrupted. Nothing is written over, nothing moves into a
// profile the player did not choose, and the player is told.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app_fixture.h"
#include "profile_store/active_profile.h"
#include "profile_store/migration.h"

namespace launcher_test {
namespace {

namespace ps = profile_store;

// Ann made first and current, Bob second; the installation still holds
// saves that are older than what Ann plays with.
struct AnnAndBob {
  fs::path ann, bob;
  std::string ann_id, bob_id;
};

AnnAndBob MakeAnnAndBob(const fs::path& user_data) {
  AnnAndBob out;
  ps::Store store = ps::ReadStore();
  ps::ScopedClockForTesting clock([] { return int64_t{1000}; });
  out.ann_id = store.CreateProfile("Ann", "fox", 0, "3.35.1")->id;
  out.bob_id = store.CreateProfile("Bob", "owl", 1, "3.35.1")->id;
  EXPECT_TRUE(store.MakeCurrent(out.ann_id, "3.35.1"));
  out.ann = store.Find(out.ann_id)->folder;
  out.bob = store.Find(out.bob_id)->folder;
  WriteText(out.ann / "B13EBABEBABEBABE" / "5D3A0C72" / "slot.sav", "Ann's progress");
  WriteText(user_data / "B13EBABEBABEBABE" / "5D3A0C72" / "slot.sav", "the installation's old save");
  return out;
}

TEST_F(AppProfilesFixture, ADamagedProfileIsListedAndNoOneElseGetsItsInstallationsSaves) {
  struct Case {
    const char* name;
    std::optional<std::string> profile_toml;  // none: missing
    bool migrated;                             // the installation was copied into Ann before
    std::string reason;
  } cases[] = {
      {"not TOML, migrated", "name = \"Ann", true, "profile.toml is not valid TOML (line 1: "},
      {"not text, not migrated", std::string("\x00\x01\xFF", 3), false, "profile.toml is not valid TOML (line 1: "},
      {"missing, migrated", std::nullopt, true, "profile.toml is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app.reset();
    fs::remove_all(root);
    fs::remove_all(user_data);
    const AnnAndBob p = MakeAnnAndBob(user_data);
    if (c.migrated) {
      ps::Profile ann;
      ann.id = p.ann_id;
      ann.folder = p.ann;
      WriteText(user_data / "profile_migration.toml", ps::MigrationRecordText(ann, 1000, 1));
    }
    if (c.profile_toml)
      WriteText(p.ann / "profile.toml", *c.profile_toml);
    else
      fs::remove(p.ann / "profile.toml");

    launcher::App& a = MakeApp();
    ASSERT_EQ(a.profiles.damaged.size(), 1u);
    EXPECT_EQ(a.profiles.damaged[0].folder, p.ann);
    EXPECT_EQ(a.notice.rfind("A profile cannot be read (" + c.reason, 0), 0u) << a.notice;
    EXPECT_NE(a.notice.find("its folder " + p.ann.string() + " and its saves are kept as they are."),
              std::string::npos)
        << a.notice;
    EXPECT_TRUE(a.notice_error);
    EXPECT_EQ(a.profiles.current, p.bob_id) << "Bob only stands in";
    EXPECT_TRUE(a.profiles.current_stands_in);
    EXPECT_EQ(a.profiles_window_mode, 0) << "nothing is asked about Bob's saves";
    EXPECT_FALSE(fs::exists(p.bob / "B13EBABEBABEBABE")) << "nothing moved into Bob's profile";
    EXPECT_EQ(ReadText(p.ann / "B13EBABEBABEBABE" / "5D3A0C72" / "slot.sav"), "Ann's progress");
    // The game keeps Ann's saves while she was migrated, and never goes back
    // to the installation's without the player's word.
    const auto used = ps::FindActiveProfile(user_data);
    if (c.migrated) {
      ASSERT_TRUE(used);
      EXPECT_EQ(used->folder, p.ann);
    } else {
      EXPECT_FALSE(used) << "Ann never got the installation's saves: the game keeps using them there";
    }
    a.WaitForTasks();
  }
}

TEST_F(AppProfilesFixture, AStoreFileThatCannotBeReadIsToldAndKeptAsideWhenAProfileIsChosen) {
  CaptureLog();
  const fs::path ada = CreateProfile("Ada");
  WriteText(user_data / "B13EBABEBABEBABE" / "5D3A0C72" / "slot.sav", "installation's");
  const std::string garbage("schema = 1\ncurrent = \"\x01\xFF", 25);
  WriteText(root / "store.toml", garbage);
  launcher::App& a = MakeApp();
  EXPECT_EQ(a.profiles.store_file_problem.rfind("store.toml is not valid TOML (line 2: ", 0), 0u)
      << a.profiles.store_file_problem;
  EXPECT_EQ(a.notice, "The list of your profiles cannot be read (" + a.profiles.store_file_problem +
                          "). It is kept aside when you choose your profile; until then nothing is copied into a "
                          "profile.");
  EXPECT_TRUE(a.notice_error);
  EXPECT_FALSE(fs::exists(user_data / "profile_migration.toml")) << "no copy into a profile nobody chose";
  EXPECT_FALSE(fs::exists(ada / "B13EBABEBABEBABE"));
  EXPECT_TRUE(ReadText(root / "store.toml") == garbage);

  // Play: Ada is chosen; the unreadable file is kept beside the new one.
  ps::ScopedClockForTesting clock([] { return int64_t{1766400000}; });
  ASSERT_TRUE(a.ProfileStillCurrentBeforePlay());
  EXPECT_TRUE(ReadText(root / "store.toml.unreadable-1766400000") == garbage);
  EXPECT_EQ(ps::ReadStore().named_current, a.profiles.current);
  EXPECT_NE(LogText().find("profiles: store.toml could not be read; it is kept as " +
                           (root / "store.toml.unreadable-1766400000").string()),
            std::string::npos)
      << LogText();
  a.WaitForTasks();
  // The next start copies the installation's saves into the profile chosen.
  MakeApp();
  EXPECT_EQ(ReadText(ada / "B13EBABEBABEBABE" / "5D3A0C72" / "slot.sav"), "installation's");
  app->WaitForTasks();
}

// A launcher killed while it copied the installation's saves: the next
// start puts the profile back and copies them whole.
TEST_F(AppProfilesFixture, AKilledMigrationIsUndoneAndDoneWholeAtTheNextStart) {
  static int kill_at = 0, steps = 0;
  const auto count = +[](const char*) {
    if (++steps == kill_at) ::kill(::getpid(), SIGKILL);
  };
  for (int k : {1, 3, 5, 7}) {
    SCOPED_TRACE("killed at step " + std::to_string(k));
    app.reset();
    fs::remove_all(root);
    fs::remove_all(user_data);
    const fs::path ada = CreateProfile("Ada");
    WriteText(ada / "B13EBABEBABEBABE" / "5D3A0C72" / "own.sav", "Ada's own");
    WriteText(user_data / "B13EBABEBABEBABE" / "5D3A0C72" / "a.sav", "save a");
    WriteText(user_data / "B13EBABEBABEBABE" / "5D3A0C72" / "b.sav", std::string(100000, 'b'));
    WriteText(user_data / "5D3A0C72" / "profile" / "User" / "x.dat", "settings");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The launcher's copy as the first-run choice "this installation's" runs it.
      const ps::Store store = ps::ReadStore();
      steps = 0;
      kill_at = k;
      ps::SetMigrationStepForTesting(count);
      ps::MigrateInstallation(user_data, ps::ScanInstallation(user_data), *store.Current(),
                              ps::kKeepInstallationSaves, store, "note");
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;

    launcher::App& a = MakeApp();
    EXPECT_FALSE(fs::exists(ada / ".migration"));
    // Ada's own save is back whole, so the first-run choice is asked again.
    EXPECT_EQ(a.profiles_window_mode, 2);
    EXPECT_EQ(ReadText(ada / "B13EBABEBABEBABE" / "5D3A0C72" / "own.sav"), "Ada's own");
    EXPECT_FALSE(fs::exists(ada / "B13EBABEBABEBABE" / "5D3A0C72" / "a.sav")) << "no half copy as Ada's saves";
    a.RunMigration(ps::kKeepInstallationSaves);
    EXPECT_FALSE(a.notice_error) << a.notice;
    EXPECT_EQ(ReadText(ada / "B13EBABEBABEBABE" / "5D3A0C72" / "b.sav"), std::string(100000, 'b'));
    EXPECT_EQ(ReadText(ada / "5D3A0C72" / "profile" / "x.dat"), "settings");
    EXPECT_FALSE(fs::exists(ada / "B13EBABEBABEBABE" / "5D3A0C72" / "own.sav")) << "replaced, as chosen";
    a.WaitForTasks();
  }
}

}  // namespace
}  // namespace launcher_test
