/*
 * Turns the matrices found in a draw's shader constants into one estimate of how the camera moved.
 * FindCameraMatrix tells where a matrix sits and whether it is transposed, and MatrixFromConstants
 * reads it in that layout. CameraVote::Offer then combines this frame's and last frame's matrix
 * into a reprojection and adds it to a candidate, and Winner averages the candidate with the most
 * votes. Votes pile up until Reset. CameraMotionPixels and MotionMatches stand apart from the vote
 * and measure in pixels how far two such matrices disagree.
 */
#include "motion/camera_vote.h"

#include <cmath>

namespace native_x_renderer {

namespace {

double Dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The z row (or column) nearly a copy of the w one, scaled by 0.8 to 1.25.
bool PerspectiveRows(const double v[4][3]) {
  // The tests are written as negations so that a NaN length is refused too. An affine matrix,
  // whose w row is (0, 0, 0, 1), has w2 = 0 and stops here, before the division below.
  double w2 = Dot3(v[3], v[3]);
  if (!(w2 > 1e-8) || !(Dot3(v[0], v[0]) > 1e-8) || !(Dot3(v[1], v[1]) > 1e-8)) return false;
  double scale = Dot3(v[2], v[3]) / w2;
  if (!(scale > 0.8 && scale < 1.25)) return false;
  // What is left of the z row once its part along the w row is taken away. It may be up to 5% of
  // the w row's length: with w = (0, 0, 1), z = (0, 0.04, 1) leaves 0.0016 and passes, while z =
  // (0, 0.06, 1) leaves 0.0036 and fails.
  double d[3] = {v[2][0] - scale * v[3][0], v[2][1] - scale * v[3][1], v[2][2] - scale * v[3][2]};
  return Dot3(d, d) <= 0.0025 * w2;
}

bool Finite(const Matrix4& m) {
  for (double v : m) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// Pixel distance between the two projections of (x, y, z, 1); false when the
// point is behind either camera.
bool ProbeDistanceSquared(const Matrix4& a, const Matrix4& b, double x, double y, double z, double width,
                          double height, double& d2) {
  auto project = [&](const Matrix4& m, double& px, double& py) {
    double cx = m[0] * x + m[1] * y + m[2] * z + m[3];
    double cy = m[4] * x + m[5] * y + m[6] * z + m[7];
    double cw = m[12] * x + m[13] * y + m[14] * z + m[15];
    // Refuses a point behind the camera or on its plane before the divide; a NaN w is refused as
    // well.
    if (!(cw > 1e-9)) return false;
    px = cx / cw;
    py = cy / cw;
    return true;
  };
  double ax, ay, bx, by;
  if (!project(a, ax, ay) || !project(b, bx, by)) return false;
  // The view is 2 units wide after the divide, so half the width turns units into pixels: 0.01
  // apart at a width of 1280 is 6.4 pixels.
  double dx = (ax - bx) * 0.5 * width;
  double dy = (ay - by) * 0.5 * height;
  d2 = dx * dx + dy * dy;
  return true;
}

}  // namespace

CameraMatch FindCameraMatrix(const float* values, const uint8_t* registers, uint32_t count) {
  CameraMatch match;
  for (uint32_t i = 0; i + 4 <= count; ++i) {
    // Looks at the two end registers alone, which proves four consecutive numbers when the list
    // ascends without repeats: 5 and 8 pass, 5 and 9 do not. The sum is wider than a byte, so 254
    // + 3 is 257 and matches no register.
    if (uint32_t(registers[i]) + 3 != registers[i + 3]) continue;
    const float* a = values + size_t(i) * 4;
    bool finite = true;
    for (int k = 0; k < 16; ++k) finite = finite && std::isfinite(a[k]);
    if (!finite) continue;
    // Both readings of the sixteen values, without each row's fourth element: the z and w rows of
    // a perspective matrix differ there even when their first three elements agree.
    double rows[4][3], columns[4][3];
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 3; ++c) {
        rows[r][c] = a[r * 4 + c];
        columns[r][c] = a[c * 4 + r];
      }
    }
    if (PerspectiveRows(rows)) {
      match.found = true;
      match.position = i;
      return match;
    }
    if (PerspectiveRows(columns)) {
      match.found = true;
      match.position = i;
      match.transposed = true;
      return match;
    }
  }
  return match;
}

// Reads sixteen floats from `position` on, so the list must hold at least position + 4 entries, as
// it does for a position that FindCameraMatrix returned.
Matrix4 MatrixFromConstants(const float* values, uint32_t position, bool transposed) {
  Matrix4 m{};
  const float* v = values + size_t(position) * 4;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) m[r * 4 + c] = transposed ? v[c * 4 + r] : v[r * 4 + c];
  }
  return m;
}

// Reduces m to the identity while the same row steps turn the right half into the inverse. The
// result is written at the very end, so `inverse` is untouched on failure and may be the same
// object as m.
bool InvertMatrix(const Matrix4& m, Matrix4& inverse) {
  double a[4][8];
  double largest = 0;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      a[r][c] = m[r * 4 + c];
      a[r][c + 4] = r == c ? 1.0 : 0.0;
      largest = std::fmax(largest, std::fabs(m[r * 4 + c]));
    }
  }
  if (!(largest > 0)) return false;
  for (int c = 0; c < 4; ++c) {
    int pivot = c;
    for (int r = c + 1; r < 4; ++r) {
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    }
    // The limit follows the largest element, so scaling the whole matrix does not change the
    // verdict: with a largest element of 1000 a pivot must exceed 1e-9.
    if (!(std::fabs(a[pivot][c]) > 1e-12 * largest)) return false;
    if (pivot != c) {
      for (int k = 0; k < 8; ++k) std::swap(a[c][k], a[pivot][k]);
    }
    double scale = 1.0 / a[c][c];
    for (int k = 0; k < 8; ++k) a[c][k] *= scale;
    for (int r = 0; r < 4; ++r) {
      if (r == c) continue;
      double f = a[r][c];
      if (f == 0) continue;
      for (int k = 0; k < 8; ++k) a[r][k] -= f * a[c][k];
    }
  }
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) inverse[r * 4 + c] = a[r][c + 4];
  }
  return true;
}

Matrix4 MultiplyMatrices(const Matrix4& a, const Matrix4& b) {
  Matrix4 m{};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += a[r * 4 + k] * b[k * 4 + c];
      m[r * 4 + c] = s;
    }
  }
  return m;
}

double CameraMotionPixels(const Matrix4& a, const Matrix4& b, double width, double height) {
  static constexpr double kDepths[] = {0.5, 0.9, 0.99, 0.999, 0.9999};
  static constexpr double kPlane[] = {-0.75, 0.0, 0.75};
  double largest = 0;
  for (double z : kDepths) {
    for (double x : kPlane) {
      for (double y : kPlane) {
        double d2;
        if (ProbeDistanceSquared(a, b, x, y, z, width, height, d2)) largest = std::fmax(largest, std::sqrt(d2));
      }
    }
  }
  return largest;
}

bool MotionMatches(const Matrix4& a, const Matrix4& b, double width, double height, double tolerance) {
  static constexpr double kDepths[] = {0.5, 0.99, 0.9999};
  static constexpr double kPoints[][2] = {{-0.75, -0.75}, {0.75, -0.75}, {0, 0}, {-0.75, 0.75}, {0.75, 0.75}};
  // A point behind either camera is left out; with every point left out,
  // nothing was seen to move apart, so the two match.
  for (double z : kDepths) {
    for (const auto& p : kPoints) {
      double d2;
      if (!ProbeDistanceSquared(a, b, p[0], p[1], z, width, height, d2)) continue;
      // Squares are compared to spare a root. A NaN distance counts as moved apart here, whereas
      // fmax in CameraMotionPixels passes over it.
      if (!(d2 <= tolerance * tolerance)) return false;
    }
  }
  return true;
}

const Matrix4* CameraVote::Offer(const Matrix4& current, const Matrix4& previous) {
  if (has_last_ && current == last_current_ && previous == last_previous_) {
    if (!last_valid_) return nullptr;
    ++offers_;
    // The index is -1 when the pair's R found no candidate and the list was full; such a repeat
    // raises the offers but no votes.
    if (last_candidate_ >= 0) {
      Candidate& candidate = candidates_[size_t(last_candidate_)];
      ++candidate.votes;
      for (int k = 0; k < 16; ++k) candidate.sum[k] += result_[k];
    }
    return &result_;
  }
  // The pair is noted before it is checked, and as invalid, so a repeat of a singular pair is
  // refused at once without another inversion.
  has_last_ = true;
  last_current_ = current;
  last_previous_ = previous;
  last_valid_ = false;
  last_candidate_ = -1;
  if (!Finite(current) || !Finite(previous)) return nullptr;
  Matrix4 inverse;
  if (!InvertMatrix(current, inverse)) return nullptr;
  Matrix4 r = MultiplyMatrices(previous, inverse);
  // A projective matrix means the same at any scale, so R is brought to a last element of 1 before
  // its elements are compared. When that element is almost zero, R is kept as it is.
  if (std::fabs(r[15]) > 1e-9) {
    double w = r[15];
    for (double& v : r) v /= w;
  }
  if (!Finite(r)) return nullptr;
  ++offers_;
  last_valid_ = true;
  result_ = r;
  for (size_t c = 0; c < candidates_.size(); ++c) {
    Candidate& candidate = candidates_[c];
    double z = 0;
    // The tolerance follows the largest element of either matrix: if that is 50, each element may
    // differ by 0.1. The comparison is with the candidate's first R and not its mean, so a
    // candidate cannot drift as votes come in.
    for (int k = 0; k < 16; ++k) z = std::fmax(z, std::fmax(std::fabs(r[k]), std::fabs(candidate.reference[k])));
    bool match = true;
    if (z != 0) {
      for (int k = 0; k < 16 && match; ++k) match = std::fabs(r[k] - candidate.reference[k]) <= 0.002 * z;
    }
    if (match) {
      ++candidate.votes;
      for (int k = 0; k < 16; ++k) candidate.sum[k] += r[k];
      last_candidate_ = int32_t(c);
      return &result_;
    }
  }
  if (candidates_.size() < kMaxCandidates) {
    // The first R serves as reference and as start of the sum, with one vote, so Winner has no
    // zero to divide by.
    candidates_.push_back({r, r, 1});
    last_candidate_ = int32_t(candidates_.size() - 1);
  }
  return &result_;
}

// `offers` and `votes` are set even on false, but `matrix` is not. The offers can exceed the votes
// of all candidates together, since an R that found the list full is counted too.
bool CameraVote::Winner(Matrix4& matrix, uint32_t& offers, uint32_t& votes) const {
  offers = offers_;
  votes = 0;
  if (candidates_.empty()) return false;
  const Candidate* best = &candidates_[0];
  for (const Candidate& candidate : candidates_) {
    if (candidate.votes > best->votes) best = &candidate;
  }
  for (int k = 0; k < 16; ++k) matrix[k] = best->sum[k] / best->votes;
  votes = best->votes;
  return true;
}

// The last pair and its result stay in place; clearing has_last_ is what keeps Offer from using
// last_candidate_ as an index into the emptied list.
void CameraVote::Reset() {
  candidates_.clear();
  offers_ = 0;
  has_last_ = false;
}

}  // namespace native_x_renderer
