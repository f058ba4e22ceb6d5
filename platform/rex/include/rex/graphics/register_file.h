// The Xenos GPU's register file: every register as a 32-bit value indexed by
// register number. The renderer replays the game's register writes into one
// before each draw; the graphics pieces read the draw's state from it.
//
// Threads: plain data; the owner decides who writes it.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

#include "rex/graphics/registers.h"

namespace rex::graphics {

struct RegisterFile {
  uint32_t values[kRegisterCount] = {};

  uint32_t& operator[](uint32_t index) { return values[index]; }
  uint32_t operator[](uint32_t index) const { return values[index]; }
  float AsFloat(uint32_t index) const { return std::bit_cast<float>(values[index]); }
  void Clear() { std::memset(values, 0, sizeof(values)); }
};

}  // namespace rex::graphics
