// The register information table: sorted and unique, every register of the
// render state blocks the game's device shadows has a name, and the named
// constants the code uses agree with the table.
#include "rex/graphics/registers.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace rex::graphics;

// Looks at the table from three sides: the raw array for order and duplicates, lookups by index
// over whole ranges, and the reg constants against the names they are spelled with. RegisterInfos
// gives the array and its length, while RegisterNameOf answers for one index and gives null where
// the table has no entry. The tests share no state, so they can run in any order.
TEST(RegisterTable, SortedUniqueAndInsideTheRegisterSpace) {
  size_t count = 0;
  const RegisterInfo* infos = RegisterInfos(&count);
  ASSERT_GT(count, 0u);
  std::set<std::string> names;
  for (size_t i = 0; i < count; ++i) {
    EXPECT_LT(infos[i].index, kRegisterCount);
    EXPECT_EQ(infos[i].kind, 0u);
    // The first entry has no predecessor. Strictly rising neighbours prove both the sorting and
    // that no index occurs twice.
    if (i) {
      EXPECT_LT(infos[i - 1].index, infos[i].index) << "entry " << i;
    }
    EXPECT_TRUE(names.insert(infos[i].name).second) << infos[i].name << " twice";
  }
}

TEST(RegisterTable, EveryShadowedRenderStateRegisterHasAName) {
  // The blocks the game's device keeps a copy of (first register, count).
  const std::pair<uint32_t, uint32_t> blocks[] = {{0x2000, 16}, {0x2100, 21}, {0x2180, 5}, {0x2200, 12},
                                                  {0x2280, 21}, {0x2300, 38}, {0x2380, 8}};
  size_t total = 0;
  for (auto [first, count] : blocks) {
    for (uint32_t r = first; r < first + count; ++r, ++total) EXPECT_NE(RegisterNameOf(r), nullptr) << std::hex << r;
  }
  // 16 + 21 + 5 + 12 + 21 + 38 + 8 = 121, so a mistyped block size shows up even if its registers
  // all have names.
  EXPECT_EQ(total, 121u);
  // Constants: every float, fetch, bool and loop register.
  EXPECT_STREQ(RegisterNameOf(0x4000), "SHADER_CONSTANT_000_X");
  // Four registers per constant: 0x4000 + 511 * 4 + 3 = 0x47FF.
  EXPECT_STREQ(RegisterNameOf(0x47FF), "SHADER_CONSTANT_511_W");
  // Six registers per fetch constant: 31 * 6 + 5 = 0xBF above 0x4800.
  EXPECT_STREQ(RegisterNameOf(0x48BF), "SHADER_CONSTANT_FETCH_31_5");
  EXPECT_STREQ(RegisterNameOf(0x4907), "SHADER_CONSTANT_BOOL_224_255");
  EXPECT_STREQ(RegisterNameOf(0x4927), "SHADER_CONSTANT_LOOP_31");
  EXPECT_EQ(RegisterNameOf(0x5002), nullptr);
}

TEST(RegisterTable, NamedConstantsMatchTheTable) {
  // The macro makes both fields from one token, so a constant with a wrong index finds another
  // name or null.
  struct Case {
    uint32_t index;
    const char* name;
  } cases[] = {
#define R(n) {reg::n, #n}
      R(RB_SURFACE_INFO),        R(RB_COLOR_INFO),           R(RB_DEPTH_INFO),          R(RB_COLOR3_INFO),
      R(PA_SC_WINDOW_OFFSET),    R(PA_SC_WINDOW_SCISSOR_TL), R(PA_SC_WINDOW_SCISSOR_BR), R(VGT_MULTI_PRIM_IB_RESET_INDX),
      R(RB_STENCILREFMASK),      R(RB_STENCILREFMASK_BF),    R(RB_ALPHA_REF),            R(PA_CL_VPORT_ZOFFSET),
      R(SQ_PROGRAM_CNTL),        R(SQ_CONTEXT_MISC),         R(SQ_INTERPOLATOR_CNTL),    R(VGT_DMA_BASE),
      R(VGT_DMA_SIZE),           R(VGT_DRAW_INITIATOR),      R(RB_DEPTHCONTROL),         R(RB_BLENDCONTROL0),
      R(RB_COLORCONTROL),        R(PA_CL_CLIP_CNTL),         R(PA_SU_SC_MODE_CNTL),      R(PA_CL_VTE_CNTL),
      R(RB_MODECONTROL),         R(RB_BLENDCONTROL1),        R(RB_BLENDCONTROL2),        R(RB_BLENDCONTROL3),
      R(PA_SU_POINT_SIZE),       R(PA_SU_POINT_MINMAX),      R(VGT_OUTPUT_PATH_CNTL),    R(VGT_HOS_MAX_TESS_LEVEL),
      R(VGT_HOS_MIN_TESS_LEVEL), R(PA_SU_VTX_CNTL),          R(SQ_VS_CONST),             R(SQ_PS_CONST),
      R(RB_COPY_DEST_INFO),      R(RB_COPY_SURFACE_SLICE),   R(RB_SAMPLE_COUNT_ADDR),    R(PA_SU_POLY_OFFSET_BACK_OFFSET),
#undef R
  };
  for (const Case& c : cases) EXPECT_STREQ(RegisterNameOf(c.index), c.name) << std::hex << c.index;
}

}  // namespace
