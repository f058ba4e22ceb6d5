// Removal of what a self-update leaves behind: an interrupted installation
// (finished or undone from its journal), the working folder "update" and the
// old copies listed in update-leftovers.txt (only names the installer gives
// old copies are deleted, and never through a symbolic link on the way: a
// listed path that passes through one is refused and left alone). Called once
// per start by the App's constructor on the UI thread, before any update can
// begin.
#pragma once
#include <filesystem>

#include "launcher/update_journal.h"

namespace launcher {

// `folder`: the launcher folder. Never fails towards its caller; copies that
// still cannot be deleted stay listed for the next start. While an
// interrupted update is not undone (its journal stays), the working folder
// and the listed copies are left as they are: they may be all that is left of
// the earlier version. Returns what the caller logs and tells the player.
UpdateRecovery RemoveUpdateLeftovers(const std::filesystem::path& folder);

}  // namespace launcher
