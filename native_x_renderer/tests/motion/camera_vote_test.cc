#include "motion/camera_vote.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace native_x_renderer {
namespace {

// A perspective projection times a camera translated by (tx, ty, tz), row-major.
Matrix4 ViewProjection(double tx, double ty, double tz) {
  const double f = 1.0 / std::tan(0.5);
  const double n = 0.1, far = 100.0;
  Matrix4 projection = {f / 1.5, 0, 0, 0,  //
                        0, f, 0, 0,         //
                        0, 0, far / (far - n), -far * n / (far - n),
                        0, 0, 1, 0};
  Matrix4 view = {1, 0, 0, -tx, 0, 1, 0, -ty, 0, 0, 1, -tz, 0, 0, 0, 1};
  return MultiplyMatrices(projection, view);
}

Matrix4 Orthographic() { return {0.1, 0, 0, 0, 0, 0.1, 0, 0, 0, 0, 0.01, 0.5, 0, 0, 0, 1}; }

// Four float4 constants per matrix (rows, or columns when transposed).
void AppendMatrix(std::vector<float>& values, const Matrix4& m, bool transposed) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) values.push_back(float(transposed ? m[c * 4 + r] : m[r * 4 + c]));
  }
}

TEST(CameraVoteTest, FindsThePerspectiveMatrixAmongTheConstants) {
  struct Case {
    const char* name;
    std::vector<uint8_t> registers;
    bool perspective;
    bool transposed;
    uint32_t lead_constants;  // constants before the matrix
    bool poison;              // a NaN in the matrix
    bool found;
    uint32_t position;
  };
  const Case cases[] = {
      {"rows at c0", {0, 1, 2, 3}, true, false, 0, false, true, 0},
      {"columns at c0", {0, 1, 2, 3}, true, true, 0, false, true, 0},
      {"after two other constants", {4, 5, 8, 9, 10, 11}, true, false, 2, false, true, 2},
      {"orthographic", {0, 1, 2, 3}, false, false, 0, false, false, 0},
      {"registers not consecutive", {0, 1, 2, 4}, true, false, 0, false, false, 0},
      {"not finite", {0, 1, 2, 3}, true, false, 0, true, false, 0},
  };
  for (const Case& c : cases) {
    std::vector<float> values(size_t(c.lead_constants) * 4, 0.25f);
    AppendMatrix(values, c.perspective ? ViewProjection(1, 2, 3) : Orthographic(), c.transposed);
    if (c.poison) values[values.size() - 6] = std::numeric_limits<float>::quiet_NaN();
    CameraMatch match = FindCameraMatrix(values.data(), c.registers.data(), uint32_t(c.registers.size()));
    EXPECT_EQ(match.found, c.found) << c.name;
    if (!c.found) continue;
    EXPECT_EQ(match.position, c.position) << c.name;
    EXPECT_EQ(match.transposed, c.transposed) << c.name;
    Matrix4 m = MatrixFromConstants(values.data(), match.position, match.transposed);
    Matrix4 expected = ViewProjection(1, 2, 3);
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(m[k], expected[k], 1e-5) << c.name << " entry " << k;
  }
}

TEST(CameraVoteTest, TheReprojectionCarriesThisFramesPositionsToLastFrames) {
  Matrix4 previous = ViewProjection(0, 0, 0);
  Matrix4 current = ViewProjection(0.5, 0, 0);
  CameraVote vote;
  const Matrix4* r = vote.Offer(current, previous);
  ASSERT_NE(r, nullptr);
  for (double z : {2.0, 10.0}) {
    double p[4] = {0.3, -0.2, z, 1};
    double now[4] = {}, before[4] = {}, carried[4] = {};
    for (int i = 0; i < 4; ++i) {
      for (int k = 0; k < 4; ++k) {
        now[i] += current[i * 4 + k] * p[k];
        before[i] += previous[i * 4 + k] * p[k];
      }
    }
    for (int i = 0; i < 4; ++i) {
      for (int k = 0; k < 4; ++k) carried[i] += (*r)[i * 4 + k] * now[k];
    }
    EXPECT_NEAR(carried[0] / carried[3], before[0] / before[3], 1e-9);
    EXPECT_NEAR(carried[1] / carried[3], before[1] / before[3], 1e-9);
  }
  // A camera moved by 0.5 units sideways moves near points by many pixels.
  Matrix4 identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_GT(CameraMotionPixels(*r, identity, 1280, 720), 10.0);
  EXPECT_FALSE(MotionMatches(*r, identity, 1280, 720, 0.1));
}

TEST(CameraVoteTest, OffersVote) {
  CameraVote vote;
  Matrix4 m;
  uint32_t offers = 0, votes = 0;
  EXPECT_FALSE(vote.Winner(m, offers, votes));

  // Ten draws with the same matrices: one candidate, ten votes.
  for (int i = 0; i < 10; ++i) ASSERT_NE(vote.Offer(ViewProjection(0.1, 0, 0), ViewProjection(0, 0, 0)), nullptr);
  ASSERT_EQ(vote.candidates().size(), 1u);
  EXPECT_EQ(vote.candidates()[0].votes, 10u);
  EXPECT_EQ(vote.offers(), 10u);

  // Another object under the same camera gives the same R and votes for it.
  Matrix4 model = {1, 0, 0, 3, 0, 1, 0, 0, 0, 0, 1, 5, 0, 0, 0, 1};
  vote.Offer(MultiplyMatrices(ViewProjection(0.1, 0, 0), model), MultiplyMatrices(ViewProjection(0, 0, 0), model));
  ASSERT_EQ(vote.candidates().size(), 1u);
  EXPECT_EQ(vote.candidates()[0].votes, 11u);

  // Sixteen further distinct motions: fifteen make candidates, the 17th only counts.
  for (int i = 1; i <= 16; ++i) vote.Offer(ViewProjection(0, 0.1 * i, 0), ViewProjection(0, 0, 0));
  EXPECT_EQ(vote.candidates().size(), 16u);
  EXPECT_EQ(vote.offers(), 27u);
  ASSERT_TRUE(vote.Winner(m, offers, votes));
  EXPECT_EQ(votes, 11u);
  EXPECT_EQ(offers, 27u);

  // A singular or non-finite current matrix gives nothing, repeated or not.
  Matrix4 zero{};
  EXPECT_EQ(vote.Offer(zero, ViewProjection(0, 0, 0)), nullptr);
  EXPECT_EQ(vote.Offer(zero, ViewProjection(0, 0, 0)), nullptr);
  Matrix4 nan = ViewProjection(0, 0, 0);
  nan[3] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(vote.Offer(nan, ViewProjection(0, 0, 0)), nullptr);
  Matrix4 inf = ViewProjection(0, 0, 0);
  inf[0] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(vote.Offer(ViewProjection(0, 0, 0), inf), nullptr);
  EXPECT_EQ(vote.offers(), 27u);

  vote.Reset();
  EXPECT_FALSE(vote.Winner(m, offers, votes));
  EXPECT_EQ(offers, 0u);

  // Equal votes: the first candidate wins.
  vote.Offer(ViewProjection(0, 0, 1), ViewProjection(0, 0, 0));
  vote.Offer(ViewProjection(0, 1, 0), ViewProjection(0, 0, 0));
  ASSERT_TRUE(vote.Winner(m, offers, votes));
  EXPECT_EQ(m, vote.candidates()[0].reference);
}

TEST(CameraVoteTest, ProbePointsBehindACameraAreLeftOut) {
  Matrix4 a = ViewProjection(0, 0, 0);
  EXPECT_EQ(CameraMotionPixels(a, a, 1920, 1080), 0.0);
  EXPECT_TRUE(MotionMatches(a, a, 1920, 1080, 0.1));
  // A matrix whose w is negative everywhere: every point is behind it, so
  // nothing moved measurably, and the two match.
  Matrix4 behind = a;
  for (int c = 0; c < 4; ++c) behind[12 + c] = c == 3 ? -1 : 0;
  EXPECT_EQ(CameraMotionPixels(a, behind, 1920, 1080), 0.0);
  EXPECT_TRUE(MotionMatches(a, behind, 1920, 1080, 0.1));
  // Points behind the camera (w = z - 0.95 puts z 0.5 and 0.9 behind it) are
  // skipped; those in front are compared.
  Matrix4 near = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, -0.95};
  EXPECT_EQ(CameraMotionPixels(near, near, 1920, 1080), 0.0);
  EXPECT_TRUE(MotionMatches(near, near, 1920, 1080, 0.1));
  Matrix4 moved = near;
  moved[3] = 0.001;  // x moves by 0.001 / w: over a pixel at w = 0.04
  EXPECT_GT(CameraMotionPixels(near, moved, 1920, 1080), 1.0);
  EXPECT_FALSE(MotionMatches(near, moved, 1920, 1080, 0.1));
}

TEST(CameraVoteTest, InversionPivotsAndRefusesSingularMatrices) {
  Matrix4 swapped = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 2, 0, 0, 4, 0};
  Matrix4 inverse;
  ASSERT_TRUE(InvertMatrix(swapped, inverse));
  Matrix4 product = MultiplyMatrices(swapped, inverse);
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(product[k], k % 5 == 0 ? 1.0 : 0.0, 1e-12) << k;
  Matrix4 rank3 = {1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 0, 0, 0, 1, 0};
  EXPECT_FALSE(InvertMatrix(rank3, inverse));
  EXPECT_FALSE(InvertMatrix(Matrix4{}, inverse));
}

}  // namespace
}  // namespace native_x_renderer
