// The guest texture cache on lavapipe: loads skipped while the data is
// unchanged (no GPU work at all), the hash taken over what the load reads,
// the packed tail's unused bytes ignored, host formats by device and size,
// unsigned and signed views, the size limits and refusals (counted each time,
// logged once per texture), the staging buffer's growth, the mirror views and
// the shortcut for textures a resolve produced.
#include <string>

#include "../fixtures/refusing_device.h"
#include "guest_textures/texture_hash.h"
#include "guest_textures_fixture.h"
#include "record_queue.h"
#include "rex/graphics/texture_address.h"
#include "rex/logging.h"

namespace {

using guest_textures_fixture::Fetch;
using native_x_renderer::GuestTextures;
namespace xenos = rex::graphics::xenos;
using namespace Diligent;

int CountLogged(const std::string& needle) {
  int n = 0;
  for (const std::string& line : rex::log::CapturedLines()) n += line.find(needle) != std::string::npos;
  return n;
}

class GuestTexturesTest : public guest_textures_fixture::GuestTexturesTest {
 protected:
  void SetUp() override {
    rex::log::BeginCapture();
    guest_textures_fixture::GuestTexturesTest::SetUp();
  }
  void TearDown() override {
    guest_textures_fixture::GuestTexturesTest::TearDown();
    rex::log::EndCapture();
  }
  void Fill(uint32_t address, uint32_t size, uint8_t seed) {
    for (uint32_t i = 0; i < size; ++i) Guest(address)[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
  }
  // A tiled 64x64 k_8_8_8_8 texture with 4 levels, its data filled.
  Fetch WithMips(uint32_t base, uint32_t mips) {
    Fetch f;
    f.width = f.height = 64;
    f.levels = 4;
    f.base = base;
    f.mips = mips;
    Fill(base, 64 * 64 * 4, 1);
    Fill(mips, 3 * 4096, 2);
    return f;
  }
};

TEST_F(GuestTexturesTest, UnchangedDataCostsNoGpuWork) {
  const Fetch f = WithMips(0x00400000, 0x00500000);
  GuestTextures::HostTexture* texture = Load(0, f);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(textures_->texture_loads, 1u);
  const std::vector<uint8_t> before = ReadBack(texture->texture(), 0, 0);

  // The same bytes written again over the base and the mips: both are
  // outdated, and both hashes say nothing changed.
  std::vector<uint8_t> base(Guest(f.base), Guest(f.base) + 64 * 64 * 4), mips(Guest(f.mips), Guest(f.mips) + 3 * 4096);
  std::memcpy(Guest(f.base), base.data(), base.size());
  std::memcpy(Guest(f.mips), mips.data(), mips.size());
  queue_->SetDelay(1000);  // everything the GPU would do stays in the queue, countable
  const size_t operations = queue_->current_operation_count();
  const uint64_t uploaded = mirror_->counters.bytes_uploaded;
  EXPECT_EQ(Prepare(0), texture);
  EXPECT_EQ(textures_->loads_skipped, 1u) << "one skip for the base and the mips together";
  EXPECT_EQ(textures_->texture_loads, 1u);
  EXPECT_EQ(queue_->current_operation_count(), operations) << "no GPU work";
  EXPECT_EQ(mirror_->counters.bytes_uploaded, uploaded);
  queue_->SetDelay(0);

  // One changed byte of the base: loaded again (the base only).
  const uint64_t bytes = textures_->bytes_loaded;
  Guest(f.base)[0] ^= 0xFF;
  Prepare(0);
  EXPECT_EQ(textures_->texture_loads, 2u);
  EXPECT_EQ(textures_->bytes_loaded - bytes, 64u * 64 * 4) << "the staging bytes of the base level alone";
  const std::vector<uint8_t> after = ReadBack(texture->texture(), 0, 0);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after[0], uint8_t(before[0] ^ 0xFF)) << "texel (0, 0) holds the guest's first bytes";
  EXPECT_TRUE(std::equal(after.begin() + 1, after.end(), before.begin() + 1));

  // A changed mip: the mips alone, the base level untouched.
  const std::vector<uint8_t> level1 = ReadBack(texture->texture(), 1, 0);
  Guest(f.mips)[0] ^= 0xFF;
  Prepare(0);
  EXPECT_EQ(textures_->texture_loads, 3u);
  EXPECT_EQ(ReadBack(texture->texture(), 0, 0), after);
  EXPECT_EQ(ReadBack(texture->texture(), 1, 0)[0], uint8_t(level1[0] ^ 0xFF));
}

// The base makes the texture's memory current in the mirror before the load
// hashes it; a guest write in between must not leave the texture with the
// old bytes under the new hash, which would skip every later load.
TEST_F(GuestTexturesTest, AWriteBetweenTheMirrorFillAndTheHashIsLoaded) {
  Fetch f;
  f.base = 0x00600000;
  Fill(f.base, 16 * 16 * 4, 3);
  struct Hook {
    uint8_t* byte;
    bool armed;
  } hook{Guest(f.base), true};
  textures_->SetBeforeHashForTesting(
      [](void* context) {
        auto* h = static_cast<Hook*>(context);
        if (h->armed) *h->byte ^= 0xFF;  // a watched page: the mirror hears of it
        h->armed = false;
      },
      &hook);
  GuestTextures::HostTexture* texture = Load(0, f);
  ASSERT_NE(texture, nullptr);
  Prepare(0);  // the write marked the texture outdated: asked again
  Prepare(0);
  EXPECT_EQ(ReadBack(texture->texture(), 0, 0)[0], *Guest(f.base)) << "the texture holds what guest memory holds";
  textures_->SetBeforeHashForTesting(nullptr, nullptr);
}

TEST_F(GuestTexturesTest, UnusedBytesOfAPackedTailCauseNoMipsLoad) {
  // 64x32 with 7 levels: levels 1 to 6 share one tail of 32x32 blocks.
  // Level 2 (16x8) lies at blocks x 0-15, y 8-15; nothing lies at (20, 10).
  Fetch f;
  f.width = 64;
  f.height = 32;
  f.levels = 7;
  f.packed = true;
  f.base = 0x00700000;
  f.mips = 0x00710000;
  Fill(f.base, 64 * 32 * 4, 4);
  Fill(f.mips, 4096, 5);
  ASSERT_NE(Load(0, f), nullptr);
  ASSERT_EQ(textures_->texture_loads, 1u);
  struct Case {
    const char* name;
    uint32_t x, y;
    bool loads;
  } cases[] = {
      {"a block no level covers", 20, 10, false},
      {"a block of level 2", 1, 9, true},
  };
  for (const Case& c : cases) {
    const uint64_t loads = textures_->texture_loads, skipped = textures_->loads_skipped;
    Guest(f.mips + uint32_t(rex::graphics::texture_address::Tiled2D(c.x, c.y, 32, 2)))[1] ^= 0x5A;
    Prepare(0);
    EXPECT_EQ(textures_->texture_loads - loads, c.loads ? 1u : 0u) << c.name;
    EXPECT_EQ(textures_->loads_skipped - skipped, c.loads ? 0u : 1u) << c.name;
  }
}

TEST_F(GuestTexturesTest, HostFormatsAndViews) {
  struct Case {
    const char* name;
    uint32_t format, width, height;
    TEXTURE_FORMAT texture_format;  // of the host texture
    TEXTURE_FORMAT view;         // unknown: the texture's default view
    TEXTURE_FORMAT signed_view;  // unknown: no signed view
  } cases[] = {
      {"DXT1 of whole blocks: sampled as blocks", 18, 8, 8, TEX_FORMAT_BC1_UNORM, TEX_FORMAT_BC1_UNORM,
       TEX_FORMAT_UNKNOWN},
      {"DXT1 6x6: decoded", 18, 6, 6, TEX_FORMAT_RGBA8_UNORM, TEX_FORMAT_RGBA8_UNORM, TEX_FORMAT_UNKNOWN},
      {"DXN 8x6: decoded", 49, 8, 6, TEX_FORMAT_RG8_UNORM, TEX_FORMAT_RG8_UNORM, TEX_FORMAT_UNKNOWN},
      {"8_8_8_8: typeless, its default view reads unorm", 6, 16, 16, TEX_FORMAT_RGBA8_TYPELESS, TEX_FORMAT_UNKNOWN,
       TEX_FORMAT_RGBA8_SNORM},
      // The default view of a typeless 16-bit texture reads half floats.
      {"16: its unsigned view reads unorm", 24, 16, 16, TEX_FORMAT_R16_TYPELESS, TEX_FORMAT_R16_UNORM,
       TEX_FORMAT_R16_SNORM},
      {"16_16_16_16: unorm", 26, 16, 16, TEX_FORMAT_RGBA16_TYPELESS, TEX_FORMAT_RGBA16_UNORM,
       TEX_FORMAT_RGBA16_SNORM},
      {"16_FLOAT: no signed form", 30, 16, 16, TEX_FORMAT_R16_FLOAT, TEX_FORMAT_R16_FLOAT, TEX_FORMAT_UNKNOWN},
      {"6_5_5", 5, 16, 16, TEX_FORMAT_B5G6R5_UNORM, TEX_FORMAT_B5G6R5_UNORM, TEX_FORMAT_UNKNOWN},
  };
  uint32_t address = 0x00800000;
  for (const Case& c : cases) {
    Fetch f;
    f.format = c.format;
    f.width = c.width;
    f.height = c.height;
    f.base = address += 0x10000;
    GuestTextures::HostTexture* texture = Load(0, f);
    ASSERT_NE(texture, nullptr) << c.name;
    EXPECT_EQ(texture->texture()->GetDesc().Format, c.texture_format) << c.name;
    bool mismatch = true;
    ITextureView* unsigned_view = textures_->BindingView(0, 1, false, mismatch);
    EXPECT_FALSE(mismatch);
    ASSERT_NE(unsigned_view, nullptr) << c.name;
    ITextureView* default_view = texture->texture()->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
    if (c.view == TEX_FORMAT_UNKNOWN)
      EXPECT_EQ(unsigned_view, default_view) << c.name;
    else
      EXPECT_EQ(unsigned_view->GetDesc().Format, c.view) << c.name;
    ITextureView* signed_view = textures_->BindingView(0, 1, true, mismatch);
    if (c.signed_view == TEX_FORMAT_UNKNOWN)
      EXPECT_EQ(signed_view, unsigned_view) << c.name << ": without a signed view, the unsigned one";
    else
      EXPECT_EQ(signed_view->GetDesc().Format, c.signed_view) << c.name;
  }
}

TEST_F(GuestTexturesTest, DimensionsOfBindingsAndTextures) {
  struct Case {
    const char* name;
    xenos::DataDimension dimension;
    uint32_t depth;
    RESOURCE_DIMENSION type;
    uint32_t array_size, height;
    uint32_t fits;  // the wanted dimension that gets the view
  } cases[] = {
      {"a cube is 6 slices whatever the key says", xenos::DataDimension::kCube, 6, RESOURCE_DIM_TEX_CUBE, 6, 8, 3},
      {"1D: a 2D array one texel high", xenos::DataDimension::k1D, 1, RESOURCE_DIM_TEX_2D_ARRAY, 1, 1, 0},
      {"2D array", xenos::DataDimension::k2DOrStacked, 3, RESOURCE_DIM_TEX_2D_ARRAY, 3, 8, 1},
      {"3D of depth 4", xenos::DataDimension::k3D, 4, RESOURCE_DIM_TEX_3D, 4, 8, 2},
  };
  uint32_t address = 0x00900000;
  for (const Case& c : cases) {
    Fetch f;
    f.dimension = c.dimension;
    f.width = f.height = 8;
    f.depth = c.depth;
    f.base = address += 0x10000;
    GuestTextures::HostTexture* texture = Load(0, f);
    ASSERT_NE(texture, nullptr) << c.name;
    const TextureDesc& d = texture->texture()->GetDesc();
    EXPECT_EQ(d.Type, c.type) << c.name;
    EXPECT_EQ(d.ArraySize, c.array_size) << c.name;
    EXPECT_EQ(d.Height, c.height) << c.name;
    for (uint32_t wanted = 0; wanted < 4; ++wanted) {
      const bool fits = wanted == c.fits || (c.fits <= 1 && wanted <= 1);
      bool mismatch = false;
      ITextureView* view = textures_->BindingView(0, wanted, false, mismatch);
      EXPECT_EQ(view != nullptr, fits) << c.name << ", wanted " << wanted;
      EXPECT_EQ(mismatch, !fits) << c.name << ", wanted " << wanted;
    }
  }
}

TEST_F(GuestTexturesTest, LimitsAndRefusalsAreCountedEachTimeAndLoggedOncePerTexture) {
  // Only 1D fetch constants can describe more than the host's limits (their
  // width has 24 bits; 2D, 3D and cube sizes fit by their fields' widths).
  struct Case {
    const char* name;
    uint32_t format;
    xenos::DataDimension dimension;
    uint32_t width, height, depth;
    bool made;
    const char* logged;  // once, however often the texture is asked for
    bool counted;        // as not created, at every attempt
  } cases[] = {
      {"1D 16384 across", 6, xenos::DataDimension::k1D, 16384, 1, 1, true, nullptr, false},
      {"1D 16385 across", 6, xenos::DataDimension::k1D, 16385, 1, 1, false, "larger than the host's textures", false},
      {"2D 8192 across", 2, xenos::DataDimension::k2DOrStacked, 8192, 4, 1, true, nullptr, false},
      {"3D 2048 across", 2, xenos::DataDimension::k3D, 2048, 4, 4, true, nullptr, false},
      // Linear: 12-byte blocks cannot be tiled, and the base refuses that key.
      {"linear k_32_32_32_FLOAT: no host format", 57, xenos::DataDimension::k2DOrStacked, 4, 4, 1, false, nullptr,
       true},
  };
  uint32_t address = 0x01000000;
  for (const Case& c : cases) {
    Fetch f;
    f.format = c.format;
    f.dimension = c.dimension;
    f.width = c.width;
    f.height = c.height;
    f.depth = c.depth;
    f.tiled = c.dimension != xenos::DataDimension::k1D && c.format != 57;
    f.base = address += 0x200000;
    Fetch other = f;
    other.base += 0x1000;
    const uint64_t not_created = textures_->textures_not_created;
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(Load(0, f) != nullptr, c.made) << c.name;
      Load(0, other);  // the fetch constant changes and comes back
    }
    EXPECT_EQ(textures_->textures_not_created - not_created, c.counted ? 4u : 0u) << c.name;
    if (c.logged) {
      EXPECT_EQ(CountLogged(c.logged), 2) << c.name << ": once for each of the two textures";
    }
  }
}

TEST_F(GuestTexturesTest, ALoadBeyondOneStagingBindingIsRefusedOncePerTexture) {
  textures_->SetStagingLimitForTesting(1u << 20);
  Fetch f;
  f.width = 1024;
  f.height = 512;  // 2 MiB of staging
  f.base = 0x01000000;
  Fetch other = f;
  other.base += 0x200000;
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(Load(0, f), nullptr);
    Load(0, other);
  }
  EXPECT_EQ(textures_->textures_not_created, 6u) << "counted at every attempt";
  EXPECT_EQ(CountLogged("more than the device binds at once"), 2) << "logged once for each of the two textures";
}

class RefusingGuestTexturesTest : public GuestTexturesTest {
 protected:
  IRenderDevice* RenderDevice() override {
    refusing_ = refusing_device::Device::Make(device_);
    return refusing_;
  }
  void TearDown() override {
    GuestTexturesTest::TearDown();
    refusing_.Release();
  }
  RefCntAutoPtr<refusing_device::Device> refusing_;
};

TEST_F(RefusingGuestTexturesTest, TheStagingBufferGrowsByDoublingAndStaysUntilItsReplacementExists) {
  Fetch f;
  f.width = 1024;
  f.height = 1280;  // 5 MiB of staging
  f.tiled = false;
  f.base = 0x01000000;
  ASSERT_NE(Load(0, f), nullptr);
  EXPECT_EQ(textures_->staging_capacity(), 8u << 20) << "from 4 MiB, doubled";
  IBuffer* staging = textures_->staging_buffer();
  ASSERT_NE(staging, nullptr);

  refusing_->refuse_buffer = [](const std::string& name) { return name == "RizoreZAzazided texture load"; };
  Fetch larger = f;
  larger.height = 2048;  // 8 MiB + 1 row: a new buffer is needed
  larger.width = 1032;
  larger.base = 0x01800000;
  GuestTextures::HostTexture* texture = Load(1, larger);
  ASSERT_NE(texture, nullptr);
  EXPECT_FALSE(texture->base_hash_valid) << "not loaded, so no hash is kept";
  EXPECT_EQ(textures_->staging_buffer(), staging) << "the old buffer is kept";
  EXPECT_EQ(textures_->staging_capacity(), 8u << 20);

  // A smaller load goes on with the buffer it has.
  const uint64_t loads = textures_->texture_loads;
  Fetch small = f;
  small.height = 16;
  small.base = 0x01400000;
  ASSERT_NE(Load(2, small), nullptr);
  EXPECT_EQ(textures_->texture_loads, loads + 1);

  // Once buffers can be made again, the refused load is made at its next request.
  refusing_->refuse_buffer = nullptr;
  Prepare(1);
  EXPECT_TRUE(texture->base_hash_valid);
  EXPECT_EQ(textures_->staging_capacity(), 16u << 20);
}

TEST_F(RefusingGuestTexturesTest, AHostTextureTheDeviceRefusesIsLoggedOnce) {
  refusing_->refuse_texture = [](const std::string& name) { return name.rfind("RizoreZAzazided texture ", 0) == 0; };
  Fetch f;
  f.base = 0x01000000;
  Fetch other = f;
  other.base = 0x01100000;
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(Load(0, f), nullptr);
    Load(0, other);
  }
  EXPECT_EQ(CountLogged("could not create RizoreZAzazided texture 16777216 format 6 (16x16x1, 1 mips)"), 1);
  EXPECT_EQ(textures_->textures_not_created, 0u) << "a refusal of the device is not an unsupported format";
}

TEST_F(GuestTexturesTest, GuestMemoryViewsStayInsideTheMirror) {
  struct Case {
    const char* name;
    uint32_t element_log2, address;
    uint64_t count;
    uint64_t width;  // 0: no view
  } cases[] = {
      {"rounded up to 16 bytes", 3, 0x00100000, 100, 112},
      {"the source unit's alignment when larger", 5, 0x00100000, 40, 64},
      {"ending at the mirror's end", 4, 0x1FFFF000, 0x1000, 0x1000},
      {"no bytes", 4, 0x00100000, 0, 0},
      {"past the mirror's end", 4, 0x1FFFF000, 0x1001, 0},
      {"at the mirror's end", 4, 0x20000000, 16, 0},
      {"far above it: no wrap", 4, 0xFFFFF000u, 0x2000, 0},
  };
  for (const Case& c : cases) {
    auto view = textures_->GuestMemoryView(c.element_log2, c.address, c.count);
    EXPECT_EQ(view ? view->GetDesc().ByteWidth : 0u, c.width) << c.name;
    if (view) {
      EXPECT_EQ(view->GetDesc().ByteOffset, c.address) << c.name;
    }
  }
}

TEST_F(GuestTexturesTest, ATextureAResolveProducedIsNotLoadedFromGuestMemory) {
  const uint32_t address = 0x01200000;
  native_x_renderer::ResolvedTexture* r = resolved_->GetOrCreate(address, 6, 16, 16, 1, false, false, false, false);
  ASSERT_NE(r, nullptr);
  resolved_->NoteResolved(r, 16 * 16 * 4);
  struct Case {
    const char* name;
    uint32_t format;
    bool loaded;
  } cases[] = {
      {"8_8_8_8 at the resolve's address", 6, false},
      {"DXT1 there: a resolve never writes blocks", 18, true},
  };
  for (const Case& c : cases) {
    Fetch f;
    f.format = c.format;
    f.base = address;
    const uint64_t loads = textures_->texture_loads;
    ASSERT_NE(Load(0, f), nullptr) << c.name;
    EXPECT_EQ(textures_->texture_loads - loads, c.loaded ? 1u : 0u) << c.name;
  }
}

TEST_F(GuestTexturesTest, BindingsChangeWhenAFetchConstantWordDoes) {
  Fetch f;
  f.base = 0x01300000;
  ASSERT_NE(Load(0, f), nullptr);
  uint64_t generation = textures_->binding_generation;
  Prepare(0);
  EXPECT_EQ(textures_->binding_generation, generation) << "the same six words";
  registers_[rex::graphics::reg::SHADER_CONSTANT_FETCH_00_0 + 3] ^= 1u << 1;  // one swizzle bit
  Prepare(0);
  EXPECT_GT(textures_->binding_generation, generation) << "one word changed";
  generation = textures_->binding_generation;
  textures_->BeginFrame(2, 1);
  EXPECT_GT(textures_->binding_generation, generation) << "and at every frame";
}

}  // namespace
