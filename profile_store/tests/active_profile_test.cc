/*
 * Runs the choice of the active profile against real folders on disk. The table test builds a
 * store and a user-data folder for each row, scans the folder, then compares the scan's counts and
 * the profile found with the row. The second test checks the exact paths a scan returns and asks a
 * read-only store directly. Together they pin one rule: existing content withholds the answer
 * until a migration record names a profile that still exists.
 */
#include "profile_store/active_profile.h"
#include "test_support.h"

namespace {
using namespace profile_store;
using namespace profile_store_test;

// One row: a store, an installation's user-data folder, the scan and the answer.
struct Case {
  const char* name;
  std::vector<std::string> profiles;  // ids, created in this order
  // Matters only when profiles is not empty; otherwise no store.toml is written.
  std::string current;                // as store.toml names it
  // nullopt writes no record at all, a different case from a record that is not valid TOML.
  std::optional<std::string> record;  // profile_migration.toml text
  std::vector<std::string> content;   // "f:path" file, "d:path" folder, "l:path>target" folder link
  // Expected sizes of title_saves, title_profiles and achievement_files; title_saves holds title
  // folders, not the files in them.
  size_t saves, title_profiles, achievements;
  std::optional<std::string> answer;  // id, none
};

// With nothing to migrate the answer is the store's current profile, or the oldest one when
// current matches none. Content found by the scan turns the answer into none, unless the record
// names a profile in the store; the answer is then still the current one, so a record for A with
// current B gives B. A record that names a deleted profile, is broken TOML or holds an integer
// counts as no record.
const Case kCases[] = {
    {"no store", {}, "", std::nullopt, {}, 0, 0, 0, std::nullopt},
    {"no store, migrated record", {}, "", "profile = \"A\"\n", {}, 0, 0, 0, std::nullopt},
    {"empty installation", {"A", "B"}, "B", std::nullopt, {}, 0, 0, 0, "B"},
    {"current unknown: oldest", {"A", "B"}, "Z", std::nullopt, {}, 0, 0, 0, "A"},
    {"save to migrate", {"A"}, "A", std::nullopt, {"f:B13EBABEBABEBABE/5D3A0C72/a.sav"}, 1, 0, 0, std::nullopt},
    {"only empty save folders", {"A"}, "A", std::nullopt, {"d:B13EBABEBABEBABE/5D3A0C72/sub/deeper"}, 0, 0, 0, "A"},
    {"unlock file alone", {"A"}, "A", std::nullopt, {"f:achievements/5D3A0C72.toml"}, 0, 0, 1, std::nullopt},
    {"list, upper-case extension, folder",
     {"A"}, "A", std::nullopt,
     {"f:achievements/5D3A0C72.info.toml", "f:achievements/5D3A0C72.TOML", "d:achievements/11111111.toml/x",
      "f:achievements/5D3A0C7.toml", "f:achievements/notes.txt"},
     0, 0, 0, "A"},
    {"lower-case title profile", {"A"}, "A", std::nullopt, {"f:5d3a0c72/profile/User/x.dat"}, 0, 1, 0, std::nullopt},
    {"not title folders",
     {"A"}, "A", std::nullopt,
     {"f:5D3A0C7/profile/User/x.dat", "f:5D3A0C72X/profile/User/x.dat", "f:B13EBABEBABEBABE/5D3A0C7/a.sav",
      "f:5D3A0C72/profile/other.dat", "f:cache/x.bin"},
     0, 0, 0, "A"},
    {"linked save folder counts by target", {"A"}, "A", std::nullopt,
     {"f:elsewhere/save.dat", "l:B13EBABEBABEBABE/5D3A0C72>elsewhere"}, 1, 0, 0, std::nullopt},
    {"migrated into another profile", {"A", "B"}, "B", "profile = \"A\"\n",
     {"f:B13EBABEBABEBABE/5D3A0C72/a.sav"}, 1, 0, 0, "B"},
    {"record names a deleted profile", {"A"}, "A", "profile = \"GONE\"\n",
     {"f:B13EBABEBABEBABE/5D3A0C72/a.sav"}, 1, 0, 0, std::nullopt},
    {"record names a deleted profile, nothing left", {"A"}, "A", "profile = \"GONE\"\n", {}, 0, 0, 0, "A"},
    {"record not TOML", {"A"}, "A", "profile = = \"A\"\n", {"f:achievements/5D3A0C72.toml"}, 0, 0, 1,
     std::nullopt},
    {"record profile integer", {"A"}, "A", "profile = 5\n", {"f:achievements/5D3A0C72.toml"}, 0, 0, 1,
     std::nullopt},
    {"everything at once", {"A"}, "A", std::nullopt,
     {"f:B13EBABEBABEBABE/5D3A0C72/a.sav", "f:B13EBABEBABEBABE/AAAAAAAA/deep/b.sav", "f:5D3A0C72/profile/User/x",
      "f:achievements/5D3A0C72.toml", "f:achievements/AAAAAAAA.toml"},
     2, 1, 2, std::nullopt},
};

TEST(ActiveProfileTest, DecisionTable) {
  for (const Case& c : kCases) {
    ScratchDir dir;
    const fs::path root = dir / "store";
    const fs::path ud = dir / "userdata";
    fs::create_directories(ud);
    Store w;
    w.root = root;
    w.current = c.current;
    // Rising times make the first id the oldest: A gets 100 and B gets 101, so an unknown current
    // gives A.
    int64_t created = 100;
    for (const std::string& id : c.profiles) {
      Profile p;
      p.id = id;
      p.name = "name of " + id;
      p.created = created++;
      p.folder = root / "profiles" / id;
      fs::create_directories(p.folder);
      ASSERT_TRUE(WriteProfile(p));
    }
    // As written by a launcher; the current id may name no profile.
    if (!c.profiles.empty()) WriteText(root / "store.toml", StoreFileText(c.current, "t"));
    if (c.record) WriteText(ud / kMigrationRecordName, *c.record);
    for (const std::string& item : c.content) {
      // Drops the kind letter and its colon, leaving the path under the user-data folder.
      const std::string path = item.substr(2);
      if (item[0] == 'f') WriteText(ud / path, "data");
      if (item[0] == 'd') fs::create_directories(ud / path);
      if (item[0] == 'l') {
        const auto gt = path.find('>');
        // Creating a link does not create the folders above it.
        fs::create_directories((ud / path.substr(0, gt)).parent_path());
        fs::create_directory_symlink(ud / path.substr(gt + 1), ud / path.substr(0, gt));
      }
    }

    const InstallationData data = ScanInstallation(ud);
    EXPECT_EQ(data.title_saves.size(), c.saves) << c.name;
    EXPECT_EQ(data.title_profiles.size(), c.title_profiles) << c.name;
    EXPECT_EQ(data.achievement_files.size(), c.achievements) << c.name;

    // FindActiveProfile gets only the user-data folder, so this variable has to point at the row's
    // store before the call.
    ScopedEnv env("TAMBERLOW_RECOMPS_DIR", root.c_str());
    const auto answer = FindActiveProfile(ud);
    ASSERT_EQ(answer.has_value(), c.answer.has_value()) << c.name;
    if (answer) {
      EXPECT_EQ(answer->id, *c.answer) << c.name;
      EXPECT_EQ(answer->folder, root / "profiles" / *c.answer) << c.name;
      EXPECT_EQ(answer->name, "name of " + *c.answer) << c.name << ": the display name from its profile.toml";
    }
  }
}

TEST(ActiveProfileTest, ScanPathsAndReadOnlyStore) {
  ScratchDir dir;
  const fs::path ud = dir / "ud";
  WriteText(ud / "B13EBABEBABEBABE" / "5D3A0C72" / "a.sav", "x");
  WriteText(ud / "5D3A0C72" / "profile" / "User" / "b.dat", "x");
  WriteText(ud / "achievements" / "5D3A0C72.toml", "x");
  const InstallationData d = ScanInstallation(ud);
  // One file per kind: a save and a title profile are reported as their folder, an unlock file as
  // itself.
  EXPECT_EQ(d.title_saves, std::vector<fs::path>{ud / "B13EBABEBABEBABE" / "5D3A0C72"});
  EXPECT_EQ(d.title_profiles, std::vector<fs::path>{ud / "5D3A0C72" / "profile" / "User"});
  EXPECT_EQ(d.achievement_files, std::vector<fs::path>{ud / "achievements" / "5D3A0C72.toml"});
  EXPECT_TRUE(ScanInstallation({}).empty());
  EXPECT_TRUE(ScanInstallation(dir / "missing").empty());
  EXPECT_FALSE(HasAnyFile(ud / "achievements" / "5D3A0C72.toml"));  // a file is no folder
  EXPECT_TRUE(HasAnyFile(ud));

  // A store saved by a newer launcher still answers.
  const fs::path root = dir / "store";
  WriteText(root / "store.toml", "schema = 7\ncurrent = \"A\"\n");
  // Holds no id; the folder name is what makes this profile "A".
  WriteText(root / "profiles" / "A" / "profile.toml", "name = \"a\"\n");
  // The save written above is still there, so without this record the answer would be none.
  WriteText(ud / kMigrationRecordName, "profile = \"A\"\n");
  Store s = ReadStoreAt(root);
  ASSERT_TRUE(s.read_only);
  EXPECT_TRUE(IsMigrated(ud, s));
  const auto answer = FindActiveProfileIn(s, ud);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->id, "A");
  EXPECT_EQ(answer->name, "a");
}

}  // namespace
