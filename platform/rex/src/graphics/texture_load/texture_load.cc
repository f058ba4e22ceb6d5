/*
 * Looks up the compute shader that converts a guest texture layout for the host, along with the
 * sizes needed to dispatch it. Entries are listed in any order with an explicit index; a static
 * table spreads them into an array by that index at start-up, and lookups then read the array. The
 * entries and the SPIR-V words have static storage, so results stay valid for the whole run.
 */
#include "rex/graphics/texture_load.h"

// SPIR-V of every variant, compiled from texture_load.comp at build time.
#include "texture_load_spirv.inc"

namespace rex::graphics {
namespace {

// Expands to three initialisers: the name as text, the array and its word count. It needs the
// array itself, as sizeof on a pointer would give a wrong count.
#define SHADER(name) #name, name, sizeof(name) / sizeof(name[0])
struct Entry {
  uint32_t index;
  const char* name;
  const uint32_t* spirv;
  size_t words;
  // The two log2 fields hold exponents: an x_blocks_log2 of 4 means 16 blocks.
  uint32_t source_element_log2, bytes_per_host_block, x_blocks_log2;
};
const Entry kEntries[] = {
    {kLoadShader8bpb, SHADER(texture_load_8bpb_cs), 3, 1, 4},
    {kLoadShader16bpb, SHADER(texture_load_16bpb_cs), 4, 2, 4},
    {kLoadShader32bpb, SHADER(texture_load_32bpb_cs), 4, 4, 3},
    {kLoadShader64bpb, SHADER(texture_load_64bpb_cs), 4, 8, 2},
    {kLoadShader128bpb, SHADER(texture_load_128bpb_cs), 4, 16, 1},
    {kLoadShaderR5G5B5A1ToB5G5R5A1, SHADER(texture_load_r5g5b5a1_b5g5r5a1_cs), 4, 2, 4},
    {kLoadShaderR5G6B5ToRGBA8, SHADER(texture_load_r5g6b5_rgba8_cs), 4, 4, 4},
    {kLoadShaderR5G5B6ToB5G6R5WithRBGASwizzle, SHADER(texture_load_r5g5b6_b5g6r5_swizzle_rbga_cs), 4, 2, 4},
    {kLoadShaderR4G4B4A4ToRGBA8, SHADER(texture_load_r4g4b4a4_rgba8_cs), 4, 4, 4},
    // A 4:2:2 block is two RGBA8 texels: 4 bytes a host texel.
    {kLoadShaderGBGR8ToRGB8, SHADER(texture_load_gbgr8_rgb8_cs), 4, 4, 3},
    {kLoadShaderBGRG8ToRGB8, SHADER(texture_load_bgrg8_rgb8_cs), 4, 4, 3},
    {kLoadShaderR10G11B11ToRGBA16, SHADER(texture_load_r10g11b11_rgba16_cs), 4, 8, 3},
    {kLoadShaderR11G11B10ToRGBA16, SHADER(texture_load_r11g11b10_rgba16_cs), 4, 8, 3},
    {kLoadShaderDXT1ToRGBA8, SHADER(texture_load_dxt1_rgba8_cs), 4, 4, 2},
    {kLoadShaderDXT3ToRGBA8, SHADER(texture_load_dxt3_rgba8_cs), 4, 4, 1},
    {kLoadShaderDXT5ToRGBA8, SHADER(texture_load_dxt5_rgba8_cs), 4, 4, 1},
    {kLoadShaderDXNToRG8, SHADER(texture_load_dxn_rg8_cs), 4, 2, 1},
    {kLoadShaderDXT3A, SHADER(texture_load_dxt3a_cs), 4, 1, 2},
    {kLoadShaderDXT5AToR8, SHADER(texture_load_dxt5a_r8_cs), 4, 1, 2},
    {kLoadShaderCTX1, SHADER(texture_load_ctx1_cs), 4, 2, 2},
    {kLoadShaderDepthUnorm, SHADER(texture_load_depth_unorm_cs), 4, 4, 3},
    {kLoadShaderDepthFloat, SHADER(texture_load_depth_float_cs), 4, 4, 3},
};
#undef SHADER

struct Table {
  // Slots that no entry fills keep a null name, which marks them as absent.
  TextureLoadShaderInfo infos[kTextureLoadShaderCount] = {};
  Table() {
    for (const Entry& e : kEntries)
      infos[e.index] = {e.name, e.source_element_log2, e.bytes_per_host_block, e.x_blocks_log2, e.spirv, e.words};
  }
};
// Filled during static initialisation, so static initialisers in other files must not depend on
// it.
const Table kTable;

}  // namespace

const TextureLoadShaderInfo* GetTextureLoadShaderInfo(uint32_t index) {
  if (index >= kTextureLoadShaderCount || !kTable.infos[index].name) return nullptr;
  return &kTable.infos[index];
}

}  // namespace rex::graphics
