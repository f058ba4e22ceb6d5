// The journal of a migration into a profile and the moves it records: the
// staging folder {profile}/.migration holds "journal.toml", the checked
// copies under "new/<target>" and, once they move in, what the profile had
// at each target under "old/<target>". Both the migration and the next
// start's recovery use these; the caller holds the staging folder's lock.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "profile_store/file_rules.h"
#include "profile_store/migration.h"

namespace profile_store {

struct MigrationJournal {
  // "copying": nothing of the profile's has moved; "moving": the copies are
  // whole and checked, and folders are being swapped in.
  std::string state;
  std::string profile;               // the profile's id
  std::filesystem::path user_data;   // where the record goes
  std::filesystem::path backup;      // the backup folder of this migration
  int64_t started = 0;               // Unix seconds; the record's date is not earlier
  std::vector<std::filesystem::path> items;  // targets relative to the profile, in moving order
};

std::filesystem::path StagingFolder(const std::filesystem::path& profile_folder);

bool WriteMigrationJournal(const std::filesystem::path& profile_folder, const MigrationJournal& journal,
                           std::string& error);
ReadState ReadMigrationJournal(const std::filesystem::path& profile_folder, MigrationJournal& journal,
                               std::string* reason);

// Swaps every staged folder in: what the profile has at the target goes to
// "old" first. False at the first move that fails (`error` says which).
bool MoveStagedIn(const std::filesystem::path& profile_folder, const MigrationJournal& journal, std::string& error);
// Puts the profile back as it was before the moves (as far as they got):
// each copy moves back into "new", then what was the profile's comes back
// from "old"; the staging folder goes, its journal first. Done again whole
// after a kill part-way. False, the staging folder kept for another
// try, when something cannot be put back.
bool UndoMigration(const std::filesystem::path& profile_folder, const MigrationJournal& journal,
                   std::string& error);
// After the record: every replaced folder of the profile's has a checked
// copy in the backup folder (made now when it is not whole there), then the
// staging folder goes. False, the staging folder kept, when a backup cannot
// be made whole.
bool FinishMigration(const std::filesystem::path& profile_folder, const MigrationJournal& journal,
                     std::string& error);
// RecoverMigration with the staging folder's lock already held.
MigrationRecovery RecoverMigrationLocked(const std::filesystem::path& profile_folder);
// Removes the staging folder, its journal first (nothing of the profile's is
// in it: not yet, or no longer).
void RemoveStaging(const std::filesystem::path& profile_folder);

// The test hook of a step that changed the disk.
void MigrationStep(const char* step);

}  // namespace profile_store
