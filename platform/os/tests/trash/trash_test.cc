/*
 * Exercises os::MoveToTrash against real folders on disk, checking both what arrives in the trash
 * and what stays behind. The fixture points XDG_DATA_HOME into a scratch folder, so the home trash
 * the tests fill lies there and not in the user's own data. Tests write items, move them, then
 * read the trash's "files" folder for content and its "info" folder for the matching .trashinfo
 * record. The last test works in /dev/shm instead, and so has to clean up after itself.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "os/trash.h"
#include "fsv_test/temp_folder.h"

namespace {
namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison, not an exception.
std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void WriteText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A scratch folder whose data home (and so the home trash) lies inside it.
class TrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied because the pointer from getenv may not survive the setenv below; had_
    // tells an unset variable from an empty one.
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old, had_ = true;
    ::setenv("XDG_DATA_HOME", (dir_ / "data home").c_str(), 1);
    trash_ = dir_ / "data home" / "Trash";
  }
  void TearDown() override {
    if (had_) ::setenv("XDG_DATA_HOME", old_.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
  }
  // Must stay declared before dir_, which is initialised from it.
  const fsvtest::TempFolder temp_{"fsv-trash"};
  const fs::path dir_ = temp_.path();
  fs::path trash_;
  std::string old_;
  bool had_ = false;
};

TEST_F(TrashTest, MovesFolderWithInfoRecord) {
  const fs::path item = dir_ / "profiles" / "My Profile \xC3\xA4";
  WriteText(item / "profile.toml", "name = \"x\"\n");
  EXPECT_EQ(os::HomeTrashFolder(), trash_);
  std::string error;
  ASSERT_TRUE(os::MoveToTrash(item, &error)) << error;
  EXPECT_FALSE(fs::exists(item));
  EXPECT_EQ(ReadText(trash_ / "files" / "My Profile \xC3\xA4" / "profile.toml"), "name = \"x\"\n");
  const std::string info = ReadText(trash_ / "info" / "My Profile \xC3\xA4.trashinfo");
  std::string encoded_dir;
  // Only blanks are encoded here, so the scratch path must hold no other character that the record
  // would escape.
  for (char c : dir_.string()) encoded_dir += c == ' ' ? std::string("%20") : std::string(1, c);
  EXPECT_TRUE(std::regex_match(info, std::regex("\\[Trash Info\\]\nPath=" +
                                                std::regex_replace(encoded_dir, std::regex("[.+]"), "\\$&") +
                                                "/profiles/My%20Profile%20%C3%A4\n"
                                                "DeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")))
      << info;
}

TEST_F(TrashTest, SameNamesGetNumbers) {
  struct Case {
    const char* name;
    // The number goes before the extension: a second notes.txt becomes notes.2.txt, while folder,
    // having none, becomes folder.2.
    const char* second;
  } cases[] = {{"folder", "folder.2"}, {"notes.txt", "notes.2.txt"}};
  for (const Case& c : cases) {
    WriteText(dir_ / "a" / c.name, "first");
    WriteText(dir_ / "b" / c.name, "second");
    ASSERT_TRUE(os::MoveToTrash(dir_ / "a" / c.name));
    ASSERT_TRUE(os::MoveToTrash(dir_ / "b" / c.name));
    EXPECT_EQ(ReadText(trash_ / "files" / c.name), "first") << c.name;
    EXPECT_EQ(ReadText(trash_ / "files" / c.second), "second") << c.name;
    EXPECT_TRUE(fs::exists(trash_ / "info" / (std::string(c.second) + ".trashinfo"))) << c.name;
  }
}

TEST_F(TrashTest, LinkIsTrashedNotItsTarget) {
  WriteText(dir_ / "target" / "keep.txt", "kept");
  fs::create_directory_symlink(dir_ / "target", dir_ / "link");
  ASSERT_TRUE(os::MoveToTrash(dir_ / "link"));
  EXPECT_TRUE(fs::is_symlink(trash_ / "files" / "link"));
  EXPECT_EQ(ReadText(dir_ / "target" / "keep.txt"), "kept");
}

// When nothing can take the item it stays where it is; it is never removed.
TEST_F(TrashTest, RefusedMovesLeaveTheItem) {
  struct Case {
    const char* name;
    const char* blocked;  // relative to the data home; a file where a folder must go
  } cases[] = {{"trash is a file", "Trash"}, {"files is a file", "Trash/files"}, {"info is a file", "Trash/info"}};
  for (const Case& c : cases) {
    std::error_code ec;
    // Clears the blocker of the case before: while Trash is still a plain file, WriteText could
    // not create Trash/files below it.
    fs::remove_all(trash_, ec);
    WriteText(dir_ / "data home" / c.blocked, "in the way");
    const fs::path item = dir_ / "item";
    WriteText(item / "save.dat", "data");
    std::string error;
    EXPECT_FALSE(os::MoveToTrash(item, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_EQ(ReadText(item / "save.dat"), "data") << c.name;
    // A refused move must not leave a record for an item that never arrived. The guard skips cases
    // where info is itself a file or lies under one.
    if (fs::is_directory(trash_ / "info")) { EXPECT_TRUE(fs::is_empty(trash_ / "info")) << c.name; }
  }
  std::string error;
  EXPECT_FALSE(os::MoveToTrash(dir_ / "missing", &error));
  EXPECT_FALSE(error.empty());
  // A folder holding the trash cannot go into it.
  fs::remove_all(trash_);
  // The trash has to exist here, so that the move would put "data home" inside its own subfolder.
  fs::create_directories(trash_);
  EXPECT_FALSE(os::MoveToTrash(dir_ / "data home", &error));
  EXPECT_TRUE(fs::is_directory(trash_));
}

// An item on another filesystem goes to that filesystem's own trash folder.
TEST_F(TrashTest, OtherFilesystemUsesItsTopFolderTrash) {
  struct stat shm {}, scratch {};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(dir_.c_str(), &scratch) != 0 || shm.st_dev == scratch.st_dev ||
      ::access("/dev/shm", W_OK) != 0) {
    FAIL() << "this test needs /dev/shm as a second writable filesystem (a tmpfs), which this machine lacks";
  }
  // mkdtemp replaces the XXXXXX in place, so item is taken from tmpl only afterwards.
  std::string tmpl = "/dev/shm/fsv-trash-item-XXXXXX";
  ASSERT_TRUE(::mkdtemp(tmpl.data()));
  const fs::path item = tmpl;
  WriteText(item / "f", "x");
  const fs::path top_trash = fs::path("/dev/shm") / (".Trash-" + std::to_string(::getuid()));
  // Noted before the move, so that the cleanup removes the top trash folder only if it was not
  // there already.
  const bool had_top_trash = fs::exists(top_trash);
  std::string error;
  const bool moved = os::MoveToTrash(item, &error);
  const fs::path in_trash = top_trash / "files" / item.filename();
  const fs::path info = top_trash / "info" / (item.filename().string() + ".trashinfo");
  // The record is read before the cleanup deletes it, and the cleanup runs before the assertions,
  // because a failing ASSERT_TRUE returns at once and would leave files in /dev/shm.
  const std::string info_text = ReadText(info);
  std::error_code ec;
  fs::remove_all(in_trash, ec);
  fs::remove(info, ec);
  fs::remove_all(item, ec);
  if (!had_top_trash) fs::remove_all(top_trash, ec);
  ASSERT_TRUE(moved) << error;
  // Paths in a top-folder trash are relative to that folder.
  EXPECT_NE(info_text.find("\nPath=" + item.filename().string() + "\n"), std::string::npos) << info_text;
}

}  // namespace
