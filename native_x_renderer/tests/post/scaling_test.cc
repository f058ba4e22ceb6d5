// The scaling stage on lavapipe with stand-in filter sources: the filter and
// sharpness choices, the step chain, the image-scaling constants, what each
// filter draws and reports, and when it declines (so that the caller copies).
#include <algorithm>

#include "post/filter_sources.h"
#include "post_fixture.h"
#include "scaling/scaling.h"

namespace native_x_renderer {
namespace {

using namespace Diligent;
using post_test::Near;
using post_test::Picture;

// A plain test without the device fixture, so it registers the log category and captures by
// itself. Matching is on the whole text, case and trailing spaces included; what does not match
// becomes 0, the bilinear filter.
TEST(ScalingChoices, FilterNamesAreExact) {
  rex::RegisterLogCategory("core");
  rex::log::BeginCapture();
  struct Case {
    const char* text;
    int32_t filter;
  } cases[] = {{"bilinear", 0}, {"fsr", 1}, {"nis", 2}, {"FSR", 0}, {"", 0}, {"nis ", 0}};
  for (const Case& c : cases) EXPECT_EQ(Scaling::ParseFilter(c.text), c.filter) << c.text;
  EXPECT_EQ(post_test::CountLogged("[native_x_renderer] scaling \"FSR\" unknown: bilinear"), 1);
  EXPECT_STREQ(Scaling::FilterName(1), "AMD FSR 1");
  EXPECT_STREQ(Scaling::FilterName(2), "NVIDIA Image Scaling");
  EXPECT_STREQ(Scaling::FilterName(7), "bilinear");
  rex::log::EndCapture();
}

// The chain has the fewest equal-ratio steps that keep each at 2 or below, judged on the axis that
// grows more. 1280 to 3840 is a factor of 3, so two steps of 1.732: 1280 x 1.732 = 2217 and 720 x
// 1.732 = 1247, and the last step is the output size itself. 100 to 900 is a factor of 9 and needs
// four steps, with the height staying at 100. Equal sizes, or an output smaller on either axis,
// give no steps.
TEST(ScalingChoices, StepChainEnlargesAtMostTwiceAStep) {
  struct Case {
    uint32_t w, h, W, H;
    std::vector<ScalingSize> steps;
  } cases[] = {
      {1280, 720, 3840, 2160, {{2217, 1247}, {3840, 2160}}},
      {1280, 720, 2560, 1440, {{2560, 1440}}},
      {960, 540, 3840, 2160, {{1920, 1080}, {3840, 2160}}},
      {1280, 720, 1920, 1080, {{1920, 1080}}},
      {100, 100, 900, 100, {{173, 100}, {300, 100}, {520, 100}, {900, 100}}},
      {1280, 720, 1280, 720, {}},
      {1280, 720, 1000, 1440, {}},
  };
  for (const Case& c : cases) {
    ScalingSteps s = StepChain(c.w, c.h, c.W, c.H);
    ASSERT_EQ(s.count, c.steps.size()) << c.w << "x" << c.h << " -> " << c.W << "x" << c.H;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(s.steps[i].width, c.steps[i].width) << i;
      EXPECT_EQ(s.steps[i].height, c.steps[i].height) << i;
    }
  }
}

TEST(ScalingChoices, ImageScalingConstantsFollowThePublishedConfiguration) {
  // The sizes are the input viewport, the texture that holds it, and the output. The scale comes
  // from viewport and output (960 / 1920 = 0.5), but the source norm from the texture (1 / 1024).
  // Sharpness 0.5 puts the slider, which is sharpness minus 0.5, at 0, so the strengths have their
  // middle values.
  const NisConstants mid = NisConfig(true, 0.5f, 960, 540, 1024, 600, 1920, 1080);
  EXPECT_FLOAT_EQ(mid.kSharpStrengthMin, 0.4f);
  EXPECT_FLOAT_EQ(mid.kSharpStrengthScale, 1.2f);
  EXPECT_FLOAT_EQ(mid.kSharpLimitMin, 0.14f);
  EXPECT_FLOAT_EQ(mid.kSharpLimitScale, 0.36f);
  EXPECT_FLOAT_EQ(mid.kScaleX, 0.5f);
  EXPECT_FLOAT_EQ(mid.kSrcNormX, 1.0f / 1024);
  EXPECT_FLOAT_EQ(mid.kDstNormY, 1.0f / 1080);
  EXPECT_FLOAT_EQ(mid.kDetectRatio, 2.0f * 1127 / 1024);
  EXPECT_FLOAT_EQ(mid.kSharpScaleY, 1.0f / 0.45f);
  EXPECT_EQ(mid.kOutputViewportWidth, 1920u);
  EXPECT_EQ(mid.kInputViewportHeight, 540u);
  // Sharpness 0: slider -0.5 with the softer scales.
  const NisConstants soft = NisConfig(true, 0.0f, 960, 540, 960, 540, 1920, 1080);
  EXPECT_FLOAT_EQ(soft.kSharpStrengthMin, 0.0f);
  // The scale is the upper strength less the lower one. The upper is 1.6 - 1.575 = 0.025 and the
  // lower is held at 0, so 0.025 remains.
  EXPECT_FLOAT_EQ(soft.kSharpStrengthScale, 1.6f - 0.5f * 1.75f * 1.8f);
  EXPECT_FLOAT_EQ(soft.kSharpLimitMin, 0.1f);
  // Sharpen only: scale 1, both norms the texture's, the output viewport the input's.
  const NisConstants sharpen = NisConfig(false, 1.0f, 800, 600, 1024, 768, 0, 0);
  EXPECT_FLOAT_EQ(sharpen.kScaleX, 1.0f);
  EXPECT_FLOAT_EQ(sharpen.kDstNormX, 1.0f / 1024);
  EXPECT_EQ(sharpen.kOutputViewportWidth, 800u);
  // The slider is +0.5 here, and its factor on this side is 1.25: 0.4 + 0.75 = 1.15.
  EXPECT_FLOAT_EQ(sharpen.kSharpStrengthMin, 0.4f + 0.5f * 1.25f * 1.2f);
  // An empty viewport zeroes every float.
  const NisConstants empty = NisConfig(true, 0.5f, 0, 540, 960, 540, 1920, 1080);
  EXPECT_EQ(empty.kDetectRatio, 0.0f);
  EXPECT_EQ(empty.kSharpStrengthMin, 0.0f);
  // The integer viewport sizes are not part of that: the output width is still filled in.
  EXPECT_EQ(empty.kOutputViewportWidth, 1920u);
}

class ScalingTest : public post_test::PostTest {
 protected:
  void SetUp() override {
    PostTest::SetUp();
    ASSERT_TRUE(blitter_.Initialize(device_));
  }
  // A 16-bit float picture whose left part (x < edge) is dark grey and the
  // rest light grey; a flat picture when edge is 0.
  RefCntAutoPtr<ITexture> Edge(uint32_t w, uint32_t h, uint32_t edge) {
    // The texels are 8-bit greys, 64 / 255 = 0.251 and 192 / 255 = 0.753. Keeping clear of 0 and 1
    // leaves sharpening room to overshoot, which the tests measure.
    return MakeRgba8(w, h, [edge](uint32_t x, uint32_t) { return x < edge ? 0xFF404040u : 0xFFC0C0C0u; },
                     BIND_SHADER_RESOURCE);
  }
  // False means that the stage declined or failed and left the target alone, so the caller has to
  // copy the picture itself. `w` and `h` are the size of the input in use, passed separately from
  // the texture.
  bool Apply(Scaling& s, ITexture* source, uint32_t w, uint32_t h, ITexture* target, BlitTargetRect rect) {
    return s.Apply(context_, blitter_, source->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE), w, h,
                   target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), rect);
  }
  // Serves to find overshoot: next to an edge, sharpening makes the light side brighter than the
  // 0xC0 it was filled with.
  static float MaxRed(const Picture& p, uint32_t y) {
    float m = 0;
    for (uint32_t x = 0; x < p.width; ++x) m = std::max(m, p.at(x, y).r);
    return m;
  }
  Blitter blitter_;
};

// A sharpness of -1 asks for the filter's default: 0.2 stops for FSR 1, 0.5 for NIS and none for
// bilinear. For FSR 1 other values become 2 x (1 - sharpness) stops, so 0.5 gives 1 and 1 gives 0,
// and 3 is held at 0; sharpness 0 leaves RCAS out, shown as -1. Bilinear without sharpening is the
// one inactive combination, as it leaves the stage nothing to do.
TEST_F(ScalingTest, SharpnessBecomesEachFiltersOwnSetting) {
  // Has to be alive when a stage is initialised, as it supplies the filter sources that are read
  // then.
  post_test::FilterFolder filters;
  struct Case {
    int32_t filter;
    float sharpness;
    bool active;
    float value;  // RCAS stops, NIS sharpness or CAS sharpness
    const char* line;
  } cases[] = {
      {1, -1.0f, true, 0.2f, "scaling t: AMD FSR 1, RCAS at 0.20 stops"},
      {1, 0.0f, true, -1.0f, "scaling t: AMD FSR 1, without RCAS"},
      {1, 1.0f, true, 0.0f, "scaling t: AMD FSR 1, RCAS at 0.00 stops"},
      {1, 0.5f, true, 1.0f, "scaling t: AMD FSR 1, RCAS at 1.00 stops"},
      {1, 3.0f, true, 0.0f, "scaling t: AMD FSR 1, RCAS at 0.00 stops"},
      {2, -1.0f, true, 0.5f, "scaling t: NVIDIA Image Scaling, sharpness 0.50"},
      {2, 0.3f, true, 0.3f, "scaling t: NVIDIA Image Scaling, sharpness 0.30"},
      {0, -1.0f, false, -1.0f, "scaling t: bilinear, not sharpened"},
      {0, 0.0f, false, -1.0f, "scaling t: bilinear, not sharpened"},
      {0, 0.6f, true, 0.6f, "scaling t: bilinear, AMD CAS at 0.60"},
  };
  for (const Case& c : cases) {
    // Starts the capture afresh for each case, since some lines occur twice in the table and each
    // is expected once.
    rex::log::BeginCapture();
    Scaling s;
    EXPECT_TRUE(s.Initialize(device_, c.filter, c.sharpness, "t")) << c.line;
    EXPECT_EQ(s.active(), c.active) << c.line;
    const float value = c.filter == 1 ? s.rcas_stops() : c.filter == 2 ? s.nis_sharpness() : s.cas_sharpness();
    EXPECT_FLOAT_EQ(value, c.value) << c.line;
    EXPECT_EQ(post_test::CountLogged(std::string("[native_x_renderer] ") + c.line), 1) << c.line;
    if (c.filter == 2) {
      EXPECT_EQ(s.nis_thread_group_size(), 128u) << "lavapipe is neither AMD nor Intel";
    }
  }
}

TEST_F(ScalingTest, Fsr1UpscalesInStepsThenSharpens) {
  post_test::FilterFolder filters;
  Scaling s;
  ASSERT_TRUE(s.Initialize(device_, Scaling::kFsr1, 1.0f, "to the window"));
  auto source = Edge(1280, 720, 640);
  auto target = MakeTarget(3840, 2160, TEX_FORMAT_RGBA8_UNORM);
  // A factor of 3 takes two passes, by way of 2217 x 1247. The edge in the middle of the source
  // ends up near x = 1920, far from the flat areas checked at 100 and 3700.
  ASSERT_TRUE(Apply(s, source, 1280, 720, target, {0, 0, 3840, 2160}));
  EXPECT_TRUE(post_test::LoggedContaining(
      "scaling to the window: 1280x720 into 3840x2160 with AMD FSR 1: 2 EASU passes, RCAS"));
  Picture p = ReadBack(target);
  EXPECT_TRUE(Near(p.at(100, 1000), post_test::Unpack(0xFF404040u), 1.5f / 255)) << "flat areas stay";
  EXPECT_TRUE(Near(p.at(3700, 1000), post_test::Unpack(0xFFC0C0C0u), 1.5f / 255));
  // Half an 8-bit level above the light grey is enough, as the target stores whole levels: the
  // brightest pixel must be at least 0xC1.
  EXPECT_GT(MaxRed(p, 1000), 0xC0 / 255.0f + 0.5f / 255) << "RCAS sharpens the edge (overshoot)";
  post_test::WritePng("scaling_fsr1_3840x2160", p);
  // Exactly twice the size: one EASU pass.
  auto twice = MakeTarget(2560, 1440, TEX_FORMAT_RGBA8_UNORM);
  ASSERT_TRUE(Apply(s, source, 1280, 720, twice, {0, 0, 2560, 1440}));
  EXPECT_TRUE(post_test::LoggedContaining("1280x720 into 2560x1440 with AMD FSR 1: 1 EASU pass, RCAS"));
  // Taking the count also resets it: two successful Apply calls, then none.
  EXPECT_EQ(s.TakeApplications(), 2u);
  EXPECT_EQ(s.TakeApplications(), 0u);
}

TEST_F(ScalingTest, NisScalesInStepsAndCopiesIntoTheRectangle) {
  post_test::FilterFolder filters;
  Scaling s;
  ASSERT_TRUE(s.Initialize(device_, Scaling::kNis, 0.5f, "the 3D view (D174)"));
  auto source = Edge(960, 540, 480);
  auto target = MakeTarget(3840, 2200, TEX_FORMAT_RGBA8_UNORM);
  // The blue marks what is not written. The rectangle begins at row 20 and ends before row 2180 of
  // 2200, so bands of 20 rows remain above and below it.
  Clear(target, 0, 0, 1, 1);
  ASSERT_TRUE(Apply(s, source, 960, 540, target, {0, 20, 3840, 2160}));
  EXPECT_TRUE(post_test::LoggedContaining(
      "scaling the 3D view (D174): 960x540 into 3840x2160 with NVIDIA Image Scaling: 2 NVScaler passes"));
  Picture p = ReadBack(target);
  EXPECT_TRUE(Near(p.at(10, 10), {0, 0, 1, 1}, 0.0f)) << "above the rectangle: untouched";
  EXPECT_TRUE(Near(p.at(10, 30), post_test::Unpack(0xFF404040u), 1.5f / 255))
      << "the coefficient table's centre tap (1.0) keeps the colour";
  EXPECT_TRUE(Near(p.at(3830, 2170), post_test::Unpack(0xFFC0C0C0u), 1.5f / 255));
  // Equal sizes: NVSharpen alone.
  auto same = MakeTarget(960, 540, TEX_FORMAT_RGBA8_UNORM);
  ASSERT_TRUE(Apply(s, source, 960, 540, same, {0, 0, 960, 540}));
  EXPECT_TRUE(post_test::LoggedContaining("960x540 into 960x540 with NVIDIA Image Scaling: NVSharpen"));
  Picture q = ReadBack(same);
  // Column 480 is the first light one, directly at the edge; column 100 is far enough away to keep
  // its grey.
  EXPECT_GT(q.at(480, 100).r, 0xC0 / 255.0f + 0.02f) << "sharpened next to the edge";
  EXPECT_TRUE(Near(q.at(100, 100), post_test::Unpack(0xFF404040u), 1.5f / 255));
}

// Doubling both sides is exactly four times the area, the most CAS takes on by itself. 3840 x 2160
// is nine times, so a bilinear step enlarges first and CAS then only sharpens.
TEST_F(ScalingTest, BilinearWithCasScalesByItselfUpToFourTimesTheArea) {
  post_test::FilterFolder filters;
  Scaling s;
  ASSERT_TRUE(s.Initialize(device_, Scaling::kBilinear, 0.6f, "to the window"));
  auto source = Edge(1280, 720, 0);
  struct Case {
    uint32_t w, h;
    const char* description;
  } cases[] = {
      {2560, 1440, "1280x720 into 2560x1440 with bilinear: CAS, scaling"},
      {3840, 2160, "1280x720 into 3840x2160 with bilinear: bilinear, then CAS"},
      {1280, 720, "1280x720 into 1280x720 with bilinear: CAS"},
  };
  for (const Case& c : cases) {
    auto target = MakeTarget(c.w, c.h, TEX_FORMAT_RGBA8_UNORM);
    ASSERT_TRUE(Apply(s, source, 1280, 720, target, {0, 0, c.w, c.h})) << c.description;
    EXPECT_TRUE(post_test::LoggedContaining(c.description)) << c.description;
    EXPECT_TRUE(Near(ReadBack(target).at(c.w / 2, c.h / 2), post_test::Unpack(0xFFC0C0C0u), 1.5f / 255))
        << c.description;
  }
  // The line is logged once per pair of sizes.
  auto again = MakeTarget(1280, 720, TEX_FORMAT_RGBA8_UNORM);
  ASSERT_TRUE(Apply(s, source, 1280, 720, again, {0, 0, 1280, 720}));
  // Compares the whole line, prefix included; the count stays 1 although this pair of sizes was
  // applied twice.
  EXPECT_EQ(post_test::CountLogged(
                "[native_x_renderer] scaling to the window: 1280x720 into 1280x720 with bilinear: CAS"),
            1);
}

TEST_F(ScalingTest, DeclinedCallsDrawNothing) {
  post_test::FilterFolder filters;
  Scaling fsr_plain, nis_plain, nis, bilinear;
  ASSERT_TRUE(fsr_plain.Initialize(device_, Scaling::kFsr1, 0.0f, "a"));
  ASSERT_TRUE(nis_plain.Initialize(device_, Scaling::kNis, 0.0f, "b"));
  ASSERT_TRUE(nis.Initialize(device_, Scaling::kNis, 0.5f, "c"));
  // Succeeds although this stage has nothing to do: true means that setting up did not fail, not
  // that Apply will draw.
  ASSERT_TRUE(bilinear.Initialize(device_, Scaling::kBilinear, 0.0f, "d"));
  Scaling never;  // the 3D-view stage when the view is not drawn reduced
  auto source = Edge(64, 32, 0);
  // One side smaller than the input is enough to decline: 32 x 32 shrinks only the width of 64 x
  // 32, and 64 x 16 only the height.
  struct Case {
    const char* name;
    Scaling* stage;
    uint32_t w, h;
    BlitTargetRect rect;
  } cases[] = {
      {"FSR 1, equal sizes without RCAS", &fsr_plain, 64, 32, {0, 0, 64, 32}},
      {"NIS, equal sizes at sharpness 0", &nis_plain, 64, 32, {0, 0, 64, 32}},
      {"FSR 1, a smaller output", &fsr_plain, 64, 32, {0, 0, 32, 32}},
      {"NIS, a smaller output", &nis, 64, 32, {0, 0, 64, 16}},
      {"bilinear without sharpening", &bilinear, 64, 32, {0, 0, 128, 64}},
      {"never initialised", &never, 64, 32, {0, 0, 128, 64}},
      {"an empty input", &nis, 0, 32, {0, 0, 128, 64}},
      {"an empty rectangle", &nis, 64, 32, {0, 0, 0, 64}},
  };
  for (const Case& c : cases) {
    auto target = MakeTarget(128, 64, TEX_FORMAT_RGBA8_UNORM);
    Clear(target, 0, 1, 0, 1);
    EXPECT_FALSE(Apply(*c.stage, source, c.w, c.h, target, c.rect)) << c.name;
    // Pixel (5, 5) lies within each rectangle that is not empty, so a draw there would have
    // replaced the green.
    EXPECT_TRUE(Near(ReadBack(target).at(5, 5), {0, 1, 0, 1}, 0.0f)) << c.name;
    EXPECT_EQ(c.stage->TakeApplications(), 0u) << c.name;
  }
}

TEST_F(ScalingTest, MissingSourcesLeaveTheStageInactive) {
  struct Case {
    const char* missing;
    int32_t filter;
    float sharpness;
    const char* line;
  } cases[] = {
      {"ffx_fsr1.h", Scaling::kFsr1, -1.0f, "scaling to the window (AMD FSR 1) could not be set up: bilinear instead"},
      {"ffx_a.h", Scaling::kBilinear, 0.5f, "scaling to the window (bilinear) could not be set up: bilinear instead"},
      {"NIS_Config.h", Scaling::kNis, 0.5f,
       "scaling to the window (NVIDIA Image Scaling) could not be set up: bilinear instead"},
      {"NIS_Scaler.h", Scaling::kNis, 0.5f,
       "scaling to the window (NVIDIA Image Scaling) could not be set up: bilinear instead"},
  };
  for (const Case& c : cases) {
    post_test::FilterFolder::Options o;
    // Just one source is missing each time, so the failure is due to that file, which the log has
    // to name.
    o.leave_out = {c.missing};
    post_test::FilterFolder filters(o);
    rex::log::BeginCapture();
    Scaling s;
    EXPECT_FALSE(s.Initialize(device_, c.filter, c.sharpness, "to the window")) << c.missing;
    EXPECT_FALSE(s.active()) << c.missing;
    EXPECT_EQ(post_test::CountLogged(std::string("[native_x_renderer] ") + c.line), 1) << c.missing;
    EXPECT_TRUE(post_test::LoggedContaining(std::string(c.missing) + ": not found")) << c.missing;
    auto source = Edge(32, 32, 0);
    auto target = MakeTarget(64, 64, TEX_FORMAT_RGBA8_UNORM);
    EXPECT_FALSE(Apply(s, source, 32, 32, target, {0, 0, 64, 64})) << c.missing;
  }
  // A table of the wrong length is refused with the reason.
  post_test::FilterFolder::Options o;
  // One value short of the 512 in a full table, so it takes a check of the length to notice.
  o.nis_config = post_test::FilterFolder::NisConfigText(511);
  post_test::FilterFolder filters(o);
  rex::log::BeginCapture();
  Scaling s;
  EXPECT_FALSE(s.Initialize(device_, Scaling::kNis, 0.5f, "to the window"));
  EXPECT_TRUE(post_test::LoggedContaining("NIS_Config.h: coef_scale holds 511 values, not 512"));
}

TEST_F(ScalingTest, APassWithoutAPipelineIsNotCountedAndTheTargetIsLeftForTheCopy) {
  post_test::FilterFolder filters;
  auto refusing = MakeRefusingDevice();
  // Refuses the last pass alone, so the EASU pass before it can still get its pipeline. The target
  // must stay green all the same.
  refusing->refuse_pipeline = [](const std::string& name) { return name == "RizoreZAzazided FSR 1 RCAS"; };
  Scaling s;
  ASSERT_TRUE(s.Initialize(refusing, Scaling::kFsr1, 1.0f, "to the window"));
  auto source = Edge(64, 32, 32);
  // The second round shows that the failure is remembered: the message and the refusal are still
  // counted once afterwards, so the pipeline is not requested again.
  for (int i = 0; i < 2; ++i) {
    auto target = MakeTarget(128, 64, TEX_FORMAT_RGBA8_UNORM);
    Clear(target, 0, 1, 0, 1);
    EXPECT_FALSE(Apply(s, source, 64, 32, target, {0, 0, 128, 64}));
    EXPECT_TRUE(Near(ReadBack(target).at(100, 5), {0, 1, 0, 1}, 0.0f)) << "nothing drawn: the caller copies";
  }
  EXPECT_EQ(s.TakeApplications(), 0u);
  EXPECT_EQ(post_test::CountLogged("[native_x_renderer] RizoreZAzazided FSR 1 RCAS: no pipeline"), 1);
  EXPECT_EQ(refusing->refused, 1);
}

// An empty `error` marks a case that must parse. The name has to match as a whole word at a
// definition: `t2` and the `sizeof(t)` in a macro are passed over. Nested braces are read as one
// flat list, and both too few and too many values are errors.
TEST(FilterSources, NumberArraysAreReadFromHeaderText) {
  struct Case {
    const char* name;
    const char* text;
    size_t count;
    std::vector<double> values;
    const char* error;
  } cases[] = {
      {"bytes", "static const unsigned char t[] = {0x00, 0xFF,\n 0x10 };", 3, {0, 255, 16}, ""},
      {"floats with suffixes and nesting", "const float t[2][2] = {{1.0f, -0.5}, {2e-1F, 3}};", 4, {1, -0.5, 0.2, 3},
       ""},
      {"comments and a mention before the definition",
       "// t is the table\n#define SIZE sizeof(t)\nconst float t[] = { /* a */ 1, // b\n 2 };", 2, {1, 2}, ""},
      {"an identifier that only starts with the name", "float t2[] = {1}; float t[] = {5};", 1, {5}, ""},
      {"too few", "float t[] = {1, 2};", 3, {}, "t holds 2 values, not 3"},
      {"too many", "float t[] = {1, 2, 3, 4};", 3, {}, "t holds more than 3 values"},
      {"not a number", "float t[] = {1, x};", 2, {}, "not a number in t: x"},
      {"absent", "float u[] = {1};", 1, {}, "no array t = { ... }"},
      {"not closed", "float t[] = {1, 2", 2, {}, "t is not closed"},
  };
  for (const Case& c : cases) {
    std::vector<double> values;
    std::string error;
    const bool ok = ParseNumberArray(c.text, "t", c.count, values, error);
    EXPECT_EQ(ok, std::string(c.error).empty()) << c.name << ": " << error;
    if (ok) {
      // Compares doubles exactly: 2e-1F has to come out as the double 0.2, not as the nearest
      // float.
      EXPECT_EQ(values, c.values) << c.name;
    } else {
      EXPECT_EQ(error, c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace native_x_renderer
