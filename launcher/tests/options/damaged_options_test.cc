// A damaged options file at start-up: the launcher says what was wrong and
// that it uses the defaults, leaves the file as it is, and sets it aside
// before the first write of an option the player changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../install_page/test_support.h"
#include "fsv/file_write.h"
#include "fsv_test/temp_folder.h"
#include "launcher/options.h"
#include "os/displays.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

struct OneMonitor {
  OneMonitor() {
    os::DisplayInfo d;
    d.primary = true;
    d.width = 1920;
    d.height = 1080;
    d.work_right = 1920;
    d.work_bottom = 1040;
    d.dpi = 96;
    d.modes = {{1920, 1080, 32, 60}};
    os::SetDisplaySourceForTests([d] { return std::vector<os::DisplayInfo>{d}; });
    os::SetAdapterSourceForTests([] { return std::vector<os::GraphicsAdapter>{}; });
  }
  ~OneMonitor() {
    os::SetDisplaySourceForTests(nullptr);
    os::SetAdapterSourceForTests(nullptr);
  }
};

std::vector<fs::path> SetAside(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("fsvelvetine_options.toml.damaged-", 0) == 0) out.push_back(e.path());
  return out;
}

TEST(DamagedOptions, AreLoggedKeptAndSetAsideAtTheFirstChange) {
  const OneMonitor monitor;
  const testing::LogCapture log("damaged_options");
  struct Case {
    const char* name;
    std::string text;
    const char* reason;  // part of the logged reason; null: the file is whole
  } cases[] = {
      {"cut off in a value", "monitor = 2\naudio_volume = 80\nfullscreen = tr", "at line 3"},
      {"an open string", "monitor = 2\nfsvelvetine_highway_image = \"sky.png\n", "at line 2"},
      {"zero bytes", std::string("monitor = 2\n") + std::string(64, '\0'), "at line 2"},
      {"a key twice", "monitor = 2\nmonitor = 3\n", "at line 2"},
      {"whole, after a byte-order mark", "\xEF\xBB\xBF# options\nmonitor = 2\naudio_volume = 80\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fsvtest::TempFolder dir("fsv-options-damaged");
    const fs::path file = dir / "fsvelvetine_options.toml";
    ASSERT_TRUE(fsv::WriteFileWhole(file, c.text));
    Options o = LoadOptions(dir);
    if (!c.reason) {
      EXPECT_EQ(o.damaged_file, "");
      EXPECT_EQ(o.monitor, 2);
      EXPECT_EQ(o.audio_volume, 80);
      EXPECT_TRUE(o.Write());
      EXPECT_TRUE(SetAside(dir).empty());
      continue;
    }
    EXPECT_NE(o.damaged_file.find(c.reason), std::string::npos) << o.damaged_file;
    EXPECT_TRUE(log.Contains("options: " + file.string() + " cannot be used (" + o.damaged_file +
                             "): the defaults are used"))
        << log.Text();
    // None of the file's remains is taken for a choice.
    EXPECT_EQ(o.monitor, 1);
    EXPECT_EQ(o.audio_volume, 100);
    std::string text;
    ASSERT_TRUE(fsv::ReadFileWhole(file, text));
    EXPECT_EQ(text, c.text) << "read, not changed";

    // The player's first change: the damaged file is kept aside whole, the
    // new one takes its place; later writes replace that one as usual.
    o.audio_volume = 50;
    ASSERT_TRUE(o.Write());
    const std::vector<fs::path> aside = SetAside(dir);
    ASSERT_EQ(aside.size(), 1u);
    ASSERT_TRUE(fsv::ReadFileWhole(aside[0], text));
    EXPECT_EQ(text, c.text);
    EXPECT_TRUE(log.Contains("options: the damaged " + file.string() + " was set aside as " + aside[0].string()));
    EXPECT_EQ(o.damaged_file, "");
    EXPECT_EQ(LoadOptions(dir).audio_volume, 50);
    ASSERT_TRUE(o.Write());
    EXPECT_EQ(SetAside(dir).size(), 1u);
  }
}

// A folder in the options file's place reads as damaged too; the first
// change moves it aside whole and writes the file.
TEST(DamagedOptions, AFolderInTheFilesPlaceIsSetAside) {
  const OneMonitor monitor;
  const fsvtest::TempFolder dir("fsv-options-folder");
  const fs::path file = dir / "fsvelvetine_options.toml";
  fs::create_directories(file / "inside");
  Options o = LoadOptions(dir);
  EXPECT_EQ(o.damaged_file, "is a folder");
  ASSERT_TRUE(o.Write());
  EXPECT_TRUE(fs::is_regular_file(file));
  const std::vector<fs::path> aside = SetAside(dir);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(fs::is_directory(aside[0] / "inside"));
}

}  // namespace
}  // namespace launcher
