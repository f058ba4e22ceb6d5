/*
 * Merges the launcher's saved choices into the setting registry, then adjusts the settings that
 * depend on one another or on the monitor. LoadLauncherOptions loads the GPU plugin, reads the
 * options file, puts the command line back on top and only then derives values, so the derivations
 * see the final choices. The registry is the shared state: the Query helpers read it and
 * SetFlagByName writes it. The frame rate is worked out in a local number, which frame generation
 * may halve before it is compared with the result of DisplayRefreshRate. That function gets its
 * monitors from the platform layer or from a replacement lister guarded by a mutex.
 */
#include "options.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <system_error>

#include "os/displays.h"
#include "rex/app_entry.h"
#include "rex/cvar.h"
#include "rex/filesystem.h"
#include "rex/logging.h"

namespace fsvelvetine {
namespace {

// Guards the function object that Lister() returns; hold it for both reading and replacing that
// object.
std::mutex g_lister_mutex;
// The object is created on first use and never deleted, so it stays usable while other static
// objects are being destroyed at exit. It starts empty, which DisplayRefreshRate takes as a
// request for the system's monitors.
DisplayLister& Lister() {
  static auto* lister = new DisplayLister();
  return *lister;
}

// The system's monitors, with the primary one and the exact refresh rates
// as the platform layer tells them (one rule for both programs).
std::vector<DisplayInfo> SystemDisplays() {
  std::vector<DisplayInfo> displays;
  for (const os::DisplayInfo& d : os::ListDisplays()) displays.push_back({d.name, d.primary, d.refresh_hz});
  return displays;
}

// The three Query helpers turn a setting that yields no value into a fallback, so callers need no
// check of their own. A misspelt name therefore gives the fallback without any message.
bool QueryBool(const char* name, bool fallback = false) { return rex::cvar::Query<bool>(name).value_or(fallback); }
int32_t QueryInt(const char* name, int32_t fallback = 0) {
  return rex::cvar::Query<int32_t>(name).value_or(fallback);
}
std::string QueryText(const char* name) { return rex::cvar::Query<std::string>(name).value_or(""); }

// Decides by the antialiasing mode's text: rfind with position 0 is a prefix test. "dlss_"
// followed by anything passes, while plain "dlss" does not, and "dlaa" must match exactly.
bool AllowsFrameGeneration(const std::string& mode) {
  return mode == "dlaa" || mode.rfind("dlss_", 0) == 0 || mode.rfind("fsr_", 0) == 0;
}

}  // namespace

void SetDisplayListerForTesting(DisplayLister lister) {
  std::lock_guard lock(g_lister_mutex);
  Lister() = std::move(lister);
}

// Copies the lister under the lock but calls it after the lock is released, so a slow lister does
// not block others and one that calls SetDisplayListerForTesting does not deadlock.
double DisplayRefreshRate(int32_t monitor) {
  DisplayLister lister;
  {
    std::lock_guard lock(g_lister_mutex);
    lister = Lister();
  }
  std::vector<DisplayInfo> displays = lister ? lister() : SystemDisplays();
  // Moves primary monitors to the front and keeps the others in their listed order, which defines
  // the numbering. With A, B (primary), C listed, monitor 1 is B, 2 is A and 3 is C.
  std::stable_partition(displays.begin(), displays.end(), [](const DisplayInfo& d) { return d.primary; });
  if (displays.empty()) return 0.0;
  // The test for at least 1 comes before the cast to size_t, so zero and negative numbers select
  // index 0 instead of wrapping to a huge value. The list is known not to be empty here.
  size_t index = (monitor >= 1 && static_cast<size_t>(monitor) <= displays.size()) ? static_cast<size_t>(monitor - 1)
                                                                                    : 0;
  double hz = displays[index].refresh_hz;
  // NaN fails the comparison with zero and infinity fails isfinite, so callers need only test for
  // a result above 0.
  return hz > 0.0 && std::isfinite(hz) ? hz : 0.0;
}

std::filesystem::path FindGpuPluginIn(const std::filesystem::path& folder) {
  // With an error code, exists returns false instead of throwing when a path cannot be checked,
  // and the search goes on to the next name.
  std::error_code ec;
  for (const char* name : kGpuPluginLibraries)
    if (std::filesystem::exists(folder / name, ec)) return folder / name;
  // When no library is found the result is still a full path, so the later load fails with a
  // message that names a concrete file.
  return folder / kGpuPluginLibraries[0];
}

std::filesystem::path FindGpuPlugin() { return FindGpuPluginIn(rex::filesystem::GetExecutableFolder()); }

// No failure stops this function: a plugin or options file that cannot be loaded leads to a log
// message, and the derivations below still run on whatever the registry holds. The order matters,
// because each derivation reads values that the steps before it may have changed.
void LoadLauncherOptions(const std::filesystem::path& options_file, const std::filesystem::path& plugin_library) {
  // The plugin registers itself when loaded and stays for the process's life.
  if (!dlopen(plugin_library.c_str(), RTLD_NOW | RTLD_GLOBAL)) {
    // dlerror clears its message when read, so the pointer is kept in a variable; a second call
    // would return null.
    const char* reason = dlerror();
    CORE_LOG_WARN("[options] Could not load {} ({})", rex::path_to_utf8(plugin_library),
                  reason ? reason : "unknown error");
  }

  std::error_code ec;
  if (std::filesystem::exists(options_file, ec)) {
    std::string error;
    std::vector<std::string> refused;
    // A failed load and refused single values are reported separately. In both cases the command
    // line is applied again afterwards.
    if (!rex::cvar::LoadConfig(options_file, &error, &refused))
      CORE_LOG_WARN("[options] {} not loaded: {}", rex::path_to_utf8(options_file), error);
    for (const auto& entry : refused)
      CORE_LOG_WARN("[options] Value refused in {}: {}", rex::path_to_utf8(options_file), entry);
    // The command line wins over the launcher's choices too.
    rex::ReapplyCommandLine();
  } else {
    CORE_LOG_INFO("[options] {} does not exist: using fsvelvetine.toml (FS Velvetine Launcher creates it)",
                  rex::path_to_utf8(options_file));
  }

  // The fallback of 60 leaves the refresh rate alone, since the display rules below start above
  // 60. From here on only this local copy changes; the setting itself keeps the player's number,
  // which the closing log line prints.
  int32_t rate = QueryInt("fsvelvetine_frame_rate", 60);

  // Frame generation counts only when the native renderer is on and its antialiasing mode supports
  // it. Otherwise the flag stays as it is and the rate is not halved.
  if (QueryBool("native_x_renderer_frame_generation") && QueryBool("native_x_renderer") &&
      AllowsFrameGeneration(QueryText("native_x_renderer_antialiasing"))) {
    // Half of the shown rate must be at least 60 for the game. At 119 the flag is turned off and
    // the game keeps 119; at 120 it stays on and the game gets 60.
    if (rate <= 119) {
      rex::cvar::SetFlagByName("native_x_renderer_frame_generation", "false");
      CORE_LOG_INFO(
          "[options] frame generation off: it needs fsvelvetine_frame_rate at 120 or more (the game would run at {} "
          "FPS)",
          rate / 2);
    } else {
      CORE_LOG_INFO("[options] frame generation: {} FPS shown, the game at {}", rate, rate / 2);
      // From here on the rate is the game's own, not the shown one, and the display rules below
      // compare that half. The division drops the fraction: 240 gives 120, and 165 gives 82.
      rate /= 2;
    }
  }

  if (rate > 60) {
    // The value to be written for the vertical blank. It stays at the chosen rate unless a rule
    // below replaces it with one taken from the display, as happens neither for an unknown display
    // (0) nor for a rate that needs no adjustment.
    double refresh = rate;
    const bool vsync = QueryBool("vblank_follows_display");
    const int32_t monitor = QueryInt("monitor");
    if (vsync) {
      double display = DisplayRefreshRate(monitor);
      // The 2 percent margin keeps near matches from counting as too fast. On a 119.88 Hz display
      // the limit is about 122.28, so 120 is kept, while 240 is lowered to the display's rate.
      if (display > 0 && rate > display * 1.02) {
        CORE_LOG_INFO(
            "[options] V-Sync on: {} FPS is above the display's {:.3f} Hz, so the game runs at the display's (V-Sync "
            "off for {})",
            rate, display, rate);
        // The whole number serves the comparison with 60 below, while refresh keeps the exact
        // rate: 119.88 Hz gives a rate of 120 and a refresh of 119.88. On a 60 Hz display the rate
        // becomes 60 and nothing is written.
        rate = static_cast<int32_t>(std::lround(display));
        refresh = display;
      }
    }
    if (rate > 60 && !vsync) {
      double display = DisplayRefreshRate(monitor);
      // Only a display within 2 percent of the chosen rate is matched. For 120 the tolerance is
      // 2.4, so 119.88 Hz qualifies and gives about 119.58, while a 144 Hz display leaves refresh
      // at 120.
      if (display > 0 && std::fabs(display - rate) <= rate * 0.02) {
        refresh = display * 0.9975;
        CORE_LOG_INFO("[options] V-Sync off: the game at {:.2f} Hz, just under the display's {:.3f} ({} chosen)",
                      refresh, display, rate);
      }
    }
    // Tested again because the V-Sync rule may have lowered the rate to 60 or less; the configured
    // refresh rate then stays in force.
    if (rate > 60) rex::cvar::SetFlagByName("video_mode_refresh_rate", rex::cvar::FormatDoubleText(refresh));
  }

  // Compares first, so the log line appears only when the backend really changes.
  if (QueryBool("native_x_renderer") && QueryText("gpu_backend") != "vulkan") {
    rex::cvar::SetFlagByName("gpu_backend", "vulkan");
    CORE_LOG_INFO("[options] gpu_backend set to vulkan: RizoreZAzazided draws");
  }

  // Applies only without the native renderer. With that renderer on, the player's letterbox choice
  // is left alone.
  if (QueryBool("fsvelvetine_ultrawide") && !QueryBool("native_x_renderer") && QueryBool("present_letterbox")) {
    rex::cvar::SetFlagByName("present_letterbox", "false");
    CORE_LOG_INFO("[options] present_letterbox set to false: fsvelvetine_ultrawide stretches the image");
  }

  const bool fullscreen = QueryBool("fullscreen");
  // fullscreen_exclusive matters only together with fullscreen; on its own it still reports
  // "window".
  const char* display_mode =
      fullscreen && QueryBool("fullscreen_exclusive") ? "fullscreen" : (fullscreen ? "borderless" : "window");
  // Read back from the registry, so the log shows the value in force whether it was derived above
  // or configured.
  double vblank = rex::cvar::Query<double>("video_mode_refresh_rate").value_or(0.0);
  // Whole rates print without decimals and others with three: 120 gives "120", and 119.5803 gives
  // "119.580".
  std::string refresh_text =
      vblank == std::floor(vblank) ? fmt::format("{:.0f}", vblank) : fmt::format("{:.3f}", vblank);
  CORE_LOG_INFO(
      "[options] monitor={} scale={}x{} display={} window={}x{} video_mode={}x{} letterbox={} gpu_backend={} "
      "anisotropic={} native_x_renderer={} language={}{}",
      QueryInt("monitor"), QueryInt("draw_resolution_scale_x"), QueryInt("draw_resolution_scale_y"), display_mode,
      QueryInt("window_width"), QueryInt("window_height"), QueryInt("video_mode_width"),
      QueryInt("video_mode_height"), QueryBool("present_letterbox"), QueryText("gpu_backend"),
      QueryInt("anisotropic_override"), QueryBool("native_x_renderer"),
      rex::cvar::Query<uint32_t>("user_language").value_or(0),
      fmt::format(" fsvelvetine_frame_rate={} refresh={} fsvelvetine_ultrawide={}",
                  QueryInt("fsvelvetine_frame_rate", 60), refresh_text,
                  QueryBool("fsvelvetine_ultrawide") ? "true" : "false"));
}

}  // namespace fsvelvetine
