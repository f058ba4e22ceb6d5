// The arithmetic of a resolve: fetch constants, rectangles and host copies.
#include <gtest/gtest.h>

#include "renderer/resolve_geometry.h"

namespace {

using namespace native_x_renderer::renderer;

TEST(ResolveGeometryTest, FetchConstantFields) {
  // Pitch 40 (1280 texels), tiled, k_8_8_8_8 with the 8-in-32 swap at
  // 0xE0100000 (physical 0x00101000), 1280x720, a cube with packed mips.
  const uint32_t words[6] = {(40u << 22) | 0x80000000u, 0xE0100000u | (2u << 6) | 6u, 1279u | (719u << 13), 0x688u << 1,
                             0, (3u << 9) | (1u << 11)};
  const ResolveFetch f = ParseResolveFetch(words);
  EXPECT_EQ(f.pitch, 40u);
  EXPECT_TRUE(f.tiled);
  EXPECT_EQ(f.format, 6u);
  EXPECT_EQ(f.endian, 2u);
  EXPECT_EQ(f.address, 0x00101000u);
  EXPECT_EQ(f.width, 1280u);
  EXPECT_EQ(f.height, 720u);
  EXPECT_EQ(f.depth, 1u);
  EXPECT_EQ(f.dimension, 3u);
  EXPECT_TRUE(f.packed_mips);
  EXPECT_EQ(f.swizzle, 0x688u);
}

TEST(ResolveGeometryTest, TheCopyFitsTheSourceAndTheTexture) {
  struct Case {
    const char* name;
    bool has_rect;
    uint32_t rect[4];
    uint32_t dest_x, dest_y;
    uint32_t width, height;
  };
  native_x_renderer::GuestSurface surface;
  surface.width = 640;
  surface.height = 360;
  const Case cases[] = {
      {"the whole surface", false, {}, 0, 0, 640, 360},
      {"a rectangle", true, {10, 20, 110, 220}, 0, 0, 100, 200},
      {"x2 below x1 is empty", true, {100, 0, 50, 10}, 0, 0, 0, 10},
      {"a rectangle beyond the source's width", true, {700, 0, 800, 10}, 0, 0, 0, 10},
      {"the texture's room from the destination point", true, {0, 0, 640, 360}, 600, 300, 40, 60},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const ResolveRect r = ResolveSourceRect(k.has_rect, k.rect, surface);
    const ResolveCopy c = FitResolveCopy(r, 640, 360, 640, 360, k.dest_x, k.dest_y);
    EXPECT_EQ(c.width, k.width);
    EXPECT_EQ(c.height, k.height);
  }
}

TEST(ResolveGeometryTest, HostRectanglesFollowEachSidesScale) {
  ResolveCopy copy;
  copy.source_x = 10;
  copy.width = 100;
  copy.height = 50;
  const float two[2] = {2.0f, 2.0f}, one[2] = {1.0f, 1.0f}, odd[2] = {1.5f, 1.5f};
  // Scaled: each side keeps its own scale.
  HostCopy h = HostResolveRects(copy, two, one, true, 4096, 4096, 4096, 4096);
  EXPECT_EQ(h.source.x, 20);
  EXPECT_EQ(h.source.width, 200);
  EXPECT_EQ(h.target.width, 100u);
  // Same scale: the smaller of the two sizes for both; corners rounded.
  h = HostResolveRects(copy, odd, odd, false, 4096, 4096, 120, 4096);
  EXPECT_EQ(h.source.x, 15);
  EXPECT_EQ(h.target.width, 120u);
  EXPECT_EQ(h.source.width, 120);
  EXPECT_EQ(h.source.height, 75);
}

}  // namespace
