/*
 * Recovers a camera's depth range and field of view from the lengths and dot products of the
 * matrix rows' xyz parts. A rotation in the view part does not change these, and a translation
 * only reaches the fourth elements, so a bare projection and a view-projection product give the
 * same answer. Each step rejects a matrix that does not fit before the next one divides by its
 * values, and the output is written only after the last check.
 */
#include "ao/projection.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace native_x_renderer {

namespace {

double Dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

// Works from depth = k + t / w, where w is the view depth. For a near plane at 1 and a far plane
// at 100, a common z row is (0, 0, 1.0101, -1.0101) with the w row (0, 0, 1, 0). That gives k =
// 1.0101 and t = -1.0101, so w is 1 at depth 0 and 100 at depth 1.
bool ExtractProjection(const double m[16], Projection& out) {
  const double* a0 = m;
  const double* a1 = m + 4;
  const double* a2 = m + 8;
  const double* a3 = m + 12;
  const double d = Dot3(a3, a3);
  // An orthographic matrix has no xyz part in its w row and ends here. The negated comparison also
  // rejects NaN, which a plain "d <= 1e-12" would let through.
  if (!(d > 1e-12)) return false;
  const double gx = Dot3(a0, a0), gy = Dot3(a1, a1);
  if (!(gx > 1e-12) || !(gy > 1e-12)) return false;
  // The z row is k times the w row plus the constant t: clip z = k w + t.
  const double k = Dot3(a2, a3) / d;
  if (!std::isfinite(k)) return false;
  // The fourth elements carry the view's translation in both rows; subtracting k times the w row
  // cancels it and leaves t. With t at zero every point would have the same depth k, and no view
  // depth could be recovered.
  const double t = m[11] - m[15] * k;
  if (!std::isfinite(t) || std::fabs(t) < 1e-12) return false;
  // What remains of the z row after removing its part along the w row. It must be nearly zero, or
  // depth would depend on the screen position as well as on w. The limit of 1e-6 is on squared
  // lengths, so about a thousandth of the row's length is tolerated.
  const double residual[3] = {a2[0] - k * a3[0], a2[1] - k * a3[1], a2[2] - k * a3[2]};
  if (Dot3(residual, residual) > std::max(1e-12, Dot3(a2, a2)) * 1e-6) return false;

  const double infinity = std::numeric_limits<double>::infinity();
  // An end of the range where the divisor vanishes lies at infinity. A reversed projection with an
  // infinite far plane has k = 0, so its depth 0 lands there.
  const double z0 = std::fabs(k) < 1e-12 ? infinity : -t / k;               // w at depth 0
  const double z1 = std::fabs(1.0 - k) < 1e-12 ? infinity : t / (1.0 - k);  // w at depth 1
  const bool reversed = z1 < z0;
  const double near = reversed ? z1 : z0;
  const double far = reversed ? z0 : z1;
  // Refuses planes at or behind the camera and an empty range; the negated form refuses NaN too.
  if (!(near > 0) || !(near < far)) return false;
  // The x and y rows are the w row's length divided by the tangent, so the ratio gives the tangent
  // and cancels any scale common to the whole matrix. A y row 1.732 times as long as the w row
  // gives 0.577, a vertical field of view of 60 degrees.
  const double tan_x = std::sqrt(d / gx), tan_y = std::sqrt(d / gy);
  // Plausibility limits: the tangents 0.04 and 11.4 stand for vertical fields of view of about 4.6
  // and 170 degrees, and the width may be a quarter to eight times the height. An infinite far
  // plane passes.
  if (far < 1 || near < 1e-4 || far < 4 * near || tan_y < 0.04 || tan_y > 11.4 || tan_x / tan_y < 0.25 ||
      tan_x / tan_y > 8)
    return false;

  // Solving depth = k + t / w for w gives -t / (k - depth), the form that Projection documents.
  out.depth_multiplier = float(-t);
  out.depth_addend = float(k);
  out.tan_half_fov_x = float(tan_x);
  out.tan_half_fov_y = float(tan_y);
  out.near = float(near);
  out.far = std::isinf(far) ? std::numeric_limits<float>::max() : float(far);
  out.reversed = reversed;
  return true;
}

}  // namespace native_x_renderer
