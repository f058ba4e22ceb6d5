// The Xenos GPU's register information: index and name of the registers the
// program names in its diagnostics. The register space has 0x5003 registers.
#pragma once
#include <cstddef>
#include <cstdint>

namespace rex::graphics {

inline constexpr uint32_t kRegisterCount = 0x5003;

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
inline constexpr uint32_t VGT_INDX_OFFSET = 0x2102;
inline constexpr uint32_t SQ_PROGRAM_CNTL = 0x2180;
inline constexpr uint32_t SQ_CONTEXT_MISC = 0x2181;
inline constexpr uint32_t SQ_INTERPOLATOR_CNTL = 0x2182;
inline constexpr uint32_t VGT_DMA_BASE = 0x21FA;
inline constexpr uint32_t VGT_DMA_SIZE = 0x21FB;
inline constexpr uint32_t VGT_DRAW_INITIATOR = 0x21FC;
inline constexpr uint32_t RB_MODECONTROL = 0x2208;
inline constexpr uint32_t SQ_VS_CONST = 0x2307;
inline constexpr uint32_t SQ_PS_CONST = 0x2308;
inline constexpr uint32_t RB_COPY_CONTROL = 0x2318;
inline constexpr uint32_t RB_COPY_DEST_BASE = 0x2319;
inline constexpr uint32_t RB_COPY_DEST_PITCH = 0x231A;
inline constexpr uint32_t RB_COPY_DEST_INFO = 0x231B;
inline constexpr uint32_t RB_DEPTH_CLEAR = 0x231D;
inline constexpr uint32_t RB_SAMPLE_COUNT_ADDR = 0x2325;
inline constexpr uint32_t SHADER_CONSTANT_000_X = 0x4000;
inline constexpr uint32_t SHADER_CONSTANT_FETCH_00_0 = 0x4800;
inline constexpr uint32_t SHADER_CONSTANT_BOOL_000_031 = 0x4900;
inline constexpr uint32_t SHADER_CONSTANT_LOOP_00 = 0x4908;
}  // namespace reg

}  // namespace rex::graphics
