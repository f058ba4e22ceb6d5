// The file rules every writer of the profile store follows: TOML is read with
// toml++ and written as text of our own, every file is replaced whole, and the
// integer keys accept the same coercions everywhere.
#pragma once
#include "fsv/toml_write.h"
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <toml++/toml.h>

namespace profile_store {

// The file's root table, or nothing when it cannot be opened or is not TOML.
std::optional<toml::table> ReadTomlFile(const std::filesystem::path& path);

// The whole content of a regular file (links followed); false when it is
// missing, not a regular file or unreadable.
bool ReadFileBytes(const std::filesystem::path& path, std::string& out);

// The text as a TOML basic string, quotes included (the shared writer).
using fsv::TomlString;

// Creates the parent folders, writes the bytes to a temporary file unique to
// this writer in the same folder and renames it over the path. True when the
// path now holds exactly these bytes; on failure the old file is unchanged
// and `error`, when given, says what failed with the system's reason.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         std::string* error = nullptr);

std::string Utf8FromWide(std::u16string_view text);
std::u16string WideFromUtf8(std::string_view text);

// Holds "<path>.lock" locked (flock, exclusive) for as long as it lives, so a
// read-modify-write of `path` by one process (a launcher, the game) cannot
// lose another's update. The parent folder is created. The lock goes with the
// process if it dies. Blocks until the lock is free.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // False when the lock file could not be made or locked.
  bool locked() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// How a file read ended: missing is not an error (nothing written yet), but a
// file that exists and cannot be read or parsed is.
enum class ReadState { kRead, kMissing, kUnreadable };

// Without spaces, tabs, CR and LF at both ends.
std::string Trim(std::string_view text);
// Cut after the first n code points (a code point begins at every byte outside
// 0x80-0xBF); invalid sequences are not repaired.
std::string CutToCodePoints(std::string_view text, size_t n);

// Exactly 8 hexadecimal digits (either case), a title identifier.
bool IsTitleFolderName(std::string_view name);
bool IsTitleFolderName(std::u16string_view name);

// "%08X" of a title.
std::string TitleHex(uint32_t title);

// Integer reading shared by every file: a TOML integer; a float that is finite
// and integral (clamped to the 64-bit range); a boolean as 0 or 1. Anything
// else is missing.
std::optional<int64_t> IntegerValue(const toml::node* node);
int64_t IntegerOr(const toml::table& table, std::string_view key, int64_t fallback);
std::string StringOr(const toml::table& table, std::string_view key, std::string_view fallback);

// Saturating arithmetic for totals read from files.
int64_t SaturatingAdd(int64_t a, int64_t b);
int32_t ClampToInt32(int64_t v);

}  // namespace profile_store
