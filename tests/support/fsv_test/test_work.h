// Where tests keep what they work in under the build tree: one folder,
// test-work/ in the build folder, so that the build folder's root holds the
// build alone (pictures made for a person to look at go to test-artifacts/).
#pragma once
#include <filesystem>

namespace fsvtest {

// test-work/<name> under the build folder (not made here).
inline std::filesystem::path TestWork(const std::filesystem::path& name) {
  return std::filesystem::path(FSV_BINARY_DIR) / "test-work" / name;
}

}  // namespace fsvtest
