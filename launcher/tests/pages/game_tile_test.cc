// The header's game tile: the game's icon picture, rounded and framed, once
// the launcher holds it; the accent square with the plectrum before that.
// Checked on the draw lists of the headless UI and, under a display, on a
// screenshot of the real renderer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "launcher/pictures.h"
#include "launcher/ui/layout_record.h"
#include "launcher/window_renderer.h"
#include "screen_fixture.h"
#include "shell_fixture.h"

namespace launcher {
namespace {

// The tile at scale 1: 36 square, 28 from the band's left, centred in the 72 tall band.
const ImRect kTile(28, 18, 64, 54);

// The vertices of this frame's draw commands that `take` accepts.
template <typename Take>
std::vector<ImDrawVert> Vertices(Take take) {
  std::vector<ImDrawVert> out;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; data && l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback) continue;
      for (unsigned i = 0; i < cmd.ElemCount; ++i) {
        const ImDrawVert& v = list->VtxBuffer[int(cmd.VtxOffset + list->IdxBuffer[int(cmd.IdxOffset + i)])];
        if (take(cmd, v)) out.push_back(v);
      }
    }
  }
  return out;
}

ImRect Bounds(const std::vector<ImDrawVert>& vs) {
  ImRect b(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (const ImDrawVert& v : vs) b.Add(v.pos);
  return b;
}

// The corner rounding of a filled shape, from its top-left corner's arc: an
// opaque vertex of the fill lies half a pixel inside the outline, on a
// circle that touches both edges, so (r - dx)^2 + (r - dy)^2 = r^2 with the
// offsets taken from the edges moved in by that half pixel. The median over
// the arc's vertices.
float CornerRounding(const std::vector<ImDrawVert>& vs, const ImRect& rect) {
  std::vector<float> radii;
  for (const ImDrawVert& v : vs) {
    if ((v.col >> 24) != 0xff) continue;
    const float dx = v.pos.x - rect.Min.x - 0.5f, dy = v.pos.y - rect.Min.y - 0.5f;
    if (dx > 0.3f && dy > 0.3f && dx < 6 && dy < 6) radii.push_back(dx + dy + std::sqrt(2 * dx * dy) + 0.5f);
  }
  if (radii.empty()) return 0;
  std::nth_element(radii.begin(), radii.begin() + radii.size() / 2, radii.end());
  return radii[radii.size() / 2];
}

bool NearTile(const ImVec2& p) {
  return p.x > kTile.Min.x - 2 && p.x < kTile.Max.x + 2 && p.y > kTile.Min.y - 2 && p.y < kTile.Max.y + 2;
}

TEST(PageFurniture, GameTileShowsTheIconPictureOnceKnownElseTheAccentSquare) {
  static int picture_key;  // stands for the icon's texture; nothing reads its pixels here
  for (const bool with_picture : {true, false}) {
    SCOPED_TRACE(with_picture ? "with the icon picture" : "without it");
    testing::ShellFixture f(with_picture ? "tile_picture" : "tile_fallback");
    f.app->title_texture = with_picture ? &picture_key : nullptr;
    f.Frame();
    ui::LayoutRecord record;  // of the second frame only
    ui::RecordLayoutForTests(&record);
    f.Frame();
    ui::RecordLayoutForTests(nullptr);

    const auto picture = Vertices([](const ImDrawCmd& c, const ImDrawVert&) { return c.TextureId == &picture_key; });
    const auto accent = Vertices([](const ImDrawCmd&, const ImDrawVert& v) {
      return NearTile(v.pos) && (v.col & 0x00ffffffu) == (ui::colour::kAccent & 0x00ffffffu);
    });
    const auto outline = Vertices([](const ImDrawCmd&, const ImDrawVert& v) {
      return NearTile(v.pos) && v.col == ui::colour::kHairline;
    });
    std::vector<ImRect> icons;
    for (const ui::DrawnBox& b : record.boxes)
      if (b.kind == ui::BoxKind::kIcon && b.rect.Overlaps(kTile)) icons.push_back(b.rect);

    if (with_picture) {
      ASSERT_FALSE(picture.empty()) << "the icon picture is not drawn";
      const ImRect b = Bounds(picture);
      EXPECT_NEAR(b.Min.x, kTile.Min.x, 0.75f);
      EXPECT_NEAR(b.Min.y, kTile.Min.y, 0.75f);
      EXPECT_NEAR(b.Max.x, kTile.Max.x, 0.75f);
      EXPECT_NEAR(b.Max.y, kTile.Max.y, 0.75f);
      EXPECT_NEAR(CornerRounding(picture, kTile), 8, 0.3f);
      ASSERT_FALSE(outline.empty()) << "the picture has no outline";
      const ImRect o = Bounds(outline);
      EXPECT_GT(o.GetWidth(), 32);
      EXPECT_GT(o.GetHeight(), 32);
      EXPECT_TRUE(accent.empty()) << "the accent square is drawn over or under the picture";
      EXPECT_TRUE(icons.empty()) << "the plectrum is drawn over the picture";
    } else {
      EXPECT_TRUE(picture.empty());
      ASSERT_FALSE(accent.empty()) << "no accent square";
      const ImRect b = Bounds(accent);
      EXPECT_NEAR(b.GetWidth(), 36, 1.5f);
      EXPECT_NEAR(b.GetHeight(), 36, 1.5f);
      EXPECT_NEAR(CornerRounding(accent, kTile), 8, 0.3f);
      ASSERT_EQ(icons.size(), 1u) << "the plectrum is not drawn once";
      EXPECT_NEAR(icons[0].GetCenter().x, kTile.GetCenter().x, 0.5f);
      EXPECT_NEAR(icons[0].GetCenter().y, kTile.GetCenter().y, 0.5f);
    }
    f.app->title_texture = nullptr;  // not a texture of the renderer's
  }
}

// The real renderer shows the picture's own pixels in the tile, with the
// band (not the picture) beyond its rounded corner.
TEST(PageFurniture, GameTileScreenshotShowsTheIconPicture) {
  using testing::At, testing::CountNear, testing::Near, testing::Rgb, testing::Screen;
  auto fonts = testing::FontFiles();
  ASSERT_TRUE(fonts) << "the font files are not fetched (tools/install_deps.sh)";
  Screen screen;
  ASSERT_TRUE(screen.Open(1280, 760)) << "no display (run under xvfb-run)";
  ASSERT_TRUE(screen.StartUi(*fonts));
  {
    auto app = testing::MakeApp("tile_screenshot");
    PageShell shell(*app);
    screen.UseSize(1200, 760);  // scale 1
    const Rgb icon{40, 200, 120};
    std::vector<uint8_t> rgba(64 * 64 * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
      rgba[i] = uint8_t(icon.r);
      rgba[i + 1] = uint8_t(icon.g);
      rgba[i + 2] = uint8_t(icon.b);
      rgba[i + 3] = 255;
    }
    app->title_texture = MakeTexture(rgba.data(), 64, 64);
    ASSERT_NE(app->title_texture, nullptr);
    Image shot;
    for (int frame = 0; frame < 3; ++frame) shot = screen.Frame([&] { shell.Frame(1200, 760); });
    const std::filesystem::path folder = std::filesystem::path(FSV_BINARY_DIR) / "test-artifacts" / "launcher";
    std::filesystem::create_directories(folder);
    SavePng(folder / "header_game_tile.png", shot);
    const ImRect inner(kTile.Min.x + 4, kTile.Min.y + 4, kTile.Max.x - 4, kTile.Max.y - 4);
    EXPECT_EQ(CountNear(shot, inner, icon, 6), int(inner.GetWidth() * inner.GetHeight()));
    EXPECT_EQ(CountNear(shot, kTile, {224, 169, 59}, 20), 0) << "accent pixels in the tile";
    // The very corner pixel lies outside the rounding.
    EXPECT_FALSE(Near(At(shot, kTile.Min.x, kTile.Min.y), icon, 40));
    app->ReleaseTextures();
  }
  screen.StopUi();
}

}  // namespace
}  // namespace launcher
