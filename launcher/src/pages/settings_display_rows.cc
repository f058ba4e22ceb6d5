// Settings: Display, the monitor, display mode, window size, image format,
// frame-rate limit and V-Sync.
#include <algorithm>
#include <cstdio>

#include "launcher/pages/settings_system_rows.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

// The image-format choices: aspect ratios, their notes and what each stores.
struct FormatChoices {
  // Distinct ratios in ascending order. With two or more of them, the lists below hold one entry
  // for each in the same order; with fewer, they stay empty.
  std::vector<double> ratios;
  // What goes into the aspect option: 0 for the screen's own shape, otherwise the ratio itself.
  std::vector<double> stored;
  std::vector<std::string> names, notes, tags;
  int selected = 0;
};

FormatChoices BuildFormats(const Options& o, Size output, const TextTable& t) {
  FormatChoices f;
  const double screen = EffectiveAspect(output, 0);
  std::vector<double> candidates = {screen, kAspect16x9};
  // The saved ratio is itself a candidate, so a value outside the fixed ones still gets a choice
  // that can be shown as selected.
  if (o.native_x_renderer) candidates.insert(candidates.end(), {2.3889, 3.5556, o.aspect});
  for (double v : candidates) {
    // Written as a negation so that NaN is refused along with 0, the value the option holds when
    // it follows the screen.
    if (!(v > 0)) continue;
    bool taken = false;
    // Ratios that SameAspect treats as equal are merged, and the earlier one stays. The screen's
    // ratio comes first in candidates, so it wins over a fixed value close to it.
    for (double k : f.ratios) taken |= SameAspect(k, v);
    if (!taken) f.ratios.push_back(v);
  }
  std::sort(f.ratios.begin(), f.ratios.end());
  // One ratio leaves nothing to choose. AddDisplayRows tests the same count and shows a locked
  // row.
  if (f.ratios.size() < 2) return f;
  for (double v : f.ratios) {
    f.names.push_back(AspectName(v));
    if (SameAspect(v, screen)) {
      f.notes.emplace_back(t[text::kFillsTheScreen]);
      f.tags.emplace_back(t[text::kYourScreen]);
      // Storing 0 rather than the number lets the setting follow the screen, as the selection
      // below reads 0 as the screen's ratio.
      f.stored.push_back(0);
    } else {
      // On a 16:9 screen, about 1.78, the wider 2.3889 leaves bars above and below, while a
      // narrower picture leaves them at the sides.
      f.notes.emplace_back(t[v > screen ? text::kBarsAboveAndBelow : text::kBarsAtTheSides]);
      f.tags.emplace_back();
      f.stored.push_back(v);
    }
  }
  // Without the native_x_renderer option, 16:9 is the one saved ratio that counts; others show as
  // the screen's own.
  double current;
  if (o.native_x_renderer)
    current = o.aspect > 0 ? o.aspect : screen;
  else
    current = o.aspect > 0 && SameAspect(o.aspect, kAspect16x9) ? kAspect16x9 : screen;
  for (size_t i = 0; i < f.ratios.size(); ++i)
    if (SameAspect(f.ratios[i], current)) f.selected = static_cast<int>(i);
  return f;
}

}  // namespace

std::string SizeText(int32_t width, int32_t height) {
  return std::to_string(width) + " \xC3\x97 " + std::to_string(height);
}

OutputFacts OutputFactsOf(const Options& options) {
  OutputFacts f;
  f.output = options.OutputSize();
  f.aspect = EffectiveAspect(f.output, options.aspect);
  return f;
}

void AddDisplayRows(RowContext& c, const OutputFacts& facts) {
  Options& o = c.options;
  Options* op = &o;
  const TextTable& t = c.texts;
  c.list.pending_heading = t[text::kScreenHeading];
  {
    SettingsRow row;
    row.id = "monitor";
    row.label = t[text::kMonitor];
    row.summary = row.details = t[text::kMonitorSummary];
    for (size_t k = 0; k < o.monitors.size(); ++k) {
      const MonitorInfo& m = o.monitors[k];
      // The number shown is the one stored in the option, counted from 1. A monitor without a name
      // gets the general label.
      row.choices.push_back(std::to_string(k + 1) + ": " + (m.name.empty() ? std::string(t[text::kMonitor]) : m.name) +
                            " \xE2\x80\x94 " + SizeText(m.width, m.height));
    }
    const int32_t count = static_cast<int32_t>(o.monitors.size());
    // The option counts from 1 and the choices from 0. With three monitors, a saved 2 selects
    // index 1, and a saved 9 is held to 3 and selects index 2. Without monitors the clamp must be
    // skipped, since its upper bound would lie below its lower one.
    row.selected = count > 0 ? std::clamp(o.monitor, 1, count) - 1 : 0;
    row.on_choice = [op](int32_t i) {
      // The monitor is stored first, so RefreshForMonitor runs with the new choice in place.
      op->monitor = i + 1;
      op->RefreshForMonitor();
    };
    c.list.Add(std::move(row));
  }
  {
    SettingsRow row;
    row.id = "display";
    row.label = t[text::kDisplayMode];
    row.summary = row.details = t[text::kDisplayModeSummary];
    row.choices = {t[text::kFullscreen], t[text::kBorderless], t[text::kWindow]};
    row.selected = std::clamp(o.display_mode, 0, 2);
    row.on_choice = [op](int32_t i) { op->display_mode = i; };
    c.list.Add(std::move(row));
  }
  {
    SettingsRow row;
    row.id = "resolution";
    row.indented = true;
    row.label = t[text::kResolution];
    // 2 is the index of Window among the display modes above.
    const bool window = o.display_mode == 2;
    row.summary = t[window ? text::kWindowSize : text::kFullscreenUsesMonitor];
    row.details = t[window ? text::kWindowSize : text::kFullscreenUsesMonitors];
    for (const Size& s : o.window_sizes) row.choices.push_back(SizeText(s.first, s.second));
    const Size stored{o.launcher_window_width, o.launcher_window_height};
    const auto it = std::find(o.window_sizes.begin(), o.window_sizes.end(), stored);
    // A saved size missing from the list shows the first choice, but the option keeps its value
    // until the user picks one.
    row.selected = it == o.window_sizes.end() ? 0 : static_cast<int32_t>(it - o.window_sizes.begin());
    // Outside window mode the row is locked and shows the monitor's size. The saved window size is
    // left alone and applies again when the mode changes back.
    if (!window) {
      const MonitorInfo& m = o.ChosenMonitor();
      row.locked = true;
      row.value_text = FormatText(t[text::kMonitorsSize], 95, SizeText(m.width, m.height).c_str());
    }
    // A copy, because the index passed to the callback refers to the sizes listed now, and the
    // option's own list may be rebuilt before the choice is made.
    std::vector<Size> sizes = o.window_sizes;
    row.on_choice = [op, sizes](int32_t i) {
      if (i < 0 || static_cast<size_t>(i) >= sizes.size()) return;
      op->launcher_window_width = sizes[static_cast<size_t>(i)].first;
      op->launcher_window_height = sizes[static_cast<size_t>(i)].second;
    };
    c.list.Add(std::move(row));
  }
  {
    SettingsRow row;
    row.id = "format";
    row.label = t[text::kImageFormat];
    row.details = t[text::kImageFormatDetails];
    const FormatChoices f = BuildFormats(o, facts.output, t);
    // 16:9 is a candidate in every case, so a single remaining ratio must be 16:9, which is why
    // the text can be fixed.
    if (f.ratios.size() < 2) {
      row.locked = true;
      row.value_text = "16:9";
      row.summary = t[text::kScreenAlready16x9];
    } else {
      row.choices = f.names;
      row.choice_notes = f.notes;
      row.choice_tags = f.tags;
      row.tag_plain.assign(f.ratios.size(), true);
      row.selected = f.selected;
      std::vector<double> stored = f.stored;
      row.on_choice = [op, stored](int32_t i) {
        if (i >= 0 && static_cast<size_t>(i) < stored.size()) op->aspect = stored[static_cast<size_t>(i)];
      };
    }
    c.list.Add(std::move(row));
  }
  c.list.pending_heading = t[text::kSmoothnessHeading];
  {
    SettingsRow row;
    row.id = "fps";
    row.label = t[text::kFrameRate];
    // The monitor's rate is unknown when the display reports none.
    const int32_t r = o.ChosenMonitor().refresh;
    // The extra 1 allows for rates reported rounded down: a limit of 60 on a monitor reporting 59
    // gives no note, a limit of 61 does. The V-Sync note comes first, so it also replaces the one
    // for limits above 240.
    if (o.vsync && r > 0 && o.fsvelvetine_frame_rate > r + 1)
      row.summary = FormatText(t[text::kVSyncHoldsMonitorRate], 255, r);
    else if (o.fsvelvetine_frame_rate > 240)
      row.summary = t[text::kExperimentalAbove240];
    else
      row.summary = t[text::kFrameRateLimit];
    row.details = row.summary;
    std::vector<int32_t> stored;
    row.selected = 0;
    // Each pair holds the value to store and the number to show, where a shown 0 stands for no
    // limit. A saved value that matches no pair leaves the first choice selected.
    for (const auto& [value, shown] : FrameRateChoices()) {
      if (value == o.fsvelvetine_frame_rate) row.selected = static_cast<int32_t>(stored.size());
      stored.push_back(value);
      row.choices.push_back(shown == 0 ? std::string(t[text::kUnlimitedFrameRate]) : std::to_string(shown) + " FPS");
      // 60 is the highest rate listed without the experimental tag.
      const bool experimental = shown >= 61;
      row.choice_tags.emplace_back(experimental ? t[text::kExperimental] : "");
      row.tag_plain.push_back(!experimental);
    }
    row.on_choice = [op, stored](int32_t i) {
      if (i >= 0 && static_cast<size_t>(i) < stored.size()) op->fsvelvetine_frame_rate = stored[static_cast<size_t>(i)];
    };
    c.list.Add(std::move(row));
  }
  {
    SettingsRow row;
    row.id = "vsync";
    row.label = t[text::kVSync];
    row.summary = t[text::kVSyncSummary];
    row.details = t[text::kVSyncDetails];
    row.choices = {t[text::kOn], t[text::kOff]};
    row.selected = o.vsync ? 0 : 1;
    row.toggle = true;
    row.on_choice = [op](int32_t i) { op->vsync = i == 0; };
    c.list.Add(std::move(row));
  }
  AddGroupRows(c, 3, false);
  // Leaves no heading set in the list for whoever adds rows next.
  c.list.pending_heading.clear();
}

// Restores the display fields from a fresh StoredOptions and resets group 3, the same group
// AddDisplayRows appends to its rows. RefreshForMonitor comes last so that it works from the
// restored monitor, mode and window size.
void ResetDisplay(Options& o) {
  const StoredOptions d;
  o.monitor = d.monitor;
  o.display_mode = d.display_mode;
  o.launcher_window_width = d.launcher_window_width;
  o.launcher_window_height = d.launcher_window_height;
  o.fsvelvetine_frame_rate = d.fsvelvetine_frame_rate;
  o.vsync = d.vsync;
  o.aspect = d.aspect;
  Options::ResetGroups(o, {3});
  o.RefreshForMonitor();
}

}  // namespace launcher
