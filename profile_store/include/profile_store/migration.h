// Copying an installation's saves, settings and achievement unlocks into a
// profile, once. The installation's files are only copied, never changed; a
// record beside them (profile_migration.toml) marks the installation as
// migrated, and a note (SAVES MOVED.txt) tells the player where they went.
// Runs on the launcher's UI thread; blocks until everything is verified.
//
// A migration never leaves half a copy where the game or the first-run
// choice would take it for the profile's saves. Everything is first copied
// into the profile's staging folder (".migration": the copies under "new",
// beside a journal) and checked there, the profile's own saves that are to
// be replaced are backed up and checked; only then does the journal say
// "moving", and each folder is swapped in by renames (the profile's own
// moved to "old" first). The record is written once every folder is in
// place. A migration killed part-way is undone at the next start
// (RecoverMigration): the copies go, the profile's own saves come back from
// "old"; one killed after its record was written is finished. Merged unlock
// files are written whole before anything moves and only ever add unlocks,
// so they stay as they are.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "profile_store/active_profile.h"
#include "profile_store/store.h"

namespace profile_store {

inline constexpr const char* kMigrationNoteName = "SAVES MOVED.txt";
// The staging folder inside a profile's folder while a migration runs.
inline constexpr const char* kMigrationStagingName = ".migration";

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
// when the profile's folder is gone, or when another launcher is migrating
// into the same profile: the record then stays unwritten, so the game keeps
// using the installation's data. A failure part-way leaves the profile as it
// was (its unlock files aside, which only gained unlocks). When the record
// names the profile already (another launcher copied the installation while
// this one waited for the profile's lock), nothing is copied again: ok, with
// no file counted.
MigrationResult MigrateInstallation(const std::filesystem::path& user_data, const InstallationData& data,
                                    const Profile& profile, int choice, const Store& store,
                                    std::string_view note);

// What the next start did about a migration it found interrupted.
struct MigrationRecovery {
  std::filesystem::path folder;  // the profile's folder
  enum class Outcome {
    kNothing,   // no interrupted migration there
    kUndone,    // the copies removed, the profile's own saves back in place
    kFinished,  // it had written its record: only the staging folder was left
    kFailed,    // it could not be undone or finished: kept as it is, `message` says why
  } outcome = Outcome::kNothing;
  std::string message;
};

// Finishes or undoes an interrupted migration into the profile in `folder`
// (nothing when there is none, or when a migration into it is running in
// another launcher now).
MigrationRecovery RecoverMigration(const std::filesystem::path& folder);
// The same for every profile folder of the store, damaged ones too; only
// the folders where something was found are reported.
std::vector<MigrationRecovery> RecoverMigrations(const Store& store);

// Copies the tree, links followed (a linked folder is copied by its
// content); `counter` grows by one per file copied. Each copy is flushed to
// the disk before it counts.
bool CopyTree(const std::filesystem::path& source, const std::filesystem::path& destination,
              int32_t& counter, std::string& message);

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

// Called at every step of a migration that changes the disk (a file copied
// or checked into place, the journal written, a folder moved, the record
// written), with a word for the step: tests kill the process at chosen
// steps and check what the next start makes of it. nullptr: none.
using MigrationStepFunction = void (*)(const char* step);
void SetMigrationStepForTesting(MigrationStepFunction function);

}  // namespace profile_store
