// The file rules every writer of the profile store follows: TOML is read with
// toml++ and written as text of our own, every file is replaced whole, and the
// integer keys accept the same coercions everywhere.
#pragma once
#include "fsv/toml_write.h"
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <toml++/toml.h>

namespace profile_store {

// How a file read ended: missing is not an error (nothing written yet), but a
// file that exists and cannot be read or parsed is.
enum class ReadState { kRead, kMissing, kUnreadable };

// The bound of every file of the store that is read whole: their texts are a
// few kilobytes, so a larger file is not one of ours.
inline constexpr uint64_t kStoreFileLimit = uint64_t{16} << 20;

// The file's root table, or nothing when it is missing, cannot be opened,
// is larger than kStoreFileLimit or is not TOML.
std::optional<toml::table> ReadTomlFile(const std::filesystem::path& path);
// The same, telling a missing file from one that exists and cannot be read;
// `reason` then says why ("is larger than 16 MiB", "is not valid TOML (line
// 3: ...)", the system's reason).
ReadState ReadTomlFileChecked(const std::filesystem::path& path, toml::table& out, std::string* reason = nullptr);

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

// Keeps a file that cannot be read under a name of its own beside it
// ("<file>.unreadable-<unix seconds>", then "-2", "-3", ...), never over
// another file, so that nothing written later takes its place. The file
// also stays under its own name (a second name for it, where the file system
// has them) until the caller's whole-file write replaces it: a kill or a
// failed write in between leaves it as it was. The caller holds the file's
// lock. False, with the system's reason, when it cannot be kept (then
// nothing may be written over it).
bool SetAsideUnreadable(const std::filesystem::path& path, std::filesystem::path& aside,
                        std::string* error = nullptr);
// After the write that was to replace `path` failed: the name `aside` goes
// again (or, where the file was moved, it comes back to `path`).
void TakeBackSetAside(const std::filesystem::path& path, const std::filesystem::path& aside);

std::string Utf8FromWide(std::u16string_view text);
std::u16string WideFromUtf8(std::string_view text);

// How long a change waits for a lock another program holds before it gives
// up and says so: far above any change of the store (milliseconds), and short
// enough that a program which hangs with the lock held never freezes the
// launcher's window.
std::chrono::milliseconds LockWait();
// Replaces the wait (tests only); zero restores it.
void SetLockWaitForTesting(std::chrono::milliseconds wait);

// Holds "<base>/<relative>.lock" locked (flock, exclusive) for as long as it
// lives, so a read-modify-write of that file by one process (a launcher, the
// game) cannot lose another's update; flock also serialises threads of one
// process, each holding its own lock. `base` is taken as given (made when
// missing); below it no folder of `relative` and not the lock file itself may
// be a link: one there is refused, nothing is made through it. Missing
// folders of `relative` are made. The lock goes with the process if it dies.
// Waits at most LockWait() for another holder.
class FileLock {
 public:
  FileLock(const std::filesystem::path& base, const std::filesystem::path& relative);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // False when the lock file could not be made or locked; error() says why,
  // with the system's reason ("<lock file>: Is a directory", "... is held by
  // another program ...").
  bool locked() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }
  // Not locked because another holder kept it for the whole wait.
  bool busy() const { return busy_; }

 private:
  int fd_ = -1;
  bool busy_ = false;
  std::string error_;
};

// Without spaces, tabs, CR and LF at both ends.
std::string Trim(std::string_view text);
// The first n code points of the text as it is read: each byte that starts no
// well-formed UTF-8 sequence is one U+FFFD (which it shows as everywhere), so
// the result is well-formed and never longer than n characters on screen.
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
