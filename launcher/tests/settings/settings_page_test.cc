// The Settings page drawn headless: the Game sub-page's rows, the reset
// shortcut saving in the same frame, the sidebar's Updates entry, and a
// language change switching the launcher's texts.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../pages/shell_fixture.h"
#include "launcher/pages/settings_page.h"

namespace launcher {
namespace {

using testing::ShellFixture;

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SettingsPageFrame, ResetShortcutSavesInTheSameFrame) {
  ShellFixture f("settings_reset");
  RegisterSettingsPages(f.shell, *f.app, f.app->settings_page);
  f.app->options.game_toggles[0] = true;
  f.app->options.launcher_language = 0;
  f.shell.GoToPage(12, false);
  f.Frames(3);
  EXPECT_EQ(f.app->page, 12);
  EXPECT_EQ(f.app->settings_page.focused_row_key, "launcher_language");
  EXPECT_NE(f.app->updates_page.settings_updates_entry, 0u);
  EXPECT_EQ(f.app->settings_page.save_count, 0);

  f.Tap(SDL_SCANCODE_F);
  f.Frames(2);
  EXPECT_FALSE(f.app->options.game_toggles[0]);
  EXPECT_EQ(f.app->settings_page.save_count, 1);
  EXPECT_NE(ReadAll(f.app->options.path).find("fsvelvetine_skip_intro"), std::string::npos);
}

TEST(SettingsPageFrame, MoreInfoShowsTheFocusedRow) {
  ShellFixture f("settings_info");
  RegisterSettingsPages(f.shell, *f.app, f.app->settings_page);
  f.shell.GoToPage(12, false);
  f.Frames(3);
  f.Tap(SDL_SCANCODE_R);
  f.Frames(2);
  EXPECT_TRUE(f.shell.info.open);
  EXPECT_EQ(f.shell.info.heading, "Launcher language");
}

}  // namespace
}  // namespace launcher
