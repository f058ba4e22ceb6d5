// The motion variant of a translated vertex shader (object motion): the position is
// computed twice, from last frame's float constants and from this frame's,
// and both are written to two extra outputs for the motion-vector pass.
// Pure function; runs on shader-cache workers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace native_x_renderer {

// Empty when the module cannot be rewritten (SPIR-V before 1.4, pieces
// missing, the constants used in a way the rewrite cannot follow).
std::vector<uint32_t> MakeMotionVertexSpirv(const uint32_t* words, size_t count, uint32_t previous_location,
                                            uint32_t current_location);

}  // namespace native_x_renderer
