/*
 * Projects a fixed grid of 45 clip-space points through both matrices and keeps the largest pixel
 * distance between the paired results.
 */
#include "camera/camera_motion.h"

#include <algorithm>
#include <cmath>

namespace native_x_renderer {

double CameraMotionPixels(const double a[16], const double b[16], uint32_t width, uint32_t height) {
  static constexpr double kXy[3] = {-0.75, 0.0, 0.75};
  static constexpr double kZ[5] = {0.5, 0.9, 0.99, 0.999, 0.9999};
  auto transform = [](const double m[16], const double p[4], double out[4]) {
    for (int r = 0; r < 4; ++r) out[r] = m[4 * r] * p[0] + m[4 * r + 1] * p[1] + m[4 * r + 2] * p[2] + m[4 * r + 3] * p[3];
  };
  double largest = 0.0;
  for (double z : kZ)
    for (double y : kXy)
      for (double x : kXy) {
        const double p[4] = {x, y, z, 1.0};
        double pa[4], pb[4];
        transform(a, p, pa);
        transform(b, p, pb);
        if (pa[3] <= 1e-9 || pb[3] <= 1e-9) continue;
        // Normalised coordinates span 2 units across the screen, hence the half: a difference of
        // 0.1 at width 1280 is 64 pixels.
        const double dx = (pa[0] / pa[3] - pb[0] / pb[3]) * 0.5 * width;
        const double dy = (pa[1] / pa[3] - pb[1] / pb[3]) * 0.5 * height;
        // Argument order matters: std::max returns its first argument when the comparison is
        // false, so a NaN distance leaves the maximum unchanged.
        largest = std::max(largest, std::sqrt(dx * dx + dy * dy));
      }
  return largest;
}

}  // namespace native_x_renderer
