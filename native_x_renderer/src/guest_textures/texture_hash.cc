/*
 * Hashes guest texture bytes where they lie, the base level as one run and the mips either as one
 * run or as a list of merged ranges. MipTailRanges works that list out from the key and layout
 * alone, without reading texture memory, so a caller can keep it while those two stay the same and
 * pass it to MipsHash for each new hash. An empty list is a valid answer, which makes MipsHash
 * take the whole extent.
 */
#include "guest_textures/texture_hash.h"

#include <algorithm>

#include "fsv/xxh3.h"
#include "rex/graphics/texture_address.h"
#include "rex/graphics/texture_info.h"

namespace native_x_renderer {

using rex::graphics::FormatInfo;
using rex::graphics::TextureCache;
using rex::graphics::texture_util::TextureGuestLayout;
namespace xenos = rex::graphics::xenos;
namespace texture_util = rex::graphics::texture_util;

uint64_t TextureHash(const uint8_t* physical, const TextureCache::TextureKey& key, const TextureGuestLayout& layout) {
  return fsv::Xxh3(physical + key.base_address(), layout.base.level_data_extent_bytes);
}

MipByteRanges MipTailRanges(const TextureCache::TextureKey& key, const TextureGuestLayout& layout) {
  MipByteRanges ranges;
  const FormatInfo* info = FormatInfo::Get(key.format);
  const uint32_t packed = layout.packed_level;
  // With a packed level of 0, or one above max_level, the function does not look for gaps and the
  // whole extent is hashed.
  if (!info || packed == 0 || packed > layout.max_level || !key.tiled ||
      key.dimension != xenos::DataDimension::k2DOrStacked)
    return ranges;
  const uint32_t bpb = info->bytes_per_block();
  const int bpb_log2 = rex::graphics::BytesPerBlockLog2(bpb);
  if (bpb_log2 < 0) return ranges;

  const TextureGuestLayout::Level& tail = layout.mips[packed];
  const uint32_t pitch_blocks = tail.row_pitch_bytes / bpb;
  std::vector<std::pair<uint64_t, uint64_t>> blocks;
  for (uint32_t s = 0; s < std::max(layout.array_size, 1u); ++s) {
    const uint64_t slice_base = s * tail.array_slice_stride_bytes + layout.mip_offsets_bytes[packed];
    for (uint32_t l = packed; l <= layout.max_level; ++l) {
      uint32_t x0, y0, z0;
      if (!texture_util::GetPackedMipOffset(key.width, key.height, 1, key.format, l, x0, y0, z0)) return {};
      // Sizes round up to whole blocks: a base 20 texels wide is 5 texels at level 2, which takes
      // 2 blocks of width 4.
      const uint32_t across = (std::max(key.width >> l, 1u) + info->block_width - 1) / info->block_width;
      const uint32_t down = (std::max(key.height >> l, 1u) + info->block_height - 1) / info->block_height;
      for (uint32_t y = y0; y < y0 + down; ++y) {
        for (uint32_t x = x0; x < x0 + across; ++x) {
          const uint64_t offset =
              slice_base + rex::graphics::texture_address::Tiled2D(x, y, pitch_blocks, uint32_t(bpb_log2));
          blocks.emplace_back(offset, offset + bpb);
        }
      }
    }
  }
  // Tiled addresses do not simply rise with x and y, so the blocks must be sorted before one pass
  // can merge them.
  std::sort(blocks.begin(), blocks.end());
  const uint64_t extent = layout.mips_total_extent_bytes;
  uint64_t covered = 0;
  for (const auto& [start, block_end] : blocks) {
    const uint64_t end = std::min(block_end, extent);
    if (start >= end) continue;
    // Touching ranges merge too: blocks [0, 8), [8, 16) and [32, 40) give [0, 16) and [32, 40),
    // with covered at 24. Overlapping bytes count once, so covered can be compared with the
    // extent.
    if (ranges.empty() || ranges.back().second < start) {
      ranges.emplace_back(uint32_t(start), uint32_t(end));
      covered += end - start;
    } else if (ranges.back().second < end) {
      covered += end - ranges.back().second;
      ranges.back().second = uint32_t(end);
    }
  }
  if (covered >= extent) ranges.clear();
  return ranges;
}

uint64_t MipsHash(const uint8_t* physical, const TextureCache::TextureKey& key, const TextureGuestLayout& layout,
                  const MipByteRanges& ranges) {
  const uint8_t* mips = physical + key.mip_address();
  if (ranges.empty()) return fsv::Xxh3(mips, layout.mips_total_extent_bytes);
  fsv::Xxh3Stream stream;
  for (const auto& [start, end] : ranges) stream.Update(mips + start, end - start);
  return stream.Digest();
}

}  // namespace native_x_renderer
