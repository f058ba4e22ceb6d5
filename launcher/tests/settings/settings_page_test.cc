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

namespace launcher {
namespace {

void Click(ShellFixture& f, ImVec2 p) {
  f.harness.MouseAt(p);
  f.Frame();
  f.harness.MouseButton(true);
  f.Frame();
  f.harness.MouseButton(false);
  f.Frames(2);
}

TEST(SettingsPageFrame, MousePressFlipsAToggleOnlyInsideItsSwitch) {
  ShellFixture f("settings_mouse");
  RegisterSettingsPages(f.shell, *f.app, f.app->settings_page);
  f.shell.GoToPage(10, false);  // Effects: Bloom, Depth of field
  f.Frames(3);
  auto& st = f.app->settings_page;
  ASSERT_EQ(st.row_rects.size(), 2u);
  const bool before = f.app->options.game_toggles[3];
  const ImRect second = st.row_rects[1];
  Click(f, ImVec2(second.Min.x + 40, (second.Min.y + second.Max.y) / 2));
  EXPECT_EQ(st.focused_row[6], 1);
  EXPECT_EQ(f.app->options.game_toggles[3], before);
  EXPECT_EQ(st.save_count, 0);

  const ImRect r = st.row_rects[1];  // grown now that it has the focus
  const float ui_scale = ui::Scale();
  Click(f, ImVec2(r.Max.x - 20 * ui_scale - 26 * ui_scale, (r.Min.y + r.Max.y) / 2));
  EXPECT_NE(f.app->options.game_toggles[3], before);
  EXPECT_EQ(st.save_count, 1);
}

}  // namespace
}  // namespace launcher

namespace launcher {
namespace {

TEST(SettingsPageFrame, SteppingTheLauncherLanguageSwitchesTextsAndSaves) {
  ShellFixture f("settings_language");
  RegisterSettingsPages(f.shell, *f.app, f.app->settings_page);
  f.app->options.launcher_language = 0;
  f.shell.GoToPage(12, false);
  f.Frames(3);
  ui::RequestFocus(f.app->settings_page.focused_row_widget, true);
  f.Frames(2);
  ui::SetActivation(f.app->settings_page.focused_row_widget);  // the stepping state
  f.Tap(SDL_SCANCODE_RIGHT);  // Automatic -> Deutsch
  f.Frames(3);
  EXPECT_EQ(f.app->options.launcher_language, kLanguageGerman);
  EXPECT_EQ(f.app->language, kLanguageGerman);
  EXPECT_GE(f.app->settings_page.save_count, 1);
  EXPECT_NE(ReadAll(f.app->options.path).find("launcher_language = 3"), std::string::npos);
}

}  // namespace
}  // namespace launcher

namespace launcher {
namespace {

TEST(SettingsPageFrame, LeftMoveFromARowGoesToTheSidebarEntry) {
  ShellFixture f("settings_left");
  RegisterSettingsPages(f.shell, *f.app, f.app->settings_page);
  f.shell.GoToPage(12, false);
  f.Frames(3);
  ui::RequestFocus(f.app->settings_page.focused_row_widget, true);
  f.Frames(2);
  ASSERT_EQ(GImGui->NavId, f.app->settings_page.focused_row_widget);
  f.Tap(SDL_SCANCODE_LEFT);
  f.Frames(3);
  EXPECT_EQ(GImGui->NavId, f.app->settings_page.sidebar_item);
  EXPECT_EQ(f.app->page, 12);
  EXPECT_EQ(f.app->options.launcher_language, 0);  // nothing stepped
}

}  // namespace
}  // namespace launcher
