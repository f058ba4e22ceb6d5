#include "profile_store/clock.h"
#include "profile_store/file_rules.h"
#include "profile_store/store.h"
#include "fsv_test/killed_writer.h"
#include "test_support.h"

namespace {
using namespace profile_store;
using namespace profile_store_test;

Profile MakeProfile(const fs::path& root, std::string id, int64_t created, int64_t last_used) {
  Profile p;
  p.id = std::move(id);
  p.name = "P " + p.id;
  p.avatar = "cat";
  p.created = created;
  p.last_used = last_used;
  p.folder = root / "profiles" / p.id;
  return p;
}

// A store on disk with the given profiles and current id.
Store WriteStore(const fs::path& root, const std::vector<Profile>& profiles, const std::string& current) {
  Store s;
  s.root = root;
  s.current = current;
  for (const Profile& p : profiles) {
    EXPECT_TRUE(WriteProfile(p));
  }
  EXPECT_TRUE(s.Save("3.35.1"));
  return ReadStoreAt(root);
}

TEST(StoreFilesTest, GoldenBytesAndBothReaders) {
  ScratchDir dir;
  Store s;
  s.root = dir.path();
  s.current = "0123456789ABCDEF";
  WriteText(dir / "profiles" / s.current / "profile.toml", "");  // store.toml names profiles that are there
  ASSERT_TRUE(s.Save("3.35.1 \"beta\"\\x"));
  EXPECT_EQ(ReadText(dir / "store.toml"),
            "# The players' profiles of the recompilations' launchers (Larkspire's profile_store).\n"
            "schema = 1\n"
            "current = \"0123456789ABCDEF\"\n"
            "writer = \"3.35.1 \\\"beta\\\"\\\\x\"\n");
  ExpectTomlReadsAs(dir / "store.toml",
                    {{"schema", 1}, {"current", "0123456789ABCDEF"}, {"writer", "3.35.1 \"beta\"\\x"}});

  Profile p = MakeProfile(dir.path(), "0123456789ABCDEF", 1700000000, -5);
  p.name = "Tab\there";
  p.motto = "say \"hi\"\x01\x7F";
  p.color = -7;
  p.showcase = {"a", "b\\", "c", "dropped"};
  // Written the way every launcher changes a profile.
  const auto take_fields = [&](Profile& on_disk) { on_disk = p; };
  ASSERT_TRUE(s.ChangeProfile(p.id, take_fields));
  const fs::path pf = p.folder / "profile.toml";
  EXPECT_EQ(ReadText(pf),
            "name = \"Tab\\there\"\n"
            "motto = \"say \\\"hi\\\"\\u0001\\u007F\"\n"
            "avatar = \"cat\"\n"
            "color = -7\n"
            "created = 1700000000\n"
            "last_used = -5\n"
            "showcase = [\"a\", \"b\\\\\", \"c\"]\n");
  ExpectTomlReadsAs(pf, {{"name", "Tab\there"},
                         {"motto", "say \"hi\"\x01\x7F"},
                         {"avatar", "cat"},
                         {"color", -7},
                         {"created", 1700000000},
                         {"last_used", -5},
                         {"showcase", {"a", "b\\", "c"}}});
  Store back = ReadStoreAt(dir.path());
  ASSERT_EQ(back.profiles.size(), 1u);
  EXPECT_EQ(back.profiles[0].motto, p.motto);
  EXPECT_EQ(back.profiles[0].showcase, (std::vector<std::string>{"a", "b\\", "c"}));
  EXPECT_EQ(back.profiles[0].folder, p.folder);
  EXPECT_EQ(back.writer, "3.35.1 \"beta\"\\x");

  p.showcase.clear();
  ASSERT_TRUE(s.ChangeProfile(p.id, take_fields));
  EXPECT_NE(ReadText(pf).find("\nshowcase = []\n"), std::string::npos);
}

TEST(ReadStoreTest, StoreFileRules) {
  struct Case {
    const char* name;
    std::optional<std::string> store_toml;  // none: no file
    bool has_file, read_only;
    std::string current;
    std::string problem;  // the start of store_file_problem; empty: none
  } cases[] = {
      {"no file", std::nullopt, false, false, "A", ""},
      {"invalid", "schema = = 2", false, false, "A", "store.toml is not valid TOML (line 1: "},
      {"schema 1", "schema = 1\ncurrent = \"B\"\nwriter = \"w\"", true, false, "B", ""},
      {"schema 2", "schema = 2\ncurrent = \"B\"", true, true, "B", ""},
      {"schema 2.0", "schema = 2.0\ncurrent = \"B\"", true, true, "B", ""},
      {"schema large", "schema = 900", true, true, "A", ""},
      {"schema 2, its own kind of current", "schema = 2\ncurrent = { id = \"B\" }", true, true, "A", ""},
      // A key of the wrong type would be written back as its default.
      {"schema 1.5", "schema = 1.5", false, false, "A", "store.toml: schema is not a whole number"},
      {"schema true", "schema = true", true, false, "A", ""},
      {"schema text", "schema = \"9\"", false, false, "A", "store.toml: schema is not a whole number"},
      {"current unknown", "current = \"ZZ\"", true, false, "A", ""},  // the oldest becomes current
      {"current integer", "current = 5", false, false, "A", "store.toml: current is not a text"},
      {"writer table", "writer = {}", false, false, "A", "store.toml: writer is not a text"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    ASSERT_TRUE(WriteProfile(MakeProfile(dir.path(), "B", 20, 0)));
    ASSERT_TRUE(WriteProfile(MakeProfile(dir.path(), "A", 10, 0)));
    if (c.store_toml) WriteText(dir / "store.toml", *c.store_toml + "\n");
    const std::string before = c.store_toml ? ReadText(dir / "store.toml") : "";
    Store s = ReadStoreAt(dir.path());
    EXPECT_EQ(s.has_file, c.has_file) << c.name;
    EXPECT_EQ(s.read_only, c.read_only) << c.name;
    EXPECT_EQ(s.current, c.current) << c.name;
    EXPECT_EQ(s.store_file_problem.rfind(c.problem, 0), 0u) << c.name << ": " << s.store_file_problem;
    EXPECT_EQ(s.store_file_problem.empty(), c.problem.empty()) << c.name;
    // The oldest profile only stands in when the player's choice cannot be read.
    EXPECT_EQ(s.current_stands_in, !c.problem.empty()) << c.name;
    ASSERT_EQ(s.profiles.size(), 2u) << c.name;
    EXPECT_EQ(s.profiles[0].id, "A") << c.name;  // sorted by created
    ASSERT_NE(s.Current(), nullptr);
    EXPECT_EQ(s.Current()->id, c.current);
    // The fallback current is decided in memory only.
    if (c.store_toml) EXPECT_EQ(ReadText(dir / "store.toml"), before) << c.name;
    else EXPECT_FALSE(fs::exists(dir / "store.toml")) << c.name;
  }
}

// A store.toml that is there but cannot be read is never written over: the
// first change keeps it whole beside the new one and says where.
TEST(StoreWritesTest, AStoreFileThatCannotBeReadIsKeptAsideNeverWrittenOver) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string problem;  // the start of what the record says
  } cases[] = {
      {"cut short", "# The players' profiles\nschema = 1\ncurrent = \"A", "store.toml is not valid TOML (line 3: "},
      {"not text", std::string("\x00\xFF\xFE\x01schema\x00", 10), "store.toml is not valid TOML (line 1: "},
      {"a key of another type", "schema = 1\ncurrent = 7\n", "store.toml: current is not a text"},
      // A newer launcher's file in a form this reader does not know.
      {"newer syntax", "schema = 3\ncurrent = {\n  id = \"B\",\n}\n", "store.toml is not valid TOML (line "},
      {"larger than the bound", "schema = 1\n" + std::string(kStoreFileLimit, '#'),
       "store.toml is larger than 16 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ASSERT_TRUE(WriteProfile(MakeProfile(dir.path(), "A", 10, 0)));
    ASSERT_TRUE(WriteProfile(MakeProfile(dir.path(), "B", 20, 0)));
    WriteText(dir / "store.toml", c.bytes);
    Store s = ReadStoreAt(dir.path());
    EXPECT_EQ(s.store_file_problem.rfind(c.problem, 0), 0u) << s.store_file_problem;
    EXPECT_FALSE(s.read_only);
    ScopedClockForTesting clock([] { return int64_t{1766400000}; });
    std::string why;
    ASSERT_TRUE(s.MakeCurrent("B", "3.35.1", &why)) << why;
    const fs::path aside = dir / "store.toml.unreadable-1766400000";
    EXPECT_EQ(s.store_file_set_aside, aside);
    EXPECT_TRUE(ReadText(aside) == c.bytes) << "the file kept aside is the one that was there";
    EXPECT_EQ(ReadText(dir / "store.toml"), StoreFileText("B", "3.35.1"));
    EXPECT_TRUE(s.store_file_problem.empty());
    EXPECT_FALSE(s.current_stands_in);
    EXPECT_EQ(s.current, "B");
  }
  // Something else than a file in its place is not moved: the change is refused.
  ScratchDir dir;
  ASSERT_TRUE(WriteProfile(MakeProfile(dir.path(), "A", 10, 0)));
  fs::create_directories(dir / "store.toml" / "the player's");
  Store s = ReadStoreAt(dir.path());
  std::string why;
  EXPECT_FALSE(s.MakeCurrent("A", "3.35.1", &why));
  EXPECT_EQ(why, "store.toml could not be written (store.toml is a folder; it is kept as it is)");
  EXPECT_TRUE(fs::is_directory(dir / "store.toml" / "the player's"));
}

// A store.toml that cannot be read stays where it is until the new one is
// whole: when the write after keeping it aside fails (a full disk, or a kill
// in between), the player's file is still store.toml, still told, and no
// other profile stands in as if nothing had been there.
TEST(StoreWritesTest, AFailedWriteAfterKeepingTheStoreFileAsideLeavesItInPlace) {
  ScratchDir dir;
  ASSERT_TRUE(WriteProfile(MakeProfile(dir.path(), "A", 10, 0)));
  ASSERT_TRUE(WriteProfile(MakeProfile(dir.path(), "B", 20, 0)));
  const std::string damaged = "schema = 1\ncurrent = \"B";
  WriteText(dir / "store.toml", damaged);
  Store s = ReadStoreAt(dir.path());
  ScopedClockForTesting clock([] { return int64_t{1766400000}; });
  {
    const BlockedWrites blocked(dir / "store.toml");
    std::string why;
    EXPECT_FALSE(s.MakeCurrent("B", "3.35.1", &why));
    EXPECT_EQ(why.rfind("store.toml could not be written (cannot create a temporary file beside ", 0), 0u) << why;
  }
  EXPECT_EQ(ReadText(dir / "store.toml"), damaged);
  EXPECT_FALSE(fs::exists(dir / "store.toml.unreadable-1766400000")) << "no copy is left of a change not made";
  const Store after = ReadStoreAt(dir.path());
  EXPECT_FALSE(after.store_file_problem.empty());
  EXPECT_TRUE(after.current_stands_in);
  // The next change that can write keeps it aside and writes the new one.
  std::string why;
  ASSERT_TRUE(s.MakeCurrent("B", "3.35.1", &why)) << why;
  EXPECT_EQ(ReadText(dir / "store.toml.unreadable-1766400000"), damaged);
  EXPECT_EQ(ReadText(dir / "store.toml"), StoreFileText("B", "3.35.1"));
}

// A profile folder whose profile.toml cannot be read is listed as damaged,
// kept whole, and refused every change; while store.toml names it, the
// oldest readable profile only stands in.
TEST(ReadStoreTest, DamagedProfilesAreListedAndKept) {
  struct Case {
    const char* name;
    std::optional<std::string> profile_toml;  // none: missing
    std::string reason;
  } cases[] = {
      {"not TOML", "name = \"Ann\nmotto", "profile.toml is not valid TOML (line 1: "},
      {"not text", std::string("\x01\x00\xFF", 3), "profile.toml is not valid TOML (line 1: "},
      {"missing beside the saves", std::nullopt, "profile.toml is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ASSERT_TRUE(WriteProfile(MakeProfile(dir.path(), "B", 20, 0)));
    const fs::path ann = dir / "profiles" / "ANN";
    WriteText(ann / "B13EBABEBABEBABE" / "5D3A0C72" / "a.sav", "Ann's save");
    if (c.profile_toml) WriteText(ann / "profile.toml", *c.profile_toml);
    WriteText(dir / "store.toml", StoreFileText("ANN", "3.35.1"));
    fs::create_directories(dir / "profiles" / "EMPTY");  // what a failed creation leaves: nobody's

    Store s = ReadStoreAt(dir.path());
    ASSERT_EQ(s.damaged.size(), 1u);
    EXPECT_EQ(s.damaged[0].id, "ANN");
    EXPECT_EQ(s.damaged[0].folder, ann);
    EXPECT_EQ(s.damaged[0].reason.rfind(c.reason, 0), 0u) << s.damaged[0].reason;
    EXPECT_EQ(s.named_current, "ANN");
    EXPECT_EQ(s.current, "B");
    EXPECT_TRUE(s.current_stands_in);

    std::string why;
    EXPECT_FALSE(s.ChangeProfile("ANN", [](Profile& p) { p.name = "x"; }, &why));
    EXPECT_NE(why.find("cannot be read"), std::string::npos) << why;
    EXPECT_FALSE(s.MakeCurrent("ANN", "3.35.1", &why));
    EXPECT_FALSE(s.DeleteProfile("ANN", "3.35.1", &why));
    EXPECT_EQ(ReadText(ann / "B13EBABEBABEBABE" / "5D3A0C72" / "a.sav"), "Ann's save");
    if (c.profile_toml) EXPECT_TRUE(ReadText(ann / "profile.toml") == *c.profile_toml);
    else EXPECT_FALSE(fs::exists(ann / "profile.toml"));
    EXPECT_EQ(ReadText(dir / "store.toml"), StoreFileText("ANN", "3.35.1"));

    // The player chooses: the stand-in becomes the current profile.
    ASSERT_TRUE(s.MakeCurrent("B", "3.35.1", &why)) << why;
    EXPECT_FALSE(s.current_stands_in);
    EXPECT_EQ(s.damaged.size(), 1u) << "still listed";
  }
}

TEST(ReadStoreTest, ProfileFileRules) {
  ScratchDir dir;
  WriteText(dir / "profiles" / "P1" / "profile.toml",
            "color = 3.0\ncreated = true\nlast_used = 1.5\nshowcase = [\"a\", 5, \"b\", \"c\", \"d\"]\n");
  WriteText(dir / "profiles" / "P2" / "profile.toml",
            "name = 1\navatar = \"owl\"\ncolor = 4294967295\nshowcase = \"x\"\n");
  WriteText(dir / "profiles" / "P3" / "profile.toml", "name = = broken\n");  // invalid: damaged
  fs::create_directories(dir / "profiles" / "P4");                         // empty, no file: skipped
  WriteText(dir / "profiles" / "plainfile", "name = \"x\"\n");             // not a folder
  // A link to a folder elsewhere is a profile, named after the link.
  WriteText(dir / "elsewhere" / "profile.toml", "name = \"Linked\"\ncreated = 5\n");
  fs::create_directory_symlink(dir / "elsewhere", dir / "profiles" / "LINK");

  Store s = ReadStoreAt(dir.path());
  ASSERT_EQ(s.profiles.size(), 3u);
  const Profile* p1 = s.Find("P1");
  ASSERT_TRUE(p1);
  EXPECT_EQ(p1->name, "");
  EXPECT_EQ(p1->avatar, "fox");
  EXPECT_EQ(p1->color, 3);
  EXPECT_EQ(p1->created, 1);
  EXPECT_EQ(p1->last_used, 0);
  EXPECT_EQ(p1->showcase, (std::vector<std::string>{"a", "b", "c"}));
  const Profile* p2 = s.Find("P2");
  ASSERT_TRUE(p2);
  EXPECT_EQ(p2->avatar, "owl");
  EXPECT_EQ(p2->color, -1);  // low 32 bits
  EXPECT_TRUE(p2->showcase.empty());
  const Profile* link = s.Find("LINK");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->name, "Linked");
  EXPECT_EQ(link->folder, dir / "profiles" / "LINK");
  EXPECT_FALSE(s.Find("p1"));  // byte for byte
  EXPECT_FALSE(s.Find(""));
  ASSERT_EQ(s.damaged.size(), 1u);
  EXPECT_EQ(s.damaged[0].id, "P3");
}

// Writers of the store killed mid-write leave their temporaries in the root,
// in profile folders (current or not) and in a game's folders; opening the
// store removes them, and leaves those of writers still running.
TEST(ReadStoreTest, OpeningRemovesTemporariesOfKilledWriters) {
  ScratchDir dir;
  WriteText(dir / "profiles" / "P1" / "profile.toml", "name = \"One\"\ncreated = 1\n");
  WriteText(dir / "profiles" / "P2" / "profile.toml", "name = \"Two\"\ncreated = 2\n");
  WriteText(dir / "store.toml", "schema = 1\ncurrent = \"P1\"\n");
  fs::create_directories(dir / "games" / "4D5307E6" / "achievements");
  fs::create_directories(dir / "profiles" / "P2" / "games");
  const std::vector<fs::path> stale = fsvtest::KillWriterMidWrite(
      {dir / "store.toml", dir / "profiles" / "P1" / "profile.toml", dir / "profiles" / "P2" / "profile.toml",
       dir / "profiles" / "P2" / "games" / "4D5307E6.toml",
       dir / "games" / "4D5307E6" / "achievements" / "achievements.toml"});
  const fs::path running = dir / "profiles" / "P2" / "profile.toml.1-0.tmp";  // pid 1 runs
  WriteText(running, "x");

  const Store s = ReadStoreAt(dir.path());
  EXPECT_EQ(s.profiles.size(), 2u);
  EXPECT_EQ(s.current, "P1");
  for (const fs::path& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(running));
}

TEST(StoreRootTest, EnvironmentAndRoamingFolder) {
  ScratchDir dir;
  ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").c_str());
  {
    ScopedEnv env("TAMBERLOW_RECOMPS_DIR", "");
    EXPECT_EQ(StoreRoot(), dir / "config" / "Tamberlow Recomps");
  }
  {
    ScopedEnv env("TAMBERLOW_RECOMPS_DIR", nullptr);
    EXPECT_EQ(StoreRoot(), dir / "config" / "Tamberlow Recomps");
  }
  {
    ScopedEnv env("TAMBERLOW_RECOMPS_DIR", "/abs/store");
    EXPECT_EQ(StoreRoot(), "/abs/store");
  }
  {
    // A relative folder is resolved once: a later change of the working folder
    // does not move the store, and child processes inherit the absolute form.
    ScopedEnv env("TAMBERLOW_RECOMPS_DIR", "rel/store");
    const fs::path cwd = fs::current_path();
    fs::create_directories(dir / "work");
    fs::current_path(dir / "work");
    const fs::path first = StoreRoot();
    fs::current_path(cwd);
    EXPECT_EQ(first, fs::weakly_canonical(dir / "work").lexically_normal() / "rel" / "store");
    EXPECT_EQ(StoreRoot(), first);
    EXPECT_EQ(std::string(std::getenv("TAMBERLOW_RECOMPS_DIR")), first.string());
  }
  {
    ScopedEnv env("TAMBERLOW_RECOMPS_DIR", nullptr);
    ScopedEnv home("HOME", nullptr);
    ScopedEnv cfg("XDG_CONFIG_HOME", nullptr);
    // No roaming folder at all (getpwuid may still know a home; only check
    // that no store appears from nothing).
    Store s = ReadStoreAt({});
    EXPECT_TRUE(s.root.empty());
    EXPECT_FALSE(s.Save("w"));
    EXPECT_FALSE(s.CreateProfile("x", "fox", 0, "w"));
  }
}

TEST(CreateProfileTest, MakesStoreFromNothing) {
  ScratchDir dir;
  ScopedClockForTesting clock([] { return int64_t{1766000000}; });
  Store s = ReadStoreAt(dir / "new store");
  EXPECT_FALSE(s.has_file);
  bool saved = false;
  Profile* p = s.CreateProfile("  Ren\xC3\xA9  ", "fox", 4, "3.35.1", &saved);
  ASSERT_TRUE(p);
  EXPECT_TRUE(saved);
  EXPECT_EQ(p->id.size(), 16u);
  EXPECT_EQ(p->id.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(p->name, "Ren\xC3\xA9");
  EXPECT_EQ(p->created, 1766000000);
  EXPECT_EQ(p->last_used, 1766000000);
  EXPECT_TRUE(s.has_file);
  EXPECT_EQ(s.current, p->id);
  EXPECT_EQ(ReadText(dir / "new store" / "store.toml"), StoreFileText(p->id, "3.35.1"));
  EXPECT_EQ(ReadText(p->folder / "profile.toml"), ProfileFileText(*p));

  Store back = ReadStoreAt(dir / "new store");
  ASSERT_EQ(back.profiles.size(), 1u);
  EXPECT_EQ(back.profiles[0].name, "Ren\xC3\xA9");
  EXPECT_EQ(back.current, p->id);
}

TEST(CreateProfileTest, NamesAndCurrent) {
  std::string fffd15;
  for (int i = 0; i < 15; ++i) fffd15 += "\xEF\xBF\xBD";
  struct Case {
    std::string given;
    std::optional<std::string> kept;  // none: refused
  } cases[] = {
      {"    ", std::nullopt},
      {" \t\r\n", std::nullopt},
      {"abcdefghijklmnopqrst", "abcdefghijklmno"},
      {"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"
       "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4",
       "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"
       "\xC3\xA4\xC3\xA4"},
      // Bytes that start no character are one U+FFFD each, as every reader shows them.
      {std::string(100000, '\x80'), fffd15},
      {"Ann\xFF", "Ann\xEF\xBF\xBD"},
      {"abcdefghijklmn        x", "abcdefghijklmn"},  // cut, then trimmed again
  };
  ScratchDir dir;
  Store s = WriteStore(dir.path(), {MakeProfile(dir.path(), "OLD", 1, 1)}, "OLD");
  size_t made = 1;
  for (const Case& c : cases) {
    std::string why;
    Profile* p = s.CreateProfile(c.given, "fox", 0, "3.35.1", nullptr, &why);
    if (!c.kept) {
      EXPECT_EQ(p, nullptr);
      EXPECT_EQ(why, "a profile's name cannot be empty");
      continue;
    }
    ASSERT_TRUE(p) << why;
    ++made;
    EXPECT_EQ(p->name, *c.kept);
    EXPECT_EQ(ReadStoreAt(dir.path()).Find(p->id)->name, *c.kept);
    EXPECT_EQ(s.current, p->id);
    EXPECT_EQ(ReadStoreAt(dir.path()).current, p->id);
  }
  EXPECT_EQ(ReadStoreAt(dir.path()).profiles.size(), made);
  // A rename goes the same way.
  const std::string id = s.current;
  std::string why;
  EXPECT_FALSE(s.ChangeProfile(id, [](Profile& p) { p.name = "   "; }, &why));
  EXPECT_EQ(why, "a profile's name cannot be empty");
  ASSERT_TRUE(s.ChangeProfile(id, [](Profile& p) { p.name = std::string(40, '\x80'); }));
  EXPECT_EQ(s.Find(id)->name, fffd15);
}

TEST(CreateProfileTest, RefusalsAndFailures) {
  {  // read-only store: nothing created
    ScratchDir dir;
    WriteText(dir / "store.toml", "schema = 2\n");
    Store s = ReadStoreAt(dir.path());
    EXPECT_FALSE(s.CreateProfile("x", "fox", 0, "w"));
    EXPECT_FALSE(fs::exists(dir / "profiles"));
    EXPECT_EQ(ReadText(dir / "store.toml"), "schema = 2\n");
  }
  {  // profiles folder blocked by a file: none, nothing changed
    ScratchDir dir;
    BlockWithFile(dir / "profiles");
    Store s = ReadStoreAt(dir.path());
    EXPECT_FALSE(s.CreateProfile("x", "fox", 0, "w"));
    EXPECT_TRUE(s.profiles.empty());
    EXPECT_TRUE(s.current.empty());
    EXPECT_FALSE(fs::exists(dir / "store.toml"));
  }
  {  // store.toml cannot be replaced: the profile exists, so it is reported as made
    ScratchDir dir;
    fs::create_directories(dir / "store.toml" / "blocker");
    Store s = ReadStoreAt(dir.path());
    bool saved = true;
    Profile* p = s.CreateProfile("Made", "fox", 0, "w", &saved);
    ASSERT_TRUE(p);
    EXPECT_FALSE(saved);
    EXPECT_EQ(s.current, p->id);
    Store back = ReadStoreAt(dir.path());
    ASSERT_EQ(back.profiles.size(), 1u);
    EXPECT_EQ(back.profiles[0].name, "Made");
  }
}

TEST(StoreWritesTest, ReadOnlyAndRootlessStoresTouchNothing) {
  ScratchDir dir;
  Store w = WriteStore(dir.path(), {MakeProfile(dir.path(), "A", 1, 1), MakeProfile(dir.path(), "B", 2, 2)}, "A");
  WriteText(dir / "store.toml", "schema = 2\ncurrent = \"A\"\n");
  Store s = ReadStoreAt(dir.path());
  ASSERT_TRUE(s.read_only);
  const std::string profile_a = ReadText(s.profiles[0].folder / "profile.toml");
  EXPECT_FALSE(s.Save("w"));
  EXPECT_FALSE(s.ChangeProfile("A", [](Profile& p) { p.name = "x"; }));
  std::string why;
  EXPECT_FALSE(s.DeleteProfile("B", "w", &why));
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(ReadText(dir / "store.toml"), "schema = 2\ncurrent = \"A\"\n");
  EXPECT_EQ(ReadText(s.profiles[0].folder / "profile.toml"), profile_a);
  EXPECT_TRUE(fs::exists(dir / "profiles" / "B"));

  Store writable = ReadStoreAt(dir / "other");

  // A store whose folder is not there: only making a profile makes it.
  writable.profiles.push_back(s.profiles[0]);
  writable.current = s.profiles[0].id;
  EXPECT_FALSE(writable.Save("w"));
  EXPECT_FALSE(writable.ChangeProfile(writable.current, [](Profile&) {}, &why));
  EXPECT_EQ(why, "there is no profile folder");
  EXPECT_FALSE(writable.MakeCurrent(writable.current, "w"));
  EXPECT_FALSE(writable.DeleteProfile(writable.current, "w"));
  EXPECT_FALSE(fs::exists(dir / "other"));
}

class DeleteProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trash lives in the scratch folder (same filesystem as the store).
    data_home_.emplace("XDG_DATA_HOME", (dir_ / "data").c_str());
  }
  ScratchDir dir_;
  std::optional<ScopedEnv> data_home_;
};

TEST_F(DeleteProfileTest, NewCurrentByLastUsedAndTrash) {
  const fs::path root = dir_.path();
  Store s = WriteStore(root,
                       {MakeProfile(root, "A", 1, 50), MakeProfile(root, "B", 2, 90), MakeProfile(root, "C", 3, 90),
                        MakeProfile(root, "D", 4, 100)},
                       "D");
  std::string why;
  ASSERT_TRUE(s.DeleteProfile("D", "3.35.1", &why)) << why;
  EXPECT_EQ(s.current, "B");  // greatest last_used, the first of two equals
  EXPECT_EQ(s.profiles.size(), 3u);
  EXPECT_FALSE(fs::exists(root / "profiles" / "D"));
  EXPECT_TRUE(fs::exists(dir_ / "data" / "Trash" / "files" / "D" / "profile.toml"));
  EXPECT_TRUE(fs::exists(dir_ / "data" / "Trash" / "info" / "D.trashinfo"));
  EXPECT_EQ(ReadText(root / "store.toml"), StoreFileText("B", "3.35.1"));

  ASSERT_TRUE(s.DeleteProfile("A", "3.35.1"));  // not current: current stays
  EXPECT_EQ(s.current, "B");
  EXPECT_FALSE(s.DeleteProfile("nobody", "3.35.1", &why));
  ASSERT_TRUE(s.DeleteProfile("B", "3.35.1"));
  EXPECT_EQ(s.current, "C");
  EXPECT_FALSE(s.DeleteProfile("C", "3.35.1", &why));  // the last profile stays
  EXPECT_TRUE(fs::exists(root / "profiles" / "C" / "profile.toml"));
}

TEST_F(DeleteProfileTest, NoTrashMeansNoDelete) {
  const fs::path root = dir_.path();
  Store s = WriteStore(root, {MakeProfile(root, "A", 1, 1), MakeProfile(root, "B", 2, 2)}, "B");
  const std::string store_before = ReadText(root / "store.toml");
  BlockWithFile(dir_ / "data" / "Trash");  // nowhere to move it: refused, never removed for good
  std::string why;
  EXPECT_FALSE(s.DeleteProfile("B", "w", &why));
  EXPECT_NE(why.find("trash"), std::string::npos) << why;
  EXPECT_TRUE(fs::exists(root / "profiles" / "B" / "profile.toml"));
  EXPECT_EQ(s.profiles.size(), 2u);
  EXPECT_EQ(s.current, "B");
  EXPECT_EQ(ReadText(root / "store.toml"), store_before);
}

TEST_F(DeleteProfileTest, StoreFileFailureAfterTrash) {
  const fs::path root = dir_.path();
  Store s = WriteStore(root, {MakeProfile(root, "A", 1, 1), MakeProfile(root, "B", 2, 2)}, "B");
  fs::remove(root / "store.toml");
  fs::create_directories(root / "store.toml" / "x");
  std::string why;
  EXPECT_FALSE(s.DeleteProfile("B", "w", &why));
  EXPECT_FALSE(fs::exists(root / "profiles" / "B"));  // already in the trash
  EXPECT_EQ(s.profiles.size(), 1u);
  EXPECT_EQ(s.current, "A");
}

}  // namespace
