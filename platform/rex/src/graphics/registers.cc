#include "rex/graphics/registers.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace rex::graphics {
namespace {

struct Named {
  uint32_t index;
  const char* name;
};

// Registers the program names in its diagnostics and the state it tracks.
constexpr Named kNamed[] = {
    {0x2000, "RB_SURFACE_INFO"},
    {0x2001, "RB_COLOR_INFO"},
    {0x2002, "RB_DEPTH_INFO"},
    {0x2003, "RB_COLOR1_INFO"},
    {0x2004, "RB_COLOR2_INFO"},
    {0x2005, "RB_COLOR3_INFO"},
    {0x200E, "PA_SC_SCREEN_SCISSOR_TL"},
    {0x200F, "PA_SC_SCREEN_SCISSOR_BR"},
    {0x2080, "PA_SC_WINDOW_OFFSET"},
    {0x2081, "PA_SC_WINDOW_SCISSOR_TL"},
    {0x2082, "PA_SC_WINDOW_SCISSOR_BR"},
    {0x2100, "VGT_MAX_VTX_INDX"},
    {0x2101, "VGT_MIN_VTX_INDX"},
    {0x2102, "VGT_INDX_OFFSET"},
    {0x2104, "RB_COLOR_MASK"},
    {0x2105, "RB_BLEND_RED"},
    {0x2106, "RB_BLEND_GREEN"},
    {0x2107, "RB_BLEND_BLUE"},
    {0x2108, "RB_BLEND_ALPHA"},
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
    {0x21FA, "VGT_DMA_BASE"},
    {0x21FB, "VGT_DMA_SIZE"},
    {0x21FC, "VGT_DRAW_INITIATOR"},
    {0x2200, "RB_DEPTHCONTROL"},
    {0x2201, "RB_BLENDCONTROL0"},
    {0x2202, "RB_COLORCONTROL"},
    {0x2204, "PA_CL_CLIP_CNTL"},
    {0x2205, "PA_SU_SC_MODE_CNTL"},
    {0x2206, "PA_CL_VTE_CNTL"},
    {0x2208, "RB_MODECONTROL"},
    {0x2280, "PA_SU_POINT_SIZE"},
    {0x2281, "PA_SU_POINT_MINMAX"},
    {0x2282, "PA_SU_LINE_CNTL"},
    {0x2300, "PA_SC_LINE_CNTL"},
    {0x2301, "PA_SC_AA_CONFIG"},
    {0x2302, "PA_SU_VTX_CNTL"},
    {0x2303, "PA_CL_GB_VERT_CLIP_ADJ"},
    {0x2304, "PA_CL_GB_VERT_DISC_ADJ"},
    {0x2305, "PA_CL_GB_HORZ_CLIP_ADJ"},
    {0x2306, "PA_CL_GB_HORZ_DISC_ADJ"},
    {0x2307, "SQ_VS_CONST"},
    {0x2308, "SQ_PS_CONST"},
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
};

struct Table {
  std::vector<RegisterInfo> entries;
  std::vector<std::string> names;
};

const Table& BuildTable() {
  static const Table table = [] {
    Table t;
    t.names.reserve(2048 + 192 + 40 + std::size(kNamed));
    std::vector<std::pair<uint32_t, std::string>> all;
    for (const Named& n : kNamed) all.emplace_back(n.index, n.name);
    // Constants: SHADER_CONSTANT_000_X .. _255_W, the fetch constants and the
    // boolean and loop constants.
    static const char kLane[] = "XYZW";
    for (uint32_t i = 0; i < 2048; ++i) {
      char buf[40];
      std::snprintf(buf, sizeof(buf), "SHADER_CONSTANT_%03u_%c", (i / 4) % 512, kLane[i % 4]);
      all.emplace_back(0x4000 + i, buf);
    }
    for (uint32_t i = 0; i < 192; ++i) {
      char buf[40];
      std::snprintf(buf, sizeof(buf), "SHADER_CONSTANT_FETCH_%02u_%u", i / 6, i % 6);
      all.emplace_back(0x4800 + i, buf);
    }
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
    std::sort(all.begin(), all.end());
    for (auto& [index, name] : all) t.names.push_back(std::move(name));
    for (size_t i = 0; i < all.size(); ++i) t.entries.push_back({all[i].first, 0, t.names[i].c_str()});
    return t;
  }();
  return table;
}

}  // namespace

const RegisterInfo* RegisterInfos(size_t* count) {
  const Table& t = BuildTable();
  if (count) *count = t.entries.size();
  return t.entries.data();
}

const char* RegisterNameOf(uint32_t index) {
  const Table& t = BuildTable();
  auto it = std::lower_bound(t.entries.begin(), t.entries.end(), index,
                             [](const RegisterInfo& e, uint32_t i) { return e.index < i; });
  if (it == t.entries.end() || it->index != index) return nullptr;
  return it->name;
}

}  // namespace rex::graphics
