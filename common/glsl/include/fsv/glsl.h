// GLSL to SPIR-V with glslang: the one compiler of the renderer's built-in
// shaders and of the test shaders. A library of its own (fsv_glsl), so that
// only what compiles shaders links glslang. Callable from any thread.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fsv {

enum class GlslStage { kVertex, kFragment, kCompute };

// What the SPIR-V is made for.
enum class SpirvTarget {
  kVulkan11,  // SPIR-V 1.3: what the renderer's pipelines take
  kVulkan12,  // SPIR-V 1.5
};

// Compiles `source` (version 450 by default, Vulkan rules, no #include) and
// links it. Empty on failure, with the compiler's text in `log` when given;
// the linker's text follows "link: ".
std::vector<uint32_t> CompileGlsl(GlslStage stage, std::string_view source,
                                  SpirvTarget target = SpirvTarget::kVulkan11, std::string* log = nullptr);

}  // namespace fsv
