// The render scale worked out at start from the game's output, the window's
// image, the settings and the device's largest texture.
#include <gtest/gtest.h>

#include "renderer/render_scale.h"

namespace {

using native_x_renderer::renderer::ComputeRenderScale;
using native_x_renderer::renderer::RenderScaleInput;

TEST(RenderScaleTest, FitsTheOutputIntoTheWindowWithinTheDevice) {
  struct Case {
    const char* name;
    uint32_t window_w, window_h;
    bool widening, fill;
    double resolution_scale;
    uint32_t limit;
    float x, y;
    double widening_factor;
    uint32_t rendered_w, rendered_h;
  };
  const Case cases[] = {
      {"2560x1440 at the defaults", 2560, 1440, false, false, 0, 16384, 2.0f, 2.0f, 1.0, 2560, 1440},
      {"3440x1440 filled", 3440, 1440, true, true, 0, 16384, 2.6875f, 2.0f, 1.34375, 3440, 1440},
      {"3440x1440 without the profile's widening", 3440, 1440, false, true, 0, 16384, 2.0f, 2.0f, 1.0, 2560, 1440},
      {"a resolution scale of 0.1 meets the floor", 1280, 720, false, false, 0.1, 16384, 0.25f, 0.25f, 1.0, 320, 180},
      {"a resolution scale of 100 meets the ceiling", 1280, 720, false, false, 100, 16384, 12.8f, 12.8f, 1.0, 16384,
       9216},
      // A swap chain made while minimised has no size: the window's client
      // area stands in (here 1920x1080), nothing divides by zero.
      {"a minimised window", 0, 0, false, false, 0, 16384, 1.5f, 1.5f, 1.0, 1920, 1080},
      // A very wide window widened to fill it: the ceiling keeps the widened
      // target inside the device's limit.
      {"32:9 filled on a small device", 7680, 1080, true, true, 100, 4096, 3.2f, 0.8f, 4.0, 4096, 576},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RenderScaleInput in;
    in.output_width = 1280;
    in.output_height = 720;
    in.window_width = k.window_w;
    in.window_height = k.window_h;
    in.fallback_width = 1920;
    in.fallback_height = 1080;
    in.widening_allowed = k.widening;
    in.fill_screen = k.fill;
    in.resolution_scale = k.resolution_scale;
    in.texture_limit = k.limit;
    const auto s = ComputeRenderScale(in);
    EXPECT_NEAR(s.x, k.x, 1e-4);
    EXPECT_NEAR(s.y, k.y, 1e-4);
    EXPECT_NEAR(s.camera_widening, k.widening_factor, 1e-4);
    EXPECT_EQ(s.rendered_width, k.rendered_w);
    EXPECT_EQ(s.rendered_height, k.rendered_h);
    EXPECT_LE(s.rendered_width, k.limit);
  }
}

}  // namespace
