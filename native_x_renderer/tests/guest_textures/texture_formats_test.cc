// Guest textures in every format the host can hold and in every layout (tiled
// and linear 2D, arrays, cubes, 3D, mips, packed mip tails, 1D, every
// endianness), written into guest memory by the independent tiler, bound
// through fetch constants and loaded by the cache: each level and slice read
// back from the host texture is what the tiler says the host receives. Block
// compressed textures are kept as blocks where the device samples them and
// the size is whole blocks, and decoded otherwise.
#include <cmath>
#include <string>

#include "guest_textures_fixture.h"
#include "rex/graphics/texture_info.h"
#include "tiler_fixture.h"

namespace {

using guest_textures_fixture::Fetch;
using native_x_renderer::GuestTextures;
using rex::graphics::FormatInfo;
namespace xenos = rex::graphics::xenos;

// Every guest format with a host format.
constexpr uint32_t kLoadable[] = {2,  3,  4,  5,  6,  7,  8,  10, 11, 12, 15, 16, 17, 18, 19, 20, 22, 23, 24, 25, 26,
                                  27, 28, 29, 30, 31, 32, 36, 37, 38, 49, 50, 51, 52, 53, 54, 55, 56, 58, 59, 60};
constexpr uint32_t kGuestBase = 0x02000000;

xenos::DataDimension Dimension(const std::string& d) {
  if (d == "1d") return xenos::DataDimension::k1D;
  if (d == "3d") return xenos::DataDimension::k3D;
  if (d == "cube") return xenos::DataDimension::kCube;
  return xenos::DataDimension::k2DOrStacked;
}

bool IsBlockCompressed(uint32_t format) { return FormatInfo::Get(format)->block_height == 4; }
// The formats the host samples as blocks (the others of 4x4 blocks are decoded
// by their load shaders whatever the device).
bool HostKeepsBlocks(uint32_t format) {
  for (uint32_t f : {18u, 19u, 20u, 49u, 51u, 52u, 53u, 59u})
    if (f == format) return true;
  return false;
}

class TextureFormatsTest : public guest_textures_fixture::GuestTexturesTest,
                           public ::testing::WithParamInterface<bool> {
 protected:
  bool WithBc() const override { return GetParam(); }

  // The tiler's case of a texture; the host decodes blocks it cannot sample.
  tiler::Case Make(const char* name, uint32_t format, const char* dimension, uint32_t w, uint32_t h, uint32_t d,
                   bool tiled, uint32_t endian, bool packed, uint32_t levels) {
    const bool whole_blocks = w % 4 == 0 && h % 4 == 0;
    const bool decode = IsBlockCompressed(format) && HostKeepsBlocks(format) && (!WithBc() || !whole_blocks);
    return {name, format, dimension, w, h, d, tiled, endian, packed, levels, decode};
  }
};

TEST_P(TextureFormatsTest, EveryFormatAndLayoutReadsBackAsTheTilerWrote) {
  std::vector<std::string> names;
  std::vector<tiler::Case> cases;
  uint32_t endian = 0;
  auto add = [&](std::string name, const char* dimension, uint32_t format, uint32_t w, uint32_t h, uint32_t d,
                 bool tiled, bool packed, uint32_t levels) {
    names.push_back(std::move(name));
    cases.push_back(Make(nullptr, format, dimension, w, h, d, tiled, endian++ % 4, packed, levels));
  };
  for (uint32_t format : kLoadable) {
    const std::string name = FormatInfo::Get(format)->name;
    if (IsBlockCompressed(format)) {
      add("tiled " + name + " 12x8", "2d", format, 12, 8, 1, true, false, 1);
      add("tiled " + name + " 10x7", "2d", format, 10, 7, 1, true, false, 1);
    } else {
      add("tiled " + name, "2d", format, 20, 12, 1, true, false, 1);
    }
  }
  struct Layout {
    const char* name;
    const char* dimension;
    uint32_t width, height, depth;
    bool tiled, packed;
    uint32_t levels;
  } layouts[] = {
      {"linear", "2d", 21, 9, 1, false, false, 1},     {"array", "2d", 12, 10, 3, true, false, 1},
      {"cube", "cube", 8, 8, 6, true, false, 1},       {"mips", "2d", 40, 24, 1, true, false, 4},
      {"3D with mips", "3d", 18, 9, 5, true, false, 2}, {"linear 3D", "3d", 7, 5, 3, false, false, 1},
      {"packed", "2d", 64, 32, 1, true, true, 7},      {"packed base", "2d", 16, 12, 1, true, true, 5},
      {"packed tall", "2d", 8, 40, 1, true, true, 6},  {"1D", "1d", 50, 1, 1, false, false, 1},
      {"3D depth 4", "3d", 8, 8, 4, true, false, 1},
  };
  for (const Layout& l : layouts) {
    for (uint32_t format : {2u, 4u, 6u, 11u, 18u, 20u, 32u, 60u}) {
      const std::string dim = l.dimension;
      if (IsBlockCompressed(format) && (dim == "3d" || dim == "1d")) continue;
      add(std::string(l.name) + " " + FormatInfo::Get(format)->name, l.dimension, format, l.width, l.height,
          l.depth, l.tiled, l.packed, l.levels);
    }
  }
  for (size_t i = 0; i < cases.size(); ++i) cases[i].name = names[i].c_str();

  const tiler::Fixture f = tiler::Run(cases, 11, GetParam() ? "cache-bc" : "cache-no-bc");
  ASSERT_EQ(f.manifest["textures"].size(), cases.size());
  ASSERT_LT(f.guest.size(), 0x01000000u);
  std::memcpy(Guest(kGuestBase), f.guest.data(), f.guest.size());

  for (size_t t = 0; t < cases.size(); ++t) {
    const tiler::Case& c = cases[t];
    const nlohmann::json& m = f.manifest["textures"][t];
    SCOPED_TRACE(c.name);
    Fetch fetch;
    fetch.format = c.format;
    fetch.dimension = Dimension(c.dimension);
    fetch.width = c.width;
    fetch.height = c.height;
    fetch.depth = fetch.dimension == xenos::DataDimension::kCube ? 6 : c.depth;
    fetch.tiled = c.tiled;
    fetch.endian = c.endian;
    fetch.packed = c.packed;
    fetch.levels = c.levels;
    fetch.pitch = m["pitch"];
    fetch.base = kGuestBase + m["base_address"].get<uint32_t>();
    fetch.mips = m["mip_address"].get<uint32_t>() ? kGuestBase + m["mip_address"].get<uint32_t>() : 0;
    const uint64_t loads = textures_->texture_loads;
    GuestTextures::HostTexture* texture = Load(t % 32, fetch);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(textures_->texture_loads, loads + 1);
    for (const auto& level : m["levels"]) {
      const uint32_t l = level["level"];
      for (const auto& slice : level["slices"]) {
        const std::vector<uint8_t> got = ReadBack(texture->texture(), l, slice["slice"]);
        const size_t bytes = slice["expected_bytes"];
        ASSERT_EQ(got.size(), bytes) << "level " << l << " slice " << slice["slice"];
        const uint8_t* expected = &f.expected[slice["expected"].get<size_t>()];
        size_t bad = 0;
        for (size_t b = 0; b < bytes; b += 4) {
          const size_t n = std::min<size_t>(4, bytes - b);
          if (std::memcmp(&got[b], expected + b, n) == 0) continue;
          if (c.format == 22) {
            // Float division on the GPU may differ in the last place.
            float a, e;
            std::memcpy(&a, &got[b], 4);
            std::memcpy(&e, expected + b, 4);
            if (std::fabs(a - e) <= 1e-6f * std::max(1.0f, std::fabs(e))) continue;
          }
          if (++bad <= 2)
            ADD_FAILURE() << "level " << l << " slice " << slice["slice"] << " byte " << b << ": "
                          << int(got[b]) << " expected " << int(expected[b]);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Device, TextureFormatsTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "WithBcFormats" : "WithoutBcFormats"; });

}  // namespace
