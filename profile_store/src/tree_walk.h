// The one walk of a folder tree that the store's checks and copies share
// (is there a file, copy a tree, check a copy), so all three see the same
// files. Links are followed: a linked folder inside a save folder counts and
// is copied by its target's content, as the game reads it. A linked folder
// that leads back into a folder being walked is reported but not entered
// again, so a link cycle ends. Called on any thread; touches only the disk.
#pragma once
#include <filesystem>
#include <functional>
#include <string>

namespace profile_store {

struct TreeEntry {
  std::filesystem::path path;      // as met in the walk (through links)
  std::filesystem::path relative;  // to the walk's root
  // Its type with links followed; not_found for a link whose target is gone.
  std::filesystem::file_type type = std::filesystem::file_type::none;
};

// Visits every entry below `root`, a folder before what it holds, in listing
// order. `visit` returns false to stop the walk (the walk then answers true).
// False, with `error` = "<folder>: <system text>", when the root or a folder
// inside cannot be listed or an entry's status cannot be read: a walk that
// breaks off never looks complete.
bool WalkTree(const std::filesystem::path& root, const std::function<bool(const TreeEntry&)>& visit,
              std::string& error);

}  // namespace profile_store
