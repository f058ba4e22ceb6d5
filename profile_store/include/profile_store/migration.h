// Copying an installation's saves, settings and achievement unlocks into a
// profile, once. The installation's files are only copied, never changed; a
// record beside them (profile_migration.toml) marks the installation as
// migrated, and a note (SAVES MOVED.txt) tells the player where they went.
// Runs on the launcher's UI thread; blocks until everything is verified.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "profile_store/active_profile.h"
#include "profile_store/store.h"

namespace profile_store {

inline constexpr const char* kMigrationNoteName = "SAVES MOVED.txt";

// Choice for folders the profile already has files in.
inline constexpr int kKeepInstallationSaves = 0;  // back the profile's up, then replace them
inline constexpr int kKeepProfileSaves = 1;       // leave the profile's as they are

struct MigrationResult {
  bool ok = false;
  int32_t files = 0;    // files copied into the profile (+1 per unlock file written)
  std::string message;  // what failed; empty on success
};

// Copies the listed data into the profile, merges unlock files (earliest
// time kept), writes the record and, when `note` is not empty, the note.
// Refused before anything is changed when the data lists a place that could
// not be read, when an unlock file of either side exists but cannot be read,
// or when the profile's folder is gone: the record then stays unwritten, so
// the game keeps using the installation's data.
MigrationResult MigrateInstallation(const std::filesystem::path& user_data, const InstallationData& data,
                                    const Profile& profile, int choice, const Store& store,
                                    std::string_view note);

// One save or profile folder into {profile}/{relative_target}.
bool MigrateItem(const std::filesystem::path& source, const std::filesystem::path& relative_target,
                 const Profile& profile, int choice, const std::filesystem::path& backup_folder,
                 MigrationResult& result);

// Copies the tree, links followed (a linked folder is copied by its
// content); `counter` grows by one per file copied. With `keep_replaced_in`,
// a file of the destination that a copy would replace is first copied there
// (same relative path), so nothing is lost.
bool CopyTree(const std::filesystem::path& source, const std::filesystem::path& destination,
              int32_t& counter, std::string& message, const std::filesystem::path& keep_replaced_in = {});

// Every regular file below `source` has an identical copy below `copy`. A walk
// that cannot start or breaks off fails too: an unchecked copy never counts
// as checked.
bool VerifyCopy(const std::filesystem::path& source, const std::filesystem::path& copy,
                std::string& message);

// True when the profile already holds files for a title of the save or
// profile lists (unlock files are always merged, never asked about).
bool ProfileHasSaves(const Profile& profile, const InstallationData& data);

// Texts of the record and the note exactly as written.
std::string MigrationRecordText(const Profile& profile, int64_t date, int32_t files);
std::string MigrationNoteBytes(std::string_view note);

// "{stamp} {id}" under root/backups, the stamp being local time "%Y%m%d-%H%M%S".
std::filesystem::path BackupFolder(const std::filesystem::path& root, int64_t when, std::string_view id);

// Replaces the removal of a profile folder before it is replaced (tests only:
// a failed removal cannot be staged on disk when tests run as root). The
// function returns false with the system's reason in `error` on failure.
using RemoveTreeFunction = bool (*)(const std::filesystem::path& path, std::string& error);
void SetRemoveTreeForTesting(RemoveTreeFunction function);  // nullptr restores the real one

}  // namespace profile_store
