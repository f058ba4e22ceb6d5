/*
 * Describes how guest texture formats are stored, one constant row per format: its number, its
 * name, the width and height of a block in texels, and the bits per texel. Uncompressed formats
 * use 1 by 1 blocks, while compressed ones, packed 4:2:2 pairs and one-bit formats group several
 * texels into a block. A lookup uses the format number directly as the array index and does not
 * check the number stored in the row, so rows must stay in the numeric order of the enumeration.
 * The table never changes after compilation, so lookups need no lock.
 */
#include "rex/graphics/texture_info.h"

namespace rex::graphics {
namespace {

using F = xenos::TextureFormat;

// Indexed by the format's number.
constexpr FormatInfo kFormats[xenos::kTextureFormatCount] = {
    {F::k_1_REVERSE, "k_1_REVERSE", 8, 1, 1},
    {F::k_1, "k_1", 8, 1, 1},
    {F::k_8, "k_8", 1, 1, 8},
    {F::k_1_5_5_5, "k_1_5_5_5", 1, 1, 16},
    {F::k_5_6_5, "k_5_6_5", 1, 1, 16},
    {F::k_6_5_5, "k_6_5_5", 1, 1, 16},
    {F::k_8_8_8_8, "k_8_8_8_8", 1, 1, 32},
    {F::k_2_10_10_10, "k_2_10_10_10", 1, 1, 32},
    {F::k_8_A, "k_8_A", 1, 1, 8},
    {F::k_8_B, "k_8_B", 1, 1, 8},
    {F::k_8_8, "k_8_8", 1, 1, 16},
    {F::k_Cr_Y1_Cb_Y0_REP, "k_Cr_Y1_Cb_Y0_REP", 2, 1, 16},
    {F::k_Y1_Cr_Y0_Cb_REP, "k_Y1_Cr_Y0_Cb_REP", 2, 1, 16},
    {F::k_16_16_EDRAM, "k_16_16_EDRAM", 1, 1, 32},
    {F::k_8_8_8_8_A, "k_8_8_8_8_A", 1, 1, 32},
    {F::k_4_4_4_4, "k_4_4_4_4", 1, 1, 16},
    {F::k_10_11_11, "k_10_11_11", 1, 1, 32},
    {F::k_11_11_10, "k_11_11_10", 1, 1, 32},
    {F::k_DXT1, "k_DXT1", 4, 4, 4},
    {F::k_DXT2_3, "k_DXT2_3", 4, 4, 8},
    {F::k_DXT4_5, "k_DXT4_5", 4, 4, 8},
    {F::k_16_16_16_16_EDRAM, "k_16_16_16_16_EDRAM", 1, 1, 64},
    {F::k_24_8, "k_24_8", 1, 1, 32},
    {F::k_24_8_FLOAT, "k_24_8_FLOAT", 1, 1, 32},
    {F::k_16, "k_16", 1, 1, 16},
    {F::k_16_16, "k_16_16", 1, 1, 32},
    {F::k_16_16_16_16, "k_16_16_16_16", 1, 1, 64},
    {F::k_16_EXPAND, "k_16_EXPAND", 1, 1, 16},
    {F::k_16_16_EXPAND, "k_16_16_EXPAND", 1, 1, 32},
    {F::k_16_16_16_16_EXPAND, "k_16_16_16_16_EXPAND", 1, 1, 64},
    {F::k_16_FLOAT, "k_16_FLOAT", 1, 1, 16},
    {F::k_16_16_FLOAT, "k_16_16_FLOAT", 1, 1, 32},
    {F::k_16_16_16_16_FLOAT, "k_16_16_16_16_FLOAT", 1, 1, 64},
    {F::k_32, "k_32", 1, 1, 32},
    {F::k_32_32, "k_32_32", 1, 1, 64},
    {F::k_32_32_32_32, "k_32_32_32_32", 1, 1, 128},
    {F::k_32_FLOAT, "k_32_FLOAT", 1, 1, 32},
    {F::k_32_32_FLOAT, "k_32_32_FLOAT", 1, 1, 64},
    {F::k_32_32_32_32_FLOAT, "k_32_32_32_32_FLOAT", 1, 1, 128},
    {F::k_32_AS_8, "k_32_AS_8", 4, 1, 8},
    {F::k_32_AS_8_8, "k_32_AS_8_8", 2, 1, 16},
    {F::k_16_MPEG, "k_16_MPEG", 1, 1, 16},
    {F::k_16_16_MPEG, "k_16_16_MPEG", 1, 1, 32},
    {F::k_8_INTERLACED, "k_8_INTERLACED", 1, 1, 8},
    {F::k_32_AS_8_INTERLACED, "k_32_AS_8_INTERLACED", 4, 1, 8},
    {F::k_32_AS_8_8_INTERLACED, "k_32_AS_8_8_INTERLACED", 2, 1, 16},
    {F::k_16_INTERLACED, "k_16_INTERLACED", 1, 1, 16},
    {F::k_16_MPEG_INTERLACED, "k_16_MPEG_INTERLACED", 1, 1, 16},
    {F::k_16_16_MPEG_INTERLACED, "k_16_16_MPEG_INTERLACED", 1, 1, 32},
    {F::k_DXN, "k_DXN", 4, 4, 8},
    {F::k_8_8_8_8_AS_16_16_16_16, "k_8_8_8_8_AS_16_16_16_16", 1, 1, 32},
    {F::k_DXT1_AS_16_16_16_16, "k_DXT1_AS_16_16_16_16", 4, 4, 4},
    {F::k_DXT2_3_AS_16_16_16_16, "k_DXT2_3_AS_16_16_16_16", 4, 4, 8},
    {F::k_DXT4_5_AS_16_16_16_16, "k_DXT4_5_AS_16_16_16_16", 4, 4, 8},
    {F::k_2_10_10_10_AS_16_16_16_16, "k_2_10_10_10_AS_16_16_16_16", 1, 1, 32},
    {F::k_10_11_11_AS_16_16_16_16, "k_10_11_11_AS_16_16_16_16", 1, 1, 32},
    {F::k_11_11_10_AS_16_16_16_16, "k_11_11_10_AS_16_16_16_16", 1, 1, 32},
    {F::k_32_32_32_FLOAT, "k_32_32_32_FLOAT", 1, 1, 96},
    {F::k_DXT3A, "k_DXT3A", 4, 4, 4},
    {F::k_DXT5A, "k_DXT5A", 4, 4, 4},
    {F::k_CTX1, "k_CTX1", 4, 4, 4},
    {F::k_DXT3A_AS_1_1_1_1, "k_DXT3A_AS_1_1_1_1", 4, 4, 4},
    {F::k_8_8_8_8_GAMMA_EDRAM, "k_8_8_8_8_GAMMA_EDRAM", 1, 1, 32},
    {F::k_2_10_10_10_FLOAT_EDRAM, "k_2_10_10_10_FLOAT_EDRAM", 1, 1, 32},
};

}  // namespace

// Takes a raw number rather than the enumeration, so a value read out of guest data can be passed
// before it has been checked. The returned row has static storage: callers may keep the pointer
// and must not free it.
const FormatInfo* FormatInfo::Get(uint32_t format) {
  // Number 18 lands on k_DXT1, whose 4 by 4 texels at 4 bits each make 64 bits, or 8 bytes a
  // block. Numbers at or past the count give null, which callers have to test.
  return format < xenos::kTextureFormatCount ? &kFormats[format] : nullptr;
}

}  // namespace rex::graphics
