// The Xenos GPU's register information: index and name of the registers the
// program names in its diagnostics. The register space has 0x5003 registers.
#pragma once
#include <cstddef>
#include <cstdint>

namespace rex::graphics {

// Numbers the GPU registers, so the code that stores register writes and the code that reads a
// draw's state agree on the slot of each value. RegisterFile sizes its array with the count below
// and indexes it without a bounds check, so valid numbers run from 0 to 0x5002 and any other index
// must be kept out by the caller. The constants in reg serve code that knows its register at
// compile time; the RegisterInfo table and RegisterNameOf turn a number into a name at run time.
inline constexpr uint32_t kRegisterCount = 0x5003;

// A register without an entry is still usable: validity comes from kRegisterCount, not from this
// table.
struct RegisterInfo {
  uint32_t index;
  uint32_t kind;  // 0 for every entry
  const char* name;
};

// The table, sorted by index; no index occurs twice.
const RegisterInfo* RegisterInfos(size_t* count);
// The register's name, or null when the table has none.
const char* RegisterNameOf(uint32_t index);

namespace reg {
inline constexpr uint32_t RB_SURFACE_INFO = 0x2000;
inline constexpr uint32_t RB_COLOR_INFO = 0x2001;
inline constexpr uint32_t RB_DEPTH_INFO = 0x2002;
// The colour targets are not contiguous, because RB_DEPTH_INFO sits between targets 0 and 1.
// Target 0 is 0x2001 and target i from 1 to 3 is 0x2002 + i, so target 3 is 0x2005.
inline constexpr uint32_t RB_COLOR1_INFO = 0x2003;
inline constexpr uint32_t RB_COLOR2_INFO = 0x2004;
inline constexpr uint32_t RB_COLOR3_INFO = 0x2005;
inline constexpr uint32_t PA_SC_SCREEN_SCISSOR_TL = 0x200E;
inline constexpr uint32_t PA_SC_SCREEN_SCISSOR_BR = 0x200F;
inline constexpr uint32_t PA_SC_WINDOW_OFFSET = 0x2080;
inline constexpr uint32_t PA_SC_WINDOW_SCISSOR_TL = 0x2081;
inline constexpr uint32_t PA_SC_WINDOW_SCISSOR_BR = 0x2082;
inline constexpr uint32_t VGT_MAX_VTX_INDX = 0x2100;
inline constexpr uint32_t VGT_MIN_VTX_INDX = 0x2101;
inline constexpr uint32_t VGT_INDX_OFFSET = 0x2102;
inline constexpr uint32_t VGT_MULTI_PRIM_IB_RESET_INDX = 0x2103;
// One register serves all four targets, 4 bits each: target 2 has bits 8-11.
inline constexpr uint32_t RB_COLOR_MASK = 0x2104;
inline constexpr uint32_t RB_BLEND_RED = 0x2105;
inline constexpr uint32_t RB_BLEND_GREEN = 0x2106;
inline constexpr uint32_t RB_BLEND_BLUE = 0x2107;
inline constexpr uint32_t RB_BLEND_ALPHA = 0x2108;
inline constexpr uint32_t RB_STENCILREFMASK = 0x210C;
inline constexpr uint32_t RB_STENCILREFMASK_BF = 0x210D;
inline constexpr uint32_t RB_ALPHA_REF = 0x210E;
// The viewport registers hold float bits, so read them with RegisterFile::AsFloat. Scale and
// offset alternate by axis: axis i has its scale at 0x210F + 2 i and its offset one above, so z (i
// = 2) uses 0x2113 and 0x2114.
inline constexpr uint32_t PA_CL_VPORT_XSCALE = 0x210F;
inline constexpr uint32_t PA_CL_VPORT_XOFFSET = 0x2110;
inline constexpr uint32_t PA_CL_VPORT_YSCALE = 0x2111;
inline constexpr uint32_t PA_CL_VPORT_YOFFSET = 0x2112;
inline constexpr uint32_t PA_CL_VPORT_ZSCALE = 0x2113;
inline constexpr uint32_t PA_CL_VPORT_ZOFFSET = 0x2114;
inline constexpr uint32_t SQ_PROGRAM_CNTL = 0x2180;
inline constexpr uint32_t SQ_CONTEXT_MISC = 0x2181;
inline constexpr uint32_t SQ_INTERPOLATOR_CNTL = 0x2182;
inline constexpr uint32_t VGT_DMA_BASE = 0x21FA;
inline constexpr uint32_t VGT_DMA_SIZE = 0x21FB;
inline constexpr uint32_t VGT_DRAW_INITIATOR = 0x21FC;
inline constexpr uint32_t RB_DEPTHCONTROL = 0x2200;
inline constexpr uint32_t RB_BLENDCONTROL0 = 0x2201;
inline constexpr uint32_t RB_COLORCONTROL = 0x2202;
inline constexpr uint32_t PA_CL_CLIP_CNTL = 0x2204;
inline constexpr uint32_t PA_SU_SC_MODE_CNTL = 0x2205;
inline constexpr uint32_t PA_CL_VTE_CNTL = 0x2206;
inline constexpr uint32_t RB_MODECONTROL = 0x2208;
// Blend control also breaks after target 0: target i from 1 to 3 is 0x2208 + i, not
// RB_BLENDCONTROL0 + i, which would hit RB_COLORCONTROL for target 1.
inline constexpr uint32_t RB_BLENDCONTROL1 = 0x2209;
inline constexpr uint32_t RB_BLENDCONTROL2 = 0x220A;
inline constexpr uint32_t RB_BLENDCONTROL3 = 0x220B;
inline constexpr uint32_t PA_SU_POINT_SIZE = 0x2280;
inline constexpr uint32_t PA_SU_POINT_MINMAX = 0x2281;
inline constexpr uint32_t PA_SU_LINE_CNTL = 0x2282;
inline constexpr uint32_t VGT_OUTPUT_PATH_CNTL = 0x2284;
inline constexpr uint32_t VGT_HOS_CNTL = 0x2285;
inline constexpr uint32_t VGT_HOS_MAX_TESS_LEVEL = 0x2286;
inline constexpr uint32_t VGT_HOS_MIN_TESS_LEVEL = 0x2287;
inline constexpr uint32_t PA_SC_LINE_CNTL = 0x2300;
inline constexpr uint32_t PA_SC_AA_CONFIG = 0x2301;
inline constexpr uint32_t PA_SU_VTX_CNTL = 0x2302;
inline constexpr uint32_t PA_CL_GB_VERT_CLIP_ADJ = 0x2303;
inline constexpr uint32_t PA_CL_GB_VERT_DISC_ADJ = 0x2304;
inline constexpr uint32_t PA_CL_GB_HORZ_CLIP_ADJ = 0x2305;
inline constexpr uint32_t PA_CL_GB_HORZ_DISC_ADJ = 0x2306;
inline constexpr uint32_t SQ_VS_CONST = 0x2307;
inline constexpr uint32_t SQ_PS_CONST = 0x2308;
inline constexpr uint32_t PA_SC_AA_MASK = 0x2312;
inline constexpr uint32_t RB_COPY_CONTROL = 0x2318;
inline constexpr uint32_t RB_COPY_DEST_BASE = 0x2319;
inline constexpr uint32_t RB_COPY_DEST_PITCH = 0x231A;
inline constexpr uint32_t RB_COPY_DEST_INFO = 0x231B;
inline constexpr uint32_t RB_DEPTH_CLEAR = 0x231D;
inline constexpr uint32_t RB_COPY_SURFACE_SLICE = 0x2323;
inline constexpr uint32_t RB_SAMPLE_COUNT_ADDR = 0x2325;
inline constexpr uint32_t PA_SU_POLY_OFFSET_FRONT_SCALE = 0x2380;
inline constexpr uint32_t PA_SU_POLY_OFFSET_FRONT_OFFSET = 0x2381;
inline constexpr uint32_t PA_SU_POLY_OFFSET_BACK_SCALE = 0x2382;
inline constexpr uint32_t PA_SU_POLY_OFFSET_BACK_OFFSET = 0x2383;
// Four registers a constant, x to w: component c of constant n is at 0x4000 + 4 n + c, so the y of
// constant 10 is 0x4029. Constant 256 therefore starts at 0x4400.
inline constexpr uint32_t SHADER_CONSTANT_000_X = 0x4000;
inline constexpr uint32_t SHADER_CONSTANT_256_X = 0x4400;
inline constexpr uint32_t SHADER_CONSTANT_FETCH_00_0 = 0x4800;
// Bools are packed 32 to a register: bool b is bit b % 32 of 0x4900 + b / 32, so bool 40 is bit 8
// of 0x4901. The eight registers before the loop constants hold 256 bools.
inline constexpr uint32_t SHADER_CONSTANT_BOOL_000_031 = 0x4900;
inline constexpr uint32_t SHADER_CONSTANT_LOOP_00 = 0x4908;
}  // namespace reg

}  // namespace rex::graphics
