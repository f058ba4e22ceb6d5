// A frame through the post-processing stages, as the present step runs them:
// a 1280 x 720 scene antialiased by FXAA, through a known display gamma ramp,
// letterboxed into a 1920 x 1080 window image by bilinear scaling with the
// sharpening stand-in, with an overlay quad over it, read back.
#include "aa/antialiasing.h"
#include "blit/blitter.h"
#include "gamma/display_gamma.h"
#include "overlay/overlay.h"
#include "post_fixture.h"
#include "rex/graphics/gamma_ramp.h"
#include "rex/ui/ui_draw_context.h"
#include "scaling/scaling.h"

namespace native_x_renderer {
namespace {

using namespace Diligent;
using post_test::Near;
using post_test::Picture;
using post_test::Rgba;

TEST(Letterbox, TheImageIsScaledToFitAndCentred) {
  struct Case {
    uint32_t ww, wh, iw, ih;
    BlitTargetRect rect;
  } cases[] = {
      {1920, 1080, 1280, 720, {0, 0, 1920, 1080}},
      {2560, 1080, 1280, 720, {320, 0, 1920, 1080}},
      {1920, 1200, 1280, 720, {0, 60, 1920, 1080}},
      {1000, 1000, 1280, 720, {0, 219, 1000, 562}},
      {1280, 720, 1280, 720, {0, 0, 1280, 720}},
      {0, 720, 1280, 720, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    BlitTargetRect r = LetterboxRect(c.ww, c.wh, c.iw, c.ih);
    EXPECT_EQ(r.x, c.rect.x) << c.ww << "x" << c.wh;
    EXPECT_EQ(r.y, c.rect.y) << c.ww << "x" << c.wh;
    EXPECT_EQ(r.width, c.rect.width) << c.ww << "x" << c.wh;
    EXPECT_EQ(r.height, c.rect.height) << c.ww << "x" << c.wh;
  }
}

struct RampGraphics : rex::system::IGraphicsSystem {
  RampGraphics() {
    rex::graphics::GammaRampRegisters().Read(&ramp);
    // Red as it is, green halved, blue inverted.
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t v = i << 2 | i >> 6;
      ramp.table[i] = v << 20 | (v / 2) << 10 | (1023 - v);
    }
    ramp.version = 1;
  }
  rex::ui::Presenter* presenter() override { return nullptr; }
  bool GetGammaRamp(rex::system::GammaRamp* out) override {
    *out = ramp;
    return true;
  }
  rex::system::GammaRamp ramp{};
};

class FrameChainTest : public post_test::PostTest {};

TEST_F(FrameChainTest, ASceneReachesTheWindowThroughEveryStage) {
  post_test::FilterFolder filters;
  Blitter blitter;
  ASSERT_TRUE(blitter.Initialize(device_));
  Antialiasing scene_aa;
  ASSERT_TRUE(scene_aa.Initialize(device_, Antialiasing::kFxaa));
  RampGraphics graphics;
  DisplayGamma gamma;
  ASSERT_TRUE(gamma.Initialize(device_, &graphics));
  Scaling to_window;
  ASSERT_TRUE(to_window.Initialize(device_, Scaling::kBilinear, 0.5f, "to the window"));
  Overlay overlay;
  ASSERT_TRUE(overlay.Initialize(device_, TEX_FORMAT_RGBA8_UNORM));

  // The scene: dark on the left, light on the right, and a light triangle
  // with a staircase edge in the dark half.
  auto scene = MakeRgba8(1280, 720, [](uint32_t x, uint32_t y) {
    if (x >= 640) return 0xFFC0C0C0u;
    return (x > 100 && x < 400 && y > 100 && x - 100 > y - 100 && y < 500) ? 0xFFC0C0C0u : 0xFF404040u;
  }, BIND_SHADER_RESOURCE | BIND_RENDER_TARGET);
  scene_aa.Apply(context_, scene, scene->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET));
  Picture antialiased = ReadBack(scene);
  int softened = 0;
  for (uint32_t y = 150; y < 350; ++y) {
    const float v = antialiased.at(y + 1, y).r;
    if (v > 0.26f && v < 0.74f) ++softened;
  }
  EXPECT_GT(softened, 150) << "FXAA softens the staircase";

  // Present: gamma into its texture, the letterboxed scaling into the cleared
  // window image, then the dialogs.
  ITextureView* gamma_view = gamma.ApplyToTexture(context_, blitter, scene->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE),
                                                  1280, 720, 6, kIdentitySwizzle);
  ASSERT_NE(gamma_view, nullptr);
  auto window = MakeTarget(1920, 1080, TEX_FORMAT_RGBA8_UNORM);
  Clear(window, 0, 0, 0, 1);
  const BlitTargetRect rect = LetterboxRect(1920, 1080, 1280, 720);
  ASSERT_TRUE(to_window.Apply(context_, blitter, gamma_view, 1280, 720,
                              window->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), rect));
  EXPECT_TRUE(post_test::LoggedContaining("scaling to the window: 1280x720 into 1920x1080 with bilinear: CAS, scaling"));
  rex::ui::AppUIDrawContext ui(nullptr, 1920, 1080);
  overlay.Begin(ui, 1920, 1080);
  const rex::ui::ImmediateVertex quad[4] = {{1700, 40, 0, 0, 0xFF00FFFFu},
                                            {1880, 40, 1, 0, 0xFF00FFFFu},
                                            {1880, 120, 1, 1, 0xFF00FFFFu},
                                            {1700, 120, 0, 1, 0xFF00FFFFu}};
  const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
  overlay.BeginDrawBatch({quad, 4, indices, 6});
  rex::ui::ImmediateDraw draw;
  draw.count = 6;
  overlay.Draw(draw);
  overlay.EndDrawBatch();
  overlay.End();
  overlay.DrawNewest(context_, window->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), 1920, 1080);

  Picture frame = ReadBack(window);
  post_test::WritePng("frame_chain_1920x1080", frame);
  // Light (192 of 255) through the ramp: red 771/1023, green 385/1023, blue
  // 252/1023; dark (64): 257, 128, 766.
  const Rgba light{771.0f / 1023, 385.0f / 1023, 252.0f / 1023, 1};
  const Rgba dark{257.0f / 1023, 128.0f / 1023, 766.0f / 1023, 1};
  EXPECT_TRUE(Near(frame.at(1600, 900), light, 1.5f / 255)) << "the light half, flat";
  EXPECT_TRUE(Near(frame.at(100, 900), dark, 1.5f / 255)) << "the dark half, flat";
  EXPECT_TRUE(Near(frame.at(1790, 80), {1, 1, 0, 1}, 0.0f)) << "the overlay's quad";
  EXPECT_TRUE(Near(frame.at(1790, 130), light, 1.5f / 255)) << "just below the quad";
  // The sharpening stand-in overshoots at the scene's middle edge.
  float peak = 0;
  for (uint32_t x = 940; x < 980; ++x) peak = std::max(peak, frame.at(x, 900).r);
  EXPECT_GT(peak, light.r + 1.0f / 255);
}

}  // namespace
}  // namespace native_x_renderer
