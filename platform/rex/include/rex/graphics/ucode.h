// The Xenos GPU's shader microcode: the bit layout of its control-flow, ALU
// and fetch instructions, and their opcodes.
//
// A program is a sequence of 96-bit slots (three dwords, host byte order
// here). Control-flow instructions are 48 bits wide and come two to a slot at
// the start of the program; exec instructions name the slots of their ALU and
// fetch instructions by slot index from the program's start.
//
// These are plain decoders of dwords; nothing here checks that an address is
// inside the program (the analysis does).
#pragma once
#include <cstdint>

namespace rex::graphics::ucode {

inline constexpr uint32_t Bits(uint64_t value, uint32_t first, uint32_t count) {
  return uint32_t((value >> first) & ((uint64_t(1) << count) - 1));
}

// ---------------------------------------------------------------- control flow

enum class ControlFlowOpcode : uint32_t {
  kNop = 0,
  kExec = 1,
  kExecEnd = 2,
  kCondExec = 3,
  kCondExecEnd = 4,
  kCondExecPred = 5,
  kCondExecPredEnd = 6,
  kLoopStart = 7,
  kLoopEnd = 8,
  kCondCall = 9,
  kReturn = 10,
  kCondJmp = 11,
  kAlloc = 12,
  kCondExecPredClean = 13,
  kCondExecPredCleanEnd = 14,
  kMarkVsFetchDone = 15,
};

enum class AllocType : uint32_t {
  kNone = 0,
  kVsPosition = 1,
  kInterpolatorsOrColors = 2,  // interpolators in a vertex shader, colours in a pixel shader
  kMemory = 3,
};

// One 48-bit control-flow instruction in the low bits of a 64-bit word.
struct ControlFlowInstruction {
  uint64_t bits = 0;

  ControlFlowOpcode opcode() const { return ControlFlowOpcode(Bits(bits, 44, 4)); }
  // Exec family (exec, cond exec on a bool constant or the predicate).
  uint32_t exec_address() const { return Bits(bits, 0, 12); }
  uint32_t exec_count() const { return Bits(bits, 12, 3); }
  bool exec_yield() const { return Bits(bits, 15, 1); }
  // Two bits per instruction: bit 0 set for a fetch, bit 1 for serialize.
  uint32_t exec_sequence() const { return Bits(bits, 16, 12); }
  bool exec_is_predicate_clean() const { return Bits(bits, 41, 1); }
  uint32_t bool_address() const { return Bits(bits, 34, 8); }
  bool condition() const { return Bits(bits, 42, 1); }
  // Loops, calls and jumps: a 13-bit control-flow instruction index.
  uint32_t target_address() const { return Bits(bits, 0, 13); }
  bool loop_is_repeat() const { return Bits(bits, 13, 1); }
  uint32_t loop_id() const { return Bits(bits, 16, 5); }
  bool loop_is_predicated_break() const { return Bits(bits, 21, 1); }
  bool jump_is_unconditional() const { return Bits(bits, 13, 1); }
  bool jump_is_predicated() const { return Bits(bits, 14, 1); }
  bool jump_direction() const { return Bits(bits, 32, 1); }
  uint32_t alloc_size() const { return Bits(bits, 0, 3); }
  AllocType alloc_type() const { return AllocType(Bits(bits, 41, 2)); }
  bool alloc_is_unserialized() const { return Bits(bits, 40, 1); }
};

// Control-flow instruction `which` (0 or 1) of the slot whose three dwords
// start at `dwords`.
inline ControlFlowInstruction ControlFlowFromSlot(const uint32_t* dwords, uint32_t which) {
  const uint64_t d0 = dwords[0], d1 = dwords[1], d2 = dwords[2];
  if (which == 0) return {d0 | ((d1 & 0xFFFF) << 32)};
  return {(d1 >> 16) | (d2 << 16)};
}

// ---------------------------------------------------------------- ALU

enum class AluVectorOpcode : uint32_t {
  kAdd = 0,
  kMul = 1,
  kMax = 2,
  kMin = 3,
  kSeq = 4,
  kSgt = 5,
  kSge = 6,
  kSne = 7,
  kFrc = 8,
  kTrunc = 9,
  kFloor = 10,
  kMad = 11,
  kCndEq = 12,
  kCndGe = 13,
  kCndGt = 14,
  kDp4 = 15,
  kDp3 = 16,
  kDp2Add = 17,
  kCube = 18,
  kMax4 = 19,
  kSetpEqPush = 20,
  kSetpNePush = 21,
  kSetpGtPush = 22,
  kSetpGePush = 23,
  kKillEq = 24,
  kKillGt = 25,
  kKillGe = 26,
  kKillNe = 27,
  kDst = 28,
  kMova = 29,
};
inline constexpr uint32_t kAluVectorOpcodeCount = 30;

enum class AluScalarOpcode : uint32_t {
  kAdds = 0,
  kAddsPrev = 1,
  kMuls = 2,
  kMulsPrev = 3,
  kMulsPrev2 = 4,
  kMaxs = 5,
  kMins = 6,
  kSeqs = 7,
  kSgts = 8,
  kSges = 9,
  kSnes = 10,
  kFrcs = 11,
  kTruncs = 12,
  kFloors = 13,
  kExp = 14,
  kLogc = 15,
  kLog = 16,
  kRcpc = 17,
  kRcpf = 18,
  kRcp = 19,
  kRsqc = 20,
  kRsqf = 21,
  kRsq = 22,
  kMaxAs = 23,
  kMaxAsf = 24,
  kSubs = 25,
  kSubsPrev = 26,
  kSetpEq = 27,
  kSetpNe = 28,
  kSetpGt = 29,
  kSetpGe = 30,
  kSetpInv = 31,
  kSetpPop = 32,
  kSetpClr = 33,
  kSetpRstr = 34,
  kKillsEq = 35,
  kKillsGt = 36,
  kKillsGe = 37,
  kKillsNe = 38,
  kKillsOne = 39,
  kSqrt = 40,
  kUnused41 = 41,
  kMulsc0 = 42,
  kMulsc1 = 43,
  kAddsc0 = 44,
  kAddsc1 = 45,
  kSubsc0 = 46,
  kSubsc1 = 47,
  kSin = 48,
  kCos = 49,
  kRetainPrev = 50,
};
inline constexpr uint32_t kAluScalarOpcodeCount = 51;

// Number of vector sources (src1, src2, src3 in that order).
inline uint32_t VectorOperandCount(AluVectorOpcode op) {
  switch (op) {
    case AluVectorOpcode::kFrc:
    case AluVectorOpcode::kTrunc:
    case AluVectorOpcode::kFloor:
    case AluVectorOpcode::kMax4:
    case AluVectorOpcode::kMova:
      return 1;
    case AluVectorOpcode::kMad:
    case AluVectorOpcode::kCndEq:
    case AluVectorOpcode::kCndGe:
    case AluVectorOpcode::kCndGt:
    case AluVectorOpcode::kDp2Add:
      return 3;
    default:
      return 2;
  }
}

// Number of components a scalar operation reads from src3: a (swizzle slot 3)
// and b (swizzle slot 0). 0 for the operations that read only the previous
// scalar result or nothing.
inline uint32_t ScalarOperandComponents(AluScalarOpcode op) {
  switch (op) {
    case AluScalarOpcode::kAdds:
    case AluScalarOpcode::kMuls:
    case AluScalarOpcode::kMulsPrev2:
    case AluScalarOpcode::kMaxs:
    case AluScalarOpcode::kMins:
    case AluScalarOpcode::kSubs:
    case AluScalarOpcode::kMaxAs:
    case AluScalarOpcode::kMaxAsf:
      return 2;
    case AluScalarOpcode::kSetpClr:
    case AluScalarOpcode::kRetainPrev:
    case AluScalarOpcode::kUnused41:
      return 0;
    default:
      return 1;
  }
}

inline bool IsScalarConstantOperation(AluScalarOpcode op) {
  return op >= AluScalarOpcode::kMulsc0 && op <= AluScalarOpcode::kSubsc1;
}

// Export register numbers (ALU destinations when export_data is set).
namespace export_reg {
inline constexpr uint32_t kInterpolator0 = 0;   // vertex shader: o0 - o15
inline constexpr uint32_t kColor0 = 0;          // pixel shader: oC0 - oC3
inline constexpr uint32_t kExportAddress = 32;  // eA
inline constexpr uint32_t kExportData0 = 33;    // eM0 - eM4
inline constexpr uint32_t kExportData4 = 37;
inline constexpr uint32_t kDepth = 61;          // pixel shader: oDepth (x)
inline constexpr uint32_t kPosition = 62;       // vertex shader: oPos
inline constexpr uint32_t kPointSizeEdgeKill = 63;  // vertex shader: point size (x), edge flag (y), kill (z)
}  // namespace export_reg

struct AluInstruction {
  uint32_t d0 = 0, d1 = 0, d2 = 0;

  uint32_t vector_dest() const { return Bits(d0, 0, 6); }
  bool vector_dest_relative() const { return Bits(d0, 6, 1); }
  bool abs_constants() const { return Bits(d0, 7, 1); }
  uint32_t scalar_dest() const { return Bits(d0, 8, 6); }
  bool scalar_dest_relative() const { return Bits(d0, 14, 1); }
  bool export_data() const { return Bits(d0, 15, 1); }
  uint32_t vector_write_mask() const { return Bits(d0, 16, 4); }
  uint32_t scalar_write_mask() const { return Bits(d0, 20, 4); }
  bool vector_clamp() const { return Bits(d0, 24, 1); }
  bool scalar_clamp() const { return Bits(d0, 25, 1); }
  uint32_t scalar_opcode_raw() const { return Bits(d0, 26, 6); }

  // Sources are numbered 1 to 3.
  uint32_t src_swizzle(uint32_t i) const { return Bits(d1, 8 * (3 - i), 8); }
  bool src_negate(uint32_t i) const { return Bits(d1, 24 + (3 - i), 1); }
  bool pred_condition() const { return Bits(d1, 27, 1); }
  bool is_predicated() const { return Bits(d1, 28, 1); }
  bool address_absolute() const { return Bits(d1, 29, 1); }
  bool const_1_relative() const { return Bits(d1, 30, 1); }
  bool const_0_relative() const { return Bits(d1, 31, 1); }

  uint32_t src_reg(uint32_t i) const { return Bits(d2, 8 * (3 - i), 8); }
  uint32_t vector_opcode_raw() const { return Bits(d2, 24, 5); }
  // True: the source is a temporary register; false: a float constant.
  bool src_is_temp(uint32_t i) const { return Bits(d2, 29 + (3 - i), 1); }
};

// ---------------------------------------------------------------- fetch

enum class FetchOpcode : uint32_t {
  kVertexFetch = 0,
  kTextureFetch = 1,
  kGetTextureBorderColorFrac = 16,
  kGetTextureComputedLod = 17,
  kGetTextureGradients = 18,
  kGetTextureWeights = 19,
  kSetTextureLod = 24,
  kSetTextureGradientsHorz = 25,
  kSetTextureGradientsVert = 26,
};

enum class TextureDimension : uint32_t { k1D = 0, k2D = 1, k3DOrStacked = 2, kCube = 3 };

enum class TextureFilter : uint32_t { kPoint = 0, kLinear = 1, kBaseMap = 2, kUseFetchConst = 3 };

// Anisotropic filter: 0 off, 1-5 max 1:1 to 16:1, 7 from the fetch constant.
enum class AnisoFilter : uint32_t { kDisabled = 0, kMax1 = 1, kMax2 = 2, kMax4 = 3, kMax8 = 4, kMax16 = 5,
                                    kUseFetchConst = 7 };

enum class VertexFormat : uint32_t {
  kUndefined = 0,
  k_8_8_8_8 = 6,
  k_2_10_10_10 = 7,
  k_10_11_11 = 16,
  k_11_11_10 = 17,
  k_16_16 = 25,
  k_16_16_16_16 = 26,
  k_16_16_FLOAT = 31,
  k_16_16_16_16_FLOAT = 32,
  k_32 = 33,
  k_32_32 = 34,
  k_32_32_32_32 = 35,
  k_32_FLOAT = 36,
  k_32_32_FLOAT = 37,
  k_32_32_32_32_FLOAT = 38,
  k_32_32_32_FLOAT = 57,
};

// Dwords one vertex element of the format takes; 0 for an unknown format.
inline uint32_t VertexFormatDwords(VertexFormat f) {
  switch (f) {
    case VertexFormat::k_8_8_8_8:
    case VertexFormat::k_2_10_10_10:
    case VertexFormat::k_10_11_11:
    case VertexFormat::k_11_11_10:
    case VertexFormat::k_16_16:
    case VertexFormat::k_16_16_FLOAT:
    case VertexFormat::k_32:
    case VertexFormat::k_32_FLOAT:
      return 1;
    case VertexFormat::k_16_16_16_16:
    case VertexFormat::k_16_16_16_16_FLOAT:
    case VertexFormat::k_32_32:
    case VertexFormat::k_32_32_FLOAT:
      return 2;
    case VertexFormat::k_32_32_32_FLOAT:
      return 3;
    case VertexFormat::k_32_32_32_32:
    case VertexFormat::k_32_32_32_32_FLOAT:
      return 4;
    default:
      return 0;
  }
}

// Components the format holds (the rest read as 0, and 1 for w).
inline uint32_t VertexFormatComponents(VertexFormat f) {
  switch (f) {
    case VertexFormat::k_32:
    case VertexFormat::k_32_FLOAT:
      return 1;
    case VertexFormat::k_16_16:
    case VertexFormat::k_16_16_FLOAT:
    case VertexFormat::k_32_32:
    case VertexFormat::k_32_32_FLOAT:
      return 2;
    case VertexFormat::k_10_11_11:
    case VertexFormat::k_11_11_10:
    case VertexFormat::k_32_32_32_FLOAT:
      return 3;
    case VertexFormat::k_8_8_8_8:
    case VertexFormat::k_2_10_10_10:
    case VertexFormat::k_16_16_16_16:
    case VertexFormat::k_16_16_16_16_FLOAT:
    case VertexFormat::k_32_32_32_32:
    case VertexFormat::k_32_32_32_32_FLOAT:
      return 4;
    default:
      return 0;
  }
}

// Fields shared by vertex and texture fetches.
struct FetchInstruction {
  uint32_t d0 = 0, d1 = 0, d2 = 0;

  uint32_t opcode_raw() const { return Bits(d0, 0, 5); }
  uint32_t src_reg() const { return Bits(d0, 5, 6); }
  bool src_relative() const { return Bits(d0, 11, 1); }
  uint32_t dst_reg() const { return Bits(d0, 12, 6); }
  bool dst_relative() const { return Bits(d0, 18, 1); }
  uint32_t const_index() const { return Bits(d0, 20, 5); }
  // Three bits per destination component: 0-3 x-w, 4 zero, 5 one, 7 keep.
  uint32_t dst_swizzle() const { return Bits(d1, 0, 12); }
  bool is_predicated() const { return Bits(d1, 31, 1); }
  bool pred_condition() const { return Bits(d2, 31, 1); }
};

struct VertexFetchInstruction : FetchInstruction {
  bool must_be_one() const { return Bits(d0, 19, 1); }
  uint32_t const_index_select() const { return Bits(d0, 25, 2); }
  uint32_t prefetch_count() const { return Bits(d0, 27, 3); }
  uint32_t src_swizzle() const { return Bits(d0, 30, 2); }
  bool is_signed() const { return Bits(d1, 12, 1); }
  bool is_integer() const { return Bits(d1, 13, 1); }  // else normalised to [0, 1] / [-1, 1]
  bool signed_rf_mode_no_zero() const { return Bits(d1, 14, 1); }
  bool is_index_rounded() const { return Bits(d1, 15, 1); }
  VertexFormat format() const { return VertexFormat(Bits(d1, 16, 6)); }
  int32_t exp_adjust() const { return int32_t(d1 << 2) >> 26; }  // bits 24-29, signed
  bool is_mini_fetch() const { return Bits(d1, 30, 1); }
  uint32_t stride() const { return Bits(d2, 0, 8); }            // dwords
  int32_t offset() const { return int32_t(d2 << 1) >> 9; }      // bits 8-30, signed dwords
  // The vertex fetch constant (0-95): three per fetch-constant slot.
  uint32_t fetch_constant() const { return const_index() * 3 + const_index_select(); }
};

struct TextureFetchInstruction : FetchInstruction {
  bool fetch_valid_only() const { return Bits(d0, 19, 1); }
  bool unnormalized_coordinates() const { return Bits(d0, 25, 1); }
  // Two bits per source component x, y, z (absolute component index).
  uint32_t src_swizzle() const { return Bits(d0, 26, 6); }
  TextureFilter mag_filter() const { return TextureFilter(Bits(d1, 12, 2)); }
  TextureFilter min_filter() const { return TextureFilter(Bits(d1, 14, 2)); }
  TextureFilter mip_filter() const { return TextureFilter(Bits(d1, 16, 2)); }
  AnisoFilter aniso_filter() const { return AnisoFilter(Bits(d1, 18, 3)); }
  TextureFilter vol_mag_filter() const { return TextureFilter(Bits(d1, 24, 2)); }
  TextureFilter vol_min_filter() const { return TextureFilter(Bits(d1, 26, 2)); }
  bool use_computed_lod() const { return Bits(d1, 28, 1); }
  bool use_register_lod() const { return Bits(d1, 29, 1); }
  bool use_register_gradients() const { return Bits(d2, 0, 1); }
  // Signed 7 bits in sixteenths of a mip level.
  int32_t lod_bias_sixteenths() const { return int32_t(d2 << 23) >> 25; }
  TextureDimension dimension() const { return TextureDimension(Bits(d2, 14, 2)); }
  // Signed 5 bits in half texels.
  int32_t offset_x_halves() const { return int32_t(d2 << 11) >> 27; }
  int32_t offset_y_halves() const { return int32_t(d2 << 6) >> 27; }
  int32_t offset_z_halves() const { return int32_t(d2 << 1) >> 27; }
};

}  // namespace rex::graphics::ucode
