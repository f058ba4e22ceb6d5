// The 2D layer's motion for frame generation: which draws are tracked, how
// sprites match across frames, the motion pass drawn into the frame
// generation's motion and depth textures (read back), and the guarded read
// of sprite positions from guest memory.
#include <cmath>
#include <cstring>
#include <vector>

#include "fsv/endian.h"
#include "overlay_motion/overlay_motion.h"
#include "post_fixture.h"
#include "rex/memory.h"

namespace {

using namespace Diligent;
using namespace native_x_renderer;
using post_test::CountLogged;

// A quad of `size` pixels with its top-left corner at (x, y), as a quad list.
std::vector<float> Quad(float x, float y, float size) {
  return {x, y, x + size, y, x + size, y + size, x, y + size};
}

void TrackQuad(OverlayMotion& m, uint64_t key, float x, float y, float size = 8) {
  const std::vector<float> q = Quad(x, y, size);
  m.Track(key, 0x1000, OverlayMotion::kQuadList, q.data(), 4);
}

// Turns the frames without a device: nothing is drawn.
void NextFrame(OverlayMotion& m) { EXPECT_FALSE(m.Draw(nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr)); }

TEST(OverlayMotionTracking, SpritesMatchTheNearestOfTheirKeyWithin64Pixels) {
  struct Case {
    const char* name;
    float last_x;           // where the sprite of key 1 was in the last frame
    float other_x;          // a second sprite of key 1 in the last frame, or < 0
    float x;                // where it is now
    bool matched;
    float motion_x;         // the motion of its first vertex
  };
  const Case cases[] = {
      {"moved 63 pixels", 100, -1, 163, true, -63},
      {"moved 64 pixels", 100, -1, 164, false, 0},
      {"the nearer of two", 100, 150, 140, true, 10},
      {"equal distance: the first", 100, 180, 140, true, -40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OverlayMotion m;
    TrackQuad(m, 1, c.last_x, 50);
    if (c.other_x >= 0) TrackQuad(m, 1, c.other_x, 50);
    TrackQuad(m, 2, c.x, 50);  // another key at the same place never matches
    NextFrame(m);
    TrackQuad(m, 1, c.x, 50);
    const OverlayMotion::Frame& f = m.current();
    ASSERT_EQ(f.sprites.size(), 1u);
    EXPECT_EQ(f.sprites[0].matched, c.matched);
    std::vector<float> v;
    OverlayMotion::BuildVertices(f, v);
    ASSERT_EQ(v.size(), 6u * 4) << "one quad: two triangles";
    EXPECT_FLOAT_EQ(v[0], c.x);
    EXPECT_FLOAT_EQ(v[2], c.motion_x);
    EXPECT_FLOAT_EQ(v[3], 0.0f);
  }
}

TEST(OverlayMotionTracking, WhatIsTakenAndHowQuadsBecomeTriangles) {
  OverlayMotion m;
  const float p[24] = {};
  m.Track(1, 0, OverlayMotion::kTriangleList, p, 4);  // not whole triangles
  m.Track(1, 0, 1, p, 3);                             // a point list
  m.Track(1, 0, OverlayMotion::kQuadList, p, 6);      // not whole quads
  m.Track(1, 0, OverlayMotion::kTriangleList, p, 0);
  EXPECT_TRUE(m.current().sprites.empty());

  const std::vector<float> two = [] {
    std::vector<float> a = Quad(0, 0, 4), b = Quad(10, 0, 4);
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }();
  m.Track(1, 0, OverlayMotion::kQuadList, two.data(), 8);
  m.Track(2, 0, OverlayMotion::kTriangleList, two.data(), 6);
  std::vector<float> v;
  OverlayMotion::BuildVertices(m.current(), v);
  ASSERT_EQ(v.size() / 4, 12u + 6u) << "8 quad vertices give 12, a triangle list stays";
  // The second quad's triangles: corners 0, 1, 2 and 0, 2, 3.
  const float expected[6][2] = {{10, 0}, {14, 0}, {14, 4}, {10, 0}, {14, 4}, {10, 4}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(v[(6 + i) * 4], expected[i][0]) << i;
    EXPECT_FLOAT_EQ(v[(6 + i) * 4 + 1], expected[i][1]) << i;
  }
  EXPECT_FLOAT_EQ(m.current().sprites[0].centroid_x, 7.0f);
  OverlayMotion::Counters c = m.TakeCounters();
  EXPECT_EQ(c.tracked, 2u);
  EXPECT_EQ(c.matched, 0u);
  EXPECT_EQ(m.TakeCounters().tracked, 0u) << "taking zeroes them";
}

TEST(OverlayMotionTracking, AfterResetNothingMatches) {
  OverlayMotion m;
  TrackQuad(m, 1, 100, 50);
  NextFrame(m);
  TrackQuad(m, 1, 101, 50);
  m.Reset();
  EXPECT_TRUE(m.current().sprites.empty());
  TrackQuad(m, 1, 102, 50);
  EXPECT_FALSE(m.current().sprites[0].matched);
  NextFrame(m);
  TrackQuad(m, 1, 103, 50);
  EXPECT_TRUE(m.current().sprites[0].matched) << "matching resumes one frame later";
}

class OverlayMotionTest : public post_test::PostTest {
 protected:
  // The frame generation's motion (RG16F) and depth (R32F) at half the
  // game's 128 x 72, motion cleared to (9, 9) and depth to 1.
  void MakeTextures() {
    motion_ = MakeTarget(64, 36, TEX_FORMAT_RG16_FLOAT);
    depth_ = MakeTarget(64, 36, TEX_FORMAT_R32_FLOAT);
    Clear(motion_, 9, 9, 0, 0);
    Clear(depth_, 1, 0, 0, 0);
  }
  RefCntAutoPtr<ITexture> motion_, depth_;
};

// The hook of the second frame checks what it is given and moves the last
// positions 2 pixels to the right.
void MoveLastPositions(OverlayMotion::SpriteReport* reports, uint32_t count) {
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(reports[0].count, 4u);
  EXPECT_EQ(reports[0].address, 0x1000u);
  EXPECT_TRUE(reports[0].matched);
  for (uint32_t i = 0; i < 4; ++i) reports[0].last_positions[2 * i] += 2;
}

TEST_F(OverlayMotionTest, MatchedSpritesDrawTheirMotionAndTheNearPlane) {
  MakeTextures();
  OverlayMotion m;
  TrackQuad(m, 7, 30, 0, 16);
  EXPECT_TRUE(m.Draw(device_, context_, motion_, depth_, 128, 72, nullptr)) << "drawn with zero motion";
  post_test::Picture first = ReadBack(motion_);
  EXPECT_EQ(first.at(19, 4).r, 0.0f);
  EXPECT_EQ(first.at(19, 4).g, 0.0f);

  MakeTextures();
  TrackQuad(m, 7, 40, 4, 16);  // moved (10, 4): the texture's pixels (20, 2) to (28, 10)
  ASSERT_TRUE(m.current().sprites[0].matched);
  ASSERT_TRUE(m.Draw(device_, context_, motion_, depth_, 128, 72, MoveLastPositions));
  const post_test::Picture motion = ReadBack(motion_);
  const post_test::Picture depth = ReadBack(depth_);
  post_test::WritePng("overlay_motion", motion);
  struct Probe {
    uint32_t x, y;
    float mx, my, depth;
  };
  // Motion in the texture's pixels: (-10 + 2, -4) game pixels at half size.
  const Probe probes[] = {
      {24, 6, -4, -2, 0}, {21, 3, -4, -2, 0}, {27, 9, -4, -2, 0},
      {24, 30, 9, 9, 1},  // where a mirrored quad would land
      {5, 5, 9, 9, 1},    {30, 6, 9, 9, 1},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(testing::Message() << p.x << ", " << p.y);
    EXPECT_EQ(motion.at(p.x, p.y).r, p.mx);
    EXPECT_EQ(motion.at(p.x, p.y).g, p.my);
    EXPECT_EQ(depth.at(p.x, p.y).r, p.depth);
  }
  EXPECT_TRUE(m.current().sprites.empty());
  EXPECT_EQ(m.last().sprites.size(), 1u) << "the frame drawn is the next one's last frame";
}

TEST_F(OverlayMotionTest, NothingToDrawOrNoTexturesStillTurnTheFrames) {
  MakeTextures();
  OverlayMotion m;
  EXPECT_FALSE(m.Draw(device_, context_, motion_, depth_, 128, 72, nullptr)) << "no sprite";
  TrackQuad(m, 1, 10, 10);
  EXPECT_FALSE(m.Draw(device_, context_, motion_, nullptr, 128, 72, nullptr)) << "no depth";
  TrackQuad(m, 1, 11, 10);
  EXPECT_TRUE(m.current().sprites[0].matched) << "the frames turned";
  EXPECT_FALSE(m.Draw(device_, context_, motion_, depth_, 0, 72, nullptr)) << "no size";
  EXPECT_EQ(ReadBack(motion_).at(5, 5).r, 9.0f);
}

TEST_F(OverlayMotionTest, ARefusedPassIsLoggedOnceAndNotTriedAgain) {
  MakeTextures();
  RefCntAutoPtr<post_test::RefusingDevice> refusing = MakeRefusingDevice();
  refusing->refuse_pipeline = [](const std::string& name) { return name == "RizoreZAzazided overlay motion"; };
  OverlayMotion m;
  for (int frame = 0; frame < 3; ++frame) {
    TrackQuad(m, 1, 10, 10);
    EXPECT_FALSE(m.Draw(refusing, context_, motion_, depth_, 128, 72, nullptr));
    EXPECT_TRUE(m.failed());
  }
  EXPECT_EQ(refusing->refused, 1);
  EXPECT_EQ(CountLogged("[native_x_renderer] frame generation: the 2D layer's motion pass could not be set up (D124)"),
            1);
}

TEST(OverlayMotionGuestReads, PositionsAreReadOnlyInsideGuestMemory) {
  rex::memory::Memory memory;
  ASSERT_TRUE(memory.ok());
  const uint32_t base = 0x00100000;
  const float values[] = {12.5f, -3.0f, 640.0f, 360.25f};
  for (int v = 0; v < 2; ++v) {
    uint32_t x, y;
    std::memcpy(&x, &values[2 * v], 4);
    std::memcpy(&y, &values[2 * v + 1], 4);
    fsv::StoreBE<uint32_t>(memory.TranslateVirtual(base + v * 20), x);
    fsv::StoreBE<uint32_t>(memory.TranslateVirtual(base + v * 20 + 4), y);
  }
  std::vector<float> out;
  ASSERT_TRUE(ReadSpritePositions(memory, base, 20, 2, out));
  ASSERT_EQ(out.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], values[i]) << i;

  struct Case {
    uint32_t address, stride, count;
    bool ok;
  };
  const Case cases[] = {
      {0xFFFFFFF8u, 8, 1, true},       // the last 8 bytes
      {0xFFFFFFF9u, 8, 1, false},      // one byte past the end
      {0xFFFFFF00u, 16, 16, true},     // 15 strides and the last two words end at 4 GiB
      {0xFFFFFF00u, 16, 17, false},
      {0x10000000u, 0x40000000u, 5, false},  // strides that wrap around
      {base, 4, 2, false},             // a stride too short for two words
      {base, 20, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.address << " stride " << c.stride << " count " << c.count);
    EXPECT_EQ(ReadSpritePositions(memory, c.address, c.stride, c.count, out), c.ok);
    EXPECT_EQ(out.size(), c.ok ? size_t(c.count) * 2 : 0u);
  }
}

}  // namespace
