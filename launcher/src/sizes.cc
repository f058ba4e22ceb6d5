// Internal resolution, upscaling sizes and display choices: pure arithmetic
// over output sizes and aspect ratios.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "launcher/options.h"

namespace launcher {
namespace {

// `r` is the aspect relative to 16:9. `fit`, `other`, `m` and `s_out` are scales where 1.0 means
// 720 lines; `m` is the smallest scale allowed and `s_out` the one that fills the output.
struct Terms {
  double r, fit, other, m, s_out;
  int32_t lines_out, lines_min;
};

// 2560x1440 at 16:9 gives s_out 2, lines_out 1440 and lines_min 720. 1280x960 at 4:3 gives r 0.75,
// m 1.333, and 960 for both line counts.
Terms CommonTerms(Size output, double aspect) {
  Terms t{};
  const double w = output.first, h = output.second;
  t.r = aspect / kAspect16x9;
  // Within one percent of 16:9 the aspect is snapped to it, so 1366x768 (r about 1.0005) does not
  // produce slightly odd widths.
  if (std::fabs(t.r - 1.0) > 0.01) {
    t.fit = w / (1280.0 * t.r);
    t.other = h / 720.0;
  } else {
    t.r = 1.0;
    t.fit = h / 720.0;
    t.other = w / 1280.0;
  }
  // For aspects narrower than 16:9 this raises the minimum scale until the width, 1280 * r * m, is
  // back at 1280.
  t.m = 1.0 / std::min(1.0, t.r);
  // The minimum wins over the output size: a 640x360 output at 16:9 still gets 720 lines.
  t.s_out = std::max(t.m, std::min(t.fit, t.other));
  t.lines_out = static_cast<int32_t>(std::floor(720.0 * t.s_out + 0.5));
  t.lines_min = t.m > 1.0 ? static_cast<int32_t>(std::floor(720.0 * t.m + 0.5)) : 720;
  return t;
}

int32_t QualityLinesFor(const Terms& t, int32_t q) {
  // Clamping keeps the index within the six steps used here; the result is then held at lines_min
  // or above.
  q = std::clamp(q, 0, 5);
  return std::max(t.lines_min,
                  static_cast<int32_t>(std::lround(t.lines_out / QualityTable()[q].ratio)));
}

}  // namespace

// A positive `lines` asks for that height, zero or less for the size that fits the output. On
// 2560x1440 at 16:9, 1080 lines give scale 1.5 and 1920x1080.
Size InternalSize(Size output, double aspect, int32_t lines) {
  const Terms t = CommonTerms(output, aspect);
  double s = lines > 0 ? lines / 720.0 : std::min(t.fit, t.other);
  s = std::max(t.m, s);
  return {static_cast<int32_t>(std::floor(1280.0 * t.r * s + 0.5)),
          static_cast<int32_t>(std::floor(720.0 * s + 0.5))};
}

int32_t QualityLines(Size output, double aspect, int32_t quality) {
  return QualityLinesFor(CommonTerms(output, aspect), quality);
}

std::vector<int32_t> QualityChoices(int32_t scaling_mode, Size output, double aspect) {
  std::vector<int32_t> out;
  if (scaling_mode != 1 && scaling_mode != 2) return out;
  const Terms t = CommonTerms(output, aspect);
  int32_t prev = t.lines_out;
  for (int32_t q = 1; q <= 5; ++q) {
    const int32_t lines = QualityLinesFor(t, q);
    // Stops once a step no longer lowers the line count, which happens when lines_min is reached.
    // Step 1 is kept regardless, so modes 1 and 2 have at least one choice.
    if (lines >= prev && !out.empty()) break;
    out.push_back(q);
    prev = lines;
  }
  return out;
}

// Quality 0 becomes 1 when the mode has choices; another value outside the list becomes the last
// choice. With {1, 2, 3}, 5 becomes 3. Modes without choices leave the value alone.
int32_t ValidResolutionScale(int32_t scaling_mode, int32_t quality, Size output, double aspect) {
  const auto choices = QualityChoices(scaling_mode, output, aspect);
  if (choices.empty()) return quality;
  if (std::find(choices.begin(), choices.end(), quality) != choices.end()) return quality;
  if (quality == 0) return 1;
  return choices.back();
}

// The leading 0 stands for the size that fits the output, which is why lines_out itself is left
// out. 2560x1440 at 16:9 with current 0 gives {0, 720, 900, 1080}. The current value is a
// candidate so that an unusual setting within the range stays selectable.
std::vector<int32_t> InternalResolutionChoices(Size output, double aspect, int32_t current_lines) {
  const Terms t = CommonTerms(output, aspect);
  std::vector<int32_t> candidates = {2160, 1800, 1440, 1080, 900, 720, 540, 480, 360};
  candidates.push_back(t.lines_min);
  candidates.push_back(current_lines);
  std::vector<int32_t> kept;
  for (int32_t c : candidates)
    if (c >= t.lines_min && c < t.lines_out && std::find(kept.begin(), kept.end(), c) == kept.end())
      kept.push_back(c);
  std::sort(kept.begin(), kept.end());
  kept.insert(kept.begin(), 0);
  return kept;
}

// Measures the largest 16:9 box inside the output in units of 1280x720 and rounds up, with 0.1 of
// slack. 1920x1080 gives 1.5 and so 2; 1366x768 gives about 1.07 and stays at 1.
Size AutoRenderScale(Size output) {
  const double w = output.first, h = output.second;
  double bw, bh;
  if (9.0 * w > 16.0 * h) {
    bw = 16.0 * h / 9.0;
    bh = h;
  } else {
    bw = w;
    bh = 9.0 * w / 16.0;
  }
  auto multiple = [](double v) {
    return std::clamp(static_cast<int32_t>(std::ceil(v - 0.1)), 1, 3);
  };
  return {multiple(bw / 1280.0), multiple(bh / 720.0)};
}

double SharpnessValue(int32_t scaling_mode, int32_t step) {
  static const double kFsr[4] = {0.0, 0.5, 0.9, 1.0};
  static const double kNis[4] = {0.0, 0.25, 0.5, 0.8};
  static const double kOther[4] = {0.0, 0.3, 0.6, 1.0};
  step = std::clamp(step, 0, 3);
  if (scaling_mode == 1) return kFsr[step];
  if (scaling_mode == 2) return kNis[step];
  return kOther[step];
}

Size Options::EffectiveRenderScale() const {
  if (launcher_render_scale != 0) return {launcher_render_scale, launcher_render_scale};
  return AutoRenderScale(OutputSize());
}

// ---- display choices ----

const MonitorInfo& Options::ChosenMonitor() const {
  // Stands in when the monitor list is empty. It is static because the method returns a reference.
  static const MonitorInfo kNone = [] {
    MonitorInfo m;
    m.primary = true;
    m.width = 1280;
    m.height = 720;
    m.work_right = 1280;
    m.work_bottom = 720;
    return m;
  }();
  if (monitors.empty()) return kNone;
  const int32_t count = static_cast<int32_t>(monitors.size());
  // `monitor` counts from 1, and numbers outside the list go to the nearest end. The reference
  // points into `monitors` and is invalid once that vector changes.
  return monitors[static_cast<size_t>(std::clamp(monitor, 1, count) - 1)];
}

// Mode 2 takes the window size; other modes take the monitor's full size, not its work area.
Size Options::OutputSize() const {
  if (display_mode == 2) return {launcher_window_width, launcher_window_height};
  const MonitorInfo& m = ChosenMonitor();
  return {m.width, m.height};
}

// An aspect of zero or less means to follow the size. The height check avoids a division by zero.
double EffectiveAspect(Size size, double aspect) {
  if (aspect > 0) return aspect;
  if (size.second == 0) return kAspect16x9;
  return static_cast<double>(size.first) / size.second;
}

// Two percent relative tolerance. A zero aspect matches nothing, not even another zero.
bool SameAspect(double a, double b) { return a > 0 && b > 0 && std::fabs(a / b - 1.0) <= 0.02; }

// Picks the name with the smallest relative error and uses it up to four percent: 2560/1080 is
// within one percent of "21:9", while 2.0 is too far from all and becomes "2.00:1".
std::string AspectName(double x) {
  static const struct {
    const char* name;
    double value;
  } kNamed[] = {{"4:3", 4.0 / 3.0}, {"5:4", 1.25},    {"3:2", 1.5},   {"16:10", 1.6},
                {"16:9", 16.0 / 9.0}, {"21:9", 2.3889}, {"32:10", 3.2}, {"32:9", 32.0 / 9.0}};
  int best = 0;
  double best_err = std::fabs(kNamed[0].value / x - 1.0);
  for (int i = 1; i < 8; ++i) {
    const double err = std::fabs(kNamed[i].value / x - 1.0);
    if (err < best_err) {
      best = i;
      best_err = err;
    }
  }
  if (best_err <= 0.04) return kNamed[best].name;
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%.2f:1", x);
  return buf;
}

// Pairs of stored and shown value. SnapFrameRate depends on the stored values being in ascending
// order.
const std::vector<std::pair<int32_t, int32_t>>& FrameRateChoices() {
  static const std::vector<std::pair<int32_t, int32_t>> choices = {
      {60, 60},   {72, 72},   {75, 75},   {90, 90},   {100, 100}, {120, 120},  {144, 144},
      {160, 160}, {165, 165}, {240, 240}, {300, 300}, {360, 360}, {480, 480}, {1000, 0}};
  return choices;
}

// Rounds down to the nearest stored choice: 130 becomes 120 and 500 becomes 480. Values below 60
// become 60.
void Options::SnapFrameRate() {
  int32_t snapped = 60;
  for (const auto& [stored, shown] : FrameRateChoices()) {
    if (stored == fsvelvetine_frame_rate) return;
    if (stored <= fsvelvetine_frame_rate) snapped = stored;
  }
  fsvelvetine_frame_rate = snapped;
}

// To be run after the chosen monitor changes: it rebuilds the window sizes for that monitor, and a
// window size not among them falls back to 1280x720.
void Options::RefreshForMonitor() {
  window_sizes = WindowSizesFor(ChosenMonitor(), {0, 0});
  SnapFrameRate();
  const Size current{launcher_window_width, launcher_window_height};
  if (std::find(window_sizes.begin(), window_sizes.end(), current) == window_sizes.end()) {
    launcher_window_width = 1280;
    launcher_window_height = 720;
  }
}

}  // namespace launcher
