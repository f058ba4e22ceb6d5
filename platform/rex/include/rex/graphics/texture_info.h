// The guest texture formats' information: name, block size and bits per
// texel. Block-compressed formats (and the two 4:2:2 formats) store blocks of
// several texels; every other format stores one texel per block.
#pragma once
#include <cstdint>

#include "rex/graphics/xenos.h"

namespace rex::graphics {

struct FormatInfo {
  xenos::TextureFormat format;
  const char* name;  // "k_8_8_8_8"
  uint32_t block_width;
  uint32_t block_height;
  uint32_t bits_per_pixel;

  uint32_t bytes_per_block() const { return block_width * block_height * bits_per_pixel / 8; }
  bool is_block_compressed() const { return block_height > 1; }
  // The information of a format (0 to 63); null above.
  static const FormatInfo* Get(uint32_t format);
  static const FormatInfo* Get(xenos::TextureFormat format) { return Get(static_cast<uint32_t>(format)); }
};

// log2 of a power-of-two byte count, or -1.
inline int BytesPerBlockLog2(uint32_t bytes) {
  if (bytes == 0 || (bytes & (bytes - 1))) return -1;
  int log2 = 0;
  while ((1u << log2) < bytes) ++log2;
  return log2;
}

}  // namespace rex::graphics
