/*
 * Keeps a folder for each title under "games" in the store's root, and lists those folders again
 * as game entries. The writers turn down a read-only store, an empty root or one that
 * SavedByNewerLauncher reports, then lock the single file they replace and write it whole. Reading
 * takes no lock and relies on that whole replacement. The paths are built by the same helpers with
 * an empty root where the lock needs them relative.
 */
#include "profile_store/games.h"

#include <cstdlib>
#include <system_error>

#include "profile_store/file_rules.h"

namespace profile_store {
namespace fs = std::filesystem;

fs::path GameFolder(const fs::path& root, uint32_t title) { return root / "games" / TitleHex(title); }

fs::path GameAchievementsFolder(const fs::path& root, uint32_t title) {
  return GameFolder(root, title) / "achievements";
}

std::vector<GameEntry> ReadGames(const fs::path& root) {
  std::vector<GameEntry> games;
  if (root.empty()) return games;
  std::error_code ec;
  // A missing folder gives an empty list, and an error midway ends the walk with the games found
  // so far. The order is the directory's own.
  for (fs::directory_iterator it(root / "games", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    auto t = ReadTomlFile(it->path() / "game.toml");
    if (!t) continue;
    const std::string name = it->path().filename().string();
    // Exactly eight hex digits pass, so the conversion below always fits 32 bits.
    if (!IsTitleFolderName(name)) continue;
    GameEntry g;
    g.title = static_cast<uint32_t>(std::strtoul(name.c_str(), nullptr, 16));
    g.name = StringOr(*t, "name", "");
    // Keeps the low 32 bits: -1 in the file becomes 4294967295.
    g.accent = static_cast<uint32_t>(static_cast<uint64_t>(IntegerOr(*t, "accent", 0)));
    g.icon = StringOr(*t, "icon", "");
    g.launcher = fs::path(StringOr(*t, "launcher", ""));
    g.version = StringOr(*t, "version", "");
    g.seen = IntegerOr(*t, "seen", 0);
    g.folder = it->path();
    std::error_code sec;
    const fs::path icon = g.folder / "icon.png";
    if (fs::is_regular_file(icon, sec)) g.icon_file = icon;
    games.push_back(std::move(g));
  }
  return games;
}

// The title is not written, as the folder's name carries it; ReadGames finds the folder and
// icon_file anew.
std::string GameFileText(const GameEntry& e) {
  std::string s;
  s += "# A game whose launcher ran: what the other launchers show of it.\n";
  s += "name = " + TomlString(e.name) + "\n";
  s += "accent = " + std::to_string(e.accent) + "\n";
  s += "icon = " + TomlString(e.icon) + "\n";
  s += "launcher = " + TomlString(e.launcher.string()) + "\n";
  s += "version = " + TomlString(e.version) + "\n";
  s += "seen = " + std::to_string(e.seen) + "\n";
  return s;
}

bool Store::SaveGame(const GameEntry& entry) const {
  if (read_only || root.empty() || entry.title == 0 || SavedByNewerLauncher(root)) return false;
  // Title 42 gives games/0000002A/game.toml, relative because FileLock joins it to the root
  // itself.
  const fs::path relative = GameFolder({}, entry.title) / "game.toml";
  const fs::path path = root / relative;
  const FileLock lock(root, relative);
  return lock.locked() && WriteFileAtomically(path, GameFileText(entry));
}

bool Store::SaveGameIcon(uint32_t title, std::span<const uint8_t> bytes) const {
  if (read_only || title == 0 || root.empty() || bytes.empty() || SavedByNewerLauncher(root)) return false;
  const fs::path relative = GameFolder({}, title) / "icon.png";
  const fs::path path = root / relative;
  const std::string_view wanted(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const FileLock lock(root, relative);
  if (!lock.locked()) return false;
  std::string current;
  // Compared under the lock; an icon that is already the same counts as saved and is not written
  // again.
  if (ReadFileBytes(path, current) && current == wanted) return true;
  return WriteFileAtomically(path, wanted);
}

bool Store::CopyAchievementList(uint32_t title, const fs::path& source_folder) const {
  if (read_only || root.empty() || SavedByNewerLauncher(root)) return false;
  const std::string name = TitleHex(title) + ".info.toml";
  const fs::path source = source_folder / name;
  const fs::path relative = GameAchievementsFolder({}, title) / name;
  const fs::path target = root / relative;

  std::error_code ec;
  const fs::file_status source_status = fs::status(source, ec);
  // Checked before locking, because FileLock makes missing folders and a title without a list
  // should leave none behind.
  if (ec || !fs::exists(source_status)) return false;
  // Another launcher of the same game may copy the list at once.
  const FileLock lock(root, relative);
  if (!lock.locked()) return false;
  if (fs::exists(target, ec)) {
    std::error_code tec, sec;
    const auto target_time = fs::last_write_time(target, tec);
    const auto source_time = fs::last_write_time(source, sec);
    // Equal times count as up to date: with the target at 100, a source at 100 is skipped and one
    // at 101 is copied. A source whose time cannot be read leaves the existing target in place.
    if (!tec && (sec || source_time <= target_time)) return true;
  }
  if (!fs::is_regular_file(source_status)) return false;  // a folder in its place is not copied
  // The copy replaces the old one whole, so the profile pages reading it on a
  // task never see half a list.
  std::string bytes;
  if (!ReadFileBytes(source, bytes)) return false;
  return WriteFileAtomically(target, bytes);
}

}  // namespace profile_store
