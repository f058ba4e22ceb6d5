// Camera detection. The game never says where its camera is; the upscalers
// and the motion draws need its motion from one frame to the next. Each draw
// of the main 3D view that object motion matches with last frame's draw is
// searched for a perspective world-view-projection matrix among its vertex
// float constants; this frame's and last frame's matrices give the
// reprojection R = P x M^-1 that carries this frame's clip positions to last
// frame's. Every static object of the view yields the same R, so the R most
// draws vote for is the camera's motion.
//
// All arithmetic is in doubles. Threads: the renderer thread only.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace native_x_renderer {

// Row-major, applied to column vectors: clip = M x (x, y, z, 1).
using Matrix4 = std::array<double, 16>;

struct CameraMatch {
  bool found = false;
  uint32_t position = 0;  // list position of the matrix's first register
  bool transposed = false;
};

// The first group of four registers with consecutive numbers that holds a
// perspective matrix: its z row nearly a copy of its w row, scaled by 0.8 to
// 1.25. `values` holds four floats per list position, `registers` the
// register number of each position. Groups with a value that is not finite
// are passed over.
CameraMatch FindCameraMatrix(const float* values, const uint8_t* registers, uint32_t count);
// The four float4 values from `position`: row r, column c is value[position + r].c,
// or value[position + c].r when transposed.
Matrix4 MatrixFromConstants(const float* values, uint32_t position, bool transposed);
// Gauss-Jordan with partial pivoting; false for a singular (or zero) matrix.
bool InvertMatrix(const Matrix4& m, Matrix4& inverse);
Matrix4 MultiplyMatrices(const Matrix4& a, const Matrix4& b);

// The largest distance in pixels between where A and B put 45 probe points of
// the view volume; points behind either camera are left out (0 when all are).
double CameraMotionPixels(const Matrix4& a, const Matrix4& b, double width, double height);
// Whether A and B put 15 probe points within `tolerance` pixels of each
// other. True when no probe point could be compared (every one behind a
// camera): nothing was seen to move apart.
bool MotionMatches(const Matrix4& a, const Matrix4& b, double width, double height, double tolerance);

class CameraVote {
 public:
  struct Candidate {
    Matrix4 reference{};
    Matrix4 sum{};
    uint32_t votes = 0;
  };
  static constexpr uint32_t kMaxCandidates = 16;

  // One draw's pair of matrices: the R it gives (valid until the next offer
  // or reset), or null for a singular or non-finite pair. A repeat of the
  // last pair counts again without new arithmetic.
  const Matrix4* Offer(const Matrix4& current, const Matrix4& previous);
  // The candidate with the most votes (the earliest on equal votes): its
  // mean R, its votes and the offers counted. False when there is none.
  bool Winner(Matrix4& matrix, uint32_t& offers, uint32_t& votes) const;
  void Reset();

  const std::vector<Candidate>& candidates() const { return candidates_; }
  uint32_t offers() const { return offers_; }

 private:
  std::vector<Candidate> candidates_;
  uint32_t offers_ = 0;
  bool has_last_ = false;
  Matrix4 last_current_{};
  Matrix4 last_previous_{};
  int32_t last_candidate_ = -1;
  bool last_valid_ = false;
  Matrix4 result_{};
};

}  // namespace native_x_renderer
