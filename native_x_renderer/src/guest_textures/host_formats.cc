/*
 * Turns a guest format number into its host format, load shader and swizzle through one array
 * lookup. On first use GetTables folds the constant lists below into dense tables indexed by
 * format number, and later lookups just read them. TableHostFormat and DecodingHostFormat hand out
 * references and pointers to static data, so callers may hold them while the program runs. The
 * typeless helpers work on host formats instead and have to be kept in step with the signed
 * formats in the rows.
 */
#include "guest_textures/host_formats.h"

#include <array>
#include <utility>

namespace native_x_renderer {
namespace {

using namespace Diligent;
using namespace rex::graphics;
using namespace host_swizzle;

constexpr uint32_t kNone = kTextureLoadShaderCount;

// Pairs a guest format number with its host description. The nested braces in the lists fill
// GuestTextureHostFormat by position (host format, load shader, block flag, swizzle, signed
// format), so reordering its fields changes what the rows mean.
struct Row {
  uint32_t guest_format;
  GuestTextureHostFormat format;
};

// Formats the host can hold. Every other format has no host format (its
// textures are never made) and only a swizzle, listed below.
constexpr Row kRows[] = {
    {2, {TEX_FORMAT_R8_UNORM, kLoadShader8bpb, false, kRRRR, TEX_FORMAT_R8_SNORM}},
    {3, {TEX_FORMAT_B5G5R5A1_UNORM, kLoadShaderR5G5B5A1ToB5G5R5A1, false, kRGBA, TEX_FORMAT_UNKNOWN}},
    {4, {TEX_FORMAT_RGBA8_UNORM, kLoadShaderR5G6B5ToRGBA8, false, kRGBB, TEX_FORMAT_UNKNOWN}},
    {5, {TEX_FORMAT_B5G6R5_UNORM, kLoadShaderR5G5B6ToB5G6R5WithRBGASwizzle, false, kBRGG, TEX_FORMAT_UNKNOWN}},
    {6, {TEX_FORMAT_RGBA8_UNORM, kLoadShader32bpb, false, kRGBA, TEX_FORMAT_RGBA8_SNORM}},
    {7, {TEX_FORMAT_RGB10A2_UNORM, kLoadShader32bpb, false, kBGRA, TEX_FORMAT_UNKNOWN}},
    {8, {TEX_FORMAT_R8_UNORM, kLoadShader8bpb, false, kRRRR, TEX_FORMAT_R8_SNORM}},
    {10, {TEX_FORMAT_RG8_UNORM, kLoadShader16bpb, false, kRGGG, TEX_FORMAT_RG8_SNORM}},
    {11, {TEX_FORMAT_RGBA8_UNORM, kLoadShaderGBGR8ToRGB8, false, kRGBB, TEX_FORMAT_UNKNOWN}},
    {12, {TEX_FORMAT_RGBA8_UNORM, kLoadShaderBGRG8ToRGB8, false, kRGBB, TEX_FORMAT_UNKNOWN}},
    {15, {TEX_FORMAT_RGBA8_UNORM, kLoadShaderR4G4B4A4ToRGBA8, false, kRGBA, TEX_FORMAT_UNKNOWN}},
    {16, {TEX_FORMAT_RGBA16_UNORM, kLoadShaderR11G11B10ToRGBA16, false, kRGBB, TEX_FORMAT_UNKNOWN}},
    {17, {TEX_FORMAT_RGBA16_UNORM, kLoadShaderR10G11B11ToRGBA16, false, kRGBB, TEX_FORMAT_UNKNOWN}},
    {18, {TEX_FORMAT_BC1_UNORM, kLoadShader64bpb, true, kRGBA, TEX_FORMAT_UNKNOWN}},
    {19, {TEX_FORMAT_BC2_UNORM, kLoadShader128bpb, true, kRGBA, TEX_FORMAT_UNKNOWN}},
    {20, {TEX_FORMAT_BC3_UNORM, kLoadShader128bpb, true, kRGBA, TEX_FORMAT_UNKNOWN}},
    {22, {TEX_FORMAT_R32_FLOAT, kLoadShaderDepthUnorm, false, kRRRR, TEX_FORMAT_UNKNOWN}},
    {23, {TEX_FORMAT_R32_FLOAT, kLoadShaderDepthFloat, false, kRRRR, TEX_FORMAT_UNKNOWN}},
    {24, {TEX_FORMAT_R16_UNORM, kLoadShader16bpb, false, kRRRR, TEX_FORMAT_R16_SNORM}},
    {25, {TEX_FORMAT_RG16_UNORM, kLoadShader32bpb, false, kRGGG, TEX_FORMAT_RG16_SNORM}},
    {26, {TEX_FORMAT_RGBA16_UNORM, kLoadShader64bpb, false, kRGBA, TEX_FORMAT_RGBA16_SNORM}},
    {27, {TEX_FORMAT_R16_FLOAT, kLoadShader16bpb, false, kRRRR, TEX_FORMAT_UNKNOWN}},
    {28, {TEX_FORMAT_RG16_FLOAT, kLoadShader32bpb, false, kRGGG, TEX_FORMAT_UNKNOWN}},
    {29, {TEX_FORMAT_RGBA16_FLOAT, kLoadShader64bpb, false, kRGBA, TEX_FORMAT_UNKNOWN}},
    {30, {TEX_FORMAT_R16_FLOAT, kLoadShader16bpb, false, kRRRR, TEX_FORMAT_UNKNOWN}},
    {31, {TEX_FORMAT_RG16_FLOAT, kLoadShader32bpb, false, kRGGG, TEX_FORMAT_UNKNOWN}},
    {32, {TEX_FORMAT_RGBA16_FLOAT, kLoadShader64bpb, false, kRGBA, TEX_FORMAT_UNKNOWN}},
    {36, {TEX_FORMAT_R32_FLOAT, kLoadShader32bpb, false, kRRRR, TEX_FORMAT_UNKNOWN}},
    {37, {TEX_FORMAT_RG32_FLOAT, kLoadShader64bpb, false, kRGGG, TEX_FORMAT_UNKNOWN}},
    {38, {TEX_FORMAT_RGBA32_FLOAT, kLoadShader128bpb, false, kRGBA, TEX_FORMAT_UNKNOWN}},
    {49, {TEX_FORMAT_BC5_UNORM, kLoadShader128bpb, true, kRGGG, TEX_FORMAT_UNKNOWN}},
    {50, {TEX_FORMAT_RGBA8_UNORM, kLoadShader32bpb, false, kRGBA, TEX_FORMAT_RGBA8_SNORM}},
    {51, {TEX_FORMAT_BC1_UNORM, kLoadShader64bpb, true, kRGBA, TEX_FORMAT_UNKNOWN}},
    {52, {TEX_FORMAT_BC2_UNORM, kLoadShader128bpb, true, kRGBA, TEX_FORMAT_UNKNOWN}},
    {53, {TEX_FORMAT_BC3_UNORM, kLoadShader128bpb, true, kRGBA, TEX_FORMAT_UNKNOWN}},
    {54, {TEX_FORMAT_RGB10A2_UNORM, kLoadShader32bpb, false, kBGRA, TEX_FORMAT_UNKNOWN}},
    {55, {TEX_FORMAT_RGBA16_UNORM, kLoadShaderR11G11B10ToRGBA16, false, kRGBB, TEX_FORMAT_UNKNOWN}},
    {56, {TEX_FORMAT_RGBA16_UNORM, kLoadShaderR10G11B11ToRGBA16, false, kRGBB, TEX_FORMAT_UNKNOWN}},
    {58, {TEX_FORMAT_R8_UNORM, kLoadShaderDXT3A, false, kRRRR, TEX_FORMAT_UNKNOWN}},
    {59, {TEX_FORMAT_BC4_UNORM, kLoadShader64bpb, true, kRRRR, TEX_FORMAT_UNKNOWN}},
    {60, {TEX_FORMAT_RG8_UNORM, kLoadShaderCTX1, false, kRGGG, TEX_FORMAT_UNKNOWN}},
};

// Swizzles of the formats the host cannot hold (the rest are RRRR).
constexpr std::pair<uint32_t, uint32_t> kUnsupportedSwizzles[] = {
    {13, kRGGG}, {34, kRGGG}, {40, kRGGG}, {42, kRGGG}, {45, kRGGG}, {48, kRGGG}, {14, kRGBA},
    {21, kRGBA}, {35, kRGBA}, {61, kRGBA}, {62, kRGBA}, {63, kRGBA}, {57, kRGBB},
};

// Counterparts of the eight rows above whose block flag is true, for load shaders that unpack the
// blocks. Each keeps the swizzle of its block-compressed row, so the component order is the same
// on both paths. The cost is memory: a 4x4 BC1 block of 8 bytes becomes 16 RGBA8 texels of 64
// bytes.
constexpr Row kDecodingRows[] = {
    {18, {TEX_FORMAT_RGBA8_UNORM, kLoadShaderDXT1ToRGBA8, false, kRGBA, TEX_FORMAT_UNKNOWN}},
    {51, {TEX_FORMAT_RGBA8_UNORM, kLoadShaderDXT1ToRGBA8, false, kRGBA, TEX_FORMAT_UNKNOWN}},
    {19, {TEX_FORMAT_RGBA8_UNORM, kLoadShaderDXT3ToRGBA8, false, kRGBA, TEX_FORMAT_UNKNOWN}},
    {52, {TEX_FORMAT_RGBA8_UNORM, kLoadShaderDXT3ToRGBA8, false, kRGBA, TEX_FORMAT_UNKNOWN}},
    {20, {TEX_FORMAT_RGBA8_UNORM, kLoadShaderDXT5ToRGBA8, false, kRGBA, TEX_FORMAT_UNKNOWN}},
    {53, {TEX_FORMAT_RGBA8_UNORM, kLoadShaderDXT5ToRGBA8, false, kRGBA, TEX_FORMAT_UNKNOWN}},
    {49, {TEX_FORMAT_RG8_UNORM, kLoadShaderDXNToRG8, false, kRGGG, TEX_FORMAT_UNKNOWN}},
    {59, {TEX_FORMAT_R8_UNORM, kLoadShaderDXT5AToR8, false, kRRRR, TEX_FORMAT_UNKNOWN}},
};

struct Tables {
  std::array<GuestTextureHostFormat, 65> rows{};  // the last: formats above 63
  // Null for a format with no decoding row. The pointers aim into kDecodingRows rather than into
  // this struct, so they stay valid when a Tables is copied or moved.
  std::array<const GuestTextureHostFormat*, 64> decoding{};
};

const Tables& GetTables() {
  // The language runs this initializer once, even when several threads arrive together; after that
  // the tables are not written again.
  static const Tables tables = [] {
    Tables t;
    // Goes first because the next loop overwrites whole entries. Format 13, which has no row
    // there, ends up with no host format but with kRGGG: CreateTexture declines it while
    // HostSwizzle still reports 0x248.
    for (const auto& [format, swizzle] : kUnsupportedSwizzles) t.rows[format].swizzle = swizzle;
    for (const Row& r : kRows) t.rows[r.guest_format] = r.format;
    // r has to be a reference here, since the address taken would otherwise be that of a loop copy
    // that dies at once.
    for (const Row& r : kDecodingRows) t.decoding[r.guest_format] = &r.format;
    return t;
  }();
  return tables;
}

}  // namespace

const GuestTextureHostFormat& TableHostFormat(uint32_t guest_format) {
  const Tables& t = GetTables();
  return t.rows[guest_format < 64 ? guest_format : 64];
}

const GuestTextureHostFormat* DecodingHostFormat(uint32_t guest_format) {
  return guest_format < 64 ? GetTables().decoding[guest_format] : nullptr;
}

// Covers the six host formats that kRows pairs with a signed format. A new row with another such
// pairing needs a case here too; without one CreateTexture makes a plainly typed texture and drops
// the signed view.
TEXTURE_FORMAT TypelessHostFormat(TEXTURE_FORMAT format) {
  switch (format) {
    case TEX_FORMAT_RGBA16_UNORM: return TEX_FORMAT_RGBA16_TYPELESS;
    case TEX_FORMAT_RGBA8_UNORM: return TEX_FORMAT_RGBA8_TYPELESS;
    case TEX_FORMAT_RG16_UNORM: return TEX_FORMAT_RG16_TYPELESS;
    case TEX_FORMAT_RG8_UNORM: return TEX_FORMAT_RG8_TYPELESS;
    case TEX_FORMAT_R16_UNORM: return TEX_FORMAT_R16_TYPELESS;
    case TEX_FORMAT_R8_UNORM: return TEX_FORMAT_R8_TYPELESS;
    default: return TEX_FORMAT_UNKNOWN;
  }
}

bool TypelessDefaultViewReads(TEXTURE_FORMAT format) {
  // CreateTexture consults this after it has chosen a typeless format, so there a false answer
  // concerns the three 16-bit formats.
  return format == TEX_FORMAT_RGBA8_UNORM || format == TEX_FORMAT_RG8_UNORM || format == TEX_FORMAT_R8_UNORM;
}

}  // namespace native_x_renderer
