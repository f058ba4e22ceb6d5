// Reading the game's achievement files: the list the runtime writes (texts in
// several languages, icon pictures), the unlock state of the active profile,
// the title picture, and the one-off run of the main program that has the
// list written. Nothing here writes a file. All functions keep no state and
// may run on any thread; RunAchievementCacheJob may wait up to ~35 s, so it
// belongs on a background task.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

namespace launcher {

// A decoded picture: 32-bit RGBA, rows from the top.
struct ContentImage {
  bool ok = false;
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
};

struct Achievement {
  int32_t id = 0;
  int32_t gamerscore = 0;
  int32_t flags = 0;  // bit 3 (8): shown while locked; otherwise secret
  std::string label;
  std::string description;
  std::string unachieved_description;
  uint64_t unlock_time = 0;  // FILETIME; 0 locked, 1 unlocked at an unknown time
  std::filesystem::path icon_file;   // its picture, inside the list's folder; empty without one
  std::vector<uint8_t> icon_pixels;  // RGBA, empty without a usable icon or when only the file is read
  int32_t icon_width = 0;
  int32_t icon_height = 0;
};

struct AchievementList {
  std::vector<Achievement> achievements;
  int32_t unlocked = 0;
  int32_t unlocked_gamerscore = 0;
  int32_t gamerscore = 0;
};

struct TitlePicture {
  std::vector<uint8_t> bytes;  // the file's bytes as read
  ContentImage image;
};

// What one read of the achievements brings back to the UI thread.
struct AchievementsReadResult {
  std::optional<AchievementList> list;
  std::optional<TitlePicture> picture;
};

// The list file's name for a title: "%08X.info.toml".
std::string AchievementListName(uint32_t title_id);
// The unlock-state file's name for a title: "%08X.toml".
std::string UnlockStateName(uint32_t title_id);

// The folder holding the game's list: launcher/userdata/achievements when the
// list is there, else Documents/fsvelvetine/achievements when it is there,
// else launcher/userdata/achievements.
std::filesystem::path AchievementsFolder(const std::filesystem::path& launcher_folder);
// The same folder, under the name the profile pages use.
std::filesystem::path AchievementsFile(const std::filesystem::path& launcher_folder);

// What a read does with the icons: decodes them all into the records, or
// only names their files (a page then decodes those it draws).
enum class AchievementIcons : uint8_t { kDecoded, kFileOnly };

// Reads a title's list from `folder` and the unlock state from `unlock_file`,
// texts in the language of `language_id`. Absent when the list is missing,
// does not parse or has no "achievements" array.
std::optional<AchievementList> ReadAchievements(const std::filesystem::path& folder, uint32_t title_id,
                                                const std::filesystem::path& unlock_file, int language_id,
                                                AchievementIcons icons = AchievementIcons::kDecoded);
// This game's list with the active profile's unlock state; the icons' files
// only (the launcher decodes those it shows).
std::optional<AchievementList> ReadTitleAchievements(const std::filesystem::path& launcher_folder,
                                                     int language_id);
// The game's title picture: the art package's thumbnail, else title.png.
std::optional<TitlePicture> ReadTitlePicture(const std::filesystem::path& launcher_folder);

// Runs the main program once with "--achievements_cache_only=true" and waits
// for it, stopping it after `timeout`, or at once when `stop` becomes true
// (the launcher closes: nobody waits for the list any more). True when it
// was started.
bool RunAchievementCacheJob(const std::filesystem::path& launcher_folder,
                            std::chrono::milliseconds timeout = std::chrono::milliseconds(30000),
                            const std::atomic<bool>* stop = nullptr);

// The body of the launcher's achievements read: reads list and picture, runs
// the cache job when the list is missing (or, when `allow_cache_job`, the
// picture is missing) and then reads again what was missing (a list already
// read is not read a second time). With `hold_cache_job` the job does not
// run: the caller runs it later (the launcher's start, until its first frame
// is on screen).
AchievementsReadResult ReadAchievementsTask(const std::filesystem::path& launcher_folder, int language_id,
                                            bool allow_cache_job, const std::atomic<bool>* stop = nullptr,
                                            bool hold_cache_job = false);

// The language code of a language id ("en", "de", ...).
std::string_view AchievementLanguageCode(int language_id);
// A text of one achievement's table in a language, else the default
// language, else "en", else the first string entry by key; else empty.
std::string LocalizedText(const toml::table& element, std::string_view key, std::string_view code,
                          std::string_view default_code);
// A whole TOML file, or absent when it cannot be read or parsed.
std::optional<toml::table> ReadTomlFile(const std::filesystem::path& path);
// The date of a FILETIME in local time, ordered for the language; empty
// before 1970 or when the time cannot be converted.
std::string FormatDate(uint64_t filetime, int language_id);

// Decodes a picture file held in memory; not ok for empty input, an
// undecodable picture, or a width or height outside 1 to 1024.
ContentImage DecodePictureBytes(const uint8_t* bytes, size_t size);

// Finds the unlock-state folder of the active profile for an installation's
// user-data folder ("achievements" is appended by the caller). By default it
// is the profile store's active-profile lookup; without a lookup (nullptr),
// or without an active profile, the unlock state is read from the
// achievements folder.
using ActiveProfileFolderFn = std::optional<std::filesystem::path> (*)(const std::filesystem::path& user_data);
void SetActiveProfileLookup(ActiveProfileFolderFn fn);

}  // namespace launcher
