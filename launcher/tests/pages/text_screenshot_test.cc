// Text on the real renderer: the font atlas lives in a one-channel texture
// that must read as white with the glyphs' coverage as alpha, so a text's
// pixels lie between the background and the text's colour, at every size the
// atlas bakes (oversampled small sizes and the large ones baked once across).
// Until the loop first comes to rest the atlas is an RGBA texture of the
// pictures' kind, and the frame it draws is the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>

#include "../ui/harness.h"
#include "launcher/strings.h"
#include "screen_fixture.h"

namespace launcher {
namespace {

TEST(TextScreenshot, GlyphsBlendTheirColourOverTheBackgroundAtEverySize) {
  using testing::At, testing::Rgb, testing::Screen;
  auto fonts = testing::FontFiles();
  ASSERT_TRUE(fonts) << "the font files are not fetched (tools/install_deps.sh)";
  Screen screen;
  ASSERT_TRUE(screen.Open(1280, 760)) << "no display (run under xvfb-run)";
  ASSERT_TRUE(screen.StartUi(*fonts));
  ui::compat::SettleAtlas();  // the one-channel atlas of every frame after the first rest
  screen.UseSize(1200, 760);  // scale 1
  struct Case {
    ui::TextStyle style;
    float y;
  };
  const Case cases[] = {{{0, 16, 0}, 40}, {{2, 12, 0}, 100}, {{5, 60, 0}, 160}, {{6, 96, 0}, 320}};
  const std::string text = "HOWDY ahoy";
  Image shot;
  for (int frame = 0; frame < 2; ++frame)
    shot = screen.Frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1200, 760));
      ImGui::Begin("##text", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
      for (const Case& c : cases) ui::DrawText(c.style, ImVec2(40, c.y), ui::colour::kWhite, text);
      ImGui::End();
    });
  const std::filesystem::path folder = std::filesystem::path(FSV_BINARY_DIR) / "test-artifacts" / "launcher";
  std::filesystem::create_directories(folder);
  SavePng(folder / "text_sizes.png", shot);
  const Rgb bg{0x0d, 0x10, 0x15};
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(static_cast<int>(c.style.size)));
    const ImVec2 size = ui::MeasureText(c.style, text);
    int bright = 0, off_line = 0;
    for (int y = static_cast<int>(c.y); y < static_cast<int>(c.y + size.y); ++y) {
      for (int x = 40; x < static_cast<int>(40 + size.x); ++x) {
        const Rgb p = At(shot, static_cast<float>(x), static_cast<float>(y));
        if (p.r > 180 && p.g > 180 && p.b > 180) ++bright;
        // How far towards white each channel went: the same for all three.
        const float tr = (p.r - bg.r) / float(255 - bg.r), tg = (p.g - bg.g) / float(255 - bg.g),
                    tb = (p.b - bg.b) / float(255 - bg.b);
        if (std::abs(tr - tg) > 0.04f || std::abs(tg - tb) > 0.04f || tr < -0.02f) ++off_line;
      }
    }
    EXPECT_GT(bright, static_cast<int>(size.y)) << "the glyphs' cores are not the text's colour";
    EXPECT_EQ(off_line, 0) << "pixels that are not the text's colour over the background";
  }
  screen.StopUi();
}

// What a software rasteriser keys its compiled shaders on, of a texture: its
// format, swizzle, edges, filters and which sides are powers of two.
using TextureKind = std::tuple<int, int, int, int, int, int, int, bool, bool>;

TextureKind KindOf(uintptr_t texture) {
  using GetTexLevel = void (*)(unsigned, int, unsigned, int*);
  using GetTex = void (*)(unsigned, unsigned, int*);
  using Bind = void (*)(unsigned, unsigned);
  const auto level = reinterpret_cast<GetTexLevel>(SDL_GL_GetProcAddress("glGetTexLevelParameteriv"));
  const auto param = reinterpret_cast<GetTex>(SDL_GL_GetProcAddress("glGetTexParameteriv"));
  const auto bind = reinterpret_cast<Bind>(SDL_GL_GetProcAddress("glBindTexture"));
  constexpr unsigned kTexture2d = 0x0DE1;
  bind(kTexture2d, static_cast<unsigned>(texture));
  int format = 0, width = 0, height = 0, swizzle[4] = {}, wrap_s = 0, wrap_t = 0, min = 0, mag = 0;
  level(kTexture2d, 0, 0x1003 /* GL_TEXTURE_INTERNAL_FORMAT */, &format);
  level(kTexture2d, 0, 0x1000 /* GL_TEXTURE_WIDTH */, &width);
  level(kTexture2d, 0, 0x1001 /* GL_TEXTURE_HEIGHT */, &height);
  param(kTexture2d, 0x8E46 /* GL_TEXTURE_SWIZZLE_RGBA */, swizzle);
  param(kTexture2d, 0x2802 /* GL_TEXTURE_WRAP_S */, &wrap_s);
  param(kTexture2d, 0x2803 /* GL_TEXTURE_WRAP_T */, &wrap_t);
  param(kTexture2d, 0x2801 /* GL_TEXTURE_MIN_FILTER */, &min);
  param(kTexture2d, 0x2800 /* GL_TEXTURE_MAG_FILTER */, &mag);
  bind(kTexture2d, 0);
  const auto pot = [](int n) { return n > 0 && (n & (n - 1)) == 0; };
  return {format, swizzle[0] | swizzle[1] << 16, swizzle[2] | swizzle[3] << 16, wrap_s, wrap_t, min, mag,
          pot(width), pot(height)};
}

std::set<TextureKind> KindsDrawn(const ImDrawData& data) {
  std::set<TextureKind> kinds;
  for (int l = 0; l < data.CmdListsCount; ++l)
    for (const ImDrawCmd& cmd : data.CmdLists[l]->CmdBuffer)
      kinds.insert(KindOf(reinterpret_cast<uintptr_t>(cmd.TextureId)));
  return kinds;
}

// A 1280 x 760 window with its fonts baked ahead as the start-up bakes them
// (the first frame's atlas and the whole one), the UI started on it.
void StartAsTheLauncherDoes(testing::Screen& screen) {
  auto fonts = testing::FontFiles();
  ASSERT_TRUE(fonts) << "the font files are not fetched (tools/install_deps.sh)";
  ASSERT_TRUE(screen.Open(1280, 760)) << "no display (run under xvfb-run)";
  ui::SetScale(1.0f);
  ASSERT_TRUE(ui::LoadFontsFrom(*fonts));
  ui::compat::SetFirstFrameCharacters(&TextCharacters);
  ui::compat::BuildFontsAhead();
  ui::compat::FinishFontsAhead();
  ASSERT_TRUE(screen.StartUi(*fonts));
  screen.UseSize(1280, 760);
}

bool SamePixels(const Image& a, const Image& b) { return a.pixels == b.pixels; }

// The first frames with text, icons and the backdrop's art sample textures
// of one kind (a software rasteriser compiles a shader for each kind while
// the player waits for them), their text from the first frame's atlas; at
// the first rest the whole atlas takes its place in one channel and the
// same frame comes out pixel for pixel.
TEST(TextScreenshot, TheFirstFramesSampleOneKindOfTextureAndLookTheSameAfterTheRest) {
  testing::Screen screen;
  ASSERT_NO_FATAL_FAILURE(StartAsTheLauncherDoes(screen));
  std::set<TextureKind> kinds;
  const auto frame = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1280, 760));
    ImGui::Begin("##first", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    ui::DrawArt(ImRect(0, 0, 1280, 760), ImVec2(0.75f, 0.5f), 0, 0, 1.0f);
    ui::DrawText({0, 16, 0}, ImVec2(40, 40), ui::colour::kWhite, "HOWDY ahoy");
    ui::DrawText({5, 60, 0}, ImVec2(40, 120), ui::colour::kWhite, "Velvetine");
    ui::DrawIcon(ui::icon::kPlay, ImVec2(40, 260), 20, ui::colour::kWhite, 1.8f, true);
    ui::DrawIcon(ui::icon::kTrophy, ImVec2(80, 260), 18, ui::colour::kWhite, 1.8f, false);
    ImGui::End();
  };
  const auto drawn = [&] {
    Image shot = screen.Frame(frame);
    kinds = KindsDrawn(*ImGui::GetDrawData());
    return shot;
  };
  const Image first = drawn();
  for (int frame = 1; frame <= 3; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    if (frame > 1) drawn();
    EXPECT_EQ(kinds.size(), 1u) << "a frame before the rest samples textures of several kinds";
    EXPECT_TRUE(ui::compat::FirstFrameAtlasInUse());
    EXPECT_FALSE(ui::compat::DrawAgainWithEveryGlyph());
  }
  ui::compat::SettleAtlas();
  EXPECT_FALSE(ui::compat::FirstFrameAtlasInUse());
  const Image after = drawn();
  EXPECT_EQ(kinds.size(), 2u) << "the atlas did not move to its one-channel texture";
  ASSERT_EQ(first.pixels.size(), after.pixels.size());
  // The glyphs sit elsewhere in the whole atlas: a texel coordinate may round
  // the other way, by a level of a channel at most.
  int worst = 0;
  for (size_t i = 0; i < first.pixels.size(); ++i) worst = std::max(worst, std::abs(first.pixels[i] - after.pixels[i]));
  EXPECT_LE(worst, 1) << "the frame changed when the whole atlas took the first frame's place";
  screen.StopUi();
}

// A first frame whose text needs a glyph the first frame's atlas lacks (a
// player's name) is not shown: drawn again, it comes out as the whole atlas
// draws it, still with textures of one kind.
TEST(TextScreenshot, AFirstFrameMissingAGlyphIsDrawnAgainAsTheWholeAtlasDrawsIt) {
  testing::Screen screen;
  ASSERT_NO_FATAL_FAILURE(StartAsTheLauncherDoes(screen));
  const auto frame = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1280, 760));
    ImGui::Begin("##name", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    ui::DrawText({0, 16, 0}, ImVec2(40, 40), ui::colour::kWhite, "\xC5\x81ucja \xC5\x9A" "cibor");
    ui::DrawText({5, 60, 0}, ImVec2(40, 120), ui::colour::kWhite, "Caf\xC3\xA9");
    ImGui::End();
  };
  screen.Frame(frame, false);
  ASSERT_TRUE(ui::compat::DrawAgainWithEveryGlyph()) << "the missing glyph went unnoticed";
  const Image again = screen.Frame(frame);
  EXPECT_EQ(KindsDrawn(*ImGui::GetDrawData()).size(), 1u);
  EXPECT_FALSE(ui::compat::DrawAgainWithEveryGlyph());
  ui::compat::SettleAtlas();
  EXPECT_FALSE(ui::compat::RebuildPending());
  const Image whole = screen.Frame(frame);
  EXPECT_TRUE(SamePixels(again, whole)) << "the frame drawn again is not the whole atlas's";
  screen.StopUi();
}

}  // namespace
}  // namespace launcher
