// How each guest texture format lives on the host: the host texture format,
// the texture-load shader that fills it, whether the host samples the guest's
// 4x4 blocks itself, the swizzle that puts the host's components where the
// guest's shaders expect them, and the format of a signed view where one
// exists. The eight block-compressed formats also have a decoding row, used
// where the host cannot sample the blocks (no BC formats on the device, or a
// size that is not a whole number of blocks).
//
// Pure tables; safe on any thread.
#pragma once
#include <cstdint>

#include "Diligent/GraphicsTypes.h"
#include "rex/graphics/texture_load.h"

namespace native_x_renderer {

// Host swizzles, in the guest's swizzle encoding: three bits per host
// component (red in bits 0-2 up to alpha in 9-11), each naming the source
// component (0 R, 1 G, 2 B, 3 A).
namespace host_swizzle {
inline constexpr uint32_t kRGBA = 0x688;
inline constexpr uint32_t kRRRR = 0x000;
inline constexpr uint32_t kRGGG = 0x248;
inline constexpr uint32_t kRGBB = 0x488;
inline constexpr uint32_t kBGRA = 0x60A;
inline constexpr uint32_t kBRGG = 0x242;
}  // namespace host_swizzle

struct GuestTextureHostFormat {
  Diligent::TEXTURE_FORMAT host_format = Diligent::TEX_FORMAT_UNKNOWN;
  uint32_t load_shader = rex::graphics::kTextureLoadShaderCount;  // none
  bool block_compressed = false;  // the host keeps the guest's blocks
  uint32_t swizzle = host_swizzle::kRRRR;
  Diligent::TEXTURE_FORMAT signed_format = Diligent::TEX_FORMAT_UNKNOWN;
};

// The table's row of a guest format (0 to 63); above 63 a row with no host
// format.
const GuestTextureHostFormat& TableHostFormat(uint32_t guest_format);
// The decoding row of a block-compressed format; null for the others.
const GuestTextureHostFormat* DecodingHostFormat(uint32_t guest_format);
// The typeless format of the same layout as a host format that has a signed
// view (so that both views can be made); TEX_FORMAT_UNKNOWN for the others.
Diligent::TEXTURE_FORMAT TypelessHostFormat(Diligent::TEXTURE_FORMAT format);
// Whether the default view of a typeless texture made for this host format
// reads it as that format. The 8-bit ones do; the default view of a 16-bit
// typeless texture reads half floats, so those need a view of their own.
bool TypelessDefaultViewReads(Diligent::TEXTURE_FORMAT format);

}  // namespace native_x_renderer
