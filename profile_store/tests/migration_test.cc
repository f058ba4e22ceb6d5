#include <map>

#include "profile_store/active_profile.h"
#include "profile_store/clock.h"
#include "profile_store/file_rules.h"
#include "profile_store/migration.h"
#include "profile_store/unlocks.h"
#include "fsv_test/unprivileged.h"
#include "test_support.h"

namespace {
using namespace profile_store;
using namespace profile_store_test;

const char kNote[] =
    "Your saves, settings and achievements of this game were copied into your profile, in:\r\n%s\r\n\r\n"
    "The game uses them there now. The files in this folder stay as they were before, as a copy.\r\n";

std::string EnglishNote(const fs::path& folder) {
  std::string note = kNote;
  note.replace(note.find("%s"), 2, folder.string());
  return note;
}

// Every file below a folder with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) files[e.path().lexically_relative(folder).string()] = ReadText(e.path());
  }
  return files;
}

class MigrationTest : public ::testing::Test {
 public:
  void SetUp() override {
    ::setenv("TZ", "UTC0", 1);
    tzset();
    root_ = dir_ / "store";
    ud_ = dir_ / "install" / "userdata";
    Store w;
    w.root = root_;
    w.current = "0123456789ABCDEF";
    profile_.id = "0123456789ABCDEF";
    profile_.name = "P";
    profile_.folder = root_ / "profiles" / profile_.id;
    fs::create_directories(profile_.folder);
    ASSERT_TRUE(WriteProfile(profile_));
    ASSERT_TRUE(w.Save("3.35.1"));
    store_ = ReadStoreAt(root_);

    WriteText(ud_ / "B13EBABEBABEBABE" / "5D3A0C72" / "a.sav", "save a");
    WriteText(ud_ / "B13EBABEBABEBABE" / "5D3A0C72" / "sub" / "b.sav", std::string(200000, 'b'));
    WriteText(ud_ / "B13EBABEBABEBABE" / "AAAAAAAA" / "c.sav", "save c");
    WriteText(ud_ / "5D3A0C72" / "profile" / "User" / "x.dat", "settings");
    WriteText(ud_ / "achievements" / "5D3A0C72.toml",
              UnlocksFileText({{1, 100}, {2, 0}, {3, 50}, {5, 70}}));
  }
  void TearDown() override {
    ::unsetenv("TZ");
    tzset();
  }
  // Back to the state SetUp made, for one row of a table.
  void SetUpFresh() {
    std::error_code ec;
    fs::remove_all(root_, ec);
    fs::remove_all(dir_ / "install", ec);
    SetUp();
  }
  // The profile already holds a save of 5D3A0C72 and unlocks of its own.
  void GiveProfileSaves() {
    WriteText(profile_.folder / "B13EBABEBABEBABE" / "5D3A0C72" / "old.sav", "profile's own");
    WriteText(UnlocksFile(profile_, 0x5D3A0C72), UnlocksFileText({{1, 200}, {2, 30}, {3, 0}, {4, 10}}));
  }
  MigrationResult Run(int choice) {
    ScopedClockForTesting clock([] { return int64_t{1766400000}; });  // 2025-12-22 10:40:00 UTC
    return MigrateInstallation(ud_, ScanInstallation(ud_), profile_, choice, store_, EnglishNote(profile_.folder));
  }

  ScratchDir dir_;
  fs::path root_, ud_;
  Profile profile_;
  Store store_;
};

TEST_F(MigrationTest, IntoEmptyProfileWithRecordAndNote) {
  const auto before = Snapshot(ud_);
  ASSERT_FALSE(FindActiveProfileIn(store_, ud_));
  EXPECT_FALSE(ProfileHasSaves(profile_, ScanInstallation(ud_)));
  const MigrationResult r = Run(kKeepInstallationSaves);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.message, "");
  EXPECT_EQ(r.files, 5);  // a.sav, b.sav, c.sav, x.dat and one unlock file

  const fs::path p = profile_.folder;
  EXPECT_EQ(ReadText(p / "B13EBABEBABEBABE" / "5D3A0C72" / "a.sav"), "save a");
  EXPECT_EQ(ReadText(p / "B13EBABEBABEBABE" / "5D3A0C72" / "sub" / "b.sav"), std::string(200000, 'b'));
  EXPECT_EQ(ReadText(p / "B13EBABEBABEBABE" / "AAAAAAAA" / "c.sav"), "save c");
  EXPECT_EQ(ReadText(p / "5D3A0C72" / "profile" / "x.dat"), "settings");  // the User level is dropped
  EXPECT_EQ(ReadUnlocks(UnlocksFile(profile_, 0x5D3A0C72)), (UnlockMap{{1, 100}, {2, 0}, {3, 50}, {5, 70}}));
  EXPECT_FALSE(fs::exists(root_ / "backups"));  // nothing needed a backup

  const std::string record = ReadText(ud_ / "profile_migration.toml");
  EXPECT_EQ(record,
            "# This installation's saves, settings and achievements were copied into a profile of the launchers\n"
            "# (Larkspire's profile_store); the game uses that profile's now. They stay here as they were.\n"
            "profile = \"0123456789ABCDEF\"\n"
            "folder = " + TomlString(p.string()) + "\n"
            "date = 1766400000\n"
            "files = 5\n");
  ExpectTomlReadsAs(ud_ / "profile_migration.toml",
                    {{"profile", "0123456789ABCDEF"}, {"folder", p.string()}, {"date", 1766400000}, {"files", 5}});
  EXPECT_EQ(ReadText(ud_ / "SAVES MOVED.txt"),
            "\xEF\xBB\xBF" "Your saves, settings and achievements of this game were copied into your profile, in:\r\n" +
                p.string() +
                "\r\n\r\nThe game uses them there now. The files in this folder stay as they were before, as a "
                "copy.\r\n");

  // The installation is unchanged byte for byte; only the record and the note were added.
  auto after = Snapshot(ud_);
  after.erase("profile_migration.toml");
  after.erase("SAVES MOVED.txt");
  EXPECT_EQ(after, before);
  // Now the profile answers, and it is not migrated twice.
  const auto active = FindActiveProfileIn(store_, ud_);
  ASSERT_TRUE(active);
  EXPECT_EQ(active->id, profile_.id);
  EXPECT_TRUE(IsMigrated(ud_, store_));
}

TEST_F(MigrationTest, KeepInstallationBacksUpAndReplaces) {
  GiveProfileSaves();
  ASSERT_TRUE(ProfileHasSaves(profile_, ScanInstallation(ud_)));
  const auto before = Snapshot(ud_);
  const MigrationResult r = Run(kKeepInstallationSaves);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.files, 5);  // the backup copy is not counted
  const fs::path backup = root_ / "backups" / "20251222-104000 0123456789ABCDEF";
  EXPECT_EQ(BackupFolder(root_, 1766400000, profile_.id), backup);
  EXPECT_EQ(ReadText(backup / "B13EBABEBABEBABE" / "5D3A0C72" / "old.sav"), "profile's own");
  const fs::path saves = profile_.folder / "B13EBABEBABEBABE" / "5D3A0C72";
  EXPECT_FALSE(fs::exists(saves / "old.sav"));
  EXPECT_EQ(ReadText(saves / "a.sav"), "save a");
  // Unlocks merge by the earliest known time; 0 only when neither knows one.
  EXPECT_EQ(ReadUnlocks(UnlocksFile(profile_, 0x5D3A0C72)),
            (UnlockMap{{1, 100}, {2, 30}, {3, 50}, {4, 10}, {5, 70}}));
  auto after = Snapshot(ud_);
  after.erase("profile_migration.toml");
  after.erase("SAVES MOVED.txt");
  EXPECT_EQ(after, before);
}

TEST_F(MigrationTest, KeepProfileLeavesItsFolder) {
  GiveProfileSaves();
  const MigrationResult r = Run(kKeepProfileSaves);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.files, 3);  // c.sav, x.dat, the unlock file
  const fs::path saves = profile_.folder / "B13EBABEBABEBABE" / "5D3A0C72";
  EXPECT_EQ(Snapshot(saves), (std::map<std::string, std::string>{{"old.sav", "profile's own"}}));
  EXPECT_EQ(ReadText(profile_.folder / "B13EBABEBABEBABE" / "AAAAAAAA" / "c.sav"), "save c");
  EXPECT_FALSE(fs::exists(root_ / "backups"));
  EXPECT_TRUE(fs::exists(ud_ / "profile_migration.toml"));
}

TEST_F(MigrationTest, FailuresStopWithoutRecord) {
  struct Case {
    const char* name;
    void (*stage)(MigrationTest&);
    int choice;
    std::string message_start;
  } cases[] = {
      {"a file where the save folder must go: kept, nothing copied",
       [](MigrationTest& t) { BlockWithFile(t.profile_.folder / "B13EBABEBABEBABE" / "AAAAAAAA"); }, 0,
       (profile_.folder / "B13EBABEBABEBABE" / "AAAAAAAA").string() + ": is in the way of the copy"},
      {"copy fails: a link in the saves leads nowhere",
       [](MigrationTest& t) {
         fs::create_symlink(t.dir_ / "nowhere", t.ud_ / "B13EBABEBABEBABE" / "AAAAAAAA" / "gone.sav");
       },
       0, (ud_ / "B13EBABEBABEBABE" / "AAAAAAAA").string() + ": No such file or directory"},
      {"backup fails: the profile's folder stays",
       [](MigrationTest& t) {
         t.GiveProfileSaves();
         BlockWithFile(t.root_ / "backups");
       },
       0, ""},
      {"unlock file cannot be written",
       [](MigrationTest& t) { BlockWithFile(t.profile_.folder / "achievements"); }, 0,
       "write " + (profile_.folder / "achievements" / "5D3A0C72.toml").string()},
      {"record cannot be written",
       [](MigrationTest& t) { fs::create_directories(t.ud_ / "profile_migration.toml" / "x"); }, 0,
       "write " + (ud_ / "profile_migration.toml").string()},
      // Merged, the profile's own unlocks would be lost while the migration
      // reported success.
      {"the profile's unlock file cannot be read",
       [](MigrationTest& t) {
         WriteText(t.profile_.folder / "achievements" / "5D3A0C72.toml", "[unlocked.7\nfiletime = 1\n");
       },
       0, "read " + (profile_.folder / "achievements" / "5D3A0C72.toml").string() + ": "},
      // Read as empty, it would be left behind while the game moved to the
      // profile.
      {"the installation's unlock file cannot be read",
       [](MigrationTest& t) { WriteText(t.ud_ / "achievements" / "5D3A0C72.toml", "[unlocked.7]\n[unlocked.7]\n"); },
       0, "read " + (ud_ / "achievements" / "5D3A0C72.toml").string() + ": "},
  };
  for (const Case& c : cases) {
    SetUpFresh();
    c.stage(*this);
    const auto whole_profile_before = Snapshot(profile_.folder);
    const auto profile_before = fs::exists(profile_.folder / "B13EBABEBABEBABE" / "5D3A0C72")
                                    ? Snapshot(profile_.folder / "B13EBABEBABEBABE" / "5D3A0C72")
                                    : std::map<std::string, std::string>{};
    const MigrationResult r = Run(kKeepInstallationSaves);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_FALSE(r.message.empty()) << c.name;
    EXPECT_EQ(r.message.rfind(c.message_start, 0), 0u) << c.name << ": " << r.message;
    if (std::string(c.name).rfind("record", 0) != 0) {
      EXPECT_FALSE(fs::is_regular_file(ud_ / "profile_migration.toml")) << c.name;
    }
    EXPECT_FALSE(fs::exists(ud_ / "SAVES MOVED.txt")) << c.name;
    EXPECT_FALSE(IsMigrated(ud_, store_)) << c.name;
    if (!profile_before.empty())
      EXPECT_EQ(Snapshot(profile_.folder / "B13EBABEBABEBABE" / "5D3A0C72"), profile_before) << c.name;
    else
      EXPECT_FALSE(fs::exists(profile_.folder / "B13EBABEBABEBABE" / "5D3A0C72")) << c.name;
    EXPECT_FALSE(fs::exists(profile_.folder / ".migration" / "journal.toml")) << c.name;
    if (std::string(c.name).find("unlock file cannot be read") != std::string::npos) {
      auto after = Snapshot(profile_.folder);
      after.erase("achievements/5D3A0C72.toml.lock");
      EXPECT_EQ(after, whole_profile_before) << c.name << ": nothing may change";
    }
  }
}

TEST_F(MigrationTest, ReadOnlyStoreAndEmptyLists) {
  Store ro = store_;
  ro.read_only = true;
  MigrationResult r = MigrateInstallation(ud_, ScanInstallation(ud_), profile_, 0, ro, "note");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "the profiles were saved by a newer launcher");
  EXPECT_FALSE(fs::exists(profile_.folder / "B13EBABEBABEBABE"));
  EXPECT_FALSE(fs::exists(ud_ / "profile_migration.toml"));

  // The data vanished since the scan: nothing copied, record and note written.
  r = MigrateInstallation(ud_, InstallationData{}, profile_, 0, store_, "");
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.files, 0);
  EXPECT_NE(ReadText(ud_ / "profile_migration.toml").find("\nfiles = 0\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(ud_ / "SAVES MOVED.txt"));  // an empty note is not written
}

TEST(CopyAndVerifyTest, WalkFailuresAndDifferences) {
  ScratchDir dir;
  int32_t n = 0;
  std::string msg;
  // A source that cannot be walked: both fail, naming the folder.
  EXPECT_FALSE(CopyTree(dir / "missing", dir / "out", n, msg));
  EXPECT_EQ(msg.rfind((dir / "missing").string() + ": ", 0), 0u) << msg;
  msg.clear();
  EXPECT_FALSE(VerifyCopy(dir / "missing", dir / "out", msg));  // an unchecked copy never passes
  EXPECT_EQ(msg.rfind((dir / "missing").string() + ": ", 0), 0u) << msg;

  WriteText(dir / "src" / "a", std::string(70000, 'x'));
  WriteText(dir / "src" / "d" / "b", "bb");
  fs::create_directories(dir / "src" / "empty");
  n = 0;
  ASSERT_TRUE(CopyTree(dir / "src", dir / "dst", n, msg)) << msg;
  EXPECT_EQ(n, 2);
  EXPECT_TRUE(fs::is_directory(dir / "dst" / "empty"));
  EXPECT_TRUE(VerifyCopy(dir / "src", dir / "dst", msg)) << msg;

  // Same size, one byte differs past the first block.
  std::string changed(70000, 'x');
  changed[69999] = 'y';
  WriteText(dir / "dst" / "a", changed);
  EXPECT_FALSE(VerifyCopy(dir / "src", dir / "dst", msg));
  EXPECT_EQ(msg, "check " + (dir / "src" / "a").string() + ": the copy differs");
  fs::remove(dir / "dst" / "d" / "b");
  WriteText(dir / "dst" / "a", std::string(70000, 'x'));
  EXPECT_FALSE(VerifyCopy(dir / "src", dir / "dst", msg));
  EXPECT_EQ(msg, "check " + (dir / "src" / "d" / "b").string() + ": the copy differs");

  // A link whose target is gone stops the copy.
  fs::create_symlink(dir / "nowhere", dir / "src" / "dangling");
  EXPECT_FALSE(CopyTree(dir / "src", dir / "dst2", n, msg));
  EXPECT_EQ(msg.rfind((dir / "src").string() + ": ", 0), 0u) << msg;
}

// What a run in the unprivileged child saw, as one line per fact.
std::string Line(const std::string& key, const std::string& value) { return key + "=" + value + "\n"; }

// Saves the profile has in a folder its player cannot read are still saves:
// the first-run choice is asked, and keeping this installation's saves
// cannot replace them, since they cannot be backed up.
TEST_F(MigrationTest, SavesInAFolderThatCannotBeReadAreNeverOverwritten) {
  struct Case {
    const char* what;
    bool save_beside;  // a readable save of the same name beside the folder
  } cases[] = {{"only in the folder it cannot read", false}, {"a save beside that folder", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUpFresh();
    const fs::path saves = profile_.folder / "B13EBABEBABEBABE" / "5D3A0C72";
    if (c.save_beside) WriteText(saves / "a.sav", "the profile's newer save");
    WriteText(saves / "locked" / "a.sav", "out of sight");
    ASSERT_EQ(fsvtest::GiveToUnprivileged(dir_.path()), "");
    std::string seen;
    {
      const fsvtest::LockedFolder locked(saves / "locked");
      seen = fsvtest::RunUnprivileged([&] {
        const InstallationData data = ScanInstallation(ud_);
        std::string out = Line("has saves", ProfileHasSaves(profile_, data) ? "yes" : "no");
        const MigrationResult keep_installation = Run(kKeepInstallationSaves);
        out += Line("keep installation", keep_installation.ok ? "ok" : keep_installation.message);
        const MigrationResult keep_profile = Run(kKeepProfileSaves);
        out += Line("keep profile", keep_profile.ok ? "ok" : keep_profile.message);
        return out;
      });
    }
    EXPECT_EQ(seen, Line("has saves", "yes") +
                        Line("keep installation", (saves / "locked").string() + ": Permission denied") +
                        Line("keep profile", "ok"));
    if (c.save_beside) {
      EXPECT_EQ(ReadText(saves / "a.sav"), "the profile's newer save");
    } else {
      EXPECT_FALSE(fs::exists(saves / "a.sav"));
    }
    EXPECT_EQ(ReadText(saves / "locked" / "a.sav"), "out of sight");
  }
}

// An installation folder that cannot be read may hold saves: the game stays
// with the installation and the migration says what it could not read.
TEST_F(MigrationTest, AnInstallationFolderThatCannotBeReadKeepsTheGameThere) {
  struct Case {
    const char* what;
    fs::path locked;  // relative to the user-data folder
  } cases[] = {
      {"the saves folder", "B13EBABEBABEBABE"},
      {"a folder inside a title's saves", "B13EBABEBABEBABE/5D3A0C72/sub"},
      {"a title's profile folder", "5D3A0C72/profile/User"},
      {"the achievements folder", "achievements"},
      {"the user-data folder", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUpFresh();
    const fs::path locked = (ud_ / c.locked).lexically_normal();
    ASSERT_EQ(fsvtest::GiveToUnprivileged(dir_.path()), "");
    std::string seen;
    {
      const fsvtest::LockedFolder lock(locked);
      seen = fsvtest::RunUnprivileged([&] {
        std::string out = Line("answer", FindActiveProfileIn(store_, ud_) ? "the profile" : "none");
        const MigrationResult r = Run(kKeepInstallationSaves);
        out += Line("migration", r.ok ? "ok" : r.message);
        return out;
      });
    }
    // The locked place itself, or the first place met below it.
    const std::string message = seen.substr(seen.find("migration=") + 10);
    EXPECT_EQ(seen.substr(0, seen.find("migration=")), Line("answer", "none"));
    EXPECT_EQ(message.rfind("read " + locked.string(), 0), 0u) << message;
    EXPECT_NE(message.find(": Permission denied"), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(ud_ / "profile_migration.toml"));
    EXPECT_FALSE(fs::exists(profile_.folder / "B13EBABEBABEBABE")) << "nothing is copied";
  }
}

// A linked folder inside a save folder is carried over by its content, and a
// link back into the walk ends; the copy is checked the same way.
TEST_F(MigrationTest, LinkedFoldersInsideSavesAreCarriedOver) {
  WriteText(dir_ / "elsewhere" / "dlc.sav", "kept elsewhere");
  WriteText(dir_ / "elsewhere" / "deeper" / "more.sav", "deeper");
  const fs::path title = ud_ / "B13EBABEBABEBABE" / "5D3A0C72";
  fs::create_directory_symlink(dir_ / "elsewhere", title / "dlc");
  fs::create_directory_symlink(title, title / "sub" / "back");  // a cycle
  const MigrationResult r = Run(kKeepInstallationSaves);
  ASSERT_TRUE(r.ok) << r.message;
  const fs::path copied = profile_.folder / "B13EBABEBABEBABE" / "5D3A0C72";
  EXPECT_EQ(ReadText(copied / "dlc" / "dlc.sav"), "kept elsewhere");
  EXPECT_EQ(ReadText(copied / "dlc" / "deeper" / "more.sav"), "deeper");
  EXPECT_FALSE(fs::is_symlink(copied / "dlc")) << "the profile holds the saves themselves";
  EXPECT_EQ(r.files, 7);  // the five of SetUp and the two behind the link

  // A copy that lost what lies behind a link does not pass the check.
  fs::remove(copied / "dlc" / "deeper" / "more.sav");
  std::string message;
  EXPECT_FALSE(VerifyCopy(title, copied, message));
  EXPECT_EQ(message, "check " + (title / "dlc" / "deeper" / "more.sav").string() + ": the copy differs");
}

}  // namespace
