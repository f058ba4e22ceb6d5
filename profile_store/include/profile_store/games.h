// Game entries of the profile store: games/<title %08X>/ holds game.toml (what
// the other launchers show of the game), icon.png (its picture, stored as
// given) and achievements/<title>.info.toml (a copy of its achievement list).
// Each launcher writes its own game's folder; any launcher reads all of them.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "profile_store/store.h"

namespace profile_store {

struct GameEntry {
  uint32_t title = 0;              // the folder name read as hexadecimal
  std::string name;                // as the game's launcher shows it
  uint32_t accent = 0;             // 0xRRGGBB; 0 = none
  std::string icon;                // SVG path elements of a 24 x 24 line icon
  std::filesystem::path icon_file; // folder/icon.png when that is a file, else empty
  std::filesystem::path launcher;  // the game's launcher executable
  std::string version;
  int64_t seen = 0;                // last registration, Unix seconds
  std::filesystem::path folder;    // root/games/<title>
};

// Every readable entry under root/games, in listing order.
std::vector<GameEntry> ReadGames(const std::filesystem::path& root);
// root/games/<title %08X>/achievements
std::filesystem::path GameAchievementsFolder(const std::filesystem::path& root, uint32_t title);
// root/games/<title %08X>
std::filesystem::path GameFolder(const std::filesystem::path& root, uint32_t title);
// The game.toml text exactly as it is written.
std::string GameFileText(const GameEntry& entry);

}  // namespace profile_store
