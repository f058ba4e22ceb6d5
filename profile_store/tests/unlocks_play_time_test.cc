#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <vector>

#include "profile_store/clock.h"
#include "profile_store/play_time.h"
#include "profile_store/unlocks.h"
#include "test_support.h"

namespace {
using namespace profile_store;
using namespace profile_store_test;

TEST(UnlocksTest, ReadRules) {
  ScratchDir dir;
  WriteText(dir / "u.toml",
            "[unlocked.0]\nfiletime = 5\n"
            "[unlocked.abc]\nfiletime = 5\n"
            "[unlocked.7]\nfiletime = 1.5e3\n"
            "[unlocked.8]\nfiletime = 1.5\n"
            "[unlocked.9]\nfiletime = true\n"
            "[unlocked.10]\n"
            "[unlocked.11]\nfiletime = \"12\"\n"
            "[unlocked.12x]\nfiletime = 44\n"
            "[unlocked.99999999999]\nfiletime = 1\n"
            "[unlocked.4294967295]\nfiletime = 2\n");
  const UnlockMap m = ReadUnlocks(dir / "u.toml");
  const UnlockMap want{{7, 1500}, {8, 0}, {9, 1}, {10, 0}, {11, 0}, {12, 44}, {4294967295u, 2}};
  EXPECT_EQ(m, want);

  WriteText(dir / "v.toml", "unlocked = 5\n");
  EXPECT_TRUE(ReadUnlocks(dir / "v.toml").empty());
  WriteText(dir / "w.toml", "[unlocked]\n3 = 4\n");  // a value that is not a table reads 0
  EXPECT_EQ(ReadUnlocks(dir / "w.toml"), (UnlockMap{{3, 0}}));
  EXPECT_TRUE(ReadUnlocks(dir / "missing.toml").empty());
  UnlockMap keep{{1, 1}};
  ReadUnlocks(dir / "w.toml", keep);
  EXPECT_EQ(keep, (UnlockMap{{1, 1}, {3, 0}}));
}

TEST(UnlocksTest, GoldenBytesAndPaths) {
  ScratchDir dir;
  const UnlockMap m{{12, 133800000000000000}, {3, 0}, {4000000000u, -1}};
  const std::string text = UnlocksFileText(m);
  EXPECT_EQ(text,
            "# Achievement unlock state - managed by ReXGlue runtime\n\n"
            "[unlocked.3]\nfiletime = 0\n\n"
            "[unlocked.12]\nfiletime = 133800000000000000\n\n"
            "[unlocked.4000000000]\nfiletime = -1\n\n");
  WriteText(dir / "u.toml", text);
  ExpectTomlReadsAs(dir / "u.toml",
                    {{"unlocked",
                      {{"3", {{"filetime", 0}}},
                       {"12", {{"filetime", 133800000000000000}}},
                       {"4000000000", {{"filetime", -1}}}}}});
  EXPECT_EQ(ReadUnlocks(dir / "u.toml"), m);
  Profile p;
  p.folder = "/s/profiles/X";
  EXPECT_EQ(UnlocksFile(p, 0x5D3A0C72), fs::path("/s/profiles/X/achievements/5D3A0C72.toml"));
  EXPECT_EQ(PlayTimeFile("/s/profiles/X", 0xAB), fs::path("/s/profiles/X/games/000000AB.toml"));
}

// Runs the body with TZ set, restoring it afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) : env_("TZ", tz) { tzset(); }
  ~ScopedTimeZone() { tzset(); }

 private:
  ScopedEnv env_;
};

// The Unix time of a local wall-clock moment in the current zone.
int64_t Local(int y, int mo, int d, int h, int mi, int s) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  t.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&t));
}

TEST(PlayTimeTest, GoldenBytesAndReadBack) {
  ScratchDir dir;
  ScopedTimeZone tz("UTC0");
  const int64_t start = 1766361600;  // 2025-12-22 00:00:00 UTC
  ASSERT_TRUE(AddPlayTime(dir.path(), 0x5D3A0C72, start, start + 45, true));
  const fs::path f = dir / "games" / "5D3A0C72.toml";
  EXPECT_EQ(ReadText(f),
            "# The time played in this game with this profile, counted by its launcher.\n"
            "seconds = 45\n"
            "first = 1766361600\n"
            "last = 1766361645\n"
            "sessions = 1\n"
            "\n[days]\n"
            "\"2025-12-22\" = 45\n");
  // A key that is not a date is kept and written back.
  WriteText(f, ReadText(f) + "\"odd \\\"key\\\"\" = 7\n");
  ASSERT_TRUE(AddPlayTime(dir.path(), 0x5D3A0C72, start + 100, start + 160, false));
  const PlayTime pt = ReadPlayTime(f);
  EXPECT_EQ(pt.seconds, 105);
  EXPECT_EQ(pt.first, start);
  EXPECT_EQ(pt.last, start + 160);
  EXPECT_EQ(pt.sessions, 1);
  EXPECT_EQ(pt.days, (std::map<std::string, int64_t>{{"2025-12-22", 105}, {"odd \"key\"", 7}}));
  ExpectTomlReadsAs(f, {{"seconds", 105},
                        {"first", start},
                        {"last", start + 160},
                        {"sessions", 1},
                        {"days", {{"2025-12-22", 105}, {"odd \"key\"", 7}}}});
  EXPECT_EQ(PlayTimeFileText(pt), ReadText(f));
}

TEST(PlayTimeTest, ReadRulesAndClamping) {
  ScratchDir dir;
  WriteText(dir / "p.toml",
            "seconds = 9223372036854775800\nfirst = 3.0\nlast = true\nsessions = 99999999999\n"
            "[days]\n\"2026-01-01\" = 9223372036854775800\nbad = \"x\"\nf = 2.5\nb = false\n");
  PlayTime pt = ReadPlayTime(dir / "p.toml");
  EXPECT_EQ(pt.first, 3);
  EXPECT_EQ(pt.last, 1);
  EXPECT_EQ(pt.sessions, INT32_MAX);  // clamped, not cut to its low bits
  EXPECT_EQ(pt.days, (std::map<std::string, int64_t>{{"2026-01-01", 9223372036854775800}, {"b", 0}}));
  EXPECT_EQ(ReadPlayTime(dir / "missing.toml").seconds, 0);

  // Adding to near-full totals saturates instead of wrapping to negative.
  ScopedTimeZone tz("UTC0");
  const fs::path folder = dir / "prof";
  WriteText(PlayTimeFile(folder, 1),
            "seconds = 9223372036854775800\nsessions = 2147483647\n[days]\n\"2026-01-01\" = 9223372036854775800\n");
  const int64_t day = 1767225600;  // 2026-01-01 00:00 UTC
  ASSERT_TRUE(AddPlayTime(folder, 1, day, day + 1000, true));
  pt = ReadPlayTime(PlayTimeFile(folder, 1));
  EXPECT_EQ(pt.seconds, INT64_MAX);
  EXPECT_EQ(pt.sessions, INT32_MAX);
  EXPECT_EQ(pt.days["2026-01-01"], INT64_MAX);
}

TEST(PlayTimeTest, RefusalsAndFailedWrite) {
  ScratchDir dir;
  EXPECT_FALSE(AddPlayTime(dir.path(), 1, 10, 10, true));
  EXPECT_FALSE(AddPlayTime(dir.path(), 1, 11, 10, true));
  EXPECT_FALSE(AddPlayTime({}, 1, 10, 20, true));
  EXPECT_FALSE(fs::exists(dir / "games"));
  BlockWithFile(dir / "games");
  const PlayTimeWrite blocked = AddPlayTime(dir.path(), 1, 10, 20, true);
  EXPECT_FALSE(blocked.ok);
  EXPECT_NE(blocked.error.find("Not a directory"), std::string::npos) << blocked.error;
}

// Hours in a file that does not parse are never written over: the file is
// kept aside whole, and what of it can still be read line by line carries on.
TEST(PlayTimeTest, AFileThatCannotBeReadIsKeptAndItsTotalCarriedOver) {
  ScratchDir dir;
  const fs::path file = PlayTimeFile(dir.path(), 0x5D3A0C72);
  struct Case {
    const char* name;
    std::string bytes;
    bool carried;
    PlayTime want;  // after 60 s more, counted as a run
  } cases[] = {
      {"a day written twice", "seconds = 36000\nfirst = 1\nlast = 2\nsessions = 9\n\n[days]\n\"2026-12-20\" = 18000\n"
                              "\"2026-12-20\" = 18000\n",
       true, {36060, 1, 160, 10, {{"2026-12-20", 18000}, {"1970-01-01", 60}}}},
      {"cut short in a day", "seconds = 7200\nsessions = 3\n[days]\n\"2026-12-20\" = 72\n\"2026-12-2", true,
       {7260, 100, 160, 4, {{"2026-12-20", 72}, {"1970-01-01", 60}}}},
      {"no total left", "secon\xFF =", false, {60, 100, 160, 1, {{"1970-01-01", 60}}}},
  };
  ScopedTimeZone tz("UTC0");
  int64_t second = 1766400000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(file, c.bytes);
    ScopedClockForTesting clock([&] { return second; });
    const PlayTimeWrite w = AddPlayTime(dir.path(), 0x5D3A0C72, 100, 160, true);
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_EQ(w.set_aside, fs::path(file.string() + ".unreadable-" + std::to_string(second)));
    EXPECT_TRUE(ReadText(w.set_aside) == c.bytes);
    EXPECT_EQ(w.carried_over, c.carried);
    EXPECT_EQ(EarlierPlayTimeSetAside(file), w.set_aside);
    const PlayTime now = ReadPlayTime(file);
    EXPECT_EQ(now.seconds, c.want.seconds);
    EXPECT_EQ(now.first, c.want.first);
    EXPECT_EQ(now.last, c.want.last);
    EXPECT_EQ(now.sessions, c.want.sessions);
    EXPECT_EQ(now.days, c.want.days);
    ++second;
  }
  // The same second again: a name of its own beside the first one.
  WriteText(file, "=");
  ScopedClockForTesting clock([&] { return second - 1; });
  const PlayTimeWrite w = AddPlayTime(dir.path(), 0x5D3A0C72, 200, 230, true);
  ASSERT_TRUE(w.ok) << w.error;
  EXPECT_EQ(w.set_aside, fs::path(file.string() + ".unreadable-" + std::to_string(second - 1) + "-2"));
  EXPECT_EQ(ReadText(w.set_aside), "=");
}

// A play-time file that cannot be read stays under its name until the new
// one is whole: a write that fails after keeping it aside loses none of its
// hours, which carry over at the next write that succeeds.
TEST(PlayTimeTest, AFailedWriteAfterKeepingTheFileAsideLeavesItInPlace) {
  ScratchDir dir;
  const fs::path file = PlayTimeFile(dir.path(), 0x5D3A0C72);
  const std::string damaged = "seconds = 36000\nsessions = 9\n[days]\n\"2026-12-2";
  WriteText(file, damaged);
  ScopedTimeZone tz("UTC0");
  ScopedClockForTesting clock([] { return int64_t{1766400000}; });
  {
    const BlockedWrites blocked(file);
    const PlayTimeWrite w = AddPlayTime(dir.path(), 0x5D3A0C72, 100, 160, true);
    EXPECT_FALSE(w.ok);
    EXPECT_TRUE(w.set_aside.empty()) << w.set_aside;
  }
  EXPECT_EQ(ReadText(file), damaged);
  EXPECT_TRUE(EarlierPlayTimeSetAside(file).empty());
  const PlayTimeWrite w = AddPlayTime(dir.path(), 0x5D3A0C72, 100, 160, true);
  ASSERT_TRUE(w.ok) << w.error;
  EXPECT_TRUE(w.carried_over);
  EXPECT_EQ(ReadText(w.set_aside), damaged);
  EXPECT_EQ(ReadPlayTime(file).seconds, 36060);
}

// Several processes (two launchers, the game) adding time to one file at
// once: each read-modify-write holds the file's lock, so no addition is lost.
TEST(PlayTimeTest, ProcessesAddingAtOnceLoseNothing) {
  ScratchDir dir;
  constexpr int kProcesses = 6, kEach = 25;
  RunInProcesses(kProcesses, [&](int) {
    bool ok = true;
    for (int i = 0; i < kEach; ++i) ok = AddPlayTime(dir.path(), 7, 1000 + i, 1002 + i, true) && ok;
    return ok;
  });
  const PlayTime pt = ReadPlayTime(PlayTimeFile(dir.path(), 7));
  EXPECT_EQ(pt.sessions, kProcesses * kEach);
  EXPECT_EQ(pt.seconds, 2 * kProcesses * kEach);
}

// Splitting a stretch at local midnights, daylight saving nights included.
TEST(PlayTimeTest, DaySplittingAcrossTimeZones) {
  struct Case {
    const char* tz;
    int start[6];
    int64_t length;
    std::map<std::string, int64_t> days;
  } cases[] = {
      {"UTC0", {2026, 12, 21, 23, 59, 30}, 60, {{"2026-12-21", 30}, {"2026-12-22", 30}}},
      {"Europe/Berlin", {2026, 12, 21, 23, 59, 30}, 60, {{"2026-12-21", 30}, {"2026-12-22", 30}}},
      {"America/New_York", {2026, 1, 31, 23, 0, 0}, 7200, {{"2026-01-31", 3600}, {"2026-02-01", 3600}}},
      {"Asia/Kolkata", {2026, 12, 31, 23, 30, 0}, 3600, {{"2026-12-31", 1800}, {"2027-01-01", 1800}}},
      // A whole day when summer time ends has 25 real hours, when it begins 23.
      {"Europe/Berlin", {2026, 10, 25, 0, 0, 0}, 25 * 3600, {{"2026-10-25", 25 * 3600}}},
      {"Europe/Berlin", {2026, 3, 29, 0, 0, 0}, 23 * 3600 + 60, {{"2026-03-29", 23 * 3600}, {"2026-03-30", 60}}},
      {"America/New_York", {2026, 11, 1, 22, 0, 0}, 4 * 3600, {{"2026-11-01", 2 * 3600}, {"2026-11-02", 2 * 3600}}},
      // Summer time that begins at midnight: that day starts at 01:00.
      {"America/Santiago", {2026, 9, 5, 23, 30, 0}, 3600, {{"2026-09-05", 1800}, {"2026-09-06", 1800}}},
      {"Australia/Lord_Howe", {2026, 4, 4, 23, 0, 0}, 26 * 3600,
       {{"2026-04-04", 3600}, {"2026-04-05", 24 * 3600 + 1800}, {"2026-04-06", 1800}}},
      {"Pacific/Kiritimati", {2026, 6, 1, 12, 0, 0}, 3 * 86400,
       {{"2026-06-01", 43200}, {"2026-06-02", 86400}, {"2026-06-03", 86400}, {"2026-06-04", 43200}}},
  };
  for (const Case& c : cases) {
    if (std::string(c.tz).find('/') != std::string::npos) {
      // Without the zone file the C library would quietly use UTC.
      ASSERT_TRUE(fs::exists(fs::path("/usr/share/zoneinfo") / c.tz)) << c.tz << ": tzdata is missing";
    }
    ScopedTimeZone tz(c.tz);
    ScratchDir dir;
    const int64_t start = Local(c.start[0], c.start[1], c.start[2], c.start[3], c.start[4], c.start[5]);
    ASSERT_TRUE(AddPlayTime(dir.path(), 0x5D3A0C72, start, start + c.length, true)) << c.tz;
    const PlayTime pt = ReadPlayTime(PlayTimeFile(dir.path(), 0x5D3A0C72));
    EXPECT_EQ(pt.days, c.days) << c.tz << " from " << start;
    EXPECT_EQ(pt.seconds, c.length) << c.tz;
  }
}

}  // namespace
