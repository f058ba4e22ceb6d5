// A reference evaluation of Xenos microcode for one vertex or pixel, written
// for the tests from the instruction formats and the translator's documented
// semantics, independently of its analysis and translation: it decodes the
// dwords itself and computes in single-precision floats on the CPU.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace ucode_reference {

using Vec4 = std::array<float, 4>;

// A texture fetch as the evaluator hands it to the test: the fetch constant,
// dimension (0 1D, 1 2D, 2 3D, 3 cube) and the coordinates after cube
// conversion, unnormalised division and offsets (normalised, xyz).
struct TextureRead {
  uint32_t fetch_constant;
  uint32_t dimension;
  std::array<float, 3> coordinates;
  bool is_signed;  // the signed view
};

struct Inputs {
  const uint32_t* microcode = nullptr;  // guest byte order
  size_t dwords = 0;
  bool pixel = false;
  std::array<Vec4, 64> registers{};  // initial values
  std::array<Vec4, 256> float_constants{};
  std::array<uint32_t, 8> bool_constants{};
  std::array<uint32_t, 32> loop_constants{};
  std::array<uint32_t, 192> fetch_constants{};
  const uint8_t* memory = nullptr;  // guest physical memory, from address 0
  size_t memory_size = 0;
  bool multiply_zero_gives_zero = false;
  // System-constant values the texture fetches use.
  uint32_t texture_swizzles[32] = {};  // 12 bits each
  uint32_t texture_signs[32] = {};     // 8 bits each
  // Returns the texel (unsigned or signed view) for point sampling; size
  // returns a texture's (width, height, depth).
  std::function<Vec4(const TextureRead&)> sample;
  std::function<std::array<float, 3>(uint32_t fetch_constant)> size;
};

struct Outputs {
  std::array<Vec4, 64> exports{};
  uint64_t exports_written = 0;
  bool killed = false;
  std::array<Vec4, 64> registers{};
};

Outputs Evaluate(const Inputs& in);

}  // namespace ucode_reference
