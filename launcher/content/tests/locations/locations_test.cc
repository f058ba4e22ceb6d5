#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "../content_test_support.h"
#include "launcher/content/locations.h"

namespace {

using namespace content_test;

// Points the user's folders into the scratch folder for one test.
class HomeInScratch {
 public:
  explicit HomeInScratch(const fs::path& home) {
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    if (const char* c = std::getenv("XDG_CONFIG_HOME")) old_config_ = c;
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }
  ~HomeInScratch() {
    setenv("HOME", old_home_.c_str(), 1);
    if (!old_config_.empty()) setenv("XDG_CONFIG_HOME", old_config_.c_str(), 1);
  }

 private:
  std::string old_home_, old_config_;
};

TEST(UserDataFolder, WritableFolderDocumentsAndTheCache) {
  TempDir dir;
  HomeInScratch home(dir / "home");
  const fs::path documents = dir.path() / "home" / "Documents" / "fsvelvetine";

  // A writable launcher folder: its userdata, created, without a test file left.
  const fs::path good = dir / "good";
  fs::create_directories(good);
  EXPECT_EQ(launcher::UserDataFolder(good), good / "userdata");
  EXPECT_TRUE(fs::is_directory(good / "userdata"));
  EXPECT_TRUE(fs::is_empty(good / "userdata"));

  // "userdata" cannot be a folder: the Documents answer, not created.
  const fs::path blocked = dir / "blocked";
  WriteText(blocked / "userdata", "a file where the folder must go");
  EXPECT_EQ(launcher::UserDataFolder(blocked), documents);
  EXPECT_FALSE(fs::exists(documents));
  // The answer stays for the life of the process, also once writable, and a
  // spelling with back slashes shares the entry.
  fs::remove(blocked / "userdata");
  EXPECT_EQ(launcher::UserDataFolder(blocked), documents);
  std::string back = blocked.string();
  std::replace(back.begin(), back.end(), '/', '\\');
  EXPECT_EQ(launcher::UserDataFolder(back), documents);
  // A trailing separator is another spelling: tested anew.
  EXPECT_EQ(launcher::UserDataFolder(blocked.string() + "/"), fs::path(blocked.string() + "/") / "userdata");
}

TEST(GameDataFolder, AssetsDevelopmentTreeAndCommandLine) {
  TempDir dir;
  const fs::path launcher_folder = dir / "app";
  fs::create_directories(launcher_folder / "assets");
  EXPECT_TRUE(launcher::GameDataFolder(launcher_folder, {}).empty());
  EXPECT_FALSE(launcher::FindGameData(launcher_folder, "\"launcher\" --fullscreen"));
  EXPECT_TRUE(launcher::FindGameData(launcher_folder, "\"launcher\" --x=a--game_data_rootb"));

  // Any kind of entry named default.xex counts.
  fs::create_directories(launcher_folder / "assets" / "default.xex");
  EXPECT_EQ(launcher::GameDataFolder(launcher_folder, {}), launcher_folder / "assets");

  // The development tree's game data serves launchers inside the tree only.
  const fs::path tree = dir / "Tree";
  WriteText(tree / "assets" / "default.xex", "xex");
  struct Case {
    fs::path launcher;
    bool uses_tree;
  } cases[] = {
      {tree / "build" / "bin", true},
      {dir / "tree" / "build", true},  // letter case is not significant
      {tree, true},
      {dir / "Tree2" / "bin", false},  // a sibling that shares the prefix text
      {dir / "elsewhere", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(launcher::GameDataFolder(c.launcher, tree / "assets"),
              c.uses_tree ? tree / "assets" : fs::path())
        << c.launcher;
  }
  fs::remove(tree / "assets" / "default.xex");
  EXPECT_TRUE(launcher::GameDataFolder(tree / "bin", tree / "assets").empty());
}

TEST(PathKey, ComparisonForm) {
  TempDir dir;
  fs::create_directories(dir / "Real" / "Sub");
  const std::string base = launcher::PathKey(dir.path());
  EXPECT_EQ(base.back(), '/');
  EXPECT_EQ(launcher::PathKey(dir / "Real" / ".." / "Real" / "Sub"), base + "real/sub/");
  EXPECT_EQ(launcher::PathKey(dir / "Missing" / "Part"), base + "missing/part/");
  fs::create_directory_symlink(dir / "Real", dir / "link");
  EXPECT_EQ(launcher::PathKey(dir / "link" / "Sub"), base + "real/sub/");
  // Bytes above 0x7F pass through untouched.
  EXPECT_EQ(launcher::PathKey(dir / "\xC3\x89T\xC3\xA9"), base + "\xC3\x89t\xC3\xA9/");
}

TEST(PackageThumbnail, HeaderRules) {
  TempDir dir;
  struct Case {
    const char* what;
    std::vector<std::string> args;  // magic, title, package[, length]
    int expect;                     // 0 empty, 1 title thumbnail, 2 package thumbnail
  } cases[] = {
      {"title thumbnail", {"CON", "png:4:4:FF0000", "png:2:2:00FF00"}, 1},
      {"package thumbnail when the title size is 0", {"LIVE", "none", "png:2:2:00FF00"}, 2},
      {"title size 8 is too small", {"PIRS", "size:8", "none"}, 0},
      {"title size 16385 is too large", {"PIRS", "size:16385", "none"}, 0},
      {"size 9 is enough", {"PIRS", "size:9", "none"}, 1},
      {"size 16384 is enough", {"PIRS", "size:16384", "none"}, 1},
      {"title without the PNG signature", {"LIVE", "nosig:100", "png:2:2:0000FF"}, 2},
      {"foreign magic", {"XBOX", "png:4:4:FF0000", "none"}, 0},
      {"one byte short", {"CON", "png:4:4:FF0000", "none", "38681"}, 0},
  };
  for (const Case& c : cases) {
    const fs::path file = dir / "nxeart";
    std::vector<std::string> args = {file.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunPython("stfs.py", args);
    std::vector<uint8_t> got = launcher::PackageThumbnail(file);
    std::string raw = ReadText(file);
    if (c.expect == 0) {
      EXPECT_TRUE(got.empty()) << c.what;
      continue;
    }
    size_t size_at = c.expect == 1 ? 0x1716 : 0x1712, image_at = c.expect == 1 ? 0x571A : 0x171A;
    uint32_t size = (uint8_t(raw[size_at]) << 24) | (uint8_t(raw[size_at + 1]) << 16) |
                    (uint8_t(raw[size_at + 2]) << 8) | uint8_t(raw[size_at + 3]);
    EXPECT_EQ(std::string(got.begin(), got.end()), raw.substr(image_at, size)) << c.what;
  }
  EXPECT_TRUE(launcher::PackageThumbnail(dir / "missing").empty());
}

}  // namespace

namespace {
TEST(ProcessCommandLine, HoldsThisProgramsName) {
  EXPECT_NE(launcher::ProcessCommandLine().find("content_tests_locations"), std::string::npos);
}
}  // namespace
