#include "fidelityfx_fixture.h"

#include <dlfcn.h>

#include <atomic>
#include <cmath>

#include "fsr/fidelityfx_library.h"
#include "os/library.h"

namespace fidelityfx_test {

namespace {
// In nanoseconds. RemoveClock leaves the value as it is, so a test sets its own start through
// InstallClock.
std::atomic<int64_t> g_now{0};
int64_t Now() { return g_now.load(); }
}  // namespace

// The library is opened once and a failed load is remembered, but the symbol is looked up on each
// call. ADD_FAILURE does not leave the function, so without a state the caller gets the blank
// `none` and the test fails rather than crashes on a null reference.
fidelityfx_standin::State& Standin() {
  // Kept open for the process: the bindings load the same file by path.
  static void* handle = [] {
    const std::string path = (os::ExecutableFolder() / native_x_renderer::ffx::kLibraryName).string();
    // RTLD_LOCAL keeps the library's symbols out of the global lookup, so the state function must
    // be fetched through this handle.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) ADD_FAILURE() << "the stand-in runtime " << path << " does not load: " << dlerror();
    return h;
  }();
  using StateFn = fidelityfx_standin::State* (*)();
  // The cast is not checked by the compiler: StateFn has to match the exported function.
  auto fn = handle ? reinterpret_cast<StateFn>(dlsym(handle, "fsv_fidelityfx_standin_state")) : nullptr;
  static fidelityfx_standin::State none;
  if (!fn) {
    ADD_FAILURE() << "the stand-in runtime has no state";
    return none;
  }
  return *fn();
}

// The time is stored before the function is installed, so the first reading is already start_ns.
void InstallClock(int64_t start_ns) {
  g_now.store(start_ns);
  native_x_renderer::SetFidelityFxClockForTesting(&Now);
}
void AdvanceClock(int64_t ns) { g_now.fetch_add(ns); }
void RemoveClock() { native_x_renderer::SetFidelityFxClockForTesting(nullptr); }

// With row vectors `a` applies first: a point through Multiply(a, b) equals the point through a,
// then through b.
Matrix Multiply(const Matrix& a, const Matrix& b) {
  Matrix out{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 4; ++k) out[4 * r + c] += a[4 * r + k] * b[4 * k + c];
  return out;
}

// Fills inv with the transposed cofactors, then divides by the determinant, which must not be
// zero.
Matrix Inverse(const Matrix& m) {
  // Cofactors; the tests' matrices are well conditioned.
  Matrix inv;
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
  // The first row of m times the first column of inv. For a diagonal of 2, 2, 2, 1, inv[0] is 4
  // and det is 8, so the result starts with 0.5.
  const double det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  for (double& v : inv) v /= det;
  return inv;
}

// near and far must differ. With near 1 and far 5, q is 1.25: z = 5 gives 6.25 - 1.25 = 5 over w =
// 5, which is 1, and z = 1 gives 0.
Matrix Perspective(double near, double far, double xs, double ys) {
  const double q = far / (far - near);
  return {xs, 0, 0, 0, 0, ys, 0, 0, 0, 0, q, 1, 0, 0, -near * q, 0};
}

Matrix View(double x, double y, double z, double yaw) {
  // The camera's world transform (turn, then move) inverted.
  const double c = std::cos(yaw), s = std::sin(yaw);
  // The rows are the camera's axes and then its position, so a positive yaw turns +z towards +x.
  const Matrix world = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, x, y, z, 1};
  return Inverse(world);
}

std::array<float, 16> ToFloats(const Matrix& m) {
  std::array<float, 16> f;
  for (int i = 0; i < 16; ++i) f[i] = float(m[i]);
  return f;
}

// No division by w; a caller after a projection does that itself.
std::array<double, 4> Transform(const std::array<double, 4>& p, const Matrix& m) {
  std::array<double, 4> out{};
  for (int c = 0; c < 4; ++c)
    for (int k = 0; k < 4; ++k) out[c] += p[k] * m[4 * k + c];
  return out;
}

void FidelityFxTest::SetUp() {
  post_test::PostTest::SetUp();
  Standin() = fidelityfx_standin::State{};
}

void FidelityFxTest::TearDown() {
  RemoveClock();
  post_test::PostTest::TearDown();
}

}  // namespace fidelityfx_test
