// Calibration of a controller's whammy bar and tilt: the two-step
// measurement, the stored entry and the live meter.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "launcher/pages/controls_page.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

// Measures which input channel a whammy bar or tilt moves, and turns live values into a meter
// fraction. Calibration is a state machine fed one frame at a time: step 1 waits for a held
// movement, step 2 for its release, and steps 3 and 4 show success or failure before returning to
// 0. The meter works separately, from a stored entry or built-in assumptions.
constexpr int64_t kSecond = 1'000'000'000;

// The smallest change that counts as movement. Channels 6 to 8 grow noisier away from the start:
// 8000 away allows 800, while 3000 away still allows 600.
int Noise(int channel, int value, int start) {
  if (channel <= 5) return 1024;
  if (channel <= 8) return std::max(600, std::abs(value - start) / 10);
  return 4;
}

double Threshold(int kind) { return kind == 0 ? 0.4 : 0.15; }

double Bonus(int channel, int kind, bool gameinput_tilt) {
  switch (channel) {
    case 2: return kind == 0 ? 2 : 1;                                    // rx
    case 3: return kind == 0 ? 1 : gameinput_tilt ? 1 : 2;               // ry
    case 0: case 1: case 4: case 5: return 1;                            // lx ly lt rt
    case 9: return kind == 1 && gameinput_tilt ? 2 : 0;                  // gip
    default: return 0;                                                   // ax ay az
  }
}

double Travel(int channel, int a, int b) {
  return std::abs(static_cast<double>(a) - b) / CalibrationChannelRange(channel);
}

}  // namespace

CalibrationEvent AdvanceCalibration(Calibration& c, const CalibrationFrame& f, int64_t now, std::string* value) {
  CalibrationEvent event = CalibrationEvent::kNone;
  if (c.step == 1 || c.step == 2) {
    if (!f.gamepad_open) {
      c.step = 4;
      c.step_start = now;
      return CalibrationEvent::kNotOpen;
    }
    for (int i = 0; i < kCalibrationChannelCount; ++i) {
      const size_t k = static_cast<size_t>(i);
      // Compared with the last accepted value, not the previous frame, so slow movement adds up
      // until it counts. The time stored here tells how long a channel has been steady.
      if (std::abs(f.values[k] - c.last[k]) > Noise(i, f.values[k], c.start[k])) {
        c.last[k] = f.values[k];
        c.changed[k] = now;
      }
    }
    const double threshold = Threshold(c.kind);
    if (c.step == 1) {
      int best = -1;
      double best_score = 0;
      for (int i = 0; i < kCalibrationChannelCount; ++i) {
        const size_t k = static_cast<size_t>(i);
        const double d = Travel(i, c.last[k], c.start[k]);
        if (d < threshold || now - c.changed[k] < 8 * kSecond / 10) continue;
        // Travel adds at most 1, so a favoured channel can win with less movement: bonus 2 with
        // travel 0.4 beats bonus 1 with full travel. On a tie the lower channel stays.
        const double score = Bonus(i, c.kind, f.gameinput_tilt) + std::min(d, 1.0);
        if (best < 0 || score > best_score) {
          best = i;
          best_score = score;
        }
      }
      if (best >= 0) {
        c.channel = best;
        c.held = c.last[static_cast<size_t>(best)];
        c.step = 2;
        c.step_start = now;
        event = CalibrationEvent::kChosen;
      }
    } else {
      const size_t k = static_cast<size_t>(std::clamp(c.channel, 0, kCalibrationChannelCount - 1));
      // Release is measured from the held value, and must settle for 0.6 seconds before it is
      // stored as the rest value.
      if (Travel(c.channel, c.last[k], c.held) >= threshold && now - c.changed[k] >= 6 * kSecond / 10) {
        if (value)
          *value = std::string(CalibrationChannelName(c.channel)) + ":" + std::to_string(c.last[k]) + ":" +
                   std::to_string(c.held);
        c.step = 3;
        c.step_start = now;
        return CalibrationEvent::kStored;
      }
    }
    // Choosing a channel restarts the clock, so each step has its own ten seconds.
    if ((c.step == 1 || c.step == 2) && now - c.step_start > 10 * kSecond - 1) {
      c.step = 4;
      c.step_start = now;
      return CalibrationEvent::kNoMovement;
    }
    return event;
  }
  if ((c.step == 3 || c.step == 4) && now - c.step_start > 2'499'999'999) c.step = 0;
  return event;
}

float MeterFraction(const MeterInputs& in, const std::array<int, kCalibrationChannelCount>& v, WhammyRest& rest,
                    int64_t now) {
  auto from_entry = [&](const CalibrationEntry& e) {
    // The signed divisor lets an entry run either way: rest 0, pressed -20000 and value -10000
    // give 0.5. Tilt is full at 80 percent of its range.
    double f = (static_cast<double>(v[static_cast<size_t>(e.channel)]) - e.rest) / (e.pressed - e.rest);
    if (in.kind == 1) f /= 0.8;
    return static_cast<float>(std::clamp(f, 0.0, 1.0));
  };
  if (in.entry) return from_entry(*in.entry);
  if (in.kind == 0 && in.ps3_guitar) return from_entry({2, 128, 32767});
  if (in.kind == 1 && in.gameinput_tilt) return from_entry({9, 0, 208});
  if (in.kind == 1) return std::clamp(-static_cast<float>(v[3]) / 32767.0f, 0.0f, 1.0f);
  // An uncalibrated whammy bar: learn whether it rests in the middle or at
  // the low end of the right stick's X axis.
  const int rx = v[2];
  if (rx != 0) rest.moved = true;
  // The rest position is settled after a second of steady readings near the middle (1) or low end
  // (2); elsewhere it stays unknown.
  if (rest.rest == 0) {
    if (rest.since != 0 && std::abs(rx - rest.value) < 1025) {
      if (now - rest.since >= kSecond) {
        if (rest.value < -29490)
          rest.rest = 2;
        else if (rest.value >= -3277 && rest.value <= 3277)
          rest.rest = 1;
      }
    } else {
      rest.value = rx;
      rest.since = now;
    }
  }
  // Without the moved check, an axis still reporting 0 would show a half-pressed bar.
  if (in.guitar || rest.rest == 2) return rest.moved ? std::clamp((rx + 32768) / 65535.0f, 0.0f, 1.0f) : 0.0f;
  return std::clamp(std::max(0, std::abs(rx) - 3277) / 29490.0f, 0.0f, 1.0f);
}

}  // namespace launcher
