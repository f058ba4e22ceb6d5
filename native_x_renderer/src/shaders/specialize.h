// Specialized pixel shaders: the loads of a translated pixel shader
// from chosen ranges of its system-constant block are replaced by constants
// holding the values of one kind of draw. Pure functions; the shader cache
// runs them on its workers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace native_x_renderer {

// A byte range [begin, end) of a constant block.
struct ByteRange {
  uint32_t begin, end;
};

// The system-constant ranges a specialization may fix: flags,
// textures_resolution_scaled, texture_swizzled_signs, texture_swizzles.
const std::vector<ByteRange>& SpecializableRanges();

// One load from the block that the analysis could follow.
struct BlockLoad {
  size_t position = 0;  // word position of the OpLoad
  uint32_t result_type = 0;
  uint32_t result_id = 0;
  uint32_t first_dword = 0;
  uint32_t dword_count = 0;
  bool converts = false;  // float or signed: the unsigned constant needs a bit cast
};

struct BlockLoadAnalysis {
  bool ok = false;
  std::vector<BlockLoad> loads;
  uint32_t uint_type = 0;        // the module's 32-bit unsigned integer type, 0 when none
  uint32_t uint_vectors[5] = {};  // its vector types by component count
  size_t first_function = 0;
};

BlockLoadAnalysis AnalyzeBlockLoads(const uint32_t* words, size_t count, const std::string& block_name);

// The dwords of the ranges the shader reads through followed loads, sorted.
std::vector<uint32_t> FindSpecializableDwords(const uint32_t* words, size_t count, const std::string& block_name,
                                              const std::vector<ByteRange>& ranges);

// `values` holds one value per entry of `dwords`. Empty when nothing was replaced.
std::vector<uint32_t> SpecializeSpirv(const uint32_t* words, size_t count, const std::string& block_name,
                                      const std::vector<ByteRange>& ranges, const std::vector<uint32_t>& dwords,
                                      const std::vector<uint32_t>& values);

}  // namespace native_x_renderer
