/*
 * Joins a title's TOML achievement list with the player's unlock times and finds the title's
 * picture. ReadAchievementsTask reads both, runs the cache job if something is missing, then reads
 * what the job may have supplied. The list's folder comes from AchievementsFolder; the unlock file
 * comes from the active profile when the lookup names one, else from that same folder. Missing or
 * malformed input ends in an empty optional, a zero or empty text. The lookup pointer is the only
 * state kept between calls, and it is atomic.
 */
#include "launcher/content/achievements.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>

#include "fsv/file_write.h"
#include "fsv/picture.h"
#include "launcher/content/disc_image.h"
#include "launcher/content/locations.h"
#include "os/known_folders.h"

#if FSV_HAVE_PROFILE_STORE
#include "profile_store/active_profile.h"
#endif

namespace launcher {

namespace fs = std::filesystem;

namespace {

#if FSV_HAVE_PROFILE_STORE
std::optional<fs::path> StoreActiveProfile(const fs::path& user_data) {
  if (auto profile = profile_store::FindActiveProfile(user_data)) return profile->folder;
  return std::nullopt;
}
std::atomic<ActiveProfileFolderFn> g_active_profile{&StoreActiveProfile};
#else
std::atomic<ActiveProfileFolderFn> g_active_profile{nullptr};
#endif

// An error while asking counts as absent, so a folder that cannot be read is passed over and
// nothing is thrown.
bool EntryExists(const fs::path& p) {
  std::error_code ec;
  fs::file_status st = fs::status(p, ec);
  return !ec && fs::exists(st);
}

// A finite whole floating-point number that fits in 64 bits.
bool WholeDouble(double v, int64_t& out) {
  if (!std::isfinite(v) || v != std::floor(v)) return false;
  // Stays just below 2^63 (about 9.223e18), where the cast would be undefined.
  if (v < -9.2e18 || v > 9.2e18) return false;
  out = static_cast<int64_t>(v);
  return true;
}

// id, gamerscore and flags: integers, whole floats and booleans count.
int32_t IntegerRule(const toml::table& t, std::string_view key) {
  const toml::node* node = t.get(key);
  if (!node) return 0;
  // Keeps the low 32 bits, so an unsigned value written as 4294967295 comes out as -1.
  if (auto v = node->as_integer()) return static_cast<int32_t>(static_cast<uint32_t>(v->get()));
  if (auto v = node->as_floating_point()) {
    int64_t whole;
    if (WholeDouble(v->get(), whole)) return static_cast<int32_t>(static_cast<uint32_t>(whole));
    return 0;
  }
  if (auto v = node->as_boolean()) return v->get() ? 1 : 0;
  return 0;
}

// An unlock entry's time: an entry always means unlocked, 1 = unknown time.
uint64_t UnlockTime(const toml::table& entry) {
  uint64_t value = 1;
  if (const toml::node* node = entry.get("filetime")) {
    if (auto v = node->as_integer()) {
      value = static_cast<uint64_t>(v->get());
    } else if (auto v = node->as_floating_point()) {
      int64_t whole;
      // Negative times name no moment; they read as unknown.
      value = (WholeDouble(v->get(), whole) && whole >= 0) ? static_cast<uint64_t>(whole) : 1;
    } else if (auto v = node->as_boolean()) {
      value = v->get() ? 1 : 0;
    }
  }
  // ReadAchievements takes 0 for locked, so an entry holding 0 or false is raised to 1.
  return value == 0 ? 1 : value;
}

// True when `path` lies inside `folder`, both taken lexically.
bool InsideFolder(const fs::path& folder, const fs::path& path) {
  // Normalizing first settles inner "..": "icons/../a.png" stays inside, "../a.png" leaves ".." in
  // front and is refused. An absolute icon path replaces the folder when joined, and is caught
  // here too.
  fs::path rel = path.lexically_normal().lexically_relative(folder.lexically_normal());
  if (rel.empty()) return false;
  return *rel.begin() != "..";
}

// Icons and the title picture are shown at their own size, at most 1024 a side.
constexpr fsv::PictureLimits kPictureLimits{1024, 1024 * 1024};
// The lists are TOML text of some kilobytes.
constexpr uint64_t kMaxListBytes = uint64_t{16} << 20;

// `ok` is set last, so null, empty or undecodable input returns before it and callers need to test
// only that.
ContentImage DecodeLimited(const uint8_t* bytes, size_t size) {
  ContentImage image;
  if (!bytes || size == 0) return image;
  fsv::Picture picture;
  if (!fsv::DecodePicture({bytes, size}, kPictureLimits, picture)) return image;
  image.pixels = std::move(picture.rgba);
  image.width = picture.width;
  image.height = picture.height;
  image.ok = true;
  return image;
}

}  // namespace

// Null turns the lookup off; ReadTitleAchievements then uses the unlock file beside the list.
void SetActiveProfileLookup(ActiveProfileFolderFn fn) { g_active_profile.store(fn); }

// Eight upper-case hex digits with leading zeros: 0x1A2B gives "00001A2B.info.toml".
std::string AchievementListName(uint32_t title_id) {
  char name[32];
  std::snprintf(name, sizeof name, "%08X.info.toml", title_id);
  return name;
}

std::string UnlockStateName(uint32_t title_id) {
  char name[32];
  std::snprintf(name, sizeof name, "%08X.toml", title_id);
  return name;
}

// Chosen by where the list exists, the launcher's own folder first. With no list in either place
// the first is returned all the same, and reading from it then fails as a missing list.
fs::path AchievementsFolder(const fs::path& launcher_folder) {
  const std::string list = AchievementListName(kGameTitleId);
  const fs::path a = launcher_folder / "userdata" / "achievements";
  if (EntryExists(a / list)) return a;
  fs::path documents = os::DocumentsFolder();
  if (!documents.empty()) {
    fs::path b = documents / "fsvelvetine" / "achievements";
    if (EntryExists(b / list)) return b;
  }
  return a;
}

fs::path AchievementsFile(const fs::path& launcher_folder) { return AchievementsFolder(launcher_folder); }

std::string_view AchievementLanguageCode(int language_id) {
  static constexpr std::string_view kCodes[] = {"en", "en", "ja", "de",      "fr", "es",      "it",
                                                "ko", "zh-Hant", "pt", "zh-Hans", "pl", "ru"};
  // The table has 13 entries, 0 to 12; the check keeps the index inside it.
  if (language_id < 0 || language_id > 12) return "en";
  return kCodes[language_id];
}

// Tries the wanted language, the list's default, English, then the first text in alphabetical
// order: with only "fr" and "de" present, a request for "ja" gets "de". A text that is present but
// empty ends the search too.
std::string LocalizedText(const toml::table& element, std::string_view key, std::string_view code,
                          std::string_view default_code) {
  const toml::table* texts = element.get_as<toml::table>(key);
  if (!texts) return {};
  for (std::string_view k : {code, default_code, std::string_view("en")}) {
    if (auto s = texts->get_as<std::string>(k)) return s->get();
  }
  std::vector<std::string_view> keys;
  for (const auto& [k, v] : *texts) keys.push_back(k.str());
  std::sort(keys.begin(), keys.end());
  for (std::string_view k : keys) {
    if (auto s = texts->get_as<std::string>(k)) return s->get();
  }
  return {};
}

// Unreadable files and TOML errors give the same empty result. toml++ throws or returns a result
// object depending on TOML_EXCEPTIONS, hence the two branches.
std::optional<toml::table> ReadTomlFile(const fs::path& path) {
  std::string text;
  if (!fsv::ReadFileWhole(path, text, kMaxListBytes)) return std::nullopt;
#if TOML_EXCEPTIONS
  try {
    return toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
#else
  toml::parse_result parsed = toml::parse(text);
  if (!parsed) return std::nullopt;
  return std::move(parsed).table();
#endif
}

ContentImage DecodePictureBytes(const uint8_t* bytes, size_t size) { return DecodeLimited(bytes, size); }

// A missing list or "achievements" array gives no result, while a missing unlock file only makes
// everything read as locked. Items that are not tables are skipped; the others keep the file's
// order.
std::optional<AchievementList> ReadAchievements(const fs::path& folder, uint32_t title_id,
                                                const fs::path& unlock_file, int language_id,
                                                AchievementIcons icons) {
  std::optional<toml::table> root = ReadTomlFile(folder / AchievementListName(title_id));
  if (!root) return std::nullopt;
  const toml::array* items = root->get_as<toml::array>("achievements");
  if (!items) return std::nullopt;
  const std::string code(AchievementLanguageCode(language_id));
  std::string default_code = "en";
  if (auto s = root->get_as<std::string>("default_language")) default_code = s->get();

  std::optional<toml::table> unlock = ReadTomlFile(unlock_file);
  // An empty table stands in, so the next line has something to look in. `unlocked` points into
  // `unlock`, which must live until the loop ends.
  if (!unlock) unlock.emplace();
  const toml::table* unlocked = unlock->get_as<toml::table>("unlocked");

  AchievementList list;
  for (const toml::node& item : *items) {
    const toml::table* element = item.as_table();
    if (!element) continue;
    Achievement a;
    a.id = IntegerRule(*element, "id");
    a.gamerscore = IntegerRule(*element, "gamerscore");
    a.flags = IntegerRule(*element, "flags");
    a.label = LocalizedText(*element, "label", code, default_code);
    a.description = LocalizedText(*element, "description", code, default_code);
    a.unachieved_description = LocalizedText(*element, "unachieved_description", code, default_code);
    if (unlocked) {
      // Unlock entries are keyed by the id as an unsigned decimal, so an id of -1 is looked up as
      // "4294967295".
      const std::string key = std::to_string(static_cast<uint32_t>(a.id));
      if (const toml::table* entry = unlocked->get_as<toml::table>(key)) a.unlock_time = UnlockTime(*entry);
    }
    if (auto icon = element->get_as<std::string>("icon")) {
      const fs::path path = folder / fs::path(icon->get());
      if (InsideFolder(folder, path)) a.icon_file = path;
      // The path is kept whether or not the picture can be read; pixels are loaded only for
      // callers that ask for them.
      if (InsideFolder(folder, path) && icons == AchievementIcons::kDecoded) {
        std::string bytes;
        if (fsv::ReadFileWhole(path, bytes, fsv::PictureFileLimit(kPictureLimits))) {
          ContentImage image = DecodeLimited(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
          if (image.ok) {
            a.icon_pixels = std::move(image.pixels);
            a.icon_width = image.width;
            a.icon_height = image.height;
          }
        }
      }
    }
    // Locked achievements count here as well: 10 points unlocked and 20 locked give 30 in total
    // and 10 unlocked.
    list.gamerscore += a.gamerscore;
    if (a.unlock_time != 0) {
      list.unlocked += 1;
      list.unlocked_gamerscore += a.gamerscore;
    }
    list.achievements.push_back(std::move(a));
  }
  return list;
}

std::optional<AchievementList> ReadTitleAchievements(const fs::path& launcher_folder, int language_id) {
  const fs::path folder = AchievementsFolder(launcher_folder);
  fs::path unlock_file = folder / UnlockStateName(kGameTitleId);
  // Loaded once into a local, so a lookup reset meanwhile cannot lead to a call through null.
  if (ActiveProfileFolderFn lookup = g_active_profile.load()) {
    if (std::optional<fs::path> profile = lookup(UserDataFolder(launcher_folder)))
      unlock_file = *profile / "achievements" / UnlockStateName(kGameTitleId);
  }
  return ReadAchievements(folder, kGameTitleId, unlock_file, language_id, AchievementIcons::kFileOnly);
}

std::optional<TitlePicture> ReadTitlePicture(const fs::path& launcher_folder) {
  std::vector<uint8_t> bytes;
  const fs::path game_data = GameDataFolder(launcher_folder);
  // The package thumbnail comes first. The title.png is tried only when the package gave no bytes;
  // a thumbnail that does not decode ends without a picture.
  if (!game_data.empty()) bytes = PackageThumbnail(game_data / "nxeart");
  if (bytes.empty()) {
    char title[16];
    std::snprintf(title, sizeof title, "%08X", kGameTitleId);
    std::string text;
    if (fsv::ReadFileWhole(AchievementsFolder(launcher_folder) / title / "title.png", text,
                           fsv::PictureFileLimit(kPictureLimits)))
      bytes.assign(text.begin(), text.end());
  }
  if (bytes.empty()) return std::nullopt;
  ContentImage image = DecodePictureBytes(bytes.data(), bytes.size());
  if (!image.ok) return std::nullopt;
  return TitlePicture{std::move(bytes), std::move(image)};
}

// Blocks while the cache job runs: up to 30 seconds, plus up to 5 more for a killed process to
// end. Setting `stop` shortens the wait.
AchievementsReadResult ReadAchievementsTask(const fs::path& launcher_folder, int language_id,
                                            bool allow_cache_job, const std::atomic<bool>* stop,
                                            bool hold_cache_job) {
  AchievementsReadResult result;
  result.list = ReadTitleAchievements(launcher_folder, language_id);
  result.picture = ReadTitlePicture(launcher_folder);
  // A missing list is reason enough for the job; a missing picture counts only with
  // `allow_cache_job`. `hold_cache_job` rules the job out in both cases.
  if (!hold_cache_job && (!result.list || (!result.picture && allow_cache_job))) {
    // False means the job never started, so nothing new can be there. A job that timed out or was
    // stopped returns true, and whatever it wrote is still read.
    if (!RunAchievementCacheJob(launcher_folder, std::chrono::milliseconds(30000), stop)) return result;
    // The list is read once: again only when the job had one to write.
    if (!result.list) result.list = ReadTitleAchievements(launcher_folder, language_id);
    result.picture = ReadTitlePicture(launcher_folder);
  }
  return result;
}

// Turns 100-nanosecond ticks since 1601 into a local date. Times before 1970 give empty text,
// which covers the 1 that UnlockTime uses for an unknown time. In UTC, 864000000000 ticks past
// kUnixEpoch are 86400 seconds: "02.01.1970" for language 3, "01/02/1970" for 1 and "02/01/1970"
// for the rest.
std::string FormatDate(uint64_t filetime, int language_id) {
  constexpr uint64_t kUnixEpoch = 116444736000000000ull;
  if (filetime <= kUnixEpoch - 1) return {};
  const uint64_t seconds = (filetime - kUnixEpoch) / 10000000ull;
  // Keeps the cast below from overflowing where time_t is narrower than 64 bits.
  if (seconds > static_cast<uint64_t>(std::numeric_limits<time_t>::max())) return {};
  time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  if (!localtime_r(&t, &local)) return {};
  char text[32];
  int day = local.tm_mday, month = local.tm_mon + 1, year = local.tm_year + 1900;
  if (language_id == 3)
    std::snprintf(text, sizeof text, "%02d.%02d.%04d", day, month, year);
  else if (language_id == 1)
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", month, day, year);
  else
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", day, month, year);
  return text;
}

}  // namespace launcher
