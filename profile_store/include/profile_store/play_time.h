// A profile's play time per title: {profile}/games/<title>.toml (the profile's
// own games folder, not the store's), with a total, the first and last counted
// moments, the number of game runs and the seconds of every local calendar day.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace profile_store {

struct PlayTime {
  int64_t seconds = 0;   // total
  int64_t first = 0;     // Unix time the first counted stretch began; 0 = none yet
  int64_t last = 0;      // Unix time the latest counted stretch ended
  int32_t sessions = 0;  // game runs counted
  std::map<std::string, int64_t> days;  // "%Y-%m-%d" local date -> seconds
};

// {folder}/games/<title %08X>.toml
std::filesystem::path PlayTimeFile(const std::filesystem::path& profile_folder, uint32_t title);

// Missing or unreadable: all zero, no days. Totals are clamped, never wrapped.
PlayTime ReadPlayTime(const std::filesystem::path& path);

// Adds the stretch [start, end) (Unix seconds), split at local midnights, and
// one run to `sessions` when `count_session`. False (nothing written) when the
// stretch is empty or the folder is empty, or when the write fails.
bool AddPlayTime(const std::filesystem::path& profile_folder, uint32_t title, int64_t start,
                 int64_t end, bool count_session);

// The play-time file's text.
std::string PlayTimeFileText(const PlayTime& play_time);

}  // namespace profile_store
