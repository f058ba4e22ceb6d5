// The upscaler in its FSR 3.1 modes, on the stand-in runtime: sizes and
// jitter, the camera motion vectors from a synthetic depth and camera, the
// history rule, what frame generation is given, and failures.
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fidelityfx_fixture.h"
#include "upscaler/upscaler.h"

namespace {

using namespace Diligent;
using namespace native_x_renderer;
using namespace fidelityfx_test;
using post_test::CountLogged;
using post_test::LoggedContaining;
using post_test::Picture;

constexpr uint32_t kW = 64, kH = 36;
// kXs and kYs are the projection's x and y scales. 16 / 9 matches the 64x36 picture, so pixels are
// square: 32 x 1 and 18 x 16 / 9 are both 32. The vertical field of view is 2 atan(9 / 16), about
// 1.02 radians.
constexpr double kNear = 0.5, kFar = 200.0, kXs = 1.0, kYs = 16.0 / 9.0;

// A view of the synthetic scene: per pixel, where the jittered ray of the
// camera meets a plane of constant world z (the left half the plane
// `left_z`, the right half `right_z`), the world point and its stored depth.
struct SceneView {
  std::vector<std::array<double, 3>> points;
  std::vector<float> stored;
};

// Casts each pixel's ray from the camera's world position, cuts it with its plane, and projects
// the hit forwards again to get its depth. No ray may run parallel to the planes, since t divides
// by dir[2], and the planes have to lie between kNear and kFar for a depth within 0 to 1. Both
// lists run row by row: pixel (x, y) is at y * w + x.
SceneView LookAt(const Matrix& view, float jitter_x, float jitter_y, double left_z, double right_z, bool reversed,
                 uint32_t w = kW, uint32_t h = kH) {
  const Matrix world = Inverse(view);
  const Matrix camera = Multiply(view, Perspective(kNear, kFar, kXs, kYs));
  SceneView s;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // The jitter is taken off the pixel centre: with 0.25 at x 10 the ray goes through 10.25 of
      // the width. The motion vector test removes the jitter in the same way, and the two have to
      // agree in sign.
      const double u = (x + 0.5 - jitter_x) / w, v = (y + 0.5 - jitter_y) / h;
      const double nx = 2 * u - 1, ny = 1 - 2 * v;
      const auto origin = Transform({0, 0, 0, 1}, world);
      const auto dir = Transform({nx / kXs, ny / kYs, 1, 0}, world);
      const double z = x < w / 2 ? left_z : right_z;
      const double t = (z - origin[2]) / dir[2];
      const std::array<double, 3> p = {origin[0] + t * dir[0], origin[1] + t * dir[1], z};
      const auto clip = Transform({p[0], p[1], p[2], 1}, camera);
      const double d = clip[2] / clip[3];
      s.points.push_back(p);
      s.stored.push_back(float(reversed ? 1.0 - d : d));
    }
  return s;
}

class UpscalerFsrTest : public FidelityFxTest {
 protected:
  RefCntAutoPtr<ITexture> Depth(const std::vector<float>& stored, uint32_t w = kW, uint32_t h = kH) {
    return MakeTexture(w, h, TEX_FORMAT_R32_FLOAT, stored.data(), BIND_SHADER_RESOURCE, "test depth");
  }
  RefCntAutoPtr<ITexture> Colour(uint32_t w = kW, uint32_t h = kH) {
    return MakeRgba8(
        w, h, [w](uint32_t x, uint32_t) { return x < w / 2 ? 0xFF0000FFu : 0xFFFF0000u; },
        BIND_SHADER_RESOURCE | BIND_RENDER_TARGET);
  }
  RefCntAutoPtr<ITexture> Output(uint32_t w = kW, uint32_t h = kH) { return MakeTarget(w, h, TEX_FORMAT_RGBA8_UNORM); }

  // One Apply of the upscaler with a camera and a depth texture.
  bool Apply(Upscaler& up, ITexture* colour, ITexture* depth, ITexture* output, const Matrix& camera,
             float depth_at_near = 0.0f, float depth_at_far = 1.0f, const double* reprojection = nullptr,
             const Upscaler::MotionDraws& draws = {}) {
    const auto f = ToFloats(camera);
    return up.Apply(context_, colour, depth, depth->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE), output, f.data(),
                    depth_at_near, depth_at_far, draws, reprojection);
  }
  // Null until something has been upscaled. Calls accumulate in the record, so fetch this again
  // after each Apply to see the latest.
  const ffx::DispatchUpscale* LastUpscale() {
    const auto d = Standin().Find("dispatch", 0x10001);
    return d.empty() ? nullptr : &d.back()->upscale;
  }
};

TEST_F(UpscalerFsrTest, ModesSetTheInputSizeAndTheJitterPhases) {
  struct Case {
    const char* value;
    uint32_t iw, ih, phases;
  };
  const Case cases[] = {
      {"fsr_native", 1280, 720, 8},
      {"fsr_quality", 853, 480, 18},
      {"fsr_ultra_performance", 426, 240, 72},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const UpscalerMode* m = FindUpscalerMode(c.value);
    ASSERT_NE(m, nullptr);
    Upscaler up;
    ASSERT_TRUE(up.Initialize(device_, 1280, 720, m->mode, m->kind));
    EXPECT_EQ(up.input_width(), c.iw);
    EXPECT_EQ(up.input_height(), c.ih);
    EXPECT_EQ(up.output_width(), 1280u);
    EXPECT_EQ(up.phase_count(), c.phases);
    // The first frame's jitter is Halton index 2: (0.25, 2/3) less a half.
    EXPECT_EQ(up.frame_counter(), 1u);
    EXPECT_FLOAT_EQ(up.jitter_x(), -0.25f);
    EXPECT_NEAR(up.jitter_y(), 2.0 / 3.0 - 0.5, 1e-6);
  }
  // Each of the three Initialize calls logs the same line with the sizes of five modes, whichever
  // mode it was started in.
  EXPECT_EQ(CountLogged("[native_x_renderer] FSR 3.1 available; for a 1280x720 output: native AA 1280x720, quality "
                        "853x480, balanced 752x423, performance 640x360, ultra performance 426x240"),
            3);
}

// The motion vectors against a reprojection worked out on the CPU from the
// scene's world points (no matrix inverse): with the view stored the usual
// way and with it stored reversed (1 at the near plane), and a last camera
// whose plane holds the left half's points, where the last frame's w is 0.
TEST_F(UpscalerFsrTest, MotionVectorsMatchTheSceneAndAreZeroWhereTheLastWIsZero) {
  const Matrix projection = Perspective(kNear, kFar, kXs, kYs);
  // This camera stands at z 4. A point at z 4 therefore has a last w of 4 - 4 = 0, while one at z
  // 12 has 8 and can be divided by.
  const Matrix last_view = View(0.3, 0.1, 4.0, 0.0);
  const Matrix view = View(0.0, 0.0, 0.0, 0.05);
  const Matrix last_camera = Multiply(last_view, projection);
  const Matrix camera = Multiply(view, projection);
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "reversed depth" : "usual depth");
    const float at_near = reversed ? 1.0f : 0.0f, at_far = reversed ? 0.0f : 1.0f;
    Upscaler up;
    ASSERT_TRUE(up.Initialize(device_, kW, kH, 0, Upscaler::kFsr31));
    RefCntAutoPtr<ITexture> colour = Colour(), output = Output();

    // Frame 1: no history, the identity: no motion, whatever the jitter.
    ASSERT_NE(up.jitter_x(), 0.0f);
    // Frame 1 uses planes at 8 and 12, in front of this camera. A plane at 4 would run through it
    // and give rays of length 0.
    const SceneView first = LookAt(last_view, up.jitter_x(), up.jitter_y(), 8.0, 12.0, reversed);
    RefCntAutoPtr<ITexture> first_depth = Depth(first.stored);
    ASSERT_TRUE(Apply(up, colour, first_depth, output, last_camera, at_near, at_far));
    const Picture still = ReadBack(up.motion_vectors());
    for (const auto& p : still.pixels) {
      ASSERT_NEAR(p.r, 0.0f, 1e-4);
      ASSERT_NEAR(p.g, 0.0f, 1e-4);
    }

    // Frame 2: the camera turned and stepped back from the plane at z 4.
    up.NextJitter();
    // One NextJitter between two Applies marks consecutive frames. The points have to be worked
    // out after it, with the jitter that this frame's Apply will use.
    const SceneView now = LookAt(view, up.jitter_x(), up.jitter_y(), 4.0, 12.0, reversed);
    RefCntAutoPtr<ITexture> depth = Depth(now.stored);
    ASSERT_TRUE(Apply(up, colour, depth, output, camera, at_near, at_far));
    EXPECT_FALSE(LastUpscale()->reset);
    const Picture motion = ReadBack(up.motion_vectors());
    post_test::Picture shown = motion;
    // For the picture on disk only: 0.5 is no motion, and 4 pixels either way reach the ends of
    // the range.
    for (auto& p : shown.pixels) p = {0.5f + p.r / 8, 0.5f + p.g / 8, 0.5f, 1.0f};
    post_test::WritePng(reversed ? "upscaler_motion_vectors_reversed" : "upscaler_motion_vectors", shown);
    int checked = 0;
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kW; ++x) {
        const auto& got = motion.at(x, y);
        // Compared for exact equality: dividing by a w that is 0, or nearly so after rounding,
        // would give infinite or huge vectors, so the pass has to write plain zeros here.
        if (x < kW / 2) {
          ASSERT_EQ(got.r, 0.0f) << x << "," << y << ": on the last camera's plane";
          ASSERT_EQ(got.g, 0.0f) << x << "," << y;
          continue;
        }
        const auto& p = now.points[size_t(y) * kW + x];
        const auto last = Transform({p[0], p[1], p[2], 1}, last_camera);
        const double last_u = last[0] / last[3] * 0.5 + 0.5, last_v = 0.5 - last[1] / last[3] * 0.5;
        const double u = (x + 0.5 - up.jitter_x()) / kW, v = (y + 0.5 - up.jitter_y()) / kH;
        // Motion leads from where the point is now to where it was, in pixels: a last_u of 0.55
        // against a u of 0.50 is 0.05 x 64 = 3.2. Neither position contains jitter.
        const double ex = (last_u - u) * kW, ey = (last_v - v) * kH;
        ASSERT_NEAR(got.r, ex, 0.02 + 0.002 * std::fabs(ex)) << x << "," << y;
        ASSERT_NEAR(got.g, ey, 0.02 + 0.002 * std::fabs(ey)) << x << "," << y;
        // Keeps the comparison from passing on a picture without motion, where zeros would match
        // zeros.
        ASSERT_GT(std::fabs(ex) + std::fabs(ey), 0.5) << "the camera moved";
        ++checked;
      }
    EXPECT_EQ(checked, int(kW * kH / 2));
  }
}

TEST_F(UpscalerFsrTest, TheHistoryBreaksWhenItShould) {
  const Matrix projection = Perspective(kNear, kFar, kXs, kYs);
  const Matrix a = Multiply(View(0, 0, 0, 0), projection), b = Multiply(View(0.2, 0, 0, 0.02), projection);
  // All zeros, so it has no inverse and no reprojection can be worked out from it.
  const Matrix singular{};
  Upscaler up;
  ASSERT_TRUE(up.Initialize(device_, kW, kH, 0, Upscaler::kFsr31));
  RefCntAutoPtr<ITexture> colour = Colour(), output = Output();
  const SceneView scene = LookAt(View(0, 0, 0, 0), 0, 0, 8.0, 8.0, false);
  RefCntAutoPtr<ITexture> depth = Depth(scene.stored);
  const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  struct Step {
    const char* name;
    int jitters;  // NextJitter calls before the Apply
    bool request;
    const Matrix* camera;
    const double* given;
    bool reset;
    double motion;  // camera motion in pixels: -1 none, 0, or above 0 (1)
  };
  // The steps share one upscaler, so their order matters. Two NextJitter calls mean that a frame
  // passed without an Apply, which breaks the history. A singular camera breaks it too, unless a
  // reprojection is given in its place. Camera motion is measured only where a matrix is given and
  // the cameras are usable; elsewhere it is -1.
  const Step steps[] = {
      {"first frame", 0, false, &a, nullptr, true, -1},
      {"the next frame", 1, false, &b, nullptr, false, -1},
      {"the vote's identity while the camera moved", 1, false, &a, identity, false, 1},
      {"a reset asked for", 1, true, &b, nullptr, true, -1},
      {"after a frame without the view", 2, false, &a, nullptr, true, -1},
      {"a singular camera", 1, false, &singular, nullptr, true, -1},
      {"a singular camera with the vote's matrix", 1, false, &singular, identity, false, -1},
  };
  int resets = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    for (int i = 0; i < s.jitters; ++i) up.NextJitter();
    if (s.request) up.RequestReset();
    ASSERT_TRUE(Apply(up, colour, depth, output, *s.camera, 0.0f, 1.0f, s.given));
    EXPECT_EQ(LastUpscale()->reset, s.reset);
    // Four of the seven steps reset: the first, the one asked for, the missed frame and the
    // singular camera without a matrix. Only one of them counts as requested.
    resets += s.reset;
    if (s.motion < 0)
      EXPECT_EQ(up.camera_motion_pixels(), -1.0);
    else
      EXPECT_GT(up.camera_motion_pixels(), 1.0);
    if (s.given) {
      // The vote's identity is what the motion vectors were drawn with.
      const Picture motion = ReadBack(up.motion_vectors());
      EXPECT_NEAR(motion.at(3, 3).r, 0.0f, 1e-4);
      EXPECT_NEAR(motion.at(60, 30).g, 0.0f, 1e-4);
    }
  }
  const Upscaler::Counters counters = up.TakeCounters();
  EXPECT_EQ(counters.applied, 7u);
  EXPECT_EQ(counters.history_resets, uint32_t(resets));
  EXPECT_EQ(counters.resets_requested, 1u);
  EXPECT_EQ(up.TakeCounters().applied, 0u) << "taking the counters zeroes them";

  // Equal depths at the near and far planes: a range of one.
  up.NextJitter();
  // The far end becomes 0.25 + 1 = 1.25 instead of the 0.25 passed in, because a span of 0 could
  // not be used to normalise depth.
  ASSERT_TRUE(Apply(up, colour, depth, output, a, 0.25f, 0.25f));
  EXPECT_FLOAT_EQ(up.motion_constants().depth_range[0], 0.25f);
  EXPECT_FLOAT_EQ(up.motion_constants().depth_range[1], 1.25f);
}

TEST_F(UpscalerFsrTest, MotionDrawsRunOnlyOverAHistory) {
  const Matrix camera = Multiply(View(0, 0, 0, 0), Perspective(kNear, kFar, kXs, kYs));
  Upscaler up;
  ASSERT_TRUE(up.Initialize(device_, kW, kH, 0, Upscaler::kFsr31));
  RefCntAutoPtr<ITexture> colour = Colour(), output = Output();
  RefCntAutoPtr<ITexture> depth = Depth(LookAt(View(0, 0, 0, 0), 0, 0, 8, 8, false).stored);
  std::vector<ITextureView*> targets;
  // Notes the target instead of drawing. An Apply without history must not call it, and the next
  // one must call it once, with the render target view of the upscaler's own motion vectors.
  const Upscaler::MotionDraws draws = [&](ITextureView* target) { targets.push_back(target); };
  ASSERT_TRUE(Apply(up, colour, depth, output, camera, 0, 1, nullptr, draws));
  EXPECT_TRUE(targets.empty()) << "no history, nothing moves";
  up.NextJitter();
  ASSERT_TRUE(Apply(up, colour, depth, output, camera, 0, 1, nullptr, draws));
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0], up.motion_vectors()->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET));
}

TEST_F(UpscalerFsrTest, TheRuntimeGetsTheCameraAndFrameGenerationItsInputs) {
  const Matrix perspective = Multiply(View(1, 2, 3, 0.3), Perspective(kNear, kFar, kXs, kYs));
  // The last column is 0, 0, 0, 1, so w is 1 at any distance. There is no perspective to read
  // near, far or field of view from, and the runtime gets the defaults 0.1, 1000 and 1.
  const Matrix orthographic = {0.1, 0, 0, 0, 0, 0.1, 0, 0, 0, 0, 0.01, 0, 0, 0, 0, 1};
  struct Case {
    const char* name;
    const Matrix* camera;
    float camera_near, camera_far, fov_y;
  };
  const Case cases[] = {
      {"perspective", &perspective, float(kNear), float(kFar), float(2 * std::atan(1 / kYs))},
      {"orthographic: the defaults", &orthographic, 0.1f, 1000.0f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Upscaler up;
    up.set_frame_generation(true);
    ASSERT_TRUE(up.Initialize(device_, kW, kH, 1, Upscaler::kFsr31));
    const uint32_t iw = up.input_width(), ih = up.input_height();
    // 64 / 1.5 = 42.67 is cut to 42, and 36 / 1.5 gives 24. Colour and depth are made in this
    // input size, and only the output is 64x36.
    EXPECT_EQ(iw, 42u);
    RefCntAutoPtr<ITexture> colour = Colour(iw, ih), output = Output();
    // Stored reversed, with 1 at the near plane, and so passed to Apply as 1 and 0. The upscaler's
    // copy turns it round, which is why the runtime is not told of inverted depth.
    const SceneView scene = LookAt(View(0, 0, 0, 0), 0, 0, 3.0, 50.0, true, iw, ih);
    RefCntAutoPtr<ITexture> depth = Depth(scene.stored, iw, ih);
    ASSERT_TRUE(Apply(up, colour, depth, output, *c.camera, 1.0f, 0.0f));
    const ffx::DispatchUpscale* d = LastUpscale();
    ASSERT_NE(d, nullptr);
    // From the camera's floats: within their precision.
    EXPECT_NEAR(d->camera_near, c.camera_near, 1e-5 * c.camera_near);
    EXPECT_NEAR(d->camera_far, c.camera_far, 1e-5 * c.camera_far);
    EXPECT_NEAR(d->camera_fov_vertical, c.fov_y, 1e-6);
    EXPECT_EQ(d->render_size.width, iw);
    EXPECT_EQ(d->upscale_size.width, kW);
    EXPECT_EQ(d->depth.description.format, 28u);
    EXPECT_EQ(Standin().Find("create")[0]->create_upscale.flags & 8u, 0u) << "the copy is normalised: not inverted";

    const FrameGenerationInputs& in = up.frame_generation_inputs();
    // Frame generation gets the upscaler's own textures, not copies, so the pointers are equal.
    // The camera values are the very ones sent to the upscale and are compared without tolerance.
    EXPECT_EQ(in.depth.RawPtr(), up.depth_copy());
    EXPECT_EQ(in.motion_vectors.RawPtr(), up.motion_vectors());
    EXPECT_EQ(in.jitter_x, up.jitter_x());
    EXPECT_EQ(in.camera_near, d->camera_near);
    EXPECT_EQ(in.camera_far, d->camera_far);
    EXPECT_EQ(in.fov_y, d->camera_fov_vertical);
    EXPECT_TRUE(in.reset);
    // The copy holds the depth with 0 at the near plane.
    const Picture copy = ReadBack(up.depth_copy());
    // One pixel from the start, one inside and one from the end: for 42x24 these are 0, 507 (row
    // 12, column 3) and 1007.
    for (uint32_t i : {0u, iw * ih / 2 + 3, iw * ih - 1})
      EXPECT_NEAR(copy.pixels[i].r, 1.0f - scene.stored[i], 1e-6) << i;

    // The output holds what the runtime wrote: the colour, upscaled.
    const Picture out = ReadBack(output);
    post_test::WritePng("upscaler_fsr_quality_output", out);
    // Columns 4 and 60 lie well inside the two halves, away from the seam at 32 where the colours
    // may blend.
    EXPECT_TRUE(post_test::Near(out.at(4, 18), post_test::Unpack(0xFF0000FF), 0.01f));
    EXPECT_TRUE(post_test::Near(out.at(60, 18), post_test::Unpack(0xFFFF0000), 0.01f));
  }
}

TEST_F(UpscalerFsrTest, AFailedApplyStopsTheUpscalerForTheRun) {
  struct Case {
    const char* name;
    const char* refused_texture;
    ffx::ReturnCode upscale;
    const char* line;
  };
  const Case cases[] = {
      {"a texture refused", "RizoreZAzazided FSR output", 0,
       "[native_x_renderer] FSR 3.1 Native AA: could not be set up; the scene is not antialiased"},
      {"the upscale failed", "", 6,
       "[native_x_renderer] FSR 3.1 Native AA: the upscale failed; the scene is not antialiased"},
  };
  const Matrix camera = Multiply(View(0, 0, 0, 0), Perspective(kNear, kFar, kXs, kYs));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Standin() = {};
    Standin().script.upscale_result = c.upscale;
    RefCntAutoPtr<post_test::RefusingDevice> device = MakeRefusingDevice();
    const std::string refused = c.refused_texture;
    device->refuse_texture = [refused](const std::string& name) { return name == refused; };
    Upscaler up;
    // The refused texture is first asked for in Apply, so Initialize still succeeds and the
    // failure shows only there.
    ASSERT_TRUE(up.Initialize(device, kW, kH, 0, Upscaler::kFsr31));
    RefCntAutoPtr<ITexture> colour = Colour(), output = Output();
    RefCntAutoPtr<ITexture> depth = Depth(LookAt(View(0, 0, 0, 0), 0, 0, 8, 8, false).stored);
    EXPECT_FALSE(Apply(up, colour, depth, output, camera));
    EXPECT_TRUE(up.failed());
    up.NextJitter();
    EXPECT_FALSE(Apply(up, colour, depth, output, camera));
    EXPECT_EQ(CountLogged(c.line), 1) << "logged once for the run";
  }
}

TEST_F(UpscalerFsrTest, AMissingPassFailsInitialize) {
  struct Case {
    const char* refused;
    bool frame_generation;
    const char* line;
  };
  // The names are those given to the pipelines, and each pass has its own line. Both lines say
  // Quality because Initialize is called with mode 1.
  const Case cases[] = {
      {"RizoreZAzazided motion vectors", false,
       "[native_x_renderer] FSR 3.1 Quality: the motion vector pass could not be set up"},
      {"RizoreZAzazided FSR depth copy", false,
       "[native_x_renderer] FSR 3.1 Quality: the depth copy pass could not be set up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    RefCntAutoPtr<post_test::RefusingDevice> device = MakeRefusingDevice();
    const std::string refused = c.refused;
    // Unlike a refused texture, a refused pipeline shows in Initialize itself, which has to return
    // false and leave initialized() false.
    device->refuse_pipeline = [refused](const std::string& name) { return name == refused; };
    Upscaler up;
    EXPECT_FALSE(up.Initialize(device, kW, kH, 1, Upscaler::kFsr31));
    EXPECT_FALSE(up.initialized());
    EXPECT_EQ(CountLogged(c.line), 1);
  }
}

}  // namespace
