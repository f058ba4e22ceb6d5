#include "motion/object_motion.h"

#include <gtest/gtest.h>

#include <vector>

namespace native_x_renderer {
namespace {

// One draw's constants: registers 0.. count-1, each constant filled with `value`
// but register `moving`, filled with `offset`.
struct DrawConstants {
  std::vector<float> values;
  std::vector<uint8_t> registers;
};
DrawConstants Constants(uint32_t count, float value, int moving = -1, float offset = 0) {
  DrawConstants d;
  for (uint32_t i = 0; i < count; ++i) {
    d.registers.push_back(uint8_t(i));
    for (int k = 0; k < 4; ++k) d.values.push_back(int(i) == moving ? offset : value + float(i));
  }
  return d;
}

const float* Match(ObjectMotion& motion, uint64_t key, const DrawConstants& d, const float** last) {
  return motion.Match(key, d.values.data(), d.registers.data(), uint32_t(d.registers.size()), last);
}

TEST(ObjectMotionTest, MatchesTheSameDrawOfTheLastFrame) {
  ObjectMotion motion;
  const float* last = nullptr;
  DrawConstants a = Constants(4, 1.0f, 2, 10.0f);
  // Frame 1: nothing to match against.
  EXPECT_EQ(Match(motion, 7, a, &last), nullptr);
  EXPECT_EQ(last, nullptr);
  motion.EndFrame();

  // Frame 2: identical constants: not moved, but last frame's constants given.
  EXPECT_EQ(Match(motion, 7, a, &last), nullptr);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last[8], 10.0f);
  // Another key finds nothing.
  EXPECT_EQ(Match(motion, 8, Constants(4, 3.0f), &last), nullptr);
  EXPECT_EQ(last, nullptr);
  EXPECT_EQ(motion.TakeFoundInLastFrame(), 1u);
  EXPECT_EQ(motion.TakeMoved(), 0u);
  motion.EndFrame();

  // Frame 3: the key occurs once in the last frame (the key-7 draw): taken
  // however far its constants moved.
  DrawConstants moved = Constants(4, 1.0f, 2, 1e6f);
  const float* before = Match(motion, 7, moved, &last);
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(before, last);
  EXPECT_EQ(before[8], 10.0f);
  EXPECT_EQ(motion.TakeMoved(), 1u);
  // A different constant count never matches.
  EXPECT_EQ(Match(motion, 7, Constants(5, 1.0f), &last), nullptr);
  EXPECT_EQ(last, nullptr);
}

TEST(ObjectMotionTest, SeveralDrawsOfOneKeyAreTakenByTheClosestConstants) {
  ObjectMotion motion;
  const float* last = nullptr;
  Match(motion, 1, Constants(3, 0.0f, 1, 5.0f), &last);
  Match(motion, 1, Constants(3, 0.0f, 1, 20.0f), &last);
  Match(motion, 1, Constants(3, 0.0f, 1, 20.0f), &last);  // a tie with the one before
  motion.EndFrame();
  struct Case {
    float offset;
    float expected;
  };
  for (Case c : {Case{6.0f, 5.0f}, Case{18.0f, 20.0f}, Case{12.4f, 5.0f}}) {
    const float* before = Match(motion, 1, Constants(3, 0.0f, 1, c.offset), &last);
    ASSERT_NE(before, nullptr) << c.offset;
    EXPECT_EQ(before[4], c.expected) << c.offset;
  }
  // On a tie the earlier draw wins: both 20s are 2 away from 22 but the first
  // of them comes first in the frame.
  const float* first20 = Match(motion, 1, Constants(3, 0.0f, 1, 22.0f), &last);
  const float* again = Match(motion, 1, Constants(3, 0.0f, 1, 18.0f), &last);
  EXPECT_EQ(first20, again);
}

TEST(ObjectMotionTest, RegistersTheViewSharesAreLeftOutOfTheComparison) {
  ObjectMotion motion;
  const float* last = nullptr;
  // Each frame: four draws; c0 (the camera) is the same in all of them and
  // changes from frame to frame; c1 differs between draws; c2 is used by one draw.
  auto frame = [&](float camera, bool match) {
    const float* moved = nullptr;
    for (uint32_t d = 0; d < 4; ++d) {
      DrawConstants c;
      uint32_t count = d == 0 ? 3 : 2;
      for (uint32_t i = 0; i < count; ++i) {
        c.registers.push_back(uint8_t(i));
        float v = i == 0 ? camera : i == 1 ? float(d) : 9.0f;
        for (int k = 0; k < 4; ++k) c.values.push_back(v);
      }
      const float* r = Match(motion, 100 + d, c, &last);
      if (match && d == 1) {
        moved = r;
        EXPECT_NE(last, nullptr);
      }
    }
    motion.EndFrame();
    return moved;
  };
  frame(1.0f, false);
  EXPECT_TRUE(motion.shared()[0]);
  EXPECT_FALSE(motion.shared()[1]);  // varies between draws
  EXPECT_FALSE(motion.shared()[2]);  // used once
  EXPECT_EQ(motion.shared_logs(), 1u);
  // The camera moved: the objects did not, so nothing counts as moved.
  EXPECT_EQ(frame(2.0f, true), nullptr);
  EXPECT_EQ(motion.TakeMoved(), 0u);
  EXPECT_EQ(motion.shared_logs(), 1u);  // the same set is not logged again
}

TEST(ObjectMotionTest, SameOutsideComparesOnlyAroundTheGivenPositions) {
  ObjectMotion motion;
  const float* last = nullptr;
  DrawConstants a = Constants(6, 1.0f);
  Match(motion, 3, a, &last);
  motion.EndFrame();
  DrawConstants b = a;
  b.values[2 * 4] = 50.0f;  // position 2 changed
  ASSERT_NE(Match(motion, 3, b, &last), nullptr);
  EXPECT_TRUE(motion.SameOutside(b.values.data(), last, 2, 3));
  EXPECT_TRUE(motion.SameOutside(b.values.data(), last, 1, 5));
  EXPECT_FALSE(motion.SameOutside(b.values.data(), last, 3, 6));
}

TEST(ObjectMotionTest, TheSharedSetIsLoggedAtMostEightTimes) {
  ObjectMotion motion;
  const float* last = nullptr;
  for (uint32_t f = 0; f < 12; ++f) {
    // Alternate which register is shared, so the set changes every frame.
    uint8_t reg = uint8_t(f % 2);
    for (int d = 0; d < 2; ++d) {
      float v[4] = {1, 1, 1, 1};
      motion.Match(5, v, &reg, 1, &last);
    }
    motion.EndFrame();
  }
  EXPECT_EQ(motion.shared_logs(), ObjectMotion::kSharedLogLimit);
}

}  // namespace
}  // namespace native_x_renderer
