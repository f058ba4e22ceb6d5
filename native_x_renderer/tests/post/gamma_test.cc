// Display gamma on lavapipe: the ramp read from the graphics system, uploaded
// only when it changed, the table and piecewise-linear forms by front-buffer
// format, the one-pass and two-pass presents showing the same picture, and
// the fall-backs when there is no ramp or nothing could be drawn.
#include <cmath>

#include "blit/blitter.h"
#include "gamma/display_gamma.h"
#include "post_fixture.h"
#include "rex/graphics/gamma_ramp.h"

namespace native_x_renderer {
namespace {

using namespace Diligent;
using post_test::Near;
using post_test::Picture;
using post_test::Rgba;

struct FakeGraphics : rex::system::IGraphicsSystem {
  // Registers that nothing has written yet supply the starting ramp, which is why the first test
  // can expect the default at version 0.
  FakeGraphics() { rex::graphics::GammaRampRegisters().Read(&ramp); }
  rex::ui::Presenter* presenter() override { return nullptr; }
  bool GetGammaRamp(rex::system::GammaRamp* out) override {
    ++queries;
    // The query is counted before this return, and the caller's ramp is left untouched when there
    // is nothing to report.
    if (!reports) return false;
    *out = ramp;
    return true;
  }
  bool reports = true;
  int queries = 0;
  rex::system::GammaRamp ramp{};
};

class DisplayGammaTest : public post_test::PostTest {
 protected:
  // GoogleTest calls only the most derived SetUp, so the base one has to be called here, and
  // before device_ is used. A failed assertion here keeps the test body from running.
  void SetUp() override {
    PostTest::SetUp();
    ASSERT_TRUE(blitter_.Initialize(device_));
  }
  // A front buffer of 8-bit texels.
  RefCntAutoPtr<ITexture> Front(const std::vector<uint32_t>& texels) {
    // One row, one texel per element, so the index in the vector is the x to read back. The red
    // byte is the lowest of each value.
    return MakeTexture(uint32_t(texels.size()), 1, TEX_FORMAT_RGBA8_UNORM, texels.data(), BIND_SHADER_RESOURCE,
                       "front buffer");
  }
  // Runs one present into the gamma texture and reads that texture back. A null view fails the
  // test here but does not stop it, and the caller gets an empty picture.
  Picture Through(DisplayGamma& gamma, ITexture* front, uint32_t format, int32_t swizzle = kIdentitySwizzle) {
    ITextureView* out = gamma.ApplyToTexture(context_, blitter_, front->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE),
                                             front->GetDesc().Width, 1, format, swizzle);
    EXPECT_NE(out, nullptr);
    return out ? ReadBack(out->GetTexture()) : Picture{};
  }

  Blitter blitter_;
  FakeGraphics graphics_;
};

// Two presents with an unchanged ramp must give one upload and one log line. The table numbers in
// that line fit i << 2 | i >> 6: 64 gives 256 | 1 = 257 and 192 gives 768 | 3 = 771.
TEST_F(DisplayGammaTest, AnUnwrittenRampIsUploadedOnceAtItsDefault) {
  DisplayGamma gamma;
  ASSERT_TRUE(gamma.Initialize(device_, &graphics_));
  auto front = Front({0xFF000000u, 0xFF808080u, 0xFFFFFFFFu});
  Picture p = Through(gamma, front, 6);
  Through(gamma, front, 6);
  EXPECT_EQ(gamma.uploads(), 1u);
  EXPECT_EQ(post_test::CountLogged("[native_x_renderer] display gamma ramp at its default (version 0); red at 0, 32, "
                                   "64, 128, 192, 255 of 255, out of 1023: table 0 128 257 514 771 1023, piecewise "
                                   "linear 0 128 257 514 770 1023"),
            1);
  // The identity table: 128 widens to 514 of 1023.
  EXPECT_NEAR(p.at(1, 0).r, 514.0f / 1023, 0.001f);
  EXPECT_TRUE(Near(p.at(2, 0), {1, 1, 1, 1}, 0.0005f));
  EXPECT_TRUE(Near(p.at(0, 0), {0, 0, 0, 1}, 0.0f));
}

TEST_F(DisplayGammaTest, AChangedVersionUploadsOnlyWhenTheRampItselfChanged) {
  DisplayGamma gamma;
  ASSERT_TRUE(gamma.Initialize(device_, &graphics_));
  auto front = Front({0xFFFFFFFFu});
  Through(gamma, front, 6);
  // A new version alone is no reason to upload: the contents decide, so the count stays at the one
  // upload of the first present.
  graphics_.ramp.version = 3;  // rewritten with the same values
  Through(gamma, front, 6);
  EXPECT_EQ(gamma.uploads(), 1u);
  graphics_.ramp.version = 4;
  // All three channel fields of the entry become zero, so white turns black while alpha stays 1.
  graphics_.ramp.table[255] = 0;  // black at full input
  EXPECT_TRUE(Near(Through(gamma, front, 6).at(0, 0), {0, 0, 0, 1}, 0.0f));
  EXPECT_EQ(gamma.uploads(), 2u);
  EXPECT_TRUE(post_test::LoggedContaining("display gamma ramp written by the guest (version 4)"));
  graphics_.ramp.version = 5;
  // Format 6 presents through the table, yet this change still has to upload: both forms count as
  // the ramp, whichever one the current format uses.
  graphics_.ramp.pwl[3][1] = 77;  // only the piecewise-linear part
  Through(gamma, front, 6);
  EXPECT_EQ(gamma.uploads(), 3u);
}

TEST_F(DisplayGammaTest, TheTableAndThePiecewiseLinearRampMapEachChannel) {
  rex::system::GammaRamp& r = graphics_.ramp;
  r.version = 1;
  r.table[255] = 0x3FFFFFFFu;
  // Red sits in bits 20 to 29, green in 10 to 19 and blue in 0 to 9. Three different values show
  // up any mix-up of the fields.
  r.table[128] = 512u << 20 | 100u << 10 | 3u;
  // Full red at input 0 makes the swizzle case tell the order of steps. Its texel has red 128 and
  // blue 0: swizzling first gives red table[0] = 1023 and blue table[128] = 3, while the ramp
  // first would give red 0 and blue 512.
  r.table[0] = 1023u << 20;
  // Segment 127 for input 1.0 (eighth 7), segment 50 for 100/255 (v = 401, eighth 1).
  r.pwl[127][0] = 8000u << 16 | 1000u;
  // The low half is the segment's base and the high half its rise over eight steps. Input 100
  // widens to 401 = 50 * 8 + 1, so the result is 20000 + 800 / 8 = 20100 of 65472.
  r.pwl[50][1] = 800u << 16 | 20000u;
  r.pwl[0][2] = 0;
  DisplayGamma gamma;
  ASSERT_TRUE(gamma.Initialize(device_, &graphics_));
  struct Case {
    const char* name;
    uint32_t format;
    uint32_t texel;  // 0xAABBGGRR
    // Three bits for each output channel, red lowest, holding the index of the source component: 0
    // is red and 3 is alpha.
    int32_t swizzle;
    Rgba expected;
  } cases[] = {
      {"table entry 0x3FFFFFFF: every channel full", 6, 0xFFFFFFFFu, kIdentitySwizzle, {1, 1, 1, 1}},
      {"table fields of entry 128", 6, 0xFF808080u, kIdentitySwizzle, {512.0f / 1023, 100.0f / 1023, 3.0f / 1023, 1}},
      {"swizzled before the ramp: red reads blue", 6, 0xFF000080u, 2 | 1 << 3 | 0 << 6 | 3 << 9,
       {1023.0f / 1023, 0, 512.0f / 1023 * 0 + 3.0f / 1023, 1}},
      {"ramp, input 1.0: segment 127, eighth 7", 7, 0xFF0000FFu, kIdentitySwizzle,
       {(1000 + 7 * 8000 * 0.125f) / 65472, 0, 0, 1}},
      {"ramp, input 100/255: segment 50, eighth 1", 54, 0xFF006400u, kIdentitySwizzle,
       {0, (20000 + 800 * 0.125f) / 65472, 0, 1}},
  };
  for (const Case& c : cases) {
    auto front = Front({c.texel});
    // One step of the table is about 0.00098, so this tolerance still tells neighbouring entries
    // apart.
    EXPECT_TRUE(Near(Through(gamma, front, c.format, c.swizzle).at(0, 0), c.expected, 0.0006f)) << c.name;
  }
}

TEST_F(DisplayGammaTest, AChangeOfFrontBufferFormatLogsTheFormLineAgain) {
  DisplayGamma gamma;
  ASSERT_TRUE(gamma.Initialize(device_, &graphics_));
  auto front = Front({0xFFFFFFFFu, 0xFFFFFFFFu});
  // The line is logged when the format differs from the previous present's, not once per format:
  // 6, 6, 7, 7, 6 gives two lines for 6 and one for 7.
  for (uint32_t format : {6u, 6u, 7u, 7u, 6u}) Through(gamma, front, format);
  EXPECT_EQ(post_test::CountLogged(
                "[native_x_renderer] front buffer format 6 (2x1): presented through the 256-entry gamma table"),
            2);
  EXPECT_EQ(post_test::CountLogged(
                "[native_x_renderer] front buffer format 7 (2x1): presented through the piecewise linear gamma ramp"),
            1);
}

TEST_F(DisplayGammaTest, OnePassAndTwoPassPresentsShowTheSamePicture) {
  // A ramp that is not the identity, so that rounding shows.
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t v = uint32_t(std::lround(std::pow(i / 255.0, 0.8) * 1023));
    // Each channel gets its own curve, green falling while the others rise. Entry 128 has v = 589,
    // so it holds 589, 434 and 196.
    graphics_.ramp.table[i] = v << 20 | (1023 - v) << 10 | (v / 3);
  }
  graphics_.ramp.version = 9;
  DisplayGamma gamma;
  ASSERT_TRUE(gamma.Initialize(device_, &graphics_));
  std::vector<uint32_t> gradient(256);
  // Red and blue rise as green falls, so each of the three channels passes through all 256 inputs
  // in one row.
  for (uint32_t i = 0; i < 256; ++i) gradient[i] = 0xFF000000u | i << 16 | (255 - i) << 8 | i;
  auto front = Front(gradient);
  ITextureView* fv = front->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
  // The one-pass present rounds its results to 16-bit floats, which is what
  // the two-pass path's texture holds: on a float target every value is a
  // 16-bit float exactly.
  auto wide = MakeTarget(256, 1, TEX_FORMAT_RGBA32_FLOAT);
  ASSERT_TRUE(gamma.ApplyToWindow(context_, blitter_, fv, 256, 1, 6, kIdentitySwizzle,
                                  wide->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET)));
  Picture w = ReadBack(wide);
  ASSERT_EQ(w.pixels.size(), 256u);
  for (uint32_t x = 0; x < 256; ++x)
    for (float v : {w.at(x, 0).r, w.at(x, 0).g, w.at(x, 0).b})
      EXPECT_EQ(post_test::HalfToFloat(post_test::FloatToHalf(v)), v) << "input " << x;
  // Into 8-bit window images the two paths agree; a driver that rounds its
  // own 16-bit stores toward zero (lavapipe does) may differ by one step.
  auto one_pass = MakeTarget(256, 1, TEX_FORMAT_RGBA8_UNORM);
  auto two_pass = MakeTarget(256, 1, TEX_FORMAT_RGBA8_UNORM);
  ASSERT_TRUE(gamma.ApplyToWindow(context_, blitter_, fv, 256, 1, 6, kIdentitySwizzle,
                                  one_pass->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET)));
  ITextureView* texture = gamma.ApplyToTexture(context_, blitter_, fv, 256, 1, 6, kIdentitySwizzle);
  ASSERT_NE(texture, nullptr);
  // Source and target rectangles are the same size, so this second pass moves texels one to one
  // and adds no scaling of its own.
  ASSERT_TRUE(blitter_.Blit(context_, texture, kColor, {0, 0, 256, 1},
                            two_pass->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), {0, 0, 256, 1}, {}));
  Picture a = ReadBack(one_pass), b = ReadBack(two_pass);
  ASSERT_EQ(a.pixels.size(), b.pixels.size());
  // Slightly more than one 8-bit step, so that a difference of exactly one step does not fail on
  // float error.
  for (uint32_t x = 0; x < 256; ++x) EXPECT_TRUE(Near(a.at(x, 0), b.at(x, 0), 1.01f / 255)) << "input " << x;
  // The three presents, two to a window and one to a texture, share a single upload.
  EXPECT_EQ(gamma.uploads(), 1u);
}

TEST_F(DisplayGammaTest, WithoutARampOrAPipelineTheRawFrontBufferIsPresented) {
  graphics_.reports = false;
  DisplayGamma without;
  EXPECT_FALSE(without.Initialize(device_, &graphics_));
  EXPECT_FALSE(without.active());
  DisplayGamma none;
  EXPECT_FALSE(none.Initialize(device_, nullptr));
  // Both a system that reports no ramp and a null system end in the same line, logged once for
  // each failed Initialize.
  EXPECT_EQ(post_test::CountLogged("[native_x_renderer] the graphics system does not report the display gamma ramp "
                                   "(SDK patch 0004 missing): presenting without it"),
            2);
  auto front = Front({0xFFFFFFFFu});
  ITextureView* fv = front->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
  auto window = MakeTarget(1, 1, TEX_FORMAT_RGBA8_UNORM);
  ITextureView* wv = window->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
  // Null here and false from ApplyToWindow are how a caller learns that no gamma was applied and
  // that it has to present the front buffer itself.
  EXPECT_EQ(without.ApplyToTexture(context_, blitter_, fv, 1, 1, 6, kIdentitySwizzle), nullptr);
  EXPECT_FALSE(without.ApplyToWindow(context_, blitter_, fv, 1, 1, 6, kIdentitySwizzle, wv));
  const int queries = graphics_.queries;
  // The count is taken just before, so an unchanged value proves that Update made no query after
  // the failed Initialize.
  without.Update(context_);
  EXPECT_EQ(graphics_.queries, queries) << "the graphics system is forgotten";

  // A ramp but no gamma pipeline: nothing drawn is not a presented frame.
  graphics_.reports = true;
  auto refusing = MakeRefusingDevice();
  // A prefix match, so every pipeline whose name begins this way is refused, whatever follows the
  // slash.
  refusing->refuse_pipeline = [](const std::string& name) { return name.rfind("RizoreZAzazided blit 5/", 0) == 0; };
  // A separate blitter is needed because blitter_ was initialized on the fixture's own device,
  // which refuses nothing.
  Blitter blitter;
  ASSERT_TRUE(blitter.Initialize(refusing));
  DisplayGamma gamma;
  // Initialize succeeds even though the pipeline will be refused, so its result does not promise a
  // picture. The refusal only shows in what the two Apply calls return.
  ASSERT_TRUE(gamma.Initialize(refusing, &graphics_));
  EXPECT_EQ(gamma.ApplyToTexture(context_, blitter, fv, 1, 1, 6, kIdentitySwizzle), nullptr);
  EXPECT_FALSE(gamma.ApplyToWindow(context_, blitter, fv, 1, 1, 6, kIdentitySwizzle, wv));
}

}  // namespace
}  // namespace native_x_renderer
