// Icon, avatar and art rasters against an independent rasteriser
// (rsvg-convert), and the caches' keys and the art's re-rasterising throttle.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fsv_test/test_work.h"
#include "harness.h"
#include "launcher/pages/profile_pages.h"
#include "launcher/pictures.h"
#include "launcher/ui/icons.h"

namespace launcher {
namespace {

using testing::Harness;
namespace fs = std::filesystem;

fs::path ScratchFolder() {
  const fs::path p = fsvtest::TestWork("launcher_ui_icons_test");
  fs::create_directories(p);
  return p;
}

// The alpha channel of `svg` rendered by rsvg-convert at size x size.
std::optional<std::vector<uint8_t>> ReferenceAlpha(const std::string& svg, int size, const std::string& name) {
  const fs::path in = ScratchFolder() / (name + ".svg"), out = ScratchFolder() / (name + ".png");
  std::ofstream(in) << svg;
  fs::remove(out);
  const std::string cmd = "rsvg-convert -w " + std::to_string(size) + " -h " + std::to_string(size) + " '" +
                          in.string() + "' -o '" + out.string() + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  const auto image = DecodeImageFile(out);
  if (!image || image->width != size || image->height != size) return std::nullopt;
  std::vector<uint8_t> alpha;
  for (size_t i = 3; i < image->pixels.size(); i += 4) alpha.push_back(image->pixels[i]);
  return alpha;
}

struct Compare {
  double mean_diff;  // 0..255
  double overlap;    // covered pixels in both / covered in either
};
Compare CompareAlpha(const std::vector<uint8_t>& ours_rgba, const std::vector<uint8_t>& ref) {
  double diff = 0;
  int both = 0, either = 0;
  for (size_t i = 0; i < ref.size(); ++i) {
    const int a = ours_rgba[i * 4 + 3], b = ref[i];
    diff += std::abs(a - b);
    both += a > 127 && b > 127;
    either += a > 127 || b > 127;
  }
  return {diff / ref.size(), either ? static_cast<double>(both) / either : 1.0};
}

TEST(ToolkitIcons, RastersMatchAnIndependentRasteriser) {
  ASSERT_EQ(std::system("command -v rsvg-convert >/dev/null 2>&1"), 0)
      << "rsvg-convert is not installed (librsvg2-bin: tools/install_deps.sh)";
  struct Case {
    const char* name;
    std::string svg;
    int size;
  } cases[] = {
      {"play_filled", ui::IconDocument(ui::icon::kPlay, 2, true), 48},
      {"check", ui::IconDocument(ui::icon::kCheck, 2, false), 48},
      {"target", ui::IconDocument(ui::icon::kDisc, 1.8f, false), 40},
      {"guitar", ui::IconDocument(ui::icon::kGuitar, 1.75f, false), 64},
      {"flame", ui::IconDocument(ui::icon::kFlame, 2, false), 32},
      {"gamepad_dots", ui::IconDocument(ui::icon::kGamepad, 2.4f, false), 48},
      {"stroked", ui::StrokedIconDocument("<path d='M4 4l16 16'/><circle cx='12' cy='12' r='5'/>", 3), 36},
      {"avatar", ui::AvatarDocument("<circle cx='50' cy='50' r='40' fill='#e0a93b'/><rect x='20' y='60' width='60' "
                                    "height='20' fill='#2f2620'/>", 100), 56},
  };
  for (const Case& c : cases) {
    const auto ref = ReferenceAlpha(c.svg, c.size, c.name);
    ASSERT_TRUE(ref) << c.name;
    const float scale = c.name == std::string("avatar") ? c.size / 100.0f : c.size / 24.0f;
    const std::vector<uint8_t> ours = ui::RasterizeSvgPixels(c.svg, c.size, c.size, scale, 0, 0);
    ASSERT_EQ(ours.size(), static_cast<size_t>(c.size) * c.size * 4) << c.name;
    const Compare cmp = CompareAlpha(ours, *ref);
    EXPECT_LT(cmp.mean_diff, 8.0) << c.name;
    EXPECT_GT(cmp.overlap, 0.85) << c.name;
  }
}

TEST(ToolkitIcons, ArtIsPlacedToCoverWithItsFocus) {
  // Wider than 1280:760: scaled to the width; of the height that does not
  // fit, 60 % goes at the top and 40 % at the bottom.
  const ui::ArtPlacement p = ui::PlaceArt(2560, 1000, 1280, 760, ImVec2(0.75f, 0.6f));
  EXPECT_FLOAT_EQ(p.scale, 2.0f);
  EXPECT_FLOAT_EQ(p.offset_x, 0.0f);
  EXPECT_FLOAT_EQ(p.offset_y, (1000 - 1520) * 0.6f);
  const ui::ArtPlacement tall = ui::PlaceArt(640, 760, 1280, 760, ImVec2(0.75f, 0.6f));
  EXPECT_FLOAT_EQ(tall.scale, 1.0f);
  EXPECT_FLOAT_EQ(tall.offset_x, -640 * 0.75f);

  // The art rasterised with an offset matches the same crop of a whole raster.
  const std::vector<uint8_t> whole = ui::RasterizeSvgPixels(ui::ArtDocument(), 320, 190, 0.25f, 0, 0);
  const std::vector<uint8_t> crop = ui::RasterizeSvgPixels(ui::ArtDocument(), 100, 100, 0.25f, -200, -60);
  ASSERT_FALSE(whole.empty());
  ASSERT_FALSE(crop.empty());
  double diff = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x)
      for (int k = 0; k < 4; ++k)
        diff += std::abs(int(crop[(y * 100 + x) * 4 + k]) - int(whole[((y + 60) * 320 + x + 200) * 4 + k]));
  EXPECT_LT(diff / (100 * 100 * 4), 3.0);
  EXPECT_TRUE(ui::RasterizeSvgPixels("<not svg", 10, 10, 1, 0, 0).empty());
  EXPECT_TRUE(ui::RasterizeSvgPixels(ui::ArtDocument(), 0, 10, 1, 0, 0).empty());
}

TEST(ToolkitIcons, CacheKeysIgnoreColourAndRoundSizeAndStroke) {
  Harness h;
  auto count_after = [&](const std::function<void()>& draw) {
    ui::ClearIconCaches();
    h.Frame(draw);
    return ui::IconCaches().icons;
  };
  struct Case {
    const char* name;
    std::function<void()> draw;
    size_t entries;
  } cases[] = {
      {"two colours", [] { ui::DrawIcon(5, {0, 0}, 16, 0xffffffff, 2, false); ui::DrawIcon(5, {0, 0}, 16, 0xff0000ff, 2, false); }, 1},
      {"16 and 16.4", [] { ui::DrawIcon(5, {0, 0}, 16, 0xffffffff, 2, false); ui::DrawIcon(5, {0, 0}, 16.4f, 0xffffffff, 2, false); }, 1},
      {"16 and 16.6", [] { ui::DrawIcon(5, {0, 0}, 16, 0xffffffff, 2, false); ui::DrawIcon(5, {0, 0}, 16.6f, 0xffffffff, 2, false); }, 2},
      {"stroke 2 and 2.004", [] { ui::DrawIcon(5, {0, 0}, 16, 0xffffffff, 2, false); ui::DrawIcon(5, {0, 0}, 16, 0xffffffff, 2.004f, false); }, 1},
      {"stroke 2 and 2.01", [] { ui::DrawIcon(5, {0, 0}, 16, 0xffffffff, 2, false); ui::DrawIcon(5, {0, 0}, 16, 0xffffffff, 2.01f, false); }, 2},
      {"filled and lines", [] { ui::DrawIcon(5, {0, 0}, 16, 0xffffffff, 2, false); ui::DrawIcon(5, {0, 0}, 16, 0xffffffff, 2, true); }, 2},
      {"numbers 0 and 44", [] { ui::DrawIcon(0, {0, 0}, 16, 0xffffffff, 2, false); ui::DrawIcon(44, {0, 0}, 16, 0xffffffff, 2, false); }, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(count_after(c.draw), c.entries) << c.name;

  // One rasterisation serves both colours; the tint colours the white picture.
  ui::ClearIconCaches();
  const uint64_t before = ui::IconCaches().rasterisations;
  ImU32 tint = 0;
  h.Frame([&] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const int v = dl->VtxBuffer.Size;
    ui::DrawIcon(ui::icon::kCheck, {10, 10}, 24, 0xff3ba9e0, 2, false);
    ui::DrawIcon(ui::icon::kCheck, {40, 10}, 24, 0xff0000ff, 2, false);
    tint = dl->VtxBuffer[v].col;
  });
  EXPECT_EQ(ui::IconCaches().rasterisations - before, 1u);
  EXPECT_EQ(tint, 0xff3ba9e0u);

  // At scale 0.5 an icon of size 1 is still one pixel.
  ui::SetScale(0.5f);
  ui::ClearIconCaches();
  h.Frame([&] { ui::DrawIcon(ui::icon::kCircleSymbol, {0, 0}, 1, 0xffffffff, 2, false); });
  ASSERT_NE(h.LastMade(), nullptr);
  EXPECT_EQ(h.LastMade()->width, 1);
  // Clearing releases every texture.
  ui::ClearIconCaches();
  EXPECT_EQ(h.live_textures(), 0u);
  ui::SetScale(1.0f);
}

TEST(ToolkitIcons, TheArtIsRasterisedAtMostEveryTenthOfASecondWhileResizing) {
  Harness h;
  int64_t now = 1'000'000'000;
  ui::SetSteadyClockForTests([&] { return now; });
  auto draw = [&](float w) { h.Frame([&] { ui::DrawArt(ImRect(0, 0, w, 200), {0.75f, 0.6f}, 0, 0, 1); }); };
  ui::ClearIconCaches();
  const uint64_t start = ui::IconCaches().rasterisations;
  draw(300);
  EXPECT_EQ(ui::IconCaches().art_width, 300);
  now += 50'000'000;
  draw(310);  // too soon: the old picture is stretched
  EXPECT_EQ(ui::IconCaches().art_width, 300);
  now += 60'000'000;
  draw(320);
  EXPECT_EQ(ui::IconCaches().art_width, 320);
  draw(320);  // same size: nothing new
  EXPECT_EQ(ui::IconCaches().rasterisations - start, 2u);
  // Alpha 0 draws nothing; after clearing the next draw rasterises at once.
  ui::ClearIconCaches();
  h.Frame([&] { ui::DrawArt(ImRect(0, 0, 300, 200), {0.75f, 0.6f}, 0, 0, 0); });
  EXPECT_EQ(ui::IconCaches().art_width, 0);
  draw(330);
  EXPECT_EQ(ui::IconCaches().art_width, 330);
  ui::SetSteadyClockForTests(nullptr);
}

TEST(ToolkitIcons, TheArtRasterisedAheadIsTakenOnlyForItsSizeAndFocus) {
  Harness h;
  const ImVec2 focus(0.75f, 0.6f);
  struct Case {
    const char* name;
    int ahead_w, ahead_h;
    ImVec2 ahead_focus;
    bool taken;
    bool also_screen = false;  // a second size started too (the screen's)
  } cases[] = {
      {"same size and focus", 300, 200, focus, true},  // first: no earlier worker still runs
      {"another width", 302, 200, focus, false},
      {"another height", 300, 180, focus, false},
      {"another focus", 300, 200, ImVec2(0.5f, 0.6f), false},
      {"the window's size beside the screen's", 300, 200, focus, true, true},
      {"neither of two sizes", 302, 200, focus, false, true},
  };
  for (const Case& c : cases) {
    ui::ClearIconCaches();
    const uint64_t start = ui::IconCaches().rasterisations;
    ui::StartArtAhead(c.ahead_w, c.ahead_h, c.ahead_focus);
    if (c.also_screen) ui::StartArtAhead(640, 360, c.ahead_focus);
    h.Frame([&] { ui::DrawArt(ImRect(0, 0, 300, 200), focus, 0, 0, 1); });
    // Taken, the worker's was the only rasterisation; else the frame made its
    // own besides the worker's, which the frame did not wait for (the test
    // does, as the launcher does before it ends).
    ui::StopArtAhead();
    EXPECT_EQ(ui::IconCaches().rasterisations - start, (c.taken ? 1u : 2u) + (c.also_screen ? 1u : 0u)) << c.name;
    // Either way the picture is the art for what was drawn: half size, placed
    // for the drawn focus.
    const ui::ArtPlacement p = ui::PlaceArt(150, 100, 1280, 760, focus);
    const std::vector<uint8_t> want = ui::RasterizeSvgPixels(ui::ArtDocument(), 150, 100, p.scale, p.offset_x,
                                                             p.offset_y);
    ASSERT_NE(h.LastMade(), nullptr) << c.name;
    EXPECT_EQ(h.LastMade()->width, 150) << c.name;
    EXPECT_TRUE(h.LastMade()->rgba == want) << c.name;
  }
  ui::ClearIconCaches();
}

// A program that ends while its art is still rasterised ahead (a player who
// quits in the first frames) ends cleanly: the worker is waited for before
// the library it runs in is let go.
TEST(ToolkitIcons, AProgramEndingWhileTheArtIsRasterisedAheadEndsCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ui::StartArtAhead(1920, 1080, ImVec2(0.75f, 0.6f));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace launcher

namespace launcher {
namespace {

// A row of avatars rasterised side by side lands in the avatar cache as the
// drawing one by one would make it: the same pixels, one raster each, and
// nothing rasterised again when they are drawn.
TEST(ToolkitIcons, AvatarsPreparedSideBySideAreTheOnesDrawn) {
  testing::Harness h;
  const ImRect tile(10.3f, 20, 10.3f + 64.6f, 20 + 64.6f);
  std::vector<std::string_view> drawings;
  for (int i = 0; i < 5; ++i) drawings.push_back(AvatarDrawing(AvatarName(i)));
  drawings.push_back(drawings.front());  // asked twice, made once
  ui::ClearIconCaches();
  const uint64_t before = ui::IconCaches().rasterisations;
  h.Frame([&] { ui::PrepareSvgAvatars(drawings, 100, tile); });
  EXPECT_EQ(ui::IconCaches().avatars, 5u);
  EXPECT_EQ(ui::IconCaches().rasterisations - before, 5u);
  h.Frame([&] {
    for (std::string_view d : drawings) ui::DrawSvgAvatar(d, 100, tile, true);
  });
  EXPECT_EQ(ui::IconCaches().rasterisations - before, 5u) << "drawn avatars were rasterised again";
  // The prepared picture of the last drawing is the one a drawing alone makes.
  const int px = 65;
  const std::vector<uint8_t> alone =
      ui::RasterizeSvgPixels(ui::AvatarDocument(drawings[4], 100), px, px, px / 100.0f, 0, 0);
  ui::ClearIconCaches();
  h.Frame([&] { ui::PrepareSvgAvatars({drawings[4]}, 100, tile); });
  ASSERT_NE(h.LastMade(), nullptr);
  EXPECT_EQ(h.LastMade()->width, px);
  EXPECT_EQ(h.LastMade()->rgba, alone);
}

}  // namespace
}  // namespace launcher
