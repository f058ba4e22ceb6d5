// Writing a file whole: the bytes go to a temporary file in the same folder,
// are flushed to disk, and the temporary file is renamed over the target, so
// a reader sees the old content or the new, never a mix; the folder is
// flushed after the rename, and the new file keeps the permissions of the one
// it replaces. The temporary name is the target's name with a writer-unique
// part and ".tmp" added, so two processes writing the same file at once never
// share a temporary file; one left by a writer that was killed is removed by
// the next write of the same target.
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

// Reads a whole file. Returns false (with the reason) when it cannot be opened
// or read; a missing file gives the error "not found".
bool ReadFileWhole(const std::filesystem::path& path, std::string& out, std::string* error = nullptr);
bool ReadFileWhole(const std::filesystem::path& path, std::vector<uint8_t>& out, std::string* error = nullptr);

}  // namespace fsv
