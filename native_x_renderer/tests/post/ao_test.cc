// Ambient occlusion: its settings and constants, the camera read out of a
// matrix, the set-up and its failures, the working textures per size, and
// the effect drawn on a synthetic depth buffer (read back).
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "ao/ambient_occlusion.h"
#include "ao/projection.h"
#include "post_fixture.h"

namespace {

using namespace Diligent;
using namespace native_x_renderer;
using post_test::CountLogged;
using post_test::LoggedContaining;

// A perspective projection (rows; a point is a column) with depth 0 at
// `near` and 1 at `far` (far may be infinite, and near > far reverses it).
struct Camera {
  // Entry (row, column) is at m[row * 4 + column]. The array starts at zero, so builders set just
  // the entries they need.
  double m[16] = {};
};
Camera Perspective(double tan_x, double tan_y, double near, double far) {
  Camera c;
  // Since w = z, a point at x = z * tan_x divides to 1, the side of the view. The same holds for y
  // and tan_y.
  c.m[0] = 1 / tan_x;
  c.m[5] = 1 / tan_y;
  c.m[14] = 1;  // w = z
  // z_ndc = a + b / z with z_ndc(near) = 0 and z_ndc(far) = 1.
  double a, b;
  if (std::isinf(far)) {
    // With far at infinity the depth is 1 - near / z. For near = 0.5, a point at z = 1 gets 0.5,
    // and the value tends to 1 with distance.
    a = 1;
    b = -near;
  } else if (std::isinf(near)) {
    // With near at infinity the depth is far / z, which is 1 at the `far` plane and tends to 0
    // with distance.
    a = 0;
    b = far;
  } else {
    // Subtracting the two conditions gives b * (1 / far - 1 / near) = 1. For near = 1 and far =
    // 100, b is about -1.0101 and a about 1.0101: the depth is 0 at z = 1 and 1 at z = 100.
    b = 1 / (1 / far - 1 / near);
    a = -b / near;
  }
  c.m[10] = a;
  // This is the last column of the z row, multiplied by the point's w of 1. The divide by z then
  // turns it into the b / z term.
  c.m[11] = b;
  return c;
}

// The depth-buffer value of a view depth under the camera.
double DepthOf(const Camera& c, double z) { return (c.m[10] * z + c.m[11]) / z; }

TEST(AmbientOcclusionSettings, QualityNames) {
  rex::RegisterLogCategory("core");
  rex::log::BeginCapture();
  struct Case {
    const char* text;
    AmbientOcclusion::Quality quality;
    // Separates a quiet "off" from a fallback: names that are not known exactly, by case or by a
    // leading space, also give kOff but must log a line.
    bool warns;
  };
  const Case cases[] = {
      {"", AmbientOcclusion::kOff, false},      {"off", AmbientOcclusion::kOff, false},
      {"low", AmbientOcclusion::kLow, false},   {"medium", AmbientOcclusion::kMedium, false},
      {"high", AmbientOcclusion::kHigh, false}, {"ultra", AmbientOcclusion::kUltra, false},
      {"Low", AmbientOcclusion::kOff, true},    {"HIGH", AmbientOcclusion::kOff, true},
      {" high", AmbientOcclusion::kOff, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(AmbientOcclusion::ParseQuality(c.text), c.quality);
    // The quoted text is part of the counted line, so one capture can serve the whole loop without
    // one name's warning counting for another.
    EXPECT_EQ(CountLogged(std::string("[native_x_renderer] ambient occlusion \"") + c.text + "\" unknown: off"),
              c.warns ? 1 : 0);
  }
  EXPECT_STREQ(AmbientOcclusion::QualityName(AmbientOcclusion::kUltra), "ultra");
  // A value outside the enumeration still has to give a printable name.
  EXPECT_STREQ(AmbientOcclusion::QualityName(AmbientOcclusion::Quality(9)), "off");
  rex::log::EndCapture();
}

TEST(AmbientOcclusionSettings, ConstantsOfAFrame) {
  AmbientOcclusion::Settings s;
  s.radius = 2;
  s.strength = 1.1f;
  s.fade_luminance = 0.85f;
  Projection p;
  p.depth_multiplier = -3;
  p.depth_addend = 1.5f;
  p.tan_half_fov_x = 0.8f;
  p.tan_half_fov_y = 0.45f;
  p.far = 1000;
  AmbientOcclusion::Constants c = AmbientOcclusion::MakeConstants(s, 64, 32, p, 0.25f, 0.75f, 70, true);
  // In the second row, the depth range 0.25 to 0.75 gives the offset 0.25 and the scale 1 / 0.5 =
  // 2. In the third, a position from 0 to 1 becomes 1.6x - 0.8 across and 0.45 - 0.9y down, which
  // spans the two half-angle tangents. In the last, the strength 1.1 is stored divided by 2.2, the
  // third value of the row before it.
  const float expected[5][4] = {
      {64, 32, 1.0f / 64, 1.0f / 32}, {-3, 1.5f, 0.25f, 2},      {1.6f, -0.9f, -0.8f, 0.45f},
      {2, 0, 2.2f, 1.2f},             {3.3f, 1.1f / 2.2f, 0.85f, 999},
  };
  const float* rows[5] = {c.viewport, c.depth_unpack, c.ndc_to_view, c.params0, c.params1};
  for (int r = 0; r < 5; ++r)
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(rows[r][i], expected[r][i]) << r << ", " << i;
  // 70 modulo 64 is 6.
  EXPECT_EQ(c.params2[0], 6) << "the counter modulo 64 with a temporal upscaler";
  // Without a temporal upscaler nothing averages the noise over frames, so the counter is held at
  // 0 and the pattern stands still.
  EXPECT_EQ(AmbientOcclusion::MakeConstants(s, 64, 32, p, 0, 1, 70, false).params2[0], 0) << "fixed noise without";
  // A minimum and maximum of 0.2 would make the scale 1 / 0, so it becomes 1 instead.
  EXPECT_EQ(AmbientOcclusion::MakeConstants(s, 64, 32, p, 0.2f, 0.2f, 0, false).depth_unpack[3], 1.0f)
      << "an empty depth range divides by nothing";
  // A negative strength is clamped to 0, which means no darkening, rather than turned into
  // brightening.
  s.strength = -2;
  EXPECT_EQ(AmbientOcclusion::MakeConstants(s, 64, 32, p, 0, 1, 0, false).params1[1], 0.0f);
}

TEST(AmbientOcclusionProjection, CamerasReadOutOfMatrices) {
  // An infinite far plane is reported as the largest finite float.
  const float kMax = std::numeric_limits<float>::max();
  struct Case {
    const char* name;
    Camera camera;
    // When this is false, the expected planes and direction after it are not looked at.
    bool ok;
    float near, far;
    bool reversed;
  };
  // The last row stays (0, 0, 0, 1), so w is constant and does not grow with depth. That makes it
  // orthographic, and it must be refused.
  Camera ortho;
  ortho.m[0] = 1;
  ortho.m[5] = 1;
  ortho.m[10] = 0.01;
  ortho.m[15] = 1;
  const double inf = std::numeric_limits<double>::infinity();
  // The planes expected here are sorted by distance whatever the direction of the depth: the
  // "reversed" camera is built with near = 10000 and far = 0.05, yet near must come out as 0.05
  // with the reversed flag set. The refused cameras sit just past a limit, such as a far plane at
  // 3.9 times near where 4 is the least.
  const Case cases[] = {
      {"standard", Perspective(0.8, 0.45, 0.05, 10000), true, 0.05f, 10000, false},
      {"reversed", Perspective(0.8, 0.45, 10000, 0.05), true, 0.05f, 10000, true},
      {"far at infinity", Perspective(0.8, 0.45, 0.5, inf), true, 0.5f, kMax, false},
      {"reversed, far at infinity", Perspective(0.8, 0.45, inf, 0.5), true, 0.5f, kMax, true},
      {"orthographic", ortho, false, 0, 0, false},
      {"near below 1e-4", Perspective(0.8, 0.45, 0.00005, 100), false, 0, 0, false},
      {"far below 4 near", Perspective(0.8, 0.45, 1, 3.9), false, 0, 0, false},
      {"field of view too narrow", Perspective(0.03, 0.03, 1, 100), false, 0, 0, false},
      {"too wide for its height", Perspective(0.45 * 8.5, 0.45, 1, 100), false, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Projection p;
    // -7 cannot come out of a valid matrix, so finding it afterwards shows that a refused matrix
    // wrote nothing to near.
    p.near = -7;  // left alone on failure
    ASSERT_EQ(ExtractProjection(c.camera.m, p), c.ok);
    if (!c.ok) {
      EXPECT_EQ(p.near, -7.0f);
      continue;
    }
    // The tolerance scales with the value, since the planes range from 0.05 to 10000.
    EXPECT_NEAR(p.near, c.near, c.near * 1e-5);
    if (c.far == kMax)
      EXPECT_EQ(p.far, kMax);
    else
      EXPECT_NEAR(p.far, c.far, c.far * 1e-5);
    EXPECT_EQ(p.reversed, c.reversed);
    EXPECT_NEAR(p.tan_half_fov_x, 0.8f, 1e-6);
    EXPECT_NEAR(p.tan_half_fov_y, 0.45f, 1e-6);
    // The unpacking gives back the view depth of a depth-buffer value.
    for (double z : {1.0, 37.0, 900.0}) {
      // From d = a + b / z follows z = -b / (a - d), so the multiplier is -b and the addend a.
      // With near = 0.5 and far at infinity, z = 1 gives d = 0.5, and 0.5 / (1 - 0.5) is 1 again.
      const double d = DepthOf(c.camera, z);
      EXPECT_NEAR(p.depth_multiplier / (p.depth_addend - d), z, z * 1e-3) << z;
    }
  }
}

TEST(AmbientOcclusionProjection, AViewTimesAProjection) {
  // The projection after a rotation about y by 30 degrees and a translation.
  const Camera proj = Perspective(0.8, 0.45, 0.1, 500);
  const double a = M_PI / 6, cs = std::cos(a), sn = std::sin(a);
  // The translation (4, -2, 9) is in the last column, as points are columns here too.
  const double view[16] = {cs, 0, sn, 4, 0, 1, 0, -2, -sn, 0, cs, 9, 0, 0, 0, 1};
  double m[16] = {};
  // The product is projection times view, so a point goes through the view first. Swapping the
  // factors would give a different matrix.
  for (int r = 0; r < 4; ++r)
    for (int col = 0; col < 4; ++col)
      for (int k = 0; k < 4; ++k) m[r * 4 + col] += proj.m[r * 4 + k] * view[k * 4 + col];
  Projection p;
  // Turning and moving the camera does not change its lens, so the planes and tangents of the bare
  // projection must come back.
  ASSERT_TRUE(ExtractProjection(m, p));
  EXPECT_NEAR(p.near, 0.1f, 1e-5);
  EXPECT_NEAR(p.far, 500.0f, 5e-3);
  EXPECT_NEAR(p.tan_half_fov_x, 0.8f, 1e-6);
  EXPECT_NEAR(p.tan_half_fov_y, 0.45f, 1e-6);
  EXPECT_FALSE(p.reversed);
}

class AmbientOcclusionTest : public post_test::PostTest {
 protected:
  static constexpr uint32_t kWidth = 64, kHeight = 48;

  // These are neutral settings that a test changes one at a time. With strength 1 and a fade
  // starting at luminance 1, the mid-grey scene gets the full effect.
  AmbientOcclusion::Settings Settings(AmbientOcclusion::Quality q = AmbientOcclusion::kHigh) {
    AmbientOcclusion::Settings s;
    s.quality = q;
    s.radius = 2;
    s.strength = 1;
    s.fade_luminance = 1;
    return s;
  }

  // A wall at view depth 10 with a box 1 unit in front of it (pixels 20 to
  // 43 by 12 to 35) and the sky (the far plane) in the bottom 6 rows.
  void MakeScene(uint32_t grey = 0x80) {
    // The width's tangent is 0.5 x 64 / 48, about 0.667, which keeps the pixels square in view
    // space.
    camera_ = Perspective(0.5 * kWidth / kHeight, 0.5, 1, 100);
    ASSERT_TRUE(ExtractProjection(camera_.m, projection_));
    std::vector<float> depth(kWidth * kHeight);
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        const bool box = x >= 20 && x < 44 && y >= 12 && y < 36;
        // With these planes the wall at 10 stores about 0.9091 and the box at 9 about 0.8979. The
        // sky stores exactly 1, the value of the far plane.
        depth[y * kWidth + x] = y >= kHeight - 6 ? 1.0f : float(DepthOf(camera_, box ? 9.0 : 10.0));
      }
    depth_ = MakeTexture(kWidth, kHeight, TEX_FORMAT_R32_FLOAT, depth.data(), BIND_SHADER_RESOURCE, "test depth");
    // Multiplying by 0x010101 repeats the byte in red, green and blue: 0x80 gives 0xFF808080.
    scene_ = MakeRgba8(
        kWidth, kHeight, [&](uint32_t, uint32_t) { return 0xFF000000u | grey * 0x010101u; },
        BIND_SHADER_RESOURCE | BIND_RENDER_TARGET);
  }

  // MakeScene has to come first, as it fills the camera, depth and scene used here. The effect is
  // drawn into scene_ itself, so a second Run would start from a darkened image.
  post_test::Picture Run(AmbientOcclusion& ao, bool temporal = false) {
    // Apply takes a plain pointer, so this shared pointer keeps the textures alive while it
    // records.
    std::shared_ptr<const AmbientOcclusion::Targets> t = ao.TargetsFor(kWidth, kHeight);
    EXPECT_TRUE(t);
    // The last denoise reads the scene while the composite writes it: a
    // copy stands for the scene's colour, as the renderer core's resolved
    // scene does.
    RefCntAutoPtr<ITexture> colour = MakeTarget(kWidth, kHeight, TEX_FORMAT_RGBA8_UNORM);
    CopyTextureAttribs copy;
    copy.pSrcTexture = scene_;
    copy.pDstTexture = colour;
    copy.SrcTextureTransitionMode = copy.DstTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
    context_->CopyTexture(copy);
    // The 0 and 1 are the full depth range. The 3 is the frame counter, which matters only when
    // `temporal` is set.
    ao.Apply(context_, t.get(), scene_->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET),
             colour->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE), depth_->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE),
             projection_, 0, 1, 3, temporal);
    return ReadBack(scene_);
  }

  Camera camera_;
  Projection projection_;
  RefCntAutoPtr<ITexture> depth_, scene_;
};

TEST_F(AmbientOcclusionTest, CreasesDarkenAndOpenSurfacesAndTheSkyStay) {
  for (bool temporal : {false, true}) {
    SCOPED_TRACE(temporal ? "one denoise pass (a temporal upscaler follows)" : "two denoise passes");
    // The scene is rebuilt for each pass of the loop because Run darkens it in place.
    MakeScene();
    AmbientOcclusion ao;
    ASSERT_TRUE(ao.Initialize(device_, Settings()));
    const post_test::Picture p = Run(ao, temporal);
    post_test::WritePng(temporal ? "ambient_occlusion_temporal" : "ambient_occlusion", p);
    EXPECT_EQ(ao.applied(), 1u);
    const float grey = 0x80 / 255.0f;
    // The points are chosen against the box, which starts at column 20. Column 4 is 16 pixels away
    // from it, column 18 is 2 pixels away, and column 31 is in the middle of its face.
    const float open = p.at(4, 3).r;         // the wall, far from the box
    const float crease = p.at(18, 24).r;     // the wall beside the box
    const float box_top = p.at(31, 24).r;    // the box's face
    EXPECT_GT(open, grey * 0.9f);
    EXPECT_LT(crease, open - 0.05f) << "the box occludes the wall beside it";
    EXPECT_GT(box_top, crease);
    // Row 46 lies within the sky rows, 42 to 47. The comparison is exact, because a multiplier of
    // 1 must give back the same byte.
    for (uint32_t x = 0; x < kWidth; x += 9) EXPECT_EQ(p.at(x, kHeight - 2).r, grey) << "sky at " << x;
  }
}

TEST_F(AmbientOcclusionTest, StrengthFadeAndDebug) {
  struct Case {
    const char* name;
    float strength, fade;
    bool debug;
    uint32_t grey;
    // The crease pixel, compared with the scene's grey.
    bool darker;
  };
  // White has luminance 1 and is past the fade, so the effect is gone there. 0x80 has about 0.5,
  // is below 0.85 and keeps it.
  const Case cases[] = {
      {"negative strength: no darkening", -1, 1, false, 0x80, false},
      {"white fades out fully from 0.85", 1, 0.85f, false, 0xFF, false},
      {"grey below the fade is darkened", 1, 0.85f, false, 0x80, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeScene(c.grey);
    AmbientOcclusion::Settings s = Settings();
    s.strength = c.strength;
    s.fade_luminance = c.fade;
    AmbientOcclusion ao;
    ASSERT_TRUE(ao.Initialize(device_, s));
    const post_test::Picture p = Run(ao);
    const float grey = c.grey / 255.0f;
    if (c.darker)
      EXPECT_LT(p.at(18, 24).r, grey - 0.03f);
    else
      EXPECT_NEAR(p.at(18, 24).r, grey, 1.5f / 255);
  }
  // Debug: the multiplier replaces the scene (a dark scene turns light grey).
  MakeScene(0x10);
  // 0x10 is about 0.06, so a reading above 0.9 can only be the multiplier itself, not the scene
  // darkened by it.
  AmbientOcclusion::Settings s = Settings();
  s.debug = true;
  AmbientOcclusion ao;
  ASSERT_TRUE(ao.Initialize(device_, s));
  const post_test::Picture p = Run(ao);
  post_test::WritePng("ambient_occlusion_debug", p);
  EXPECT_GT(p.at(4, 3).r, 0.9f);
  EXPECT_LT(p.at(18, 24).r, p.at(4, 3).r - 0.05f);
  EXPECT_EQ(p.at(4, kHeight - 2).r, 1.0f) << "the sky's multiplier is 1";
}

TEST_F(AmbientOcclusionTest, SetUpAndItsFailures) {
  AmbientOcclusion off;
  // Being switched off is a successful set-up that leaves ready() false, so the return value alone
  // does not tell whether the effect will draw.
  EXPECT_TRUE(off.Initialize(device_, Settings(AmbientOcclusion::kOff)));
  EXPECT_FALSE(off.ready());

  AmbientOcclusion no_radius;
  AmbientOcclusion::Settings s = Settings();
  s.radius = 0;
  // Unlike kOff, a quality that was asked for but has no radius to work with is reported as a
  // failure, with the reason logged.
  EXPECT_FALSE(no_radius.Initialize(device_, s));
  EXPECT_EQ(CountLogged("[native_x_renderer] ambient occlusion: no radius (the game's profile gives none, and "
                        "native_x_renderer_ao_radius is 0): off"),
            1);

  struct Case {
    AmbientOcclusion::Quality quality;
    const char* line;
  };
  const Case lines[] = {
      {AmbientOcclusion::kUltra,
       "[native_x_renderer] ambient occlusion (D178): XeGTAO ultra (9 slices of 3 steps), radius 2 world units, "
       "strength 1.00, fading out from luminance 1.00"},
      {AmbientOcclusion::kLow,
       "[native_x_renderer] ambient occlusion (D178): XeGTAO low (1 slices of 2 steps), radius 2 world units, "
       "strength 1.00, fading out from luminance 1.00"},
  };
  for (const Case& c : lines) {
    AmbientOcclusion ao;
    EXPECT_TRUE(ao.Initialize(device_, Settings(c.quality)));
    EXPECT_TRUE(ao.ready());
    EXPECT_EQ(CountLogged(c.line), 1) << c.line;
  }

  // This device refuses the pipelines picked by name. Losing the denoise pass alone must turn the
  // whole effect off.
  RefCntAutoPtr<post_test::RefusingDevice> refusing = MakeRefusingDevice();
  refusing->refuse_pipeline = [](const std::string& n) {
    return n == "RizoreZAzazided ambient occlusion denoise";
  };
  AmbientOcclusion refused;
  EXPECT_FALSE(refused.Initialize(refusing, Settings()));
  EXPECT_FALSE(refused.ready());
  EXPECT_EQ(CountLogged("[native_x_renderer] RizoreZAzazided ambient occlusion denoise: no pipeline"), 1);
  EXPECT_EQ(CountLogged("[native_x_renderer] ambient occlusion could not be set up: off"), 1);
  EXPECT_TRUE(refused.TargetsFor(16, 16) != nullptr) << "targets do not depend on the passes";
}

TEST_F(AmbientOcclusionTest, WorkingTexturesPerSize) {
  MakeScene();
  RefCntAutoPtr<post_test::RefusingDevice> refusing = MakeRefusingDevice();
  // The callback captures this flag by reference, so refusals can be switched on and off after
  // Initialize has succeeded.
  bool refuse_blur = false;
  refusing->refuse_texture = [&](const std::string& n) {
    return refuse_blur && n == "RizoreZAzazided ambient occlusion blur";
  };
  AmbientOcclusion ao;
  ASSERT_TRUE(ao.Initialize(refusing, Settings()));

  std::shared_ptr<const AmbientOcclusion::Targets> a = ao.TargetsFor(kWidth, kHeight);
  ASSERT_TRUE(a);
  // Equal pointers show that the textures were reused and not merely made again at the same size.
  EXPECT_EQ(ao.TargetsFor(kWidth, kHeight), a) << "the same size keeps them";
  EXPECT_EQ(a->view_depth->GetDesc().MipLevels, 5u);
  // The new size takes the place of the old one inside the effect, while `a` stays valid through
  // the test's own shared pointer.
  std::shared_ptr<const AmbientOcclusion::Targets> b = ao.TargetsFor(32, 24);
  ASSERT_TRUE(b);
  EXPECT_NE(b, a);
  EXPECT_EQ(b->width, 32u);

  // A job recorded before the change still runs on its own textures.
  RefCntAutoPtr<ITexture> colour = MakeTarget(kWidth, kHeight, TEX_FORMAT_RGBA8_UNORM);
  ao.Apply(context_, a.get(), scene_->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET),
           colour->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE), depth_->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE),
           projection_, 0, 1, 0, false);
  EXPECT_EQ(ao.applied(), 1u);
  // The scene started at 0x80, about 0.502, so a value below 0.45 shows that the older textures
  // really were drawn with.
  EXPECT_LT(ReadBack(scene_).at(18, 24).r, 0.45f);

  // Refused working textures: empty, tried again at each request, logged
  // once per size.
  refuse_blur = true;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(ao.TargetsFor(40, 30));
  // This size was served at the start, but the change to 32 x 24 replaced it. It has to be made
  // anew, and so it is refused as well.
  EXPECT_FALSE(ao.TargetsFor(kWidth, kHeight)) << "refused for that size too";
  EXPECT_EQ(CountLogged("[native_x_renderer] ambient occlusion: no working textures for 40x30"), 1);
  EXPECT_EQ(CountLogged("[native_x_renderer] ambient occlusion: no working textures for 64x48"), 1);
  refuse_blur = false;
  // A refusal is not held against the size: once creation works again, the same request succeeds.
  EXPECT_TRUE(ao.TargetsFor(40, 30));
  // A view too small for the five depth mips (the larger side below 16).
  EXPECT_FALSE(ao.TargetsFor(15, 15));
  EXPECT_FALSE(ao.TargetsFor(15, 15));
  EXPECT_EQ(CountLogged("[native_x_renderer] ambient occlusion: no working textures for 15x15"), 1);
  // Five mip levels need a larger side of 16 (16, 8, 4, 2, 1). The smaller side does not matter,
  // so 16 x 1 works, while 15 x 15 has just four levels.
  EXPECT_TRUE(ao.TargetsFor(16, 1));
}

TEST_F(AmbientOcclusionTest, ARefusedCompositeDrawsNothingAndIsLoggedOnce) {
  MakeScene();
  RefCntAutoPtr<post_test::RefusingDevice> refusing = MakeRefusingDevice();
  refusing->refuse_pipeline = [](const std::string& n) {
    return n == "RizoreZAzazided ambient occlusion composite";
  };
  AmbientOcclusion ao;
  // Initialize succeeds although the composite will be refused: that pipeline depends on the
  // scene's format and is made at the first Apply.
  ASSERT_TRUE(ao.Initialize(refusing, Settings()));
  std::shared_ptr<const AmbientOcclusion::Targets> t = ao.TargetsFor(kWidth, kHeight);
  RefCntAutoPtr<ITexture> colour = MakeTarget(kWidth, kHeight, TEX_FORMAT_RGBA8_UNORM);
  for (int i = 0; i < 3; ++i) {
    ao.Apply(context_, t.get(), scene_->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET),
             colour->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE),
             depth_->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE), projection_, 0, 1, 0, false);
  }
  EXPECT_EQ(ao.applied(), 0u);
  // A failed composite is remembered for its format, unlike failed working textures, which are
  // tried again at each request.
  EXPECT_EQ(refusing->refused, 1) << "not tried again";
  EXPECT_EQ(CountLogged(std::string("[native_x_renderer] ambient occlusion composite: no pipeline for format ") +
                        std::to_string(int(TEX_FORMAT_RGBA8_UNORM))),
            1);
  EXPECT_EQ(ReadBack(scene_).at(18, 24).r, 0x80 / 255.0f) << "the scene is untouched";
}

}  // namespace
