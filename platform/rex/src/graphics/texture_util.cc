/*
 * Works out where the levels and slices of a guest texture lie in memory, and decodes the fields
 * of a texture fetch constant. The layout code clamps the level count, finds the level at which
 * small mips start sharing one packed tail, sizes each stored level and then adds up the mip
 * offsets. Tail sizes come from the same offset function that places a level inside the tail, so
 * the two must change together. The functions keep no state; a layout can be used only when its
 * valid flag is set.
 */
#include "rex/graphics/texture_util.h"

#include <algorithm>
#include <bit>

namespace rex::graphics::texture_util {
namespace {

constexpr uint64_t kPhysicalBytes = 0x20000000ull;

// Divides instead of masking, so the alignment need not be a power of two, only nonzero.
uint64_t AlignUp(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }
uint32_t DivUp(uint32_t v, uint32_t d) { return (v + d - 1) / d; }

// The blocks a set of levels of a packed tail covers (levels first..last).
void TailExtent(uint32_t width, uint32_t height, xenos::TextureFormat format, const FormatInfo& info,
                uint32_t first, uint32_t last, uint32_t& x_blocks, uint32_t& y_blocks) {
  x_blocks = y_blocks = 0;
  for (uint32_t l = first; l <= last; ++l) {
    uint32_t x0, y0, z0;
    // Levels without a place in the tail add nothing; the others grow one bounding box that starts
    // at the tail's origin.
    if (!GetPackedMipOffset(width, height, 1, format, l, x0, y0, z0)) continue;
    x_blocks = std::max(x_blocks, x0 + DivUp(StoredLevelSize(width, l), info.block_width));
    y_blocks = std::max(y_blocks, y0 + DivUp(StoredLevelSize(height, l), info.block_height));
  }
}

}  // namespace

// Gives the index of the last level: a longest side of 256 has bit width 9, so the result is 8.
// The 1 in the maximum makes all-zero sizes give 0 instead of wrapping below zero.
uint32_t LevelCountMinusOne(uint32_t width, uint32_t height, uint32_t depth) {
  const uint32_t largest = std::max({width, height, depth, 1u});
  return static_cast<uint32_t>(std::bit_width(largest) - 1);
}

// The tail starts at the first level whose shorter side is 16 texels or less. A 256 by 64 texture
// has shorter sides 64, 32 and 16, so it starts at level 2.
uint32_t GetPackedLevel(uint32_t width, uint32_t height) {
  for (uint32_t l = 0; l < kMaxLevels; ++l) {
    if (std::min(StoredLevelSize(width, l), StoredLevelSize(height, l)) <= 16) return l;
  }
  return kNoPackedLevel;
}

bool GetPackedMipOffset(uint32_t width, uint32_t height, uint32_t depth, xenos::TextureFormat format, uint32_t level,
                        uint32_t& x_blocks, uint32_t& y_blocks, uint32_t& z_blocks) {
  (void)depth;
  // Cleared before the checks, so a caller that ignores a false result still reads zero offsets.
  x_blocks = y_blocks = z_blocks = 0;
  const FormatInfo* info = FormatInfo::Get(format);
  const uint32_t packed = GetPackedLevel(width, height);
  if (!info || packed == kNoPackedLevel || level < packed || level >= kMaxLevels) return false;
  // The shorter side of the first packed level is the minor axis.
  const bool minor_is_y = StoredLevelSize(width, packed) >= StoredLevelSize(height, packed);
  const uint32_t minor_block = minor_is_y ? info->block_height : info->block_width;
  const uint32_t major_block = minor_is_y ? info->block_width : info->block_height;
  const uint32_t major_size = minor_is_y ? width : height;
  const uint32_t q = level - packed;
  uint32_t minor = 0, major = 0;
  if (q < 3) {
    // The first three tail levels sit 16, 8 and 4 texels along the minor axis; with 4 by 4 blocks
    // that is 4, 2 and 1 blocks.
    minor = DivUp(16u >> q, minor_block);
  } else {
    for (uint32_t k = 3; k < q; ++k) major += DivUp(StoredLevelSize(major_size, packed + k), major_block);
  }
  x_blocks = minor_is_y ? major : minor;
  y_blocks = minor_is_y ? minor : major;
  return true;
}

TextureGuestLayout GetGuestTextureLayout(xenos::DataDimension dimension, uint32_t pitch, uint32_t width,
                                         uint32_t height, uint32_t depth_or_array_size, bool tiled,
                                         xenos::TextureFormat format, bool packed_mips, uint32_t max_level) {
  TextureGuestLayout layout;
  const FormatInfo* info = FormatInfo::Get(format);
  if (!info) return layout;
  const uint32_t bpb = info->bytes_per_block();
  // A tiled layout also needs a block size that BytesPerBlockLog2 accepts; a linear one takes any
  // nonzero size.
  if (bpb == 0 || (tiled && BytesPerBlockLog2(bpb) < 0)) return layout;
  const bool is_3d = dimension == xenos::DataDimension::k3D;
  if (dimension == xenos::DataDimension::k1D) height = 1;
  const uint32_t depth = is_3d ? depth_or_array_size : 1;
  const uint32_t array_size = is_3d ? 1 : (dimension == xenos::DataDimension::kCube ? 6 : depth_or_array_size);
  // The caps keep the 64-bit products below from wrapping: 2^24 blocks of 16 bytes by 2^14 rows by
  // 2^10 slices is 2^52 bytes.
  if (width == 0 || height == 0 || depth == 0 || array_size == 0 || width > (1u << 24) || height > 16384 ||
      depth > 1024 || array_size > 1024)
    return layout;
  // A requested level past the 1 by 1 level, or past the fixed mip arrays, is cut back rather than
  // rejected.
  max_level = std::min({max_level, LevelCountMinusOne(width, height, depth), kMaxLevels - 1});
  uint32_t packed = kNoPackedLevel;
  if (packed_mips && !is_3d) {
    packed = GetPackedLevel(width, height);
    // A tail that would start after the last level in use does not exist for this texture.
    if (packed > max_level) packed = kNoPackedLevel;
  }
  layout.max_level = max_level;
  layout.packed_level = packed;
  layout.array_size = array_size;

  // One stored level, or a packed tail holding levels tail_first..tail_last.
  auto level_layout = [&](uint32_t level, bool tail, uint32_t tail_first, uint32_t tail_last) {
    TextureGuestLayout::Level l;
    uint32_t x_blocks, y_blocks;
    if (tail) {
      TailExtent(width, height, format, *info, tail_first, tail_last, x_blocks, y_blocks);
    } else {
      x_blocks = DivUp(StoredLevelSize(width, level), info->block_width);
      y_blocks = DivUp(StoredLevelSize(height, level), info->block_height);
    }
    uint64_t pitch_blocks = x_blocks;
    // The base level keeps the fetch constant's pitch.
    if (level == 0 && pitch) pitch_blocks = std::max<uint64_t>(pitch_blocks, DivUp(pitch * 32, info->block_width));
    const uint32_t z = is_3d ? StoredLevelSize(depth, level) : 1;
    uint64_t rows = y_blocks, slabs = z, row_pitch;
    if (tiled) {
      // Tiled surfaces are padded to whole tiles of 32 by 32 blocks, and volumes to 4 slices as
      // well: 33 blocks across take up 64.
      pitch_blocks = AlignUp(pitch_blocks, 32);
      rows = AlignUp(rows, 32);
      if (is_3d) slabs = AlignUp(slabs, 4);
      row_pitch = pitch_blocks * bpb;
    } else {
      // Linear rows start on 256-byte boundaries, so 400 bytes of blocks take 512.
      row_pitch = AlignUp(pitch_blocks * bpb, 256);
    }
    const uint64_t slice_bytes = row_pitch * rows * slabs;
    // Tiles of small blocks share 4 KiB with their neighbours.
    const uint64_t slice_extent = tiled ? AlignUp(slice_bytes, 4096) : slice_bytes;
    l.row_pitch_bytes = static_cast<uint32_t>(std::min<uint64_t>(row_pitch, 0xFFFFFFFFu));
    l.z_slice_stride_block_rows = static_cast<uint32_t>(rows);
    l.array_slice_stride_bytes = AlignUp(slice_bytes, 4096);
    l.x_extent_blocks = x_blocks;
    l.y_extent_blocks = y_blocks;
    l.z_extent = z;
    // Every slice but the last counts with its 4 KiB padding; the last counts only what it holds.
    // Six linear slices of 5120 bytes have a stride of 8192 and an extent of 5 * 8192 + 5120 =
    // 46080.
    l.level_data_extent_bytes = (array_size - 1) * l.array_slice_stride_bytes + slice_extent;
    return l;
  };

  // If the tail starts at level 0, the base is sized as a tail holding that level alone. Its
  // offset counts too: a 16 by 16 texture with one-texel blocks starts at row 16, so the extent is
  // 16 by 32 blocks.
  layout.base = level_layout(0, packed == 0, 0, 0);
  // Returning early leaves valid unset although some fields are already filled in.
  if (layout.base.level_data_extent_bytes > kPhysicalBytes) return layout;
  if (max_level >= 1) {
    if (packed == 0) {
      // The base is already in tail form, so all the mips share a single tail at mip offset 0, and
      // each level gets a copy of its layout.
      layout.mips[0] = level_layout(1, true, 1, max_level);
      for (uint32_t l = 1; l <= max_level; ++l) layout.mips[l] = layout.mips[0];
      layout.mips_total_extent_bytes = layout.mips[0].level_data_extent_bytes;
    } else {
      uint64_t offset = 0;
      const uint32_t last_stored = std::min(max_level, packed);
      for (uint32_t l = 1; l <= last_stored; ++l) {
        // Offsets count from the start of level 1, since the base is stored apart. The level that
        // opens the tail is sized for everything up to max_level.
        layout.mips[l] = level_layout(l, l == packed, l, max_level);
        layout.mip_offsets_bytes[l] = offset;
        layout.mips_total_extent_bytes = offset + layout.mips[l].level_data_extent_bytes;
        // The next level starts after the padded slices, while the total extent above stops at the
        // real end of the last one.
        offset += layout.mips[l].array_slice_stride_bytes * array_size;
        if (offset > kPhysicalBytes) return layout;
      }
      // Later tail levels repeat the tail's layout and offset; GetPackedMipOffset tells them
      // apart.
      for (uint32_t l = last_stored + 1; l <= max_level; ++l) {
        layout.mips[l] = layout.mips[packed];
        layout.mip_offsets_bytes[l] = layout.mip_offsets_bytes[packed];
      }
    }
    if (layout.mips_total_extent_bytes > kPhysicalBytes) return layout;
  }
  layout.valid = true;
  return layout;
}

// Size fields hold the size minus one, and their widths depend on the dimension: 24 bits for 1D,
// 11 for 3D and 13 otherwise.
uint32_t TextureFetch::width() const {
  switch (dimension()) {
    case xenos::DataDimension::k1D:
      return (words[2] & 0xFFFFFF) + 1;
    case xenos::DataDimension::k3D:
      return (words[2] & 0x7FF) + 1;
    default:
      return (words[2] & 0x1FFF) + 1;
  }
}

// For a 2D texture, word 0x1FE0FF holds 0xFF in both fields and so means 256 by 256.
uint32_t TextureFetch::height() const {
  switch (dimension()) {
    case xenos::DataDimension::k1D:
      return 1;
    case xenos::DataDimension::k3D:
      return ((words[2] >> 11) & 0x7FF) + 1;
    default:
      return ((words[2] >> 13) & 0x1FFF) + 1;
  }
}

// Doubles as the number of slices: a cube always has 6 whatever the word holds, and a 2D stack has
// up to 64.
uint32_t TextureFetch::depth() const {
  switch (dimension()) {
    case xenos::DataDimension::k1D:
      return 1;
    case xenos::DataDimension::k3D:
      return ((words[2] >> 22) & 0x3FF) + 1;
    case xenos::DataDimension::kCube:
      return 6;
    default:
      return ((words[2] >> 26) & 0x3F) + 1;
  }
}

void GetMipLevels(const TextureFetch& fetch, uint32_t& lowest, uint32_t& highest) {
  const bool is_3d = fetch.dimension() == xenos::DataDimension::k3D;
  // Only a volume shrinks in depth from level to level, so a stack's slice count must not add
  // levels.
  const uint32_t levels = LevelCountMinusOne(fetch.width(), fetch.height(), is_3d ? fetch.depth() : 1);
  highest = std::min(fetch.mip_max_level(), levels);
  // Clamped against the already clamped highest level, so lowest never exceeds it.
  lowest = std::min(fetch.mip_min_level(), highest);
  // Without a mip address only the base level can be read.
  if (fetch.mip_page() == 0) lowest = highest = 0;
}

uint8_t SwizzleSigns(uint32_t swizzle, uint32_t signs) {
  uint32_t out = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t selector = (swizzle >> (3 * i)) & 7;
    // Moves the 2-bit sign of the source component to the output that selects it: if output 0
    // selects component 2, bits 4-5 of signs land in bits 0-1. Selectors of 4 and up name no
    // component and leave 0.
    if (selector < 4) out |= ((signs >> (2 * selector)) & 3) << (2 * i);
  }
  return static_cast<uint8_t>(out);
}

uint32_t ComposeSwizzle(uint32_t fetch_swizzle, uint32_t host_swizzle) {
  uint32_t out = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t selector = (fetch_swizzle >> (3 * i)) & 7;
    // Component selectors are looked up in the host swizzle, so the result applies both in one
    // step. The rest bypass it and keep only their low bit: 4 and 6 become 4, 5 and 7 become 5.
    const uint32_t composed = selector < 4 ? (host_swizzle >> (3 * selector)) & 7 : 4 + (selector & 1);
    out |= composed << (3 * i);
  }
  return out;
}

void GetClampModes(const TextureFetch& fetch, xenos::ClampMode& x, xenos::ClampMode& y, xenos::ClampMode& z) {
  // Axes the dimension lacks keep this mode, and a cube keeps it on all three whatever the fetch
  // constant says.
  x = y = z = xenos::ClampMode::kClampToEdge;
  switch (fetch.dimension()) {
    case xenos::DataDimension::k1D:
      x = fetch.clamp_x();
      break;
    case xenos::DataDimension::k2DOrStacked:
      x = fetch.clamp_x();
      y = fetch.clamp_y();
      break;
    case xenos::DataDimension::k3D:
      x = fetch.clamp_x();
      y = fetch.clamp_y();
      z = fetch.clamp_z();
      break;
    case xenos::DataDimension::kCube:
      break;
  }
}

}  // namespace rex::graphics::texture_util
