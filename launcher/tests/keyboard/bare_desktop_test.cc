// A desktop without the helpers the launcher calls on: no file chooser at all
// (no zenity, no portal on a session bus, no kdialog) and no program that
// opens folders. The page says so and how else to go on, instead of doing
// nothing.
#include <gtest/gtest.h>

#include <optional>

#include "fsv_test/scoped_env.h"
#include "fsv_test/temp_folder.h"
#include "launcher/strings.h"
#include "loop_fixture.h"
#include "os/dialogs.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

using testing::Loop;
using testing::LoopSetup;
using fsvtest::ScopedEnv;

TEST(BareDesktop, BrowsingWithoutAChooserSaysToDropTheIsoOnTheWindow) {
  const fsvtest::TempFolder bin("fsv-bare");
  const ScopedEnv path("PATH", bin.path().c_str());
  const ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  const ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  LoopSetup s;
  s.game_data = false;
  Loop l(s);
  ASSERT_TRUE(l.Start());
  l.Tap(SDL_SCANCODE_RETURN);  // Start
  ASSERT_EQ(l.Focused(), "##browse");
  l.Tap(SDL_SCANCODE_RETURN);  // Browse for file…
  const std::string note = l.app->Text(text::kNoFileChooser);
  for (int i = 0; i < 300 && !l.DrewText(note); ++i) {
    l.Frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(l.DrewText(note)) << "the step did not say how else to give the file";
  EXPECT_EQ(l.app->install_page.install_step, InstallStep::IsoFile);
  l.Screenshot("bare_desktop_no_chooser");
  os::CloseFileDialogs();
}

TEST(BareDesktop, TheLogsFolderWithoutAFileManagerShowsWhereItIs) {
  const fsvtest::TempFolder bin("fsv-bare");
  // xdg-open is there but finds no program for folders (its exit code 3).
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nexit 3\n";
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  const ScopedEnv path("PATH", bin.path().c_str());
  Loop l;
  ASSERT_TRUE(l.Start());
  l.app->last_exit_code = 3;  // the game ended badly: the notice offers the logs
  l.Frames(2);
  l.Tap(SDL_SCANCODE_UP);  // shows the ring on Play
  for (int i = 0; i < 4 && l.Focused() != "notice"; ++i) l.Tap(SDL_SCANCODE_UP);
  ASSERT_EQ(l.Focused(), "notice");
  l.Tap(SDL_SCANCODE_RETURN);
  const PageShell& shell = *l.app->shell;
  ASSERT_TRUE(shell.info.open) << "the folder did not open and nothing said so";
  EXPECT_EQ(shell.info.heading, l.app->Text(text::kFolderNotOpened));
  EXPECT_EQ(shell.info.lines, std::vector<std::string>{(l.folder() / "logs").string()});
  EXPECT_TRUE(l.FocusInTopPopup());
  l.Screenshot("bare_desktop_logs_folder");
  l.Tap(SDL_SCANCODE_ESCAPE);
  EXPECT_FALSE(shell.info.open);
  EXPECT_EQ(l.app->page, 0);
}

}  // namespace
}  // namespace launcher
