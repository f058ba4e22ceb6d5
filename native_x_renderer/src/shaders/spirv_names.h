// Names of resources in translated SPIR-V. The GPU layer pairs a shader's
// textures, samplers and buffers with a pipeline's resources by the debug
// names of their variables, so translated modules get names where their
// resources are unnamed, or named after their place (the names the shared
// resource signature of every game pipeline carries). Neither pass
// changes anything but OpName and OpSource. Pure functions, safe on any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace native_x_renderer {

struct SpirvResourceName {
  uint32_t descriptor_set = 0;
  uint32_t binding = 0;
  uint8_t kind = 0;  // 0: the variable at (set, binding); 1: the push-constant block
  std::string name;
};

// A copy of the module with the listed names added ahead of its debug names,
// and an OpSource when it has none. Never fails.
std::vector<uint32_t> RemapSpirvBindings(const uint32_t* words, size_t count,
                                         const std::vector<SpirvResourceName>& names);

// Renames the texture and sampler variables of `set` to prefix + "t" + binding
// and prefix + "s" + (binding - textures). False, module untouched, unless the
// stage's images take bindings 0..n-1 and its samplers the m that follow,
// within the limits.
bool NameTexturesByPlace(std::vector<uint32_t>& words, uint32_t set, const std::string& prefix,
                         uint32_t texture_limit, uint32_t sampler_limit);

void AppendOpName(std::vector<uint32_t>& words, uint32_t target, const std::string& name);

// The places of the shared resource signature per stage.
struct TextureStage {
  const char* prefix;
  uint32_t set;
  uint32_t textures;
  uint32_t samplers;
};
inline constexpr TextureStage kVertexTextureStage{"xe_vs_", 2, 8, 8};
inline constexpr TextureStage kPixelTextureStage{"xe_ps_", 3, 32, 16};

}  // namespace native_x_renderer
