// A profile's play time per title: {profile}/games/<title>.toml (the profile's
// own games folder, not the store's), with a total, the first and last counted
// moments, the number of game runs and the seconds of every local calendar day.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "profile_store/file_rules.h"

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
// The same, telling a missing file from one that exists but cannot be read
// or parsed (whose hours must not be written over).
ReadState ReadPlayTimeChecked(const std::filesystem::path& path, PlayTime& out);

// How one addition of play time went.
struct PlayTimeWrite {
  bool ok = false;
  std::string error;  // why nothing was written, with the system's reason
  // The file there could not be read: it was kept here, and a new one started
  // (empty when the write failed: then it stays the one under its name).
  std::filesystem::path set_aside;
  bool carried_over = false;  // the kept file's total could still be read, line by line, and carries on
  explicit operator bool() const { return ok; }
};

// Adds the stretch [start, end) (Unix seconds), split at local midnights, and
// one run to `sessions` when `count_session`, as a read-modify-write under
// the file's lock. Not ok (nothing written) when the stretch is empty, the
// folder is empty or gone (a profile deleted meanwhile is not brought back),
// the lock is not had, or the write fails. A file there that cannot be read
// is never written over: it is renamed to "<file>.unreadable-<unix seconds>"
// (a number added when that is taken) and a new file is started from what of
// it can still be read line by line (its total, first, last, sessions and
// days); when it cannot be renamed, nothing is written.
PlayTimeWrite AddPlayTime(const std::filesystem::path& profile_folder, uint32_t title, int64_t start,
                          int64_t end, bool count_session);

// The newest file that AddPlayTime kept aside for `path` because it could not
// be read ("<path>.unreadable-..."), or empty when there is none.
std::filesystem::path EarlierPlayTimeSetAside(const std::filesystem::path& path);

// The play-time file's text.
std::string PlayTimeFileText(const PlayTime& play_time);

}  // namespace profile_store
