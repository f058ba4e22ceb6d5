#include "mods/highway_geometry.h"

#include <algorithm>
#include <cmath>

#include "mods/script_globals.h"

namespace fsvelvetine::mods {
namespace {

constexpr size_t kRows = 1024;
constexpr size_t kTableRows = 1152;

// The game keeps these as 32-bit floats.
double F32(float v) { return static_cast<double>(v); }

const HighwayLayout one_player{"1", 350.0, 160.0, F32(2.2f), F32(1.8f), F32(1.000886f), F32(1.001541f)};
const HighwayLayout two_player{"2", 270.0, 170.0, F32(1.33f), F32(1.5f), F32(1.0006759f), F32(1.0013311f)};

double Sum(const std::vector<double>& v, size_t count) {
  double s = 0.0;
  for (size_t k = 0; k < count && k < v.size(); ++k) s += v[k];
  return s;
}

double RoundHalfAway(double v) { return std::round(v); }

}  // namespace

const HighwayLayout& OnePlayerLayout() { return one_player; }
const HighwayLayout& TwoPlayerLayout() { return two_player; }

std::vector<double> RowHeights(double f, double e, size_t count) {
  std::vector<double> h(count);
  if (count == 0) return h;
  h[0] = 1.0;
  for (size_t k = 1; k < count; ++k) h[k] = std::pow(h[k - 1] * f, e);
  return h;
}

double HighwayShape::ShareBefore(double x) const {
  std::vector<double> h = RowHeights(persp_factor, persp_exponent, kRows + 1);
  double total = Sum(h, kRows);
  double fi = std::floor(x);
  long i = static_cast<long>(std::clamp(fi, 0.0, static_cast<double>(kRows - 1)));
  double before = 0.0;
  if (fi > 0) before = Sum(h, static_cast<size_t>(i));
  return (before + h[static_cast<size_t>(i)] * (x - static_cast<double>(i))) / total;
}

RowTables::RowTables(double f, double e) {
  std::vector<double> h = RowHeights(f, e, kTableRows);
  double s = Sum(h, kRows);
  share.resize(kTableRows);
  running.resize(kTableRows);
  double run = 0.0;
  for (size_t k = 0; k < kTableRows; ++k) {
    share[k] = h[k] / s;
    run += share[k];
    running[k] = run;
  }
}

double RowTables::Position(double x) const {
  size_t i = static_cast<size_t>(std::min(std::floor(std::max(x, 0.0)), static_cast<double>(kTableRows - 1)));
  size_t next = std::min(i + 1, kTableRows - 1);
  return running[i] + (x - static_cast<double>(i)) * (share[next] - share[i]);
}

HighwayShape Reshape(const HighwayLayout& layout, double p, double length) {
  const double F = layout.persp_factor, E = layout.persp_exponent;
  const double H = layout.height, W = layout.top_width, K = layout.width_offset;
  HighwayShape shape;
  shape.persp_exponent = std::pow(E, length);
  const double e2 = shape.persp_exponent;
  shape.persp_factor =
      std::exp(std::log(F) * E / (E - 1.0) * p * std::pow(E, 1024.0 * (1.0 - length)) * (e2 - 1.0) / e2);
  if (length == 1.0) {
    shape.height = H;
  } else {
    double l = shape.ShareBefore((1.0 - 1.0 / length) * 1024.0);
    shape.height = H / (1.0 - l);
  }
  const double sigma = std::exp(0.5 * std::log(F) * E / (E - 1.0) * (std::pow(E, 1024.0) - 1.0));
  const double strike = W * (1.0 + K);
  const double r = std::min(W * std::pow(sigma, 1.0 - p), strike);
  shape.top_width = r + (H - shape.height) * (strike - r) / H;
  return shape;
}

void QueueHighway(const HighwayLayout& layout, const HighwayShape& shape, double s, bool changed, int offset) {
  const std::string& n = layout.suffix;
  const double H = layout.height, W = layout.top_width, K = layout.width_offset, M = layout.whammy_width_offset;
  const double height = RoundHalfAway(shape.height * s) + offset;
  if (changed || s != 1.0) {
    script::Set("highway_height" + n, height);
    script::Set("highway_top_width" + n, shape.top_width * s);
  }
  if (changed) {
    script::Set("widthOffsetFactor" + n, (K + 1.0) * W / shape.top_width - 1.0);
    script::Set("whammy_width_offset" + n, (M + 1.0) / (shape.top_width / W) - 1.0);
  }
  const double q = shape.top_width / W * s;
  if (q != 1.0) {
    script::Scale("gem_start_scale" + n, q);
    script::Scale("fretbar_start_scale" + n, q);
    script::Scale("whammy_top_width" + n, q);
  }
  const double v = std::hypot(shape.height, (W * (1.0 + K) - shape.top_width) / 2.0) /
                   std::hypot(H, (W * (1.0 + K) - W) / 2.0) * s;
  if (v != 1.0) script::Scale("sidebar_y_scale" + n, v);
  if (s != 1.0) {
    script::Scale("gem_star_scale" + n, s);
    script::Scale("sidebar_x_offset" + n, s);
    script::Scale("sidebar_x_scale" + n, s);
    script::AddKey(n == "1" ? 0x886E4A6Bu : 0x11671BD1u, s, 1);
    script::Scale("nowbar_scale_x" + n, s);
    script::Scale("nowbar_scale_y" + n, s);
    script::Scale("string_scale_x" + n, s);
    script::Scale("string_scale_y" + n, s);
    script::Scale("highway_fade" + n, s);
  }
  long index = std::clamp(static_cast<long>(height) - 162L, 0L, 510L);
  script::Set("heightPerspFactTable[" + std::to_string(index) + "]", shape.persp_factor);
  script::Set("heightPerspExpTable[" + std::to_string(index) + "]", shape.persp_exponent);
}

int FitLength(int length_percent, double perspective, int size_percent) {
  const double limit = 605.0 / std::max(size_percent / 100.0, 1.0);
  int lp = length_percent;
  while (lp > 100 && Reshape(OnePlayerLayout(), perspective, lp / 100.0).height > limit) lp -= 5;
  return lp;
}

double WhammyCutoff(const HighwayShape& shape, double* console_distance) {
  const HighwayLayout& layout = OnePlayerLayout();
  RowTables t1(layout.persp_factor, layout.persp_exponent);
  RowTables t2(shape.persp_factor, shape.persp_exponent);
  const double xc = 1100.0 * 1024.0 / 1152.0;
  const double target = (t1.Position(xc) - t1.Position(1024.0)) * layout.height;
  if (console_distance) *console_distance = target;
  double lo = 0.0, hi = 1024.0;
  for (int i = 0; i < 50; ++i) {
    double mid = (lo + hi) * 0.5;
    double value = (t2.Position(mid) - t2.Position(1024.0)) * shape.height;
    if (value < target) lo = mid;
    else hi = mid;
  }
  return lo * 1152.0 / 1024.0;
}

double KeepSpeedFactor(double perspective) {
  const HighwayLayout& layout = OnePlayerLayout();
  double u = Reshape(layout, perspective, 1.0).persp_factor;
  std::vector<double> b = RowHeights(u, layout.persp_exponent, kRows);
  std::vector<double> c = RowHeights(layout.persp_factor, layout.persp_exponent, kRows);
  double new_share = 1.0 - Sum(b, kRows - 1) / Sum(b, kRows);
  double console_share = 1.0 - Sum(c, kRows - 1) / Sum(c, kRows);
  return new_share / console_share;
}

}  // namespace fsvelvetine::mods
