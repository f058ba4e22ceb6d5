// The texture-load compute shaders and their load information.
//
// Each shader reads guest blocks from guest memory, untiles them (2D or 3D),
// swaps their bytes by the texture's endianness and writes host data into a
// staging buffer: the guest blocks as they are (the copy shaders and the
// block-compressed formats the host samples itself), or texels converted to a
// host format (packed 16-bit, 4:2:2, 10/11-bit and depth formats, and
// block-compressed formats decoded).
//
// Resources (descriptor set, binding), the same in every shader:
//   (0, 0) "XeTextureLoadDest": storage buffer of 32-bit words, written: the
//          staging buffer.
//   (1, 0) "XeTextureLoadSource": uniform texel buffer, R32_UINT, read: the
//          guest bytes, one guest memory word per element. A view of the
//          guest memory mirror starting at a texture's address (the mirror is
//          512 MiB: too large for a storage buffer on some devices).
//   push constants "XeTextureLoadConstants": TextureLoadConstants, 40 bytes.
//
// Work groups are 4 x 32 x 1 threads; a thread loads 2^x_blocks_per_thread_log2
// guest blocks along X of one block row of one Z slice. Dispatch
// ceil(size_x / 2^(x_blocks_per_thread_log2 + 2)) x ceil(size_y / 32) x size_z
// groups.
//
// Staging layout the shaders write: rows of host blocks (copy and converting
// shaders: one row per guest block row; decoding shaders: one row per texel
// row, cut at height_texels) host_pitch bytes apart, Z slices one after the
// other. A thread writes whole 32-bit words: the host pitch must be a multiple
// of 2^x_blocks_per_thread_log2 guest blocks' host bytes.
#pragma once
#include <cstddef>
#include <cstdint>

namespace rex::graphics {

// Load shader indices; kTextureLoadShaderCount means none.
enum TextureLoadShader : uint32_t {
  kLoadShader8bpb = 0,
  kLoadShader16bpb = 1,
  kLoadShader32bpb = 2,
  kLoadShader64bpb = 3,
  kLoadShader128bpb = 4,
  kLoadShaderR5G5B5A1ToB5G5R5A1 = 5,
  kLoadShaderR5G6B5ToRGBA8 = 7,
  kLoadShaderR5G5B6ToB5G6R5WithRBGASwizzle = 8,
  kLoadShaderR4G4B4A4ToRGBA8 = 11,
  kLoadShaderGBGR8ToRGB8 = 13,
  kLoadShaderBGRG8ToRGB8 = 15,
  kLoadShaderR10G11B11ToRGBA16 = 16,
  kLoadShaderR11G11B10ToRGBA16 = 18,
  kLoadShaderDXT1ToRGBA8 = 26,
  kLoadShaderDXT3ToRGBA8 = 27,
  kLoadShaderDXT5ToRGBA8 = 28,
  kLoadShaderDXNToRG8 = 29,
  kLoadShaderDXT3A = 30,
  kLoadShaderDXT5AToR8 = 33,
  kLoadShaderCTX1 = 34,
  kLoadShaderDepthUnorm = 35,
  kLoadShaderDepthFloat = 36,
  kTextureLoadShaderCount = 37,
};

// The ten words of the shaders' push constants, in order.
struct TextureLoadConstants {
  uint32_t flags;           // bit 0 tiled, bit 1 3D, bits 2-3 endianness, bits 4-6 and 7-9 scales (1)
  uint32_t guest_offset;    // bytes from the source view's start
  uint32_t guest_pitch;     // row bytes (linear) or blocks per row (tiled)
  uint32_t guest_z_stride;  // block rows between Z slices (the 3D tiled height)
  uint32_t size_blocks_x;
  uint32_t size_blocks_y;
  uint32_t size_blocks_z;
  uint32_t host_offset;  // bytes into the staging buffer
  uint32_t host_pitch;   // bytes per host row
  uint32_t height_texels;
};
static_assert(sizeof(TextureLoadConstants) == 40);

struct TextureLoadShaderInfo {
  const char* name;  // "texture_load_32bpb_cs"
  // log2 of the unit the shader reads its source in (for view alignment).
  uint32_t source_element_log2;
  // Staging bytes of one host block: a guest block for the copy shaders, a
  // texel for the others (the 4:2:2 shaders write two texels a guest block).
  uint32_t bytes_per_host_block;
  uint32_t guest_x_blocks_per_thread_log2;
  const uint32_t* spirv;
  size_t spirv_words;
};

// The information of a load shader; null for an index without one.
const TextureLoadShaderInfo* GetTextureLoadShaderInfo(uint32_t index);

// Descriptor set and binding of the shaders' resources.
inline constexpr uint32_t kTextureLoadDestSet = 0, kTextureLoadDestBinding = 0;
inline constexpr uint32_t kTextureLoadSourceSet = 1, kTextureLoadSourceBinding = 0;

}  // namespace rex::graphics
