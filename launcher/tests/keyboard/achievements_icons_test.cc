// A long achievements list as the player meets it: the page says that it
// reads while the game writes the list, and the icons are decoded only as
// the page shows them, with a bounded number of textures kept while the
// player scrolls through all of them.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "fsv/file_write.h"
#include "fsv_test/temp_folder.h"
#include "launcher/achievement_icons.h"
#include "loop_fixture.h"

namespace launcher {
namespace {

using testing::Loop;
namespace fs = std::filesystem;

// The game's list in a launcher folder: `count` achievements, each with an
// icon file of its own (the same picture: copies written plainly, as many
// files made through the whole-file writer would take seconds).
void WriteList(const fs::path& launcher_folder, int count) {
  const fs::path folder = launcher_folder / "userdata" / "achievements";
  fs::create_directories(folder / "icons");
  Image icon;
  icon.width = icon.height = 16;
  icon.pixels.assign(16 * 16 * 4, 180);
  ASSERT_TRUE(SavePng(folder / "icon.png", icon));
  std::string png;
  ASSERT_TRUE(fsv::ReadFileWhole(folder / "icon.png", png));
  std::string list;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "icons/%04d.png", i);
    std::ofstream(folder / name, std::ios::binary) << png;
    list += "[[achievements]]\nid = " + std::to_string(i + 1) + "\nflags = 8\ngamerscore = 5\nicon = \"" + name +
            "\"\nlabel = { en = \"A" + std::to_string(i + 1) + "\" }\n";
  }
  ASSERT_TRUE(fsv::WriteFileWhole(folder / AchievementListName(kTitleId), list));
}

size_t IconTextures(const App& app) {
  size_t n = 0;
  for (void* t : app.achievement_icons) n += t != nullptr;
  return n;
}

// While the game writes the list (its first run, the title picture missing)
// the page says that the achievements are being read, not that there are
// none; then the list shows.
TEST(AchievementsLoading, ThePageSaysItReadsUntilTheListIsThere) {
  const fsvtest::TempFolder temp("fsv-achievements-loading");
  const fs::path folder = temp.path() / "launcher";
  fs::create_directories(folder / "assets");
  std::ofstream(folder / "assets" / "default.xex") << "xex";
  ::setenv("TAMBERLOW_RECOMPS_DIR", (temp.path() / "store").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (temp.path() / "data").c_str(), 1);
  // The stand-in game waits for the test, then writes the list.
  const fs::path game = folder / kGameProgramName;
  std::ofstream(game) << "#!/bin/sh\nwhile [ ! -e go ]; do sleep 0.01; done\n";
  fs::permissions(game, fs::perms::owner_all);
  testing::Harness harness(1280, 760);
  FSV_NEED_FONTS(harness);
  auto app = std::make_unique<App>(testing::TestOptions(folder), kLanguageEnglish, "");
  app->update_url.clear();
  app->shell->GoToPage(2, true);
  ui::LayoutRecord record;
  auto frame = [&] {
    record.Clear();
    ui::RecordLayoutForTests(&record);
    harness.Frame([&] { app->Frame(1280, 760); }, false);
    ui::RecordLayoutForTests(nullptr);
  };
  auto shows = [&](const std::string& text) {
    for (const ui::DrawnText& t : record.texts)
      if (t.text == text) return true;
    return false;
  };
  frame();
  frame();
  ASSERT_TRUE(app->achievements_task.valid());
  EXPECT_TRUE(shows("Reading the achievements…"));
  EXPECT_FALSE(shows("No achievements to show yet"));
  EXPECT_TRUE(app->IsBusy());

  WriteList(folder, 3);
  std::ofstream(folder / "go") << "";
  for (int i = 0; i < 2000 && app->achievements_task.valid(); ++i) {
    frame();
    SDL_Delay(5);
  }
  frame();
  ASSERT_TRUE(app->achievement_list);
  EXPECT_EQ(app->achievement_list->achievements.size(), 3u);
  EXPECT_FALSE(shows("Reading the achievements…"));
  EXPECT_TRUE(shows("A1"));

  app->WaitForTasks();
  app.reset();
  ::unsetenv("TAMBERLOW_RECOMPS_DIR");
  ::unsetenv("XDG_DATA_HOME");
}

// 600 icons: none is decoded before the page shows; the page's first screen
// decodes its own; paged through to the end, at most
// kAchievementIconsKept textures exist at any time, those of the cards in
// view among them.
TEST(AchievementsLoading, IconsAreDecodedAsShownAndKeptBounded) {
  Loop l;
  WriteList(l.folder(), 600);
  // The title picture is there: no run of the game.
  char title[16];
  std::snprintf(title, sizeof title, "%08X", kTitleId);
  Image picture;
  picture.width = picture.height = 8;
  picture.pixels.assign(8 * 8 * 4, 200);
  fs::create_directories(l.folder() / "userdata" / "achievements" / title);
  ASSERT_TRUE(SavePng(l.folder() / "userdata" / "achievements" / title / "title.png", picture));
  ASSERT_TRUE(l.Start());
  App& app = *l.app;
  ASSERT_TRUE(app.achievement_list);
  ASSERT_EQ(app.achievement_list->achievements.size(), 600u);
  EXPECT_TRUE(app.achievement_list->achievements[0].icon_pixels.empty()) << "icons were decoded with the list";
  EXPECT_EQ(IconTextures(app), 0u);

  app.shell->GoToPage(2, true);
  auto settle = [&] {
    for (int i = 0; i < 2000 && (i < 3 || app.IsBusy()); ++i) {
      l.Frame();
      SDL_Delay(2);
    }
  };
  settle();
  const size_t first_screen = IconTextures(app);
  EXPECT_GT(first_screen, 0u);
  EXPECT_LT(first_screen, 64u) << "icons of cards out of view were decoded";
  EXPECT_TRUE(app.achievement_icons[0]);
  EXPECT_FALSE(app.achievement_icons[599]);

  // Page by page down to the last card, by keyboard (the pointer may be
  // anywhere): the focus moves, and the list scrolls with it.
  size_t most = 0;
  for (int i = 0; i < 200 && !app.achievement_icons[599]; ++i) {
    l.Tap(SDL_SCANCODE_PAGEDOWN, 1);
    most = std::max(most, IconTextures(app));
  }
  settle();
  most = std::max(most, IconTextures(app));
  EXPECT_TRUE(app.achievement_icons[599]) << "the last card's icon is shown";
  EXPECT_FALSE(app.achievement_icons[0]) << "the first card's icon was kept";
  EXPECT_LE(most, kAchievementIconsKept);
}

}  // namespace
}  // namespace launcher
