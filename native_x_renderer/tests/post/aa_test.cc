// Antialiasing on lavapipe: the mode names, FXAA on a staircase edge, SMAA's
// three passes with its tables (stand-in header and generated tables), work
// textures and passes by size and format, and the fall-back to no
// antialiasing when SMAA's files are missing.
#include "aa/antialiasing.h"
#include "post_fixture.h"

namespace native_x_renderer {
namespace {

using namespace Diligent;
using post_test::Near;
using post_test::Picture;

// Matching is exact down to letter case. Unrecognised text falls to mode 2 with a warning, so a
// mistyped setting still gives an antialiased image.
TEST(AntialiasingModes, NamesAreExactAndUnknownOnesMeanSmaa) {
  rex::RegisterLogCategory("core");
  // Capturing starts before the parsing loop, since the warnings counted below are logged by
  // ParseMode.
  rex::log::BeginCapture();
  struct Case {
    const char* text;
    int32_t mode;
  } cases[] = {{"off", 0}, {"fxaa", 1}, {"smaa", 2}, {"SMAA", 2}, {"Off", 2}, {"", 2}};
  for (const Case& c : cases) EXPECT_EQ(Antialiasing::ParseMode(c.text), c.mode) << c.text;
  EXPECT_EQ(post_test::CountLogged("[native_x_renderer] antialiasing \"SMAA\" unknown: SMAA"), 1);
  EXPECT_EQ(post_test::CountLogged("[native_x_renderer] antialiasing \"Off\" unknown: SMAA"), 1);
  EXPECT_STREQ(Antialiasing::ModeName(1), "FXAA");
  EXPECT_STREQ(Antialiasing::ModeName(2), "SMAA");
  // An unknown number falls back the other way from unknown text: 9 is named "off", not "SMAA".
  EXPECT_STREQ(Antialiasing::ModeName(9), "off");
  rex::log::EndCapture();
}

class AntialiasingTest : public post_test::PostTest {
 protected:
  // An image that is white to the right of x = `edge`, or above the diagonal
  // (x > y) when edge is negative.
  RefCntAutoPtr<ITexture> Image(uint32_t w, uint32_t h, int edge, TEXTURE_FORMAT format = TEX_FORMAT_RGBA8_UNORM) {
    std::vector<uint32_t> px(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        // The comparison is strict, so the diagonal itself is black and the first white texel of
        // row y is at x = y + 1.
        const bool white = edge < 0 ? x > y : int(x) >= edge;
        px[size_t(y) * w + x] = white ? 0xFFFFFFFFu : 0xFF000000u;
      }
    if (format == TEX_FORMAT_RGBA8_UNORM)
      return MakeTexture(w, h, format, px.data(), BIND_SHADER_RESOURCE | BIND_RENDER_TARGET, "scene");
    std::vector<uint16_t> half(px.size() * 4);
    // Byte c of a texel becomes channel c, with red in the low byte. 0xFF / 255 is exactly 1.0, so
    // white stays exact in half floats.
    for (size_t i = 0; i < px.size(); ++i)
      for (int c = 0; c < 4; ++c) half[i * 4 + c] = post_test::FloatToHalf(((px[i] >> (8 * c)) & 0xFF) / 255.0f);
    return MakeTexture(w, h, format, half.data(), BIND_SHADER_RESOURCE | BIND_RENDER_TARGET, "scene");
  }
  // The same texture is the source image and the render target, so a test reads the result back
  // from the texture it made.
  void InPlace(Antialiasing& aa, ITexture* t) {
    aa.Apply(context_, t, t->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET));
  }
};

TEST_F(AntialiasingTest, FxaaSoftensAStaircaseAndLeavesFlatAreas) {
  Antialiasing aa;
  ASSERT_TRUE(aa.Initialize(device_, Antialiasing::kFxaa));
  EXPECT_TRUE(post_test::LoggedContaining("[native_x_renderer] antialiasing: FXAA"));
  // The final pass depends on the target's format, which is known only when an image arrives.
  EXPECT_EQ(aa.final_pass_count(), 0u) << "nothing is built before the first image";
  EXPECT_FALSE(aa.has_smaa_tables());
  auto scene = Image(64, 64, -1);
  InPlace(aa, scene);
  EXPECT_EQ(aa.final_pass_count(), 1u);
  Picture p = ReadBack(scene);
  post_test::WritePng("aa_fxaa_staircase", p);
  int softened = 0;
  // The range keeps clear of the corners: i + 1 runs from 3 to 62 in a 64-texel image. That gives
  // 60 edge texels, of which more than 50 must turn grey.
  for (uint32_t i = 2; i < 62; ++i) {
    const float v = p.at(i + 1, i).r;  // first white texel right of the diagonal
    if (v > 0.05f && v < 0.95f) ++softened;
  }
  EXPECT_GT(softened, 50) << "the edge's texels become greys";
  // Both points are 57 texels from the diagonal, and the tolerance of 0 demands unchanged bytes
  // there.
  EXPECT_TRUE(Near(p.at(60, 3), {1, 1, 1, 1}, 0.0f)) << "flat white stays";
  EXPECT_TRUE(Near(p.at(3, 60), {0, 0, 0, 1}, 0.0f)) << "flat black stays";
  EXPECT_EQ(aa.TakeApplications(), 1u);
}

TEST_F(AntialiasingTest, WorkTexturesAndPassesFollowTheImage) {
  Antialiasing aa;
  ASSERT_TRUE(aa.Initialize(device_, Antialiasing::kFxaa));
  auto hd = Image(1280, 720, 640);
  InPlace(aa, hd);
  const AAConstants& c = aa.constants();
  // rt_metrics holds the reciprocals first and then the size, so 1280 x 720 gives 1/1280, 1/720,
  // 1280, 720.
  EXPECT_FLOAT_EQ(c.rt_metrics[0], 1.0f / 1280);
  EXPECT_FLOAT_EQ(c.rt_metrics[1], 1.0f / 720);
  EXPECT_FLOAT_EQ(c.rt_metrics[2], 1280.0f);
  EXPECT_FLOAT_EQ(c.rt_metrics[3], 720.0f);
  // Another size in another format: the input is remade, and the format gets
  // a pass of its own.
  auto other = Image(320, 200, 100, TEX_FORMAT_RGBA16_FLOAT);
  InPlace(aa, other);
  EXPECT_FLOAT_EQ(aa.constants().rt_metrics[2], 320.0f);
  EXPECT_EQ(aa.final_pass_count(), 2u);
  EXPECT_TRUE(Near(ReadBack(other).at(300, 100), {1, 1, 1, 1}, 0.001f));
  // Going back to the first size and format must find its pass still there, so the count stays at
  // 2.
  InPlace(aa, hd);
  EXPECT_EQ(aa.final_pass_count(), 2u);
  EXPECT_EQ(aa.TakeApplications(), 3u);
}

TEST_F(AntialiasingTest, SmaaRunsItsThreePassesWithTheTables) {
  // The folder has to exist before Initialize, which looks for SMAA's files and fails without
  // them.
  post_test::FilterFolder filters;
  Antialiasing aa;
  ASSERT_TRUE(aa.Initialize(device_, Antialiasing::kSmaa));
  EXPECT_TRUE(aa.has_smaa_tables());
  auto scene = Image(64, 16, 32);
  InPlace(aa, scene);
  Picture p = ReadBack(scene);
  // The stand-in blends the first white texel with its left neighbour by half
  // the weight area(0, 0) x search(0, 0) = 128/255 x 1.
  EXPECT_NEAR(p.at(32, 8).r, 1.0f - 0.5f * 128 / 255, 1.5f / 255);
  // The black side of the edge must not change at all: the blend touches the white texel alone.
  EXPECT_NEAR(p.at(31, 8).r, 0.0f, 0.0f);
  EXPECT_NEAR(p.at(40, 8).r, 1.0f, 0.0f);
  // SMAA runs three passes, but this count covers the last one, which is built per target format.
  EXPECT_EQ(aa.final_pass_count(), 1u);
}

TEST_F(AntialiasingTest, WithoutSmaasFilesTheImageIsNotAntialiased) {
  struct Case {
    const char* name;
    post_test::FilterFolder::Options options;
    const char* reason;
  } cases[] = {
      {"no header", {{"SMAA.hlsl"}, "", ""}, "SMAA.hlsl: not found"},
      {"no search table", {{"SearchTex.h"}, "", ""}, "SearchTex.h: not found"},
      {"a short area table", {{}, "", post_test::FilterFolder::AreaTableText(1000)},
       "AreaTex.h: areaTexBytes holds 1000 values, not 179200"},
  };
  for (const Case& c : cases) {
    // A fresh folder for each case keeps one case's missing or short file from reaching the next.
    post_test::FilterFolder filters(c.options);
    rex::log::BeginCapture();
    Antialiasing aa;
    EXPECT_FALSE(aa.Initialize(device_, Antialiasing::kSmaa)) << c.name;
    // A failed set-up falls back to kOff, which lets the caller go on calling Apply without
    // checking first.
    EXPECT_EQ(aa.mode(), Antialiasing::kOff) << c.name;
    EXPECT_TRUE(post_test::LoggedContaining(c.reason)) << c.name;
    EXPECT_EQ(post_test::CountLogged("[native_x_renderer] antialiasing (SMAA) could not be set up: the image is not "
                                     "antialiased"),
              1)
        << c.name;
    auto scene = Image(16, 16, 8);
    InPlace(aa, scene);
    // Texel 8 is the first white one beside the edge, where any blending would show.
    EXPECT_NEAR(ReadBack(scene).at(8, 8).r, 1.0f, 0.0f) << c.name << ": left as it was";
    EXPECT_EQ(aa.TakeApplications(), 0u) << c.name;
  }
  Antialiasing off;
  // Asking for no antialiasing counts as success, whereas falling back to it returns false. In
  // both states Apply leaves the image alone and counts nothing.
  EXPECT_TRUE(off.Initialize(device_, Antialiasing::kOff));
  auto scene = Image(16, 16, 8);
  InPlace(off, scene);
  EXPECT_EQ(off.TakeApplications(), 0u);
}

}  // namespace
}  // namespace native_x_renderer
