// Writing a file whole: the bytes go to a temporary file in the same folder,
// are flushed to disk, and the temporary file is renamed over the target, so
// a reader sees the old content or the new, never a mix; the folder is
// flushed after the rename, and the new file keeps the permissions of the one
// it replaces. The temporary name is the target's name with a writer-unique
// part and ".tmp" added, so two processes writing the same file at once never
// share a temporary file; one left by a writer that was killed is removed by
// the next write of the same target, and RemoveStaleTemporaries clears a
// whole folder of them. The temporary is created exclusively and never
// through a link: whatever already stands under a name (a link planted
// there, which is easy to guess) is left alone and the next name is tried,
// so no file behind a link is written and the target never becomes a link.
//
// Reading a file whole: only regular files are read (a named pipe would block
// the reader, a device such as /dev/zero never ends), and never more than the
// caller's bound, so a file planted in a known place cannot take the reader's
// memory or time.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fsv {

struct WriteResult {
  bool ok = false;
  std::string error;  // what failed, with the system's reason; empty on success
  explicit operator bool() const { return ok; }
};

WriteResult WriteFileWhole(const std::filesystem::path& target, std::string_view bytes);
inline WriteResult WriteFileWhole(const std::filesystem::path& target,
                                  std::span<const uint8_t> bytes) {
  return WriteFileWhole(target,
                        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The next temporary name WriteFileWhole would try for `target` in this
// process (each call gives a fresh one).
std::filesystem::path TemporaryNameFor(const std::filesystem::path& target);

// Removes the temporary files "<name>.<pid>-<n>.tmp" in `folder` whose writer
// is no longer running (killed between creating and renaming them), and
// those of the sub-folders down to `depth` levels (links are not followed).
// Temporaries of running processes, this one's among them, stay. Errors are
// ignored. Returns how many were removed.
size_t RemoveStaleTemporaries(const std::filesystem::path& folder, int depth = 0);

// The bound of a read that names none: far above any file of no stated kind.
inline constexpr uint64_t kReadFileWholeDefaultLimit = uint64_t{256} << 20;

// Reads a whole regular file of at most `max_bytes` bytes. Returns false, with
// the reason, when it cannot be opened or read: "not found" for a missing
// file, "is a folder", "is not a regular file (a named pipe)" (or a device, a
// socket), "is larger than 16 MiB" (the bound), or the system's reason.
// A refused file is never read from; `out` is then left empty.
bool ReadFileWhole(const std::filesystem::path& path, std::string& out, uint64_t max_bytes,
                   std::string* error = nullptr);
// Opens a file for reading as ReadFileWhole does before it reads, with the
// same refusals and reasons (a file over `max_bytes`: "is larger than ...").
// Returns the descriptor, which the caller closes, with the file's size in
// `size` (0 also when the system does not know it, as for /proc), or -1.
int OpenFileToRead(const std::filesystem::path& path, uint64_t max_bytes, uint64_t& size,
                   std::string* error = nullptr);
bool ReadFileWhole(const std::filesystem::path& path, std::vector<uint8_t>& out, uint64_t max_bytes,
                   std::string* error = nullptr);
inline bool ReadFileWhole(const std::filesystem::path& path, std::string& out, std::string* error = nullptr) {
  return ReadFileWhole(path, out, kReadFileWholeDefaultLimit, error);
}
inline bool ReadFileWhole(const std::filesystem::path& path, std::vector<uint8_t>& out,
                          std::string* error = nullptr) {
  return ReadFileWhole(path, out, kReadFileWholeDefaultLimit, error);
}

// A file descriptor, closed when the object goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// The folder that holds a relative path below a folder of the program's own
// (the launcher folder, say), opened one part at a time and never through a
// symbolic link, so that what is then removed or renamed in it (by its
// `name`, with unlinkat and renameat) is certainly inside. The base itself is
// opened as the caller names it.
struct FolderBelow {
  UniqueFd folder;      // the open folder holding the last part; not ok on failure
  std::string name;     // the last part of the path
  std::string stopped;  // on failure: the parts up to the one that stopped the walk ("docs", "a/b")
  int error = 0;        // on failure: ELOOP for a link, ENOENT for a missing folder, ENOTDIR for a
                        // file in the way, or the system's reason
  explicit operator bool() const { return folder.ok(); }
};

// `relative`: parts joined by "/", none empty, "." or ".." (the caller has
// checked the name, as the update's path test does). `make_missing` makes
// each missing folder on the way (never through a link either).
FolderBelow OpenFolderBelow(const std::filesystem::path& base, std::string_view relative,
                            bool make_missing = false);

// Bounds of the file kinds that both programs read.
// Settings files (the options file, the runtime configuration): TOML text of
// a few kilobytes.
inline constexpr uint64_t kSettingsFileLimit = uint64_t{16} << 20;

// A byte count as people read it: "16 MiB", "512 KiB", "1000 bytes".
std::string ByteSizeText(uint64_t bytes);

}  // namespace fsv
