// Names and versions that the launcher shows, logs or compares, in one place.
#pragma once

namespace launcher {

inline constexpr const char* kLauncherName = "FS Velvetine Launcher";
inline constexpr const char* kLauncherVersion = "3.35.1";
inline constexpr const char* kGameProgramName = "FSVelvetineRecomp";
inline constexpr const char* kGameVersion = "0.1.0";
inline constexpr const char* kOptionsFileName = "fsvelvetine_options.toml";

}  // namespace launcher
