// The user's known folders, as the XDG base-directory rules give them. Each
// answers an empty path when the folder is not known (no HOME, no entry).
#pragma once
#include <filesystem>

namespace os {

// Stands for the roaming application-data folder: $XDG_CONFIG_HOME or ~/.config.
std::filesystem::path RoamingAppDataFolder();
// Stands for the local application-data folder: $XDG_DATA_HOME or ~/.local/share.
std::filesystem::path LocalAppDataFolder();
// The Documents folder: XDG_DOCUMENTS_DIR from user-dirs.dirs, or ~/Documents.
std::filesystem::path DocumentsFolder();
// The user's home folder.
std::filesystem::path HomeFolder();

}  // namespace os
