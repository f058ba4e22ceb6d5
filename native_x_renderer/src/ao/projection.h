// A perspective camera read out of a 4 x 4 matrix: the near and far planes,
// the fields of view and the constants that turn a depth-buffer value back
// into a view depth. Used by the ambient occlusion, the renderer core and
// the draw path.
//
// Threads: pure, any thread.
#pragma once

namespace native_x_renderer {

struct Projection {
  // The view depth of a depth-buffer value z (0 to 1) is
  // depth_multiplier / (depth_addend - z).
  float depth_multiplier = 0;
  float depth_addend = 0;
  float tan_half_fov_x = 0;
  float tan_half_fov_y = 0;
  // View depths at the near and far ends of the depth range; far is the
  // largest finite float for a far plane at infinity.
  float near = 0;
  float far = 0;
  // Depth 1 is nearer than depth 0.
  bool reversed = false;
};

// `m` holds rows r0 to r3 (row i at m[4 i]); a point p = (x, y, z, 1) goes
// to clip space (r0.p, r1.p, r2.p, r3.p). True when it is a plausible
// perspective camera (also a view-projection product whose view part is a
// rotation and translation), with `out` filled; false leaves `out` as it was.
bool ExtractProjection(const double m[16], Projection& out);

}  // namespace native_x_renderer
