/*
 * Builds a table that maps register indices to names and answers lookups from it. The fixed list
 * of render state registers is merged with names generated for the shader constant ranges, then
 * sorted by index. The first call to either public function builds the table, and both read that
 * one instance afterwards. RegisterInfos hands out the whole sorted array, while RegisterNameOf
 * does a binary search in it and so depends on the sort. The name pointers belong to the table, so
 * callers must not free them.
 */
#include "rex/graphics/registers.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace rex::graphics {
namespace {

// Entries may be listed in any order, since BuildTable sorts them together with the generated
// names.
struct Named {
  uint32_t index;
  const char* name;
};

// Every register of the render state blocks the game's device keeps a copy of,
// and every other register the graphics pieces read. A few registers of those
// blocks have no documented name; they carry their block's prefix and their
// index ("SQ_REG_230B") so that reports still say where they belong.
constexpr Named kNamed[] = {
    {0x2000, "RB_SURFACE_INFO"},
    {0x2001, "RB_COLOR_INFO"},
    {0x2002, "RB_DEPTH_INFO"},
    {0x2003, "RB_COLOR1_INFO"},
    {0x2004, "RB_COLOR2_INFO"},
    {0x2005, "RB_COLOR3_INFO"},
    {0x2006, "COHER_DEST_BASE_0"},
    {0x2007, "COHER_DEST_BASE_1"},
    {0x2008, "COHER_DEST_BASE_2"},
    {0x2009, "COHER_DEST_BASE_3"},
    {0x200A, "COHER_DEST_BASE_4"},
    {0x200B, "COHER_DEST_BASE_5"},
    {0x200C, "COHER_DEST_BASE_6"},
    {0x200D, "COHER_DEST_BASE_7"},
    {0x200E, "PA_SC_SCREEN_SCISSOR_TL"},
    {0x200F, "PA_SC_SCREEN_SCISSOR_BR"},
    {0x2080, "PA_SC_WINDOW_OFFSET"},
    {0x2081, "PA_SC_WINDOW_SCISSOR_TL"},
    {0x2082, "PA_SC_WINDOW_SCISSOR_BR"},
    {0x2100, "VGT_MAX_VTX_INDX"},
    {0x2101, "VGT_MIN_VTX_INDX"},
    {0x2102, "VGT_INDX_OFFSET"},
    {0x2103, "VGT_MULTI_PRIM_IB_RESET_INDX"},
    {0x2104, "RB_COLOR_MASK"},
    {0x2105, "RB_BLEND_RED"},
    {0x2106, "RB_BLEND_GREEN"},
    {0x2107, "RB_BLEND_BLUE"},
    {0x2108, "RB_BLEND_ALPHA"},
    {0x2109, "RB_FOG_COLOR"},
    {0x210A, "RB_REG_210A"},
    {0x210B, "RB_REG_210B"},
    {0x210C, "RB_STENCILREFMASK"},
    {0x210D, "RB_STENCILREFMASK_BF"},
    {0x210E, "RB_ALPHA_REF"},
    {0x210F, "PA_CL_VPORT_XSCALE"},
    {0x2110, "PA_CL_VPORT_XOFFSET"},
    {0x2111, "PA_CL_VPORT_YSCALE"},
    {0x2112, "PA_CL_VPORT_YOFFSET"},
    {0x2113, "PA_CL_VPORT_ZSCALE"},
    {0x2114, "PA_CL_VPORT_ZOFFSET"},
    {0x2180, "SQ_PROGRAM_CNTL"},
    {0x2181, "SQ_CONTEXT_MISC"},
    {0x2182, "SQ_INTERPOLATOR_CNTL"},
    {0x2183, "SQ_WRAPPING_0"},
    {0x2184, "SQ_WRAPPING_1"},
    {0x21F9, "VGT_EVENT_INITIATOR"},
    {0x21FA, "VGT_DMA_BASE"},
    {0x21FB, "VGT_DMA_SIZE"},
    {0x21FC, "VGT_DRAW_INITIATOR"},
    {0x21FD, "VGT_IMMED_DATA"},
    {0x2200, "RB_DEPTHCONTROL"},
    {0x2201, "RB_BLENDCONTROL0"},
    {0x2202, "RB_COLORCONTROL"},
    {0x2203, "RB_HIZCONTROL"},
    {0x2204, "PA_CL_CLIP_CNTL"},
    {0x2205, "PA_SU_SC_MODE_CNTL"},
    {0x2206, "PA_CL_VTE_CNTL"},
    {0x2207, "VGT_CURRENT_BIN_ID_MIN"},
    {0x2208, "RB_MODECONTROL"},
    {0x2209, "RB_BLENDCONTROL1"},
    {0x220A, "RB_BLENDCONTROL2"},
    {0x220B, "RB_BLENDCONTROL3"},
    {0x2280, "PA_SU_POINT_SIZE"},
    {0x2281, "PA_SU_POINT_MINMAX"},
    {0x2282, "PA_SU_LINE_CNTL"},
    {0x2283, "PA_SC_LINE_STIPPLE"},
    {0x2284, "VGT_OUTPUT_PATH_CNTL"},
    {0x2285, "VGT_HOS_CNTL"},
    {0x2286, "VGT_HOS_MAX_TESS_LEVEL"},
    {0x2287, "VGT_HOS_MIN_TESS_LEVEL"},
    {0x2288, "VGT_HOS_REUSE_DEPTH"},
    {0x2289, "VGT_GROUP_PRIM_TYPE"},
    {0x228A, "VGT_GROUP_FIRST_DECR"},
    {0x228B, "VGT_GROUP_DECR"},
    {0x228C, "VGT_GROUP_VECT_0_CNTL"},
    {0x228D, "VGT_GROUP_VECT_1_CNTL"},
    {0x228E, "VGT_GROUP_VECT_0_FMT_CNTL"},
    {0x228F, "VGT_GROUP_VECT_1_FMT_CNTL"},
    {0x2290, "VGT_REG_2290"},
    {0x2291, "VGT_REG_2291"},
    {0x2292, "PA_SC_MPASS_PS_CNTL"},
    {0x2293, "PA_SC_VIZ_QUERY"},
    {0x2294, "VGT_ENHANCE"},
    {0x2300, "PA_SC_LINE_CNTL"},
    {0x2301, "PA_SC_AA_CONFIG"},
    {0x2302, "PA_SU_VTX_CNTL"},
    {0x2303, "PA_CL_GB_VERT_CLIP_ADJ"},
    {0x2304, "PA_CL_GB_VERT_DISC_ADJ"},
    {0x2305, "PA_CL_GB_HORZ_CLIP_ADJ"},
    {0x2306, "PA_CL_GB_HORZ_DISC_ADJ"},
    {0x2307, "SQ_VS_CONST"},
    {0x2308, "SQ_PS_CONST"},
    {0x2309, "SQ_DEBUG_MISC_0"},
    {0x230A, "SQ_DEBUG_MISC_1"},
    {0x230B, "SQ_REG_230B"},
    {0x230C, "SQ_REG_230C"},
    {0x230D, "SQ_REG_230D"},
    {0x230E, "SQ_REG_230E"},
    {0x230F, "SQ_REG_230F"},
    {0x2310, "SQ_REG_2310"},
    {0x2311, "SQ_REG_2311"},
    {0x2312, "PA_SC_AA_MASK"},
    {0x2313, "PA_REG_2313"},
    {0x2314, "PA_REG_2314"},
    {0x2315, "PA_REG_2315"},
    {0x2316, "VGT_VERTEX_REUSE_BLOCK_CNTL"},
    {0x2317, "VGT_OUT_DEALLOC_CNTL"},
    {0x2318, "RB_COPY_CONTROL"},
    {0x2319, "RB_COPY_DEST_BASE"},
    {0x231A, "RB_COPY_DEST_PITCH"},
    {0x231B, "RB_COPY_DEST_INFO"},
    {0x231C, "RB_HIZ_CLEAR"},
    {0x231D, "RB_DEPTH_CLEAR"},
    {0x231E, "RB_COLOR_CLEAR"},
    {0x231F, "RB_COLOR_CLEAR_LO"},
    {0x2320, "RB_COPY_FUNC"},
    {0x2321, "RB_COPY_REF"},
    {0x2322, "RB_COPY_MASK"},
    {0x2323, "RB_COPY_SURFACE_SLICE"},
    {0x2324, "RB_SAMPLE_COUNT_CTL"},
    {0x2325, "RB_SAMPLE_COUNT_ADDR"},
    {0x2380, "PA_SU_POLY_OFFSET_FRONT_SCALE"},
    {0x2381, "PA_SU_POLY_OFFSET_FRONT_OFFSET"},
    {0x2382, "PA_SU_POLY_OFFSET_BACK_SCALE"},
    {0x2383, "PA_SU_POLY_OFFSET_BACK_OFFSET"},
    {0x2384, "PA_REG_2384"},
    {0x2385, "PA_REG_2385"},
    {0x2386, "PA_REG_2386"},
    {0x2387, "PA_REG_2387"},
};

// The name pointers in entries point into the strings held by names, at the same position. Moving
// a Table keeps them valid because the vectors hand over their storage, but a copy's entries would
// still point at the strings of the original, and adding to names later could move the strings
// away.
struct Table {
  std::vector<RegisterInfo> entries;
  std::vector<std::string> names;
};

// The function-local static runs the lambda once, on first use, and the language makes that safe
// when several threads arrive together.
const Table& BuildTable() {
  static const Table table = [] {
    Table t;
    // Room for 2048 float constant components, 192 fetch constant dwords, 8 boolean words plus 32
    // loop constants (the 40), and the fixed names.
    t.names.reserve(2048 + 192 + 40 + std::size(kNamed));
    std::vector<std::pair<uint32_t, std::string>> all;
    for (const Named& n : kNamed) all.emplace_back(n.index, n.name);
    // Constants: SHADER_CONSTANT_000_X .. _255_W, the fetch constants and the
    // boolean and loop constants.
    static const char kLane[] = "XYZW";
    // Four consecutive indices form one constant. For example i = 5 gives SHADER_CONSTANT_001_Y at
    // 0x4005, and the last one, i = 2047, gives SHADER_CONSTANT_511_W at 0x47FF, right below the
    // fetch constants.
    for (uint32_t i = 0; i < 2048; ++i) {
      char buf[40];
      std::snprintf(buf, sizeof(buf), "SHADER_CONSTANT_%03u_%c", (i / 4) % 512, kLane[i % 4]);
      all.emplace_back(0x4000 + i, buf);
    }
    // Six dwords make one fetch constant, so i = 7 becomes SHADER_CONSTANT_FETCH_01_1 at 0x4807
    // and i = 191 becomes SHADER_CONSTANT_FETCH_31_5 at 0x48BF.
    for (uint32_t i = 0; i < 192; ++i) {
      char buf[40];
      std::snprintf(buf, sizeof(buf), "SHADER_CONSTANT_FETCH_%02u_%u", i / 6, i % 6);
      all.emplace_back(0x4800 + i, buf);
    }
    // One register packs 32 booleans and is named after the first and last of them: i = 1 gives
    // SHADER_CONSTANT_BOOL_032_063 at 0x4901.
    for (uint32_t i = 0; i < 8; ++i) {
      char buf[40];
      std::snprintf(buf, sizeof(buf), "SHADER_CONSTANT_BOOL_%03u_%03u", 32 * i, 32 * i + 31);
      all.emplace_back(0x4900 + i, buf);
    }
    for (uint32_t i = 0; i < 32; ++i) {
      char buf[40];
      std::snprintf(buf, sizeof(buf), "SHADER_CONSTANT_LOOP_%02u", i);
      all.emplace_back(0x4908 + i, buf);
    }
    // Pairs compare by index first, which gives the ascending order that the binary search in
    // RegisterNameOf needs. If an index were ever listed twice, the lookup would return the name
    // that sorts first.
    std::sort(all.begin(), all.end());
    // Names are moved out in sorted order before any pointer is taken, so the vector no longer
    // grows once c_str() is called. The indices left in all are untouched by the move and still
    // line up with names by position.
    for (auto& [index, name] : all) t.names.push_back(std::move(name));
    for (size_t i = 0; i < all.size(); ++i) t.entries.push_back({all[i].first, 0, t.names[i].c_str()});
    return t;
  }();
  return table;
}

}  // namespace

// The array is ascending by index and stays in place until the program exits. A null count is
// accepted and skipped.
const RegisterInfo* RegisterInfos(size_t* count) {
  const Table& t = BuildTable();
  if (count) *count = t.entries.size();
  return t.entries.data();
}

// Returns null for an index without an entry. For 0x2010 the search stops at 0x2080, the first
// entry not below it, and the comparison that follows rejects it.
const char* RegisterNameOf(uint32_t index) {
  const Table& t = BuildTable();
  auto it = std::lower_bound(t.entries.begin(), t.entries.end(), index,
                             [](const RegisterInfo& e, uint32_t i) { return e.index < i; });
  if (it == t.entries.end() || it->index != index) return nullptr;
  return it->name;
}

}  // namespace rex::graphics
