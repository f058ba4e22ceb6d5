/*
 * Tests how the achievement list, the unlock state and the title picture are found, read and, when
 * missing, written by a run of the main program. Each fixture test works in a temporary launcher
 * folder with HOME pointed beside it, so both the installation's folder and the Documents fallback
 * are under its control. Python scripts supply reference data, and a shell script takes the place
 * of the main program and notes its runs. Log lines are captured through a hook and compared,
 * since several outcomes show only there. The date tests at the end need no files.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>
#include <mutex>

#include "../content_test_support.h"
#include "launcher/content/achievements.h"
#include "launcher/content/content_hooks.h"
#include "launcher/content/disc_image.h"

namespace {

using namespace content_test;

// Guards g_log: the hook appends under it, and the fixture and the tests clear or search under it.
std::mutex g_log_mutex;
std::vector<std::string> g_log;
void CaptureLog(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  g_log.push_back(line);
}
// Compares whole lines, so a line with a changing part, such as a process number, has to be
// searched for by its prefix instead.
bool Logged(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  for (const auto& l : g_log)
    if (l == text) return true;
  return false;
}

// Empty means that no profile is active. SetUp clears it, so a profile set by one test does not
// reach the next.
fs::path g_profile_folder;
std::optional<fs::path> TestProfile(const fs::path&) {
  if (g_profile_folder.empty()) return std::nullopt;
  return g_profile_folder;
}

// Gives each test its own launcher folder, home folder, profile lookup and empty log. The lookup
// and the log hook are process-wide, so SetUp sets both anew before a test body runs.
class AchievementsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    // The Documents folder is expected at home/Documents below this value. XDG_CONFIG_HOME is
    // dropped as well, because user folder settings found through it could point elsewhere.
    setenv("HOME", (dir_ / "home").c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    launcher_ = dir_ / "launcher";
    fs::create_directories(launcher_);
    g_profile_folder.clear();
    launcher::SetActiveProfileLookup(&TestProfile);
    launcher::SetContentLog(&CaptureLog);
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log.clear();
  }
  void TearDown() override {
    setenv("HOME", old_home_.c_str(), 1);
    launcher::SetContentLog(nullptr);
  }
  fs::path Folder() const { return launcher_ / "userdata" / "achievements"; }

  // A stand-in for the main program: a script that notes each run and, when
  // asked to, writes a list.
  void InstallMainProgram(const std::string& body) {
    const fs::path exe = launcher_ / "FSVelvetineRecomp";
    // Each start appends one line, the working folder followed by the arguments, before the body
    // runs. Runs() can therefore show how often, where and with which options the program was
    // started, even when the body exits early or hangs.
    WriteText(exe, "#!/bin/sh\necho \"$PWD $*\" >> \"" + (launcher_ / "runs.txt").string() + "\"\n" + body);
    // The file is started as a program, so it needs the execute bit, which owner_all includes.
    fs::permissions(exe, fs::perms::owner_all);
  }
  // No file means no start, and reads as "", so a test can compare for zero runs in the same way
  // as for one.
  std::string Runs() const { return fs::exists(launcher_ / "runs.txt") ? ReadText(launcher_ / "runs.txt") : ""; }

  TempDir dir_;
  fs::path launcher_;
  std::string old_home_;
};

TEST_F(AchievementsTest, RecordsAndTotalsMatchTheListAsTomllibReadsIt) {
  // Has to come first: the list, the unlock state and expected.json that the rest of the test
  // reads all lie in this folder.
  RunPython("achievements.py", {Folder().string()});
  nlohmann::json expected = nlohmann::json::parse(ReadText(Folder() / "expected.json"));
  const fs::path unlock = Folder() / launcher::UnlockStateName(launcher::kGameTitleId);
  // The keys of expected.json are language numbers as text, hence the stoi below; the same files
  // are read once per language.
  for (auto& [language, want] : expected.items()) {
    SCOPED_TRACE("language " + language);
    std::optional<launcher::AchievementList> list =
        launcher::ReadAchievements(Folder(), launcher::kGameTitleId, unlock, std::stoi(language));
    ASSERT_TRUE(list.has_value());
    // Asserted, not just expected, because the loop uses the same index for both lists.
    ASSERT_EQ(list->achievements.size(), want["records"].size());
    for (size_t i = 0; i < list->achievements.size(); ++i) {
      const launcher::Achievement& a = list->achievements[i];
      const auto& r = want["records"][i];
      SCOPED_TRACE("record " + std::to_string(i));
      EXPECT_EQ(a.id, r["id"].get<int32_t>());
      EXPECT_EQ(a.gamerscore, r["gamerscore"].get<int32_t>());
      EXPECT_EQ(a.flags, r["flags"].get<int32_t>());
      EXPECT_EQ(a.label, r["label"].get<std::string>());
      EXPECT_EQ(a.description, r["description"].get<std::string>());
      EXPECT_EQ(a.unachieved_description, r["unachieved_description"].get<std::string>());
      EXPECT_EQ(a.unlock_time, r["unlock_time"].get<uint64_t>());
      EXPECT_EQ(a.icon_width, r["icon_width"].get<int32_t>());
      EXPECT_EQ(a.icon_height, r["icon_height"].get<int32_t>());
      // Four bytes a pixel. A record with an icon size of 0 x 0 must have no pixels at all.
      EXPECT_EQ(a.icon_pixels.size(), size_t(a.icon_width) * a.icon_height * 4);
    }
    EXPECT_EQ(list->unlocked, want["unlocked"].get<int32_t>());
    EXPECT_EQ(list->unlocked_gamerscore, want["unlocked_gamerscore"].get<int32_t>());
    EXPECT_EQ(list->gamerscore, want["gamerscore"].get<int32_t>());
  }
  // The red icon's pixels, decoded to RGBA.
  auto list = launcher::ReadAchievements(Folder(), launcher::kGameTitleId, unlock, 1);
  // The first icon is 3 x 2 pixels, so 24 bytes.
  ASSERT_EQ(list->achievements[0].icon_pixels.size(), 3u * 2 * 4);
  EXPECT_EQ(std::vector<uint8_t>(list->achievements[0].icon_pixels.begin(), list->achievements[0].icon_pixels.begin() + 4),
            (std::vector<uint8_t>{255, 0, 0, 255}));
  // Without an unlock state every achievement is locked.
  list = launcher::ReadAchievements(Folder(), launcher::kGameTitleId, Folder() / "none.toml", 1);
  EXPECT_EQ(list->unlocked, 0);
  // Only the icons' files: the same records, no pixels; the files are those
  // the decoded read took its pixels from.
  const auto decoded = launcher::ReadAchievements(Folder(), launcher::kGameTitleId, unlock, 1);
  const auto files =
      launcher::ReadAchievements(Folder(), launcher::kGameTitleId, unlock, 1, launcher::AchievementIcons::kFileOnly);
  ASSERT_EQ(files->achievements.size(), decoded->achievements.size());
  for (size_t i = 0; i < files->achievements.size(); ++i) {
    const launcher::Achievement& f = files->achievements[i];
    EXPECT_TRUE(f.icon_pixels.empty()) << i;
    EXPECT_EQ(f.icon_file, decoded->achievements[i].icon_file) << i;
    EXPECT_EQ(f.label, decoded->achievements[i].label) << i;
    // Goes one way only: decoded pixels require a file name, but a file name without pixels is
    // accepted, as for an icon that does not decode.
    if (!decoded->achievements[i].icon_pixels.empty()) {
      EXPECT_FALSE(f.icon_file.empty()) << i;
    }
  }
  // Icon files lie one folder below the list's own, so two steps up from the file lead back to it.
  EXPECT_EQ(files->achievements[0].icon_file.parent_path().parent_path(), Folder());
}

// Tells a missing list from an empty one: a file that is absent, does not parse or has no array
// gives no value, while an empty array is a list with no records. Then checks which label a
// language gets.
TEST_F(AchievementsTest, ListFilesThatCountAsMissingAndLanguageFallbacks) {
  struct Case {
    const char* what;
    // Null writes no file at all.
    const char* text;
    bool present;
  } cases[] = {
      {"no file", nullptr, false},
      {"not TOML", "achievements = [", false},
      {"no array", "achievements = 3", false},
      {"empty array", "achievements = []", true},
  };
  for (const Case& c : cases) {
    // Clears what the case before left, so that each one sees its own file or none.
    fs::remove_all(Folder());
    if (c.text) WriteText(Folder() / launcher::AchievementListName(launcher::kGameTitleId), c.text);
    // No case writes u.toml, so the result depends on the list file alone.
    auto list = launcher::ReadAchievements(Folder(), launcher::kGameTitleId, Folder() / "u.toml", 1);
    EXPECT_EQ(list.has_value(), c.present) << c.what;
  }
  // Without default_language, a French UI falls back to "en".
  WriteText(Folder() / launcher::AchievementListName(launcher::kGameTitleId),
            "achievements = [ { id = 1, label = { de = \"Hallo\", en = \"Hello\" } } ]");
  EXPECT_EQ(launcher::ReadAchievements(Folder(), launcher::kGameTitleId, {}, 4)->achievements[0].label, "Hello");
  // Language 3 has its own label here, which shows that "en" above came from the fallback and not
  // from ignoring the language.
  EXPECT_EQ(launcher::ReadAchievements(Folder(), launcher::kGameTitleId, {}, 3)->achievements[0].label, "Hallo");
  EXPECT_EQ(launcher::AchievementLanguageCode(10), "zh-Hans");
  // Numbers off either end of the known languages give "en" instead of an error.
  EXPECT_EQ(launcher::AchievementLanguageCode(13), "en");
  EXPECT_EQ(launcher::AchievementLanguageCode(-1), "en");
}

// Walks through the search order by adding one file at a time, so the order of the steps matters.
// The installation's folder is the answer while no list exists, a list in Documents moves it
// there, and a list in the installation's folder wins it back.
TEST_F(AchievementsTest, FoldersAndTheActiveProfilesUnlockState) {
  const fs::path documents = dir_ / "home" / "Documents" / "fsvelvetine" / "achievements";
  const std::string list_name = launcher::AchievementListName(launcher::kGameTitleId);
  EXPECT_EQ(list_name, "5D3A0C72.info.toml");
  EXPECT_EQ(launcher::AchievementsFolder(launcher_), Folder());
  WriteText(documents / list_name, "achievements = [ { id = 3, gamerscore = 5 } ]");
  EXPECT_EQ(launcher::AchievementsFolder(launcher_), documents);
  EXPECT_EQ(launcher::AchievementsFile(launcher_), documents);
  // The state's table name carries the achievement's id, so unlocked.3 belongs to the record with
  // id 3 above.
  WriteText(documents / "5D3A0C72.toml", "[unlocked.3]\nfiletime = 5\n");

  // Unlock state from the installation's folder without a profile...
  auto list = launcher::ReadTitleAchievements(launcher_, 1);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->achievements[0].unlock_time, 5u);
  // ...and from the profile once one is active; the list stays where it was.
  g_profile_folder = dir_ / "store" / "profiles" / "0123456789ABCDEF";
  // A different time, 77 against 5, tells which of the two state files was read.
  WriteText(g_profile_folder / "achievements" / "5D3A0C72.toml", "[unlocked.3]\nfiletime = 77\n");
  list = launcher::ReadTitleAchievements(launcher_, 1);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->achievements[0].unlock_time, 77u);

  // An empty list is enough to win, because the choice rests on the file being there.
  WriteText(Folder() / list_name, "achievements = []");
  EXPECT_EQ(launcher::AchievementsFolder(launcher_), Folder());
}

// Checks the order of the picture's sources: the package in the game data folder first, then
// title.png. The pictures differ in size, 4 x 3 against 8 x 2, so the width tells which was used.
TEST_F(AchievementsTest, TitlePictureFromThePackageElseTitlePng) {
  EXPECT_FALSE(launcher::ReadTitlePicture(launcher_).has_value());
  // title.png beside the list.
  RunPython("stfs.py", {(dir_ / "tmp_pkg").string(), "CON", "png:4:3:102030", "none"});
  std::string pkg = ReadText(dir_ / "tmp_pkg");
  // The package is built here just to obtain a valid PNG, cut out of its image place at 0x571A
  // with the full 16384 bytes.
  std::string png = pkg.substr(0x571A, 16384);
  // Drops what follows the image: the last chunk ends with the four letters IEND and a four-byte
  // checksum, hence 8.
  png.resize(png.find("IEND") + 8);
  WriteText(Folder() / "5D3A0C72" / "title.png", png);
  auto picture = launcher::ReadTitlePicture(launcher_);
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->image.width, 4);
  EXPECT_EQ(picture->image.height, 3);
  // The file's bytes are handed on unchanged beside the decoded image.
  EXPECT_EQ(std::string(picture->bytes.begin(), picture->bytes.end()), png);

  // The art package of the game data folder comes first.
  WriteText(launcher_ / "assets" / "default.xex", "x");
  RunPython("stfs.py", {(launcher_ / "assets" / "nxeart").string(), "LIVE", "png:8:2:FFFFFF", "none"});
  picture = launcher::ReadTitlePicture(launcher_);
  ASSERT_TRUE(picture.has_value());
  // The name of default.xex is all that GameDataFolder checks, so one byte of content was enough
  // to make assets the game data folder.
  EXPECT_EQ(picture->image.width, 8);
  // A package thumbnail that does not decode: title.png is not tried.
  RunPython("stfs.py", {(launcher_ / "assets" / "nxeart").string(), "LIVE", "size:200", "none"});
  EXPECT_FALSE(launcher::ReadTitlePicture(launcher_).has_value());
  // 18 bytes of a 16-bit PNM header crashed the icon check: refused.
  const std::string pnm("P6 512 512 65535\n", 18);
  EXPECT_FALSE(launcher::DecodePictureBytes(reinterpret_cast<const uint8_t*>(pnm.data()), pnm.size()).ok);
}

TEST_F(AchievementsTest, CacheJobRunsTheMainProgramOnceAndReadsAgain) {
  // Any other first argument ends the script before it writes a list. The relative paths work only
  // if the job starts the program in the launcher folder.
  InstallMainProgram("[ \"$1\" = \"--achievements_cache_only=true\" ] || exit 3\n"
                     "mkdir -p userdata/achievements\n"
                     "echo 'achievements = [ { id = 1, gamerscore = 9 } ]' > userdata/achievements/5D3A0C72.info.toml\n");
  launcher::AchievementsReadResult r = launcher::ReadAchievementsTask(launcher_, 1, false);
  ASSERT_TRUE(r.list.has_value());
  EXPECT_EQ(r.list->gamerscore, 9);
  // An exact match, so a second run would fail here as an extra line.
  EXPECT_EQ(Runs(), launcher_.string() + " --achievements_cache_only=true\n");
  EXPECT_TRUE(Logged("achievements: the list written"));

  // A present list (even an empty one) runs nothing, unless the first read
  // misses the title picture.
  fs::remove(launcher_ / "runs.txt");
  WriteText(Folder() / "5D3A0C72.info.toml", "achievements = []");
  r = launcher::ReadAchievementsTask(launcher_, 1, false);
  EXPECT_TRUE(r.list.has_value());
  EXPECT_EQ(Runs(), "");
  // The third argument says that the title picture is missing, which starts the job although the
  // list is present.
  r = launcher::ReadAchievementsTask(launcher_, 1, true);
  EXPECT_EQ(Runs(), launcher_.string() + " --achievements_cache_only=true\n");
}

// A list that is there is read once: the job run for a missing title
// picture has the picture written, and what it writes of the list waits for
// the next read.
TEST_F(AchievementsTest, AListThatIsThereIsReadOnceWhenThePictureIsMissing) {
  InstallMainProgram("echo 'achievements = [ { id = 1, gamerscore = 7 } ]' > userdata/achievements/5D3A0C72.info.toml\n");
  WriteText(Folder() / "5D3A0C72.info.toml", "achievements = [ { id = 1, gamerscore = 5 } ]");
  const launcher::AchievementsReadResult r = launcher::ReadAchievementsTask(launcher_, 1, true);
  EXPECT_EQ(Runs(), launcher_.string() + " --achievements_cache_only=true\n");
  ASSERT_TRUE(r.list.has_value());
  // 5 is the score from before the job and 7 the one the job wrote, so the number tells when the
  // list was read.
  EXPECT_EQ(r.list->gamerscore, 5) << "the list was read a second time";
  EXPECT_EQ(launcher::ReadAchievementsTask(launcher_, 1, false).list->gamerscore, 7);
}

TEST_F(AchievementsTest, CacheJobThatCannotStartOrHangs) {
  // No main program: logged, nothing read again.
  EXPECT_FALSE(launcher::RunAchievementCacheJob(launcher_));
  // The 2 is the system's error number for a missing file, ENOENT.
  EXPECT_TRUE(Logged("achievements: the game could not be started to write their list (2)"));
  EXPECT_FALSE(launcher::ReadAchievementsTask(launcher_, 1, true).list.has_value());

  // A main program that never ends is stopped after the time-out.
  InstallMainProgram("exec sleep 60\n");
  auto start = std::chrono::steady_clock::now();
  // The result tells that the program was started, not that it finished: a run stopped at the
  // time-out still gives true.
  EXPECT_TRUE(launcher::RunAchievementCacheJob(launcher_, std::chrono::milliseconds(1000)));
  auto took = std::chrono::steady_clock::now() - start;
  // Wide enough for a slow machine, yet far below the 60 seconds the program would take by itself.
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_TRUE(Logged("achievements: the game did not finish in 1 s: stopped"));
  bool started_line = false;
  {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    // Searched by prefix, since the process number after it differs from run to run.
    for (const auto& l : g_log) started_line |= l.rfind("achievements: the game writes their list (process ", 0) == 0;
  }
  EXPECT_TRUE(started_line);
}

// The launcher closes while the job runs: the main program is stopped at
// once instead of at the time-out.
std::atomic<bool>* g_stop_when_started = nullptr;
// Raises the stop flag from inside the log call that reports the start. The flag thus turns true
// when the program is already running, without a second thread or a guessed delay.
void StopWhenStarted(const std::string& line) {
  CaptureLog(line);
  if (g_stop_when_started && line.rfind("achievements: the game writes their list", 0) == 0)
    g_stop_when_started->store(true);
}

TEST_F(AchievementsTest, CacheJobStopsWhenTheLauncherCloses) {
  InstallMainProgram("exec sleep 60\n");
  std::atomic<bool> stop{false};
  g_stop_when_started = &stop;
  launcher::SetContentLog(&StopWhenStarted);
  const launcher::AchievementsReadResult r = launcher::ReadAchievementsTask(launcher_, 1, false, &stop);
  // The flag is a local of this test, so the hook and the pointer to it are put back before it
  // goes away.
  launcher::SetContentLog(&CaptureLog);
  g_stop_when_started = nullptr;
  EXPECT_FALSE(r.list.has_value());
  EXPECT_TRUE(Logged("achievements: the launcher closes: the game writing their list is stopped"));
  EXPECT_FALSE(Logged("achievements: the game did not finish in 30 s: stopped"));
}

// Gives noon, local time, of a day as a FILETIME: 100-nanosecond steps since 1601. The added
// constant is the distance from 1601 to 1970 in those steps, and one second is 10000000 of them.
// Noon keeps the day clear of clock changes around midnight, and tm_isdst = -1 lets mktime find
// out about summer time.
uint64_t LocalFiletime(int year, int month, int day) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  return static_cast<uint64_t>(std::mktime(&tm)) * 10000000ull + 116444736000000000ull;
}

TEST(FormatDate, OrderOfTheLanguage) {
  // Day and month differ and are both below 13, so a swapped order still reads as a date and only
  // the comparison shows it.
  const uint64_t march5 = LocalFiletime(2024, 3, 5);
  struct Case {
    uint64_t time;
    int language;
    const char* text;
  } cases[] = {
      {march5, 3, "05.03.2024"}, {march5, 1, "03/05/2024"}, {march5, 4, "05/03/2024"},
      {march5, 5, "05/03/2024"}, {march5, 6, "05/03/2024"}, {0, 1, ""},
      {1, 3, ""},                {116444735999999999ull, 1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(launcher::FormatDate(c.time, c.language), c.text) << c.time;
  // The first moment of 1970 is the earliest time that gets a text. The text itself is not
  // compared, because west of Greenwich it is still the last day of 1969.
  EXPECT_FALSE(launcher::FormatDate(116444736000000000ull, 1).empty());
}

}  // namespace
