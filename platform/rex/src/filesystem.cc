/*
 * Finds the folder of the running program through /proc/self/exe and converts between paths and
 * text. A folder set by SetExecutableFolderForTesting goes first; setting an empty one brings the
 * real lookup back.
 */
#include "rex/filesystem.h"

#include <unistd.h>

#include <climits>
#include <mutex>

namespace rex {
namespace filesystem {
namespace {
std::mutex g_folder_mutex;
std::filesystem::path& FolderForTesting() {
  static auto* folder = new std::filesystem::path();
  return *folder;
}
}  // namespace

void SetExecutableFolderForTesting(const std::filesystem::path& folder) {
  std::lock_guard lock(g_folder_mutex);
  FolderForTesting() = folder;
}

std::filesystem::path GetExecutableFolder() {
  {
    std::lock_guard lock(g_folder_mutex);
    if (!FolderForTesting().empty()) return FolderForTesting();
  }
  char buf[PATH_MAX];
  // readlink does not end the text with a zero, so one byte is kept free for it.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return std::filesystem::current_path();
  buf[n] = 0;
  return std::filesystem::path(buf).parent_path();
}
}  // namespace filesystem
std::filesystem::path to_path(std::string_view utf8) { return std::filesystem::path(std::string(utf8)); }
std::string path_to_utf8(const std::filesystem::path& path) { return path.string(); }
}  // namespace rex
