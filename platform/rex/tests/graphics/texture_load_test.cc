// The texture-load compute shaders on lavapipe (validation layer on): guest
// textures written by the independent tiler, in every loadable format, tiled
// and linear, 2D, arrays, cubes, 3D, mips and packed mip tails, every
// endianness, block-compressed ones at sizes that are not multiples of 4 both
// kept as blocks and decoded; each level and slice read back from the staging
// buffer must be what the tiler expects the host to receive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "rex/graphics/texture_info.h"
#include "rex/graphics/texture_load.h"
#include "rex/graphics/texture_util.h"
#include "tiler_fixture.h"
#include "vulkan_compute.h"

namespace {

using namespace rex::graphics;

// The load shader of each format: (kept, decoded) for block-compressed ones.
struct Shaders {
  uint32_t kept;
  uint32_t decoded;
};
const std::map<uint32_t, Shaders> kFormatShaders = {
    {2, {kLoadShader8bpb, kLoadShader8bpb}},
    {3, {kLoadShaderR5G5B5A1ToB5G5R5A1, kLoadShaderR5G5B5A1ToB5G5R5A1}},
    {4, {kLoadShaderR5G6B5ToRGBA8, kLoadShaderR5G6B5ToRGBA8}},
    {5, {kLoadShaderR5G5B6ToB5G6R5WithRBGASwizzle, kLoadShaderR5G5B6ToB5G6R5WithRBGASwizzle}},
    {6, {kLoadShader32bpb, kLoadShader32bpb}},
    {7, {kLoadShader32bpb, kLoadShader32bpb}},
    {8, {kLoadShader8bpb, kLoadShader8bpb}},
    {10, {kLoadShader16bpb, kLoadShader16bpb}},
    {11, {kLoadShaderGBGR8ToRGB8, kLoadShaderGBGR8ToRGB8}},
    {12, {kLoadShaderBGRG8ToRGB8, kLoadShaderBGRG8ToRGB8}},
    {15, {kLoadShaderR4G4B4A4ToRGBA8, kLoadShaderR4G4B4A4ToRGBA8}},
    {16, {kLoadShaderR11G11B10ToRGBA16, kLoadShaderR11G11B10ToRGBA16}},
    {17, {kLoadShaderR10G11B11ToRGBA16, kLoadShaderR10G11B11ToRGBA16}},
    {18, {kLoadShader64bpb, kLoadShaderDXT1ToRGBA8}},
    {19, {kLoadShader128bpb, kLoadShaderDXT3ToRGBA8}},
    {20, {kLoadShader128bpb, kLoadShaderDXT5ToRGBA8}},
    {22, {kLoadShaderDepthUnorm, kLoadShaderDepthUnorm}},
    {23, {kLoadShaderDepthFloat, kLoadShaderDepthFloat}},
    {24, {kLoadShader16bpb, kLoadShader16bpb}},
    {25, {kLoadShader32bpb, kLoadShader32bpb}},
    {26, {kLoadShader64bpb, kLoadShader64bpb}},
    {27, {kLoadShader16bpb, kLoadShader16bpb}},
    {28, {kLoadShader32bpb, kLoadShader32bpb}},
    {29, {kLoadShader64bpb, kLoadShader64bpb}},
    {30, {kLoadShader16bpb, kLoadShader16bpb}},
    {31, {kLoadShader32bpb, kLoadShader32bpb}},
    {32, {kLoadShader64bpb, kLoadShader64bpb}},
    {36, {kLoadShader32bpb, kLoadShader32bpb}},
    {37, {kLoadShader64bpb, kLoadShader64bpb}},
    {38, {kLoadShader128bpb, kLoadShader128bpb}},
    {49, {kLoadShader128bpb, kLoadShaderDXNToRG8}},
    {50, {kLoadShader32bpb, kLoadShader32bpb}},
    {51, {kLoadShader64bpb, kLoadShaderDXT1ToRGBA8}},
    {52, {kLoadShader128bpb, kLoadShaderDXT3ToRGBA8}},
    {53, {kLoadShader128bpb, kLoadShaderDXT5ToRGBA8}},
    {54, {kLoadShader32bpb, kLoadShader32bpb}},
    {55, {kLoadShaderR11G11B10ToRGBA16, kLoadShaderR11G11B10ToRGBA16}},
    {56, {kLoadShaderR10G11B11ToRGBA16, kLoadShaderR10G11B11ToRGBA16}},
    {58, {kLoadShaderDXT3A, kLoadShaderDXT3A}},
    {59, {kLoadShader64bpb, kLoadShaderDXT5AToR8}},
    {60, {kLoadShaderCTX1, kLoadShaderCTX1}},
};

xenos::DataDimension Dimension(const std::string& d) {
  if (d == "1d") return xenos::DataDimension::k1D;
  if (d == "3d") return xenos::DataDimension::k3D;
  if (d == "cube") return xenos::DataDimension::kCube;
  return xenos::DataDimension::k2DOrStacked;
}

uint32_t DivUp(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

std::vector<tiler::Case> Cases() {
  static std::vector<std::string> names;
  names.clear();
  std::vector<tiler::Case> cases;
  uint32_t i = 0;
  auto add = [&](std::string name, tiler::Case c) {
    names.push_back(std::move(name));
    cases.push_back(c);
  };
  // Every format, tiled 2D, the endianness rotating; block-compressed ones
  // at 10x7 (not a multiple of 4), kept and decoded.
  for (const auto& [format, shaders] : kFormatShaders) {
    const FormatInfo* info = FormatInfo::Get(format);
    const bool bc = info->block_height == 4;
    add(std::string("tiled ") + info->name,
        {nullptr, format, "2d", bc ? 10u : 20u, bc ? 7u : 12u, 1, true, i++ % 4, false, 1, false});
    if (shaders.kept != shaders.decoded)
      add(std::string("decoded ") + info->name, {nullptr, format, "2d", 10, 7, 1, true, i++ % 4, false, 1, true});
  }
  // Layouts, with formats of each block size and kind.
  struct Layout {
    const char* name;
    const char* dimension;
    uint32_t width, height, depth;
    bool tiled, packed;
    uint32_t levels;
  } layouts[] = {
      {"linear", "2d", 21, 9, 1, false, false, 1},    {"array", "2d", 12, 10, 3, true, false, 1},
      {"cube", "cube", 8, 8, 6, true, false, 1},      {"mips", "2d", 40, 24, 1, true, false, 4},
      {"3D", "3d", 18, 9, 5, true, false, 2},         {"linear 3D", "3d", 7, 5, 3, false, false, 1},
      {"packed", "2d", 64, 32, 1, true, true, 7},     {"packed base", "2d", 16, 12, 1, true, true, 5},
      {"packed tall", "2d", 8, 40, 1, true, true, 6}, {"1D", "1d", 50, 1, 1, false, false, 1},
  };
  const std::pair<uint32_t, bool> formats[] = {{2, false},  {4, false},  {6, false},  {11, false}, {18, false},
                                              {18, true},  {20, true},  {32, false}, {60, false}};
  for (const Layout& l : layouts) {
    for (auto [format, decode] : formats) {
      const FormatInfo* info = FormatInfo::Get(format);
      const bool bc = info->block_height == 4;
      if (bc && (std::string(l.dimension) == "3d" || std::string(l.dimension) == "1d")) continue;
      add(std::string(l.name) + (decode ? " decoded " : " ") + info->name,
          {nullptr, format, l.dimension, l.width, l.height, l.depth, l.tiled, i++ % 4, l.packed, l.levels, decode});
    }
  }
  for (size_t k = 0; k < cases.size(); ++k) cases[k].name = names[k].c_str();
  return cases;
}

struct HostLevel {
  uint64_t offset = 0, slice_bytes = 0;
  uint32_t x_pitch = 0, y_pitch = 0;
};

TEST(TextureLoad, ShadersWriteWhatTheTilerExpects) {
  vulkan_compute::Device gpu;
  const std::string error = gpu.Initialize();
  ASSERT_TRUE(error.empty()) << error;
  const std::vector<tiler::Case> cases = Cases();
  const tiler::Fixture f = tiler::Run(cases, 5, "load");
  ASSERT_EQ(f.manifest["textures"].size(), cases.size());

  auto& source = gpu.CreateBuffer((f.guest.size() + 15) & ~size_t{15}, VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT);
  std::memcpy(source.mapped, f.guest.data(), f.guest.size());
  const VkBufferView source_view = gpu.CreateTexelView(source, 0, source.size);
  auto& staging = gpu.CreateBuffer(4u << 20, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
  std::map<uint32_t, const vulkan_compute::Device::Pipeline*> pipelines;

  for (size_t t = 0; t < cases.size(); ++t) {
    const tiler::Case& c = cases[t];
    const nlohmann::json& m = f.manifest["textures"][t];
    SCOPED_TRACE(c.name);
    const FormatInfo* info = FormatInfo::Get(c.format);
    const Shaders shaders = kFormatShaders.at(c.format);
    const uint32_t shader = c.decode ? shaders.decoded : shaders.kept;
    const TextureLoadShaderInfo* load = GetTextureLoadShaderInfo(shader);
    ASSERT_NE(load, nullptr);
    if (!pipelines.count(shader)) pipelines[shader] = gpu.CreatePipeline(load->spirv, load->spirv_words, 40);
    const auto* pipeline = pipelines[shader];
    ASSERT_NE(pipeline, nullptr);
    const auto dimension = Dimension(c.dimension);
    const bool is_3d = dimension == xenos::DataDimension::k3D;
    const auto layout = texture_util::GetGuestTextureLayout(dimension, m["pitch"], c.width, c.height, c.depth,
                                                           c.tiled, xenos::TextureFormat(c.format), c.packed,
                                                           c.levels - 1);
    ASSERT_TRUE(layout.valid);
    const uint32_t bw = info->block_width, bh = info->block_height, bpb = info->bytes_per_block();
    // Block-compressed data the host samples itself arrives as blocks.
    const bool host_blocks = bh == 4 && shader <= kLoadShader128bpb;
    const uint32_t hbw = host_blocks ? bw : 1, hbh = host_blocks ? bh : 1;
    const uint32_t x_per_thread = (host_blocks ? 1u : bw) << load->guest_x_blocks_per_thread_log2;
    const uint32_t bph = load->bytes_per_host_block;
    const uint32_t width = c.width, height = dimension == xenos::DataDimension::k1D ? 1 : c.height;
    const uint32_t depth = is_3d ? c.depth : 1;
    const uint32_t array_size = layout.array_size;
    const uint32_t last = layout.max_level, packed = layout.packed_level;

    // The stored levels: with the base in the tail, the base's tail and the
    // mips' tail (both at their region's entry 0).
    std::vector<uint32_t> loop_levels;
    if (packed == 0) {
      loop_levels = last ? std::vector<uint32_t>{0, 1} : std::vector<uint32_t>{0};
    } else {
      for (uint32_t l = 0; l <= std::min(last, packed); ++l) loop_levels.push_back(l);
    }
    std::map<uint32_t, HostLevel> host;
    uint64_t total = 0;
    std::memset(staging.mapped, 0xCD, staging.size);
    for (uint32_t loop : loop_levels) {
      const uint32_t index = packed == 0 ? 0 : loop;
      const auto& lay = loop == 0 ? layout.base : layout.mips[index];
      uint32_t x, y, z;
      if (index == packed) {
        x = lay.x_extent_blocks * bw, y = lay.y_extent_blocks * bh, z = lay.z_extent;
      } else {
        x = std::max(width >> index, 1u), y = std::max(height >> index, 1u), z = std::max(depth >> index, 1u);
      }
      HostLevel h;
      h.x_pitch = DivUp(DivUp(x, hbw), x_per_thread) * x_per_thread;
      h.y_pitch = DivUp(y, hbh);
      h.slice_bytes = uint64_t(h.x_pitch) * bph * h.y_pitch * z;
      h.offset = total;
      total += h.slice_bytes * array_size;
      ASSERT_LE(total, staging.size);
      host[loop] = h;
      for (uint32_t s = 0; s < array_size; ++s) {
        TextureLoadConstants k{};
        k.flags = uint32_t(c.tiled) | (uint32_t(is_3d) << 1) | (c.endian << 2) | 0x90;
        const uint64_t region = loop == 0 ? m["base_address"].get<uint64_t>()
                                          : m["mip_address"].get<uint64_t>() + layout.mip_offsets_bytes[index];
        k.guest_offset = static_cast<uint32_t>(region + s * lay.array_slice_stride_bytes);
        k.guest_pitch = c.tiled ? lay.row_pitch_bytes / bpb : lay.row_pitch_bytes;
        k.guest_z_stride = lay.z_slice_stride_block_rows;
        k.size_blocks_x = DivUp(x, bw);
        k.size_blocks_y = DivUp(y, bh);
        k.size_blocks_z = z;
        k.host_offset = static_cast<uint32_t>(h.offset + s * h.slice_bytes);
        k.host_pitch = h.x_pitch * bph;
        k.height_texels = y;
        const uint32_t groups_x = DivUp(k.size_blocks_x, 1u << (load->guest_x_blocks_per_thread_log2 + 2));
        ASSERT_TRUE(gpu.Dispatch(*pipeline, staging, source_view, &k, sizeof(k), groups_x, DivUp(k.size_blocks_y, 32),
                                 k.size_blocks_z));
      }
    }
    // Each level's rows, as a buffer-to-texture copy would take them.
    const uint8_t* out = static_cast<const uint8_t*>(staging.mapped);
    for (const auto& level : m["levels"]) {
      const uint32_t l = level["level"];
      const uint32_t loop = l == 0 ? 0 : (packed == 0 ? 1 : std::min(l, packed));
      const HostLevel& h = host[loop];
      uint64_t level_offset = h.offset;
      if (l >= packed) {
        uint32_t x0, y0, z0;
        ASSERT_TRUE(texture_util::GetPackedMipOffset(width, height, depth, xenos::TextureFormat(c.format), l, x0, y0, z0));
        if (!host_blocks) x0 *= bw, y0 *= bh;
        level_offset += ((uint64_t(z0) * h.y_pitch + y0) * h.x_pitch + x0) * bph;
      }
      const uint32_t w = level["width"], hgt = level["height"], d = level["depth"];
      const uint64_t row_stride = uint64_t(h.x_pitch) * bph, depth_stride = row_stride * h.y_pitch;
      const uint32_t rows = host_blocks ? DivUp(hgt, bh) : hgt;
      const uint64_t tight = host_blocks ? uint64_t(DivUp(w, bw)) * bpb : uint64_t(w) * bph;
      for (const auto& slice : level["slices"]) {
        const uint32_t s = slice["slice"];
        const uint8_t* expected = &f.expected[slice["expected"].get<size_t>()];
        ASSERT_EQ(slice["expected_bytes"].get<uint64_t>(), tight * rows * d) << "level " << l;
        size_t bad = 0;
        for (uint32_t k = 0; k < d; ++k) {
          for (uint32_t r = 0; r < rows; ++r, expected += tight) {
            const uint8_t* got = out + level_offset + s * h.slice_bytes + k * depth_stride + r * row_stride;
            bool same = std::memcmp(got, expected, tight) == 0;
            if (!same && (shader == kLoadShaderDepthUnorm)) {
              // Float division on the GPU may differ in the last place.
              same = true;
              for (uint64_t b = 0; b < tight; b += 4) {
                float a, e;
                std::memcpy(&a, got + b, 4);
                std::memcpy(&e, expected + b, 4);
                same = same && std::fabs(a - e) <= 1e-6f * std::max(1.0f, std::fabs(e));
              }
            }
            if (!same && ++bad <= 2)
              ADD_FAILURE() << "level " << l << " slice " << s << " z " << k << " row " << r << ": first byte "
                            << int(got[0]) << " expected " << int(expected[0]);
          }
        }
      }
    }
  }
  EXPECT_TRUE(gpu.validation_errors().empty()) << gpu.validation_errors().front();
}

TEST(TextureLoad, InformationTable) {
  // Every index the format table names has a shader; the others have none.
  uint32_t shaders = 0;
  for (uint32_t i = 0; i < kTextureLoadShaderCount; ++i) {
    const TextureLoadShaderInfo* info = GetTextureLoadShaderInfo(i);
    if (!info) continue;
    ++shaders;
    EXPECT_GT(info->spirv_words, 5u) << info->name;
    EXPECT_EQ(info->spirv[0], 0x07230203u) << info->name << ": SPIR-V magic";
  }
  EXPECT_EQ(shaders, 22u);
  EXPECT_EQ(GetTextureLoadShaderInfo(6), nullptr);
  EXPECT_EQ(GetTextureLoadShaderInfo(kTextureLoadShaderCount), nullptr);
  EXPECT_STREQ(GetTextureLoadShaderInfo(kLoadShaderDXT1ToRGBA8)->name, "texture_load_dxt1_rgba8_cs");
  EXPECT_EQ(GetTextureLoadShaderInfo(kLoadShader8bpb)->source_element_log2, 3u);
  EXPECT_EQ(GetTextureLoadShaderInfo(kLoadShader128bpb)->bytes_per_host_block, 16u);
}

}  // namespace
