#include "profile_store/migration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <system_error>
#include <vector>

#include "profile_store/clock.h"
#include "profile_store/file_rules.h"
#include "profile_store/unlocks.h"
#include "migration_journal.h"
#include "tree_walk.h"

namespace profile_store {
namespace fs = std::filesystem;

namespace {

std::string Fail(const fs::path& folder, const std::error_code& ec) {
  return folder.string() + ": " + ec.message();
}

// Compares two files in blocks until either stream ends.
bool SameBytes(const fs::path& a, const fs::path& b) {
  std::ifstream fa(a, std::ios::binary);
  std::ifstream fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  constexpr size_t kBlock = 65536;
  std::vector<char> ba(kBlock), bb(kBlock);
  for (;;) {
    fa.read(ba.data(), kBlock);
    fb.read(bb.data(), kBlock);
    const std::streamsize na = fa.gcount(), nb = fb.gcount();
    if (na != nb || std::memcmp(ba.data(), bb.data(), static_cast<size_t>(na)) != 0) return false;
    if (!fa || !fb) return !fa && !fb;  // both at their end
  }
}

// Copies one regular file (the source's link followed) and flushes the copy
// to the disk, so that a copy that counts as whole stays whole. The copy is
// never made through a link at its own name. The system's reason on failure.
bool CopyFileFlushed(const fs::path& from, const fs::path& to, std::string& reason) {
  const int in = ::open(from.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (in < 0) {
    reason = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    reason = S_ISREG(st.st_mode) ? std::strerror(errno) : "not a regular file";
    ::close(in);
    return false;
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    reason = std::strerror(errno);
    ::close(in);
    return false;
  }
  bool ok = true;
  std::vector<char> block(65536);
  for (;;) {
    const ssize_t n = ::read(in, block.data(), block.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, block.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  if (ok && ::fsync(out) != 0) ok = false;
  if (!ok) reason = std::strerror(errno);
  if (::close(out) != 0 && ok) {
    ok = false;
    reason = std::strerror(errno);
  }
  ::close(in);
  return ok;
}

}  // namespace

bool CopyTree(const fs::path& source, const fs::path& destination, int32_t& counter, std::string& message) {
  std::error_code ec;
  fs::create_directories(destination, ec);  // a failure shows at the first entry
  bool failed = false;
  auto fail = [&](std::string text) {
    message = std::move(text);
    failed = true;
    return false;
  };
  std::string walk_error;
  const bool walked = WalkTree(
      source,
      [&](const TreeEntry& e) {
        const fs::path to = destination / e.relative;
        std::error_code sec;
        switch (e.type) {
          case fs::file_type::directory:
            fs::create_directories(to, sec);
            return sec ? fail(Fail(source, sec)) : true;
          case fs::file_type::regular:
            break;
          case fs::file_type::not_found:  // a link whose target is gone
            return fail(Fail(source, std::make_error_code(std::errc::no_such_file_or_directory)));
          default:
            return true;  // devices, sockets, pipes: no saves
        }
        fs::create_directories(to.parent_path(), sec);
        std::string reason;
        if (!CopyFileFlushed(e.path, to, reason)) return fail("copy " + e.path.string() + ": " + reason);
        if (counter < INT32_MAX) ++counter;
        MigrationStep("copy");
        return true;
      },
      walk_error);
  if (failed) return false;
  if (!walked) {
    message = walk_error;
    return false;
  }
  return true;
}

bool VerifyCopy(const fs::path& source, const fs::path& copy, std::string& message) {
  bool differs = false;
  std::string walk_error;
  const bool walked = WalkTree(
      source,
      [&](const TreeEntry& e) {
        if (e.type != fs::file_type::regular) return true;
        const fs::path to = copy / e.relative;
        std::error_code e1, e2;
        const auto size_from = fs::file_size(e.path, e1);
        const auto size_to = fs::file_size(to, e2);
        if (e1 || e2 || size_from != size_to || !SameBytes(e.path, to)) {
          message = "check " + e.path.string() + ": the copy differs";
          differs = true;
          return false;
        }
        return true;
      },
      walk_error);
  if (differs) return false;
  // A walk that cannot start or breaks off has checked nothing: that is a
  // failure, so nothing is ever removed on the strength of an unchecked copy.
  if (!walked) {
    message = walk_error;
    return false;
  }
  return true;
}

namespace {

// Copies one save or profile folder of the installation into the staging
// folder and checks the copy; when the profile's folder there is to be
// replaced, backs it up and checks that too. Nothing of the profile's
// changes. The target joins `journal.items` when a copy was staged for it.
bool StageItem(const fs::path& source, const fs::path& relative_target, const Profile& profile, int choice,
               MigrationJournal& journal, MigrationResult& result) {
  const fs::path target = profile.folder / relative_target;
  std::error_code ec;
  const fs::file_status own = fs::symlink_status(target, ec);
  if (own.type() != fs::file_type::not_found && !fs::is_directory(fs::status(target, ec))) {
    // Not a folder of saves: something the player put there, kept as it is.
    result.message = target.string() + ": is in the way of the copy (it is not a folder), so it is kept as it is";
    return false;
  }
  const bool has_files = HasAnyFile(target);
  if (has_files && choice == kKeepProfileSaves) return true;
  const fs::path staged = StagingFolder(profile.folder) / "new" / relative_target;
  if (!CopyTree(source, staged, result.files, result.message) || !VerifyCopy(source, staged, result.message))
    return false;
  if (has_files) {
    const fs::path backup = journal.backup / relative_target;
    int32_t backed_up = 0;
    if (!CopyTree(target, backup, backed_up, result.message) || !VerifyCopy(target, backup, result.message))
      return false;  // the profile's folder stays untouched
  }
  journal.items.push_back(relative_target);
  return true;
}

// Merges the installation's unlock file into the profile's, whole, under the
// file's lock (the game may record an unlock in it at the same time).
bool MergeUnlocks(const fs::path& item, const Profile& profile, MigrationResult& result) {
  const fs::path relative = fs::path("achievements") / item.filename();
  const fs::path target = profile.folder / relative;
  const FileLock lock(profile.folder, relative);
  if (!lock.locked()) {
    result.message = "write " + target.string() + " (it cannot be locked: " + lock.error() + ")";
    return false;
  }
  UnlockMap merged;
  if (ReadUnlocksChecked(target, merged) == ReadState::kUnreadable) {
    result.message = "read " + target.string() + ": the profile's unlock file cannot be read";
    return false;
  }
  for (const auto& [id, time] : ReadUnlocks(item)) {
    auto [it, added] = merged.emplace(id, time);
    // Each id keeps its earliest known unlock time; 0 means unknown.
    if (!added && time != 0 && (it->second == 0 || it->second > time)) it->second = time;
  }
  if (!WriteFileAtomically(target, UnlocksFileText(merged))) {
    result.message = "write " + target.string();
    return false;
  }
  if (result.files < INT32_MAX) ++result.files;
  MigrationStep("unlocks");
  return true;
}

}  // namespace

bool ProfileHasSaves(const Profile& profile, const InstallationData& data) {
  for (const fs::path& p : data.title_saves) {
    if (HasAnyFile(profile.folder / kOfflineUserFolder / p.filename())) return true;
  }
  for (const fs::path& p : data.title_profiles) {
    const fs::path title = p.parent_path().parent_path().filename();
    if (HasAnyFile(profile.folder / title / "profile")) return true;
  }
  return false;
}

std::string MigrationRecordText(const Profile& profile, int64_t date, int32_t files) {
  std::string s;
  s += "# This installation's saves, settings and achievements were copied into a profile of the launchers\n";
  s += "# (Larkspire's profile_store); the game uses that profile's now. They stay here as they were.\n";
  s += "profile = " + TomlString(profile.id) + "\n";
  s += "folder = " + TomlString(profile.folder.string()) + "\n";
  s += "date = " + std::to_string(date) + "\n";
  s += "files = " + std::to_string(files) + "\n";
  return s;
}

std::string MigrationNoteBytes(std::string_view note) { return "\xEF\xBB\xBF" + std::string(note); }

fs::path BackupFolder(const fs::path& root, int64_t when, std::string_view id) {
  const std::time_t t = static_cast<std::time_t>(when);
  std::tm local{};
  char stamp[32] = "00000000-000000";
  if (localtime_r(&t, &local)) std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &local);
  return root / "backups" / (std::string(stamp) + " " + std::string(id));
}

MigrationResult MigrateInstallation(const fs::path& user_data, const InstallationData& data,
                                    const Profile& profile, int choice, const Store& store,
                                    std::string_view note) {
  MigrationResult result;
  if (store.read_only) {
    result.message = "the profiles were saved by a newer launcher";
    return result;
  }
  if (store.root.empty() || profile.folder.empty()) {
    // Without the store's folder there is nowhere safe for backups.
    result.message = "the profile store has no folder";
    return result;
  }
  const int64_t started = NowUnixSeconds();

  // What could not be read may be saves: copying the rest and writing the
  // record would point the game at a profile without them.
  if (!data.unreadable.empty()) {
    result.message = "read " + data.unreadable.front().reason;
    return result;
  }
  // A profile deleted meanwhile (by another launcher) is not brought back.
  std::error_code ec;
  if (!fs::is_directory(profile.folder, ec)) {
    result.message = "the profile's folder " + profile.folder.string() + " is gone";
    return result;
  }
  // An unlock file that exists but cannot be read would be merged as empty:
  // the profile's would lose its own unlocks, the installation's would be
  // left behind while the migration reported success. Stop before anything
  // is changed.
  for (const fs::path& item : data.achievement_files) {
    UnlockMap unlocks;
    if (ReadUnlocksChecked(item, unlocks) == ReadState::kUnreadable) {
      result.message = "read " + item.string() + ": the installation's unlock file cannot be read";
      return result;
    }
    const fs::path target = profile.folder / "achievements" / item.filename();
    if (ReadUnlocksChecked(target, unlocks) == ReadState::kUnreadable) {
      result.message = "read " + target.string() + ": the profile's unlock file cannot be read";
      return result;
    }
  }

  // One migration into a profile at a time, and an interrupted one is
  // undone (or finished) before another starts.
  const FileLock lock(profile.folder, kMigrationStagingName);
  if (!lock.locked()) {
    result.message = lock.busy() ? "another launcher is copying saves into this profile now (" + lock.error() + ")"
                                 : lock.error();
    return result;
  }
  const MigrationRecovery earlier = RecoverMigrationLocked(profile.folder);
  if (earlier.outcome == MigrationRecovery::Outcome::kFailed) {
    result.message = earlier.message;
    return result;
  }
  // Another launcher of this installation copied it into this profile while
  // this one waited for the lock: copying again would back up and replace
  // what the profile holds now (saves the game may have written since).
  if (const auto record = ReadTomlFile(user_data / kMigrationRecordName);
      record && StringOr(*record, "profile", "") == profile.id) {
    result.ok = true;
    return result;
  }

  MigrationJournal journal;
  journal.state = "copying";
  journal.profile = profile.id;
  journal.user_data = user_data;
  journal.backup = BackupFolder(store.root, started, profile.id);
  journal.started = started;
  const fs::path staging = StagingFolder(profile.folder);
  fs::create_directory(staging, ec);
  if (ec) {
    result.message = staging.string() + ": " + ec.message();
    return result;
  }
  // Whatever fails before the moves leaves the profile as it was.
  auto stop = [&](std::string message) {
    RemoveStaging(profile.folder);
    if (!message.empty()) result.message = std::move(message);
    result.files = 0;
    return result;
  };
  std::string error;
  if (!WriteMigrationJournal(profile.folder, journal, error)) return stop(error);

  for (const fs::path& item : data.title_saves) {
    if (!StageItem(item, fs::path(kOfflineUserFolder) / item.filename(), profile, choice, journal, result))
      return stop({});
  }
  for (const fs::path& item : data.title_profiles) {
    const fs::path title = item.parent_path().parent_path().filename();
    if (!StageItem(item, title / "profile", profile, choice, journal, result)) return stop({});
  }
  // Unlocks only ever gain by a merge: each file is written whole now and
  // stays so whatever follows.
  for (const fs::path& item : data.achievement_files) {
    if (!MergeUnlocks(item, profile, result)) return stop({});
  }

  // Every copy is whole and checked: from here on the journal says how to
  // put the profile back.
  journal.state = "moving";
  if (!WriteMigrationJournal(profile.folder, journal, error)) return stop(error);
  auto put_back = [&](std::string message) {
    std::string undo_error;
    if (!UndoMigration(profile.folder, journal, undo_error))
      message += "; what was moved is put back at the next start (" + undo_error + ")";
    result.message = std::move(message);
    result.files = 0;
    return result;
  };
  if (!MoveStagedIn(profile.folder, journal, error)) return put_back(error);

  const fs::path record = user_data / kMigrationRecordName;
  if (!WriteFileAtomically(record, MigrationRecordText(profile, NowUnixSeconds(), result.files)))
    return put_back("write " + record.string());
  MigrationStep("record");
  if (!note.empty()) {
    WriteFileAtomically(user_data / kMigrationNoteName, MigrationNoteBytes(note));
    MigrationStep("note");
  }
  // A backup that cannot be made whole now keeps the staging folder, and the
  // next start tries again; the migration itself is done.
  FinishMigration(profile.folder, journal, error);
  result.ok = true;
  return result;
}

}  // namespace profile_store
