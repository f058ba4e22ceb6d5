// Resolved textures over a real guest memory mirror: made per key in the
// format the resolve writes, valid until the CPU writes their memory (or an
// allocation change brings new bytes), found by address, reported when a draw
// reads what a freed or invalidated resolve had written, and freed oldest
// first beyond the byte budget.
#include "targets/resolved_textures.h"

#include <gtest/gtest.h>

#include <string>

#include "../fixtures/mirror_fixture.h"
#include "rex/graphics/xenos.h"
#include "rex/logging.h"

namespace {

using namespace Diligent;
using namespace native_x_renderer;
using rex::graphics::xenos::TextureFormat;

constexpr uint32_t F(TextureFormat f) { return static_cast<uint32_t>(f); }

size_t CountLines(const std::string& needle) {
  size_t n = 0;
  for (const std::string& l : rex::log::CapturedLines()) n += l.find(needle) != std::string::npos;
  return n;
}

class ResolvedTexturesTest : public mirror_fixture::MirrorTest {
 protected:
  void SetUp() override {
    MirrorTest::SetUp();
    if (HasFatalFailure()) return;
    resolved_ = std::make_unique<ResolvedTextures>();
    resolved_->device = device_;
    resolved_->SetGuestMemory(mirror_.get());
    rex::log::BeginCapture();
  }
  void TearDown() override {
    rex::log::EndCapture();
    resolved_.reset();
    MirrorTest::TearDown();
  }
  // A resolve of a w x h RGBA8 surface to `address`, its bytes in guest memory.
  ResolvedTexture* Resolve(uint32_t address, uint32_t w, uint32_t h, bool shadow = false) {
    ResolvedTexture* t = resolved_->GetOrCreate(address, F(TextureFormat::k_8_8_8_8), w, h, 1, false, shadow, false, false);
    EXPECT_NE(t, nullptr);
    if (t) resolved_->NoteResolved(t, w * h * 4);
    return t;
  }
  // Frames until the next 600th, freeing with this age and budget.
  ResolvedTextures::Freed FreeAtNext600(uint64_t max_age, uint64_t budget) {
    for (;;) {
      const ResolvedTextures::Freed f = resolved_->FreeUnused(max_age, budget);
      if (resolved_->frame.load() % 600 == 0) return f;
    }
  }
  std::unique_ptr<ResolvedTextures> resolved_;
};

TEST_F(ResolvedTexturesTest, MadeInTheFormatAndAtTheScaleOfTheirKind) {
  resolved_->scale[0] = resolved_->scale[1] = 2.0f;
  resolved_->shadow_scale[0] = resolved_->shadow_scale[1] = 3.0f;
  resolved_->reduced_scale[0] = resolved_->reduced_scale[1] = 0.5f;
  struct Case {
    TextureFormat format;
    bool shadow, native, reduced;
    TEXTURE_FORMAT host;  // unknown: not supported
    uint32_t host_width;
    const char* suffix;
  };
  const Case cases[] = {
      {TextureFormat::k_8_8_8_8, false, false, false, TEX_FORMAT_RGBA8_UNORM, 128, ""},
      {TextureFormat::k_5_6_5, false, false, false, TEX_FORMAT_RGBA8_UNORM, 128, ""},
      {TextureFormat::k_2_10_10_10_AS_16_16_16_16, false, false, false, TEX_FORMAT_RGB10A2_UNORM, 128, ""},
      {TextureFormat::k_24_8, true, false, false, TEX_FORMAT_R32_FLOAT, 192, " shadow"},
      {TextureFormat::k_16_16_16_16_FLOAT, false, true, false, TEX_FORMAT_RGBA16_FLOAT, 64, " native"},
      {TextureFormat::k_11_11_10, false, false, true, TEX_FORMAT_R11G11B10_FLOAT, 32, " reduced"},
      {TextureFormat::k_32_32_32_32_FLOAT, true, true, true, TEX_FORMAT_RGBA32_FLOAT, 192, " shadow"},
      {TextureFormat::k_8_8, false, true, true, TEX_FORMAT_RG8_UNORM, 64, " native"},
      {TextureFormat::k_DXT1, false, false, false, TEX_FORMAT_UNKNOWN, 0, ""},
      {TextureFormat::k_32, false, false, false, TEX_FORMAT_UNKNOWN, 0, ""},
      {TextureFormat::k_10_11_11_AS_16_16_16_16, false, false, false, TEX_FORMAT_UNKNOWN, 0, ""},
  };
  uint32_t address = 0x01000000;
  for (const Case& c : cases) {
    address += 0x10000;
    ResolvedTexture* t = resolved_->GetOrCreate(address, F(c.format), 64, 32, 2, false, c.shadow, c.native, c.reduced);
    if (c.host == TEX_FORMAT_UNKNOWN) {
      EXPECT_EQ(t, nullptr) << F(c.format);
      EXPECT_EQ(resolved_->GetOrCreate(address, F(c.format), 64, 32, 2, false, false, false, false), nullptr);
      EXPECT_EQ(CountLines("resolve to texture format " + std::to_string(F(c.format)) + " not supported"), 1u);
      continue;
    }
    ASSERT_NE(t, nullptr) << F(c.format);
    EXPECT_EQ(t->host_format, c.host) << F(c.format);
    EXPECT_EQ(t->host_width, c.host_width) << F(c.format);
    EXPECT_EQ(t->host_height, c.host_width / 2) << F(c.format);
    EXPECT_EQ(t->slices, 2u);
    EXPECT_NE(t->sampling_view, nullptr);
    EXPECT_EQ(std::string(t->texture->GetDesc().Name),
              "RizoreZAzazided resolve 64x32x2 at " + std::to_string(address) + c.suffix);
    EXPECT_EQ(resolved_->GetOrCreate(address, F(c.format), 64, 32, 2, false, c.shadow, c.native, c.reduced), t);
    EXPECT_NE(t->SliceTargetView(1), nullptr);
    EXPECT_EQ(t->SliceTargetView(2), nullptr) << "past the slices";
  }
  ResolvedTexture* cube =
      resolved_->GetOrCreate(0x02000000, F(TextureFormat::k_8_8_8_8), 16, 16, 1, true, false, false, false);
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(cube->slices, 6u) << "a cube has six slices";
  EXPECT_EQ(cube->sampling_view, nullptr);
  EXPECT_NE(cube->shader_resource_view, nullptr);
  EXPECT_EQ(cube->PackedTargetView(device_, 0), nullptr) << "no packed companion for a cube";
  EXPECT_TRUE(UncompressedTextureFormat(F(TextureFormat::k_8_8_8_8)));
  EXPECT_FALSE(UncompressedTextureFormat(F(TextureFormat::k_DXT1)));
  EXPECT_FALSE(UncompressedTextureFormat(F(TextureFormat::k_DXN)));
}

TEST_F(ResolvedTexturesTest, NeighbouringReportsMergeIntoOnePendingRange) {
  struct Report {
    uint32_t address, length;
    bool exact;
  };
  const Report reports[] = {
      {0x1000, 0x1000, false},      {0x2000, 0x1000, false},       // merge
      {0x4000, 0x100, false},                                      // apart: appended
      {0x4100, 0x100, true},                                       // another kind: appended
      {0x1FFFF000, 0xFFFFFFFF, false},                             // past the end: cut at it
      {0x5000, 0, false},           {0x20000000, 0x1000, false},   // nothing, outside
  };
  for (const Report& r : reports) {
    const auto answer = ResolvedTextures::OnInvalidation(resolved_.get(), r.address, r.length, r.exact);
    EXPECT_EQ(answer, (std::pair<uint32_t, uint32_t>{0, 0xFFFFFFFFu}));
  }
  const std::vector<ResolvedTextures::Range> pending = resolved_->PendingForTesting();
  ASSERT_EQ(pending.size(), 4u);
  EXPECT_EQ(pending[0].first, 0x1000u);
  EXPECT_EQ(pending[0].last, 0x2FFFu);
  EXPECT_TRUE(pending[0].written_by_cpu);
  EXPECT_EQ(pending[1].first, 0x4000u);
  EXPECT_EQ(pending[2].first, 0x4100u);
  EXPECT_FALSE(pending[2].written_by_cpu);
  EXPECT_EQ(pending[3].first, 0x1FFFF000u);
  EXPECT_EQ(pending[3].last, 0x1FFFFFFFu) << "computed in 64 bits and cut at the physical end";
  EXPECT_TRUE(resolved_->has_pending());
  resolved_->ApplyInvalidations();
  EXPECT_FALSE(resolved_->has_pending());
}

TEST_F(ResolvedTexturesTest, ACpuWriteInvalidatesAndHidesOlderEntriesAtTheAddress) {
  const uint32_t address = 0x03000000;
  ResolvedTexture* older =
      resolved_->GetOrCreate(address, F(TextureFormat::k_8_8_8_8), 32, 32, 1, false, false, false, false);
  ASSERT_NE(older, nullptr);
  resolved_->NoteResolved(older, 32 * 32 * 4);
  ResolvedTexture* t = Resolve(address, 64, 64);
  ASSERT_TRUE(t && t->marked);
  EXPECT_GT(t->generation, older->generation);
  EXPECT_EQ(resolved_->FindAt(address), t);
  EXPECT_EQ(resolved_->FindAtOfKind(address, false), t);
  EXPECT_EQ(resolved_->FindAtOfKind(address, true), nullptr);
  EXPECT_TRUE(mirror_->IsPageValid(address / page_ + 3) && mirror_->IsPageGpuWritten(address / page_ + 3));
  EXPECT_EQ(mirror_->page_record(address / page_).flags, GuestMemory::kFlagResolved);

  Guest(address + 0x3010)[0] ^= 1;  // a write fault on a marked page
  const uint64_t generation = resolved_->generation();
  EXPECT_EQ(resolved_->FindAt(address), nullptr) << "an older valid entry at the address is not returned";
  EXPECT_TRUE(t->invalidated);
  EXPECT_GT(resolved_->generation(), generation);
  EXPECT_EQ(resolved_->invalidated_count, 1u);
  EXPECT_EQ(CountLines("resolve target 0x3000000 64x64x1 guest format 6 invalidated: guest memory "
                       "0x3003000-0x3003fff written by the CPU, 0 frames after its last resolve"),
            1u);
  // Its pages are ordinary watched pages again where no live resolve lies.
  EXPECT_EQ(mirror_->page_record(address / page_ + 3).flags, 0);

  // A draw reading there is reported once, however often it reads.
  for (int i = 0; i < 3; ++i) resolved_->NoteGuestRead(address);
  EXPECT_EQ(resolved_->resolved_memory_reads, 3u);
  EXPECT_EQ(CountLines("a draw reads guest memory at 0x3000000, where a resolve wrote a 64x64 texture of guest format "
                       "6: invalidated"),
            1u);
  resolved_->NoteGuestRead(address + 4);
  EXPECT_EQ(resolved_->resolved_memory_reads, 3u) << "no record at that address";
  // A new resolve there makes it valid again.
  resolved_->NoteResolved(t, 64 * 64 * 4);
  EXPECT_EQ(resolved_->FindAt(address), t);
}

TEST_F(ResolvedTexturesTest, AnAllocationChangeKeepsATextureWhoseBytesAreUnchanged) {
  const uint32_t address = 0x04000000;
  ResolvedTexture* t = Resolve(address, 32, 32);
  ASSERT_NE(t, nullptr);
  // Reported as exact (a reprotection, a release): the bytes decide.
  memory_.TriggerPhysicalMemoryCallbacks(address + 0x100, 0x200, true);
  EXPECT_EQ(resolved_->FindAt(address), t);
  EXPECT_EQ(resolved_->kept_count, 1u);
  EXPECT_EQ(CountLines("resolve target 0x4000000 32x32x1 guest format 6 kept: guest memory 0x4000100-0x40002ff "
                       "allocated, released or reprotected with its data unchanged"),
            1u);
  EXPECT_TRUE(mirror_->IsPageValid(address / page_)) << "marked, so validated and watched, again";

  // The same report after the bytes changed behind a kernel write.
  memory_.PrepareKernelWrite(0xA0000000u + address, 16);
  Guest(address)[5] ^= 0xFF;
  EXPECT_EQ(resolved_->FindAt(address), nullptr);
  EXPECT_EQ(CountLines("allocated, released or read into with new data"), 1u);
}

TEST_F(ResolvedTexturesTest, ResolvesOfTheSameOrAShorterLength) {
  const uint32_t address = 0x05000000;
  ResolvedTexture* t = Resolve(address, 64, 64);  // 16 KiB: four pages
  ASSERT_NE(t, nullptr);
  const uint64_t hash = t->data_hash;
  ASSERT_NE(hash, 0u);
  // Guest memory under it changes while the GPU holds it (as a kernel write
  // would): a second resolve of the same length keeps its marks and its hash.
  memory_.PrepareKernelWrite(0xA0000000u + address, 16);
  resolved_->ApplyInvalidations();
  ResolvedTexture* t2 = resolved_->FindAt(address);
  ASSERT_EQ(t2, t);
  resolved_->NoteResolved(t, 64 * 64 * 4);
  EXPECT_EQ(t->data_hash, hash);
  // Another live resolve covers the fourth page; a shorter resolve unmarks
  // only the tail nobody else covers.
  ResolvedTexture* other =
      resolved_->GetOrCreate(address + 0x3000, F(TextureFormat::k_8), 16, 16, 1, false, false, false, false);
  ASSERT_NE(other, nullptr);
  resolved_->NoteResolved(other, 256);
  resolved_->NoteResolved(t, 0x1000);
  const uint32_t p = address / page_;
  EXPECT_EQ(mirror_->page_record(p).flags, GuestMemory::kFlagResolved);
  EXPECT_EQ(mirror_->page_record(p + 1).flags, 0);
  EXPECT_EQ(mirror_->page_record(p + 2).flags, 0);
  EXPECT_EQ(mirror_->page_record(p + 3).flags, GuestMemory::kFlagResolved);
}

TEST_F(ResolvedTexturesTest, FreedOldestFirstBeyondTheBudget) {
  // Five 256 KiB textures, used at increasing frames; one invalidated.
  std::vector<ResolvedTexture*> t;
  for (uint32_t i = 0; i < 5; ++i) {
    t.push_back(Resolve(0x06000000 + i * 0x100000, 256, 256));
    ASSERT_NE(t.back(), nullptr);
    t.back()->last_use = 10 + i;
  }
  const uint64_t each = 256 * 256 * 4;
  ASSERT_EQ(resolved_->MemoryBytes(), 5 * each);
  // A packed companion counts with its texture.
  ASSERT_NE(t[0]->PackedTargetView(device_, 0), nullptr);
  ASSERT_EQ(resolved_->MemoryBytes(), 6 * each);
  Guest(0x06400000)[0] ^= 1;  // the newest is written by the CPU
  resolved_->ApplyInvalidations();
  ASSERT_TRUE(t[4]->invalidated);

  // All candidates (unused for 100 frames), 6 textures' worth against a
  // budget of 3: the invalidated one first, then the oldest valid ones until
  // the total fits; the first of those takes its companion with it.
  const ResolvedTextures::Freed f = FreeAtNext600(100, 3 * each);
  EXPECT_EQ(f.count, 2u);
  EXPECT_EQ(f.bytes, 3 * each) << "the packed companion is counted in what it freed";
  EXPECT_EQ(resolved_->count(), 3u);
  EXPECT_EQ(resolved_->MemoryBytes(), 3 * each);
  EXPECT_EQ(resolved_->FindAt(0x06000000), nullptr);
  EXPECT_EQ(resolved_->FindAt(0x06100000), t[1]);
  EXPECT_EQ(mirror_->page_record(0x06000000 / page_).flags, 0) << "a freed texture's pages are unmarked";
  resolved_->NoteGuestRead(0x06000000);
  resolved_->NoteGuestRead(0x06000000);
  EXPECT_EQ(CountLines("a draw reads guest memory at 0x6000000, where a resolve wrote a 256x256 texture of guest "
                       "format 6: freed unused"),
            1u);

  // Within the budget nothing valid is freed; a budget of 0 frees every candidate.
  EXPECT_EQ(FreeAtNext600(100, 3 * each).count, 0u);
  t[3]->last_use = resolved_->frame.load() + 600;  // in use
  EXPECT_EQ(FreeAtNext600(100, 0).count, 2u);
  EXPECT_EQ(resolved_->count(), 1u);
  EXPECT_EQ(resolved_->FindAt(0x06300000), t[3]);
}

TEST_F(ResolvedTexturesTest, InvalidationLinesStopAfter32AndStillCount) {
  ResolvedTexture* t = Resolve(0x07000000, 16, 16);
  ASSERT_NE(t, nullptr);
  for (int i = 0; i < 33; ++i) {
    Guest(0x07000000)[0] ^= 1;
    EXPECT_EQ(resolved_->FindAt(0x07000000), nullptr);
    resolved_->NoteResolved(t, 16 * 16 * 4);
  }
  EXPECT_EQ(resolved_->invalidated_count, 33u);
  EXPECT_EQ(CountLines("guest format 6 invalidated"), 32u);
  EXPECT_EQ(CountLines("written by the CPU, 0 frames after its last resolve (not logged again)"), 1u);
}

TEST_F(ResolvedTexturesTest, WithoutAMirrorNothingIsWatchedOrHashed) {
  resolved_->SetGuestMemory(nullptr);
  ResolvedTexture* t = Resolve(0x08000000, 16, 16);
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(t->marked);
  EXPECT_EQ(resolved_->HashGuestData(*t), 0u);
  EXPECT_EQ(resolved_->GuestPointer(0x08000000), nullptr);
  Guest(0x08000000)[0] ^= 1;
  EXPECT_FALSE(resolved_->has_pending()) << "no callback is registered";
  EXPECT_EQ(resolved_->FindAt(0x08000000), t);
  resolved_->SetGuestMemory(mirror_.get());
  EXPECT_EQ(resolved_->GuestPointer(0xA8000000u), Guest(0x08000000)) << "taken modulo 512 MiB";
}

}  // namespace
