#include "profile_store/play_time.h"

#include <cstdint>
#include <ctime>

#include "profile_store/clock.h"
#include "profile_store/file_rules.h"

namespace profile_store {
namespace fs = std::filesystem;

fs::path PlayTimeFile(const fs::path& profile_folder, uint32_t title) {
  return profile_folder / "games" / (TitleHex(title) + ".toml");
}

ReadState ReadPlayTimeChecked(const fs::path& path, PlayTime& pt) {
  pt = PlayTime{};
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (status.type() == fs::file_type::not_found) return ReadState::kMissing;
  auto t = ReadTomlFile(path);
  if (!t) return ReadState::kUnreadable;
  pt.seconds = IntegerOr(*t, "seconds", 0);
  pt.first = IntegerOr(*t, "first", 0);
  pt.last = IntegerOr(*t, "last", 0);
  pt.sessions = ClampToInt32(IntegerOr(*t, "sessions", 0));
  if (const toml::table* days = t->get_as<toml::table>("days")) {
    for (const auto& [key, value] : *days) {
      if (auto v = IntegerValue(&value)) pt.days[std::string(key.str())] = *v;
    }
  }
  return ReadState::kRead;
}

PlayTime ReadPlayTime(const fs::path& path) {
  PlayTime pt;
  ReadPlayTimeChecked(path, pt);
  return pt;
}

std::string PlayTimeFileText(const PlayTime& pt) {
  std::string s;
  s += "# The time played in this game with this profile, counted by its launcher.\n";
  s += "seconds = " + std::to_string(pt.seconds) + "\n";
  s += "first = " + std::to_string(pt.first) + "\n";
  s += "last = " + std::to_string(pt.last) + "\n";
  s += "sessions = " + std::to_string(pt.sessions) + "\n";
  s += "\n[days]\n";
  for (const auto& [day, seconds] : pt.days) s += TomlString(day) + " = " + std::to_string(seconds) + "\n";
  return s;
}

namespace {

// The local date of t and the next local midnight after it (the platform's
// conversion leaves daylight saving time to the time zone's rules).
bool LocalDay(int64_t t, std::string& date, int64_t& next_midnight) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm local{};
  if (!localtime_r(&tt, &local)) return false;
  char buf[32];
  if (std::strftime(buf, sizeof(buf), "%Y-%m-%d", &local) == 0) return false;
  date = buf;
  std::tm next{};
  next.tm_year = local.tm_year;
  next.tm_mon = local.tm_mon;
  next.tm_mday = local.tm_mday + 1;
  next.tm_isdst = -1;
  const std::time_t m = std::mktime(&next);
  next_midnight = m == static_cast<std::time_t>(-1) ? t : static_cast<int64_t>(m);
  return true;
}

// b - a for a <= b, clamped instead of wrapped.
int64_t Length(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(b, a, &r)) return INT64_MAX;
  return r;
}

// Moves a play-time file that cannot be read to a name of its own beside it
// ("<file>.unreadable-<unix seconds>", then "-2", "-3", ...), never over
// another file. The caller holds the file's lock.
bool SetAside(const fs::path& path, fs::path& aside) {
  const std::string base = path.string() + ".unreadable-" + std::to_string(NowUnixSeconds());
  for (int n = 1; n < 1000; ++n) {
    const fs::path candidate = n == 1 ? fs::path(base) : fs::path(base + "-" + std::to_string(n));
    std::error_code ec;
    if (fs::symlink_status(candidate, ec).type() != fs::file_type::not_found) continue;
    fs::rename(path, candidate, ec);
    if (ec) return false;
    aside = candidate;
    return true;
  }
  return false;
}

}  // namespace

bool AddPlayTime(const fs::path& folder, uint32_t title, int64_t start, int64_t end, bool count_session,
                 fs::path* set_aside) {
  if (set_aside) set_aside->clear();
  if (start >= end || folder.empty()) return false;
  // A profile deleted meanwhile (by another launcher) is not brought back.
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return false;
  const fs::path path = PlayTimeFile(folder, title);
  // Another launcher, or the game, may add its own time at once.
  const FileLock lock(path);
  if (!lock.locked()) return false;
  PlayTime pt;
  if (ReadPlayTimeChecked(path, pt) == ReadState::kUnreadable) {
    // Its hours are never written over: the file is kept under a name of
    // its own and the count starts anew.
    fs::path aside;
    if (!SetAside(path, aside)) return false;
    if (set_aside) *set_aside = aside;
  }

  int64_t t = start;
  while (t < end) {
    std::string date;
    int64_t midnight = end;
    if (!LocalDay(t, date, midnight)) {
      date.clear();  // no local time for this moment: nothing to split by
      midnight = end;
    }
    const int64_t piece_end = (midnight > t && midnight < end) ? midnight : end;
    if (!date.empty()) pt.days[date] = SaturatingAdd(pt.days[date], Length(t, piece_end));
    t = piece_end;
  }

  pt.seconds = SaturatingAdd(pt.seconds, Length(start, end));
  if (pt.first == 0) pt.first = start;
  if (end > pt.last) pt.last = end;
  if (count_session) pt.sessions = ClampToInt32(static_cast<int64_t>(pt.sessions) + 1);
  return WriteFileAtomically(path, PlayTimeFileText(pt));
}

}  // namespace profile_store
