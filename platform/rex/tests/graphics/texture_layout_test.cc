// Guest texture layout against an independent tiler: for every loadable
// format in every layout (linear and tiled 2D, mips, arrays, cubes, 3D, 1D,
// packed mip tails with the base in the tail or not, wide and tall) and every
// endianness, the layout functions find each block where the tiler put it,
// and the sizes agree.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "rex/graphics/texture_address.h"
#include "rex/graphics/texture_info.h"
#include "rex/graphics/texture_util.h"
#include "tiler_fixture.h"

namespace {

using namespace rex::graphics;

// Checks the guest texture layout functions in three ways: against memory written by a separate
// tiler, against their own arithmetic, and against hand-packed fetch constants. AllCases crosses
// the layout table with these format numbers, the tiler writes each case into a guest image with a
// JSON manifest, and the first test recomputes each block's address and compares the bytes there
// with the tiler's reference. The other tests need no tiler: they look for colliding tiled
// offsets, sizes that must be refused, and fields decoded from six raw words. The order of cases
// must match the order of textures in the manifest, because both are walked with one index.
constexpr uint32_t kLoadableFormats[] = {2,  3,  4,  5,  6,  7,  8,  10, 11, 12, 15, 16, 17, 18,
                                         19, 20, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 36,
                                         37, 38, 49, 50, 51, 52, 53, 54, 55, 56, 58, 59, 60};

struct Layout {
  const char* name;
  const char* dimension;
  // Depth is the number of slices for the arrays and the cube, and the real depth for 3D.
  uint32_t width, height, depth;  // for 4x4-block formats: bc_width, bc_height
  // Used instead of width and height when the format's block height is 4. In the linear 2D row,
  // 10x7 texels become 3x2 blocks, so the partly filled last block is exercised.
  uint32_t bc_width, bc_height;
  bool tiled;
  bool packed;
  // Counts the base, so the layout function receives levels - 1 as its highest level.
  uint32_t levels;
};

// Sizes are mostly not powers of two, so that padding of rows and slices shows up as a wrong
// address. The packed rows go down to small levels, where several levels share one tail.
constexpr Layout kLayouts[] = {
    {"linear 2D", "2d", 37, 11, 1, 10, 7, false, false, 1},
    {"tiled 2D", "2d", 45, 19, 1, 6, 6, true, false, 1},
    {"tiled 2D with mips", "2d", 40, 24, 1, 40, 24, true, false, 4},
    {"tiled array", "2d", 20, 12, 3, 14, 9, true, false, 2},
    {"cube", "cube", 12, 12, 6, 12, 12, true, false, 1},
    {"tiled 3D", "3d", 20, 10, 6, 20, 10, true, false, 2},
    {"linear 3D", "3d", 9, 7, 3, 9, 7, false, false, 1},
    {"1D", "1d", 70, 1, 1, 70, 4, false, false, 1},
    {"packed mips", "2d", 64, 32, 1, 64, 32, true, true, 7},
    {"packed base", "2d", 16, 8, 1, 16, 8, true, true, 5},
    {"packed tall", "2d", 8, 40, 1, 8, 40, true, true, 6},
    {"linear packed", "2d", 32, 32, 2, 32, 32, false, true, 6},
};

// Builds the cross product of layouts and formats. The returned cases hold raw pointers into the
// static names, so a second call invalidates the names of an earlier result.
std::vector<tiler::Case> AllCases() {
  std::vector<tiler::Case> cases;
  static std::vector<std::string> names;
  names.clear();
  // Counts the cases kept, not the pairs tried: the skip below comes before the increment, so the
  // endianness runs 0, 1, 2, 3, 0 without gaps.
  uint32_t i = 0;
  for (const Layout& l : kLayouts) {
    for (uint32_t format : kLoadableFormats) {
      const FormatInfo* info = FormatInfo::Get(format);
      const bool bc = info->block_height == 4;
      // 1D textures of 4x4 blocks have no meaning; those formats skip it.
      if (bc && std::string(l.dimension) == "1d") continue;
      names.push_back(std::string(l.name) + " " + info->name);
      cases.push_back({nullptr, format, l.dimension, bc ? l.bc_width : l.width, bc ? l.bc_height : l.height,
                       l.depth, l.tiled, i++ % 4, l.packed, l.levels, false});
    }
  }
  // Names are attached only once the vector has stopped growing. A pointer taken during the loop
  // would dangle after a reallocation moved the strings.
  for (size_t k = 0; k < cases.size(); ++k) cases[k].name = names[k].c_str();
  return cases;
}

// Any string other than the three tested ones falls through to 2D, which also covers arrays.
xenos::DataDimension Dimension(const std::string& d) {
  if (d == "1d") return xenos::DataDimension::k1D;
  if (d == "3d") return xenos::DataDimension::k3D;
  if (d == "cube") return xenos::DataDimension::kCube;
  return xenos::DataDimension::k2DOrStacked;
}

TEST(TextureLayout, EveryBlockIsWhereTheTilerPutIt) {
  const std::vector<tiler::Case> cases = AllCases();
  // One tiler run serves the whole set of cases; the size check below must hold before the
  // manifest is indexed by case number.
  const tiler::Fixture f = tiler::Run(cases, 11, "layout");
  ASSERT_EQ(f.manifest["textures"].size(), cases.size());
  std::set<uint32_t> endians_seen;
  for (size_t t = 0; t < cases.size(); ++t) {
    const tiler::Case& c = cases[t];
    const nlohmann::json& m = f.manifest["textures"][t];
    SCOPED_TRACE(c.name);
    const FormatInfo* info = FormatInfo::Get(c.format);
    const auto endian = xenos::Endian(c.endian);
    endians_seen.insert(c.endian);
    const auto dimension = Dimension(c.dimension);
    const texture_util::TextureGuestLayout layout =
        texture_util::GetGuestTextureLayout(dimension, m["pitch"], c.width, c.height, c.depth, c.tiled,
                                            xenos::TextureFormat(c.format), c.packed, c.levels - 1);
    // Has to stop the test: the extents, strides and offsets read below mean nothing for a refused
    // layout.
    ASSERT_TRUE(layout.valid);
    EXPECT_EQ(layout.base.level_data_extent_bytes, m["base_bytes"].get<uint64_t>());
    EXPECT_EQ(layout.mips_total_extent_bytes, m["mips_bytes"].get<uint64_t>());
    EXPECT_EQ(layout.packed_level, m["packed_level"].get<uint32_t>());
    const uint32_t bpb = info->bytes_per_block();
    const int bpb_log2 = BytesPerBlockLog2(bpb);
    const bool is_3d = dimension == xenos::DataDimension::k3D;
    size_t mismatches = 0;
    for (const auto& level : m["levels"]) {
      const uint32_t l = level["level"];
      // The base and the mips are separate regions with separate strides, so level 0 takes its own
      // entry and the mip offsets are relative to the mip address.
      const auto& lay = l == 0 ? layout.base : layout.mips[l];
      const uint64_t region = l == 0 ? m["base_address"].get<uint64_t>()
                                     : m["mip_address"].get<uint64_t>() + layout.mip_offsets_bytes[l];
      // Position of a level inside the shared tail, in blocks, since it is added to block
      // coordinates below. It stays zero for levels before packed_level. When packed_level is 0,
      // the base lies in the tail too and gets an offset like the others.
      uint32_t tail_x = 0, tail_y = 0, tail_z = 0;
      if (l >= layout.packed_level) {
        ASSERT_TRUE(texture_util::GetPackedMipOffset(c.width, c.height, c.depth, xenos::TextureFormat(c.format), l,
                                                     tail_x, tail_y, tail_z));
      }
      // Rounds up to whole blocks: 10 texels in 4-wide blocks give (10 + 3) / 4 = 3. The level
      // sizes come from the manifest, so the halving of sizes is not taken from the code under
      // test.
      const uint32_t blocks_x = (level["width"].get<uint32_t>() + info->block_width - 1) / info->block_width;
      const uint32_t blocks_y = (level["height"].get<uint32_t>() + info->block_height - 1) / info->block_height;
      const uint32_t depth = level["depth"];
      for (const auto& slice : level["slices"]) {
        // Byte position in the tiler's reference, where blocks are packed without padding in x, y,
        // z order. It advances in the x loop's header, so the loops must keep this nesting.
        uint64_t ref = slice["reference"];
        const uint64_t slice_base = region + slice["slice"].get<uint64_t>() * lay.array_slice_stride_bytes;
        for (uint32_t z = 0; z < depth; ++z) {
          for (uint32_t y = 0; y < blocks_y; ++y) {
            for (uint32_t x = 0; x < blocks_x; ++x, ref += bpb) {
              const uint32_t gx = x + tail_x, gy = y + tail_y;
              // The address functions take the pitch in blocks, hence the division of the byte
              // pitch by bpb. The 3D one also needs the slice stride in block rows. Linear data is
              // plain row and slice arithmetic.
              uint64_t offset;
              if (c.tiled && is_3d)
                offset = texture_address::Tiled3D(gx, gy, z, lay.row_pitch_bytes / bpb, lay.z_slice_stride_block_rows,
                                                  bpb_log2);
              else if (c.tiled)
                offset = texture_address::Tiled2D(gx, gy, lay.row_pitch_bytes / bpb, bpb_log2);
              else
                offset = (uint64_t(z) * lay.z_slice_stride_block_rows + gy) * lay.row_pitch_bytes + uint64_t(gx) * bpb;
              // Every block lies inside the level's extent.
              EXPECT_LE((slice_base - region) + offset + bpb, lay.level_data_extent_bytes) << "level " << l;
              // The texture's endianness is passed along because the reference bytes are compared
              // directly. An empty result counts as a mismatch and is tested first, which keeps
              // memcmp away from an empty vector.
              const std::vector<uint8_t> block = tiler::ReadBlock(f.guest, slice_base + offset, bpb, endian);
              if (block.empty() || std::memcmp(block.data(), &f.reference[ref], bpb) != 0) {
                // Only the first three wrong blocks of a texture are printed, since one wrong
                // pitch would otherwise flood the log; the total is still checked after the
                // levels.
                if (++mismatches <= 3)
                  ADD_FAILURE() << "level " << l << " slice " << slice["slice"] << " block " << x << "," << y << ","
                                << z;
              }
            }
          }
        }
      }
    }
    EXPECT_EQ(mismatches, 0u);
  }
  // Guards the rotation in AllCases: if the case list shrank or the counter changed, a byte order
  // could drop out unnoticed.
  EXPECT_EQ(endians_seen.size(), 4u);
}

TEST(TextureLayout, TiledAddressesAreABijection) {
  // Every block of a padded surface gets its own offset inside the padded size.
  struct Case {
    // Pitch, height and depth are in blocks and already padded, so the product is the surface's
    // block count.
    uint32_t pitch, height, depth, bpb_log2;
  } cases[] = {{32, 32, 1, 0}, {64, 32, 1, 1}, {96, 64, 1, 2}, {32, 96, 1, 3}, {64, 64, 1, 4},
               {32, 32, 4, 0}, {64, 32, 8, 2}, {32, 64, 4, 4}};
  for (const Case& c : cases) {
    const uint64_t blocks = uint64_t(c.pitch) * c.height * c.depth;
    std::vector<bool> seen(blocks, false);
    bool ok = true;
    // The flag in each loop condition ends the scan at the first bad offset, which gives one
    // failure per surface.
    for (uint32_t z = 0; z < c.depth && ok; ++z)
      for (uint32_t y = 0; y < c.height && ok; ++y)
        for (uint32_t x = 0; x < c.pitch && ok; ++x) {
          const uint64_t offset = c.depth > 1 ? texture_address::Tiled3D(x, y, z, c.pitch, c.height, c.bpb_log2)
                                              : texture_address::Tiled2D(x, y, c.pitch, c.bpb_log2);
          // An offset has to be a multiple of the block size, otherwise the shift to an index
          // below would drop bits and hide the error.
          ok = offset % (1u << c.bpb_log2) == 0;
          // Small blocks interleave tiles in 4 KiB groups: round the size up.
          const uint64_t limit = (((blocks << c.bpb_log2) + 4095) / 4096 * 4096) >> c.bpb_log2;
          // The rounded limit exceeds the block count only in the first row: 1024 one-byte blocks
          // round up to 4096. In the other rows the size is already a multiple of 4096 bytes.
          const uint64_t index = offset >> c.bpb_log2;
          // The comparison with blocks must come before seen[index], because the vector has just
          // that many entries.
          ok = ok && index < std::max(limit, blocks) && (index >= blocks || !seen[index]);
          if (index < blocks) seen[index] = true;
        }
    EXPECT_TRUE(ok) << c.pitch << "x" << c.height << "x" << c.depth << " log2 " << c.bpb_log2;
  }
}

// Extents must be computed in 64 bits before they are compared with the limit. The 3D case shows
// why: 2048 x 2048 x 1024 one-byte texels are 2^32 bytes, which would wrap to 0 in 32 bits and
// look small.
TEST(TextureLayout, SizesFromGuestStateStayInsidePhysicalMemory) {
  struct Case {
    const char* name;
    xenos::DataDimension dimension;
    uint32_t width, height, depth;
    xenos::TextureFormat format;
    bool tiled;
    bool valid;
  } cases[] = {
      {"largest 2D of 16-byte texels", xenos::DataDimension::k2DOrStacked, 8192, 8192, 1,
       xenos::TextureFormat::k_32_32_32_32_FLOAT, true, false},  // 1 GiB
      {"64 layers of 4096x2048 RGBA8", xenos::DataDimension::k2DOrStacked, 4096, 2048, 64,
       xenos::TextureFormat::k_8_8_8_8, true, false},  // 2 GiB
      {"1024-deep 3D volume", xenos::DataDimension::k3D, 2048, 2048, 1024, xenos::TextureFormat::k_8, true, false},
      {"8192x8192 DXT1", xenos::DataDimension::k2DOrStacked, 8192, 8192, 1, xenos::TextureFormat::k_DXT1, true,
       true},  // 32 MiB
      {"12-byte texels tiled", xenos::DataDimension::k2DOrStacked, 16, 16, 1,
       xenos::TextureFormat::k_32_32_32_FLOAT, true, false},
      {"12-byte texels linear", xenos::DataDimension::k2DOrStacked, 16, 16, 1,
       xenos::TextureFormat::k_32_32_32_FLOAT, false, true},
      {"zero width", xenos::DataDimension::k2DOrStacked, 0, 16, 1, xenos::TextureFormat::k_8, true, false},
  };
  for (const Case& c : cases) {
    const auto layout =
        texture_util::GetGuestTextureLayout(c.dimension, 0, c.width, c.height, c.depth, c.tiled, c.format, false, 0);
    EXPECT_EQ(layout.valid, c.valid) << c.name;
    if (layout.valid) {
      // 0x20000000 is 512 MiB, the size of the guest's physical memory.
      EXPECT_LE(layout.base.level_data_extent_bytes, 0x20000000u) << c.name;
    }
  }
}

TEST(TextureLayout, FetchConstantFields) {
  texture_util::TextureFetch fetch;
  // Tiled 2D DXT1 256x128, pitch 8 (256 texels), 8-in-16, mips 0-5 at a mip
  // address, packed, swizzle BGRA.
  fetch.words[0] = 2u | (1u << 31) | (8u << 22) | (1u << 2) /* X signed */ | (6u << 10) /* clamp x border */;
  fetch.words[1] = 18u | (1u << 6) | (0x12345u << 12);
  // Sizes are stored minus one: 255 and 127 mean 256x128.
  fetch.words[2] = 255u | (127u << 13);
  fetch.words[3] = (0x60Au << 1) | (1u << 19) | (1u << 21) | (1u << 23);
  // Asks for mip level 9 on purpose, one more than the texture can have: 256 halves to 1 after 8
  // steps, so GetMipLevels must return 8.
  fetch.words[4] = (0u << 2) | (9u << 6);
  fetch.words[5] = (1u << 9) | (1u << 11) | (0x54321u << 12);
  EXPECT_EQ(fetch.type(), xenos::FetchConstantType::kTexture);
  EXPECT_TRUE(fetch.tiled());
  EXPECT_EQ(fetch.pitch(), 8u);
  EXPECT_EQ(fetch.format(), xenos::TextureFormat::k_DXT1);
  EXPECT_EQ(fetch.endianness(), xenos::Endian::k8in16);
  EXPECT_EQ(fetch.base_page(), 0x12345u);
  EXPECT_EQ(fetch.width(), 256u);
  EXPECT_EQ(fetch.height(), 128u);
  EXPECT_EQ(fetch.depth(), 1u);
  EXPECT_EQ(fetch.dimension(), xenos::DataDimension::k2DOrStacked);
  EXPECT_TRUE(fetch.packed_mips());
  EXPECT_EQ(fetch.mip_page(), 0x54321u);
  uint32_t lowest, highest;
  texture_util::GetMipLevels(fetch, lowest, highest);
  EXPECT_EQ(lowest, 0u);
  EXPECT_EQ(highest, 8u) << "cut to the levels a 256x128 texture has";
  // Swizzle BGRA with X signed: the sign moves with X to blue.
  EXPECT_EQ(texture_util::SwizzleSigns(fetch.swizzle(), fetch.signs()), 1u << 4);
  // A swizzle is four 3-bit selectors from the lowest bits up: 0x688 reads 0, 1, 2, 3, the
  // identity, and 0x60A reads 2, 1, 0, 3. The host swizzle is the second argument, so the identity
  // there leaves the first one unchanged.
  EXPECT_EQ(texture_util::ComposeSwizzle(0x60A, 0x688), 0x60Au);
  EXPECT_EQ(texture_util::ComposeSwizzle(0x688, 0x000), 0x000u) << "RRRR host swizzle";
  // Selectors 4, 6, 7, 5: the result keeps 4 and 5, and turns 6 into 4 and 7 into 5.
  const uint32_t constants = 4u | (6u << 3) | (7u << 6) | (5u << 9);
  EXPECT_EQ(texture_util::ComposeSwizzle(constants, 0x688), 4u | (4u << 3) | (5u << 6) | (5u << 9))
      << "constants 0 and 1";
  xenos::ClampMode x, y, z;
  texture_util::GetClampModes(fetch, x, y, z);
  EXPECT_EQ(x, xenos::ClampMode::kClampToBorder);
  EXPECT_EQ(z, xenos::ClampMode::kClampToEdge) << "a 2D texture has no z";
  // Overwrites the whole word, which also clears the packed flag and the mip address; the last
  // check below depends on that.
  fetch.words[5] = (3u << 9);
  texture_util::GetClampModes(fetch, x, y, z);
  EXPECT_EQ(x, xenos::ClampMode::kClampToEdge) << "cube";
  // The cube's six faces come from the dimension alone, as the size word still holds the 2D
  // values.
  EXPECT_EQ(fetch.depth(), 6u);
  texture_util::GetMipLevels(fetch, lowest, highest);
  EXPECT_EQ(highest, 0u) << "no mip address: the base level only";
}

}  // namespace
