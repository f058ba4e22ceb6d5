// Resolves through the executor on lavapipe, read back from the host
// textures: a depth target taking the words a colour target drew at its
// EDRAM base (from the words themselves or from the resolve they came from),
// the packed depth companion, and a resolve through an MSAA surface that
// reads the newer single-sampled target of the same EDRAM.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "renderer/core.h"
#include "renderer/renderer.h"
#include "renderer_fixture.h"
#include "renderer_settings.h"
#include "vulkan_test/readback.h"

namespace renderer_test {
namespace {

using namespace native_x_renderer;

constexpr uint32_t kDepthFormat = 22;  // k_24_8

class ResolveTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    // The game's own resolution: host pixels are guest pixels.
    ResolutionScaleSetting() = 1.0;
    FillScreenSetting() = false;
  }
  void TearDown() override {
    ResolutionScaleSetting() = 0.0;
    FillScreenSetting() = true;
    RendererTest::TearDown();
  }
  static void Run(Command c) { renderer::RunCommand(c); }
  static GuestSurface Msaa(GuestSurface s, uint32_t field) {
    s.surface_info |= field << 16;
    return s;
  }
  static Command DepthClear(const GuestSurface& d, float z, uint8_t stencil) {
    Command c;
    c.type = kCommandClear;
    c.args[1] = 0x30;
    c.args[5] = stencil;
    c.surfaces[4] = d;
    c.z = z;
    return c;
  }
  static Command RectClear(const GuestSurface& s, const float rgba[4], uint32_t x1, uint32_t y1, uint32_t x2,
                           uint32_t y2) {
    Command c = ClearCommand(s, rgba[0], rgba[1], rgba[2]);
    std::memcpy(c.color, rgba, 16);
    c.has_rect = 1;
    c.rect[0] = x1, c.rect[1] = y1, c.rect[2] = x2, c.rect[3] = y2;
    return c;
  }
  static Command DepthResolve(const GuestSurface& d, uint32_t address) {
    Command c = ResolveCommand(d, address);
    c.args[1] = 4;  // the depth surface
    c.texture_fetch[1] = (address & 0x1FFFF000u) | kDepthFormat;
    return c;
  }
  static ResolvedTexture& At(uint32_t address) {
    ResolvedTexture* t = renderer::G().resolved_textures.FindAt(address);
    EXPECT_NE(t, nullptr) << std::hex << address;
    return *t;
  }
  static std::vector<uint8_t> Read(Diligent::ITexture* texture) {
    Device& d = *renderer::G().device;
    return test_readback::ReadSubresource(d.device, d.context, texture);
  }
  static float DepthAt(Diligent::ITexture* texture, uint32_t x, uint32_t y) {
    const std::vector<uint8_t> texels = Read(texture);
    float v = -1.0f;
    const size_t at = (size_t(y) * texture->GetDesc().Width + x) * 4;
    if (at + 4 <= texels.size()) std::memcpy(&v, &texels[at], 4);
    return v;
  }
};

TEST_F(ResolveTest, ADepthTakesTheWordsAColourTargetDrewAtItsBase) {
  ASSERT_TRUE(StartRenderer(640, 360));
  // The words' depth: the colour's green, blue and alpha bytes are its low,
  // middle and high bytes (red the stencil).
  const float words[4] = {0.0f, 64 / 255.0f, 32 / 255.0f, 128 / 255.0f};
  const double from_words = double(0x802040) / 16777215.0;
  struct Case {
    const char* name;
    bool through_resolve;  // the colour target's words were read from a depth resolve
    double depth;
    const char* logged;
  };
  const Case cases[] = {
      {"the words", false, from_words, "the words' depth, tile halves swapped (D113)"},
      {"the resolve they came from", true, 0.75, "the depth of the resolve those words were read from (D113)"},
  };
  uint32_t base = 0x100;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    base += 0x100;
    const uint32_t address = 0x00400000 + base * 0x1000;
    const GuestSurface depth = Surface(64, 64, base, true);
    const GuestSurface colour = Surface(64, 64, base);
    Run(DepthClear(depth, 0.25f, 0));
    Run(RectClear(colour, words, 0, 0, 64, 64));
    if (k.through_resolve) {
      // Another depth, resolved; the colour target's draw read that texture.
      const GuestSurface other = Surface(64, 64, base + 0x80, true);
      const uint32_t source = address + 0x100000;
      Run(DepthClear(other, 0.75f, 0));
      Run(DepthResolve(other, source));
      RenderTarget* c = renderer::G().render_targets.Find(colour, kTargetRenderScale);
      ASSERT_NE(c, nullptr);
      c->source_resolve_address = source;
      c->source_resolve_generation = At(source).generation;
    }
    Run(DepthResolve(depth, address));
    ResolvedTexture& t = At(address);
    ASSERT_EQ(t.host_width, 64u);
    EXPECT_NEAR(DepthAt(t.texture, 10, 10), k.depth, 1e-6);
    EXPECT_NEAR(DepthAt(t.texture, 60, 50), k.depth, 1e-6);
    EXPECT_TRUE(Logged(std::string("k_8_8_8_8 color target drawn at the same base wrote: ") + k.logged));
    // Once carried, the depth is newer than the words: a second resolve keeps
    // what the depth holds.
    Run(DepthClear(depth, 0.5f, 0));
    Run(DepthResolve(depth, address));
    EXPECT_NEAR(DepthAt(At(address).texture, 10, 10), 0.5, 1e-6);
  }
}

TEST_F(ResolveTest, ADepthResolveFillsItsPackedCompanionWhenTheTextureAsksForIt) {
  ASSERT_TRUE(StartRenderer(640, 360));
  const GuestSurface depth = Surface(32, 32, 0x300, true);
  const uint32_t address = 0x00B00000;  // apart from the other tests' textures
  Run(DepthClear(depth, 0.5f, 0x5A));
  Run(DepthResolve(depth, address));
  ResolvedTexture& t = At(address);
  EXPECT_FALSE(t.packed_written) << "nothing asked for the packed form";
  EXPECT_EQ(t.packed, nullptr);
  // A draw read the texture as colour bytes: from the next resolve on the
  // packed form is written too.
  t.read_packed = true;
  Run(DepthResolve(depth, address));
  ResolvedTexture& again = At(address);
  ASSERT_TRUE(again.packed_written);
  ASSERT_NE(again.packed, nullptr);
  const std::vector<uint8_t> texels = Read(again.packed);
  ASSERT_GE(texels.size(), 4u * 32 * 32);
  // Stencil, then the 24-bit depth (0.5 rounds to 0x800000) low byte first.
  const uint8_t expected[4] = {0x5A, 0x00, 0x00, 0x80};
  for (size_t at : {size_t(0), size_t(4 * (32 * 31 + 31))}) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(texels[at + i], expected[i]) << "texel byte " << at + i;
  }
}

TEST_F(ResolveTest, AResolveThroughAnMsaaSurfaceReadsTheNewerTargetOfTheSameEdram) {
  const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1}, blue[4] = {0, 0, 1, 1};
  struct Case {
    const char* name;
    uint32_t msaa_field;      // 1: 2x, 2: 4x
    uint32_t alias_width;     // the single-sampled surface of the same EDRAM
    uint32_t fragments;       // flags bits 4-7
    const char* logged;
  };
  const Case cases[] = {
      {"2x", 1, 64, 0,
       "a color resolve through a 64x32 surface with 2x MSAA reads the 64x64 target drawn at the same EDRAM (base "
       "1024): its samples averaged (D95)"},
      {"4x, one sample asked for", 2, 128, 1,
       "a resolve of one sample through an aliased MSAA surface: averaged instead"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(StartRenderer(640, 360));
    const GuestSurface msaa = Msaa(Surface(64, 32, 0x400), k.msaa_field);
    const GuestSurface alias = Surface(k.alias_width, 64, 0x400);
    const uint32_t address = 0x00900000;
    Run(ClearCommand(msaa, red[0], red[1], red[2]));
    // Drawn after: the top half green, the bottom half blue.
    Run(RectClear(alias, green, 0, 0, k.alias_width, 32));
    Run(RectClear(alias, blue, 0, 32, k.alias_width, 64));
    Command resolve = ResolveCommand(msaa, 0x00900000);
    resolve.args[1] = k.fragments << 4;
    Run(resolve);
    ResolvedTexture& t = At(address);
    ASSERT_EQ(t.host_width, 64u);
    const std::vector<uint8_t> texels = Read(t.texture);
    ASSERT_GE(texels.size(), 4u * 64 * 32);
    auto texel = [&](uint32_t x, uint32_t y) {
      uint32_t v;
      std::memcpy(&v, &texels[(size_t(y) * 64 + x) * 4], 4);
      return v;
    };
    EXPECT_EQ(texel(5, 2), Rgba(0, 255, 0)) << "the alias's top rows, its vertical coordinates doubled";
    EXPECT_EQ(texel(60, 14), Rgba(0, 255, 0));
    EXPECT_EQ(texel(5, 17), Rgba(0, 0, 255));
    EXPECT_EQ(texel(60, 30), Rgba(0, 0, 255));
    EXPECT_TRUE(Logged(k.logged)) << k.logged;
    // The MSAA surface drawn again, newer than the alias: read itself.
    Run(ClearCommand(msaa, red[0], red[1], red[2]));
    Run(resolve);
    const std::vector<uint8_t> own = Read(At(address).texture);
    uint32_t first;
    std::memcpy(&first, own.data(), 4);
    EXPECT_EQ(first, Rgba(255, 0, 0));
    renderer::ResetForTesting();
    window_.reset();
    graphics_.host_rendering = true;
  }
}

TEST_F(ResolveTest, WithFrameGenerationTheSceneResolveKeepsAHudlessCopyOfTheScene) {
  ASSERT_TRUE(StartRenderer(640, 360));
  renderer::Start().frame_generation_on = true;
  renderer::Globals& g = renderer::G();
  const GuestSurface scene = Surface(1280, 720);
  const uint32_t address = 0x00A00000;
  struct Case {
    const char* name;
    bool scene_resolve;
    float r, gr, b;
    bool kept;
  };
  const Case cases[] = {
      {"not the scene's resolve", false, 1, 0, 0, false},
      {"the scene's resolve", true, 0, 1, 0, true},
      {"the next frame's, the texture kept", true, 0, 0, 1, true},
  };
  Diligent::ITexture* first = nullptr;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    g.executor.hudless_ready = false;
    Run(ClearCommand(scene, k.r, k.gr, k.b));
    Command resolve = ResolveCommand(scene, address);
    resolve.scene_resolve = k.scene_resolve;
    Run(resolve);
    EXPECT_EQ(g.executor.hudless_ready, k.kept);
    if (!k.kept) {
      EXPECT_EQ(g.hudless_scene, nullptr);
      continue;
    }
    ASSERT_NE(g.hudless_scene, nullptr);
    if (!first) first = g.hudless_scene;
    EXPECT_EQ(g.hudless_scene.RawPtr(), first) << "same size and format: made once";
    const Diligent::TextureDesc& d = g.hudless_scene->GetDesc();
    EXPECT_EQ(d.Width, 1280u);
    EXPECT_EQ(d.Height, 720u);
    EXPECT_STREQ(d.Name, "RizoreZAzazided HUD-less scene");
    const std::vector<uint8_t> texels = Read(g.hudless_scene);
    ASSERT_GE(texels.size(), 4u * 1280 * 720);
    uint32_t centre;
    std::memcpy(&centre, &texels[(size_t(360) * 1280 + 640) * 4], 4);
    EXPECT_EQ(centre, Rgba(uint8_t(k.r * 255), uint8_t(k.gr * 255), uint8_t(k.b * 255)));
  }
}

}  // namespace
}  // namespace renderer_test
