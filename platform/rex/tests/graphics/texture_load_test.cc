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
#include "load_plan.h"
#include "tiler_fixture.h"
#include "vulkan_compute.h"

namespace {

using namespace rex::graphics;

// The load shader of each format: (kept, decoded) for block-compressed ones.
struct Shaders {
  // Used for cases that do not ask for decoding; block-compressed data then reaches the host still
  // as blocks, where the entry differs from the decoded one.
  uint32_t kept;
  // The same as kept where there is no separate decoder. Cases compares the two and adds a decoded
  // case only where they differ, which happens for eight formats.
  uint32_t decoded;
};
// Keyed by guest format number. The map is ordered, so the cases and their rotating endianness
// come out the same on each run. The test looks formats up with at(), which throws for one that
// has no entry here.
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

// Names other than these three mean 2D, arrays included.
xenos::DataDimension Dimension(const std::string& d) {
  if (d == "1d") return xenos::DataDimension::k1D;
  if (d == "3d") return xenos::DataDimension::k3D;
  if (d == "cube") return xenos::DataDimension::kCube;
  return xenos::DataDimension::k2DOrStacked;
}

// Lists each format once in a tiled 2D texture, plus its decoded form, and then a smaller set of
// formats in each layout. The cases point into the static names, so calling this again invalidates
// the names of an earlier list.
std::vector<tiler::Case> Cases() {
  static std::vector<std::string> names;
  names.clear();
  std::vector<tiler::Case> cases;
  uint32_t i = 0;
  // The case is stored with a null name, because the string's address is not final until the list
  // is complete.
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
    // The decoded case takes its own step of the counter, so it is written with a different
    // endianness than the kept one just before it.
    if (shaders.kept != shaders.decoded)
      add(std::string("decoded ") + info->name, {nullptr, format, "2d", 10, 7, 1, true, i++ % 4, false, 1, true});
  }
  // Layouts, with formats of each block size and kind.
  struct Layout {
    const char* name;
    const char* dimension;
    // These sizes apply to block-compressed formats too, unlike the first group, which gives them
    // 10x7.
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
  // The flag selects the decoded shader. Format 18 appears with both values, so its layouts are
  // tested as blocks and as texels.
  const std::pair<uint32_t, bool> formats[] = {{2, false},  {4, false},  {6, false},  {11, false}, {18, false},
                                              {18, true},  {20, true},  {32, false}, {60, false}};
  for (const Layout& l : layouts) {
    for (auto [format, decode] : formats) {
      const FormatInfo* info = FormatInfo::Get(format);
      const bool bc = info->block_height == 4;
      // Block-compressed formats are left out of the 3D and 1D layouts. The skip comes before the
      // counter moves, so the endianness still rotates evenly over the cases added.
      if (bc && (std::string(l.dimension) == "3d" || std::string(l.dimension) == "1d")) continue;
      add(std::string(l.name) + (decode ? " decoded " : " ") + info->name,
          {nullptr, format, l.dimension, l.width, l.height, l.depth, l.tiled, i++ % 4, l.packed, l.levels, decode});
    }
  }
  // Safe to take the addresses only now: growth of the vector may move the strings.
  for (size_t k = 0; k < cases.size(); ++k) cases[k].name = names[k].c_str();
  return cases;
}

TEST(TextureLoad, ShadersWriteWhatTheTilerExpects) {
  vulkan_compute::Device gpu;
  const std::string error = gpu.Initialize();
  ASSERT_TRUE(error.empty()) << error;
  const std::vector<tiler::Case> cases = Cases();
  const tiler::Fixture f = tiler::Run(cases, 5, "load");
  ASSERT_EQ(f.manifest["textures"].size(), cases.size());

  // Rounded up to 16 bytes so that the last texel of the view is whole even for the widest texel
  // format.
  auto& source = gpu.CreateBuffer((f.guest.size() + 15) & ~size_t{15}, VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT);
  std::memcpy(source.mapped, f.guest.data(), f.guest.size());
  const VkBufferView source_view = gpu.CreateTexelView(source, 0, source.size);
  // One 4 MiB buffer is reused for the textures; each plan is checked against its size before
  // anything is dispatched.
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
    // The last argument is the size in bytes of the constants, ten 32-bit values, and has to match
    // the struct passed to Dispatch.
    if (!pipelines.count(shader)) pipelines[shader] = gpu.CreatePipeline(load->spirv, load->spirv_words, 40);
    const auto* pipeline = pipelines[shader];
    ASSERT_NE(pipeline, nullptr);
    const auto dimension = Dimension(c.dimension);
    const auto layout = texture_util::GetGuestTextureLayout(dimension, m["pitch"], c.width, c.height, c.depth,
                                                           c.tiled, xenos::TextureFormat(c.format), c.packed,
                                                           c.levels - 1);
    ASSERT_TRUE(layout.valid);
    const load_plan::Plan plan = load_plan::Make(layout, dimension, xenos::TextureFormat(c.format), c.width,
                                                 c.height, c.depth, c.tiled, xenos::Endian(c.endian), shader);
    ASSERT_LE(plan.staging_bytes, staging.size);
    // Wipes the previous texture's output. Without it, a shader that wrote nothing could pass on
    // bytes left by an earlier case of the same data.
    std::memset(staging.mapped, 0xCD, staging.size);
    for (const load_plan::Dispatch& d : plan.dispatches) {
      // One view of the whole guest image here: the region's address goes
      // into the offset.
      TextureLoadConstants k = d.constants;
      // The plan's offset is relative to the base or to the mips, so the matching address is added
      // to a copy of the constants and the plan stays unchanged.
      k.guest_offset += d.base ? m["base_address"].get<uint32_t>() : m["mip_address"].get<uint32_t>();
      ASSERT_TRUE(gpu.Dispatch(*pipeline, staging, source_view, &k, sizeof(k), d.groups[0], d.groups[1], d.groups[2]));
    }
    // Each copy's rows against what the tiler expects for its level and slice.
    const uint8_t* out = static_cast<const uint8_t*>(staging.mapped);
    for (const auto& level : m["levels"]) {
      const uint32_t l = level["level"];
      const uint32_t w = level["width"], h = level["height"];
      // Counts rows of blocks when the host keeps blocks, else rows of texels. A 10x7 DXT1 texture
      // has 2 rows of 3 x 8 = 24 bytes when kept, and 7 rows of 10 x 4 = 40 bytes when decoded to
      // RGBA8.
      const uint32_t rows = plan.host_blocks ? load_plan::DivUp(h, info->block_height) : h;
      const uint64_t tight = plan.host_blocks ? uint64_t(load_plan::DivUp(w, info->block_width)) * info->bytes_per_block()
                                              : uint64_t(w) * plan.bytes_per_host_block;
      for (const auto& slice : level["slices"]) {
        const uint32_t s = slice["slice"];
        // Moves on by one tight row at a time and is not reset between copies. The z planes of a
        // 3D level must therefore come in the plan in the order in which the tiler stored them.
        const uint8_t* expected = &f.expected[slice["expected"].get<size_t>()];
        size_t copies = 0, bad = 0;
        for (const load_plan::Copy& copy : plan.copies) {
          if (copy.level != l || copy.slice != s) continue;
          ++copies;
          for (uint32_t r = 0; r < rows; ++r, expected += tight) {
            // Rows in the staging buffer may be padded, so they are stepped by the copy's stride
            // while only the tight part is compared.
            const uint8_t* got = out + copy.offset + r * copy.row_stride;
            bool same = std::memcmp(got, expected, tight) == 0;
            if (!same && shader == kLoadShaderDepthUnorm) {
              // Float division on the GPU may differ in the last place.
              same = true;
              // Compares the row as 32-bit floats. For values up to 1 the tolerance is an absolute
              // 1e-6, above that it grows with the value. A NaN on either side fails, because the
              // comparison is then false.
              for (uint64_t b = 0; b < tight; b += 4) {
                float a, e;
                std::memcpy(&a, got + b, 4);
                std::memcpy(&e, expected + b, 4);
                same = same && std::fabs(a - e) <= 1e-6f * std::max(1.0f, std::fabs(e));
              }
            }
            // The counter moves only for a wrong row, and the first two rows of each slice are
            // reported; one report is enough to fail the test.
            if (!same && ++bad <= 2)
              ADD_FAILURE() << "level " << l << " slice " << s << " z " << copy.z << " row " << r << ": first byte "
                            << int(got[0]) << " expected " << int(expected[0]);
          }
        }
        // Ties the number of copies to the tiler's size. If the plan had no copy for this slice,
        // the loop above would compare nothing, and only this check would fail.
        EXPECT_EQ(slice["expected_bytes"].get<uint64_t>(), tight * rows * copies) << "level " << l;
      }
    }
  }
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(gpu.validation_errors().empty()) << gpu.validation_errors().front();
}

TEST(TextureLoad, InformationTable) {
  // Every index the format table names has a shader; the others have none.
  uint32_t shaders = 0;
  for (uint32_t i = 0; i < kTextureLoadShaderCount; ++i) {
    const TextureLoadShaderInfo* info = GetTextureLoadShaderInfo(i);
    // Gaps in the index range are allowed and return null.
    if (!info) continue;
    ++shaders;
    // A SPIR-V header alone is five words, so a module needs more than that to contain any
    // instruction.
    EXPECT_GT(info->spirv_words, 5u) << info->name;
    EXPECT_EQ(info->spirv[0], 0x07230203u) << info->name << ": SPIR-V magic";
  }
  // Equals the number of different shaders named in kFormatShaders, so a shader added to the table
  // should also get a format there.
  EXPECT_EQ(shaders, 22u);
  EXPECT_EQ(GetTextureLoadShaderInfo(6), nullptr);
  // The index just past the end must return null instead of reading beyond the table.
  EXPECT_EQ(GetTextureLoadShaderInfo(kTextureLoadShaderCount), nullptr);
  EXPECT_STREQ(GetTextureLoadShaderInfo(kLoadShaderDXT1ToRGBA8)->name, "texture_load_dxt1_rgba8_cs");
  EXPECT_EQ(GetTextureLoadShaderInfo(kLoadShader8bpb)->source_element_log2, 3u);
  // 128 bits per block are 16 bytes, copied to the host without a change of size.
  EXPECT_EQ(GetTextureLoadShaderInfo(kLoadShader128bpb)->bytes_per_host_block, 16u);
}

}  // namespace
