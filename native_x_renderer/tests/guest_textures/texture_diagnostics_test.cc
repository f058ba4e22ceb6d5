// What players and modders see of loaded textures: the DDS dump of a base
// level (blocks untiled and swapped exactly as the independent tiler says the
// GPU sees them), which textures are dumped, the dump's name, the log line,
// and each distinct texture noted once however many host textures load it;
// and replacement images, which win only over plain 2D unswizzled textures.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stb_image_write.h>

#include "../fixtures/scoped_flag.h"
#include "fsv/endian.h"
#include "fsv/xxh3.h"
#include "fsv_test/temp_folder.h"
#include "guest_textures/texture_diagnostics.h"
#include "guest_textures_fixture.h"
#include "rex/cvar.h"
#include "rex/filesystem.h"
#include "rex/logging.h"
#include "texture_replacements/texture_choices.h"
#include "tiler_fixture.h"

namespace {

using guest_textures_fixture::Fetch;
using native_x_renderer::GuestTextures;
namespace xenos = rex::graphics::xenos;
namespace fs = std::filesystem;

// The tiler's addresses count from zero. Its memory is copied to this address, and Place adds the
// same amount to each fetch constant, so the copy and the fetches must keep using the one base.
constexpr uint32_t kGuestBase = 0x03000000;

// Each test gets captured logging, an executable folder of its own and diagnostics with nothing
// noted yet. These are process-wide settings, so whatever SetUp changes, TearDown must put back
// for the tests that follow.
class TextureDiagnosticsTest : public guest_textures_fixture::GuestTexturesTest {
 protected:
  // The capture, the folder and the reset come before the base class's SetUp, so that whatever it
  // logs or writes already goes to the test's own places.
  void SetUp() override {
    rex::log::BeginCapture();
    rex::filesystem::SetExecutableFolderForTesting(folder_.path());
    native_x_renderer::ResetTextureDiagnosticsForTesting();
    guest_textures_fixture::GuestTexturesTest::SetUp();
  }
  // The base fixture goes down first, while the capture and the folder are still in place, and the
  // shared state is cleared after it. The executable folder is reset here because folder_ is
  // destroyed only after TearDown, so the setting never names a deleted folder.
  void TearDown() override {
    guest_textures_fixture::GuestTexturesTest::TearDown();
    native_x_renderer::texture_choices::ResetForTesting();
    native_x_renderer::ResetTextureDiagnosticsForTesting();
    rex::filesystem::SetExecutableFolderForTesting({});
    rex::log::EndCapture();
  }
  // Places a tiler case in guest memory; its fetch constant.
  Fetch Place(const tiler::Fixture& f, size_t t, const tiler::Case& c) {
    // The manifest lists textures in the order of the cases given to tiler::Run, so t must be the
    // index of c in that vector.
    const nlohmann::json& m = f.manifest["textures"][t];
    Fetch fetch;
    fetch.format = c.format;
    fetch.width = c.width;
    fetch.height = c.height;
    fetch.tiled = c.tiled;
    fetch.endian = c.endian;
    fetch.base = kGuestBase + m["base_address"].get<uint32_t>();
    return fetch;
  }
  fsvtest::TempFolder folder_{"texture-diagnostics"};
};

TEST_F(TextureDiagnosticsTest, DumpsHoldTheBaseLevelsBlocksAsTheGpuSeesThem) {
  // One case for each of three endian modes, tiled and linear, with 4, 8 and 16 bytes per block.
  // The last field, decode, is false throughout, so the tiler's bytes stay blocks, as a DDS file
  // holds them.
  const std::vector<tiler::Case> cases = {
      {"8_8_8_8 8-in-32", 6, "2d", 40, 12, 1, true, 2, false, 1, false},
      {"DXT1 16-in-32", 18, "2d", 12, 8, 1, true, 3, false, 1, false},
      {"linear DXT5 8-in-16", 20, "2d", 16, 8, 1, false, 1, false, 1, false},
  };
  const tiler::Fixture f = tiler::Run(cases, 3, "dump");
  ASSERT_EQ(f.manifest["textures"].size(), cases.size());
  std::memcpy(Guest(kGuestBase), f.guest.data(), f.guest.size());
  // The size field is the bytes of a row for the uncompressed format, 40 * 4 = 160, and the bytes
  // of the whole level for blocks: 12x8 DXT1 is 3x2 blocks of 8 bytes, 48 in all, and 16x8 DXT5 is
  // 4x2 blocks of 16, 128 in all.
  struct Header {
    uint32_t flags, pitch_or_size, pixel_flags, four_cc, bits;
  } headers[] = {
      {0x100F, 40 * 4, 0x41, 0, 32},
      {0x81007, 3 * 2 * 8, 0x4, fsv::LoadLE<uint32_t>(reinterpret_cast<const uint8_t*>("DXT1")), 0},
      {0x81007, 4 * 2 * 16, 0x4, fsv::LoadLE<uint32_t>(reinterpret_cast<const uint8_t*>("DXT5")), 0},
  };
  for (size_t t = 0; t < cases.size(); ++t) {
    SCOPED_TRACE(cases[t].name);
    GuestTextures::HostTexture* texture = Load(0, Place(f, t, cases[t]));
    ASSERT_NE(texture, nullptr);
    const std::vector<uint8_t> dds =
        native_x_renderer::BuildTextureDump(Guest(0), texture->key(), texture->guest_layout());
    // Four bytes of magic and a header of 124 make 128. Asserting more than that keeps the field
    // reads below in bounds.
    ASSERT_GT(dds.size(), 128u);
    EXPECT_EQ(std::string(dds.begin(), dds.begin() + 4), "DDS ");
    // Offsets count from the end of the magic, so field(8), the height, reads bytes 12 to 15 of
    // the file.
    auto field = [&](uint32_t offset) { return fsv::LoadLE<uint32_t>(&dds[4 + offset]); };
    EXPECT_EQ(field(0), 124u);
    EXPECT_EQ(field(4), headers[t].flags);
    EXPECT_EQ(field(8), cases[t].height);
    EXPECT_EQ(field(12), cases[t].width);
    EXPECT_EQ(field(16), headers[t].pitch_or_size);
    EXPECT_EQ(field(24), 1u) << "one level";
    EXPECT_EQ(field(72), 32u);
    EXPECT_EQ(field(76), headers[t].pixel_flags);
    EXPECT_EQ(field(80), headers[t].four_cc);
    EXPECT_EQ(field(84), headers[t].bits);
    EXPECT_EQ(field(104), 0x1000u);
    const auto& level = f.manifest["textures"][t]["levels"][0]["slices"][0];
    const size_t offset = level["reference"], bytes = f.manifest["textures"][t]["levels"][0]["slices"][0]["expected_bytes"];
    // The sizes must agree before the comparison, which walks the reference for as long as the
    // dump lasts and would otherwise run into the next texture's bytes.
    ASSERT_EQ(dds.size() - 128, bytes);
    EXPECT_TRUE(std::equal(dds.begin() + 128, dds.end(), f.reference.begin() + offset)) << "blocks as the GPU sees them";
  }
}

// The rule is asked about bare keys, with nothing loaded. The refused array has a format that
// passes as plain 2D, so its depth alone rules it out, while "2D 8" has an accepted shape and
// fails by its format.
TEST_F(TextureDiagnosticsTest, OnlyPlain2DTexturesOfFourFormatsAreDumped) {
  struct Case {
    const char* name;
    uint32_t format;
    xenos::DataDimension dimension;
    uint32_t depth;
    bool dumped;
  } cases[] = {
      {"2D 8_8_8_8", 6, xenos::DataDimension::k2DOrStacked, 1, true},
      {"2D DXT2_3", 19, xenos::DataDimension::k2DOrStacked, 1, true},
      {"2D array", 6, xenos::DataDimension::k2DOrStacked, 2, false},
      {"cube", 18, xenos::DataDimension::kCube, 6, false},
      {"3D", 6, xenos::DataDimension::k3D, 4, false},
      {"2D 8", 2, xenos::DataDimension::k2DOrStacked, 1, false},
  };
  for (const Case& c : cases) {
    rex::graphics::TextureCache::TextureKey key;
    key.format = xenos::TextureFormat(c.format);
    key.dimension = c.dimension;
    key.depth_or_array_size = c.depth;
    EXPECT_EQ(native_x_renderer::TextureDumpQualifies(key), c.dumped) << c.name;
  }
}

TEST_F(TextureDiagnosticsTest, EachDistinctTextureIsLoggedAndDumpedOnce) {
  ScopedFlag log("native_x_renderer_texture_log", "true"), dump("native_x_renderer_texture_dump", "true");
  native_x_renderer::ResetTextureDiagnosticsForTesting();  // the switches are read at the next load
  // The same DXT1 bytes at two addresses: two host textures, one hash.
  Fetch a;
  a.format = 18;
  a.width = a.height = 8;
  a.base = 0x01000000;
  // An 8x8 DXT1 texture is only 2x2 blocks, but its tiled storage is padded to 32x32 blocks of 8
  // bytes, 8192 in all. The hash covers the padding too, so both copies must match over the full
  // length.
  for (uint32_t i = 0; i < 8192; ++i) Guest(a.base)[i] = uint8_t(i * 7);
  Fetch b = a;
  b.base = 0x01100000;
  std::memcpy(Guest(b.base), Guest(a.base), 8192);
  GuestTextures::HostTexture* first = Load(0, a);
  GuestTextures::HostTexture* second = Load(1, b);
  ASSERT_TRUE(first && second && first != second);
  ASSERT_EQ(first->base_hash, second->base_hash);
  EXPECT_EQ(first->base_hash, fsv::Xxh3(Guest(a.base), 8192)) << "XXH3 of the base level's 32x32 tiled blocks as they lie";

  const std::string hash = fsv::HashHex16(first->base_hash);
  const std::string line = "[native_x_renderer] texture " + hash + ": k_DXT1 8x8, 1 levels";
  int lines = 0;
  // Whole lines are compared and each match adds one, so a second identical line would make the
  // count 2.
  for (const std::string& l : rex::log::CapturedLines()) lines += l == line;
  EXPECT_EQ(lines, 1);
  const fs::path dumps = folder_.path() / "texture_dump";
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dumps)) files.push_back(e.path().filename());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].string(), hash + " k_DXT1 8x8.dds");

  // A 2D array is logged with its layers, never dumped.
  Fetch layered = a;
  layered.format = 6;
  layered.depth = 3;
  layered.base = 0x01200000;
  ASSERT_NE(Load(2, layered), nullptr);
  EXPECT_TRUE(rex::log::CapturedContains(": k_8_8_8_8 8x8x3, 1 levels"));
  // A fresh iterator counts the folder again: still the one DXT1 file from before.
  EXPECT_EQ(std::distance(fs::directory_iterator(dumps), fs::directory_iterator()), 1);
}

TEST_F(TextureDiagnosticsTest, ReplacementsWinOnlyOverPlain2DUnswizzledTextures) {
  const fs::path picture = folder_.path() / "replacement.png";
  // In little-endian memory these are the RGBA bytes of opaque red, green, blue and white. The 8
  // passed to the writer is the stride, two pixels of 4 bytes.
  const uint32_t pixels[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
  ASSERT_TRUE(stbi_write_png(picture.string().c_str(), 2, 2, 4, pixels, 8));
  struct Case {
    const char* name;
    uint32_t format;
    xenos::DataDimension dimension;
    uint32_t depth;
    bool is_signed;
    bool replaced;
  } cases[] = {
      {"2D 8_8_8_8", 6, xenos::DataDimension::k2DOrStacked, 1, false, true},
      {"the same, bound signed", 6, xenos::DataDimension::k2DOrStacked, 1, true, false},
      {"2D DXT1 of whole blocks", 18, xenos::DataDimension::k2DOrStacked, 1, false, true},
      {"2D 8: its swizzle is not RGBA", 2, xenos::DataDimension::k2DOrStacked, 1, false, false},
      {"a 2D array", 6, xenos::DataDimension::k2DOrStacked, 2, false, false},
      {"a cube", 6, xenos::DataDimension::kCube, 6, false, false},
      {"3D", 6, xenos::DataDimension::k3D, 4, false, false},
  };
  uint32_t address = 0x01000000;
  for (const Case& c : cases) {
    Fetch f;
    f.format = c.format;
    f.dimension = c.dimension;
    f.width = f.height = 8;
    f.depth = c.depth;
    f.base = address += 0x100000;
    // The address adds a different number for each case, 0x11 for the first up to 0x17 for the
    // last, so no two textures share their bytes. Replacements are chosen by hash, and equal
    // contents would let one case's choice reach another.
    for (uint32_t i = 0; i < 0x40000; ++i) Guest(f.base)[i] = uint8_t(i * 3 + address / 0x100000);
    GuestTextures::HostTexture* texture = Load(0, f);
    ASSERT_NE(texture, nullptr) << c.name;
    ASSERT_TRUE(texture->base_hash_valid);
    // The hash is known only once the texture is loaded, so the choice follows the load. Waiting
    // for the pending work before the next frame begins keeps the result from depending on timing.
    native_x_renderer::SetTextureReplacement(texture->base_hash, picture, 1.0f);
    native_x_renderer::texture_choices::WaitUntilIdleForTesting();
    textures_->BeginFrame(2, 1);
    bool mismatch = false;
    // The binding asks for the dimension the texture really has, so that a refused replacement is
    // not the result of a mismatched binding.
    const uint32_t wanted = c.dimension == xenos::DataDimension::kCube ? 3
                            : c.dimension == xenos::DataDimension::k3D ? 2
                                                                       : 1;
    Diligent::ITextureView* view = textures_->BindingView(0, wanted, c.is_signed, mismatch);
    ASSERT_NE(view, nullptr) << c.name;
    // A replacement shows as a view of some texture other than the one loaded. Where it is
    // refused, the view must still exist and belong to the loaded texture.
    EXPECT_EQ(view->GetTexture() != texture->texture(), c.replaced) << c.name;
    native_x_renderer::SetTextureReplacement(texture->base_hash, {}, 1.0f);
  }
}

}  // namespace
