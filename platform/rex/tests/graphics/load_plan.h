// Test helper: the dispatches and buffer-to-texture copies of one texture
// load, worked out from the guest layout and the load shader's information the
// way the renderer's guest texture loading does it: stored levels (with the
// packed tail loaded whole), host layout in the staging buffer, the shaders'
// constants, and where each level and slice lies in the staging buffer.
#pragma once
#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "rex/graphics/texture_info.h"
#include "rex/graphics/texture_load.h"
#include "rex/graphics/texture_util.h"

namespace load_plan {

using namespace rex::graphics;

// Works out the compute dispatches that write a guest texture into a staging buffer and the copies
// that take it from there into the host texture. Make first lays out one staging area per stored
// level, emitting a dispatch for each array slice, and then finds every level, slice and depth
// layer inside those areas. Both halves share the host map, so the offsets the shader writes to
// and the copies read from agree.
struct Dispatch {
  bool base;  // reads the base level's region, else the mips'
  TextureLoadConstants constants;  // guest_offset from the region's start
  uint32_t groups[3];
};

struct Copy {
  uint32_t level, slice, z;
  uint32_t width, height;  // texels of the level
  uint64_t offset, row_stride, depth_stride;
};

struct Plan {
  std::vector<Dispatch> dispatches;
  std::vector<Copy> copies;
  uint64_t staging_bytes = 0;
  bool host_blocks = false;  // the host keeps the guest's 4x4 blocks
  uint32_t bytes_per_host_block = 0;
};

// Rounds up; b must not be 0 and a + b - 1 must fit in 32 bits.
inline uint32_t DivUp(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

inline Plan Make(const texture_util::TextureGuestLayout& layout, xenos::DataDimension dimension,
                 xenos::TextureFormat format, uint32_t width, uint32_t height, uint32_t depth_or_layers, bool tiled,
                 xenos::Endian endian, uint32_t shader) {
  Plan plan;
  const FormatInfo* info = FormatInfo::Get(format);
  const TextureLoadShaderInfo* load = GetTextureLoadShaderInfo(shader);
  const bool is_3d = dimension == xenos::DataDimension::k3D;
  if (dimension == xenos::DataDimension::k1D) height = 1;
  const uint32_t depth = is_3d ? depth_or_layers : 1;
  const uint32_t bw = info->block_width, bh = info->block_height, bpb = info->bytes_per_block();
  // When the host does not keep the blocks, each guest block becomes bw x bh texels, and host
  // sizes below count texels.
  plan.host_blocks = bh == 4 && shader <= kLoadShader128bpb;
  const uint32_t hbw = plan.host_blocks ? bw : 1, hbh = plan.host_blocks ? bh : 1;
  // Host units one thread writes in x. Rows are padded to a multiple of this: 33 units at 16 per
  // thread give a pitch of 48.
  const uint32_t x_per_thread = (plan.host_blocks ? 1u : bw) << load->guest_x_blocks_per_thread_log2;
  const uint32_t bph = plan.bytes_per_host_block = load->bytes_per_host_block;
  const uint32_t last = layout.max_level, packed = layout.packed_level;
  struct Host {
    uint64_t offset, slice_bytes;
    uint32_t x_pitch, y_pitch;
  };
  std::vector<uint32_t> loops;
  // With the tail at level 0, the base region holds level 0 and a single tail in the mips' region
  // holds the rest, hence loops 0 and 1. The second one reads layout.mips[0].
  if (packed == 0) {
    loops = last ? std::vector<uint32_t>{0, 1} : std::vector<uint32_t>{0};
  } else {
    // Levels past the packed one lie in its tail and get no dispatch of their own.
    for (uint32_t l = 0; l <= std::min(last, packed); ++l) loops.push_back(l);
  }
  std::map<uint32_t, Host> host;
  for (uint32_t loop : loops) {
    const uint32_t index = packed == 0 ? 0 : loop;
    const auto& lay = loop == 0 ? layout.base : layout.mips[index];
    uint32_t x, y, z;
    // The tail's size comes from the layout, since it holds several levels.
    if (index == packed) {
      x = lay.x_extent_blocks * bw, y = lay.y_extent_blocks * bh, z = lay.z_extent;
    } else {
      x = std::max(width >> index, 1u), y = std::max(height >> index, 1u), z = std::max(depth >> index, 1u);
    }
    Host h;
    h.x_pitch = DivUp(DivUp(x, hbw), x_per_thread) * x_per_thread;
    h.y_pitch = DivUp(y, hbh);
    h.slice_bytes = uint64_t(h.x_pitch) * bph * h.y_pitch * z;
    h.offset = plan.staging_bytes;
    plan.staging_bytes += h.slice_bytes * layout.array_size;
    host[loop] = h;
    for (uint32_t s = 0; s < layout.array_size; ++s) {
      Dispatch d;
      d.base = loop == 0;
      TextureLoadConstants& k = d.constants;
      k = {};
      k.flags = uint32_t(tiled) | (uint32_t(is_3d) << 1) | (uint32_t(endian) << 2) | 0x90;
      k.guest_offset = static_cast<uint32_t>((loop == 0 ? 0 : layout.mip_offsets_bytes[index]) +
                                             s * lay.array_slice_stride_bytes);
      // Tiled pitches are in blocks, linear ones in bytes.
      k.guest_pitch = tiled ? lay.row_pitch_bytes / bpb : lay.row_pitch_bytes;
      k.guest_z_stride = lay.z_slice_stride_block_rows;
      k.size_blocks_x = DivUp(x, bw);
      k.size_blocks_y = DivUp(y, bh);
      k.size_blocks_z = z;
      k.host_offset = static_cast<uint32_t>(h.offset + s * h.slice_bytes);
      k.host_pitch = h.x_pitch * bph;
      k.height_texels = y;
      // A group covers four threads in x and 32 block rows: with 4 blocks per thread, 33 x 33
      // blocks take 3 x 2 groups.
      d.groups[0] = DivUp(k.size_blocks_x, 1u << (load->guest_x_blocks_per_thread_log2 + 2));
      d.groups[1] = DivUp(k.size_blocks_y, 32);
      d.groups[2] = k.size_blocks_z;
      plan.dispatches.push_back(d);
    }
  }
  for (uint32_t l = 0; l <= last; ++l) {
    // Must pick the same key as the loop that stored the level.
    const uint32_t loop = l == 0 ? 0 : (packed == 0 ? 1 : std::min(l, packed));
    const Host& h = host[loop];
    uint64_t level_offset = h.offset;
    if (l >= packed) {
      uint32_t x0, y0, z0;
      texture_util::GetPackedMipOffset(width, height, depth, format, l, x0, y0, z0);
      // Tail offsets come in blocks, while a decompressed host area is measured in texels.
      if (!plan.host_blocks) x0 *= bw, y0 *= bh;
      level_offset += ((uint64_t(z0) * h.y_pitch + y0) * h.x_pitch + x0) * bph;
    }
    const uint64_t row_stride = uint64_t(h.x_pitch) * bph, depth_stride = row_stride * h.y_pitch;
    // Layers and depth are separate: an array has depth 1, and a 3D texture halves its depth per
    // level.
    for (uint32_t s = 0; s < layout.array_size; ++s)
      for (uint32_t z = 0; z < std::max(depth >> l, 1u); ++z)
        plan.copies.push_back({l, s, z, std::max(width >> l, 1u), std::max(height >> l, 1u),
                               level_offset + s * h.slice_bytes + z * depth_stride, row_stride, depth_stride});
  }
  return plan;
}

}  // namespace load_plan
