// Where the game's and the player's data live, worked out from the launcher
// folder (the folder of the launcher's executable, which also holds the main
// program). Every function may be called from any thread and never throws.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

// The installation's user-data folder: launcher folder/"userdata" (created)
// when a test file can be written there, else Documents/"fsvelvetine" (not
// created) when the Documents folder is known, else launcher folder/"userdata"
// all the same. Decided once per launcher folder for the life of the process.
std::filesystem::path UserDataFolder(const std::filesystem::path& launcher_folder);

// The game data folder: launcher folder/"assets" when it holds "default.xex",
// else the development tree's game data folder for a launcher inside that
// tree, else an empty path.
std::filesystem::path GameDataFolder(const std::filesystem::path& launcher_folder);
// The same with an explicit development-tree game data folder (empty: none).
std::filesystem::path GameDataFolder(const std::filesystem::path& launcher_folder,
                                     const std::filesystem::path& dev_game_data);

// True when the game counts as installed: a game data folder is found, or the
// process's command line holds "--game_data_root" anywhere.
bool FindGameData(const std::filesystem::path& launcher_folder);
// The same against a given command line text.
bool FindGameData(const std::filesystem::path& launcher_folder, std::string_view command_line);
// The process's whole command line, arguments joined by blanks.
std::string ProcessCommandLine();

// The PNG thumbnail in an Xbox 360 package header ("LIVE", "PIRS", "CON "):
// the title thumbnail, else the package thumbnail; empty when there is none.
std::vector<uint8_t> PackageThumbnail(const std::filesystem::path& package);

// The comparison form of a path: absolute and canonical as far as it exists,
// "/" separators, ASCII letters lower-cased, ending in "/"; empty when the
// canonical form cannot be made.
std::string PathKey(const std::filesystem::path& path);

}  // namespace launcher
