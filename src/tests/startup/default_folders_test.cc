#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <optional>

#include "rex/cvar.h"
#include "rex/logging.h"
#include "rex/ui/message_box.h"
#include "startup.h"
#include "test_support.h"

namespace fsvelvetine {
namespace {

using fsvtest::ScopedSetting;
using fsvtest::TempDir;
using fsvtest::WriteAll;

TEST(DefaultGameDataRoot, TableOfFolders) {
  struct Case {
    const char* name;
    bool exe_has_xex;
    bool exe_in_source;
    bool source_has_xex;
    const char* expected;  // "exe" or "source"
  };
  const Case cases[] = {
      {"the executable's assets win", true, true, true, "exe"},
      {"a development build finds the source tree's", false, true, true, "source"},
      {"outside the source tree the source is not used", false, false, true, "exe"},
      {"nothing anywhere: the executable's, to be filled", false, true, false, "exe"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const auto source = dir / "tree";
    const auto exe = c.exe_in_source ? source / "build" / "bin" : dir / "elsewhere" / "bin";
    std::filesystem::create_directories(exe);
    if (c.exe_has_xex) WriteAll(exe / "assets" / "default.xex", "x");
    if (c.source_has_xex) WriteAll(source / "assets" / "default.xex", "x");
    auto expected = std::string(c.expected) == "exe" ? exe / "assets" : source / "assets";
    EXPECT_EQ(DefaultGameDataRootFor(exe, source), expected) << c.name;
  }
  // A source root of one character ("/") never counts as a tree holding the executable.
  TempDir dir;
  EXPECT_EQ(DefaultGameDataRootFor(dir.path(), "/"), dir / "assets");
}

TEST(DefaultUserDataRoots, TableOfFolders) {
  struct Case {
    const char* name;
    const char* user_setting;
    const char* cache_setting;
    bool userdata_is_a_file;  // the write probe cannot be made
    bool expect_user_changed;
    bool expect_cache_changed;
  };
  const Case cases[] = {
      {"a writable folder beside the executable", "", "", false, true, true},
      {"a user data root the player set", "/somewhere/else", "", false, false, false},
      {"a cache root the player set stays", "", "/my/cache", false, true, false},
      {"a folder that cannot be written keeps the defaults", "", "", true, false, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ScopedSetting user("user_data_root", c.user_setting);
    ScopedSetting cache("cache_root", c.cache_setting);
    if (c.userdata_is_a_file) WriteAll(dir / "userdata", "not a folder");
    std::filesystem::path user_root = "/runtime/default", cache_root = "/runtime/default/cache";
    DefaultUserDataRootsFor(dir.path(), user_root, cache_root);
    EXPECT_EQ(user_root, c.expect_user_changed ? dir / "userdata" : std::filesystem::path("/runtime/default"))
        << c.name;
    EXPECT_EQ(cache_root,
              c.expect_cache_changed ? dir / "userdata" / "cache" : std::filesystem::path("/runtime/default/cache"))
        << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir / "userdata" / ".write_test")) << c.name;
    if (c.user_setting[0] != 0) { EXPECT_FALSE(std::filesystem::exists(dir / "userdata")) << c.name; }
  }
}

// The shared profile store named by TAMBERLOW_RECOMPS_DIR for the scope.
class ScopedStoreRoot {
 public:
  explicit ScopedStoreRoot(const std::filesystem::path& root) {
    if (const char* old = std::getenv(kVariable)) old_ = old;
    ::setenv(kVariable, root.c_str(), 1);
  }
  ~ScopedStoreRoot() {
    if (old_) ::setenv(kVariable, old_->c_str(), 1);
    else ::unsetenv(kVariable);
  }

 private:
  static constexpr const char* kVariable = "TAMBERLOW_RECOMPS_DIR";
  std::optional<std::string> old_;
};

TEST(DefaultProfile, TheActiveProfilesFolderAndName) {
  struct Case {
    const char* name;
    bool store;              // a store whose current profile is "Ana"
    bool save_to_migrate;    // the installation still holds a save
    const char* root_set;    // profile_root before
    const char* name_set;    // profile_name before
    bool expect_root;        // profile_root becomes the profile's folder
    const char* expect_name; // profile_name after
  };
  const Case cases[] = {
      {"the active profile fills both", true, false, "", "", true, "Ana Lia"},
      {"a name the player set stays", true, false, "", "Mine", true, "Mine"},
      {"a set profile root: the store is not read", true, false, "/profiles/mine", "", false, ""},
      {"data still to migrate: no profile", true, true, "", "", false, ""},
      {"no store: no profile", false, false, "", "", false, ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const auto folder = dir / "store" / "profiles" / "0123456789ABCDEF";
    if (c.store) {
      WriteAll(dir / "store" / "store.toml", "schema = 1\ncurrent = \"0123456789ABCDEF\"\n");
      WriteAll(folder / "profile.toml", "name = \"Ana Lia\"\ncreated = 5\n");
    }
    if (c.save_to_migrate) WriteAll(dir / "userdata" / "B13EBABEBABEBABE" / "5D3A0C72" / "save.dat", "x");
    std::filesystem::create_directories(dir / "userdata");
    ScopedStoreRoot store(dir / "store");
    ScopedSetting root("profile_root", c.root_set);
    ScopedSetting name("profile_name", c.name_set);
    DefaultProfile(dir / "userdata");
    EXPECT_EQ(rex::cvar::GetFlagByName("profile_root").value_or(""),
              c.expect_root ? folder.string() : std::string(c.root_set))
        << c.name;
    EXPECT_EQ(rex::cvar::GetFlagByName("profile_name").value_or(""), c.expect_name) << c.name;
  }
}

TEST(NormalizeForPrefix, Table) {
  TempDir dir;
  std::filesystem::create_directories(dir / "Real");
  std::filesystem::create_directory_symlink(dir / "Real", dir / "link");
  std::string real = NormalizeForPrefix(dir / "Real");
  EXPECT_EQ(real.back(), '/');
  EXPECT_EQ(real.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
  EXPECT_EQ(NormalizeForPrefix(dir / "link"), real) << "links are resolved";
  EXPECT_EQ(NormalizeForPrefix(dir / "Real" / "x" / ".." / "y"), real + "y/") << "the rest is normalised";
  EXPECT_EQ(NormalizeForPrefix("/A\\B"), "/a/b/");
}

class GameFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rex::RegisterLogCategory("core");
    rex::log::BeginCapture();
    rex::ui::SetMessageBoxHandlerForTesting([this](const rex::ui::MessageBoxRequest& r) {
      boxes.push_back(r);
      return answer;
    });
  }
  void TearDown() override {
    rex::ui::SetMessageBoxHandlerForTesting({});
    rex::log::EndCapture();
  }
  std::vector<rex::ui::MessageBoxRequest> boxes;
  rex::ui::MessageAnswer answer = rex::ui::MessageAnswer::kNo;
};

TEST_F(GameFilesTest, MissingExecutableExplainsWhereTheFilesGo) {
  TempDir dir;
  EXPECT_FALSE(CheckGameFilesAgainst(dir / "assets", 0x12345678));
  const std::string file = (dir / "assets" / "default.xex").string();
  EXPECT_TRUE(rex::log::CapturedContains("[startup] Game files not found: " + file + " does not exist"));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Fretstar: Velvetine");
  EXPECT_EQ(boxes[0].icon, rex::ui::MessageIcon::kError);
  EXPECT_EQ(boxes[0].buttons, rex::ui::MessageButtons::kOk);
  EXPECT_EQ(boxes[0].text, "Game files not found.\n\nCopy the files of your Fretstar: Velvetine (Xbox 360) disc into:\n" +
                               (dir / "assets").string() + "\n\nso that this file exists:\n" + file);
}

// A default.xex that is there but cannot be read (here a folder of that
// name) is named as such: the player is not told to copy a file they have.
TEST_F(GameFilesTest, AnExecutableThatCannotBeReadIsNotCalledMissing) {
  TempDir dir;
  std::filesystem::create_directories(dir / "assets" / "default.xex");
  EXPECT_FALSE(CheckGameFilesAgainst(dir / "assets", 0x12345678));
  const std::string file = (dir / "assets" / "default.xex").string();
  EXPECT_TRUE(rex::log::CapturedContains("[startup] Game files not readable: " + file + " (it is a folder)"));
  EXPECT_FALSE(rex::log::CapturedContains("does not exist"));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].icon, rex::ui::MessageIcon::kError);
  EXPECT_EQ(boxes[0].buttons, rex::ui::MessageButtons::kOk);
  EXPECT_EQ(boxes[0].text, "Game files cannot be read.\n\nThis file:\n" + file +
                               "\ncannot be read: it is a folder.\n\nCopy the files of your Fretstar: Velvetine (Xbox "
                               "360) disc into:\n" +
                               (dir / "assets").string() + "\n\nso that this file can be read.");
}

TEST_F(GameFilesTest, VersionsAgainstZlibsCrc) {
  TempDir dir;
  std::string bytes;
  for (int i = 0; i < 200000; ++i) bytes += static_cast<char>((i * 31 + 7) & 0xFF);
  WriteAll(dir / "default.xex", bytes);
  // The finished CRC-32, as zlib computes it over the same bytes.
  const uint32_t zlib_crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  char hex[9];
  std::snprintf(hex, sizeof(hex), "%08X", zlib_crc);

  struct Case {
    const char* name;
    uint32_t expected;
    rex::ui::MessageAnswer answer;
    bool result;
    size_t boxes;
  };
  const Case cases[] = {
      {"the expected version starts", zlib_crc, rex::ui::MessageAnswer::kNo, true, 0},
      {"another version, answered No", zlib_crc ^ 1, rex::ui::MessageAnswer::kNo, false, 1},
      {"another version, answered Yes", zlib_crc ^ 1, rex::ui::MessageAnswer::kYes, true, 1},
  };
  for (const Case& c : cases) {
    boxes.clear();
    rex::log::BeginCapture();
    answer = c.answer;
    EXPECT_EQ(CheckGameFilesAgainst(dir.path(), c.expected), c.result) << c.name;
    ASSERT_EQ(boxes.size(), c.boxes) << c.name;
    if (c.boxes == 0) {
      EXPECT_TRUE(rex::log::CapturedContains(": CRC32 " + std::string(hex) + " (expected version)")) << c.name;
    } else {
      char expected_hex[9];
      std::snprintf(expected_hex, sizeof(expected_hex), "%08X", c.expected);
      EXPECT_TRUE(rex::log::CapturedContains(": CRC32 " + std::string(hex) + ", expected " + expected_hex +
                                             ": a different version of the game"))
          << c.name;
      EXPECT_EQ(boxes[0].icon, rex::ui::MessageIcon::kWarning);
      EXPECT_EQ(boxes[0].buttons, rex::ui::MessageButtons::kYesNo);
      EXPECT_EQ(boxes[0].default_answer, rex::ui::MessageAnswer::kNo) << "Enter answers No";
      EXPECT_EQ(boxes[0].text, "default.xex is not the version this build was recompiled from (CRC32 " +
                                   std::string(hex) + ", expected " + expected_hex +
                                   ").\nThe game will most likely crash.\n\nStart anyway?");
    }
  }
}

TEST_F(GameFilesTest, AnEmptyExecutableIsAnotherVersion) {
  TempDir dir;
  WriteAll(dir / "default.xex", "");
  EXPECT_FALSE(CheckGameFilesAgainst(dir.path(), 0x5D3A0C72));
  EXPECT_TRUE(rex::log::CapturedContains("CRC32 00000000, expected 5D3A0C72"));
}

}  // namespace
}  // namespace fsvelvetine
