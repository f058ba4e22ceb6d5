#include "profile_store/active_profile.h"

#include <system_error>

#include "profile_store/file_rules.h"
#include "profile_store/migration.h"
#include "tree_walk.h"

namespace profile_store {
namespace fs = std::filesystem;

namespace {

std::string Reason(const fs::path& where, const std::error_code& ec) { return where.string() + ": " + ec.message(); }

// The status of a place that should be there or not: not_found is an
// answer, any other failure is not.
bool StatusOf(const fs::path& path, fs::file_status& status, InstallationData& data) {
  std::error_code ec;
  status = fs::status(path, ec);
  if (!ec || status.type() == fs::file_type::not_found) return true;
  data.unreadable.push_back({path, Reason(path, ec)});
  return false;
}

// Lists a folder of the installation; a folder that is missing gives
// nothing, one that cannot be listed (or breaks off) is noted as unreadable.
template <class Visit>
void ListFolder(const fs::path& folder, InstallationData& data, Visit visit) {
  fs::file_status status;
  if (!StatusOf(folder, status, data) || !fs::is_directory(status)) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) visit(it->path());
  if (ec) data.unreadable.push_back({folder, Reason(folder, ec)});
}

// A save or profile folder: kept when it holds files, noted when it cannot be read.
void TakeFolder(const fs::path& folder, std::vector<fs::path>& list, InstallationData& data) {
  std::string reason;
  // The whole folder: a part that cannot be read beside the files would be
  // left behind by the copy.
  switch (ReadFolderContent(folder, FolderLook::kWhole, &reason)) {
    case FolderContent::kFiles: list.push_back(folder); break;
    case FolderContent::kUnreadable: data.unreadable.push_back({folder, reason}); break;
    case FolderContent::kNoFiles: break;
  }
}

}  // namespace

FolderContent ReadFolderContent(const fs::path& path, FolderLook look, std::string* reason) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec && status.type() != fs::file_type::not_found) {
    if (reason) *reason = Reason(path, ec);
    return FolderContent::kUnreadable;
  }
  if (!fs::is_directory(status)) return FolderContent::kNoFiles;
  bool found = false;
  std::string error;
  const bool walked = WalkTree(
      path,
      [&](const TreeEntry& e) {
        found = found || e.type == fs::file_type::regular;
        return !found || look == FolderLook::kWhole;
      },
      error);
  if (!walked) {
    if (reason) *reason = error;
    return FolderContent::kUnreadable;
  }
  return found ? FolderContent::kFiles : FolderContent::kNoFiles;
}

bool HasAnyFile(const fs::path& path) { return ReadFolderContent(path) != FolderContent::kNoFiles; }

InstallationData ScanInstallation(const fs::path& user_data) {
  InstallationData data;
  if (user_data.empty()) return data;

  ListFolder(user_data / kOfflineUserFolder, data, [&](const fs::path& p) {
    if (IsTitleFolderName(p.filename().string())) TakeFolder(p, data.title_saves, data);
  });

  ListFolder(user_data, data, [&](const fs::path& p) {
    if (IsTitleFolderName(p.filename().string())) TakeFolder(p / "profile" / "User", data.title_profiles, data);
  });

  ListFolder(user_data / "achievements", data, [&](const fs::path& p) {
    if (p.extension() != ".toml" || !IsTitleFolderName(p.stem().string())) return;
    fs::file_status status;
    if (StatusOf(p, status, data) && fs::is_regular_file(status)) data.achievement_files.push_back(p);
  });
  return data;
}

bool IsMigrated(const fs::path& user_data, const Store& store) {
  auto t = ReadTomlFile(user_data / kMigrationRecordName);
  if (!t) return false;
  const std::string profile = StringOr(*t, "profile", "");
  if (profile.empty()) return false;  // ids are never empty
  // A profile whose profile.toml cannot be read still holds what was copied
  // into it: the installation stays migrated while its folder is there.
  return store.Find(profile) || store.FindDamaged(profile);
}

std::optional<ActiveProfile> FindActiveProfileIn(const Store& store, const fs::path& user_data) {
  // The profile store.toml names keeps the game even when its profile.toml
  // cannot be read: its saves are still there, and another player's
  // profile, or the installation's old saves, are not this player's.
  std::optional<ActiveProfile> named;
  if (const DamagedProfile* d = store.FindDamaged(store.named_current)) {
    named = ActiveProfile{d->folder, d->id, {}};
  } else if (const Profile* current = store.Current()) {
    named = ActiveProfile{current->folder, current->id, current->name};
  }
  if (!named) return std::nullopt;
  const ActiveProfile& answer = *named;
  if (IsMigrated(user_data, store)) return answer;
  // Anything the scan could not read may be saves: the game stays with them.
  if (ScanInstallation(user_data).empty()) return answer;
  return std::nullopt;
}

std::optional<ActiveProfile> FindActiveProfile(const fs::path& user_data) {
  const Store store = ReadStore();
  const std::optional<ActiveProfile> answer = FindActiveProfileIn(store, user_data);
  // A copy of saves into that profile that a kill interrupted (the game may
  // start before any launcher does again) is undone or finished first: until
  // then the folder may hold another installation's copies in place of the
  // profile's own. One running in a launcher now is left to it.
  if (!answer || RecoverMigration(answer->folder).outcome == MigrationRecovery::Outcome::kNothing) return answer;
  return FindActiveProfileIn(ReadStore(), user_data);
}

}  // namespace profile_store
