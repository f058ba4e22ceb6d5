// Test helpers of the FidelityFX bindings: the stand-in runtime's state (the
// library beside this test program), a scripted clock, and camera matrices
// (4 x 4 doubles, row-major, for row vectors, as the game hands them).
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "post_fixture.h"
#include "standin.h"

namespace fidelityfx_test {

// The stand-in's state, reset to its defaults (no calls, default script).
fidelityfx_standin::State& Standin();

// A clock for the bindings that the test moves by hand (nanoseconds).
void InstallClock(int64_t start_ns);
void AdvanceClock(int64_t ns);
void RemoveClock();

using Matrix = std::array<double, 16>;
Matrix Multiply(const Matrix& a, const Matrix& b);
Matrix Inverse(const Matrix& m);
// A perspective projection of the console's kind: view depth z (looking
// along +z) goes to z / w = 0 at `near` and 1 at `far`; x and y are scaled by
// xs and ys.
Matrix Perspective(double near, double far, double xs, double ys);
// A view matrix: the camera at `position`, turned by `yaw` radians about y.
Matrix View(double x, double y, double z, double yaw);
std::array<float, 16> ToFloats(const Matrix& m);
// A point (row vector) through the matrix: x, y, z, w.
std::array<double, 4> Transform(const std::array<double, 4>& p, const Matrix& m);

class FidelityFxTest : public post_test::PostTest {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace fidelityfx_test
