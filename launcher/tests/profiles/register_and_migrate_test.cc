// The application object's reload of the profile store: registering this
// launcher's game, and moving an installation's data into the profile.
#include <toml++/toml.h>

#include "app_fixture.h"
#include "fsv_test/unprivileged.h"
#include "os/library.h"
#include "profile_store/active_profile.h"
#include "profile_store/migration.h"
#include "profile_store/unlocks.h"

namespace launcher_test {
namespace {

namespace ps = profile_store;

// The fixture only names the store folder and creates no profile in it, so the application object
// starts on an empty store: it asks for the form and leaves the store folder without a games
// folder.
TEST_F(AppProfilesFixture, NoStoreFileRegistersNothingAndOpensTheFirstForm) {
  launcher::App& a = MakeApp();
  EXPECT_FALSE(fs::exists(root / "games"));
  EXPECT_EQ(a.profiles_window_mode, 1);
  EXPECT_TRUE(a.profile_form_first_run);
  EXPECT_TRUE(a.profiles_loaded_once);
}

TEST_F(AppProfilesFixture, RegistersTheOwnGameWithIconAndListCopy) {
  CreateProfile();
  WriteAchievementList(user_data / "achievements");
  // The clock is pinned before MakeApp because registration already happens while the application
  // object is made; "seen" below is this very value.
  ps::ScopedClockForTesting clock([] { return int64_t{1766000000}; });
  launcher::App& a = MakeApp();
  EXPECT_EQ(a.profiles_window_mode, 0);
  const fs::path game = root / "games" / "5D3A0C72";
  auto table = toml::parse_file((game / "game.toml").string());
  EXPECT_EQ(table["name"].value_or(std::string()), "Fretstar: Velvetine");
  EXPECT_EQ(table["accent"].value_or(int64_t{0}), 14723387);
  EXPECT_EQ(table["icon"].value_or(std::string()), launcher::kGameIcon);
  EXPECT_EQ(table["launcher"].value_or(std::string()), os::ExecutablePath().string());
  EXPECT_EQ(table["version"].value_or(std::string()), "0.1.0");
  EXPECT_EQ(table["seen"].value_or(int64_t{0}), 1766000000);
  // The copy in the store is compared as a whole with the installation's list, so a rewritten or
  // reordered copy would fail too.
  EXPECT_EQ(ReadText(game / "achievements" / "5D3A0C72.info.toml"),
            ReadText(user_data / "achievements" / "5D3A0C72.info.toml"));
  // No picture held: no icon written; once there is one, it is stored as given.
  EXPECT_FALSE(fs::exists(game / "icon.png"));
  // Registering a second time is enough to add the icon. The seven bytes only begin like a
  // picture, so an icon that was decoded and encoded again could not match.
  a.title_picture_bytes = {0x89, 'P', 'N', 'G', 1, 2, 3};
  a.RegisterOwnGame();
  EXPECT_EQ(ReadText(game / "icon.png"), std::string("\x89PNG\x01\x02\x03", 7));
  a.WaitForTasks();
}

TEST_F(AppProfilesFixture, ReadOnlyStoreShowsItsNoticeAndChangesNothing) {
  CreateProfile();
  // This has to follow CreateProfile, whose store.toml it edits: the schema number goes from 1 to
  // 2, and that is what makes the store read-only here.
  MakeStoreReadOnly();
  WriteText(user_data / "B13EBABEBABEBABE" / "5D3A0C72" / "save.dat", "save");
  launcher::App& a = MakeApp();
  EXPECT_TRUE(a.profiles.read_only);
  EXPECT_EQ(a.notice, "Your profiles were saved by a newer launcher: update this one to change them.");
  EXPECT_TRUE(a.notice_error);
  EXPECT_FALSE(fs::exists(root / "games"));
  // The profile has no saves, which would normally start the migration at once; the missing record
  // shows that a read-only store holds it back.
  EXPECT_FALSE(fs::exists(user_data / "profile_migration.toml"));
  // Asked all the same (the first-run choice), the migration reports why it cannot run.
  a.RunMigration(0);
  EXPECT_EQ(a.notice,
            "Your saves could not be copied into your profile (the profiles were saved by a newer "
            "launcher): the game keeps using them where they were.");
  EXPECT_TRUE(a.notice_error);
  // And no play time is counted.
  a.OnGameStarted();
  // An empty folder is how the application object says that the run is not counted.
  EXPECT_TRUE(a.play_time_folder.empty());
  a.WaitForTasks();
}

TEST_F(AppProfilesFixture, MigratesAtOnceWhenTheProfileHasNoSaves) {
  const fs::path profile = CreateProfile();
  // One file of each kind the migration carries over: a title save, a settings file and an unlock
  // list. They are the three files that the record counts below.
  WriteText(user_data / "B13EBABEBABEBABE" / "5D3A0C72" / "save.dat", "save");
  WriteText(user_data / "5D3A0C72" / "profile" / "User" / "x.dat", "settings");
  WriteText(user_data / "achievements" / "5D3A0C72.toml", "[unlocked.7]\nfiletime = 500\n");
  launcher::App& a = MakeApp();
  EXPECT_EQ(a.notice, "Your Fretstar: Velvetine saves are in your profile now.");
  EXPECT_FALSE(a.notice_error);
  EXPECT_EQ(a.profiles_window_mode, 0);
  EXPECT_EQ(ReadText(profile / "B13EBABEBABEBABE" / "5D3A0C72" / "save.dat"), "save");
  // The "User" level is dropped on the way: profile/User/x.dat in the installation becomes
  // profile/x.dat in the player's profile.
  EXPECT_EQ(ReadText(profile / "5D3A0C72" / "profile" / "x.dat"), "settings");
  // The unlock is read back through the store's own reader, keyed by achievement id. at() throws
  // when id 7 is absent, so a lost unlock fails the test as surely as a wrong time.
  EXPECT_EQ(ps::ReadUnlocks(profile / "achievements" / "5D3A0C72.toml").at(7), 500);
  const std::string record = ReadText(user_data / "profile_migration.toml");
  EXPECT_NE(record.find("files = 3\n"), std::string::npos) << record;
  const std::string note = ReadText(user_data / "SAVES MOVED.txt");
  ASSERT_GE(note.size(), 3u);
  // The note starts with a UTF-8 byte order mark and uses CRLF line ends throughout.
  EXPECT_EQ(note.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_NE(note.find(profile.string() + "\r\n"), std::string::npos) << note;
  // Three line ends in a row would be two empty lines, as a text part left empty would leave
  // behind; one empty line is allowed.
  EXPECT_EQ(note.find("\r\n\r\n\r\n"), std::string::npos);
  // Each LF needs a CR right before it. The i > 0 test keeps note[i - 1] inside the string should
  // the note begin with a LF.
  for (size_t i = 0; i < note.size(); ++i)
    if (note[i] == '\n') { EXPECT_TRUE(i > 0 && note[i - 1] == '\r') << "a bare LF at " << i; }
  // The installation stays as it was, and is migrated once: a new reload asks nothing.
  EXPECT_EQ(ReadText(user_data / "B13EBABEBABEBABE" / "5D3A0C72" / "save.dat"), "save");
  // The notice of the first migration is cleared first, so any text found after the reload can
  // only come from the reload itself.
  a.notice.clear();
  a.ReloadProfiles();
  EXPECT_TRUE(a.notice.empty());
  a.WaitForTasks();
}

TEST_F(AppProfilesFixture, ProfileWithSavesAsksTheChoiceAndKeepsItsOwn) {
  const fs::path profile = CreateProfile();
  // Both sides hold a save of the same name with different text, so the content read at the end
  // tells whose save was kept.
  WriteText(profile / "B13EBABEBABEBABE" / "5D3A0C72" / "save.dat", "profile's");
  WriteText(user_data / "B13EBABEBABEBABE" / "5D3A0C72" / "save.dat", "installation's");
  launcher::App& a = MakeApp();
  EXPECT_EQ(a.profiles_window_mode, 2);
  // Mode 2 only requests the window. No page is drawn in this test, so the request stays pending
  // and the test answers it by calling RunMigration itself.
  EXPECT_FALSE(a.profiles_window_opened);
  EXPECT_FALSE(fs::exists(user_data / "profile_migration.toml"));
  ASSERT_EQ(a.installation_data.title_saves.size(), 1u);
  a.RunMigration(ps::kKeepProfileSaves);
  EXPECT_FALSE(a.notice_error) << a.notice;
  EXPECT_EQ(ReadText(profile / "B13EBABEBABEBABE" / "5D3A0C72" / "save.dat"), "profile's");
  // Keeping the profile's saves is an answer as well: the record is written although the
  // installation's save was not taken over.
  EXPECT_TRUE(fs::exists(user_data / "profile_migration.toml"));
  a.WaitForTasks();
}

TEST_F(AppProfilesFixture, FailedCopyIsAnErrorNoticeAndWritesNoRecord) {
  const fs::path profile = CreateProfile();
  WriteText(user_data / "B13EBABEBABEBABE" / "5D3A0C72" / "save.dat", "save");
  // A plain file now stands where the saves folder has to be made, so the copy that MakeApp starts
  // by itself fails, even for root.
  BlockWithFile(profile / "B13EBABEBABEBABE");
  launcher::App& a = MakeApp();
  EXPECT_TRUE(a.notice_error);
  // rfind with position 0 compares only the beginning, which leaves the reason in the brackets
  // open.
  EXPECT_EQ(a.notice.rfind("Your saves could not be copied into your profile (", 0), 0u) << a.notice;
  EXPECT_FALSE(fs::exists(user_data / "profile_migration.toml"));
  a.WaitForTasks();
}

// An installation whose saves folder its player cannot read: the game keeps
// using the installation, and the Play page says why nothing was copied.
TEST_F(AppProfilesFixture, AnUnreadableSavesFolderIsAnErrorNoticeAndNoSwitch) {
  CreateProfile();
  WriteText(user_data / "B13EBABEBABEBABE" / "5D3A0C72" / "save.dat", "save");
  // This comes after the files are written, so that they are handed over with the folder. An empty
  // string means success; otherwise the text names the problem.
  ASSERT_EQ(fsvtest::GiveToUnprivileged(base), "");
  std::string seen;
  {
    // The inner braces end the lock before the checks below and before the fixture's folders are
    // cleaned up.
    const fsvtest::LockedFolder locked(user_data / "B13EBABEBABEBABE");
    // What the checks need is packed into one returned string and compared outside, so notice,
    // error flag and the game's choice of folder are judged together.
    seen = fsvtest::RunUnprivileged([&] {
      launcher::App& a = MakeApp();
      std::string out = a.notice + (a.notice_error ? "\n(error)" : "\n(no error)");
      // FindActiveProfile is asked separately from the notice: the message alone would not show
      // which data the game goes on to use.
      out += ps::FindActiveProfile(user_data) ? "\nthe game uses the profile" : "\nthe game uses the installation";
      a.WaitForTasks();
      return out;
    });
  }
  EXPECT_EQ(seen, "Your saves could not be copied into your profile (read " +
                      (user_data / "B13EBABEBABEBABE").string() +
                      ": Permission denied): the game keeps using them where they were.\n(error)"
                      "\nthe game uses the installation");
  EXPECT_FALSE(fs::exists(user_data / "profile_migration.toml"));
}

}  // namespace
}  // namespace launcher_test
