// Text on the real renderer: the font atlas lives in a one-channel texture
// that must read as white with the glyphs' coverage as alpha, so a text's
// pixels lie between the background and the text's colour, at every size the
// atlas bakes (oversampled small sizes and the large ones baked once across).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "../ui/harness.h"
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

}  // namespace
}  // namespace launcher
