// Mods › Highway by keyboard in the real loop: the picture gallery and the
// pictures folder's menu, with a folder that changes while the launcher runs.
#include <gtest/gtest.h>

#include <fstream>

#include "launcher/pages/highway_page.h"
#include "os/dialogs.h"
#include "loop_fixture.h"

namespace launcher {
namespace {

using testing::Loop;
namespace fs = std::filesystem;

void Picture(const fs::path& file) {
  Image img;
  img.width = 24;
  img.height = 48;
  img.pixels.assign(size_t(24) * 48 * 4, 120);
  ASSERT_TRUE(SavePng(file, img)) << file;
}

// Frames until the pictures folder lists `count` pictures, at most ~10 s
// (an unchanged folder is listed again every 2 s of the UI clock).
bool WaitForPictures(Loop& l, size_t count) {
  for (int i = 0; i < 2000; ++i) {
    const PictureFolder* f = l.app->highway.pictures.get();
    if (f && f->entries().size() == count && !f->Working()) return true;
    l.Frame();
    SDL_Delay(5);
  }
  return false;
}

// The launcher on Mods › Highway, its pictures folder "Highways" beside it.
struct HighwayKeys {
  ::testing::AssertionResult Start() {
    const ::testing::AssertionResult started = loop.Start();
    if (!started) return started;
    folder = loop.folder() / "Highways";
    fs::create_directories(folder);
    loop.app->options.fsvelvetine_highway_folder = folder.string();
    return started;
  }
  void ToHighway() {
    loop.Tap(SDL_SCANCODE_E);
    loop.Tap(SDL_SCANCODE_E);
  }
  Loop loop;
  fs::path folder;
};

// The player chooses a picture with Enter; a file that sorts before it is
// added; Enter on the Image row opens the gallery again. The Enter that chose
// does not open the gallery again, and the gallery opens on the chosen
// picture without taking the press that opened it: the choice and Recent
// stay as they were until the player chooses there.
TEST(HighwayGalleryKeys, AFolderThatChangedBetweenOpeningsKeepsTheChoice) {
  HighwayKeys h;
  ASSERT_TRUE(h.Start());
  Loop& l = h.loop;
  Options& o = l.app->options;
  for (const char* n : {"b.png", "c.png", "d.png"}) Picture(h.folder / n);
  h.ToHighway();
  ASSERT_EQ(l.app->page, 3);
  ASSERT_TRUE(WaitForPictures(l, 3));
  l.Tap(SDL_SCANCODE_DOWN);  // from the Folder row to the Image row
  const HighwayGalleryState& g = l.app->highway.gallery;
  l.Tap(SDL_SCANCODE_RETURN);
  ASSERT_TRUE(g.open) << "Enter on the Image row opens the gallery";
  EXPECT_EQ(g.focus_name, "") << "on the chosen picture, the game's own";
  // Original, Random, b, c, d in one row: three steps right is c.png.
  l.Taps(SDL_SCANCODE_RIGHT, 3);
  ASSERT_EQ(g.focus_name, "c.png");
  l.Tap(SDL_SCANCODE_RETURN);
  EXPECT_FALSE(g.open) << "the Enter that chose opened the gallery again";
  EXPECT_EQ(o.fsvelvetine_highway_image, "c.png");
  EXPECT_EQ(o.launcher_highway_recent, std::vector<std::string>{"c.png"});

  Picture(h.folder / "a.png");  // sorts first: every picture after it moves one place on
  ASSERT_TRUE(WaitForPictures(l, 4));
  l.Tap(SDL_SCANCODE_RETURN);
  ASSERT_TRUE(g.open);
  l.Frames(3);
  EXPECT_TRUE(g.open) << "the press that opened it chose something";
  EXPECT_EQ(g.focus_name, "c.png");
  EXPECT_EQ(o.fsvelvetine_highway_image, "c.png");
  EXPECT_EQ(o.launcher_highway_recent, std::vector<std::string>{"c.png"});
  // Original, Random, a, b | c, d: the next picture is d.png.
  l.Tap(SDL_SCANCODE_RIGHT);
  ASSERT_EQ(g.focus_name, "d.png");
  l.Tap(SDL_SCANCODE_RETURN);
  EXPECT_FALSE(g.open);
  EXPECT_EQ(o.fsvelvetine_highway_image, "d.png");
  EXPECT_EQ(o.launcher_highway_recent, (std::vector<std::string>{"d.png", "c.png"}));
}

// The picture with the focus leaves the folder while the gallery shows it:
// the focus goes to the picture now at its place, where Enter chooses it
// (the gallery used to keep no focus at all, and Enter did nothing).
TEST(HighwayGalleryKeys, APictureGoneWhileTheGalleryShowsLeavesTheFocusOnTheNext) {
  HighwayKeys h;
  ASSERT_TRUE(h.Start());
  Loop& l = h.loop;
  for (const char* n : {"b.png", "c.png", "d.png"}) Picture(h.folder / n);
  h.ToHighway();
  ASSERT_TRUE(WaitForPictures(l, 3));
  l.Tap(SDL_SCANCODE_DOWN);
  const HighwayGalleryState& g = l.app->highway.gallery;
  l.Tap(SDL_SCANCODE_RETURN);
  ASSERT_TRUE(g.open);
  l.Taps(SDL_SCANCODE_RIGHT, 3);
  ASSERT_EQ(g.focus_name, "c.png");
  fs::remove(h.folder / "c.png");
  ASSERT_TRUE(WaitForPictures(l, 2));
  l.Frames(3);
  EXPECT_EQ(g.focus_name, "d.png");
  l.Tap(SDL_SCANCODE_RETURN);  // the tiles draw a focus of their own, not the ring
  EXPECT_FALSE(g.open);
  EXPECT_EQ(l.app->options.fsvelvetine_highway_image, "d.png");
}

// "Change folder…" chosen with Enter: the folder the chooser gives is taken,
// and the same Enter does not open the menu again on the Folder row.
TEST(HighwayGalleryKeys, ChangeFolderByEnterDoesNotOpenTheMenuAgain) {
  HighwayKeys h;
  ASSERT_TRUE(h.Start());
  Loop& l = h.loop;
  const fs::path other = l.folder() / "Other pictures";
  fs::create_directories(other);
  const fs::path script = l.folder() / "chooser";
  std::ofstream(script) << "#!/bin/sh\necho '" << other.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  os::SetDialogProgramForTesting(script.string());
  h.ToHighway();
  ASSERT_EQ(l.app->page, 3);
  HighwayState& hs = l.app->highway;
  l.Tap(SDL_SCANCODE_RETURN);  // the Folder row has the focus
  ASSERT_TRUE(hs.folder_menu_request) << l.Focused();
  l.Tap(SDL_SCANCODE_DOWN);
  l.Tap(SDL_SCANCODE_RETURN);  // "Change folder…"
  for (int i = 0; i < 2000 && l.app->options.fsvelvetine_highway_folder != other.string(); ++i) {
    l.Frame();
    SDL_Delay(5);
  }
  EXPECT_EQ(l.app->options.fsvelvetine_highway_folder, other.string());
  l.Frames(3);
  EXPECT_FALSE(hs.folder_menu_request) << "the menu opened again";
  EXPECT_EQ(l.OpenPopups(), 0);
  os::CloseFileDialogs();
  os::SetDialogProgramForTesting("");
}

}  // namespace
}  // namespace launcher
