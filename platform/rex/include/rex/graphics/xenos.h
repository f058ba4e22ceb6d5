// Enumerations of the Xenos GPU, as its registers, fetch constants and command
// packets encode them. Values are the hardware's: they come straight out of
// guest state, so they must not be renumbered.
#pragma once
#include <cstdint>

namespace rex::graphics::xenos {

// VGT_DRAW_INITIATOR bits 0-5.
enum class PrimitiveType : uint32_t {
  kNone = 0x00,
  kPointList = 0x01,
  kLineList = 0x02,
  kLineStrip = 0x03,
  kTriangleList = 0x04,
  kTriangleFan = 0x05,
  kTriangleStrip = 0x06,
  kTriangleWithWFlags = 0x07,
  kRectangleList = 0x08,
  kLineLoop = 0x0C,
  kQuadList = 0x0D,
  kQuadStrip = 0x0E,
  kPolygon = 0x0F,
  // Tessellated patches (VGT_OUTPUT_PATH_CNTL path select 1).
  kLinePatch = 0x10,
  kTrianglePatch = 0x11,
  kQuadPatch = 0x12,
};

// Primitive types the rasteriser treats as polygons (front and back faces,
// culling, polygon offset); patches are polygonal only on the tessellation path.
inline bool IsPrimitivePolygonal(uint32_t type, bool tessellated) {
  if (tessellated && (type == 0x11 || type == 0x12)) return true;
  return type < 32 && ((0xE0F0u >> type) & 1u);
}

// VGT_DRAW_INITIATOR bits 6-7.
enum class SourceSelect : uint32_t {
  kDMA = 0,         // indices from guest memory at VGT_DMA_BASE
  kImmediate = 1,   // indices in the packet
  kAutoIndex = 2,   // no indices: 0, 1, 2, ...
};

// VGT_DRAW_INITIATOR bit 11.
enum class IndexFormat : uint32_t {
  kInt16 = 0,
  kInt32 = 1,
};

// Byte order of guest data in memory as a fetch reads it, applied to 32-bit
// units (VGT_DMA_SIZE bits 30-31, fetch constant endianness fields).
enum class Endian : uint32_t {
  kNone = 0,
  k8in16 = 1,   // swap the bytes of each 16-bit half
  k8in32 = 2,   // reverse the four bytes
  k16in32 = 3,  // swap the two 16-bit halves
};

// Swaps one 32-bit unit read from guest memory (as a little-endian host word)
// into the value the GPU sees.
constexpr uint32_t SwapUnit(uint32_t v, Endian endian) {
  switch (endian) {
    case Endian::k8in16:
      return ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu);
    case Endian::k8in32:
      return (v << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
    case Endian::k16in32:
      return (v << 16) | (v >> 16);
    default:
      return v;
  }
}
// A 16-bit unit read on its own: only 8-in-16 changes it. The other modes
// move 16-bit units within their 32-bit word, so such data is read by words.
constexpr uint16_t SwapUnit16(uint16_t v, Endian endian) {
  return endian == Endian::k8in16 ? static_cast<uint16_t>((v << 8) | (v >> 8)) : v;
}

// RB_MODECONTROL bits 0-2.
enum class ModeControl : uint32_t {
  kIgnore = 0,
  kColorDepth = 4,
  kDepth = 5,
  kCopy = 6,
};

// RB_SURFACE_INFO bits 16-17.
enum class MsaaSamples : uint32_t {
  k1X = 0,
  k2X = 1,
  k4X = 2,
};

// RB_DEPTH_INFO bit 16.
enum class DepthRenderTargetFormat : uint32_t {
  kD24S8 = 0,
  kD24FS8 = 1,  // 24-bit float depth (4-bit exponent, 20-bit mantissa)
};

// RB_COLOR_INFO bits 16-19.
enum class ColorRenderTargetFormat : uint32_t {
  k_8_8_8_8 = 0,
  k_8_8_8_8_GAMMA = 1,
  k_2_10_10_10 = 2,
  k_2_10_10_10_FLOAT = 3,
  k_16_16 = 4,
  k_16_16_16_16 = 5,
  k_16_16_FLOAT = 6,
  k_16_16_16_16_FLOAT = 7,
  k_2_10_10_10_AS_10_10_10_10 = 10,
  k_2_10_10_10_FLOAT_AS_16_16_16_16 = 12,
  k_32_FLOAT = 14,
  k_32_32_FLOAT = 15,
};

// Fetch constant word 1 bits 0-5 (textures).
enum class TextureFormat : uint32_t {
  k_1_REVERSE = 0,
  k_1 = 1,
  k_8 = 2,
  k_1_5_5_5 = 3,
  k_5_6_5 = 4,
  k_6_5_5 = 5,
  k_8_8_8_8 = 6,
  k_2_10_10_10 = 7,
  k_8_A = 8,
  k_8_B = 9,
  k_8_8 = 10,
  k_Cr_Y1_Cb_Y0_REP = 11,
  k_Y1_Cr_Y0_Cb_REP = 12,
  k_16_16_EDRAM = 13,
  k_8_8_8_8_A = 14,
  k_4_4_4_4 = 15,
  k_10_11_11 = 16,
  k_11_11_10 = 17,
  k_DXT1 = 18,
  k_DXT2_3 = 19,
  k_DXT4_5 = 20,
  k_16_16_16_16_EDRAM = 21,
  k_24_8 = 22,
  k_24_8_FLOAT = 23,
  k_16 = 24,
  k_16_16 = 25,
  k_16_16_16_16 = 26,
  k_16_EXPAND = 27,
  k_16_16_EXPAND = 28,
  k_16_16_16_16_EXPAND = 29,
  k_16_FLOAT = 30,
  k_16_16_FLOAT = 31,
  k_16_16_16_16_FLOAT = 32,
  k_32 = 33,
  k_32_32 = 34,
  k_32_32_32_32 = 35,
  k_32_FLOAT = 36,
  k_32_32_FLOAT = 37,
  k_32_32_32_32_FLOAT = 38,
  k_32_AS_8 = 39,
  k_32_AS_8_8 = 40,
  k_16_MPEG = 41,
  k_16_16_MPEG = 42,
  k_8_INTERLACED = 43,
  k_32_AS_8_INTERLACED = 44,
  k_32_AS_8_8_INTERLACED = 45,
  k_16_INTERLACED = 46,
  k_16_MPEG_INTERLACED = 47,
  k_16_16_MPEG_INTERLACED = 48,
  k_DXN = 49,
  k_8_8_8_8_AS_16_16_16_16 = 50,
  k_DXT1_AS_16_16_16_16 = 51,
  k_DXT2_3_AS_16_16_16_16 = 52,
  k_DXT4_5_AS_16_16_16_16 = 53,
  k_2_10_10_10_AS_16_16_16_16 = 54,
  k_10_11_11_AS_16_16_16_16 = 55,
  k_11_11_10_AS_16_16_16_16 = 56,
  k_32_32_32_FLOAT = 57,
  k_DXT3A = 58,
  k_DXT5A = 59,
  k_CTX1 = 60,
  k_DXT3A_AS_1_1_1_1 = 61,
  k_8_8_8_8_GAMMA_EDRAM = 62,
  k_2_10_10_10_FLOAT_EDRAM = 63,
};
inline constexpr uint32_t kTextureFormatCount = 64;

// Fetch constant word 5 bits 9-10.
enum class DataDimension : uint32_t {
  k1D = 0,
  k2DOrStacked = 1,
  k3D = 2,
  kCube = 3,
};

// Fetch constant word 0 bits 0-1.
enum class FetchConstantType : uint32_t {
  kInvalidTexture = 0,
  kInvalidVertex = 1,
  kTexture = 2,
  kVertex = 3,
};

// Clamp modes of the fetch constant (word 0 bits 10-12, 13-15, 16-18).
enum class ClampMode : uint32_t {
  kRepeat = 0,
  kMirroredRepeat = 1,
  kClampToEdge = 2,
  kMirrorClampToEdge = 3,
  kClampToHalfway = 4,
  kMirrorClampToHalfway = 5,
  kClampToBorder = 6,
  kMirrorClampToBorder = 7,
};

// Texture filters (fetch constant and fetch instruction).
enum class TextureFilter : uint32_t {
  kPoint = 0,
  kLinear = 1,
  kBaseMap = 2,
  kUseFetchConst = 3,
};

// Texture component sign (fetch constant word 0 bits 2-9, two bits each).
enum class TextureSign : uint32_t {
  kUnsigned = 0,
  kSigned = 1,
  kUnsignedBiased = 2,
  kGamma = 3,
};

// Comparison functions (depth, stencil, alpha test): never, less, equal,
// less-equal, greater, not-equal, greater-equal, always.
enum class CompareFunction : uint32_t {
  kNever = 0,
  kLess = 1,
  kEqual = 2,
  kLessEqual = 3,
  kGreater = 4,
  kNotEqual = 5,
  kGreaterEqual = 6,
  kAlways = 7,
};

// PA_SU_SC_MODE_CNTL polygon types (bits 5-7 front, 8-10 back).
enum class PolygonType : uint32_t {
  kPoints = 0,
  kLines = 1,
  kTriangles = 2,
};

}  // namespace rex::graphics::xenos
