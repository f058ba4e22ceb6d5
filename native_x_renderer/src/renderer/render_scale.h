// How many host pixels the renderer draws for each of the game's pixels: the
// game's output size fitted into the window's image, optionally widened to
// fill a wider window, within the device's largest texture.
#pragma once
#include <cstdint>

namespace native_x_renderer::renderer {

struct RenderScaleInput {
  uint32_t output_width = 0;   // the game's output size
  uint32_t output_height = 0;
  uint32_t window_width = 0;   // the window's image; 0 when minimised
  uint32_t window_height = 0;
  uint32_t fallback_width = 0;  // the window's client area, for a 0-sized image
  uint32_t fallback_height = 0;
  double aspect_setting = 0.0;
  bool widening_allowed = false;  // the profile's hooks can widen the cameras
  bool fill_screen = false;
  double resolution_scale = 0.0;  // the setting; 0 or below: from the output
  uint32_t texture_limit = 0;     // the device's largest 2D target side, 0 unknown
};

struct RenderScale {
  float x = 1.0f, y = 1.0f;
  double camera_widening = 1.0;
  bool filling = false;
  uint32_t rendered_width = 1, rendered_height = 1;
  uint32_t image_width = 0, image_height = 0;  // the size the fit was made for
};

RenderScale ComputeRenderScale(const RenderScaleInput& in);

}  // namespace native_x_renderer::renderer
