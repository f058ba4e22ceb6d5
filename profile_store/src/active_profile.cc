#include "profile_store/active_profile.h"

#include <system_error>

#include "profile_store/file_rules.h"

namespace profile_store {
namespace fs = std::filesystem;

bool HasAnyFile(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return false;
  fs::recursive_directory_iterator it(path, fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code sec;
    if (it->is_regular_file(sec)) return true;
  }
  return false;
}

InstallationData ScanInstallation(const fs::path& user_data) {
  InstallationData data;
  if (user_data.empty()) return data;
  std::error_code ec;

  for (fs::directory_iterator it(user_data / kOfflineUserFolder, ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (IsTitleFolderName(it->path().filename().string()) && HasAnyFile(it->path())) {
      data.title_saves.push_back(it->path());
    }
  }

  ec.clear();
  for (fs::directory_iterator it(user_data, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!IsTitleFolderName(it->path().filename().string())) continue;
    fs::path user = it->path() / "profile" / "User";
    if (HasAnyFile(user)) data.title_profiles.push_back(std::move(user));
  }

  ec.clear();
  for (fs::directory_iterator it(user_data / "achievements", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code sec;
    const fs::path& p = it->path();
    if (it->is_regular_file(sec) && p.extension() == ".toml" && IsTitleFolderName(p.stem().string())) {
      data.achievement_files.push_back(p);
    }
  }
  return data;
}

bool IsMigrated(const fs::path& user_data, const Store& store) {
  auto t = ReadTomlFile(user_data / kMigrationRecordName);
  if (!t) return false;
  const std::string profile = StringOr(*t, "profile", "");
  if (profile.empty()) return false;  // ids are never empty
  for (const Profile& p : store.profiles) {
    if (p.id == profile) return true;
  }
  return false;
}

std::optional<ActiveProfile> FindActiveProfileIn(const Store& store, const fs::path& user_data) {
  const Profile* current = store.Current();
  if (!current) return std::nullopt;
  ActiveProfile answer{current->folder, current->id, current->name};
  if (IsMigrated(user_data, store)) return answer;
  if (ScanInstallation(user_data).empty()) return answer;
  return std::nullopt;
}

std::optional<ActiveProfile> FindActiveProfile(const fs::path& user_data) {
  return FindActiveProfileIn(ReadStore(), user_data);
}

}  // namespace profile_store
