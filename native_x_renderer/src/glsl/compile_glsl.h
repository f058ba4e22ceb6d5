// The renderer's built-in shaders are GLSL text; this turns one stage into
// SPIR-V words for the GPU layer. Callable from any thread.
#pragma once
#include <cstdint>
#include <vector>

namespace native_x_renderer {

// 0 vertex, 1 fragment, 2 compute; any other value compiles as fragment.
enum GlslStage : int { kGlslVertex = 0, kGlslFragment = 1, kGlslCompute = 2 };

// Empty on failure, after logging the compiler's text under `name`.
std::vector<uint32_t> CompileGlsl(int stage, const char* source, const char* name);

}  // namespace native_x_renderer
