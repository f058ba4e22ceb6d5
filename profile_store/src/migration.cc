#include "profile_store/migration.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <fstream>
#include <system_error>
#include <vector>

#include "profile_store/clock.h"
#include "profile_store/file_rules.h"
#include "profile_store/unlocks.h"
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

bool RemoveTree(const fs::path& path, std::string& error) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) error = ec.message();
  return !ec;
}

std::atomic<RemoveTreeFunction> g_remove_tree{&RemoveTree};

}  // namespace

void SetRemoveTreeForTesting(RemoveTreeFunction function) {
  g_remove_tree.store(function ? function : &RemoveTree);
}

bool CopyTree(const fs::path& source, const fs::path& destination, int32_t& counter, std::string& message,
              const fs::path& keep_replaced_in) {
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
        sec.clear();
        // A file about to be replaced is kept first: a copy never loses
        // what was there.
        if (!keep_replaced_in.empty() && fs::exists(fs::symlink_status(to, sec))) {
          const fs::path kept = keep_replaced_in / e.relative;
          fs::create_directories(kept.parent_path(), sec);
          sec.clear();
          fs::copy_file(to, kept, fs::copy_options::overwrite_existing, sec);
          if (sec) return fail("keep " + to.string() + ": " + sec.message());
        }
        sec.clear();
        fs::copy_file(e.path, to, fs::copy_options::overwrite_existing, sec);
        if (sec) return fail("copy " + e.path.string() + ": " + sec.message());
        if (counter < INT32_MAX) ++counter;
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

bool MigrateItem(const fs::path& source, const fs::path& relative_target, const Profile& profile, int choice,
                 const fs::path& backup_folder, MigrationResult& result) {
  const fs::path target = profile.folder / relative_target;
  if (!HasAnyFile(target)) {
    // Nothing of the profile's is there; should a file appear meanwhile,
    // it goes to the backup before it is replaced.
    return CopyTree(source, target, result.files, result.message, backup_folder / relative_target) &&
           VerifyCopy(source, target, result.message);
  }
  if (choice == kKeepProfileSaves) return true;

  const fs::path backup = backup_folder / relative_target;
  int32_t backed_up = 0;
  if (!CopyTree(target, backup, backed_up, result.message) || !VerifyCopy(target, backup, result.message)) {
    return false;  // the profile's folder stays untouched
  }
  std::string error;
  if (!g_remove_tree.load()(target, error)) {
    // Copying over a half-removed folder would mix two sets of saves.
    result.message = "remove " + target.string() + ": " + error;
    return false;
  }
  return CopyTree(source, target, result.files, result.message) && VerifyCopy(source, target, result.message);
}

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
  const fs::path backup = BackupFolder(store.root, NowUnixSeconds(), profile.id);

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

  for (const fs::path& item : data.title_saves) {
    if (!MigrateItem(item, fs::path(kOfflineUserFolder) / item.filename(), profile, choice, backup, result)) {
      return result;
    }
  }
  for (const fs::path& item : data.title_profiles) {
    const fs::path title = item.parent_path().parent_path().filename();
    if (!MigrateItem(item, title / "profile", profile, choice, backup, result)) return result;
  }
  for (const fs::path& item : data.achievement_files) {
    const fs::path target = profile.folder / "achievements" / item.filename();
    // The game may record an unlock in this file while the merge runs.
    const FileLock lock(target);
    if (!lock.locked()) {
      result.message = "write " + target.string() + " (it cannot be locked)";
      return result;
    }
    UnlockMap merged;
    if (ReadUnlocksChecked(target, merged) == ReadState::kUnreadable) {
      result.message = "read " + target.string() + ": the profile's unlock file cannot be read";
      return result;
    }
    for (const auto& [id, time] : ReadUnlocks(item)) {
      auto [it, added] = merged.emplace(id, time);
      // Each id keeps its earliest known unlock time; 0 means unknown.
      if (!added && time != 0 && (it->second == 0 || it->second > time)) it->second = time;
    }
    if (!WriteFileAtomically(target, UnlocksFileText(merged))) {
      result.message = "write " + target.string();
      return result;
    }
    if (result.files < INT32_MAX) ++result.files;
  }

  const fs::path record = user_data / kMigrationRecordName;
  if (!WriteFileAtomically(record, MigrationRecordText(profile, NowUnixSeconds(), result.files))) {
    result.message = "write " + record.string();
    return result;
  }
  if (!note.empty()) WriteFileAtomically(user_data / kMigrationNoteName, MigrationNoteBytes(note));
  result.ok = true;
  return result;
}

}  // namespace profile_store
