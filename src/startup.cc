/*
 * Treats the configuration as plain text lines: WriteRuntimeConfig reads the file,
 * CompleteRuntimeConfigText first swaps outdated defaults for template text and then appends the
 * settings still absent, and the disk is touched again only when something changed. The folder
 * functions and the game-file check come in pairs, where the inner one takes as arguments what the
 * outer one gets from the running program or the build. DefaultProfile takes the user data root
 * that DefaultUserDataRoots may replace, so it belongs after it. The game-file check hashes
 * default.xex, and its false result means the title must not be started.
 */
#include "startup.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "fsv/crc32.h"
#include "fsv/file_write.h"
#include "fsv/utf.h"
#include "game_version.h"
#include "rex/cvar.h"
#include "rex/filesystem.h"
#include "rex/logging.h"
#include "rex/ui/message_box.h"
#include "runtime_config_template.h"

#if __has_include("profile_store/active_profile.h")
#include "profile_store/active_profile.h"
// Defined only when the header is found; DefaultProfile tests it and sets nothing in a build
// without the profile store.
#define FSV_HAVE_PROFILE_STORE 1
#endif

#ifndef FSV_SOURCE_TREE
#define FSV_SOURCE_TREE ""
#endif

namespace fsvelvetine {
namespace {

// Line feeds must not count as blanks: KeyPresent skips through the whole text, and a key at one
// line's end would otherwise pair with an "=" on the next.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Returns s.size() when only blanks remain, so a caller compares the result with the size before
// indexing with it.
size_t SkipBlanks(std::string_view s, size_t i) {
  while (i < s.size() && IsBlank(s[i])) ++i;
  return i;
}

// The old defaults that an existing file is migrated from: key and the exact
// value text after "=" (trimmed, quotes included).
struct MigrationPair {
  const char* key;
  const char* old_value;
};
// Each old value must differ from the template's current one; if they were equal, the entry would
// match at every start and the file would be rewritten each time. The comparison is exact, so "L,
// Return" with a blank inside counts as the player's own choice.
constexpr MigrationPair kMigrations[] = {
    {"gamepad_subtype", "7"},
    {"keybind_left_trigger", "\"D\""},
    {"keybind_left_shoulder", "\"F\""},
    {"keybind_right_shoulder", "\"J\""},
    {"keybind_right_trigger", "\"K\""},
    {"keybind_a", "\"L,Return\""},
    {"keybind_b", "\"Backspace\""},
    {"keybind_y", "\"\""},
    {"keybind_x", "\"\""},
    {"keybind_dpad_left", "\"Left\""},
    {"keybind_dpad_right", "\"Right\""},
    {"keybind_back", "\"Space\""},
    {"keybind_start", "\"X,P\""},
    {"keybind_rstick_right", "\"RShift\""},
};

// Whether the text sets `key`: an occurrence that starts its line's content
// and is followed, after blanks, by "=". Commented-out keys and longer keys
// that begin with this one do not count.
bool KeyPresent(std::string_view text, std::string_view key) {
  size_t from = 0;
  while (from <= text.size()) {
    size_t at = text.find(key, from);
    if (at == std::string_view::npos) return false;
    // Moves past this occurrence before the tests below, so that each "continue" makes progress.
    from = at + 1;
    size_t line_start = 0;
    // At position 0 there is no character before the key, and at - 1 would wrap around to the
    // largest size_t.
    if (at > 0) {
      size_t nl = text.rfind('\n', at - 1);
      line_start = nl == std::string_view::npos ? 0 : nl + 1;
    }
    // In "#keybind_a = ..." the skip stops at the "#", index 0, while the key was found at 1, so
    // the occurrence is rejected; with two leading blanks both are 2.
    if (SkipBlanks(text, line_start) != at) continue;
    size_t after = SkipBlanks(text, at + key.size());
    if (after < text.size() && text[after] == '=') return true;
  }
  return false;
}

// Puts line feeds only between lines, which makes it the exact inverse of SplitLines: "a\n" splits
// into "a" and "" and joins to "a\n" again.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      return lines;
    }
    lines.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// The first matching line wins, and `value` is left untouched when the result is -1. Text after
// the value, such as a trailing comment, stays part of it, so such a line does not equal an old
// default.
int FindKeyLine(const std::vector<std::string>& lines, std::string_view key, std::string* value) {
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    size_t at = SkipBlanks(line, 0);
    if (at >= line.size() || line[at] == '#') continue;
    // A line shorter than the key compares unequal here, because compare() limits the count to
    // what is left of the line.
    if (line.compare(at, key.size(), key) != 0) continue;
    size_t eq = SkipBlanks(line, at + key.size());
    if (eq >= line.size() || line[eq] != '=') continue;
    if (value) {
      size_t v = SkipBlanks(line, eq + 1);
      // SplitLines keeps carriage returns; without trimming them, no value from a file with
      // Windows line ends would equal an old default.
      size_t end = line.size();
      while (end > v && (IsBlank(line[end - 1]) || line[end - 1] == '\r')) --end;
      *value = std::string(line.substr(v, end - v));
    }
    return static_cast<int>(i);
  }
  return -1;
}

// Stops at the first line above that is blank or holds a setting. For the lines "", "# a", "# b",
// "k = 1" and index 3 the result is 1.
int CommentBlockStart(const std::vector<std::string>& lines, int index) {
  int start = index;
  while (start > 0) {
    std::string_view above = lines[static_cast<size_t>(start - 1)];
    size_t at = SkipBlanks(above, 0);
    if (at >= above.size() || above[at] != '#') break;
    --start;
  }
  return start;
}

bool MigrateRuntimeConfig(std::string& text) {
  std::vector<std::string> file_lines = SplitLines(text);
  const std::vector<std::string> template_lines = SplitLines(RuntimeConfigTemplate());
  bool changed = false;
  for (const MigrationPair& pair : kMigrations) {
    std::string value;
    // Looked up afresh for each pair, since an earlier replacement may have changed the number of
    // lines and shifted the indices.
    int file_key = FindKeyLine(file_lines, pair.key, &value);
    int template_key = FindKeyLine(template_lines, pair.key);
    // A key missing from the file is left to CompleteRuntimeConfigText, one missing from the
    // template has no replacement, and any other value is the player's.
    if (file_key < 0 || template_key < 0 || value != pair.old_value) continue;
    int file_start = CommentBlockStart(file_lines, file_key);
    int template_start = CommentBlockStart(template_lines, template_key);
    file_lines.erase(file_lines.begin() + file_start, file_lines.begin() + file_key + 1);
    file_lines.insert(file_lines.begin() + file_start, template_lines.begin() + template_start,
                      template_lines.begin() + template_key + 1);
    changed = true;
  }
  if (changed) text = JoinLines(file_lines);
  return changed;
}

bool CompleteRuntimeConfigText(const std::string& file_text, std::string* out) {
  // Editors on Windows may save the file with a UTF-8 byte-order mark: the
  // first line's key is still a key (TOML readers skip the mark), so it must
  // not be added a second time, which would make the file unreadable.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  const bool has_mark = std::string_view(file_text).substr(0, kByteOrderMark.size()) == kByteOrderMark;
  std::string text = has_mark ? file_text.substr(kByteOrderMark.size()) : file_text;
  // Runs before the search for missing keys, so that the search sees the text as it will be
  // written.
  bool migrated = MigrateRuntimeConfig(text);

  std::string additions;
  // Comment lines waiting for the setting below them. A blank line or a line without "=" discards
  // them, so a free-standing comment is not attached to a later setting.
  std::string pending;
  for (const std::string& line : SplitLines(RuntimeConfigTemplate())) {
    if (line.empty()) {
      pending.clear();
      continue;
    }
    if (line[0] == '#') {
      pending += line;
      pending += '\n';
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      pending.clear();
      continue;
    }
    // A view into `line`, valid for this pass of the loop only. For "keybind_a = ..." eq is 10,
    // and trimming the blank leaves the nine characters of the key.
    std::string_view key(line.data(), eq);
    while (!key.empty() && IsBlank(key.back())) key.remove_suffix(1);
    if (!KeyPresent(text, key)) {
      additions += pending;
      additions += line;
      additions += '\n';
    }
    // Cleared even when the key was present: a group's comment goes only with its first setting,
    // and is not repeated for the others when several are added.
    pending.clear();
  }
  if (!migrated && additions.empty()) return false;
  // Without this, a last line "a = 1" would run into the first addition as "a = 1b = 2".
  if (!additions.empty() && !text.empty() && text.back() != '\n') text += '\n';
  text += additions;
  *out = has_mark ? std::string(kByteOrderMark) + text : std::move(text);
  return true;
}

void WriteRuntimeConfig(const std::filesystem::path& path) {
  std::error_code ec;
  bool exists = std::filesystem::exists(path, ec);
  // Must come before the test of `exists`, which is also false on an error: the template would
  // then overwrite a file that may be there.
  if (ec) {
    CORE_LOG_WARN("[startup] {}: cannot tell whether it exists ({}); left as it is", rex::path_to_utf8(path),
                  ec.message());
    return;
  }
  if (!exists) {
    if (auto r = fsv::WriteFileWhole(path, RuntimeConfigTemplate()); !r)
      CORE_LOG_WARN("[startup] {} could not be written: {}", rex::path_to_utf8(path), r.error);
    return;
  }
  std::string text, error;
  const bool read = fsv::ReadFileWhole(path, text, fsv::kSettingsFileLimit, &error);
  if (!read) {
    // Completing a file we could not read would append every setting a second
    // time to what the player has; leave it for the runtime to load as it is.
    CORE_LOG_WARN("[startup] {} could not be read ({}); left as it is", rex::path_to_utf8(path), error);
    return;
  }
  std::string completed;
  if (!CompleteRuntimeConfigText(text, &completed)) return;
  if (auto r = fsv::WriteFileWhole(path, completed); !r)
    CORE_LOG_WARN("[startup] {} could not be completed: {}", rex::path_to_utf8(path), r.error);
}

// --- Default folders -------------------------------------------------------

std::string NormalizeForPrefix(const std::filesystem::path& path) {
  std::error_code ec;
  // Resolves links in the part of the path that exists and accepts a tail that does not. The
  // result serves comparison only, as the lower-cased text may name no real folder on a
  // case-sensitive file system.
  std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
  if (ec) canonical = path.lexically_normal();
  std::string text = rex::path_to_utf8(canonical);
  for (char& c : text) {
    if (c == '\\') c = '/';
    c = fsv::AsciiLower(c);
  }
  // The closing slash makes the prefix end at a folder boundary: "/src/game/" is no prefix of
  // "/src/game2/".
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

std::filesystem::path DefaultGameDataRootFor(const std::filesystem::path& exe_folder,
                                             const std::filesystem::path& source_root) {
  std::error_code ec;
  std::filesystem::path candidate = exe_folder / "assets";
  if (std::filesystem::exists(candidate / "default.xex", ec)) return candidate;
  if (!source_root.empty()) {
    std::string root = NormalizeForPrefix(source_root);
    std::string exe = NormalizeForPrefix(exe_folder);
    // The length test excludes a root of just "/", which would be a prefix of every absolute Unix
    // path.
    if (root.size() >= 2 && exe.compare(0, root.size(), root) == 0 &&
        std::filesystem::exists(source_root / "assets" / "default.xex", ec))
      return source_root / "assets";
  }
  // Returned even though default.xex was not found there, so that CheckGameFiles can name this
  // folder as the place to copy the files to.
  return candidate;
}

std::filesystem::path DefaultGameDataRoot() {
  return DefaultGameDataRootFor(rex::filesystem::GetExecutableFolder(), rex::to_path(FSV_SOURCE_TREE));
}

void DefaultUserDataRootsFor(const std::filesystem::path& exe_folder, std::filesystem::path& user_data_root,
                             std::filesystem::path& cache_root) {
  // A root set by the player leaves both output paths as the caller passed them.
  if (!rex::cvar::Query<std::string>("user_data_root").value_or("").empty()) return;
  std::filesystem::path candidate = exe_folder / "userdata";
  std::error_code ec;
  // The error is not examined, because a folder that could not be made shows up when the probe
  // file fails to open.
  std::filesystem::create_directories(candidate, ec);
  std::filesystem::path probe = candidate / ".write_test";
  {
    // Opening a real file is the test for a writable folder. The inner scope closes it before the
    // removal, since Windows does not normally delete an open file.
    std::ofstream out(probe, std::ios::binary);
    if (!out) return;
  }
  std::filesystem::remove(probe, ec);
  user_data_root = candidate;
  if (rex::cvar::Query<std::string>("cache_root").value_or("").empty()) cache_root = candidate / "cache";
}

void DefaultUserDataRoots(std::filesystem::path& user_data_root, std::filesystem::path& cache_root) {
  DefaultUserDataRootsFor(rex::filesystem::GetExecutableFolder(), user_data_root, cache_root);
}

void DefaultProfile(const std::filesystem::path& user_data_root) {
  if (!rex::cvar::Query<std::string>("profile_root").value_or("").empty()) return;
#ifdef FSV_HAVE_PROFILE_STORE
  auto active = profile_store::FindActiveProfile(user_data_root);
  if (!active) return;
  rex::cvar::SetFlagByName("profile_root", rex::path_to_utf8(active->folder));
  // A name the player set is kept, although the folder still comes from the active profile.
  if (rex::cvar::Query<std::string>("profile_name").value_or("").empty()) {
    rex::cvar::SetFlagByName("profile_name", active->name);
  }
#else
  (void)user_data_root;
#endif
}

// --- Game-file check -------------------------------------------------------

bool CheckGameFilesAgainst(const std::filesystem::path& game_data_root, uint32_t expected_crc) {
  const std::filesystem::path file = game_data_root / "default.xex";
  const std::string file_text = rex::path_to_utf8(file);
  std::ifstream in(file, std::ios::binary);
  // Saved right after the open, before later calls can overwrite errno.
  const int open_error = errno;
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(file, ec);
  // The folder test is separate because on Linux opening a folder for reading can succeed, which
  // leaves `in` good.
  if (std::filesystem::exists(status) && (!in || std::filesystem::is_directory(status))) {
    // The file is there but cannot be read: telling the player to copy it
    // again would send them after the wrong fault.
    const std::string reason =
        std::filesystem::is_directory(status) ? "it is a folder" : std::string(std::strerror(open_error));
    CORE_LOG_ERROR("[startup] Game files not readable: {} ({})", file_text, reason);
    rex::ui::ShowMessageBox({kGameTitle,
                             "Game files cannot be read.\n\nThis file:\n" + file_text + "\ncannot be read: " +
                                 reason + ".\n\nCopy the files of your Fretstar: Velvetine (Xbox 360) disc into:\n" +
                                 rex::path_to_utf8(game_data_root) + "\n\nso that this file can be read.",
                             rex::ui::MessageIcon::kError, rex::ui::MessageButtons::kOk, rex::ui::MessageAnswer::kOk});
    return false;
  }
  if (!in) {
    CORE_LOG_ERROR("[startup] Game files not found: {} does not exist", file_text);
    rex::ui::ShowMessageBox({kGameTitle,
                             "Game files not found.\n\nCopy the files of your Fretstar: Velvetine (Xbox 360) disc "
                             "into:\n" +
                                 rex::path_to_utf8(game_data_root) + "\n\nso that this file exists:\n" + file_text,
                             rex::ui::MessageIcon::kError, rex::ui::MessageButtons::kOk, rex::ui::MessageAnswer::kOk});
    return false;
  }
  uint32_t crc = 0;
  char buf[1 << 16];
  // The last read fails at the end of the file but still delivers bytes, so gcount() decides what
  // is hashed. A file of 70000 bytes gives 65536 and then 4464, with `crc` carried from one block
  // to the next.
  while (in) {
    in.read(buf, sizeof(buf));
    std::streamsize n = in.gcount();
    if (n > 0) crc = fsv::Crc32(buf, static_cast<size_t>(n), crc);
  }
  if (crc == expected_crc) {
    CORE_LOG_INFO("[startup] {}: CRC32 {:08X} (expected version)", file_text, crc);
    return true;
  }
  CORE_LOG_WARN("[startup] {}: CRC32 {:08X}, expected {:08X}: a different version of the game", file_text, crc,
                expected_crc);
  rex::ui::MessageAnswer answer = rex::ui::ShowMessageBox(
      {kGameTitle,
       fmt::format("default.xex is not the version this build was recompiled from (CRC32 {:08X}, expected "
                   "{:08X}).\nThe game will most likely crash.\n\nStart anyway?",
                   crc, expected_crc),
       rex::ui::MessageIcon::kWarning, rex::ui::MessageButtons::kYesNo, rex::ui::MessageAnswer::kNo});
  // Any answer but an explicit yes ends the start-up.
  return answer == rex::ui::MessageAnswer::kYes;
}

bool CheckGameFiles(const std::filesystem::path& game_data_root) {
  return CheckGameFilesAgainst(game_data_root, kExpectedXexCrc32);
}

}  // namespace fsvelvetine
