#include "renderer/render_scale.h"

#include <algorithm>
#include <cmath>

namespace native_x_renderer::renderer {

RenderScale ComputeRenderScale(const RenderScaleInput& in) {
  RenderScale out;
  const double W = std::max<uint32_t>(1, in.output_width);
  const double H = std::max<uint32_t>(1, in.output_height);
  // A swap chain made while the window is minimised has no size: the window's
  // client area (else the output) stands in, so the aspect never divides by 0.
  uint32_t iw = in.window_width, ih = in.window_height;
  if (iw == 0 || ih == 0) {
    iw = in.fallback_width;
    ih = in.fallback_height;
  }
  if (iw == 0 || ih == 0) {
    iw = static_cast<uint32_t>(W);
    ih = static_cast<uint32_t>(H);
  }
  out.image_width = iw;
  out.image_height = ih;
  const double w = iw, h = ih;
  const double A = in.aspect_setting > 0.0 ? in.aspect_setting : w / h;
  out.filling = in.widening_allowed && in.fill_screen && std::fabs(A / (W / H) - 1.0) > 0.01;
  const double m = out.filling ? A / (W / H) : 1.0;
  const double t = out.filling ? std::min(w / (A * H), h / H) : std::min(w / W, h / H);
  const double D = in.texture_limit;
  // The widened target must fit the device whatever the aspect: the ceiling
  // bounds the larger of the two scaled sides, below 1 when even the game's
  // own resolution, widened, would not fit.
  const double G = D > 0 ? D / std::max(H, std::max(1.0, m) * W) : 1.0;
  const bool from_setting = in.resolution_scale > 0.0;
  const double v = from_setting ? in.resolution_scale : t;
  const double F = (from_setting ? 0.25 : 1.0) / std::min(1.0, m);
  const double s = v > G ? G : std::max(v, std::min(G, F));
  // (G is at least 1 whenever the widened output fits the device, as
  // before; only a target that would not fit is scaled below it.)
  out.x = static_cast<float>(m * s);
  out.y = static_cast<float>(s);
  out.camera_widening = static_cast<double>(out.x) / static_cast<double>(out.y);
  out.rendered_width = static_cast<uint32_t>(std::max(1.0, std::floor(out.x * W + 0.5)));
  out.rendered_height = static_cast<uint32_t>(std::max(1.0, std::floor(out.y * H + 0.5)));
  if (D > 0) {
    out.rendered_width = std::min<uint32_t>(out.rendered_width, static_cast<uint32_t>(D));
    out.rendered_height = std::min<uint32_t>(out.rendered_height, static_cast<uint32_t>(D));
  }
  return out;
}

}  // namespace native_x_renderer::renderer
