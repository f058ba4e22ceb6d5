// How far two camera matrices put the same points apart on screen: the
// measure the upscaler applies to its own reprojection against the camera
// vote's. Matrices are 4 x 4 doubles, row r column c at index 4r + c, taking
// a column vector (clip component r is row r times the point).
//
// Pure; any thread.
#pragma once
#include <cstdint>

namespace native_x_renderer {

// The largest on-screen distance in pixels between where A and B put the
// probe points (x, y each -0.75, 0 and 0.75; z 0.5, 0.9, 0.99, 0.999 and
// 0.9999), skipping a point that either puts at w of 1e-9 or less (behind
// the camera); 0 when every point was skipped.
double CameraMotionPixels(const double a[16], const double b[16], uint32_t width, uint32_t height);

}  // namespace native_x_renderer
