// Two launchers on one store: two records read from one folder (and several
// processes), each changing it the way a launcher does, the other still
// holding what it read before.
#include <optional>

#include "profile_store/clock.h"
#include "profile_store/file_rules.h"
#include "profile_store/games.h"
#include "profile_store/migration.h"
#include "profile_store/play_time.h"
#include "profile_store/store.h"
#include "test_support.h"

namespace {
using namespace profile_store;
using namespace profile_store_test;

class TwoLaunchersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_home_.emplace("XDG_DATA_HOME", (dir_ / "data").c_str());  // the trash, in the scratch folder
    Store maker = ReadStoreAt(root_);
    ScopedClockForTesting clock([] { return int64_t{1000}; });
    bo_ = maker.CreateProfile("Bo", "owl", 1, "3.35.1")->id;
    ada_ = maker.CreateProfile("Ada", "fox", 0, "3.35.1")->id;  // current
    a_ = ReadStoreAt(root_);
    b_ = ReadStoreAt(root_);
  }
  Store Disk() const { return ReadStoreAt(root_); }

  ScratchDir dir_;
  const fs::path root_ = dir_ / "store";
  std::optional<ScopedEnv> data_home_;
  std::string ada_, bo_;
  Store a_, b_;  // launcher A and launcher B, both read at start
};

TEST_F(TwoLaunchersTest, AChangeOfOneNeverUndoesTheOthers) {
  // A renames Ada and pins an achievement; B, with its old record, then
  // marks Ada used as it starts the game.
  ASSERT_TRUE(a_.ChangeProfile(ada_, [](Profile& p) {
    p.name = "Ada L";
    p.showcase = {"5D3A0C72:7"};
  }));
  ASSERT_TRUE(b_.ChangeProfile(ada_, [](Profile& p) { p.last_used = 5000; }));
  const Store disk = Disk();
  EXPECT_EQ(disk.Find(ada_)->name, "Ada L");
  EXPECT_EQ(disk.Find(ada_)->showcase, std::vector<std::string>{"5D3A0C72:7"});
  EXPECT_EQ(disk.Find(ada_)->last_used, 5000);
  EXPECT_EQ(b_.Find(ada_)->name, "Ada L") << "B shows what is on disk after its change";

  // A makes Bo current; B's change of Ada leaves that so and shows it.
  ASSERT_TRUE(a_.MakeCurrent(bo_, "3.35.1"));
  ASSERT_TRUE(b_.ChangeProfile(ada_, [](Profile& p) { p.motto = "hi"; }));
  EXPECT_EQ(Disk().current, bo_);
  EXPECT_EQ(b_.current, bo_);
  EXPECT_EQ(Disk().Find(ada_)->name, "Ada L");
}

TEST_F(TwoLaunchersTest, ADeletedProfileIsNeverBroughtBack) {
  const Profile stale = *b_.Find(ada_);
  ASSERT_TRUE(a_.DeleteProfile(ada_, "3.35.1"));
  ASSERT_FALSE(fs::exists(stale.folder));

  struct Case {
    const char* what;
    bool (*change)(Store&, const Profile&);
  } cases[] = {
      {"its fields changed", [](Store& s, const Profile& p) { return s.ChangeProfile(p.id, [](Profile&) {}); }},
      {"made current", [](Store& s, const Profile& p) { return s.MakeCurrent(p.id, "3.35.1"); }},
      {"its play time added", [](Store&, const Profile& p) { return AddPlayTime(p.folder, 0x5D3A0C72, 10, 70, true).ok; }},
      {"deleted again", [](Store& s, const Profile& p) { return s.DeleteProfile(p.id, "3.35.1"); }},
  };
  for (const Case& c : cases) {
    Store b = ReadStoreAt(root_);
    b.profiles.push_back(stale);  // as launcher B still holds it
    b.current = stale.id;
    EXPECT_FALSE(c.change(b, stale)) << c.what;
    EXPECT_FALSE(fs::exists(stale.folder)) << c.what << ": the folder came back";
    EXPECT_EQ(Disk().current, bo_) << c.what;
  }
  std::string why;
  EXPECT_FALSE(b_.ChangeProfile(ada_, [](Profile&) {}, &why));
  EXPECT_NE(why.find("no longer there"), std::string::npos) << why;
  EXPECT_EQ(b_.current, bo_) << "B now shows the profile the game uses";
  EXPECT_EQ(b_.Find(ada_), nullptr);
}

TEST_F(TwoLaunchersTest, TheLastProfileStaysWhenBothDeleteAtOnce) {
  ASSERT_TRUE(a_.DeleteProfile(ada_, "3.35.1"));
  std::string why;
  EXPECT_FALSE(b_.DeleteProfile(bo_, "3.35.1", &why)) << "B still saw two profiles";
  EXPECT_EQ(why, "the last profile cannot be deleted");
  const Store disk = Disk();
  ASSERT_EQ(disk.profiles.size(), 1u);
  EXPECT_EQ(disk.current, bo_);
  EXPECT_TRUE(fs::exists(disk.Current()->folder / "profile.toml"));
}

TEST_F(TwoLaunchersTest, AStoreANewerLauncherSavedMeanwhileIsLeftAlone) {
  const std::string newer = "schema = 2\ncurrent = \"" + ada_ + "\"\nwriter = \"9.0\"\n";
  WriteText(root_ / "store.toml", newer);
  const std::string profile_before = ReadText(b_.Find(bo_)->folder / "profile.toml");
  EXPECT_FALSE(b_.MakeCurrent(bo_, "3.35.1"));
  EXPECT_TRUE(b_.read_only) << "B shows the store read-only from now on";
  Store c = ReadStoreAt(root_);
  c.read_only = false;  // a record read before the change
  EXPECT_FALSE(c.ChangeProfile(bo_, [](Profile& p) { p.name = "x"; }));
  EXPECT_FALSE(a_.CreateProfile("Cy", "cat", 2, "3.35.1"));
  EXPECT_FALSE(a_.Save("3.35.1"));
  EXPECT_FALSE(a_.ChangeProfile(bo_, [](Profile& p) { p.motto = "x"; }));
  GameEntry game;
  game.title = 0x5D3A0C72;
  Store d = ReadStoreAt(root_);
  d.read_only = false;  // as read before the newer launcher saved
  EXPECT_FALSE(d.SaveGame(game));
  EXPECT_FALSE(fs::exists(root_ / "games"));
  EXPECT_EQ(ReadText(root_ / "store.toml"), newer);
  EXPECT_EQ(ReadText(b_.Find(bo_)->folder / "profile.toml"), profile_before);
  EXPECT_EQ(Disk().profiles.size(), 2u);
}

// Launchers in several processes changing one profile at once: every change
// is made on what the others wrote, so none is lost.
TEST_F(TwoLaunchersTest, ProcessesChangingOneProfileAtOnceLoseNothing) {
  constexpr int kProcesses = 6, kEach = 20;
  RunInProcesses(kProcesses, [&](int) {
    Store mine = ReadStoreAt(root_);
    bool ok = true;
    for (int k = 0; k < kEach; ++k) ok = mine.ChangeProfile(bo_, [](Profile& p) { ++p.color; }) && ok;
    // And each makes a profile of its own, at the same time as the others.
    return mine.CreateProfile("Child", "cat", 0, "3.35.1") != nullptr && ok;
  });
  const Store disk = Disk();
  EXPECT_EQ(disk.Find(bo_)->color, 1 + kProcesses * kEach);
  EXPECT_EQ(disk.profiles.size(), 2u + kProcesses);
  ASSERT_NE(disk.Current(), nullptr);
  EXPECT_EQ(disk.Current()->name, "Child");
  EXPECT_NE(ReadText(root_ / "store.toml").find(disk.current), std::string::npos);
}

// The same installation's launcher started twice, both finding its saves
// not yet copied: the one that gets the profile's lock second finds the copy
// made and copies nothing again (no backup of the first one's copies, no
// second replacement of what the profile holds by then).
TEST_F(TwoLaunchersTest, AnInstallationCopiedByTheOtherLauncherIsNotCopiedAgain) {
  const fs::path ud = dir_ / "install" / "userdata";
  WriteText(ud / "B13EBABEBABEBABE" / "5D3A0C72" / "a.sav", "installation's");
  const InstallationData scanned = ScanInstallation(ud);  // as both launchers scanned it
  const Profile ada = *a_.Find(ada_);
  ASSERT_TRUE(MigrateInstallation(ud, scanned, ada, kKeepInstallationSaves, a_, "").ok);
  // The game plays meanwhile.
  WriteText(ada.folder / "B13EBABEBABEBABE" / "5D3A0C72" / "a.sav", "played since");
  const MigrationResult second = MigrateInstallation(ud, scanned, ada, kKeepInstallationSaves, b_, "");
  EXPECT_TRUE(second.ok) << second.message;
  EXPECT_EQ(second.files, 0);
  EXPECT_EQ(ReadText(ada.folder / "B13EBABEBABEBABE" / "5D3A0C72" / "a.sav"), "played since");
  EXPECT_FALSE(fs::exists(root_ / "backups"));
}

}  // namespace
