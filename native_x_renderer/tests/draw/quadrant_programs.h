// The shader programs of the colour-quadrant draws that the draw-path and
// renderer tests share, as fixture assembler source: "vs" fetches a position
// and a colour per vertex (eight floats a vertex) and passes both on, "ps"
// writes the interpolated colour.
#pragma once

namespace native_x_renderer::test {

inline constexpr const char* kQuadrantPrograms = R"(
program vs vertex
  alloc position
  exec
    vfetch r1.xyzw, r0.x, vf3 fmt=32_32_32_32_float stride=8
    vfetch_mini r2.xyzw fmt=32_32_32_32_float offset=4
  alloc interpolators
  exec_end
    max oPos, r1, r1
    max o0, r2, r2
program ps pixel
  alloc colors
  exec_end
    max oC0, r0, r0
)";

}  // namespace native_x_renderer::test
