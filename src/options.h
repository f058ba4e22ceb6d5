// The launcher's options file and the settings derived from the player's
// choices and the display: frame generation against the frame rate, the
// game's vertical-blank rate against the display's refresh rate, the graphics
// backend the native renderer needs and the letterbox the ultrawide fix
// replaces. Runs once on the UI thread during the environment step.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fsvelvetine {

// The GPU plugin libraries, in order of preference.
inline constexpr const char* kGpuPluginLibraries[] = {"librexgpu-xenos.so", "librexgpu-xenosrd.so",
                                                      "librexgpu-xenosd.so"};
inline constexpr const char* kLauncherOptionsFile = "fsvelvetine_options.toml";

// <executable folder>/<first plugin library that exists>, else the first name.
std::filesystem::path FindGpuPlugin();
std::filesystem::path FindGpuPluginIn(const std::filesystem::path& folder);

// Loads the plugin library, then the options file into the registry, and
// derives the settings that depend on several choices.
void LoadLauncherOptions(const std::filesystem::path& options_file, const std::filesystem::path& plugin_library);

// One monitor as the system lists it.
struct DisplayInfo {
  std::string name;
  bool primary = false;
  double refresh_hz = 0.0;  // 0 when unknown
};
// The refresh rate of monitor `monitor` (1-based; 0 or out of range: the
// primary) in Hz; 0 when it cannot be determined.
double DisplayRefreshRate(int32_t monitor);

// Tests script the monitors; an empty lister restores the system's list.
using DisplayLister = std::function<std::vector<DisplayInfo>()>;
void SetDisplayListerForTesting(DisplayLister lister);

}  // namespace fsvelvetine
