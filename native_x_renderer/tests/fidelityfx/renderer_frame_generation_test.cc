// The renderer started with FSR 3.1 and frame generation of the stand-in
// runtime beside this program: the main view is upscaled at its end, and
// from the second frame on each of the game's frames is shown after a
// generated one.
#include <string>

#include "fidelityfx_fixture.h"
#include "renderer/core.h"
#include "renderer/renderer.h"
#include "renderer_fixture.h"
#include "renderer_settings.h"
#include "rex/cvar.h"

namespace renderer_test {
namespace {

using namespace native_x_renderer;

// Row-major for column vectors: near 0.5, far 800, depth 0 to 1.
constexpr float kCamera[16] = {1.2f, 0, 0, 0, 0, 1.6f, 0, 0, 0, 0, 800.0f / 799.5f, -400.0f / 799.5f, 0, 0, 1, 0};

class RendererFrameGenerationTest : public RendererTest {
 protected:
  void SetUp() override {
    fidelityfx_test::Standin() = fidelityfx_standin::State{};
    RendererTest::SetUp();
  }
  void TearDown() override {
    RendererTest::TearDown();
    rex::cvar::SetFlagByName("native_x_renderer_antialiasing", "smaa");
    rex::cvar::SetFlagByName("native_x_renderer_views", "");
    FrameGenerationSetting() = false;
  }
};

TEST_F(RendererFrameGenerationTest, TheUpscaledViewFeedsFrameGenerationAndAGeneratedFrameIsShownFirst) {
  rex::cvar::SetFlagByName("native_x_renderer_antialiasing", "fsr_quality");
  rex::cvar::SetFlagByName("native_x_renderer_views", "hooks");
  FrameGenerationSetting() = true;
  ASSERT_TRUE(StartRenderer(1280, 720));
  const renderer::StartState& s = renderer::Start();
  ASSERT_TRUE(s.upscaler_on);
  ASSERT_TRUE(s.frame_generation_on);
  EXPECT_TRUE(s.reduced_targets);
  EXPECT_TRUE(Logged("[native_x_renderer] antialiasing: FSR 3.1 Quality (experimental, D53): the 3D view drawn at "));
  EXPECT_TRUE(Logged("[native_x_renderer] frame generation: AMD FSR 3.1's, a frame between each two of the game's, "
                     "with V-Sync (D123)"));
  const GuestSurface colour = Surface(1280, 720);
  const GuestSurface depth = Surface(1280, 720, 0x300, true);
  Command draw = DrawCommand(colour);
  draw.surfaces[4] = depth;
  const int shown_after[3] = {1, 3, 5};  // the first frame has no history to generate from
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    Command begin = ViewCommand(kCommandViewBegin, kCamera);
    renderer::RunCommand(begin);
    renderer::RunCommand(draw);
    Command end = ViewCommand(kCommandViewEnd);
    renderer::RunCommand(end);
    EXPECT_TRUE(renderer::G().upscale.camera_mark) << "the upscale filled frame generation's inputs";
    Command resolve = ResolveCommand(colour, 0x00100000);
    renderer::RunCommand(resolve);
    Command present = PresentCommand(0x00100000, 1280, 720);
    renderer::RunCommand(present);
    EXPECT_FALSE(renderer::G().upscale.camera_mark);
    EXPECT_EQ(Presents(), shown_after[frame]);
  }
  const fidelityfx_standin::State& standin = fidelityfx_test::Standin();
  EXPECT_EQ(standin.Find("dispatch", ffx::kDispatchUpscale).size(), 3u);
  EXPECT_EQ(standin.Find("dispatch", ffx::kDispatchFrameGenerationPrepare).size(), 3u);
  EXPECT_EQ(renderer::G().upscale.counters.upscales, 3u);
  // The game's picture, shown last, is the stand-in's copy of the view
  // through the upscaler: the stub draw's green.
  EXPECT_EQ(LastPicture().at(640, 360), Rgba(0, 255, 0));
  SavePicture("frame-generation-game-frame", LastPicture());
}

}  // namespace
}  // namespace renderer_test
