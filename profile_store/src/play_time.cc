#include "profile_store/play_time.h"

#include <cstdint>
#include <ctime>

#include "fsv/file_write.h"
#include "profile_store/clock.h"
#include "profile_store/file_rules.h"

namespace profile_store {
namespace fs = std::filesystem;

fs::path PlayTimeFile(const fs::path& profile_folder, uint32_t title) {
  return profile_folder / "games" / (TitleHex(title) + ".toml");
}

namespace {

void TakeKeys(const toml::table& t, PlayTime& pt) {
  pt.seconds = IntegerOr(t, "seconds", 0);
  pt.first = IntegerOr(t, "first", 0);
  pt.last = IntegerOr(t, "last", 0);
  pt.sessions = ClampToInt32(IntegerOr(t, "sessions", 0));
  if (const toml::table* days = t.get_as<toml::table>("days")) {
    for (const auto& [key, value] : *days) {
      if (auto v = IntegerValue(&value)) pt.days[std::string(key.str())] = *v;
    }
  }
}

}  // namespace

ReadState ReadPlayTimeChecked(const fs::path& path, PlayTime& pt) {
  pt = PlayTime{};
  toml::table t;
  const ReadState state = ReadTomlFileChecked(path, t);
  if (state == ReadState::kRead) TakeKeys(t, pt);
  return state;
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

// What can still be read of a play-time file that does not parse, one line
// at a time: each line that is on its own a key of the file with a whole
// number ("seconds = 36000", a day under [days]) counts; every other line is
// skipped. True when the total was among them.
bool ReadPlayTimeLines(const fs::path& path, PlayTime& pt) {
  pt = PlayTime{};
  std::string bytes;
  if (!fsv::ReadFileWhole(path, bytes, kStoreFileLimit)) return false;
  bool in_days = false, total = false;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    const std::string line = Trim(std::string_view(bytes).substr(at, end - at));
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      in_days = line == "[days]";
      continue;
    }
    toml::table one;
    try {
      one = toml::parse(line);
    } catch (const toml::parse_error&) {
      continue;
    }
    if (in_days) {
      PlayTime day;
      toml::table days;
      days.insert("days", one);
      TakeKeys(days, day);
      pt.days.insert(day.days.begin(), day.days.end());
      continue;
    }
    const bool has_seconds = IntegerValue(one.get("seconds")).has_value();
    PlayTime keys;
    TakeKeys(one, keys);
    if (has_seconds) {
      pt.seconds = keys.seconds;
      total = true;
    }
    if (one.contains("first")) pt.first = keys.first;
    if (one.contains("last")) pt.last = keys.last;
    if (one.contains("sessions")) pt.sessions = keys.sessions;
  }
  return total;
}

}  // namespace

PlayTimeWrite AddPlayTime(const fs::path& folder, uint32_t title, int64_t start, int64_t end, bool count_session) {
  PlayTimeWrite result;
  if (start >= end) {
    result.error = "nothing to add";
    return result;
  }
  // A profile deleted meanwhile (by another launcher) is not brought back.
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) {
    result.error = "the profile's folder " + folder.string() + " is gone";
    return result;
  }
  const fs::path relative = PlayTimeFile({}, title);
  const fs::path path = folder / relative;
  // Another launcher, or the game, may add its own time at once.
  const FileLock lock(folder, relative);
  if (!lock.locked()) {
    result.error = lock.error();
    return result;
  }
  PlayTime pt;
  if (ReadPlayTimeChecked(path, pt) == ReadState::kUnreadable) {
    // Its hours are never written over: the file is kept under a name of
    // its own, and what of it can still be read carries over.
    if (!SetAsideUnreadable(path, result.set_aside, &result.error)) return result;
    result.carried_over = ReadPlayTimeLines(result.set_aside, pt);
    if (!result.carried_over) pt = PlayTime{};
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
  result.ok = WriteFileAtomically(path, PlayTimeFileText(pt), &result.error);
  if (!result.ok) {
    // The unreadable file stays the one under its name, for the next write.
    TakeBackSetAside(path, result.set_aside);
    result.set_aside.clear();
    result.carried_over = false;
  }
  return result;
}

fs::path EarlierPlayTimeSetAside(const fs::path& path) {
  const std::string prefix = path.filename().string() + ".unreadable-";
  std::error_code ec;
  fs::path found;
  for (fs::directory_iterator it(path.parent_path(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The newest first: the names end in the time they were set aside.
    if (name.rfind(prefix, 0) == 0 && (found.empty() || name > found.filename().string())) found = it->path();
  }
  return found;
}

}  // namespace profile_store
