#include "migration_journal.h"

#include <atomic>
#include <system_error>

#include "profile_store/active_profile.h"
#include "profile_store/migration.h"

namespace profile_store {
namespace fs = std::filesystem;

namespace {

std::atomic<MigrationStepFunction> g_step{nullptr};

bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

bool Move(const fs::path& from, const fs::path& to, std::string& error) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  ec.clear();
  fs::rename(from, to, ec);
  if (!ec) return true;
  error = "move " + from.string() + " to " + to.string() + ": " + ec.message();
  return false;
}

constexpr const char* kJournalName = "journal.toml";

}  // namespace

void SetMigrationStepForTesting(MigrationStepFunction function) { g_step.store(function); }

void MigrationStep(const char* step) {
  if (MigrationStepFunction f = g_step.load()) f(step);
}

fs::path StagingFolder(const fs::path& profile_folder) { return profile_folder / kMigrationStagingName; }

bool WriteMigrationJournal(const fs::path& profile_folder, const MigrationJournal& journal, std::string& error) {
  std::string text =
      "# A copy of an installation's saves into this profile that has not ended yet: the next start of a\n"
      "# launcher undoes it (or finishes it, once its record was written).\n";
  text += "state = " + TomlString(journal.state) + "\n";
  text += "profile = " + TomlString(journal.profile) + "\n";
  text += "user_data = " + TomlString(journal.user_data.string()) + "\n";
  text += "backup = " + TomlString(journal.backup.string()) + "\n";
  text += "started = " + std::to_string(journal.started) + "\n";
  text += "items = [";
  for (size_t i = 0; i < journal.items.size(); ++i) {
    if (i) text += ", ";
    text += TomlString(journal.items[i].generic_string());
  }
  text += "]\n";
  std::string reason;
  const fs::path path = StagingFolder(profile_folder) / kJournalName;
  if (!WriteFileAtomically(path, text, &reason)) {
    error = "write " + path.string() + " (" + reason + ")";
    return false;
  }
  MigrationStep("journal");
  return true;
}

ReadState ReadMigrationJournal(const fs::path& profile_folder, MigrationJournal& journal, std::string* reason) {
  journal = MigrationJournal{};
  toml::table t;
  const ReadState state = ReadTomlFileChecked(StagingFolder(profile_folder) / kJournalName, t, reason);
  if (state != ReadState::kRead) return state;
  journal.state = StringOr(t, "state", "");
  journal.profile = StringOr(t, "profile", "");
  journal.user_data = StringOr(t, "user_data", "");
  journal.backup = StringOr(t, "backup", "");
  journal.started = IntegerOr(t, "started", 0);
  const toml::array* items = t.get_as<toml::array>("items");
  bool items_read = items != nullptr;
  if (items) {
    for (const toml::node& n : *items) {
      const auto* s = n.as_string();
      const fs::path rel = s ? fs::path(s->get()) : fs::path();
      // Only paths inside the profile, as the migration writes them.
      if (rel.empty() || rel.is_absolute() || rel.lexically_normal() != rel || *rel.begin() == "..") {
        items_read = false;
        break;
      }
      journal.items.push_back(rel);
    }
  }
  if ((journal.state != "copying" && journal.state != "moving") || !items_read) {
    if (reason) *reason = "is not the journal of a migration";
    return ReadState::kUnreadable;
  }
  return ReadState::kRead;
}

bool MoveStagedIn(const fs::path& profile_folder, const MigrationJournal& journal, std::string& error) {
  const fs::path staging = StagingFolder(profile_folder);
  for (const fs::path& rel : journal.items) {
    const fs::path target = profile_folder / rel;
    if (Exists(target)) {
      if (!Move(target, staging / "old" / rel, error)) return false;
      MigrationStep("move aside");
    }
    if (!Move(staging / "new" / rel, target, error)) return false;
    MigrationStep("move in");
  }
  return true;
}

bool UndoMigration(const fs::path& profile_folder, const MigrationJournal& journal, std::string& error) {
  const fs::path staging = StagingFolder(profile_folder);
  for (auto it = journal.items.rbegin(); it != journal.items.rend(); ++it) {
    const fs::path target = profile_folder / *it;
    const fs::path old = staging / "old" / *it;
    const fs::path copy = staging / "new" / *it;
    // A copy no longer in "new" is the one at the target: it goes back there
    // in one move, never deleted in place. An undo killed part-way is done
    // again from the start by the next one, and this way each step tells
    // its own state: what stands at the target after the profile's own came
    // back is never taken for the copy.
    if (!Exists(copy) && Exists(target)) {
      if (!Move(target, copy, error)) return false;
      MigrationStep("undo");
    }
    if (Exists(old)) {
      if (!Move(old, target, error)) return false;
      MigrationStep("undo");
    }
  }
  RemoveStaging(profile_folder);
  return true;
}

bool FinishMigration(const fs::path& profile_folder, const MigrationJournal& journal, std::string& error) {
  const fs::path staging = StagingFolder(profile_folder);
  for (const fs::path& rel : journal.items) {
    const fs::path old = staging / "old" / rel;
    if (!HasAnyFile(old)) continue;
    // Backed up before the moves; a file the game wrote meanwhile is
    // carried into the backup too before "old" goes.
    std::string ignored;
    if (VerifyCopy(old, journal.backup / rel, ignored)) continue;
    int32_t copied = 0;
    if (!CopyTree(old, journal.backup / rel, copied, error) || !VerifyCopy(old, journal.backup / rel, error))
      return false;
  }
  RemoveStaging(profile_folder);
  MigrationStep("finish");
  return true;
}

void RemoveStaging(const fs::path& profile_folder) {
  // The journal goes first: a staging folder without one holds nothing of
  // the profile's (its own saves are back, or backed up and checked), so
  // the copies a kill leaves in it are never undone a second time.
  std::error_code ec;
  if (fs::remove(StagingFolder(profile_folder) / kJournalName, ec)) MigrationStep("journal removed");
  fs::remove_all(StagingFolder(profile_folder), ec);
}

namespace {

// Whether the record in the journal's user-data folder was written by this
// migration: it names the profile, dated at or after the migration's start.
bool RecordWritten(const MigrationJournal& journal) {
  const auto t = ReadTomlFile(journal.user_data / kMigrationRecordName);
  return t && StringOr(*t, "profile", "") == journal.profile && IntegerOr(*t, "date", 0) >= journal.started;
}

}  // namespace

// With the staging folder's lock held (MigrateInstallation holds it too).
MigrationRecovery RecoverMigrationLocked(const fs::path& folder) {
  MigrationRecovery r;
  r.folder = folder;
  if (!Exists(StagingFolder(folder))) return r;
  MigrationJournal journal;
  std::string reason;
  switch (ReadMigrationJournal(folder, journal, &reason)) {
    case ReadState::kMissing:
      // Killed before the first word of the journal: nothing moved yet.
      RemoveStaging(folder);
      r.outcome = MigrationRecovery::Outcome::kUndone;
      return r;
    case ReadState::kUnreadable:
      // What it holds may be the profile's own saves: it stays.
      r.outcome = MigrationRecovery::Outcome::kFailed;
      r.message = "the journal " + (StagingFolder(folder) / kJournalName).string() + " " + reason +
                  ", so the interrupted copy in " + StagingFolder(folder).string() + " is kept as it is";
      return r;
    case ReadState::kRead: break;
  }
  std::string error;
  if (journal.state == "moving" && RecordWritten(journal)) {
    r.outcome = FinishMigration(folder, journal, error) ? MigrationRecovery::Outcome::kFinished
                                                        : MigrationRecovery::Outcome::kFailed;
  } else if (journal.state == "moving") {
    r.outcome = UndoMigration(folder, journal, error) ? MigrationRecovery::Outcome::kUndone
                                                      : MigrationRecovery::Outcome::kFailed;
  } else {
    RemoveStaging(folder);
    r.outcome = MigrationRecovery::Outcome::kUndone;
  }
  r.message = error;
  return r;
}

MigrationRecovery RecoverMigration(const fs::path& folder) {
  MigrationRecovery r;
  r.folder = folder;
  if (!Exists(StagingFolder(folder))) return r;
  const FileLock lock(folder, kMigrationStagingName);
  if (!lock.locked()) {
    // Running in another launcher now: its own to finish.
    if (lock.busy()) return r;
    r.outcome = MigrationRecovery::Outcome::kFailed;
    r.message = lock.error();
    return r;
  }
  return RecoverMigrationLocked(folder);
}

std::vector<MigrationRecovery> RecoverMigrations(const Store& store) {
  std::vector<MigrationRecovery> found;
  auto recover = [&](const fs::path& folder) {
    MigrationRecovery r = RecoverMigration(folder);
    if (r.outcome != MigrationRecovery::Outcome::kNothing) found.push_back(std::move(r));
  };
  for (const Profile& p : store.profiles) recover(p.folder);
  for (const DamagedProfile& d : store.damaged) recover(d.folder);
  return found;
}

}  // namespace profile_store
