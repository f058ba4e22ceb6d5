// The hashes that decide whether a guest texture's data must be loaded again:
// - the texture hash, XXH3 of the base level's bytes as they lie in guest
//   physical memory (no swapping, no untiling). It also names the texture in
//   log lines and dumps, and replacement images are found by it;
// - the mips hash, over the bytes the mip levels really occupy: for a packed,
//   tiled 2D mip tail only the blocks of its small levels, so that a rewrite
//   of the unused bytes between them does not cause a load.
//
// Pure functions over a pointer to guest physical memory; any thread.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "rex/graphics/texture_cache.h"
#include "rex/graphics/texture_util.h"

namespace native_x_renderer {

// [start, end) byte offsets from the mip address, sorted and merged.
using MipByteRanges = std::vector<std::pair<uint32_t, uint32_t>>;

// `physical` is the start of guest physical memory (address 0).
uint64_t TextureHash(const uint8_t* physical, const rex::graphics::TextureCache::TextureKey& key,
                     const rex::graphics::texture_util::TextureGuestLayout& layout);

// The ranges of a packed, tiled 2D mip tail's small levels (every array
// slice); empty when the whole mips extent is to be hashed: no such tail, a
// block size that is not a power of two, a level the tail does not place, or
// ranges that cover the whole extent anyway.
MipByteRanges MipTailRanges(const rex::graphics::TextureCache::TextureKey& key,
                            const rex::graphics::texture_util::TextureGuestLayout& layout);

// XXH3 of the mips: of the ranges in order when there are any, else of the
// whole extent from the mip address.
uint64_t MipsHash(const uint8_t* physical, const rex::graphics::TextureCache::TextureKey& key,
                  const rex::graphics::texture_util::TextureGuestLayout& layout, const MipByteRanges& ranges);

}  // namespace native_x_renderer
