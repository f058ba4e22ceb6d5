// Where the game's saves live now. Both programs ask this: the main program
// once at start-up with its user-data folder, the launcher when the game starts
// and when it reads achievements. The answer is the current profile once this
// installation's data was copied into a profile (or it never had any); while
// the installation still holds data no profile received, or holds a part
// that cannot be read (it may be saves), there is no answer and the game
// keeps using the installation's own folder. Reads only, but for a copy of
// saves into the profile it answers that a kill interrupted: that is undone
// (or finished) first, so the game never plays the copies half swapped in.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "profile_store/store.h"

namespace profile_store {

// Folder of the runtime's default offline user, under which the game keeps
// its saves per title.
inline constexpr const char* kOfflineUserFolder = "B13EBABEBABEBABE";
// The migration record, directly in the installation's user-data folder.
inline constexpr const char* kMigrationRecordName = "profile_migration.toml";

struct ActiveProfile {
  std::filesystem::path folder;  // root/profiles/<id>
  std::string id;                // the profile's folder name
  std::string name;              // its display name, from its profile.toml
};

// A folder of an installation that could not be read, and why.
struct UnreadablePlace {
  std::filesystem::path path;
  std::string reason;  // "<path>: <system text>"
};

// What an installation's user-data folder holds that would move into a
// profile; each list in directory-listing order. What could not be read is
// listed apart: it may hold saves, so an installation with any of it is
// never empty, never migrated and keeps the game's saves where they are.
struct InstallationData {
  std::vector<std::filesystem::path> title_saves;        // <ud>/B13EBABEBABEBABE/<title> with files
  std::vector<std::filesystem::path> title_profiles;     // <ud>/<title>/profile/User with files
  std::vector<std::filesystem::path> achievement_files;  // <ud>/achievements/<title>.toml
  std::vector<UnreadablePlace> unreadable;               // folders that could not be listed or walked
  bool empty() const {
    return title_saves.empty() && title_profiles.empty() && achievement_files.empty() && unreadable.empty();
  }
};

// What a folder holds (links followed, as the game reads it).
enum class FolderContent { kNoFiles, kFiles, kUnreadable };
// How far to look: up to the first file, or the whole tree (so that a part
// that cannot be read is found even beside files).
enum class FolderLook { kFirstFile, kWhole };
// kNoFiles for a path that is not a folder; kUnreadable (with `reason`, when
// given) when its status cannot be read or the walk breaks off before it
// was done.
FolderContent ReadFolderContent(const std::filesystem::path& path, FolderLook look = FolderLook::kFirstFile,
                                std::string* reason = nullptr);

std::optional<ActiveProfile> FindActiveProfile(const std::filesystem::path& user_data);
// The same decision on a store already read (FindActiveProfile reads it).
std::optional<ActiveProfile> FindActiveProfileIn(const Store& store,
                                                 const std::filesystem::path& user_data);
// Lists what the installation holds; a folder that is missing gives nothing,
// one that cannot be read goes to `unreadable`.
InstallationData ScanInstallation(const std::filesystem::path& user_data);
// True when the path is a folder (links followed) with a regular file
// somewhere below, and also when that cannot be told because part of it
// cannot be read: saves nobody can see are still saves, never overwritten
// on the strength of an incomplete look.
bool HasAnyFile(const std::filesystem::path& path);
// True when the installation's migration record names a profile of the store.
bool IsMigrated(const std::filesystem::path& user_data, const Store& store);

}  // namespace profile_store
