// A table of whole frames, each driven through the game's D3D calls into the
// window and compared with the picture it must show.
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>

#include "frame_harness.h"
#include "rex/graphics/registers.h"
#include "tiler_fixture.h"
#include "whole_compile_gate.h"
#include "../fixtures/scoped_flag.h"

namespace frames {
namespace {

using namespace Diligent;


struct FrameCase {
  const char* name;
  // Draws the frame from its BeginFrame to just before Present; returns the
  // picture the window must show.
  std::function<Picture(FrameTest&)> draw;
  uint32_t tolerance = 0;
  uint32_t allowed = 0;  // texels outside the tolerance (edges)
};

constexpr uint32_t W = FrameTest::kWidth, H = FrameTest::kHeight;
namespace reg = rex::graphics::reg;

// Tiled guest textures of the independent tiler, 32x32 each, and the RGBA8
// colour each texel is sampled as.
struct TiledTextures {
  static constexpr uint32_t kSize = 32;
  struct Texture {
    uint32_t format;
    uint32_t object = 0;
    std::vector<uint32_t> texels;  // RGBA8, top row first
  };
  std::vector<Texture> textures;
};

uint8_t Expand(uint32_t v, uint32_t bits) { return uint8_t((v * 255 + ((1u << bits) - 1) / 2) / ((1u << bits) - 1)); }

TiledTextures WriteTiledTextures(FrameTest& f) {
  TiledTextures out;
  constexpr uint32_t n = TiledTextures::kSize;
  const uint32_t formats[] = {FrameTest::k_8_8_8_8, FrameTest::k_5_6_5, FrameTest::k_1_5_5_5, FrameTest::k_DXT1};
  std::vector<tiler::Case> cases;
  uint32_t endian = 0;
  for (uint32_t format : formats) {
    // Every endianness the game's textures come in; blocks decoded for the
    // expected picture.
    cases.push_back({"texture", format, "2d", n, n, 1, true, endian++ % 3 == 0 ? 2u : 1u, false, 1, true});
  }
  const tiler::Fixture fixture = tiler::Run(cases, 7, "frames");
  EXPECT_EQ(fixture.manifest["textures"].size(), cases.size());
  if (fixture.manifest["textures"].size() != cases.size()) return out;
  const uint32_t base = f.GuestAlloc(uint32_t(fixture.guest.size()), 0x10000);
  std::memcpy(f.Physical(base), fixture.guest.data(), fixture.guest.size());
  for (size_t t = 0; t < cases.size(); ++t) {
    const nlohmann::json& m = fixture.manifest["textures"][t];
    TiledTextures::Texture texture;
    texture.format = cases[t].format;
    texture.object = f.TextureObject(texture.format, base + m["base_address"].get<uint32_t>(), n, n, true,
                                     cases[t].endian, m["pitch"].get<uint32_t>());
    const nlohmann::json& slice = m["levels"][0]["slices"][0];
    const uint8_t* e = &fixture.expected[slice["expected"].get<size_t>()];
    for (uint32_t i = 0; i < n * n; ++i) {
      uint32_t rgba = 0;
      if (texture.format == FrameTest::k_1_5_5_5) {
        // The host's B5G5R5A1: blue in the low bits.
        const uint32_t v = uint32_t(e[2 * i]) | uint32_t(e[2 * i + 1]) << 8;
        rgba = Rgba(Expand((v >> 10) & 31, 5), Expand((v >> 5) & 31, 5), Expand(v & 31, 5), (v >> 15) ? 255 : 0);
      } else {
        std::memcpy(&rgba, e + 4 * i, 4);
        // Three components: alpha reads blue, as on the console.
        if (texture.format == FrameTest::k_5_6_5) rgba = (rgba & 0x00FFFFFFu) | (rgba & 0x00FF0000u) << 8;
      }
      texture.texels.push_back(rgba);
    }
    out.textures.push_back(std::move(texture));
  }
  return out;
}

TEST_F(FrameTest, EachFrameOfTheTableShowsItsPicture) {
  ASSERT_TRUE(Start());
  const TiledTextures tiled = WriteTiledTextures(*this);
  ASSERT_EQ(tiled.textures.size(), 4u);
  const uint32_t resolved_address = GuestAlloc(W * H * 4);
  const uint32_t resolved = TextureObject(k_8_8_8_8, resolved_address, W, H);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const FrameCase cases[] = {
      {"clear",
       [](FrameTest& f) {
         f.BeginFrame();
         f.Clear(kBlue);
         return Filled(W, H, Rgba(0, 0, 255));
       }},
      {"colour-only quads",
       [](FrameTest& f) {
         f.BeginFrame();
         return DrawRectangles(f);
       }},
      {"textured quads from tiled guest textures",
       [&tiled](FrameTest& f) {
         f.BeginFrame("texture");
         f.Clear(kBlue);
         Picture p = Filled(W, H, Rgba(0, 0, 255));
         constexpr uint32_t n = TiledTextures::kSize;
         for (uint32_t t = 0; t < 4; ++t) {
           f.SetTexture(0, tiled.textures[t].object);
           const uint32_t x0 = t * n, y0 = 16;
           f.DrawUP(PixelRectangle(x0, y0, x0 + n, y0 + n, kRed));
           for (uint32_t y = 0; y < n; ++y)
             for (uint32_t x = 0; x < n; ++x) p.texels[size_t(y0 + y) * W + x0 + x] = tiled.textures[t].texels[y * n + x];
         }
         return p;
       },
       3},  // the DXT1 blocks' interpolated colours round either way
      {"alpha blend",
       [](FrameTest& f) {
         f.BeginFrame();
         f.Clear(kBlue);
         // Source alpha, one minus source alpha; alpha one, zero.
         f.SetRegister(reg::RB_BLENDCONTROL0, 6 | (7u << 8) | (1u << 16));
         const float half_red[4] = {1, 0, 0, 0.5f};
         f.DrawUP(PixelRectangle(16, 16, 112, 80, half_red));
         Picture p = Filled(W, H, Rgba(0, 0, 255));
         FillRect(p, 16, 16, 112, 80, Rgba(128, 0, 128, 128));
         return p;
       },
       1},
      {"alpha test",
       [](FrameTest& f) {
         f.BeginFrame();
         f.Clear(kBlue);
         f.SetRegister(reg::RB_COLORCONTROL, 8 | 4);  // on, greater than
         f.SetRegister(reg::RB_ALPHA_REF, std::bit_cast<uint32_t>(0.5f));
         const float below[4] = {1, 0, 0, 0.25f}, above[4] = {0, 1, 0, 0.75f};
         f.DrawUP(PixelRectangle(8, 8, 56, 88, below));
         f.DrawUP(PixelRectangle(72, 8, 120, 88, above));
         Picture p = Filled(W, H, Rgba(0, 0, 255));
         FillRect(p, 72, 8, 120, 88, Rgba(0, 255, 0, 191));
         return p;
       },
       1},
      {"alpha test off passes a NaN alpha",
       [nan](FrameTest& f) {
         f.BeginFrame();
         f.Clear(kBlue);
         const float red_nan[4] = {1, 0, 0, nan};
         f.DrawUP(PixelRectangle(16, 16, 112, 80, red_nan));
         Picture p = Filled(W, H, Rgba(0, 0, 255));
         FillRect(p, 16, 16, 112, 80, Rgba(255, 0, 0, 0));  // NaN is stored as 0
         return p;
       }},
      {"depth test",
       [](FrameTest& f) {
         f.BeginFrame("colour", true);
         f.Clear(kBlue, true, 1.0f);
         f.SetRegister(reg::RB_DEPTHCONTROL, 2 | 4 | (1u << 4));  // test and write, less
         f.DrawUP(PixelRectangle(16, 16, 80, 64, kGreen, 0.25f));
         f.DrawUP(PixelRectangle(48, 32, 112, 80, kRed, 0.75f));  // behind the green where they overlap
         Picture p = Filled(W, H, Rgba(0, 0, 255));
         FillRect(p, 48, 32, 112, 80, Rgba(255, 0, 0));
         FillRect(p, 16, 16, 80, 64, Rgba(0, 255, 0));
         return p;
       }},
      {"triangle strips with primitive restart",
       [](FrameTest& f) {
         f.BeginFrame();
         return DrawRestartedStrips(f);
       }},
      {"a resolve sampled in the next draw",
       [resolved](FrameTest& f) {
         f.BeginFrame();
         f.Clear(kBlack);
         f.DrawUP(PixelRectangle(16, 16, 64, 48, kRed));
         f.DrawUP(PixelRectangle(80, 40, 120, 90, kGreen));
         f.Resolve(resolved);
         f.Clear(kBlue);
         f.SetPixelProgram("texture");
         f.SetTexture(0, resolved);
         f.DrawUP(PixelRectangle(0, 0, W, H, kBlue));
         Picture p = Filled(W, H, Rgba(0, 0, 0));
         FillRect(p, 16, 16, 64, 48, Rgba(255, 0, 0));
         FillRect(p, 80, 40, 120, 90, Rgba(0, 255, 0));
         return p;
       }},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Picture expected = c.draw(*this);
    const Picture& got = Present();
    ExpectPicture(c.name, got, expected, c.tolerance, c.allowed);
  }
}

// The same strips drawn through the pipeline linked from parts (its whole
// compile held back) and then through the whole pipeline swapped in behind
// it: both forms restart the strip, and both show the same picture.
TEST_F(FrameTest, StripsWithRestartDrawTheSameThroughTheLinkedAndTheWholePipeline) {
  ScopedFlag library("native_x_renderer_pipeline_library", "on");
  ASSERT_TRUE(Start());
  WholeCompileGate gate;
  auto counters = [] {
    native_x_renderer::PipelineLibraryCounters c;
    RefCntAutoPtr<IRenderDeviceVk>(WholeCompileGate::Device(), IID_RenderDeviceVk)->GetPipelineLibraryStatistics(c);
    return c;
  };
  BeginFrame();
  Picture expected = DrawRestartedStrips(*this);
  ExpectPicture("strips linked", Present(), expected);
  EXPECT_GE(counters().linked, 1u);
  EXPECT_EQ(counters().replaced, 0u) << "drawn with linked pipelines only";
  // Frames until one makes no pipeline (a draw may get a pipeline of its
  // specialized pixel shader a frame later, linked again): that frame binds
  // pipelines whose whole compiles had finished, and draws with them.
  gate.OpenAndFinish();
  bool whole = false;
  for (int frame = 0; frame < 4 && !whole; ++frame) {
    const uint32_t linked = counters().linked;
    BeginFrame();
    expected = DrawRestartedStrips(*this);
    ExpectPicture("strips whole", Present(), expected);
    gate.OpenAndFinish();
    whole = counters().linked == linked;
  }
  EXPECT_TRUE(whole) << "no frame drew with whole pipelines only";
  EXPECT_GE(counters().replaced, 1u);
}

}  // namespace
}  // namespace frames
