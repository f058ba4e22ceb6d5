// The upscale point at the main view's end: the reduced view scaled up or
// handed to the upscaler there and reaching the window at full size, a view
// paused over two frames keeping its picture, and the start's lines for the
// stages that need the view, each on or with its fall-back.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Diligent/SuperResolution.h"
#include "record_queue.h"
#include "renderer/core.h"
#include "renderer/renderer.h"
#include "renderer_fixture.h"
#include "renderer_profile.h"
#include "renderer_settings.h"
#include "rex/cvar.h"
#include "rex/logging.h"

namespace renderer_test {
namespace {

using namespace native_x_renderer;
using namespace Diligent;

// A DLSS that this platform does not have: one temporal variant whose
// instances record their evaluations.
struct Evaluation {
  // The sizes are read from the textures behind the views the renderer passed in, so a test sees
  // what was really bound for the evaluation.
  uint32_t colour_width = 0, colour_height = 0;
  uint32_t output_width = 0, output_height = 0;
  float jitter[2] = {};
};
// A global, because the instances are made through the factory and the tests have no handle on
// them. Tests compare its exact size, so it must be empty when a test starts; TearDown clears it.
std::vector<Evaluation> g_evaluations;
// The input size the factory below answers with. 640x360 is half of a 1280x720 window on each
// axis; the DLAA case of the last test raises it to the full size.
uint32_t g_input[2] = {640, 360};

class RecordingInstance final : public ObjectBase<ISuperResolution> {
 public:
  explicit RecordingInstance(const SuperResolutionDesc& d) : desc_(d) {}
  void QueryInterface(const INTERFACE_ID&, IObject** pp) override { *pp = nullptr; }
  const SuperResolutionDesc& GetDesc() const override { return desc_; }
  // Runs no upscaling and writes nothing to the output texture, so tests using it can check the
  // sizes, the jitter and the number of evaluations but not the upscaled picture. Both views must
  // be non-null, since they are dereferenced at once.
  void Execute(const ExecuteSuperResolutionAttribs& a) override {
    Evaluation e;
    const TextureDesc& c = a.pColorTextureSRV->GetTexture()->GetDesc();
    const TextureDesc& o = a.pOutputTextureView->GetTexture()->GetDesc();
    e.colour_width = c.Width;
    e.colour_height = c.Height;
    e.output_width = o.Width;
    e.output_height = o.Height;
    e.jitter[0] = a.JitterX;
    e.jitter[1] = a.JitterY;
    g_evaluations.push_back(e);
  }

 private:
  SuperResolutionDesc desc_;
};

class OneVariantFactory final : public ObjectBase<ISuperResolutionFactory> {
 public:
  void QueryInterface(const INTERFACE_ID&, IObject** pp) override { *pp = nullptr; }
  void EnumerateVariants(Uint32& n, SuperResolutionInfo* out) override {
    // Serves the usual pair of calls: with no array, or with room for none, only the count comes
    // back; with room for one, the variant is filled in too. n holds the caller's capacity on
    // entry, so it must be tested here before it is overwritten below.
    if (out && n >= 1) {
      SuperResolutionInfo v;
      // strncpy fills the rest of the range with zeros, so the short name ends up terminated.
      std::strncpy(v.Name, "DLSS", sizeof(v.Name) - 1);
      v.Type = SUPER_RESOLUTION_TYPE_TEMPORAL;
      v.CapFlags = SUPER_RESOLUTION_CAP_FLAG_NATIVE;
      v.VariantId.Data1 = 7;
      out[0] = v;
    }
    n = 1;
  }
  // The attributes are ignored: Quality, Balanced and Performance all get the same input size
  // here. A test that needs another size has to change g_input before the renderer starts.
  void GetSourceSettings(const SuperResolutionSourceSettingsAttribs&, SuperResolutionSourceSettings& s) override {
    s.OptimalInputWidth = g_input[0];
    s.OptimalInputHeight = g_input[1];
  }
  // The AddRef gives the caller a reference of its own. No pointer is kept here, so the instance
  // can go away with the renderer while its evaluations stay in g_evaluations.
  void CreateSuperResolution(const SuperResolutionDesc& d, ISuperResolution** pp) override {
    *pp = new RecordingInstance(d);
    (*pp)->AddRef();
  }
};

// Has the signature SetSuperResolutionFactoryForTesting takes; the device and the flag play no
// part, and creation succeeds each time. As in CreateSuperResolution, the caller is given one
// reference.
bool MakeOneVariant(IRenderDevice*, bool, ISuperResolutionFactory** pp) {
  *pp = new OneVariantFactory();
  (*pp)->AddRef();
  return true;
}


// The settings these tests change are global to the process, so a value left behind would reach
// the next test. A test that touches a further setting needs a matching reset in TearDown.
class UpscalePointTest : public RendererTest {
 protected:
  // The base teardown goes first, while the test's factory and settings still stand. Clearing the
  // evaluations after it also drops any that were recorded during the teardown itself.
  void TearDown() override {
    RendererTest::TearDown();
    SetSuperResolutionFactoryForTesting(nullptr);
    g_evaluations.clear();
    g_input[0] = 640;
    g_input[1] = 360;
    for (const char* name : {"native_x_renderer_antialiasing"}) rex::cvar::SetFlagByName(name, "smaa");
    rex::cvar::SetFlagByName("native_x_renderer_views", "");
    rex::cvar::SetFlagByName("native_x_renderer_ao", "off");
    SceneScaleSetting() = 0.0;
    TextureLodBiasSetting() = 0.0;
    FrameGenerationSetting() = false;
    UpscaleLateSetting() = false;
    CameraVoteSetting() = false;
    GpuPassesEnabled() = false;
    AoRadiusSetting() = 0.0;
  }

  // The rectangle starts at the surface's origin and is given in guest pixels, whatever the scale
  // of the host target it lands on.
  static Command ClearRect(const GuestSurface& s, float r, float g, float b, uint32_t x2, uint32_t y2) {
    Command c = ClearCommand(s, r, g, b);
    c.has_rect = 1;
    c.rect[0] = c.rect[1] = 0;
    c.rect[2] = x2;
    c.rect[3] = y2;
    return c;
  }
  // Taking the command by value lets a test pass temporaries, and keeps its own `draw` unchanged
  // when the same one is run again in later frames.
  static void Run(Command c) { renderer::RunCommand(c); }
  // The two addresses are what the profile's upscale and pause points are recognised by: the tests
  // set return_address to the profile's upscale_resolve_caller, and caller to its
  // pause_resolve_caller when the copy is to pause the view.
  static Command ResolveFrom(const GuestSurface& s, uint32_t address, uint32_t return_address, uint32_t caller) {
    Command c = ResolveCommand(s, address);
    c.return_address = return_address;
    c.caller_return_address = caller;
    return c;
  }
};

constexpr uint32_t kRed = Rgba(255, 0, 0), kGreen = Rgba(0, 255, 0);

TEST_F(UpscalePointTest, AReducedViewIsScaledUpAtTheViewsEndAndReachesTheWindowWhole) {
  // Both settings have to be in place before StartRenderer, whose log line already reports the
  // reduced size: 1280 x 0.5 = 640 and 720 x 0.5 = 360.
  rex::cvar::SetFlagByName("native_x_renderer_views", "hooks");
  SceneScaleSetting() = 0.5;
  ASSERT_TRUE(StartRenderer(1280, 720));
  EXPECT_TRUE(Logged(
      "[native_x_renderer] the main 3D view drawn at 640x360 (50 % of the render resolution, scale 0.500x0.500; "
      "native_x_renderer_scene_scale, D174), scaled up to 1280x720 by bilinear at the view's end (the game's view "
      "hooks); the HUD and the game's effects at 1280x720"));
  const GuestSurface s = Surface(1280, 720);
  // Before the view: the render-scale target blue. In the view: a draw
  // makes the reduced target green (the stub's colour), a clear its left
  // half red.
  Run(ClearCommand(s, 0, 0, 1));
  Run(ViewCommand(kCommandViewBegin, kTestCamera));
  Run(DrawCommand(s));
  // In guest pixels this is the left half of the surface. On the 640x360 target it covers 320x360,
  // and scaled up twice it is the window's left 640 columns again.
  Run(ClearRect(s, 1, 0, 0, 640, 720));
  const renderer::ExecutorState& e = renderer::G().executor;
  EXPECT_TRUE(e.in_view);
  // One entry means that the draw and the clear, both on surface s, shared a single reduced
  // target. The entry has to be looked at now, because the view's end empties the list.
  ASSERT_EQ(renderer::G().upscale.reduced_list.size(), 1u);
  const RenderTarget* reduced = renderer::G().upscale.reduced_list[0].second;
  EXPECT_EQ(reduced->host_width, 640u);
  EXPECT_EQ(reduced->host_height, 360u);
  Run(ViewCommand(kCommandViewEnd));
  EXPECT_FALSE(e.in_view);
  EXPECT_TRUE(e.after_upscale_point);
  EXPECT_EQ(renderer::G().upscale.counters.scene_scalings, 1u);
  EXPECT_TRUE(renderer::G().upscale.reduced_list.empty());
  // This reads the surface at render scale, which was cleared blue before the view. Red and green
  // in the window therefore show that the view's end wrote the scaled picture over all the probed
  // points.
  Run(ResolveCommand(s, 0x00100000));
  Run(PresentCommand(0x00100000, 1280, 720));
  const WindowPicture& p = LastPicture();
  ASSERT_EQ(p.width, 1280u);
  SavePicture("upscale-point-scene-scale", p);
  struct Probe {
    uint32_t x, y, colour;
  };
  // The colours meet at x = 640. The nearest probes, 630 and 650, stay ten pixels away from it,
  // because bilinear scaling mixes red and green right at the edge.
  const Probe probes[] = {{0, 0, kRed},      {630, 360, kRed},   {0, 719, kRed},     {650, 360, kGreen},
                          {1279, 0, kGreen}, {1279, 719, kGreen}, {900, 100, kGreen}, {300, 600, kRed}};
  for (const Probe& probe : probes) {
    EXPECT_EQ(p.at(probe.x, probe.y), probe.colour) << probe.x << ", " << probe.y;
  }
  // A second view end without a begin does nothing.
  Run(ViewCommand(kCommandViewEnd));
  // The count is still the one from the first view end. The flag, true after that end, is false by
  // now, and the stray end has not set it again.
  EXPECT_EQ(renderer::G().upscale.counters.scene_scalings, 1u);
  EXPECT_FALSE(e.after_upscale_point);
}

TEST_F(UpscalePointTest, AViewPausedOverTwoFramesKeepsItsPictureAndIsTakenUpAtTheNextUpscalePoint) {
  // Static storage keeps the profile alive through the fixture's TearDown, which runs after the
  // locals of this body are gone.
  static Profile profile = fsvelvetine::RendererProfile();
  profile.upscale_resolve_caller = 0x82001000;
  profile.pause_resolve_caller = 0x82002000;
  rex::cvar::SetFlagByName("native_x_renderer_views", "auto");
  SceneScaleSetting() = 0.5;
  ASSERT_TRUE(StartRenderer(1280, 720, profile));
  EXPECT_TRUE(renderer::Start().profile_upscale_point);
  EXPECT_TRUE(renderer::Start().pause_view);
  EXPECT_TRUE(Logged("by bilinear at the copy from 0x82001000 (the view found from the draws, D119, over two frames: "
                     "D159)"));
  const GuestSurface s = Surface(1280, 720);
  const GuestSurface depth = Surface(1280, 720, 0x300, true);
  Command draw = DrawWithDepth(s, depth);
  // Frame 1: the first draw starts the view, the second is in it; the view
  // pauses at the copy returning to the pause caller.
  Stub()->colour[0] = 1.0f;
  // The stub's own colour is green, so this channel has to be cleared as well to get pure red.
  Stub()->colour[1] = 0.0f;
  // No view commands are sent in this test; the stub's report of a view start is what opens the
  // view at the next draw.
  Stub()->report_view_start = true;
  Run(draw);
  const renderer::ExecutorState& e = renderer::G().executor;
  EXPECT_TRUE(e.in_view);
  Run(draw);
  // The view has to know its colour and depth targets before the pause, which records that it had
  // them; the second frame brings no draw that could supply them.
  EXPECT_NE(e.view_colour_target, nullptr);
  EXPECT_NE(e.view_depth_target, nullptr);
  // The return address is that of the upscale point, but the caller matches pause_resolve_caller,
  // so the view is paused here. It counts as done for this frame even though its picture is still
  // to be taken up again.
  Run(ResolveFrom(s, 0x00100000, 0x82001000, 0x82002000));
  EXPECT_TRUE(e.paused);
  EXPECT_FALSE(e.in_view);
  EXPECT_TRUE(e.view_done);
  EXPECT_EQ(renderer::G().upscale.counters.pauses, 1u);
  EXPECT_TRUE(renderer::G().upscale.paused_view_had_targets);
  Run(PresentCommand(0x00100000, 1280, 720));
  EXPECT_EQ(LastPicture().at(640, 360), kRed);
  EXPECT_TRUE(e.view_continues);
  // Frame 2 draws nothing of the view: at the upscale point the paused view
  // is taken up again and its picture resolved.
  Stub()->colour[0] = 0.0f;
  // The stub would now draw blue. Should anything be drawn in the second frame after all, or the
  // kept picture be lost, the probes below would not find red.
  Stub()->colour[2] = 1.0f;
  // The same return address as in frame 1 with another caller: not the pause this time, but the
  // upscale point itself.
  Run(ResolveFrom(s, 0x00100000, 0x82001000, 0x82003000));
  EXPECT_EQ(renderer::G().upscale.resumed_views, 1u);
  EXPECT_TRUE(e.view_done);
  EXPECT_TRUE(e.after_upscale_point);
  Run(PresentCommand(0x00100000, 1280, 720));
  const WindowPicture& p = LastPicture();
  SavePicture("upscale-point-paused-view", p);
  for (uint32_t y : {0u, 360u, 719u}) {
    for (uint32_t x : {0u, 640u, 1279u}) EXPECT_EQ(p.at(x, y), kRed) << x << ", " << y;
  }
  EXPECT_FALSE(e.view_continues) << "a frame the game drew whole ends the pair";
}

TEST_F(UpscalePointTest, TheUpscalerTakesTheReducedViewAtTheViewsEndWithTheJitterOfItsDraws) {
  // The factory must be set before StartRenderer, which decides there whether DLSS is available;
  // without a variant the start falls back to SMAA.
  SetSuperResolutionFactoryForTesting(&MakeOneVariant);
  rex::cvar::SetFlagByName("native_x_renderer_antialiasing", "dlss_performance");
  rex::cvar::SetFlagByName("native_x_renderer_views", "hooks");
  ASSERT_TRUE(StartRenderer(1280, 720));
  ASSERT_TRUE(renderer::Start().upscaler_on);
  EXPECT_TRUE(Logged("[native_x_renderer] antialiasing: DLSS Performance (experimental, D53): the 3D view drawn at "
                     "640x360 (scale 0.500x0.500), upscaled to 1280x720 by DLSS, with the motion of objects that move on their own"));
  const GuestSurface s = Surface(1280, 720);
  const GuestSurface depth = Surface(1280, 720, 0x300, true);
  Command draw = DrawWithDepth(s, depth);
  // Two frames are the least that can show the jitter moving on from one to the next.
  for (uint32_t frame = 0; frame < 2; ++frame) {
    Run(ViewCommand(kCommandViewBegin, kTestCamera));
    Run(draw);
    Run(ViewCommand(kCommandViewEnd));
    Command after = DrawCommand(s);
    Run(after);  // the HUD, at the render scale
    Run(ResolveCommand(s, 0x00100000));
    Run(PresentCommand(0x00100000, 1280, 720));
  }
  ASSERT_EQ(g_evaluations.size(), 2u);
  const std::vector<DrawSettings>& seen = Stub()->seen;
  // Two draws a frame, in the order they were run: seen[0] and seen[2] belong to the view, seen[1]
  // and seen[3] to the HUD. The indexing in the loop below rests on this.
  ASSERT_EQ(seen.size(), 4u);
  for (uint32_t frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    const Evaluation& ev = g_evaluations[frame];
    EXPECT_EQ(ev.colour_width, 640u);
    EXPECT_EQ(ev.colour_height, 360u);
    EXPECT_EQ(ev.output_width, 1280u);
    EXPECT_EQ(ev.output_height, 720u);
    const DrawSettings& view = seen[2 * frame];
    const DrawSettings& hud = seen[2 * frame + 1];
    EXPECT_TRUE(view.give_jitter);
    // The HUD is drawn after the upscaler has run, so jitter given to it would not be resolved by
    // anything and would show as shaking.
    EXPECT_FALSE(hud.give_jitter);
  }
  // One axis may repeat its value between two frames, so a change on either of them is enough.
  EXPECT_TRUE(seen[0].jitter[0] != seen[2].jitter[0] || seen[0].jitter[1] != seen[2].jitter[1])
      << "the jitter moves on at each frame";
  EXPECT_EQ(renderer::G().upscale.counters.upscales, 2u);
}

// The view hook's camera stays put while the vote's winner moves the picture
// 0.1 of clip space to the right: 64 pixels of the 1280-wide output, at every
// view after the first (which starts the upscaler's history).
TEST_F(UpscalePointTest, TheCameraVotesWinnerIsComparedWithTheViewHooksCamera) {
  SetSuperResolutionFactoryForTesting(&MakeOneVariant);
  rex::cvar::SetFlagByName("native_x_renderer_antialiasing", "dlss_performance");
  rex::cvar::SetFlagByName("native_x_renderer_views", "hooks");
  CameraVoteSetting() = true;
  ASSERT_TRUE(StartRenderer(1280, 720));
  ASSERT_TRUE(renderer::Start().camera_vote_on);
  StubDrawPath& stub = *Stub();
  stub.vote_has_winner = true;
  // The identity but for 0.1 in element 12, the x translation when points are row vectors. Clip
  // space is 2 wide, so the shift is 0.1 / 2 x 1280 = 64 pixels.
  stub.vote_winner = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.1, 0, 0, 1};
  const GuestSurface s = Surface(1280, 720);
  const GuestSurface depth = Surface(1280, 720, 0x300, true);
  Command draw = DrawWithDepth(s, depth);
  for (uint32_t frame = 0; frame < 3; ++frame) {
    Run(ViewCommand(kCommandViewBegin, kTestCamera));
    Run(draw);
    Run(ViewCommand(kCommandViewEnd));
    Run(ResolveCommand(s, 0x00100000));
    Run(PresentCommand(0x00100000, 1280, 720));
  }
  ASSERT_EQ(g_evaluations.size(), 3u);
  const renderer::UpscalePointCounters& u = renderer::G().upscale.counters;
  // Three views vote, but the first has no earlier view to be measured against, which leaves two
  // comparisons: 64 + 64 = 128 for the sum, and 128 / 2 = 64 for the average in the log.
  EXPECT_EQ(u.vote_views_compared, 2u);
  EXPECT_NEAR(u.vote_difference_sum, 128.0, 1e-6);
  EXPECT_NEAR(u.vote_difference_max, 64.0, 1e-6);
  Run(FrameEndCommand(1));
  EXPECT_TRUE(Logged("frame 1: camera vote (D118): 3 of 3 views voted, 5 offers and 3 votes for the winner per view; "
                     "its difference from the view hook's: 64.000 px average, 64.000 px max (2 views compared)"));
}

// With GPU pass timing, the frames the upscaler applied in are reported as
// their own kind of frame.
TEST_F(UpscalePointTest, WithPassTimingTheUpscaledFramesAreTheHeavyKind) {
  GpuPassesEnabled() = true;
  SetSuperResolutionFactoryForTesting(&MakeOneVariant);
  rex::cvar::SetFlagByName("native_x_renderer_antialiasing", "dlss_performance");
  rex::cvar::SetFlagByName("native_x_renderer_views", "hooks");
  ASSERT_TRUE(StartRenderer(1280, 720));
  ASSERT_TRUE(renderer::G().pass_timer.on());
  const GuestSurface s = Surface(1280, 720);
  const GuestSurface depth = Surface(1280, 720, 0x300, true);
  Command draw = DrawWithDepth(s, depth);
  // Frames 1 to 6 alternate upscaled and not; the slots of frames 1 to 3
  // are read by frame 600 (as in the renderer's pass-timing test).
  for (uint32_t frame = 1; frame <= 6; ++frame) {
    // Frames 1, 3 and 5 have a view and are upscaled, which makes the three evaluations expected
    // below; frames 2, 4 and 6 only resolve and present.
    if (frame % 2) {
      Run(ViewCommand(kCommandViewBegin, kTestCamera));
      Run(draw);
      Run(ViewCommand(kCommandViewEnd));
    }
    Run(ResolveCommand(s, 0x00100000));
    Run(PresentCommand(0x00100000, 1280, 720));
    Run(FrameEndCommand(frame));
  }
  ASSERT_EQ(g_evaluations.size(), 3u);
  // These frames draw nothing and only bring the count to the report at frame 600. Of the frames
  // read by then, 1 and 3 were upscaled and 2 was not: two heavy, one light.
  for (uint32_t frame = 7; frame <= 600; ++frame) Run(FrameEndCommand(frame));
  EXPECT_TRUE(Logged("[native_x_renderer] renderer: frame 600: [frame kinds] heavy (upscaler applied) 2 frames"));
  EXPECT_TRUE(Logged("light 1 frames: GPU "));
}

// The depth surface goes into slot 4 of the command's surfaces.
Command DepthClear(const GuestSurface& depth, double z) {
  Command c;
  c.type = kCommandClear;
  c.args[1] = 0x30;  // depth and stencil
  c.surfaces[4] = depth;
  c.z = z;
  return c;
}

TEST_F(UpscalePointTest, AmbientOcclusionShadesTheViewAtItsEndWithTheCameraOfTheViewHook) {
  rex::cvar::SetFlagByName("native_x_renderer_views", "hooks");
  rex::cvar::SetFlagByName("native_x_renderer_ao", "medium");
  // Ambient occlusion stays off without a radius, as a case of the last test shows, so it is set
  // before the start.
  AoRadiusSetting() = 2.0;
  ASSERT_TRUE(StartRenderer(1280, 720));
  ASSERT_TRUE(renderer::Start().ao_on);
  const GuestSurface s = Surface(1280, 720);
  const GuestSurface depth = Surface(1280, 720, 0x300, true);
  Command draw = DrawWithDepth(s, depth);
  Run(ViewCommand(kCommandViewBegin, kTestCamera));
  Run(draw);
  // This must follow the draw, so that the view ends with the far depth whatever the draw left.
  // The pass still runs and is counted, while the picture has to stay the draw's plain green.
  Run(DepthClear(depth, 1.0));  // everything at the far plane: the sky, which keeps its colour
  Run(ViewCommand(kCommandViewEnd));
  EXPECT_EQ(renderer::G().upscale.counters.ao_applied, 1u);
  EXPECT_TRUE(Logged("[native_x_renderer] ambient occlusion: the camera from the view hook's matrix: near 0.500, far "));
  EXPECT_TRUE(Logged("fields of view 79.6 x 64.0 degrees, depth range 0.00-1.00; at 1280x720 (D178)"));
  Run(ResolveCommand(s, 0x00100000));
  Run(PresentCommand(0x00100000, 1280, 720));
  const WindowPicture& p = LastPicture();
  SavePicture("upscale-point-ambient-occlusion", p);
  for (uint32_t y : {0u, 360u, 719u}) {
    for (uint32_t x : {0u, 640u, 1279u}) EXPECT_EQ(p.at(x, y), kGreen) << x << ", " << y;
  }
  // A view whose matrix is no camera is not shaded, and counted.
  const float flat[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // The identity keeps w at 1 for all points, so it has no perspective from which a near plane or
  // a field of view could be worked out.
  Run(ViewCommand(kCommandViewBegin, flat));
  Run(draw);
  Run(ViewCommand(kCommandViewEnd));
  EXPECT_EQ(renderer::G().upscale.counters.ao_applied, 1u);
  EXPECT_EQ(renderer::G().upscale.counters.ao_without_camera, 1u);
}

TEST_F(UpscalePointTest, AmbientOcclusionAtTheProfilesUpscalePointKeepsTheLastProjectionTheDrawsShowed) {
  static Profile profile = fsvelvetine::RendererProfile();
  profile.upscale_resolve_caller = 0x82001000;
  rex::cvar::SetFlagByName("native_x_renderer_views", "auto");
  rex::cvar::SetFlagByName("native_x_renderer_ao", "low");
  AoRadiusSetting() = 2.0;
  ASSERT_TRUE(StartRenderer(640, 360, profile));
  ASSERT_TRUE(renderer::Start().ao_on);
  EXPECT_TRUE(renderer::Start().profile_upscale_point) << "ambient occlusion takes the profile's upscale point";
  // Only the upscale caller was set in this profile, so there is no copy at which the view could
  // pause.
  EXPECT_FALSE(renderer::Start().pause_view);
  ASSERT_NE(Stub()->projection_test, nullptr) << "the draw path was given the projection test";
  std::array<double, 16> camera{};
  for (int i = 0; i < 16; ++i) camera[i] = kTestCamera[i];
  std::array<double, 16> identity{};
  // Steps of five walk the diagonal of a 4x4 matrix: elements 0, 5, 10 and 15.
  for (int i = 0; i < 4; ++i) identity[5 * i] = 1.0;
  // The test handed to the draw path has to tell a perspective camera from other matrices, or a
  // draw with an identity transform could replace the view's projection.
  EXPECT_TRUE(Stub()->projection_test(camera));
  EXPECT_FALSE(Stub()->projection_test(identity));
  const GuestSurface s = Surface(1280, 720);
  const GuestSurface depth = Surface(1280, 720, 0x300, true);
  Command draw = DrawWithDepth(s, depth);
  // A reference, so the checks read the live counters. The numbers in the table are therefore
  // running totals over the frames, not counts for one frame, and the order of the rows matters.
  const renderer::UpscalePointCounters& n = renderer::G().upscale.counters;
  struct Frame {
    const char* name;
    bool projection;
    uint32_t applied, without_camera, saved;
  };
  const Frame frames[] = {
      {"no projection seen yet: skipped", false, 0, 1, 0},
      {"the draws show one", true, 1, 1, 0},
      {"none this frame: the last one", false, 2, 1, 1},
  };
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.name);
    Stub()->projection = camera;
    // In the third frame nothing is reported, yet ao_applied rises from 1 to 2 together with
    // ao_saved_projection: the view was shaded with the projection kept from the second frame.
    Stub()->projection_to_report = f.projection;
    // Set again for each frame, as each one has to open a view of its own after the last one was
    // done.
    Stub()->report_view_start = true;
    Run(draw);
    Run(draw);
    EXPECT_TRUE(renderer::G().executor.in_view);
    Run(ResolveFrom(s, 0x00100000, 0x82001000, 0));
    EXPECT_TRUE(renderer::G().executor.view_done);
    EXPECT_EQ(n.ao_applied, f.applied);
    EXPECT_EQ(n.ao_without_camera, f.without_camera);
    EXPECT_EQ(n.ao_saved_projection, f.saved);
    Run(PresentCommand(0x00100000, 1280, 720));
  }
  EXPECT_TRUE(Logged("[native_x_renderer] ambient occlusion: the camera from the view's draws: near 0.500"));
}

TEST_F(UpscalePointTest, TheStartsLinesForTheStagesThatNeedTheView) {
  // Used without an upscale caller, so views set to "auto" find no upscale point in it, and the
  // stages that need the view have to fall back.
  static Profile no_point = fsvelvetine::RendererProfile();
  struct Case {
    const char* name;
    const char* antialiasing;
    const char* views;
    bool dlss;  // the scripted DLSS variant is offered
    double scene_scale;
    const char* ao;
    double lod_bias;
    bool frame_generation;
    bool upscale_late;
    const char* line;
    // What must be running after the start, whatever was asked for: a stage that fell back is
    // false here even though its setting was on.
    bool upscaler, scene_scale_on, ao_on;
    float mip_bias;
  };
  // Two rows check limits. A scene scale of 0.05 would give 64x36 but is raised to 0.125: 1280 x
  // 0.125 = 160 and 720 x 0.125 = 90. A mip bias of 6 is cut to 4.
  const Case cases[] = {
      {"FSR 3.1 without its runtime", "fsr_quality", "hooks", false, 0, "off", 0, false, false,
       "[native_x_renderer] antialiasing: FSR 3.1 not available, SMAA instead", false, false, false, 0},
      {"DLSS without a variant", "dlss_quality", "hooks", false, 0, "off", 0, false, false,
       "[native_x_renderer] antialiasing: DLSS not available, SMAA instead", false, false, false, 0},
      {"DLSS without views", "dlss_balanced", "auto", true, 0, "off", 0, false, false,
       "[native_x_renderer] DLSS Balanced: the game marks no views and its profile names no upscale point (D119): "
       "SMAA instead",
       false, false, false, 0},
      {"DLAA with the late evaluation", "dlaa", "hooks", true, 0, "off", 0, false, true,
       "[native_x_renderer] native_x_renderer_upscale_late: not applied: it needs a DLSS mode that upscales (not "
       "DLAA), without frame generation",
       true, false, false, 0},
      {"DLAA", "dlaa", "hooks", true, 0, "off", 0, false, false,
       "[native_x_renderer] antialiasing: DLAA (NVIDIA DLSS at the render resolution), with the motion of objects that move on their own",
       true, false, false, 0},
      {"scene scale with DLSS", "dlss_quality", "hooks", true, 0.5, "off", 0, false, false,
       "[native_x_renderer] native_x_renderer_scene_scale ignored with DLSS Quality (D174)", true, false, false, 0},
      {"scene scale at its floor", "smaa", "hooks", false, 0.05, "off", 0, false, false,
       "[native_x_renderer] the main 3D view drawn at 160x90 (", false, true, false, 0},
      {"scene scale without views", "smaa", "", false, 0.5, "off", 0, false, false,
       "[native_x_renderer] native_x_renderer_scene_scale: the game marks no views and its profile names no upscale "
       "point (D119): the 3D view at the render resolution",
       false, false, false, 0},
      {"ambient occlusion", "smaa", "hooks", false, 0, "medium", 0, false, false,
       "[native_x_renderer] ambient occlusion (medium) on the main 3D view, radius 2.00 (D178)", false, false, true,
       0},
      {"ambient occlusion without a radius", "smaa", "hooks", false, 0, "high", 0, false, false,
       "[native_x_renderer] ambient occlusion: no radius (the game's profile gives none, and "
       "native_x_renderer_ao_radius is 0): off",
       false, false, false, 0},
      {"ambient occlusion without views", "smaa", "", false, 0, "medium", 0, false, false,
       "[native_x_renderer] native_x_renderer_ao: the game marks no views and its profile names no upscale point "
       "(D119): off",
       false, false, false, 0},
      {"mip bias beyond its range", "smaa", "hooks", false, 0, "off", 6, false, false,
       "[native_x_renderer] the main 3D view's textures with a mip bias of +4.00 (D178)", false, false, false, 4},
      {"mip bias without views", "smaa", "", false, 0, "off", -1, false, false,
       "[native_x_renderer] the 3D view's mip bias: the game marks no views and its profile names no upscale point "
       "(D119): none",
       false, false, false, 0},
      {"frame generation without an upscaler", "smaa", "hooks", false, 0, "off", 0, true, false,
       "[native_x_renderer] frame generation needs DLSS or FSR 3.1 on (their 3D view and motion vectors): off", false,
       false, false, 0},
      {"frame generation without its runtime", "dlss_quality", "hooks", true, 0, "off", 0, true, false,
       "[native_x_renderer] frame generation: libamd_fidelityfx_vk.so is not next to the game's executable", true,
       false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case captures its log afresh; otherwise a line from an earlier case could satisfy a
    // later one, or trip the check for a line that must be absent.
    rex::log::EndCapture();
    rex::log::BeginCapture();
    // The null matters as much as the factory: without it, a case with no DLSS would inherit the
    // variant from the case before.
    SetSuperResolutionFactoryForTesting(c.dlss ? &MakeOneVariant : nullptr);
    g_input[0] = 640;
    g_input[1] = 360;
    rex::cvar::SetFlagByName("native_x_renderer_antialiasing", c.antialiasing);
    rex::cvar::SetFlagByName("native_x_renderer_views", c.views);
    rex::cvar::SetFlagByName("native_x_renderer_ao", c.ao);
    SceneScaleSetting() = c.scene_scale;
    TextureLodBiasSetting() = c.lod_bias;
    FrameGenerationSetting() = c.frame_generation;
    UpscaleLateSetting() = c.upscale_late;
    // The radius hangs on the exact name of the case. If that row is renamed it gets 0, and
    // ambient occlusion stays off.
    AoRadiusSetting() = std::string(c.name) == "ambient occlusion" ? 2.0 : 0.0;
    // DLAA works at the render resolution, so the factory has to report an input as large as the
    // output.
    if (std::string(c.antialiasing) == "dlaa") g_input[0] = 1280, g_input[1] = 720;
    // A failure here returns from the whole test, so the cases after it do not run; the fixture's
    // TearDown still restores the settings.
    ASSERT_TRUE(StartRenderer(1280, 720, no_point));
    EXPECT_TRUE(Logged(c.line)) << c.line;
    EXPECT_FALSE(Logged("ambient occlusion could not be set up")) << "a stage that does not start says why once";
    const renderer::StartState& s = renderer::Start();
    EXPECT_EQ(s.upscaler_on, c.upscaler);
    EXPECT_EQ(s.scene_scale_on, c.scene_scale_on);
    EXPECT_EQ(s.ao_on, c.ao_on);
    EXPECT_EQ(s.mip_bias, c.mip_bias);
    EXPECT_FALSE(s.frame_generation_on) << "no FidelityFX runtime beside this program";
    // Reduced targets are needed when the view is drawn smaller than the output, by the scene
    // scale or by a DLSS mode that upscales. DLAA has the upscaler on but keeps the full size, so
    // it needs none.
    EXPECT_EQ(s.reduced_targets, c.scene_scale_on || (c.upscaler && std::string(c.antialiasing) != "dlaa"));
    // The renderer is reset before the window it presents into is destroyed, and both are gone
    // before the next case starts its own.
    renderer::ResetForTesting();
    window_.reset();
  }
}

}  // namespace
}  // namespace renderer_test
