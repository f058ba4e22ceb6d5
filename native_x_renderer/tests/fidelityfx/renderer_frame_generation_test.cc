// The renderer started with FSR 3.1 and frame generation of the stand-in
// runtime beside this program: the main view is upscaled at its end, and
// from the second frame on each of the game's frames is shown after a
// generated one. A history reset of the game reaches the upscaler, and the
// game's frame interval is reported as frame generation measures it.
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "fidelityfx_fixture.h"
#include "renderer/core.h"
#include "renderer/renderer.h"
#include "renderer_fixture.h"
#include "renderer_profile.h"
#include "rex/graphics/registers.h"
#include "renderer_settings.h"
#include "rex/cvar.h"

namespace renderer_test {
namespace {

using namespace native_x_renderer;


uint32_t BigEndian(float v) {
  uint32_t w;
  std::memcpy(&w, &v, 4);
  return __builtin_bswap32(w);
}

// A quad of the 2D layer from (x, 200) to (x + 40, 240), its vertices inline.
Command SpriteDraw(const GuestSurface& target, float x) {
  static StateTracker::Program program;
  program.hash = 0x5157;
  Command c;
  c.type = kCommandDraw;
  c.surfaces[0] = target;
  c.vertex_program = &program;
  const float corners[4][2] = {{x, 200}, {x + 40, 200}, {x + 40, 240}, {x, 240}};
  c.copy_data.resize(4 * 16);
  for (int v = 0; v < 4; ++v) {
    const uint32_t words[2] = {BigEndian(corners[v][0]), BigEndian(corners[v][1])};
    std::memcpy(c.copy_data.data() + 16 * v, words, sizeof(words));
  }
  c.copy_count = 1;
  c.copies[0] = {0x00200000, 0, 64};
  renderer::G().register_file->values[rex::graphics::reg::VGT_DRAW_INITIATOR] = (4u << 16) | 13;  // a quad list
  return c;
}

// The profile's sprite hook: what it was given, frame by frame.
struct SeenSprite {
  uint32_t count;
  float first_x;
  bool matched;
};
std::vector<std::vector<SeenSprite>> g_hook_frames;
void RecordSprites(SpriteReport* reports, uint32_t count) {
  std::vector<SeenSprite>& frame = g_hook_frames.emplace_back();
  for (uint32_t i = 0; i < count; ++i) frame.push_back({reports[i].count, reports[i].positions[0], reports[i].matched});
}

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
  // One frame of the game: its main view (marked by the view hooks) with
  // `draw` in it, resolved and presented.
  static void ViewFrame(Command& draw) {
    Command begin = ViewCommand(kCommandViewBegin, kTestCamera);
    Command end = ViewCommand(kCommandViewEnd);
    Command resolve = ResolveCommand(draw.surfaces[0], 0x00100000);
    Command present = PresentCommand(0x00100000, 1280, 720);
    for (Command* c : {&begin, &draw, &end, &resolve, &present}) renderer::RunCommand(*c);
  }
};

std::atomic<uint64_t> g_now{0};
uint64_t ScriptedClock() { return g_now.load(); }

TEST_F(RendererFrameGenerationTest, TheUpscaledViewFeedsFrameGenerationAndAGeneratedFrameIsShownFirst) {
  rex::cvar::SetFlagByName("native_x_renderer_antialiasing", "fsr_quality");
  rex::cvar::SetFlagByName("native_x_renderer_views", "hooks");
  FrameGenerationSetting() = true;
  static Profile profile = fsvelvetine::RendererProfile();
  profile.track_2d_layer = 1;
  profile.layer_2d_callback = &RecordSprites;
  g_hook_frames.clear();
  ASSERT_TRUE(StartRenderer(1280, 720, profile));
  const renderer::StartState& s = renderer::Start();
  ASSERT_TRUE(s.upscaler_on);
  ASSERT_TRUE(s.frame_generation_on);
  EXPECT_TRUE(s.reduced_targets);
  EXPECT_TRUE(Logged("[native_x_renderer] antialiasing: FSR 3.1 Quality (experimental, D53): the 3D view drawn at "));
  EXPECT_TRUE(Logged("[native_x_renderer] frame generation: AMD FSR 3.1's, a frame between each two of the game's, "
                     "with V-Sync (D123)"));
  const GuestSurface colour = Surface(1280, 720);
  const GuestSurface depth = Surface(1280, 720, 0x300, true);
  Command draw = DrawWithDepth(colour, depth);
  const int shown_after[3] = {1, 3, 5};  // the first frame has no history to generate from
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    Command begin = ViewCommand(kCommandViewBegin, kTestCamera);
    renderer::RunCommand(begin);
    renderer::RunCommand(draw);
    Command end = ViewCommand(kCommandViewEnd);
    renderer::RunCommand(end);
    EXPECT_TRUE(renderer::G().upscale.camera_mark) << "the upscale filled frame generation's inputs";
    // After the upscale point, a sprite of the HUD: four vertices inline,
    // x and y big-endian floats first in each 16-byte vertex.
    Command sprite = SpriteDraw(colour, 100.0f + 10.0f * frame);
    renderer::RunCommand(sprite);
    const OverlayMotion::Frame& sprites = renderer::G().overlay_motion.current();
    ASSERT_EQ(sprites.sprites.size(), 1u);
    EXPECT_EQ(sprites.sprites[0].count, 4u);
    EXPECT_EQ(sprites.positions[0], 100.0f + 10.0f * frame);
    EXPECT_EQ(sprites.positions[7], 240.0f);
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
  // The profile's hook saw each frame's sprite before its motion was drawn,
  // matched with the last frame's from the second frame on.
  ASSERT_EQ(g_hook_frames.size(), 3u);
  for (size_t frame = 0; frame < 3; ++frame) {
    ASSERT_EQ(g_hook_frames[frame].size(), 1u) << frame;
    const SeenSprite& seen = g_hook_frames[frame][0];
    EXPECT_EQ(seen.count, 4u) << frame;
    EXPECT_EQ(seen.first_x, 100.0f + 10.0f * frame) << frame;
    EXPECT_EQ(seen.matched, frame > 0) << frame;
  }
  // The game's picture, shown last, is the stand-in's copy of the view
  // through the upscaler: the stub draw's green.
  EXPECT_EQ(LastPicture().at(640, 360), Rgba(0, 255, 0));
  SavePicture("frame-generation-game-frame", LastPicture());
}

TEST_F(RendererFrameGenerationTest, TheSceneResolveKeepsAPictureWithoutTheHudForTheGeneration) {
  rex::cvar::SetFlagByName("native_x_renderer_antialiasing", "fsr_native");
  rex::cvar::SetFlagByName("native_x_renderer_views", "hooks");
  FrameGenerationSetting() = true;
  ASSERT_TRUE(StartRenderer(1280, 720));
  ASSERT_TRUE(renderer::Start().frame_generation_on);
  const GuestSurface colour = Surface(1280, 720);
  const GuestSurface depth = Surface(1280, 720, 0x300, true);
  Command draw = DrawWithDepth(colour, depth);
  struct Frame {
    const char* name;
    bool scene_resolve;
  };
  const Frame frames[] = {{"a resolve that is not the scene's", false}, {"the scene resolve", true}};
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.name);
    Command begin = ViewCommand(kCommandViewBegin, kTestCamera);
    renderer::RunCommand(begin);
    renderer::RunCommand(draw);
    Command end = ViewCommand(kCommandViewEnd);
    renderer::RunCommand(end);
    Command resolve = ResolveCommand(colour, 0x00100000);
    resolve.scene_resolve = f.scene_resolve;
    renderer::RunCommand(resolve);
    EXPECT_EQ(renderer::G().executor.hudless_ready, f.scene_resolve);
    Command present = PresentCommand(0x00100000, 1280, 720);
    renderer::RunCommand(present);
    EXPECT_FALSE(renderer::G().executor.hudless_ready) << "the present consumed it";
    const auto configures = fidelityfx_test::Standin().Find("configure", ffx::kConfigureFrameGeneration);
    ASSERT_FALSE(configures.empty());
    EXPECT_EQ(configures.back()->configure_frame_generation.hudless_color.resource != nullptr, f.scene_resolve);
  }
}

TEST_F(RendererFrameGenerationTest, AHistoryResetOfTheGameReachesTheUpscalersNextApplication) {
  rex::cvar::SetFlagByName("native_x_renderer_antialiasing", "fsr_quality");
  rex::cvar::SetFlagByName("native_x_renderer_views", "hooks");
  ASSERT_TRUE(StartRenderer(1280, 720));
  ASSERT_TRUE(renderer::Start().upscaler_on);
  const GuestSurface colour = Surface(1280, 720);
  const GuestSurface depth = Surface(1280, 720, 0x300, true);
  // The first frame has no history; the third's draw carries the game's
  // reset (a camera cut).
  for (int frame = 0; frame < 3; ++frame) {
    Command draw = DrawWithDepth(colour, depth);
    draw.history_reset = frame == 2;
    ViewFrame(draw);
  }
  const auto upscales = fidelityfx_test::Standin().Find("dispatch", ffx::kDispatchUpscale);
  ASSERT_EQ(upscales.size(), 3u);
  EXPECT_TRUE(upscales[0]->upscale.reset) << "no history yet";
  EXPECT_FALSE(upscales[1]->upscale.reset);
  EXPECT_TRUE(upscales[2]->upscale.reset) << "the game asked for it";
  const Upscaler::Counters counters = renderer::G().upscaler.TakeCounters();
  EXPECT_EQ(counters.history_resets, 2u);
  EXPECT_EQ(counters.resets_requested, 1u) << "the statistics' figure of resets asked for by the game";
}

// The game's frames through frame generation are timed apart from the
// presents: the statistics line starts at a 60 Hz frame and moves a tenth of
// the way to each new interval, whatever the presents in between did.
TEST_F(RendererFrameGenerationTest, TheGamesFrameIntervalIsFrameGenerationsOwnFromTheFirstWindowOn) {
  rex::cvar::SetFlagByName("native_x_renderer_antialiasing", "fsr_quality");
  rex::cvar::SetFlagByName("native_x_renderer_views", "hooks");
  FrameGenerationSetting() = true;
  ASSERT_TRUE(StartRenderer(1280, 720));
  ASSERT_TRUE(renderer::Start().frame_generation_on);
  renderer::SetClockForTesting(&ScriptedClock);
  const GuestSurface colour = Surface(1280, 720);
  const GuestSurface depth = Surface(1280, 720, 0x300, true);
  uint32_t frame = 0;
  auto frame_at = [&](uint64_t ms) {
    g_now = ms * 1'000'000;
    Command draw = DrawWithDepth(colour, depth);
    ViewFrame(draw);
    Command end = FrameEndCommand(++frame);
    renderer::RunCommand(end);
  };
  frame_at(1000);
  EXPECT_TRUE(Logged("frame 1: frame generation (D123): ")) << "the first window";
  EXPECT_TRUE(Logged("; the game's frames 16.70 ms apart; ")) << "no interval measured yet";
  // Two more frames 20 ms apart, each shown after a generated one at the same
  // moment; frame 600 ends the next window.
  frame_at(1020);
  frame_at(1040);
  while (frame < 600) {
    Command end = FrameEndCommand(++frame);
    renderer::RunCommand(end);
  }
  EXPECT_TRUE(Logged("; the game's frames 17.33 ms apart; ")) << "16.7, then 17.03, then 17.327";
  // The presents' own figures: 20 ms to each generated frame, 0 to the game's.
  EXPECT_TRUE(Logged("frame 600: frame interval 10.00 ms average, 20.00 ms max; "));
}

}  // namespace
}  // namespace renderer_test
