#include "rex/graphics/texture_address.h"

namespace rex::graphics::texture_address {

uint64_t Tiled2D(uint32_t x, uint32_t y, uint32_t pitch_blocks, uint32_t bytes_per_block_log2) {
  const uint32_t b = bytes_per_block_log2;
  const uint64_t pitch_tiles = (static_cast<uint64_t>(pitch_blocks) + 31) >> 5;
  // Macro tile index, in units of an eighth of a tile's bytes before the
  // bank interleave below spreads it.
  const uint64_t macro = ((y >> 5) * pitch_tiles + (x >> 5)) << (b + 7);
  // Position inside the 8 x 8 group: x bits 0-2, y bits 1-2.
  const uint64_t micro = static_cast<uint64_t>((x & 7) + ((y & 6) << 2)) << b;
  // y bit 0 goes between the low and high micro bits; y bit 3 above them.
  const uint64_t offset = macro + ((micro & ~uint64_t{15}) << 1) + (micro & 15) +
                          (static_cast<uint64_t>(y & 8) << (3 + b)) + (static_cast<uint64_t>(y & 1) << 4);
  // Bank interleave: bits 6-8 move up by two, everything above by three; the
  // freed bits take y bit 4 and the bank (x bits 3-4, y bit 3).
  return ((offset & ~uint64_t{511}) << 3) + ((offset & 448) << 2) + (offset & 63) +
         (static_cast<uint64_t>(y & 16) << 7) + (static_cast<uint64_t>((((y & 8) >> 2) + (x >> 3)) & 3) << 6);
}

uint64_t Tiled3D(uint32_t x, uint32_t y, uint32_t z, uint32_t pitch_blocks, uint32_t height_blocks,
                 uint32_t bytes_per_block_log2) {
  const uint32_t b = bytes_per_block_log2;
  const uint64_t pitch_tiles = (static_cast<uint64_t>(pitch_blocks) + 31) >> 5;
  const uint64_t height_tiles = (static_cast<uint64_t>(height_blocks) + 31) >> 5;
  const uint64_t tile = ((z >> 2) * height_tiles + (y >> 5)) * pitch_tiles + (x >> 5);
  // The block's place in its slice of the macro tile: the 2D order of 4-byte
  // blocks, which keeps one tile's 1024 blocks together for every block size.
  const uint64_t inner = Tiled2D(x & 31, y & 31, 32, 2) >> 2;
  return (((tile << 2) + (z & 3)) * 1024 + inner) << b;
}

}  // namespace rex::graphics::texture_address
