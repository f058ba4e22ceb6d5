// The profile pages' decisions as plain functions: avatar names and colours,
// play-time and day texts, totals, levels, the showcase entries and the game
// page's filters.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

#include "launcher/pages/profile_pages.h"
#ifdef FSV_HAVE_PROFILE_STORE
#include "profile_store/file_rules.h"
#endif
#ifdef FSV_HAVE_LAUNCHER_CONTENT
#include "launcher/content/achievements.h"
#include "strings/text_ids.h"
#endif

namespace launcher {
namespace {

// Turns profile data into the texts, numbers and orderings that the profile pages show, without
// drawing anything or keeping state between calls. Day texts are built in layers: local calendar
// days are subtracted, and the difference chooses between today, yesterday, a day count and a
// date. The statistics read the list of games and tolerate one without achievements. Showcase
// entries are written and parsed here, so both directions have to agree on the format.
constexpr const char* kAvatarNames[kAvatarCount] = {"fox", "owl", "robot", "cat", "skull"};
// Ring colours as 0xRRGGBB, numbered 0 to 5. RingColourRgb limits its index to this range.
constexpr uint32_t kRingColours[6] = {0x4FC1B5, 0xF07B6B, 0xA48BF0, 0xE8C547, 0x5BB8F2, 0xF28AB2};
// The Unix epoch as a FILETIME, which counts steps of 100 nanoseconds from the start of 1601.
constexpr uint64_t kUnixEpochFiletime = 116444736000000000ull;

// The day number of a time's local calendar date: its noon converted back
// (noon keeps daylight-saving changes from moving the date).
int64_t LocalDayNumber(int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  std::tm tm{};
  // If the time can't be converted, the day is counted in UTC instead.
  if (!localtime_r(&tt, &tm)) return t / 86400;
  tm.tm_hour = 12;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  // Lets mktime work out whether daylight saving applies at noon; the value from the original hour
  // may be wrong on the day the clocks change.
  tm.tm_isdst = -1;
  const time_t noon = mktime(&tm);
  return static_cast<int64_t>(noon) / 86400;
}

std::string Fmt(const char* format, size_t max, auto... args) { return FormatText(format, max, args...); }

}  // namespace

// A negative index means the player's photo and one past the end falls back to the fox, so any
// number gives a usable name.
const char* AvatarName(int index) {
  if (index < 0) return "photo";
  if (index >= kAvatarCount) return "fox";
  return kAvatarNames[index];
}

// The reverse of AvatarName for valid indices. An unknown name gives 0, the fox, just as an index
// that is too high does there.
int AvatarIndex(std::string_view avatar) {
  if (avatar == "photo") return -1;
  for (int i = 0; i < kAvatarCount; ++i)
    if (avatar == kAvatarNames[i]) return i;
  return 0;
}

uint32_t RingColourRgb(int32_t color) { return kRingColours[std::clamp(color, 0, 5)]; }

float AvatarInset(float size) {
  if (size >= 96) return 4;
  if (size >= 48) return 3;
  return 2;
}

// Uses minutes below one hour, tenths below about ten hours and whole hours above that.
std::string FormatPlayTime(const TextTable& texts, int64_t seconds) {
  char buf[32];
  if (seconds <= 0) return "0 h";
  if (seconds < 3600) {
    // Minutes are rounded down, but 1 to 59 seconds still show as "1 min", so a short session
    // doesn't look like none.
    std::snprintf(buf, sizeof buf, "%d min", std::max<int>(1, static_cast<int>(seconds / 60)));
    return buf;
  }
  const double h = static_cast<double>(seconds) / 3600.0;
  // From 9.95 on, one decimal would round to 10.0, so whole hours take over there. 5400 seconds
  // are 1.5 hours, t = 15, shown as 1 and 5 around the language's separator; 7200 seconds give t =
  // 20 and plain "2 h".
  if (h < 9.95) {
    const int64_t t = static_cast<int64_t>(std::llround(h * 10.0));
    if (t % 10 != 0)
      std::snprintf(buf, sizeof buf, "%d%s%d h", static_cast<int>(t / 10), texts[text::kDecimalSeparator],
                    static_cast<int>(t % 10));
    else
      std::snprintf(buf, sizeof buf, "%d h", static_cast<int>(t / 10));
    return buf;
  }
  std::snprintf(buf, sizeof buf, "%lld h", static_cast<long long>(std::llround(h)));
  return buf;
}

int64_t CalendarDaysBetween(int64_t now, int64_t then) { return LocalDayNumber(now) - LocalDayNumber(then); }

std::string RelativeDayAt(const TextTable& texts, int32_t language, int64_t time, int64_t now) {
  const int64_t d = CalendarDaysBetween(now, time);
  // A time later than now gives a negative difference and also counts as today, for instance after
  // the clock was set back.
  if (d <= 0) return texts[text::kToday];
  if (d == 1) return texts[text::kYesterday];
#ifdef FSV_HAVE_LAUNCHER_CONTENT
  // FormatDate takes a FILETIME, so the seconds become steps of 100 nanoseconds counted from 1601.
  const uint64_t filetime = static_cast<uint64_t>(time) * 10000000ull + kUnixEpochFiletime;
  return FormatDate(filetime, language);
#else
  (void)language;
  return {};
#endif
}

std::string RelativeDay(const TextTable& texts, int32_t language, int64_t time) {
  return RelativeDayAt(texts, language, time, static_cast<int64_t>(std::time(nullptr)));
}

std::string LastUsedText(const TextTable& texts, int32_t language, int64_t time, int64_t now) {
  const int64_t d = CalendarDaysBetween(now, time);
  if (d == 0) return texts[text::kUsedToday];
  if (d == 1) return texts[text::kUsedYesterday];
  // Day counts cover 2 to 29 days. Older times get a date; a future time has a negative d and also
  // reaches the last line, where RelativeDayAt says today.
  if (d >= 2 && d <= 29) return Fmt(texts[text::kUsedDaysAgo], 127, static_cast<int>(d));
  return Fmt(texts[text::kUsedOn], 127, RelativeDayAt(texts, language, time, now).c_str());
}

std::string CountText(const TextTable& texts, int32_t language, int one_id, int other_id, int64_t n) {
  // French uses the singular for zero as well as for one.
  const bool one = n == 1 || (language == kLanguageFrench && n == 0);
  if (!one) return Fmt(texts[other_id], 63, static_cast<int>(n));
  std::string t = texts[one_id];
  if (n != 1)
    if (const size_t at = t.find('1'); at != std::string::npos) t.replace(at, 1, std::to_string(n));
  return t;
}

std::string DayCountText(const TextTable& texts, int32_t language, uint32_t days) {
  return CountText(texts, language, text::kOneDay, text::kDays, days);
}

// Removes the number's place and the blanks before it: "Locked (%d)" becomes "Locked". Text
// without the marker just loses trailing blanks.
std::string TabLabel(std::string_view text) {
  std::string s(text);
  if (const size_t at = s.find("(%d)"); at != std::string::npos) s.erase(at, 4);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

// Changes a plain a to z alone. A text starting with an accented letter keeps its first byte,
// since changing one byte of a UTF-8 sequence would break it.
std::string UpperFirst(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

std::string DefaultProfileName(const std::string& display_name, const std::string& login_name) {
  const std::string& taken = !display_name.empty() && display_name[0] != '\0' ? display_name : login_name;
#ifdef FSV_HAVE_PROFILE_STORE
  return profile_store::CutToCodePoints(profile_store::Trim(taken), 15);
#else
  return taken;
#endif
}

std::string SystemDefaultProfileName() {
  std::string display, login;
  // The strings found points to lie in this buffer, so it has to live until they have been copied.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found) {
    if (found->pw_gecos) {
      display = found->pw_gecos;
      // The full name is the first comma-separated field of the GECOS text.
      if (const size_t comma = display.find(','); comma != std::string::npos) display.resize(comma);
    }
    if (found->pw_name) login = found->pw_name;
  }
#ifdef FSV_HAVE_PROFILE_STORE
  // DefaultProfileName tests for an empty name before trimming. A full name of blanks would win
  // there and end up empty, so it is cleared here to let the login name through.
  if (profile_store::Trim(display).empty()) display.clear();
#endif
  return DefaultProfileName(display, login);
}

std::string StoreRootText(const std::filesystem::path& root) { return root.string(); }

#if defined(FSV_HAVE_PROFILE_STORE) && defined(FSV_HAVE_LAUNCHER_CONTENT)

ProfileTotals ComputeProfileTotals(const std::vector<ProfileGame>& games) {
  ProfileTotals t;
  for (const ProfileGame& g : games) {
    ++t.games;
    // A game without an achievement list still counts as a game but adds nothing to the other
    // totals.
    if (!g.achievement_list) continue;
    t.achievements += static_cast<int>(g.achievement_list->achievements.size());
    t.unlocked += g.achievement_list->unlocked;
    t.xp += g.achievement_list->unlocked_gamerscore;
    t.gamerscore += g.achievement_list->gamerscore;
  }
  return t;
}

// Every 100 points make a level, starting at 1: 250 points give level 3 with 50 points into it.
// Negative points count as zero.
Level LevelOf(int xp) {
  if (xp < 0) xp = 0;
  return {xp / 100 + 1, xp % 100};
}

// Share of the gamerscore, rounded to the nearest whole number: 333 of 1000 gives 33. A total of
// zero returns 0 before the division.
int GamePercent(const ProfileGame& game) {
  if (!game.achievement_list || game.achievement_list->gamerscore == 0) return 0;
  return static_cast<int>(std::lround(game.achievement_list->unlocked_gamerscore * 100.0 /
                                      game.achievement_list->gamerscore));
}

// Averages the rounded percentages and drops the fraction: 33, 50 and 0 give 83 / 3 = 27. A game
// with no gamerscore to earn is left out and doesn't pull the average down.
int AverageCompletion(const std::vector<ProfileGame>& games) {
  int sum = 0, n = 0;
  for (const ProfileGame& g : games) {
    if (!g.achievement_list || g.achievement_list->gamerscore == 0) continue;
    sum += GamePercent(g);
    ++n;
  }
  return n == 0 ? 0 : sum / n;
}

// Returns pairs of game index and achievement index, newest unlock first. They point into the
// given list, so they are valid only while it keeps its order. Equal times may come in any order.
std::vector<std::pair<size_t, size_t>> RecentAchievements(const std::vector<ProfileGame>& games) {
  std::vector<std::pair<size_t, size_t>> pairs;
  for (size_t i = 0; i < games.size(); ++i) {
    if (!games[i].achievement_list) continue;
    const auto& list = games[i].achievement_list->achievements;
    for (size_t k = 0; k < list.size(); ++k)
      if (list[k].unlock_time != 0) pairs.emplace_back(i, k);
  }
  auto time_of = [&](const std::pair<size_t, size_t>& p) {
    return games[p.first].achievement_list->achievements[p.second].unlock_time;
  };
  std::sort(pairs.begin(), pairs.end(), [&](const auto& a, const auto& b) { return time_of(a) > time_of(b); });
  return pairs;
}

// Returns games.size() when no game has a last play time above zero, so the caller must test for
// that before indexing. On a tie the earlier game stays.
size_t MostRecentGame(const std::vector<ProfileGame>& games) {
  size_t best = games.size();
  int64_t best_last = 0;
  for (size_t i = 0; i < games.size(); ++i) {
    if (games[i].play_time.last > best_last) {
      best_last = games[i].play_time.last;
      best = i;
    }
  }
  return best;
}

// Title as eight hex digits, then the id in decimal: title 0x4D and id 5 give "0000004D:5". Pins
// are found by comparing this text, so a change of format would lose the stored ones.
std::string ShowcaseEntry(uint32_t title, int32_t id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%08X:%d", title, id);
  return buf;
}

std::optional<std::pair<uint32_t, uint32_t>> ParseShowcaseEntry(std::string_view entry) {
  // sscanf needs a terminating zero, which a string_view doesn't promise, so the text is copied.
  const std::string s(entry);
  unsigned int title = 0, id = 0;
  // Both numbers must be read or the entry is refused. The id is read as unsigned, so a caller has
  // to convert a signed achievement id before comparing.
  if (std::sscanf(s.c_str(), "%x:%u", &title, &id) != 2) return std::nullopt;
  return std::make_pair(static_cast<uint32_t>(title), static_cast<uint32_t>(id));
}

// Filter 0 keeps unlocked and 1 keeps locked achievements; any other value keeps both. The result
// holds indices into the list, not copies.
std::vector<size_t> FilterAchievements(const AchievementList& list, int filter) {
  std::vector<size_t> shown;
  for (size_t k = 0; k < list.achievements.size(); ++k) {
    const bool unlocked = list.achievements[k].unlock_time != 0;
    if (filter == 0 && !unlocked) continue;
    if (filter == 1 && unlocked) continue;
    shown.push_back(k);
  }
  // Puts unlocked achievements first without changing the list's order within either group. This
  // matters only when both kinds were kept.
  std::stable_partition(shown.begin(), shown.end(),
                        [&](size_t k) { return list.achievements[k].unlock_time != 0; });
  return shown;
}

uint32_t IconTileRgb(uint32_t accent) {
  const uint32_t c = accent == 0 ? 0xE0A93Bu : accent;
  const int base[3] = {21, 26, 33};
  uint32_t out = 0;
  for (int ch = 0; ch < 3; ++ch) {
    const int v = static_cast<int>((c >> (16 - 8 * ch)) & 0xFF);
    // Mixes 14 percent of the accent into a dark base, channel by channel. A red of 224 over the
    // base of 21 gives 49.42, rounded to 49.
    const int mixed = static_cast<int>(std::lround((v - base[ch]) * 0.14 + base[ch]));
    out |= static_cast<uint32_t>(std::clamp(mixed, 0, 255)) << (16 - 8 * ch);
  }
  return out;
}

int CardColumns(float list_width, float scale) { return list_width >= 900.0f * scale ? 2 : 1; }

#endif

}  // namespace launcher
