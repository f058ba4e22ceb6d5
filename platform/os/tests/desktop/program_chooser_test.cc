// A test's chooser program alone (a stand-in script in place of zenity):
// the arguments it gets, its three kinds of answer, and closing a dialog
// that is still open.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "desktop_support.h"
#include "fsv/file_write.h"
#include "fsv_test/temp_folder.h"
#include "fsv_test/threads.h"
#include "os/dialogs.h"

namespace {

using os::testing::Answer;
using os::testing::OnAnswer;
using os::testing::WaitFor;

// The stand-in chooser; its arguments go to "chooser.args".
std::filesystem::path Chooser(const std::filesystem::path& dir, const std::string& body) {
  os::testing::StandIn(dir, "chooser", body);
  return dir / "chooser";
}

TEST(FileDialog, ArgumentsAndAnswers) {
  EXPECT_EQ(os::ZenityArguments({{"Xbox 360 disc image", "iso"}}, nullptr, false),
            (std::vector<std::string>{"--file-selection", "--title=FS Velvetine Launcher",
                                      "--file-filter=Xbox 360 disc image | *.iso *.ISO"}));
  const fsvtest::TempFolder dir("fsv-file-dialog");
  struct Case {
    const char* name;
    const char* body;
    bool failed;
    std::vector<std::string> files;
  } cases[] = {
      {"chosen", "echo '/home/me/My Game (USA).iso'; exit 0", false, {"/home/me/My Game (USA).iso"}},
      {"cancelled", "exit 1", false, {}},
      {"broken", "exit 5", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    os::SetDialogProgramForTesting(Chooser(dir, c.body).string());
    Answer a;
    // A filter name with shell syntax reaches the chooser as plain text.
    os::ShowOpenFileDialog(&OnAnswer, &a, nullptr, {{"Images; $(touch x)", "iso"}}, nullptr, false);
    ASSERT_TRUE(WaitFor(a));
    EXPECT_EQ(a.failed, c.failed);
    EXPECT_EQ(a.files, c.files);
    std::string args;
    ASSERT_TRUE(fsv::ReadFileWhole(dir / "chooser.args", args));
    EXPECT_NE(args.find("--file-filter=Images; $(touch x) | *.iso *.ISO\n"), std::string::npos) << args;
  }
  EXPECT_FALSE(std::filesystem::exists("x"));
  os::CloseFileDialogs();
  os::SetDialogProgramForTesting("");
}

TEST(FileDialog, ClosingEndsAnOpenDialog) {
  const fsvtest::TempFolder dir("fsv-file-dialog-close");
  os::SetDialogProgramForTesting(Chooser(dir, "exec sleep 30").string());
  Answer a;
  os::ShowOpenFileDialog(&OnAnswer, &a, nullptr, {}, nullptr, false);
  // Closed once the chooser runs (it has noted its arguments): it answers as
  // cancelled.
  ASSERT_TRUE(fsvtest::WaitFor([&] { return std::filesystem::exists(dir / "chooser.args"); }));
  const auto t0 = std::chrono::steady_clock::now();
  os::CloseFileDialogs();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  ASSERT_TRUE(WaitFor(a));
  EXPECT_FALSE(a.failed);
  EXPECT_TRUE(a.files.empty());
  os::SetDialogProgramForTesting("");
}

TEST(FileDialog, WithoutAChooserTheAnswerIsAFailure) {
  os::SetDialogProgramForTesting("/nonexistent/chooser");
  Answer a;
  os::ShowOpenFileDialog(&OnAnswer, &a, nullptr, {}, nullptr, false);
  ASSERT_TRUE(WaitFor(a));
  EXPECT_TRUE(a.failed);
  os::CloseFileDialogs();
  os::SetDialogProgramForTesting("");
}

}  // namespace
