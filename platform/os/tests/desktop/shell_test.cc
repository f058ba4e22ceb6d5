// Opening a folder or address with the desktop's program: xdg-open found on
// PATH (a stand-in script here), its answer read, and a target that looks
// like an option refused.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "desktop_support.h"
#include "fsv/file_write.h"
#include "fsv_test/temp_folder.h"
#include "os/shell.h"

namespace {

namespace fs = std::filesystem;

TEST(OpenWithShell, TheDesktopsAnswerDecides) {
  struct Case {
    const char* name;
    const char* body;  // the stand-in's; null: there is none
    bool opened;
  } cases[] = {
      {"opened", "exit 0", true},
      {"no program for it", "exit 3", false},
      {"the program failed", "exit 4", false},
      {"still running: handed over", "exec /bin/sleep 3", true},
  };
  const char* old_path = std::getenv("PATH");
  const std::string kept = old_path ? old_path : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fsvtest::TempFolder bin("fsv-shell");
    os::testing::StandIn(bin, "xdg-open", c.body);
    ::setenv("PATH", bin.path().c_str(), 1);
    EXPECT_EQ(os::OpenWithShell("/home/me/My Logs"), c.opened);
    std::string args;
    fsv::ReadFileWhole(bin / "xdg-open.args", args);
    EXPECT_EQ(args, "/home/me/My Logs\n");
    EXPECT_FALSE(os::OpenWithShell("--help")) << "a target that reads as an option";
  }
  ::setenv("PATH", kept.c_str(), 1);
}

}  // namespace
