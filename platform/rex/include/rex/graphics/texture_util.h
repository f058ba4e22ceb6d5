// Guest texture layout and texture fetch constants.
//
// Layout rules (all sizes in 64 bits, checked against the 512 MiB of physical
// memory):
// - The base level is stored at the base address with the fetch constant's
//   pitch; mip levels 1 and up at the mip address, one after the other, each
//   level (all its array slices) starting on a 4 KiB boundary.
// - Mip level l > 0 is stored at the base size rounded up to a power of two
//   and shifted right by l (at least 1).
// - Tiled levels: pitch and height rounded up to 32 blocks, 3D depth to 4;
//   linear levels: rows rounded up to 256 bytes. Array slices (and cube faces,
//   6 slices) start on 4 KiB boundaries.
// - Packed mips (fetch constant word 5 bit 11, 1D, 2D and cube only): the
//   first level whose smaller side is 16 texels or less, and every level below
//   it, share one surface, the packed mip tail, stored where that first level
//   would be. Inside the tail, with q the level's place after the first:
//   q = 0, 1, 2 lie at 16 >> q texels along the shorter side (at 0 along the
//   longer); q >= 3 lie at 0 along the shorter side, one after the other along
//   the longer. When the base level itself is in the tail, the base is a tail
//   of its own (level 0 alone) and the mips a second one (levels 1 and up).
#pragma once
#include <cstdint>

#include "rex/graphics/texture_info.h"
#include "rex/graphics/xenos.h"

namespace rex::graphics::texture_util {

inline constexpr uint32_t kMaxLevels = 16;
// packed_level when no level is packed.
inline constexpr uint32_t kNoPackedLevel = kMaxLevels;

struct TextureGuestLayout {
  struct Level {
    uint32_t row_pitch_bytes = 0;
    // Distance between Z slices (3D), in block rows.
    uint32_t z_slice_stride_block_rows = 0;
    uint64_t array_slice_stride_bytes = 0;
    // Blocks the level's data covers (the whole tail for a packed level).
    uint32_t x_extent_blocks = 0;
    uint32_t y_extent_blocks = 0;
    uint32_t z_extent = 0;
    // Bytes from the level's start that its data (every slice) reaches.
    uint64_t level_data_extent_bytes = 0;
  };
  Level base;
  // By level number; with the base in the tail (packed_level 0) entry 0 is
  // the mips' tail. Levels past the packed one repeat its entry.
  Level mips[kMaxLevels];
  // Offset of each level from the mip address (entries as in mips).
  uint64_t mip_offsets_bytes[kMaxLevels] = {};
  uint64_t mips_total_extent_bytes = 0;
  uint32_t max_level = 0;
  uint32_t packed_level = kNoPackedLevel;
  uint32_t array_size = 1;
  // False when the arguments describe no storable texture or it would not
  // fit in 512 MiB; nothing else is then filled.
  bool valid = false;
};

// The layout of a texture. pitch is in units of 32 texels (fetch constant
// word 0 bits 22-30); depth_or_array_size is the 3D depth, the array size, or
// 6 for a cube. max_level is the highest stored level.
TextureGuestLayout GetGuestTextureLayout(xenos::DataDimension dimension, uint32_t pitch, uint32_t width,
                                         uint32_t height, uint32_t depth_or_array_size, bool tiled,
                                         xenos::TextureFormat format, bool packed_mips, uint32_t max_level);

// The first packed level of a texture of this base size, or kNoPackedLevel
// beyond the last possible level.
uint32_t GetPackedLevel(uint32_t width, uint32_t height);
// Where a level lies inside its packed mip tail, in blocks; false when the
// level is not in the tail. The base size is the texture's.
bool GetPackedMipOffset(uint32_t width, uint32_t height, uint32_t depth, xenos::TextureFormat format, uint32_t level,
                        uint32_t& x_blocks, uint32_t& y_blocks, uint32_t& z_blocks);

// Size of a stored level (l > 0: power of two, shifted).
inline uint32_t StoredLevelSize(uint32_t base_size, uint32_t level) {
  if (level == 0) return base_size;
  uint32_t p = 1;
  while (p < base_size) p <<= 1;
  const uint32_t s = p >> level;
  return s ? s : 1;
}

// A texture fetch constant: six registers from SHADER_CONSTANT_FETCH_00_0 +
// 6 x slot.
struct TextureFetch {
  uint32_t words[6] = {};

  xenos::FetchConstantType type() const { return xenos::FetchConstantType(words[0] & 3); }
  // Signs of X, Y, Z, W, two bits each (xenos::TextureSign).
  uint32_t signs() const { return (words[0] >> 2) & 0xFF; }
  xenos::ClampMode clamp_x() const { return xenos::ClampMode((words[0] >> 10) & 7); }
  xenos::ClampMode clamp_y() const { return xenos::ClampMode((words[0] >> 13) & 7); }
  xenos::ClampMode clamp_z() const { return xenos::ClampMode((words[0] >> 16) & 7); }
  uint32_t pitch() const { return (words[0] >> 22) & 0x1FF; }  // 32-texel units
  bool tiled() const { return words[0] >> 31; }
  xenos::TextureFormat format() const { return xenos::TextureFormat(words[1] & 0x3F); }
  xenos::Endian endianness() const { return xenos::Endian((words[1] >> 6) & 3); }
  uint32_t base_page() const { return words[1] >> 12; }
  // 1D: width - 1 in bits 0-23; 2D and cube: width, height and stack depth
  // - 1 in 13, 13 and 6 bits; 3D: 11, 11 and 10 bits.
  uint32_t width() const;
  uint32_t height() const;
  uint32_t depth() const;  // 3D depth or array layers (6 for a cube)
  uint32_t swizzle() const { return (words[3] >> 1) & 0xFFF; }
  xenos::TextureFilter mag_filter() const { return xenos::TextureFilter((words[3] >> 19) & 3); }
  xenos::TextureFilter min_filter() const { return xenos::TextureFilter((words[3] >> 21) & 3); }
  xenos::TextureFilter mip_filter() const { return xenos::TextureFilter((words[3] >> 23) & 3); }
  uint32_t aniso_filter() const { return (words[3] >> 25) & 7; }
  uint32_t mip_min_level() const { return (words[4] >> 2) & 0xF; }
  uint32_t mip_max_level() const { return (words[4] >> 6) & 0xF; }
  uint32_t border_color() const { return words[5] & 3; }
  xenos::DataDimension dimension() const { return xenos::DataDimension((words[5] >> 9) & 3); }
  bool packed_mips() const { return (words[5] >> 11) & 1; }
  uint32_t mip_page() const { return words[5] >> 12; }
};

// The levels a fetch constant gives the texture: the lowest and highest mip
// level (word 4), cut to the levels its size has; without a mip address only
// the base level.
void GetMipLevels(const TextureFetch& fetch, uint32_t& lowest, uint32_t& highest);
// Highest level a size has: log2 of the larger side.
uint32_t LevelCountMinusOne(uint32_t width, uint32_t height, uint32_t depth);

// The sign of each component after the swizzle: two bits per host component
// (red in bits 0-1), taken from the fetched component each selector names;
// constant selectors (4 and up) are unsigned.
uint8_t SwizzleSigns(uint32_t swizzle, uint32_t signs);
// The fetch's swizzle composed with a host swizzle (both three bits per
// component, red first): a selector 0-3 takes the host's selector at that
// index; 4 and up become constant 0 (even) or 1 (odd), that is 4 or 5.
uint32_t ComposeSwizzle(uint32_t fetch_swizzle, uint32_t host_swizzle);

// Clamp modes for the fetch's dimension: x for 1D, 2D and 3D, y for 2D and 3D,
// z for 3D; a missing axis, and every axis of a cube, clamps to the edge.
void GetClampModes(const TextureFetch& fetch, xenos::ClampMode& x, xenos::ClampMode& y, xenos::ClampMode& z);

}  // namespace rex::graphics::texture_util
