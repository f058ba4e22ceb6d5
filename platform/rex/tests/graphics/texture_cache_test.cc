// The texture cache base: bindings from fetch constants, one host texture per
// key, loads of exactly the parts CPU writes outdated, refusals of guest state
// the host cannot hold (logged once per key), and the destruction of unused
// textures once the GPU is done with them.
#include "rex/graphics/texture_cache.h"

#include <gtest/gtest.h>

#include <vector>

#include "rex/cvar.h"
#include "rex/graphics/register_file.h"
#include "rex/logging.h"
#include "rex/memory.h"

namespace {

using namespace rex::graphics;

class Mirror : public SharedMemory {
 public:
  using SharedMemory::SharedMemory;
  int uploads = 0;

 protected:
  bool UploadRanges(const std::vector<std::pair<uint32_t, uint32_t>>& runs) override {
    ++uploads;
    for (auto [first, count] : runs) MakeRangeValid(first << page_size_log2(), count << page_size_log2(), false);
    return true;
  }
};

struct Load {
  uint32_t base_address;
  bool base, mips;
};

class TestCache : public TextureCache {
 public:
  using TextureCache::TextureCache;
  class TestTexture : public Texture {
   public:
    TestTexture(TextureCache& cache, const TextureKey& key, int* alive) : Texture(cache, key), alive_(alive) {
      ++*alive_;
      SetHostMemoryUsage(1u << 20);
    }
    ~TestTexture() override { --*alive_; }

   private:
    int* alive_;
  };
  ~TestCache() override { DestroyAllTextures(true); }

  std::vector<TextureKey> created;
  std::vector<Load> loads;
  std::vector<uint32_t> changes;
  int alive = 0;
  bool fail_loads = false;
  bool from_resolve = false;

  uint32_t HostSwizzle(TextureKey) const override { return 0x60A; }  // BGRA
  uint32_t MaxWidthHeight(xenos::DataDimension d) const override {
    return d == xenos::DataDimension::k3D ? 2048 : 4096;
  }
  uint32_t MaxDepthOrLayers(xenos::DataDimension d) const override {
    return d == xenos::DataDimension::kCube ? 6 : 64;
  }
  std::unique_ptr<Texture> CreateTexture(TextureKey key) override {
    created.push_back(key);
    return std::make_unique<TestTexture>(*this, key, &alive);
  }
  bool LoadedFromHostResolve(Texture&, bool, bool) override { return from_resolve; }
  bool LoadTextureDataFromResidentMemoryImpl(Texture& t, bool base, bool mips) override {
    loads.push_back({t.key().base_address(), base, mips});
    return !fail_loads;
  }
  void BindingsChanged(uint32_t mask) override { changes.push_back(mask); }
};

class TextureCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(memory_.ok());
    ASSERT_TRUE(mirror_.InitializeCommon());
  }
  // A tiled 2D k_8_8_8_8 texture with mips at fetch constant slot.
  void SetFetch(uint32_t slot, uint32_t base, uint32_t mips, uint32_t width = 64, uint32_t height = 64,
                uint32_t swizzle = 0x688, uint32_t format = 6) {
    uint32_t* w = &registers_[reg::SHADER_CONSTANT_FETCH_00_0 + 6 * slot];
    w[0] = 2u | (1u << 31) | (((width + 31) / 32) << 22);
    w[1] = format | (2u << 6) | base;
    w[2] = (width - 1) | ((height - 1) << 13);
    w[3] = swizzle << 1;
    w[4] = 6u << 6;  // levels 0-6
    w[5] = (1u << 9) | mips;
    cache_.MarkBindingStale(slot);
  }
  rex::memory::Memory memory_;
  RegisterFile registers_;
  Mirror mirror_{memory_};
  TestCache cache_{registers_, mirror_, 1, 1};
};

TEST_F(TextureCacheTest, BindingsLoadOnceAndReloadWhatCpuWritesOutdate) {
  SetFetch(3, 0x00100000u, 0x00200000u);
  cache_.PrepareUsedTextures(1u << 3);
  ASSERT_EQ(cache_.created.size(), 1u);
  const auto& key = cache_.created[0];
  EXPECT_EQ(key.base_address(), 0x00100000u);
  EXPECT_EQ(key.mip_address(), 0x00200000u);
  EXPECT_EQ(key.width, 64u);
  EXPECT_EQ(key.mip_max_level, 6u);
  EXPECT_EQ(key.endianness, xenos::Endian::k8in32);
  const TextureCache::TextureBinding* b = cache_.GetValidTextureBinding(3);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->host_swizzle, 0x60Au) << "identity fetch swizzle over the host's BGRA";
  EXPECT_EQ(cache_.changes, (std::vector<uint32_t>{1u << 3}));
  ASSERT_EQ(cache_.loads.size(), 1u);
  EXPECT_TRUE(cache_.loads[0].base && cache_.loads[0].mips);
  EXPECT_TRUE(mirror_.IsPageValid(0x100)) << "the base was made current before the load";
  EXPECT_TRUE(mirror_.IsPageValid(0x200));

  // Nothing changed: no load, no binding change.
  cache_.PrepareUsedTextures(1u << 3);
  SetFetch(3, 0x00100000u, 0x00200000u);  // the same words again
  cache_.PrepareUsedTextures(1u << 3);
  EXPECT_EQ(cache_.loads.size(), 1u);
  EXPECT_EQ(cache_.changes.size(), 1u);

  // A CPU write to the base reloads the base only; to the mips, the mips.
  *memory_.TranslatePhysical(0x00100010u) = 1;
  cache_.PrepareUsedTextures(1u << 3);
  ASSERT_EQ(cache_.loads.size(), 2u);
  EXPECT_TRUE(cache_.loads[1].base);
  EXPECT_FALSE(cache_.loads[1].mips);
  *memory_.TranslateVirtual(0xE0200010u) = 1;  // mips, through the shifted view
  cache_.PrepareUsedTextures(1u << 3);
  ASSERT_EQ(cache_.loads.size(), 3u);
  EXPECT_FALSE(cache_.loads[2].base);
  EXPECT_TRUE(cache_.loads[2].mips);
  // A write beside the texture changes nothing.
  *memory_.TranslatePhysical(0x00180000u) = 1;
  cache_.PrepareUsedTextures(1u << 3);
  EXPECT_EQ(cache_.loads.size(), 3u);

  // Another slot with the same key shares the texture.
  SetFetch(5, 0x00100000u, 0x00200000u);
  cache_.PrepareUsedTextures((1u << 3) | (1u << 5));
  EXPECT_EQ(cache_.created.size(), 1u);
  EXPECT_EQ(cache_.binding(5).texture, cache_.binding(3).texture);
  // Slot 5 moves: a new texture.
  SetFetch(5, 0x00400000u, 0);
  cache_.PrepareUsedTextures(1u << 5);
  EXPECT_EQ(cache_.created.size(), 2u);
  EXPECT_EQ(cache_.created[1].mip_max_level, 0u) << "no mip address: the base only";
}

TEST_F(TextureCacheTest, FailedLoadsAreTriedAgainAndResolvesReplaceLoads) {
  SetFetch(0, 0x00100000u, 0x00200000u);
  cache_.fail_loads = true;
  cache_.PrepareUsedTextures(1);
  cache_.fail_loads = false;
  cache_.PrepareUsedTextures(1);
  ASSERT_EQ(cache_.loads.size(), 2u);
  EXPECT_TRUE(cache_.loads[1].base && cache_.loads[1].mips);
  cache_.from_resolve = true;
  *memory_.TranslatePhysical(0x00100000u) = 1;
  cache_.PrepareUsedTextures(1);
  EXPECT_EQ(cache_.loads.size(), 2u) << "the host resolve supplied the data";
}

TEST_F(TextureCacheTest, GuestStateTheHostCannotHoldIsRefusedAndLoggedOncePerKey) {
  rex::RegisterLogCategory("core");
  rex::log::BeginCapture();
  struct Case {
    const char* name;
    uint32_t base, width, height, format;
    const char* reason;
  } cases[] = {
      {"wider than the host", 0x00100000u, 8192, 64, 6, "larger than the host's textures"},
      {"past the end of physical memory", 0x1FF00000u, 1024, 1024, 6, "past the end of physical memory"},
      {"a format that cannot be tiled", 0x00100000u, 64, 64, 57, "cannot be laid out"},
  };
  for (const Case& c : cases) {
    for (int repeat = 0; repeat < 3; ++repeat) {
      SetFetch(0, c.base, 0, c.width, c.height, 0x688, c.format);
      cache_.PrepareUsedTextures(1);
      EXPECT_EQ(cache_.GetValidTextureBinding(0), nullptr) << c.name;
    }
    size_t logged = 0;
    for (const std::string& line : rex::log::CapturedLines()) logged += line.find(c.reason) != std::string::npos;
    EXPECT_EQ(logged, 1u) << c.name;
  }
  rex::log::EndCapture();
  EXPECT_TRUE(cache_.created.empty());
  // Not a texture fetch constant: no binding either.
  registers_[reg::SHADER_CONSTANT_FETCH_00_0] = 3;
  cache_.MarkBindingStale(0);
  cache_.PrepareUsedTextures(1);
  EXPECT_EQ(cache_.GetValidTextureBinding(0), nullptr);
}

TEST_F(TextureCacheTest, UnusedTexturesGoOnceTheGpuIsDoneWithThem) {
  // Limits of 1 MB: every texture is 1 MB, and none is old enough for the
  // soft limit alone.
  ASSERT_TRUE(rex::cvar::SetFlagByName("texture_cache_memory_limit_soft", "1"));
  ASSERT_TRUE(rex::cvar::SetFlagByName("texture_cache_memory_limit_hard", "1"));
  for (uint32_t i = 0; i < 4; ++i) {
    cache_.BeginSubmission(10 + i);
    SetFetch(0, 0x00100000u * (i + 1), 0);
    cache_.PrepareUsedTextures(1);
    cache_.binding(0).texture->MarkAsUsed();
  }
  EXPECT_EQ(cache_.alive, 4);
  // The GPU finished nothing yet: all stay.
  cache_.BeginFrame();
  EXPECT_EQ(cache_.alive, 4);
  // Done with the first two submissions: those two go; the bound one (the
  // last) would stay anyway.
  cache_.CompletedSubmissionUpdated(11);
  cache_.BeginFrame();
  EXPECT_EQ(cache_.alive, 2);
  cache_.CompletedSubmissionUpdated(13);
  cache_.BeginFrame();
  EXPECT_EQ(cache_.alive, 1) << "the bound texture stays";
  EXPECT_NE(cache_.binding(0).texture, nullptr);
  cache_.ClearCache();
  EXPECT_EQ(cache_.alive, 0);
  EXPECT_EQ(cache_.host_memory_usage(), 0u);
  EXPECT_EQ(cache_.changes.back(), 1u) << "clearing reports the binding";
  rex::cvar::SetFlagByName("texture_cache_memory_limit_soft", "384");
  rex::cvar::SetFlagByName("texture_cache_memory_limit_hard", "768");
}

}  // namespace
