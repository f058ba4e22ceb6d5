// Frame generation on the stand-in runtime: the prepare and generation
// descriptors, which frames are shown (never the first after a context is
// made, a resize or a failure), formats it refuses and the context's end.
#include <memory>
#include <string>
#include <vector>

#include "fidelityfx_fixture.h"
#include "framegen/frame_generation.h"
#include "upscaler/upscaler.h"

namespace {

using namespace Diligent;
using namespace native_x_renderer;
using namespace fidelityfx_test;
using post_test::CountLogged;
using post_test::LoggedContaining;

// Supplies the two kinds of input a frame needs: the upscaler's depth and motion vectors at render
// size, and a picture of one colour at display size.
class FrameGenerationTest : public FidelityFxTest {
 protected:
  // The jitter values differ in size and sign, so a swapped or negated axis shows in the
  // descriptor checks. No size is set here apart from that of the textures.
  FrameGenerationInputs Inputs(uint32_t w, uint32_t h) {
    FrameGenerationInputs in;
    in.depth = MakeTarget(w, h, TEX_FORMAT_R32_FLOAT);
    in.motion_vectors = MakeTarget(w, h, TEX_FORMAT_RG16_FLOAT);
    in.jitter_x = 0.125f;
    in.jitter_y = -0.375f;
    in.camera_near = 0.5f;
    in.camera_far = 300.0f;
    in.fov_y = 0.8f;
    return in;
  }
  // One uint32_t per pixel, so only formats of four bytes fit. The lowest byte comes first in
  // memory: in RGBA8, 0xFF20A0FF is red FF, green A0, blue 20, alpha FF.
  RefCntAutoPtr<ITexture> Picture(uint32_t w, uint32_t h, uint32_t colour,
                                  TEXTURE_FORMAT format = TEX_FORMAT_RGBA8_UNORM) {
    std::vector<uint32_t> texels(size_t(w) * h, colour);
    return MakeTexture(w, h, format, texels.data(), BIND_SHADER_RESOURCE | BIND_RENDER_TARGET, "picture");
  }
};

// Runs one FrameGeneration through a table of frames, so each row starts from the history the rows
// before it left; rows cannot be moved or run alone.
TEST_F(FrameGenerationTest, FramesAreShownOnlyOverAHistory) {
  InstallClock(5'000'000'000);
  FrameGeneration fg;
  ASSERT_TRUE(fg.Load(device_));
  const FrameGenerationInputs inputs = Inputs(32, 18);
  RefCntAutoPtr<ITexture> picture = Picture(64, 36, 0xFF20A0FF);
  RefCntAutoPtr<ITexture> hudless = Picture(64, 36, 0xFF000000);
  RefCntAutoPtr<ITexture> large = Picture(80, 45, 0xFF20A0FF);
  const FrameGeneration::PictureRect rect{0, 2, 64, 32};
  // `shown` is what Generate must return. It is kept apart from `reset` because a frame can be
  // dispatched and still not be shown, as the first one is.
  struct Step {
    const char* name;
    bool prepare;        // the upscaler published the frame's inputs
    ITexture* picture;
    uint32_t display_w, display_h;
    ITexture* hudless;
    bool shown;
    bool reset;          // of the generation dispatch, when there is one
    int contexts;        // contexts made so far
  };
  // The fourth row skips Prepare, which is what makes the fifth one reset. The last row keeps the
  // 80x45 window but brings a 64x36 picture, so nothing is dispatched and no third context is
  // made.
  const Step steps[] = {
      {"the first frame: a new context", true, picture, 64, 36, nullptr, false, true, 1},
      {"the next frame", true, picture, 64, 36, nullptr, true, false, 1},
      {"with the picture without its 2D layer", true, picture, 64, 36, hudless, true, false, 1},
      {"inputs not published", false, picture, 64, 36, nullptr, false, false, 1},
      {"after a frame without generation", true, picture, 64, 36, nullptr, false, true, 1},
      {"shown again", true, picture, 64, 36, nullptr, true, false, 1},
      {"the window grew: a new context", true, large, 80, 45, nullptr, false, true, 2},
      {"a picture of another size than the window's", true, picture, 80, 45, nullptr, false, false, 2},
  };
  uint32_t shown = 0, without = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    AdvanceClock(16'000'000);
    const size_t generations_before = Standin().Find("dispatch", 0x20003).size();
    if (s.prepare) {
      fg.Prepare(context_, inputs, s.display_w, s.display_h);
      EXPECT_TRUE(fg.prepared());
    }
    // Called even when Prepare was skipped: Generate has to refuse by itself.
    const bool generated = fg.Generate(context_, s.picture, s.hudless, rect);
    EXPECT_EQ(generated, s.shown);
    shown += generated;
    without += !generated;
    EXPECT_EQ(Standin().contexts_made, s.contexts);
    const auto generations = Standin().Find("dispatch", 0x20003);
    const bool dispatched = generations.size() > generations_before;
    // A dispatch needs published inputs and a picture as wide as the window. The first row has
    // both (64 and 64) and is dispatched though not shown; the last has 64 against 80 and is not.
    EXPECT_EQ(dispatched, s.prepare && s.picture->GetDesc().Width == s.display_w);
    if (dispatched) {
      const ffx::DispatchFrameGeneration& d = generations.back()->generate;
      EXPECT_EQ(d.reset, s.reset);
      EXPECT_EQ(d.frame_id, fg.frame_id());
      // The configure call has to carry the same frame id as the dispatch, and a null resource
      // when there is no picture without 2D, so that one from an earlier row does not linger.
      const auto configure = Standin().Find("configure", 0x20002).back()->configure_frame_generation;
      EXPECT_EQ(configure.frame_id, fg.frame_id());
      EXPECT_EQ(configure.hudless_color.resource != nullptr, s.hudless != nullptr);
    }
    if (generated) {
      const post_test::Picture out = ReadBack(fg.generated_frame());
      // The point lies inside rect, which covers rows 2 to 33, and each row that is shown uses a
      // picture of this colour.
      EXPECT_TRUE(post_test::Near(out.at(10, 10), post_test::Unpack(0xFF20A0FF), 0.01f));
    }
    // Called after frames that were shown too; the counters below require that those are not
    // counted as missing.
    fg.NoteFrameWithoutGeneration();
  }
  const FrameGeneration::Counters counters = fg.TakeCounters();
  // Three rows are shown (the second, third and sixth) and five are not.
  EXPECT_EQ(counters.generated, shown);
  EXPECT_EQ(counters.without_generation, without);
  // Eight steps give id 8, so the id also moves on for frames that are not shown and for the one
  // never prepared.
  EXPECT_EQ(fg.frame_id(), 8u);
  EXPECT_EQ(Standin().Find("destroy").size(), 1u) << "the first context went before the second";
}

TEST_F(FrameGenerationTest, TheDescriptorsCarryTheUpscalersInputs) {
  InstallClock(5'000'000'000);
  FrameGeneration fg;
  ASSERT_TRUE(fg.Load(device_));
  const FrameGenerationInputs inputs = Inputs(32, 18);
  RefCntAutoPtr<ITexture> picture = Picture(64, 36, 0xFFFFFFFF);
  // A format other than the picture's, so that the two format fields cannot be mixed up unnoticed:
  // 14 is expected for this one and 10 for the picture.
  RefCntAutoPtr<ITexture> hudless = Picture(64, 36, 0xFF000000, TEX_FORMAT_BGRA8_UNORM);
  fg.Prepare(context_, inputs, 64, 36);
  // 250 ms, well past the 100 expected as the second prepare's frame time: long gaps are capped.
  // The first prepare has no earlier one to measure from and reports 16.7.
  AdvanceClock(250'000'000);
  fg.Prepare(context_, inputs, 64, 36);
  // False because this is the context's first frame, yet the dispatch is made and is examined
  // below. The four rect values all differ, so swapped members show.
  ASSERT_FALSE(fg.Generate(context_, picture, hudless, {1, 2, 62, 33}));

  const auto creates = Standin().Find("create");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0]->chain, (std::vector<uint64_t>{0x20001, 3}));
  const ffx::CreateFrameGeneration& c = creates[0]->create_frame_generation;
  EXPECT_EQ(c.flags, 0u);
  // The display size comes from Prepare's arguments, the render size from the 32x18 input
  // textures.
  EXPECT_EQ(c.display_size.width, 64u);
  EXPECT_EQ(c.display_size.height, 36u);
  EXPECT_EQ(c.max_render_size.width, 32u);
  EXPECT_EQ(c.max_render_size.height, 18u);
  EXPECT_EQ(c.back_buffer_format, 10u);
  EXPECT_EQ(creates[0]->backend.device_proc_addr, &FrameGeneration::DeviceProcAddr);
  const auto debug = Standin().Find("configure", 1);
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_EQ(debug[0]->global_debug.debug_level, 2u);
  EXPECT_EQ(debug[0]->global_debug.message, &FrameGeneration::Message);
  EXPECT_TRUE(LoggedContaining(
      "frame generation: AMD's stand-in 3.1.0 frame interpolation, the view 32x18, the picture 64x36 (D123)"));

  const auto prepares = Standin().Find("dispatch", 0x20004);
  ASSERT_EQ(prepares.size(), 2u);
  const ffx::DispatchFrameGenerationPrepare& p = prepares[1]->prepare;
  EXPECT_NEAR(prepares[0]->prepare.frame_time_delta, 16.7f, 1e-4) << "the first prepare";
  EXPECT_NEAR(p.frame_time_delta, 100.0f, 1e-4) << "250 ms after the first";
  // Still 0 after two prepares: preparing alone does not advance the frame.
  EXPECT_EQ(p.frame_id, 0u);
  EXPECT_EQ(p.flags, 0u);
  EXPECT_NE(p.command_list, nullptr);
  EXPECT_EQ(p.render_size.width, 32u);
  EXPECT_EQ(p.render_size.height, 18u);
  EXPECT_FLOAT_EQ(p.jitter_offset.x, 0.125f);
  EXPECT_FLOAT_EQ(p.jitter_offset.y, -0.375f);
  EXPECT_FLOAT_EQ(p.motion_vector_scale.x, 1.0f);
  EXPECT_FLOAT_EQ(p.camera_near, 0.5f);
  EXPECT_FLOAT_EQ(p.camera_far, 300.0f);
  EXPECT_FLOAT_EQ(p.camera_fov_vertical, 0.8f);
  EXPECT_FLOAT_EQ(p.view_space_to_meters, 1.0f);
  // The R32_FLOAT depth target is expected as 28, and the RG16_FLOAT motion vectors as 18 below.
  EXPECT_EQ(p.depth.description.format, 28u);
  EXPECT_EQ(p.depth.state, 4u);
  EXPECT_EQ(p.motion_vectors.description.format, 18u);
  EXPECT_EQ(p.motion_vectors.state, 4u);

  const auto configure = Standin().Find("configure", 0x20002);
  ASSERT_EQ(configure.size(), 1u);
  const ffx::ConfigureFrameGeneration& g = configure[0]->configure_frame_generation;
  EXPECT_TRUE(g.frame_generation_enabled);
  // Neither a swap chain nor callbacks are handed over; the interpolation is started by the
  // dispatch that Generate makes.
  EXPECT_EQ(g.swap_chain, nullptr);
  EXPECT_EQ(g.present_callback, nullptr);
  EXPECT_EQ(g.frame_generation_callback, nullptr);
  EXPECT_EQ(g.flags, 8u);
  EXPECT_EQ(g.hudless_color.description.format, 14u);
  EXPECT_EQ(g.hudless_color.state, 4u);
  EXPECT_EQ(g.generation_rect.left, 1);
  EXPECT_EQ(g.generation_rect.top, 2);
  EXPECT_EQ(g.generation_rect.width, 62);
  EXPECT_EQ(g.generation_rect.height, 33);

  const auto generations = Standin().Find("dispatch", 0x20003);
  ASSERT_EQ(generations.size(), 1u);
  const ffx::DispatchFrameGeneration& d = generations[0]->generate;
  EXPECT_EQ(d.present_color.description.format, 10u);
  EXPECT_EQ(d.present_color.state, 4u);
  EXPECT_EQ(d.outputs[0].description.format, 10u);
  EXPECT_EQ(d.outputs[0].description.usage, 2u);
  // The output is expected in state 2, while the textures that are read are expected in state 4.
  EXPECT_EQ(d.outputs[0].state, 2u);
  // One generated frame is asked for, so the second output slot stays empty.
  EXPECT_EQ(d.outputs[1].resource, nullptr);
  EXPECT_EQ(d.generated_frames, 1u);
  EXPECT_TRUE(d.reset) << "the first frame after the context was made";
  EXPECT_EQ(d.back_buffer_transfer_function, 0u);
  EXPECT_FLOAT_EQ(d.min_max_luminance[0], 0.0f);
  EXPECT_FLOAT_EQ(d.min_max_luminance[1], 1.0f);
  EXPECT_EQ(d.generation_rect.width, 62);
  EXPECT_EQ(fg.generated_frame()->GetDesc().Format, TEX_FORMAT_RGBA8_UNORM);
  EXPECT_EQ(fg.generated_view(), fg.generated_frame()->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
}

TEST_F(FrameGenerationTest, FailuresAreLoggedOnceAndTheNextFrameResets) {
  FrameGeneration fg;
  ASSERT_TRUE(fg.Load(device_));
  const FrameGenerationInputs inputs = Inputs(32, 18);
  RefCntAutoPtr<ITexture> picture = Picture(64, 36, 0xFFFFFFFF);
  const FrameGeneration::PictureRect rect{0, 0, 64, 36};
  // One whole frame. The closing call ends it, so the next call of the lambda counts as a new
  // frame.
  auto frame = [&] {
    fg.Prepare(context_, inputs, 64, 36);
    const bool shown = fg.Generate(context_, picture, nullptr, rect);
    fg.NoteFrameWithoutGeneration();
    return shown;
  };
  EXPECT_FALSE(frame());
  EXPECT_TRUE(frame());
  Standin().script.generate_result = 4;
  EXPECT_FALSE(frame());
  // The second failing frame is what shows that the message is not repeated.
  EXPECT_FALSE(frame());
  EXPECT_EQ(CountLogged("[native_x_renderer] frame generation: the dispatch failed (FidelityFX error 4)"), 1);
  Standin().script.generate_result = 0;
  // The runtime works again, but the history was lost with the failure: this frame only rebuilds
  // it and the next is shown.
  EXPECT_FALSE(frame()) << "the first frame after a failure resets";
  EXPECT_TRUE(frame());
  Standin().script.prepare_result = 3;
  EXPECT_FALSE(frame());
  EXPECT_FALSE(frame());
  EXPECT_EQ(CountLogged("[native_x_renderer] frame generation: the prepare pass failed (FidelityFX error 3)"), 1);
  // Clears the prepare failure first, so that creation is the only thing left to fail.
  Standin().script = {};
  Standin().script.create_result = 9;
  // 48x27 differs from the 64x36 used so far, which forces a new context; at the old size creation
  // would not be reached.
  fg.Prepare(context_, inputs, 48, 27);
  EXPECT_FALSE(fg.prepared());
  EXPECT_EQ(CountLogged("[native_x_renderer] frame generation: the context could not be created (FidelityFX error 9)"),
            1);
}

TEST_F(FrameGenerationTest, APictureFormatItDoesNotTakeIsRefusedAndLoggedOnce) {
  FrameGeneration fg;
  ASSERT_TRUE(fg.Load(device_));
  const FrameGenerationInputs inputs = Inputs(32, 18);
  RefCntAutoPtr<ITexture> picture = Picture(64, 36, 0xFFFFFFFF, TEX_FORMAT_RGBA8_UNORM_SRGB);
  for (int i = 0; i < 3; ++i) {
    fg.Prepare(context_, inputs, 64, 36);
    EXPECT_FALSE(fg.Generate(context_, picture, nullptr, {0, 0, 64, 36}));
    fg.NoteFrameWithoutGeneration();
  }
  // The second number is 0 because no picture without 2D was given.
  EXPECT_EQ(CountLogged("[native_x_renderer] frame generation: a format it does not take (picture " +
                        std::to_string(int(TEX_FORMAT_RGBA8_UNORM_SRGB)) + ", without 2D 0)"),
            1);
  // The refusal comes before the runtime is asked for a frame, and each of the three frames still
  // counts as one without generation.
  EXPECT_TRUE(Standin().Find("dispatch", 0x20003).empty());
  EXPECT_EQ(fg.TakeCounters().without_generation, 3u);
}

TEST_F(FrameGenerationTest, TheContextGoesAfterTheGpuIsIdleAndBeforeTheDevice) {
  RefCntAutoPtr<post_test::RefusingDevice> device = MakeRefusingDevice();
  device->on_idle = [] {
    fidelityfx_standin::Call idle;
    idle.entry = "device idle";
    Standin().calls.push_back(idle);
  };
  auto fg = std::make_unique<FrameGeneration>();
  ASSERT_TRUE(fg->Load(device));
  const FrameGenerationInputs inputs = Inputs(32, 18);
  RefCntAutoPtr<ITexture> picture = Picture(64, 36, 0xFFFFFFFF);
  fg->Prepare(context_, inputs, 64, 36);
  fg->Generate(context_, picture, nullptr, {0, 0, 64, 36});
  // Submits the recorded work before the test lets go of its handles, so the context's end cannot
  // lean on the fixture's device or context.
  context_->Flush();
  device.Release();
  context_.Release();
  device_.Release();
  // Taken right before the reset, so only validation errors raised by the teardown make the
  // comparison fail.
  const uint64_t errors = vulkan_test::ValidationErrorCount();
  fg.reset();
  // Prepare and Generate also record configure and dispatch calls; they are left out so that only
  // the order of lifetimes is compared.
  std::vector<std::string> entries;
  for (const auto& c : Standin().calls)
    if (c.entry == "device idle" || c.entry == "destroy" || c.entry == "create") entries.push_back(c.entry);
  EXPECT_EQ(entries, (std::vector<std::string>{"create", "device idle", "destroy"}));
  EXPECT_EQ(Standin().live_contexts, 0);
  EXPECT_EQ(vulkan_test::ValidationErrorCount(), errors);
}

// The first message has type 0 and the others type 1. If each type had its own limit, message 33
// would be the 32nd of its type and would be logged.
TEST_F(FrameGenerationTest, OnlyTheFirst32MessagesAreLogged) {
  for (int i = 1; i <= 33; ++i) {
    const std::wstring text = L"runtime says " + std::to_wstring(i);
    FrameGeneration::Message(i == 1 ? 0 : 1, text.c_str());
  }
  // "runtime says 1" also begins messages 10 to 19, so a count of 1 relies on CountLogged not
  // counting longer lines.
  EXPECT_EQ(CountLogged("[native_x_renderer] frame generation: runtime says 1"), 1);
  EXPECT_EQ(CountLogged("[native_x_renderer] frame generation: runtime says 32"), 1);
  EXPECT_EQ(CountLogged("[native_x_renderer] frame generation: runtime says 33"), 0);
}

}  // namespace
