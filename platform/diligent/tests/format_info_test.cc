// Format attributes, what lavapipe supports of a format, mip level sizes, and
// weak references to device objects.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Diligent/GraphicsAccessories.h"
#include "vulkan_test/vulkan_test.h"

using namespace Diligent;

namespace {

// Checks format attributes and mip size arithmetic against tables of expected values without a
// device, then uses a Vulkan device for what depends on one: format support and object lifetimes.
// The table tests loop over their cases with EXPECT, so one wrong entry doesn't hide the others,
// and each message names its case. The lifetime tests drop strong references step by step and look
// at the weak ones in between, so the order of their statements is part of what they test.
TEST(FormatAttribs, KindSizeBlockAndStencilPart) {
  struct Case {
    TEXTURE_FORMAT format;
    COMPONENT_TYPE type;
    // Bytes of one element, which for a compressed format is a whole block: BC1 keeps 4x4 texels
    // in 8 bytes, BC3 and BC7 in 16.
    Uint32 element_size;
    Uint8 block;
    bool typeless;
  } cases[] = {
      {TEX_FORMAT_RGBA8_UNORM, COMPONENT_TYPE_UNORM, 4, 1, false},
      {TEX_FORMAT_RGBA8_TYPELESS, COMPONENT_TYPE_UNORM, 4, 1, true},
      {TEX_FORMAT_RGBA16_FLOAT, COMPONENT_TYPE_FLOAT, 8, 1, false},
      {TEX_FORMAT_R11G11B10_FLOAT, COMPONENT_TYPE_COMPOUND, 4, 1, false},
      {TEX_FORMAT_B5G6R5_UNORM, COMPONENT_TYPE_COMPOUND, 2, 1, false},
      {TEX_FORMAT_D32_FLOAT, COMPONENT_TYPE_DEPTH, 4, 1, false},
      {TEX_FORMAT_D16_UNORM, COMPONENT_TYPE_DEPTH, 2, 1, false},
      {TEX_FORMAT_D24_UNORM_S8_UINT, COMPONENT_TYPE_DEPTH_STENCIL, 4, 1, false},
      {TEX_FORMAT_D32_FLOAT_S8X24_UINT, COMPONENT_TYPE_DEPTH_STENCIL, 8, 1, false},
      {TEX_FORMAT_BC1_UNORM, COMPONENT_TYPE_COMPRESSED, 8, 4, false},
      {TEX_FORMAT_BC3_UNORM, COMPONENT_TYPE_COMPRESSED, 16, 4, false},
      {TEX_FORMAT_BC7_UNORM_SRGB, COMPONENT_TYPE_COMPRESSED, 16, 4, false},
  };
  for (const Case& c : cases) {
    const TextureFormatAttribs& a = GetTextureFormatAttribs(c.format);
    // The entry must carry the format it was looked up by, which catches a table out of step with
    // the enum.
    EXPECT_EQ(a.Format, c.format) << a.Name;
    EXPECT_EQ(a.ComponentType, c.type) << a.Name;
    EXPECT_EQ(a.GetElementSize(), c.element_size) << a.Name;
    EXPECT_EQ(a.BlockWidth, c.block) << a.Name;
    EXPECT_EQ(a.BlockHeight, c.block) << a.Name;
    EXPECT_EQ(a.IsTypeless, c.typeless) << a.Name;
  }
  EXPECT_STREQ(GetTextureFormatAttribs(TEX_FORMAT_R32_UINT).Name, "TEX_FORMAT_R32_UINT");
  EXPECT_EQ(GetTextureFormatAttribs(TEXTURE_FORMAT(999)).Format, TEX_FORMAT_UNKNOWN) << "out of range";
}

// A level's logical size halves but stops at 1; its storage size is then rounded up to whole
// blocks. BC1 at 10x6 is stored as 12x8: 3 blocks of 8 bytes give a row of 24, and 2 rows of
// blocks give 48. At level 3 it is 1x1 and still takes one 8-byte block.
TEST(MipLevelProperties, LevelsHalveAndCompressedLevelsKeepWholeBlocks) {
  TextureDesc rgba;
  rgba.Type = RESOURCE_DIM_TEX_2D_ARRAY;
  rgba.Width = 16;
  rgba.Height = 8;
  // The sizes are those of one slice: level 0 is 16 * 8 * 4 = 512 bytes, not six times that.
  rgba.ArraySize = 6;
  rgba.MipLevels = 5;
  rgba.Format = TEX_FORMAT_RGBA8_UNORM;
  TextureDesc bc1 = rgba;
  bc1.Width = 10;
  bc1.Height = 6;
  bc1.Format = TEX_FORMAT_BC1_UNORM;
  TextureDesc volume = rgba;
  volume.Type = RESOURCE_DIM_TEX_3D;
  volume.Width = volume.Height = 8;
  // Depth halves as well and counts in the size: level 1 is 4x4x2, so 16 * 4 * 2 = 128 bytes.
  volume.Depth = 4;
  volume.MipLevels = 4;
  struct Case {
    const char* what;
    const TextureDesc* desc;
    // A level past the chain is allowed and gives zero sizes, though its depth is still 1.
    Uint32 mip;
    Uint32 logical_w, logical_h, storage_w, storage_h, depth;
    Uint64 row, mip_size;
  } cases[] = {
      {"rgba 0", &rgba, 0, 16, 8, 16, 8, 1, 64, 512},
      {"rgba 3", &rgba, 3, 2, 1, 2, 1, 1, 8, 8},
      {"rgba 4 (1x1)", &rgba, 4, 1, 1, 1, 1, 1, 4, 4},
      {"rgba past the last", &rgba, 5, 0, 0, 0, 0, 1, 0, 0},
      {"bc1 0, not a multiple of 4", &bc1, 0, 10, 6, 12, 8, 1, 24, 48},
      {"bc1 1", &bc1, 1, 5, 3, 8, 4, 1, 16, 16},
      {"bc1 3, smaller than a block", &bc1, 3, 1, 1, 4, 4, 1, 8, 8},
      {"volume 1", &volume, 1, 4, 4, 4, 4, 2, 16, 128},
      {"volume 3", &volume, 3, 1, 1, 1, 1, 1, 4, 4},
  };
  for (const Case& c : cases) {
    const MipLevelProperties p = GetMipLevelProperties(*c.desc, c.mip);
    EXPECT_EQ(p.LogicalWidth, c.logical_w) << c.what;
    EXPECT_EQ(p.LogicalHeight, c.logical_h) << c.what;
    EXPECT_EQ(p.StorageWidth, c.storage_w) << c.what;
    EXPECT_EQ(p.StorageHeight, c.storage_h) << c.what;
    EXPECT_EQ(p.Depth, c.depth) << c.what;
    EXPECT_EQ(p.RowSize, c.row) << c.what;
    EXPECT_EQ(p.MipSize, c.mip_size) << c.what;
  }
}

class FormatSupportTest : public vulkan_test::VulkanTest {};

TEST_F(FormatSupportTest, LavapipesSupportOfCommonFormats) {
  struct Case {
    TEXTURE_FORMAT format;
    BIND_FLAGS must_bind;
    // Only true is checked; false makes no demand either way.
    bool filterable;
  } cases[] = {
      {TEX_FORMAT_RGBA8_UNORM, BIND_SHADER_RESOURCE | BIND_RENDER_TARGET | BIND_UNORDERED_ACCESS, true},
      {TEX_FORMAT_RGBA16_FLOAT, BIND_SHADER_RESOURCE | BIND_RENDER_TARGET, true},
      {TEX_FORMAT_D32_FLOAT, BIND_DEPTH_STENCIL | BIND_SHADER_RESOURCE, false},
      {TEX_FORMAT_BC1_UNORM, BIND_SHADER_RESOURCE, true},
  };
  for (const Case& c : cases) {
    const TextureFormatInfoExt& info = device_->GetTextureFormatInfoExt(c.format);
    EXPECT_TRUE(info.Supported) << info.Name;
    // Masked, so a device that offers more bindings than these still passes.
    EXPECT_EQ(info.BindFlags & c.must_bind, c.must_bind) << info.Name;
    if (c.filterable) {
      EXPECT_TRUE(info.Filterable) << info.Name;
    }
    EXPECT_TRUE(info.Dimensions & RESOURCE_DIMENSION_SUPPORT_TEX_2D) << info.Name;
    EXPECT_TRUE(info.SampleCounts & 1) << info.Name;
    // Compares addresses, so both calls must return the same stored entry, not equal copies.
    EXPECT_EQ(&device_->GetTextureFormatInfo(c.format), &info) << "one answer, kept";
  }
  EXPECT_FALSE(device_->GetTextureFormatInfoExt(TEX_FORMAT_R1_UNORM).Supported) << "no Vulkan format";
  EXPECT_FALSE(device_->GetTextureFormatInfoExt(TEX_FORMAT_UNKNOWN).Supported);
  EXPECT_FALSE(device_->GetTextureFormatInfo(TEX_FORMAT_RGBA8_UNORM).IsTypeless);
}

TEST_F(FormatSupportTest, WeakReferenceLocksOnlyWhileTheObjectLives) {
  BufferDesc d;
  d.Size = 64;
  d.BindFlags = BIND_UNIFORM_BUFFER;
  RefCntAutoPtr<IBuffer> buffer;
  device_->CreateBuffer(d, nullptr, &buffer);
  ASSERT_TRUE(buffer);
  RefCntWeakPtr<IBuffer> weak(buffer);
  RefCntWeakPtr<IBuffer> copy = weak;
  EXPECT_TRUE(weak.IsValid());
  {
    RefCntAutoPtr<IBuffer> locked = weak.Lock();
    EXPECT_EQ(locked.RawPtr(), buffer.RawPtr());
    // From here `locked` is the only strong reference, so the buffer dies at the closing brace.
    buffer = nullptr;
    EXPECT_TRUE(copy.IsValid()) << "the locked reference keeps it";
  }
  EXPECT_FALSE(weak.IsValid());
  EXPECT_FALSE(weak.Lock());
  EXPECT_FALSE(copy.Lock());
  EXPECT_FALSE(RefCntWeakPtr<IBuffer>().Lock()) << "an empty weak reference";

  // The last strong reference going on one thread while another locks: the
  // lock gets either the living object or nothing.
  for (int round = 0; round < 200; ++round) {
    RefCntAutoPtr<IBuffer> b;
    device_->CreateBuffer(d, nullptr, &b);
    ASSERT_TRUE(b);
    RefCntWeakPtr<IBuffer> w(b);
    std::atomic<bool> go{false};
    // Takes b by reference and spins until `go`, so that the release falls close to the locks
    // below. The main thread must leave b alone until the join.
    std::thread releaser([&] {
      while (!go.load()) {
      }
      b = nullptr;
    });
    go = true;
    for (int i = 0; i < 50; ++i)
      if (auto l = w.Lock()) {
        // EXPECT rather than ASSERT: returning here would destroy a thread that is still joinable,
        // which ends the process.
        EXPECT_EQ(l->GetDesc().Size, 64u);
      }
    // Only after the join is b surely null and each lock from the loop gone, so the next one has
    // to fail.
    releaser.join();
    EXPECT_FALSE(w.Lock());
  }
}

// A default view lives and dies with its texture: holding the view (as a
// binding holds what is bound to it) keeps the texture, and a weak reference
// to the texture fails only once the view is let go of too.
TEST_F(FormatSupportTest, ADefaultViewKeepsItsTextureAlive) {
  TextureDesc td;
  td.Type = RESOURCE_DIM_TEX_2D;
  td.Width = td.Height = 4;
  td.Format = TEX_FORMAT_RGBA8_UNORM;
  td.BindFlags = BIND_SHADER_RESOURCE | BIND_RENDER_TARGET;
  RefCntAutoPtr<ITexture> texture;
  device_->CreateTexture(td, nullptr, &texture);
  ASSERT_TRUE(texture);
  RefCntWeakPtr<ITexture> weak(texture);
  RefCntAutoPtr<ITextureView> view(texture->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE));
  RefCntWeakPtr<ITextureView> weak_view(view);
  ASSERT_TRUE(view);
  // The view is now the only strong reference left, and it has to count for the texture too.
  texture = nullptr;
  EXPECT_TRUE(weak.IsValid()) << "the view holds its texture";
  EXPECT_EQ(view->GetTexture()->GetDesc().Width, 4u);
  EXPECT_TRUE(weak_view.Lock());
  view = nullptr;
  EXPECT_FALSE(weak.IsValid());
  EXPECT_FALSE(weak_view.Lock());

  // A view made by CreateView holds its texture as well.
  device_->CreateTexture(td, nullptr, &texture);
  ASSERT_TRUE(texture);
  // A new weak reference is needed, as the first one belongs to the texture that is already gone.
  RefCntWeakPtr<ITexture> second(texture);
  TextureViewDesc vd;
  vd.ViewType = TEXTURE_VIEW_SHADER_RESOURCE;
  texture->CreateView(vd, &view);
  ASSERT_TRUE(view);
  texture = nullptr;
  EXPECT_TRUE(second.IsValid());
  view = nullptr;
  EXPECT_FALSE(second.IsValid());
}

}  // namespace
