// Removal of update leftovers at launcher start.
#include <gtest/gtest.h>

#include "../../../../tools/fixtures/updates/test_server.h"
#include "fsv_test/killed_writer.h"
#include "launcher/update_leftovers.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

class LeftoversTest : public ::testing::Test {
 protected:
  void Put(const std::string& name, const std::string& text) {
    fs::create_directories((folder_.path() / name).parent_path());
    ASSERT_TRUE(fsv::WriteFileWhole(folder_.path() / name, text));
  }
  std::string List() {
    std::string text;
    fsv::ReadFileWhole(folder_.path() / "update-leftovers.txt", text);
    return text;
  }
  bool Exists(const std::string& name) { return fs::exists(folder_.path() / name); }
  TempFolder outside_;
  TempFolder folder_;
};

TEST_F(LeftoversTest, WithoutAListOnlyTheWorkFolderGoes) {
  Put("update/files/x", "x");
  Put("keep.old-update", "not listed");
  launcher::RemoveUpdateLeftovers(folder_.path());
  EXPECT_FALSE(Exists("update"));
  EXPECT_TRUE(Exists("keep.old-update"));
}

TEST_F(LeftoversTest, ListedCopiesAreDeletedAndTheListWithThem) {
  Put("FS Velvetine Launcher.old-update", "old");
  Put("sub/lib.so.old-update2", "old");
  Put("update-leftovers.txt", "FS Velvetine Launcher.old-update\r\n\nsub/lib.so.old-update2\ngone.old-update\n");
  launcher::RemoveUpdateLeftovers(folder_.path());
  EXPECT_FALSE(Exists("FS Velvetine Launcher.old-update"));
  EXPECT_FALSE(Exists("sub/lib.so.old-update2"));
  EXPECT_FALSE(Exists("update-leftovers.txt"));
}

TEST_F(LeftoversTest, UnsafeLinesAreDroppedWithoutTouchingAnything) {
  const std::string outside = "../" + outside_.path().filename().string() + "/outside.txt";
  ASSERT_TRUE(fsv::WriteFileWhole(outside_.path() / "outside.txt", "precious"));
  Put("update-leftovers.txt", outside + "\nC:/x\n" + (outside_.path() / "outside.txt").string() + "\n");
  launcher::RemoveUpdateLeftovers(folder_.path());
  EXPECT_TRUE(fs::exists(outside_.path() / "outside.txt"));
  EXPECT_FALSE(Exists("update-leftovers.txt"));
}

TEST_F(LeftoversTest, CopiesThatCannotBeDeletedStayListed) {
  // A non-empty folder under a listed name cannot be deleted as a file.
  Put("busy.old-update/inside", "x");
  Put("done.old-update", "x");
  Put("update-leftovers.txt", "\nbusy.old-update\n\ndone.old-update\n../escape\n");
  launcher::RemoveUpdateLeftovers(folder_.path());
  EXPECT_TRUE(Exists("busy.old-update/inside"));
  EXPECT_FALSE(Exists("done.old-update"));
  EXPECT_EQ(List(), "busy.old-update\n");
}

// A launcher killed while writing the journal, the list or its options
// leaves their temporaries; the next start removes them, and only them.
TEST_F(LeftoversTest, TemporariesOfAKilledLauncherGo) {
  Put("update-journal.txt", "state\treplacing\n");
  const std::vector<fs::path> stale = fsvtest::KillWriterMidWrite(
      {folder_.path() / "update-journal.txt", folder_.path() / "update-leftovers.txt",
       folder_.path() / "fsvelvetine_options.toml"});
  Put("fsvelvetine_options.toml.1-0.tmp", "a running writer's");
  Put("notes.tmp", "not a writer's");
  launcher::RemoveUpdateLeftovers(folder_.path());
  for (const fs::path& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_FALSE(Exists("update-journal.txt"));
  EXPECT_TRUE(Exists("fsvelvetine_options.toml.1-0.tmp"));
  EXPECT_TRUE(Exists("notes.tmp"));
}

}  // namespace
