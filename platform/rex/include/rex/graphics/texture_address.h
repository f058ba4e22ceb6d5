// Where a block of a tiled guest texture lies in memory.
//
// 2D: the surface is cut into macro tiles of 32 x 32 blocks, laid out row by
// row (the pitch, in blocks, is a multiple of 32). Inside a macro tile the
// blocks are interleaved in 8 x 8-block groups with a bank swizzle, so that
// neighbouring blocks in both directions fall into different memory banks.
//
// For blocks of 1 or 2 bytes, neighbouring macro tiles share 4 KiB: a tiled
// 2D surface takes its padded size rounded up to 4 KiB.
//
// 3D: macro tiles of 32 x 32 x 4 blocks (pitch and height multiples of 32,
// depth a multiple of 4), each of the tile's four slices ordered like a 2D
// macro tile of 4-byte blocks. No console data was at hand to check the 3D
// layout against.
//
// Offsets are in bytes from the start of the surface (or of the array slice
// or Z slab the caller adds). Block sizes are powers of two, 1 to 16 bytes.
#pragma once
#include <cstdint>

namespace rex::graphics::texture_address {

// Byte offset of block (x, y) of a tiled 2D surface whose rows are
// pitch_blocks blocks wide (rounded up to 32 here) and whose blocks take
// 2^bytes_per_block_log2 bytes.
uint64_t Tiled2D(uint32_t x, uint32_t y, uint32_t pitch_blocks, uint32_t bytes_per_block_log2);

// Byte offset of block (x, y, z) of a tiled 3D surface of the given pitch and
// height in blocks (each rounded up to 32 here).
uint64_t Tiled3D(uint32_t x, uint32_t y, uint32_t z, uint32_t pitch_blocks, uint32_t height_blocks,
                 uint32_t bytes_per_block_log2);

}  // namespace rex::graphics::texture_address
