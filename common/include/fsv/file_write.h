// Writing a file whole: the bytes go to a temporary file in the same folder,
// are flushed to disk, and the temporary file is renamed over the target, so
// a reader sees the old content or the new, never a mix; the folder is
// flushed after the rename, and the new file keeps the permissions of the one
// it replaces. The temporary name is the target's name with a writer-unique
// part and ".tmp" added, so two processes writing the same file at once never
// share a temporary file; one left by a writer that was killed is removed by
// the next write of the same target, and RemoveStaleTemporaries clears a
// whole folder of them.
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

// The temporary name WriteFileWhole uses for `target` in this process/thread.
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

// Bounds of the file kinds that both programs read.
// Settings files (the options file, the runtime configuration): TOML text of
// a few kilobytes.
inline constexpr uint64_t kSettingsFileLimit = uint64_t{16} << 20;

// A byte count as people read it: "16 MiB", "512 KiB", "1000 bytes".
std::string ByteSizeText(uint64_t bytes);

}  // namespace fsv
