// The FSR 3.1 binding against the stand-in runtime: the descriptors it hands
// over, the context's life, formats it refuses, the runtime's messages and
// the device functions it finds for the runtime.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device/vulkan_loader.h"
#include "fidelityfx_fixture.h"
#include "fsr/fsr.h"

namespace {

using namespace Diligent;
using namespace native_x_renderer;
using namespace fidelityfx_test;
using post_test::CountLogged;
using post_test::LoggedContaining;

class FsrTest : public FidelityFxTest {
 protected:
  // Colour, depth copy, motion vectors and output of one upscale.
  struct Frame {
    RefCntAutoPtr<ITexture> colour, depth, motion, output;
  };
  // w by h is the rendered size, shared by colour, depth and motion vectors; ow by oh is the size
  // to upscale to. Only the colour gets texels here, so tests should not rest on what depth and
  // motion vectors hold.
  Frame MakeFrame(uint32_t w, uint32_t h, uint32_t ow, uint32_t oh, TEXTURE_FORMAT colour_format,
                  TEXTURE_FORMAT output_format) {
    Frame f;
    std::vector<uint8_t> texels(size_t(w) * h * TexFormatBytes(colour_format));
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint8_t(i * 37);
    f.colour = MakeTexture(w, h, colour_format, texels.data(), BIND_SHADER_RESOURCE | BIND_RENDER_TARGET, "colour");
    f.depth = MakeTarget(w, h, TEX_FORMAT_R32_FLOAT);
    f.motion = MakeTarget(w, h, TEX_FORMAT_RG16_FLOAT);
    f.output = MakeTexture(ow, oh, output_format, nullptr, BIND_SHADER_RESOURCE | BIND_UNORDERED_ACCESS, "output");
    return f;
  }
  // Sets what the tests share and leaves the rest, such as reset and inverted_depth, at the
  // struct's defaults for a test to change. The jitters differ in sign and size, so swapped axes
  // or a lost sign would show.
  FsrDispatchInput Input(const Frame& f) {
    FsrDispatchInput in;
    in.colour = f.colour;
    in.depth = f.depth;
    in.motion_vectors = f.motion;
    in.output = f.output;
    in.jitter_x = 0.25f;
    in.jitter_y = -0.125f;
    in.camera_near = 0.5f;
    in.camera_far = 500.0f;
    in.fov_y = 0.9f;
    return in;
  }
};

TEST_F(FsrTest, ContextAndDispatchDescribeTheFrame) {
  struct Case {
    const char* name;
    TEXTURE_FORMAT colour;
    bool inverted;
    uint32_t context_flags;
    uint32_t dispatch_flags;
    uint32_t colour_code;
  };
  // Inverted depth adds 8 to the context flags of either colour (33 + 8 = 41, 256 + 8 = 264). The
  // lowest bit is set for the HDR colour only, and the log check at the end uses it to expect HDR
  // or LDR. The dispatch flags depend on the colour alone.
  const Case cases[] = {
      {"HDR colour", TEX_FORMAT_RGBA16_FLOAT, false, 33, 0, 4},
      {"HDR colour, inverted depth", TEX_FORMAT_RGBA16_FLOAT, true, 41, 0, 4},
      {"8-bit colour", TEX_FORMAT_RGBA8_UNORM, false, 256, 2, 10},
      {"8-bit colour, inverted depth", TEX_FORMAT_RGBA8_UNORM, true, 264, 2, 10},
  };
  RefCntAutoPtr<IRenderDeviceVk> vk_device(device_, IID_RenderDeviceVk);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Standin() = {};
    Fsr fsr;
    ASSERT_TRUE(fsr.Load(device_));
    const Frame f = MakeFrame(32, 16, 48, 24, c.colour, TEX_FORMAT_RGBA8_UNORM);
    FsrDispatchInput in = Input(f);
    in.inverted_depth = c.inverted;
    ASSERT_TRUE(fsr.Dispatch(context_, in));
    EXPECT_EQ(fsr.context_flags(), c.context_flags);

    const auto creates = Standin().Find("create");
    ASSERT_EQ(creates.size(), 1u);
    const auto& create = *creates[0];
    EXPECT_EQ(create.chain, (std::vector<uint64_t>{0x10000, 3}));
    EXPECT_EQ(create.create_upscale.flags, c.context_flags);
    EXPECT_EQ(create.create_upscale.max_render_size.width, 32u);
    EXPECT_EQ(create.create_upscale.max_render_size.height, 16u);
    EXPECT_EQ(create.create_upscale.max_upscale_size.width, 48u);
    EXPECT_EQ(create.create_upscale.max_upscale_size.height, 24u);
    EXPECT_NE(create.create_upscale.message, nullptr);
    EXPECT_EQ(create.backend.device, vk_device->GetVkDevice());
    EXPECT_EQ(create.backend.physical_device, vk_device->GetVkPhysicalDevice());
    EXPECT_TRUE(Standin().missing_functions.empty());

    const auto dispatches = Standin().Find("dispatch", 0x10001);
    ASSERT_EQ(dispatches.size(), 1u);
    const ffx::DispatchUpscale& d = dispatches[0]->upscale;
    EXPECT_EQ(dispatches[0]->chain.size(), 1u);
    EXPECT_NE(d.command_list, nullptr);
    RefCntAutoPtr<ITextureVk> colour_vk(f.colour, IID_TextureVk), output_vk(f.output, IID_TextureVk);
    EXPECT_EQ(d.color.resource, reinterpret_cast<void*>(colour_vk->GetVkImage()));
    EXPECT_EQ(d.output.resource, reinterpret_cast<void*>(output_vk->GetVkImage()));
    EXPECT_EQ(d.color.description.format, c.colour_code);
    EXPECT_EQ(d.color.description.type, 2u);
    EXPECT_EQ(d.color.description.width, 32u);
    EXPECT_EQ(d.color.description.depth, 1u);
    EXPECT_EQ(d.color.description.mip_count, 1u);
    EXPECT_EQ(d.color.description.usage, 0u);
    // State 4 goes with the colour and motion vectors, which are read, and state 2 with the
    // output, which is written. The next test checks the matching layouts.
    EXPECT_EQ(d.color.state, 4u);
    EXPECT_EQ(d.depth.description.format, 28u);
    EXPECT_EQ(d.motion_vectors.description.format, 18u);
    EXPECT_EQ(d.motion_vectors.state, 4u);
    EXPECT_EQ(d.output.description.format, 10u);
    EXPECT_EQ(d.output.description.usage, 2u);
    EXPECT_EQ(d.output.state, 2u);
    EXPECT_EQ(d.exposure.resource, nullptr);
    EXPECT_EQ(d.reactive.resource, nullptr);
    EXPECT_EQ(d.transparency_and_composition.resource, nullptr);
    EXPECT_FLOAT_EQ(d.jitter_offset.x, 0.25f);
    EXPECT_FLOAT_EQ(d.jitter_offset.y, -0.125f);
    // A scale of 1 hands the motion vectors over as they are, so they have to be in pixels of the
    // render size already.
    EXPECT_FLOAT_EQ(d.motion_vector_scale.x, 1.0f);
    EXPECT_FLOAT_EQ(d.motion_vector_scale.y, 1.0f);
    EXPECT_EQ(d.render_size.width, 32u);
    EXPECT_EQ(d.upscale_size.height, 24u);
    EXPECT_FALSE(d.enable_sharpening);
    EXPECT_FLOAT_EQ(d.pre_exposure, 1.0f);
    EXPECT_FLOAT_EQ(d.camera_near, 0.5f);
    EXPECT_FLOAT_EQ(d.camera_far, 500.0f);
    EXPECT_FLOAT_EQ(d.camera_fov_vertical, 0.9f);
    EXPECT_FLOAT_EQ(d.view_space_to_meters, 1.0f);
    EXPECT_EQ(d.flags, c.dispatch_flags);
    EXPECT_TRUE(d.reset) << "a new context starts without history";
    EXPECT_TRUE(LoggedContaining(std::string("FSR 3.1: AMD's stand-in 3.1.0 upscaler, 32x16 to 48x24") +
                                 (c.context_flags & 1 ? ", HDR" : ", LDR") + (c.inverted ? ", inverted depth" : "")));
  }
}

TEST_F(FsrTest, TheRuntimeWritesTheOutputInTheLayoutsItWasHanded) {
  Fsr fsr;
  ASSERT_TRUE(fsr.Load(device_));
  // Left half red, right half blue; the stand-in scales it into the output.
  RefCntAutoPtr<ITexture> colour = MakeRgba8(
      16, 8, [](uint32_t x, uint32_t) { return x < 8 ? 0xFF0000FFu : 0xFFFF0000u; },
      BIND_SHADER_RESOURCE | BIND_RENDER_TARGET);
  Frame f = MakeFrame(16, 8, 32, 16, TEX_FORMAT_RGBA8_UNORM, TEX_FORMAT_RGBA8_UNORM);
  f.colour = colour;
  ASSERT_TRUE(fsr.Dispatch(context_, Input(f)));
  // The runtime records into the command buffer without Diligent knowing, so the state the context
  // has cached may no longer hold and is dropped before the read-back uses it.
  context_->InvalidateState();
  // The recorded states are those the runtime was told of and left.
  EXPECT_EQ(f.colour->GetState(), RESOURCE_STATE_SHADER_RESOURCE);
  EXPECT_EQ(f.output->GetState(), RESOURCE_STATE_UNORDERED_ACCESS);
  const post_test::Picture out = ReadBack(f.output);
  post_test::WritePng("fsr_standin_output", out);
  // Both samples stay clear of the seam, where scaling may blend the colours: pixel 2 maps to 2.5
  // / 2 = 1.25 in the source and pixel 29 to 14.75, while the colour changes at 8.
  EXPECT_TRUE(post_test::Near(out.at(2, 8), post_test::Unpack(0xFF0000FF), 0.01f));
  EXPECT_TRUE(post_test::Near(out.at(29, 8), post_test::Unpack(0xFFFF0000), 0.01f));
}

TEST_F(FsrTest, ResetAndFrameTimeFollowTheContext) {
  InstallClock(1'000'000'000);
  Fsr fsr;
  ASSERT_TRUE(fsr.Load(device_));
  const Frame small = MakeFrame(16, 16, 32, 32, TEX_FORMAT_RGBA8_UNORM, TEX_FORMAT_RGBA8_UNORM);
  const Frame large = MakeFrame(24, 24, 32, 32, TEX_FORMAT_RGBA8_UNORM, TEX_FORMAT_RGBA8_UNORM);
  struct Step {
    const char* name;
    const Frame* frame;
    int64_t after_ns;
    bool reset_asked;
    bool reset;
    float frame_time;
    int context;
  };
  // Each step builds on the one before. Frame times are the milliseconds since the last dispatch,
  // held to 1 to 100: 250 ms gives 100 and 0.2 ms gives 1. A requested reset keeps the measured 20
  // ms, but a new context starts at 16.7 even though 5 ms went by.
  const Step steps[] = {
      {"first dispatch", &small, 0, false, true, 16.7f, 1},
      {"250 ms later", &small, 250'000'000, false, false, 100.0f, 1},
      {"0.2 ms later", &small, 200'000, false, false, 1.0f, 1},
      {"20 ms later, reset asked", &small, 20'000'000, true, true, 20.0f, 1},
      {"a larger colour: a new context", &large, 5'000'000, false, true, 16.7f, 2},
      {"the same size again", &large, 8'000'000, false, false, 8.0f, 2},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    AdvanceClock(s.after_ns);
    FsrDispatchInput in = Input(*s.frame);
    in.reset = s.reset_asked;
    ASSERT_TRUE(fsr.Dispatch(context_, in));
    // The record grows over the steps, so the current dispatch is the last one found.
    const auto dispatches = Standin().Find("dispatch", 0x10001);
    ASSERT_FALSE(dispatches.empty());
    EXPECT_EQ(dispatches.back()->upscale.reset, s.reset);
    EXPECT_NEAR(dispatches.back()->upscale.frame_time_delta, s.frame_time, 1e-4);
    EXPECT_EQ(dispatches.back()->context, s.context);
  }
  // The first context was destroyed before the second was made.
  const auto destroys = Standin().Find("destroy");
  ASSERT_EQ(destroys.size(), 1u);
  EXPECT_EQ(destroys[0]->context, 1);
  EXPECT_EQ(Standin().live_contexts, 1);
  EXPECT_EQ(CountLogged("[native_x_renderer] FSR 3.1: AMD's stand-in 3.1.0 upscaler, 16x16 to 32x32, LDR"), 1)
      << "the provider's version is logged for the first context only";
}

// The refusal has to come before a context is made, and repeated dispatches must not fill the log,
// hence two dispatches and one line.
TEST_F(FsrTest, AFormatItDoesNotTakeIsRefusedAndLoggedOnce) {
  Fsr fsr;
  ASSERT_TRUE(fsr.Load(device_));
  const Frame f = MakeFrame(16, 16, 16, 16, TEX_FORMAT_RGBA8_SNORM, TEX_FORMAT_RGBA8_UNORM);
  const std::string line = "[native_x_renderer] FSR 3.1: a format it does not take (color " +
                           std::to_string(int(TEX_FORMAT_RGBA8_SNORM)) + ", output " +
                           std::to_string(int(TEX_FORMAT_RGBA8_UNORM)) + ")";
  EXPECT_FALSE(fsr.Dispatch(context_, Input(f)));
  EXPECT_FALSE(fsr.Dispatch(context_, Input(f)));
  EXPECT_EQ(CountLogged(line), 1);
  EXPECT_TRUE(Standin().Find("create").empty()) << "no context for a format it does not take";
}

TEST_F(FsrTest, FailuresOfTheRuntimeAreFalseWithTheirCode) {
  struct Case {
    const char* name;
    ffx::ReturnCode create, upscale;
    const char* line;
  };
  const Case cases[] = {
      {"context", 7, 0, "[native_x_renderer] FSR 3.1: the context could not be created (FidelityFX error 7)"},
      {"upscale", 0, 9, "[native_x_renderer] FSR 3.1: the upscale failed (FidelityFX error 9)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Standin() = {};
    // The script is part of the state cleared just above, so it has to be set after the clearing
    // and before the dispatch.
    Standin().script.create_result = c.create;
    Standin().script.upscale_result = c.upscale;
    Fsr fsr;
    ASSERT_TRUE(fsr.Load(device_));
    const Frame f = MakeFrame(16, 16, 16, 16, TEX_FORMAT_RGBA8_UNORM, TEX_FORMAT_RGBA8_UNORM);
    EXPECT_FALSE(fsr.Dispatch(context_, Input(f)));
    EXPECT_EQ(CountLogged(c.line), 1);
    // A failed creation leaves no context behind. A failed upscale keeps the one it ran on, so
    // has_context() stays true with error 9.
    EXPECT_EQ(fsr.has_context(), c.create == 0);
  }
}

TEST_F(FsrTest, OnlyTheFirst32MessagesAreLoggedAsEightBitText) {
  // One message more than the limit, so that both the last one logged (32) and the first one
  // dropped (33) are checked.
  Standin().script.messages_on_create = 33;
  Fsr fsr;
  ASSERT_TRUE(fsr.Load(device_));
  const Frame f = MakeFrame(16, 16, 16, 16, TEX_FORMAT_RGBA8_UNORM, TEX_FORMAT_RGBA8_UNORM);
  ASSERT_TRUE(fsr.Dispatch(context_, Input(f)));
  EXPECT_EQ(CountLogged("[native_x_renderer] FSR 3.1: stand-in message 1 ?"), 1);
  EXPECT_EQ(CountLogged("[native_x_renderer] FSR 3.1: stand-in message 32 ?"), 1);
  EXPECT_EQ(CountLogged("[native_x_renderer] FSR 3.1: stand-in message 33 ?"), 0);
  // The accented letter, the Chinese character and the emoji give one question mark each, while a
  // and z pass unchanged. A single mark for the emoji relies on a 32-bit wchar_t; in 16 bits it
  // would take two units.
  EXPECT_EQ(NarrowMessage(L"a\u00e9\u4e2d\U0001F600z"), "a???z") << "every wide character, whatever its width";
}

// Contexts are the runtime's objects on the device: destroyed once the GPU
// is done with their work, and before the device itself. The stand-in's
// context owns a buffer of the device, which the validation layer reports
// when the device goes first; idling is seen through the device.
TEST_F(FsrTest, TheContextGoesAfterTheGpuIsIdleAndBeforeTheDevice) {
  RefCntAutoPtr<post_test::RefusingDevice> device = MakeRefusingDevice();
  device->on_idle = [] {
    fidelityfx_standin::Call idle;
    idle.entry = "device idle";
    Standin().calls.push_back(idle);
  };
  auto fsr = std::make_unique<Fsr>();
  ASSERT_TRUE(fsr->Load(device));
  // Two sizes, so that the second dispatch replaces the context and both ways to destroy one are
  // seen: replacement and the end of the Fsr.
  const Frame small = MakeFrame(16, 16, 16, 16, TEX_FORMAT_RGBA8_UNORM, TEX_FORMAT_RGBA8_UNORM);
  const Frame large = MakeFrame(32, 32, 32, 32, TEX_FORMAT_RGBA8_UNORM, TEX_FORMAT_RGBA8_UNORM);
  ASSERT_TRUE(fsr->Dispatch(context_, Input(small)));
  ASSERT_TRUE(fsr->Dispatch(context_, Input(large)));  // a new context
  context_->InvalidateState();
  context_->Flush();
  // The test lets go of the device; the binding still holds it.
  device.Release();
  context_.Release();
  device_.Release();
  // Taken just before the teardown, so that errors reported earlier do not count against it.
  const uint64_t errors = vulkan_test::ValidationErrorCount();
  fsr.reset();
  std::vector<std::string> entries;
  // Queries are left out, as their number and place do not matter here. A context number of 0, as
  // for the idling, is not written.
  for (const auto& c : Standin().calls)
    if (c.entry != "query") entries.push_back(c.entry + (c.context ? " " + std::to_string(c.context) : ""));
  // Each destroy directly follows an idle. The first pair comes before create 2, so the two
  // contexts never exist together; the second pair comes from fsr.reset().
  EXPECT_EQ(entries, (std::vector<std::string>{"create 1", "dispatch 1", "device idle", "destroy 1", "create 2",
                                               "dispatch 2", "device idle", "destroy 2"}));
  EXPECT_EQ(Standin().live_contexts, 0);
  EXPECT_EQ(vulkan_test::ValidationErrorCount(), errors);
}

// A loader whose vkGetDeviceProcAddr knows a few core names only.
class CoreNamesOnly final : public VulkanLoader {
 public:
  bool Load() override { return true; }
  bool Loaded() const override { return true; }
  PFN_vkVoidFunction Symbol(const char* name) const override {
    return std::strcmp(name, "vkGetDeviceProcAddr") == 0 ? reinterpret_cast<PFN_vkVoidFunction>(&Lookup) : nullptr;
  }
  // Static because Lookup is a plain function pointer with no object to reach. It keeps growing
  // until a test clears it.
  static inline std::vector<std::string> asked;
  static void Marker() {}
  static PFN_vkVoidFunction VKAPI_CALL Lookup(VkDevice, const char* name) {
    asked.push_back(name);
    const std::string n = name;
    return n == "vkCmdBeginRendering" || n == "vkQueueSubmit2" || n == "vkX" ? &Marker : nullptr;
  }
};

TEST_F(FsrTest, AnExtensionNameFallsBackToItsCoreName) {
  CoreNamesOnly loader;
  // The override points at a local object, so it is taken back before the first ASSERT, which
  // could leave the test early. DeviceProcAddr still reaches Lookup afterwards, through the entry
  // point that Load obtained.
  SetVulkanLoaderForTesting(&loader);
  Fsr fsr;
  const bool loaded = fsr.Load(device_);
  SetVulkanLoaderForTesting(nullptr);
  ASSERT_TRUE(loaded);
  struct Case {
    const char* name;
    bool found;
    std::vector<std::string> asked;
  };
  // The name is tried as given, and a second lookup follows only when that finds nothing. KHR and
  // EXT endings are cut off, NV is not. A name that is nothing but the ending is not cut to an
  // empty one, while vkXKHR still becomes vkX.
  const Case cases[] = {
      {"vkCmdBeginRenderingKHR", true, {"vkCmdBeginRenderingKHR", "vkCmdBeginRendering"}},
      {"vkQueueSubmit2EXT", true, {"vkQueueSubmit2EXT", "vkQueueSubmit2"}},
      {"vkCmdBeginRendering", true, {"vkCmdBeginRendering"}},
      {"vkNothingKHR", false, {"vkNothingKHR", "vkNothing"}},
      {"vkNothingNV", false, {"vkNothingNV"}},
      {"KHR", false, {"KHR"}},
      {"vkXKHR", true, {"vkXKHR", "vkX"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoreNamesOnly::asked.clear();
    EXPECT_EQ(Fsr::DeviceProcAddr(VK_NULL_HANDLE, c.name) != nullptr, c.found);
    EXPECT_EQ(CoreNamesOnly::asked, c.asked);
  }
}

TEST_F(FsrTest, WithoutTheLoadersEntryPointTheRuntimeIsLetGo) {
  // The loader itself reports success, which leaves the missing symbol as the reason for Load to
  // fail. Load must then also give up the runtime, so loaded() is false as well.
  class Empty final : public VulkanLoader {
    bool Load() override { return true; }
    bool Loaded() const override { return true; }
    PFN_vkVoidFunction Symbol(const char*) const override { return nullptr; }
  } loader;
  SetVulkanLoaderForTesting(&loader);
  Fsr fsr;
  const bool loaded = fsr.Load(device_);
  SetVulkanLoaderForTesting(nullptr);
  EXPECT_FALSE(loaded);
  EXPECT_FALSE(fsr.loaded());
  EXPECT_EQ(CountLogged(std::string("[native_x_renderer] FSR 3.1: ") + ffx::kLibraryName +
                        " or the Vulkan loader lacks an entry point"),
            1);
}

TEST(FsrSizes, RenderSizesAndJitterPhases) {
  struct Case {
    uint32_t w, h;
    int quality;
    uint32_t rw, rh, phases;
  };
  // Sizes are cut, not rounded: 1280 / 3 = 426.7 gives 426. Qualities outside the range act as the
  // nearest end (9 as 4, -1 as 0), and no side falls below 1: for a 2x2 output, 2 / 3 gives 1.
  const Case cases[] = {
      {1280, 720, 0, 1280, 720, 8},  {1280, 720, 1, 853, 480, 18}, {1280, 720, 2, 752, 423, 23},
      {1280, 720, 3, 640, 360, 32},  {1280, 720, 4, 426, 240, 72}, {1280, 720, 9, 426, 240, 72},
      {1280, 720, -1, 1280, 720, 8}, {2, 2, 4, 1, 1, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " quality " << c.quality);
    uint32_t rw = 0, rh = 0;
    Fsr::RenderSize(c.w, c.h, c.quality, rw, rh);
    EXPECT_EQ(rw, c.rw);
    EXPECT_EQ(rh, c.rh);
    // The count is 8 times the squared ratio of output width to render width, cut to a whole
    // number. It uses the width after cutting: 8 x (1280 / 752)^2 = 23.18 gives 23.
    EXPECT_EQ(Fsr::JitterPhaseCount(rw, c.w), c.phases);
  }
  EXPECT_EQ(Fsr::JitterPhaseCount(0, 1), 8u) << "a render width of 0 counts as 1";
  // 8 x (40 / 100)^2 = 1.28, which comes out as 1.
  EXPECT_EQ(Fsr::JitterPhaseCount(100, 40), 1u) << "below 2 phases is one";
}

}  // namespace
