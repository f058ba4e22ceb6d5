// Start-up helpers of the application: the runtime configuration file
// fsvelvetine.toml (written from its template, completed and migrated line by
// line, never parsed as TOML here), the default folders of a portable
// installation and the check of the game's executable.
//
// All run once on the UI thread during the application's environment step.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fsvelvetine {

// --- Runtime configuration file -------------------------------------------

// Makes sure the file exists and holds every setting of the template: a missing
// file is written from the template; an existing one keeps the player's values,
// has old defaults migrated and the missing settings appended with their
// comment blocks. The file is replaced whole (temporary file, then rename); a
// file that exists but cannot be read is left alone.
void WriteRuntimeConfig(const std::filesystem::path& path);

// The completed text of an existing file (migration, then additions). Returns
// whether anything changed; `out` gets the new text when it did.
bool CompleteRuntimeConfigText(const std::string& file_text, std::string* out);

// Replaces settings that still hold an old default by the template's current
// line and comments. True when it replaced anything.
bool MigrateRuntimeConfig(std::string& text);

// The text split at each line feed; the text after the last line feed is one
// more line (empty when the text ends with a line feed). Carriage returns stay.
std::vector<std::string> SplitLines(std::string_view text);
// The index of the first line that sets `key` ("key = value" after optional
// blanks), or -1; `value` (optional) gets the trimmed text after "=".
int FindKeyLine(const std::vector<std::string>& lines, std::string_view key, std::string* value = nullptr);
// The first line of the comment block directly above the key line at `index`
// (the key line itself when there is none).
int CommentBlockStart(const std::vector<std::string>& lines, int index);

// --- Default folders and the game-file check ------------------------------

// <executable folder>/assets when it holds default.xex; else the source tree's
// assets folder when the executable lies in the source tree and that holds it;
// else <executable folder>/assets.
std::filesystem::path DefaultGameDataRoot();
std::filesystem::path DefaultGameDataRootFor(const std::filesystem::path& exe_folder,
                                             const std::filesystem::path& source_root);

// Both roots become <executable folder>/userdata (and its "cache") when the
// player set no user data root and that folder is writable.
void DefaultUserDataRoots(std::filesystem::path& user_data_root, std::filesystem::path& cache_root);
void DefaultUserDataRootsFor(const std::filesystem::path& exe_folder, std::filesystem::path& user_data_root,
                             std::filesystem::path& cache_root);

// Fills the runtime's profile_root (and profile_name when empty) from the
// shared profile store's active profile, unless profile_root is set.
void DefaultProfile(const std::filesystem::path& user_data_root);

// Checks <game data root>/default.xex against the build's version. False ends
// the start-up (missing file, or another version the player chose not to run).
bool CheckGameFiles(const std::filesystem::path& game_data_root);
bool CheckGameFilesAgainst(const std::filesystem::path& game_data_root, uint32_t expected_crc);

// The path made weakly canonical, "\" made "/", lower-cased, ending with "/".
std::string NormalizeForPrefix(const std::filesystem::path& path);

}  // namespace fsvelvetine
