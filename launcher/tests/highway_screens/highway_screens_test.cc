// Mods: Highway as the player sees it, in a real window under the test
// display at two window sizes: the preview drawn from fixture game archives
// with a chosen picture, the gallery with its thumbnails and a favourite
// marked with the keyboard, and the Recent tab holding the last twelve
// pictures chosen. The screenshots go to test-artifacts/launcher/.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "../highway_page/highway_page_fixture.h"
#include "../pages/screen_fixture.h"
#include "fsv_test/test_work.h"
#include "launcher/app.h"
#include "launcher/pages/page_shell.h"
#include "launcher/window_renderer.h"

namespace launcher {
namespace {

using namespace highway_test;
using testing::CountNear;
using testing::Rgb;

constexpr int kPictures = 13;

// Thirteen saturated colours around the hue circle, far from the UI's own.
Rgb PictureColour(int i) {
  const float h = i * 6.0f / kPictures;
  const float x = 1.0f - std::abs(std::fmod(h, 2.0f) - 1.0f);
  float r = 0, g = 0, b = 0;
  switch (static_cast<int>(h)) {
    case 0: r = 1, g = x; break;
    case 1: r = x, g = 1; break;
    case 2: g = 1, b = x; break;
    case 3: g = x, b = 1; break;
    case 4: r = x, b = 1; break;
    default: r = 1, b = x; break;
  }
  return {int(r * 255), int(g * 255), int(b * 255)};
}

std::string PictureName(int i) { return "p" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".png"; }

class Window {
 public:
  Window(testing::Screen& screen, App& app) : screen_(screen), app_(app), shell_(app) {
    RegisterSettingsPages(shell_, app, app.settings_page);
  }
  void Size(int w, int h) {
    w_ = w;
    h_ = h;
    screen_.UseSize(w, h);
  }
  // One frame as the App draws it; `key` (a scancode) is held during it.
  Image Frame(int key = -1) {
    ImGuiIO& io = ImGui::GetIO();
    if (key >= 0) io.KeysDown[key] = true;
    Image shot = screen_.Frame([&] {
      ++app_.frames;
      shell_.Frame(float(w_), float(h_));
    });
    if (key >= 0) io.KeysDown[key] = false;
    return shot;
  }
  Image Frames(int n) {
    Image shot;
    for (int i = 0; i < n; ++i) shot = Frame();
    return shot;
  }
  void Save(const Image& shot, const std::string& what) {
    const fs::path dir = fs::path(FSV_BINARY_DIR) / "test-artifacts" / "launcher";
    fs::create_directories(dir);
    SavePng(dir / ("launcher_highway_" + what + "_" + std::to_string(w_) + "x" + std::to_string(h_) + ".png"), shot);
  }

 private:
  testing::Screen& screen_;
  App& app_;
  PageShell shell_;
  int w_ = 0, h_ = 0;
};

// The colours of the pictures that show in a region.
std::vector<int> ColoursIn(const Image& shot, const ImRect& r, int min_pixels) {
  std::vector<int> shown;
  for (int i = 0; i < kPictures; ++i)
    if (CountNear(shot, r, PictureColour(i), 10) >= min_pixels) shown.push_back(i);
  return shown;
}

TEST(HighwayScreens, PreviewGalleryFavouriteAndRecent) {
  auto fonts = launcher::testing::FontFiles();
  ASSERT_NE(fonts, nullptr) << "the font files are not in " << launcher::testing::FontFolder();
  testing::Screen screen;
  ASSERT_TRUE(screen.Open(1280, 760)) << "no display with OpenGL 3: run the tests under xvfb-run";
  const fs::path store = fsvtest::TestWork("highway_screens_store");
  fs::create_directories(store);
  setenv("TAMBERLOW_RECOMPS_DIR", store.c_str(), 1);
  ASSERT_TRUE(screen.StartUi(*fonts));
  {
    auto app = testing::MakeApp("highway_screens");
    // The game and the pictures arrive after the App is made: it finds no
    // game at start and so starts no achievements reading.
    const fs::path assets = app->folder / "assets", pictures = app->folder / "Highways";
    std::error_code ec;
    fs::remove_all(assets, ec);
    fs::remove_all(pictures, ec);
    content_test::RunPython("game_archive.py", {"case", "preview", assets.string()});
    WriteBytes(assets / "default.xex", "XEX2");
    fs::create_directories(pictures);
    for (int i = 0; i < kPictures; ++i) {
      const Rgb c = PictureColour(i);
      WritePng(pictures / PictureName(i), 64, 128, uint8_t(c.r), uint8_t(c.g), uint8_t(c.b));
    }
    Options& o = app->options;
    o.fsvelvetine_highway_folder = pictures.string();
    o.fsvelvetine_highway_image = PictureName(6);
    app->shell->gamepad_input = true;  // the focus ring shows, as after a gamepad press
    app->GoToPage(3, false);
    Window window(screen, *app);
    HighwayState& h = app->highway;

    struct Size {
      int w, h;
    } sizes[] = {{1280, 760}, {1920, 1080}};
    bool first_size = true;
    for (const Size& sz : sizes) {
      SCOPED_TRACE(::testing::Message() << sz.w << "x" << sz.h);
      window.Size(sz.w, sz.h);
      const float s = ui::Scale();
      o.fsvelvetine_highway_image = PictureName(6);
      if (o.IsFavoriteHighway(PictureName(6))) o.ToggleFavoriteHighway(PictureName(6));
      // The services read the game and the folder meanwhile.
      Image shot;
      for (int i = 0; i < 600; ++i) {
        shot = window.Frame();
        if (h.reader && h.reader->textures_ready() && h.pictures && !h.pictures->Working() &&
            h.pictures->FullPicture(o.fsvelvetine_highway_image))
          break;
      }
      shot = window.Frames(3);
      window.Save(shot, "preview");
      ASSERT_TRUE(h.reader->textures_ready());
      const ImRect panel = h.gallery.rect;
      const ImRect box(panel.Min.x + 16 * s, panel.Min.y + 52 * s, panel.Max.x - 16 * s, panel.Max.y - 60 * s);
      // The chosen picture covers the highway's surface; the game's red gems
      // and targets lie on it.
      EXPECT_GT(CountNear(shot, box, PictureColour(6), 12), int(4000 * s * s));
      EXPECT_GT(CountNear(shot, box, {200, 10, 10}, 30), int(200 * s * s));
      EXPECT_EQ(ColoursIn(shot, box, 50), std::vector<int>{6});

      // The gallery opens on the chosen picture; F marks it as a favourite.
      OpenHighwayGallery(*app);
      window.Frames(3);
      ASSERT_EQ(h.gallery.focus_name, PictureName(6));
      window.Frame(SDL_SCANCODE_F);
      ASSERT_TRUE(o.IsFavoriteHighway(PictureName(6)));
      shot = window.Frames(3);
      window.Save(shot, "gallery");
      const ImRect tiles(panel.Min.x + 20 * s + std::min(0.32f * (panel.GetWidth() - 40 * s), 150 * s), panel.Min.y,
                         panel.Max.x, panel.Max.y);
      EXPECT_GE(ColoursIn(shot, tiles, int(300 * s * s)).size(), 8u) << "thumbnails of the first rows";
      EXPECT_GT(CountNear(shot, tiles, {245, 197, 66}, 20), int(12 * s * s)) << "the favourite's star";
      window.Frame(SDL_SCANCODE_ESCAPE);
      window.Frames(2);
      ASSERT_FALSE(h.gallery.open);

      if (first_size) {
        // Thirteen pictures chosen in the gallery, one after another.
        for (int i = 0; i < kPictures; ++i) {
          o.fsvelvetine_highway_image = PictureName(i);
          OpenHighwayGallery(*app);
          window.Frames(3);
          ASSERT_EQ(h.gallery.focus_name, PictureName(i));
          window.Frame(SDL_SCANCODE_SPACE);
          window.Frames(2);
          ASSERT_FALSE(h.gallery.open) << PictureName(i);
        }
        first_size = false;
      }
      // The Recent tab: LB from All.
      OpenHighwayGallery(*app);
      window.Frames(2);
      window.Frame(SDL_SCANCODE_Q);
      shot = window.Frames(3);
      ASSERT_EQ(h.gallery.tab, kGalleryRecent);
      window.Save(shot, "recent");
      std::vector<int> recent;
      for (int i = 1; i < kPictures; ++i) recent.push_back(i);
      EXPECT_EQ(ColoursIn(shot, tiles, int(300 * s * s)), recent) << "the twelve last chosen, not the first";
      EXPECT_EQ(o.launcher_highway_recent.size(), 12u);
      window.Frame(SDL_SCANCODE_ESCAPE);
      window.Frames(2);
    }
  }
}

}  // namespace
}  // namespace launcher
