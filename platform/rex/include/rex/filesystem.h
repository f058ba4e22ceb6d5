// Path helpers of the runtime. Paths are UTF-8 on this platform.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace rex {
namespace filesystem {
// The folder of the running executable.
std::filesystem::path GetExecutableFolder();
// Tests only: GetExecutableFolder answers `folder` from now on, so a program
// under test finds and writes its files in a folder of the test's own; an
// empty path gives the real folder again. Any thread.
void SetExecutableFolderForTesting(const std::filesystem::path& folder);
}  // namespace filesystem
std::filesystem::path to_path(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& path);
}  // namespace rex
