// Render targets on lavapipe: one host texture per surface description and
// kind, in the format and size the surface asks for, found again by its key,
// aliased for multisampled surfaces and colour-into-depth copies, and freed
// after a minute unused.
#include "targets/render_targets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "rex/logging.h"
#include "vulkan_test/vulkan_test.h"

namespace {

using namespace Diligent;
using namespace native_x_renderer;

GuestSurface Surface(uint32_t width, uint32_t height, uint32_t format, uint32_t msaa = 0, uint32_t pitch = 1280,
                     uint32_t base = 0, bool depth = false) {
  GuestSurface s;
  // Any nonzero address marks the surface as present; a default GuestSurface stands for no
  // surface.
  s.object = 0x40001000;
  // The pitch takes the low 14 bits, and the sample setting starts at bit 16: 0 is one sample, 1
  // is two and 2 is four.
  s.surface_info = (pitch & 0x3FFF) | (msaa << 16);
  // The EDRAM base takes the low 12 bits, and the format starts at bit 16.
  s.format_info = (base & 0xFFF) | (format << 16);
  s.width = width;
  s.height = height;
  s.depth = depth ? 1 : 0;
  return s;
}

class RenderTargetsTest : public vulkan_test::VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    ASSERT_TRUE(device_);
    rex::RegisterLogCategory("core");
    // Scale 1 in both directions makes host sizes equal guest sizes, so sizes can be compared
    // directly unless a test initializes again.
    targets_.Initialize(device_, 1.0f, 1.0f);
  }
  void TearDown() override {
    // Lets go of the textures while the device still exists; the member itself would be destroyed
    // only after the base class has torn it down.
    targets_ = RenderTargets();
    VulkanTest::TearDown();
  }
  RenderTargets targets_;
};

TEST_F(RenderTargetsTest, ColourFormatsAndDepthFormats) {
  struct Case {
    uint32_t format;
    bool depth;
    TEXTURE_FORMAT host;  // unknown: not supported
  };
  // Fixed-point depth gets the 24-bit format where targets_.d24s8 is set and the 32-bit float
  // format otherwise. Float depth, format 1, uses the latter in both cases.
  const TEXTURE_FORMAT d24 = targets_.d24s8 ? TEX_FORMAT_D24_UNORM_S8_UINT : TEX_FORMAT_D32_FLOAT_S8X24_UINT;
  const Case cases[] = {
      {0, false, TEX_FORMAT_RGBA8_UNORM},    {1, false, TEX_FORMAT_RGBA8_UNORM},
      {2, false, TEX_FORMAT_RGBA8_UNORM},    {10, false, TEX_FORMAT_RGBA8_UNORM},
      {3, false, TEX_FORMAT_RGBA16_FLOAT},   {12, false, TEX_FORMAT_RGBA16_FLOAT},
      {4, false, TEX_FORMAT_RG16_SNORM},     {5, false, TEX_FORMAT_RGBA16_SNORM},
      {6, false, TEX_FORMAT_RG16_FLOAT},     {7, false, TEX_FORMAT_RGBA16_FLOAT},
      {14, false, TEX_FORMAT_R32_FLOAT},     {15, false, TEX_FORMAT_RG32_FLOAT},
      {8, false, TEX_FORMAT_UNKNOWN},        {9, false, TEX_FORMAT_UNKNOWN},
      {11, false, TEX_FORMAT_UNKNOWN},       {13, false, TEX_FORMAT_UNKNOWN},
      {0, true, d24},                        {1, true, TEX_FORMAT_D32_FLOAT_S8X24_UINT},
  };
  uint32_t base = 0;
  for (const Case& c : cases) {
    // A base of its own for each case keeps the formats apart: 0 and 1 share a host format, and on
    // one base a case could be handed the target of another.
    const GuestSurface s = Surface(64, 32, c.format, 0, 64, base++, c.depth);
    RenderTarget* t = targets_.Get(s, kTargetRenderScale);
    if (c.host == TEX_FORMAT_UNKNOWN) {
      EXPECT_EQ(t, nullptr) << c.format;
      continue;
    }
    ASSERT_NE(t, nullptr) << c.format;
    EXPECT_EQ(t->host_format, c.host) << c.format;
    EXPECT_EQ(t->depth, c.depth);
    // Format 1 means float depth on a depth surface only; on a colour surface it is an ordinary
    // 8-bit format.
    EXPECT_EQ(t->float_depth, c.depth && c.format == 1);
    EXPECT_NE(t->target_view, nullptr);
    EXPECT_NE(t->shader_resource_view, nullptr);
    EXPECT_EQ(t->stencil_view != nullptr, c.depth) << c.format;
    EXPECT_EQ(t->samples, 1u);
  }
}

TEST_F(RenderTargetsTest, AnUnsupportedFormatIsReportedOnceAndStaysNull) {
  rex::log::BeginCapture();
  const GuestSurface s = Surface(64, 64, 9);
  EXPECT_EQ(targets_.Get(s, 0), nullptr);
  EXPECT_EQ(targets_.Get(s, 0), nullptr);
  EXPECT_EQ(targets_.Find(s, 0), nullptr);
  size_t lines = 0;
  // Adds 1 for each line that has the text, since a comparison counts as 0 or 1. Two calls to Get
  // may leave only one such line.
  for (const std::string& l : rex::log::CapturedLines()) lines += l.find("render target format 9 not supported") != std::string::npos;
  rex::log::EndCapture();
  EXPECT_EQ(lines, 1u);
  EXPECT_EQ(targets_.count(), 0u);
  GuestSurface none;
  EXPECT_EQ(targets_.Get(none, 0), nullptr) << "no surface";
}

TEST_F(RenderTargetsTest, SurfacesShareATargetExactlyWhenTheirKeysMatch) {
  RenderTarget* a = targets_.Get(Surface(1280, 720, 2), kTargetRenderScale);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(targets_.Get(Surface(1280, 720, 10), kTargetRenderScale), a) << "10 counts as 2";
  EXPECT_NE(targets_.Get(Surface(1280, 720, 3), kTargetRenderScale), a) << "another format class";
  EXPECT_NE(targets_.Get(Surface(1280, 720, 2, 0, 1280, 5), kTargetRenderScale), a) << "another EDRAM base";
  EXPECT_NE(targets_.Get(Surface(1280, 720, 2), kTargetNative), a) << "another kind";
  EXPECT_EQ(targets_.Find(Surface(1280, 720, 2), kTargetRenderScale), a);
  EXPECT_EQ(targets_.Find(Surface(1280, 721, 2), kTargetRenderScale), nullptr) << "Find creates nothing";
  // The first target, the one of format 3, the one on base 5 and the native one. The surface of
  // format 10 and both calls to Find add none.
  EXPECT_EQ(targets_.count(), 4u);
  // Bytes per pixel in the order of creation: 8 for the 16-bit float format and 4 for the others,
  // 20 in all, or 18,432,000 bytes.
  EXPECT_EQ(targets_.MemoryBytes(), 1280ull * 720 * (4 + 8 + 4 + 4));
}

TEST_F(RenderTargetsTest, HostSizesFollowTheKindsScale) {
  // Initialized again to replace the scale of 1 from SetUp. Only the render scale kind follows it;
  // the shadow and reduced kinds have scales of their own and the native kind has none.
  targets_.Initialize(device_, 1.5f, 1.5f);
  targets_.shadow_scale[0] = targets_.shadow_scale[1] = 2.0f;
  // 1280 times 0.0001 is 0.128 and would round to 0, but a texture needs at least one pixel on
  // each side.
  targets_.reduced_scale[0] = targets_.reduced_scale[1] = 0.0001f;
  struct Case {
    uint32_t kind;
    uint32_t width, height;
    const char* name_suffix;
  };
  const Case cases[] = {{kTargetRenderScale, 1920, 1080, ""},
                        {kTargetReduced, 1, 1, " reduced"},
                        {kTargetShadow, 2560, 1440, " shadow"},
                        {kTargetNative, 1280, 720, " native"}};
  for (const Case& c : cases) {
    RenderTarget* t = targets_.Get(Surface(1280, 720, 0, 0, 1280, 7), c.kind);
    ASSERT_NE(t, nullptr) << c.kind;
    EXPECT_EQ(t->host_width, c.width) << c.kind;
    EXPECT_EQ(t->host_height, c.height) << c.kind;
    EXPECT_EQ(t->guest_width, 1280u);
    // The name carries the guest's size and not the host's, so all four kinds share it up to the
    // suffix.
    EXPECT_EQ(std::string(t->texture->GetDesc().Name), std::string("RizoreZAzazided color 1280x720 base 7") + c.name_suffix);
    EXPECT_EQ(t->reduced, c.kind == kTargetReduced);
    EXPECT_EQ(t->shadow, c.kind == kTargetShadow);
    EXPECT_EQ(t->native, c.kind == kTargetNative);
  }
}

TEST(ScaledHostSizeTest, RoundsAndStaysWithinTheGuestsAndTheDevicesLimits) {
  struct Case {
    uint32_t guest;
    float scale;
    uint32_t device_max, host;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Products are rounded, so 3 at 0.5 gives 2, and then held between 1 and the device's limit. The
  // guest size is itself capped at 8192 first: 32768 at 1.0 gives 8192 even where the device
  // allows 65536. Not-a-number, negative and huge scales must be caught before the conversion to
  // an integer, which is undefined for values that do not fit.
  const Case cases[] = {
      {1280, 1.5f, 16384, 1920}, {720, 1.5f, 16384, 1080}, {1280, 0.0001f, 16384, 1},
      {3, 0.5f, 16384, 2},       {0, 2.0f, 16384, 1},      {1280, 1.0f, 1000, 1000},
      {16384, 2.0f, 16384, 16384}, {32768, 1.0f, 65536, 8192}, {1280, nan, 16384, 1},
      {1280, -1.0f, 16384, 1},   {1280, 1e30f, 16384, 16384},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScaledHostSize(c.guest, c.scale, c.device_max), c.host) << c.guest << " at " << c.scale;
  }
}

TEST_F(RenderTargetsTest, FindAliasedMsaaTakesTheNewestSingleSampledTargetOfTheArea) {
  // The game draws a 4x surface of pitch 640; what lies in its EDRAM was
  // drawn single-sampled at pitch 1280.
  const GuestSurface msaa4 = Surface(640, 360, 0, 2, 640, 100);
  // Three kinds are used so that three targets can exist for one surface; asking twice with the
  // same kind would return the same one.
  RenderTarget* older = targets_.Get(Surface(1280, 720, 0, 0, 1280, 100), kTargetRenderScale);
  RenderTarget* newer = targets_.Get(Surface(1280, 720, 0, 0, 1280, 100), kTargetNative);
  RenderTarget* shadow = targets_.Get(Surface(1280, 720, 0, 0, 1280, 100), kTargetShadow);
  targets_.Get(Surface(1280, 720, 0, 0, 1280, 101), kTargetRenderScale);  // another base
  targets_.Get(Surface(1280, 720, 7, 0, 1280, 100), kTargetRenderScale);  // another format class
  ASSERT_TRUE(older && newer && shadow);
  // Stamps are set by hand, as nothing is drawn here. The shadow target gets the highest, so it
  // would win if only age counted.
  older->write_stamp = 5;
  newer->write_stamp = 9;
  shadow->write_stamp = 20;
  uint32_t h = 0, v = 0;
  EXPECT_EQ(targets_.FindAliasedMsaa(msaa4, h, v), newer) << "a shadow-kind target is never returned";
  // Four samples lie two by two, so each guest pixel covers two pixels across and two down: pitch
  // 640 becomes 1280 and height 360 becomes 720.
  EXPECT_EQ(h, 2u);
  EXPECT_EQ(v, 2u);
  const GuestSurface msaa2 = Surface(1280, 360, 0, 1, 1280, 100);
  EXPECT_EQ(targets_.FindAliasedMsaa(msaa2, h, v), newer);
  // Two samples lie one above the other, so only the height doubles and the pitch has to match as
  // it is.
  EXPECT_EQ(h, 1u);
  EXPECT_EQ(v, 2u);
  EXPECT_EQ(targets_.FindAliasedMsaa(Surface(1280, 720, 0, 0, 1280, 100), h, v), nullptr) << "no MSAA";
}

TEST_F(RenderTargetsTest, FindColorForDepthTakesOnlySingleSampledEightBitColour) {
  const GuestSurface depth = Surface(1280, 720, 0, 0, 1280, 200, true);
  RenderTarget* d = targets_.Get(depth, kTargetRenderScale);
  RenderTarget* colour = targets_.Get(Surface(1280, 720, 0, 0, 1280, 200), kTargetRenderScale);
  // The smaller width gives it a key of its own, yet it still qualifies, because base and pitch
  // agree with the depth surface.
  RenderTarget* newer = targets_.Get(Surface(640, 720, 0, 0, 1280, 200), kTargetRenderScale);
  RenderTarget* float16 = targets_.Get(Surface(1280, 720, 7, 0, 1280, 200), kTargetRenderScale);
  RenderTarget* msaa = targets_.Get(Surface(1280, 720, 0, 2, 1280, 200), kTargetRenderScale);
  RenderTarget* other_kind = targets_.Get(Surface(1280, 720, 0, 0, 1280, 200), kTargetShadow);
  ASSERT_TRUE(d && colour && newer && float16 && msaa && other_kind);
  d->write_stamp = 10;
  colour->write_stamp = 11;
  newer->write_stamp = 12;
  // Newest of all, so each of these would be chosen if its format, sample count or kind were not
  // looked at.
  float16->write_stamp = msaa->write_stamp = other_kind->write_stamp = 50;
  EXPECT_EQ(targets_.FindColorForDepth(depth, kTargetRenderScale, d->write_stamp), newer);
  newer->write_stamp = 3;
  EXPECT_EQ(targets_.FindColorForDepth(depth, kTargetRenderScale, d->write_stamp), colour);
  // Equal to the depth target's stamp and still refused: the colour must have been written
  // strictly later.
  colour->write_stamp = 10;
  EXPECT_EQ(targets_.FindColorForDepth(depth, kTargetRenderScale, d->write_stamp), nullptr)
      << "drawn before the depth target was last used";
  EXPECT_EQ(targets_.FindColorForDepth(Surface(1280, 720, 0, 0, 1280, 200), kTargetRenderScale, 0), nullptr)
      << "not a depth surface";
}

TEST_F(RenderTargetsTest, TargetsUnusedForTheAgeAreFreedAtTheNext600thCall) {
  const GuestSurface s = Surface(256, 256, 0);
  const GuestSurface kept = Surface(128, 128, 0);
  // Use counter 1000 when last asked for.
  for (int i = 0; i < 1000; ++i) targets_.FreeUnused(3600);
  RenderTarget* t = targets_.Get(s, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(targets_.Get(s, 0), t) << "a map hit, now in the cache";
  uint64_t freed_at = 0;
  // The upper bound ends the loop if nothing is ever freed, and the check of freed_at then fails
  // instead of the test hanging.
  while (targets_.use_counter() < 6000 && !freed_at) {
    // Asked for in every round, so its age never grows and it survives the pass that frees the
    // other.
    targets_.Get(kept, 0);
    const RenderTargets::Freed f = targets_.FreeUnused(3600);
    if (f.count) {
      freed_at = targets_.use_counter();
      EXPECT_EQ(f.count, 1u);
      EXPECT_EQ(f.bytes, 256u * 256 * 4);
    }
  }
  // At 4200, the multiple of 600 before, the target was unused for only 3200 calls.
  EXPECT_EQ(freed_at, 4800u) << "1000 + 3600 passes at 4600; the next 600th call is 4800";
  EXPECT_EQ(targets_.count(), 1u);
  // Not returned from the cache: asked again, it is made again.
  rex::log::BeginCapture();
  // The target was in the cache when it was freed. A pointer left there would be returned here and
  // lead to freed memory.
  RenderTarget* again = targets_.Get(s, 0);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(rex::log::CapturedContains("new render target: RizoreZAzazided color 256x256 base 0"));
  rex::log::EndCapture();
  EXPECT_EQ(targets_.count(), 2u);
}

TEST_F(RenderTargetsTest, TheCacheHoldsFourHitsAndForgetsNothingItShouldNot) {
  // Five targets hit in turn: every one is found again, whichever slot the
  // round robin wrote over.
  RenderTarget* t[5];
  for (uint32_t i = 0; i < 5; ++i) {
    // Five bases make five keys, one more than the cache has slots, so asking in turn keeps
    // pushing entries out.
    t[i] = targets_.Get(Surface(32, 32, 0, 0, 32, i), 0);
    ASSERT_NE(t[i], nullptr);
  }
  for (int round = 0; round < 3; ++round) {
    // A pushed-out target must come from the map as the same pointer, and no slot may answer for a
    // key it no longer holds.
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(targets_.Get(Surface(32, 32, 0, 0, 32, i), 0), t[i]) << i;
  }
}

TEST(TextureBytesTest, CountsLevelsSlicesAndSamples) {
  struct Case {
    const char* name;
    RESOURCE_DIMENSION type;
    uint32_t width, height, slices, mips, samples;
    TEXTURE_FORMAT format;
    uint64_t bytes;
  };
  // Three levels of an 8 by 8 texture take 64 + 16 + 4 = 84 bytes. A 3D texture also halves its
  // depth, giving 256 + 32 = 288. Compressed sizes round up to whole blocks: 6 by 6 in BC1 is 2 by
  // 2 blocks of 8 bytes. A sample count of 0 counts as 1.
  const Case cases[] = {
      {"2D", RESOURCE_DIM_TEX_2D, 100, 50, 1, 1, 1, TEX_FORMAT_RGBA8_UNORM, 20000},
      {"2D, a sample count of 0", RESOURCE_DIM_TEX_2D, 100, 50, 1, 1, 0, TEX_FORMAT_RGBA8_UNORM, 20000},
      {"2D, 4 samples", RESOURCE_DIM_TEX_2D, 100, 50, 1, 1, 4, TEX_FORMAT_RGBA8_UNORM, 80000},
      {"2D, three levels", RESOURCE_DIM_TEX_2D, 8, 8, 1, 3, 1, TEX_FORMAT_R8_UNORM, 64 + 16 + 4},
      {"2D array of 3", RESOURCE_DIM_TEX_2D_ARRAY, 16, 16, 3, 1, 1, TEX_FORMAT_RG16_FLOAT, 3 * 1024},
      {"cube", RESOURCE_DIM_TEX_CUBE, 16, 16, 6, 1, 1, TEX_FORMAT_RGBA8_UNORM, 6 * 1024},
      {"3D: its levels hold their depth", RESOURCE_DIM_TEX_3D, 4, 4, 4, 2, 1, TEX_FORMAT_RGBA8_UNORM,
       4 * 4 * 4 * 4 + 2 * 2 * 2 * 4},
      {"a 2D array slice count is a 2D texture's too", RESOURCE_DIM_TEX_2D, 16, 16, 3, 1, 1, TEX_FORMAT_R8_UNORM, 256},
      {"block-compressed", RESOURCE_DIM_TEX_2D, 6, 6, 1, 1, 1, TEX_FORMAT_BC1_UNORM, 4 * 8},
  };
  for (const Case& c : cases) {
    TextureDesc d;
    d.Type = c.type;
    d.Width = c.width;
    d.Height = c.height;
    // Diligent keeps the depth of a 3D texture in the same field as the slice count, so this one
    // assignment serves both.
    d.ArraySize = c.slices;
    d.MipLevels = c.mips;
    d.SampleCount = c.samples;
    d.Format = c.format;
    EXPECT_EQ(TextureBytes(d), c.bytes) << c.name;
  }
}

}  // namespace
