// Removal of what a self-update leaves behind: an interrupted installation
// (finished or undone from its journal), the working folder "update" and the
// old copies listed in update-leftovers.txt (only names the installer gives
// old copies are deleted). Called once per start by
// the App's constructor on the UI thread, before any update can begin.
#pragma once
#include <filesystem>

namespace launcher {

// `folder`: the launcher folder. Never fails towards its caller; copies that
// still cannot be deleted stay listed for the next start.
void RemoveUpdateLeftovers(const std::filesystem::path& folder);

}  // namespace launcher
