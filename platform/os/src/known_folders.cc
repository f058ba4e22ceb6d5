/*
 * Finds the user's home, settings, data and documents folders by the XDG rules. Environment
 * variables win; HomeFolder backs the other three when their own source gives nothing. An empty
 * path means the folder is unknown, so callers must test for it.
 */
#include "os/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace os {
namespace {

std::filesystem::path FromEnv(const char* name) {
  const char* v = std::getenv(name);
  if (v && *v == '/') return v;  // XDG: relative values are ignored
  return {};
}

}  // namespace

std::filesystem::path HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // Without a usable HOME, the password database entry of the real user id decides.
  if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

std::filesystem::path RoamingAppDataFolder() {
  if (auto p = FromEnv("XDG_CONFIG_HOME"); !p.empty()) return p;
  auto home = HomeFolder();
  return home.empty() ? home : home / ".config";
}

std::filesystem::path LocalAppDataFolder() {
  if (auto p = FromEnv("XDG_DATA_HOME"); !p.empty()) return p;
  auto home = HomeFolder();
  return home.empty() ? home : home / ".local" / "share";
}

std::filesystem::path DocumentsFolder() {
  auto home = HomeFolder();
  if (home.empty()) return {};
  // user-dirs.dirs lines look like: XDG_DOCUMENTS_DIR="$HOME/Documents"
  std::ifstream dirs(RoamingAppDataFolder() / "user-dirs.dirs");
  std::string line;
  while (std::getline(dirs, line)) {
    const std::string key = "XDG_DOCUMENTS_DIR=\"";
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (auto q = value.find('"'); q != std::string::npos) value.resize(q);
    // "$HOME/Documents" leaves "/Documents"; relative_path drops the slash, since joining an
    // absolute path would replace home.
    if (value.rfind("$HOME", 0) == 0) return home / std::filesystem::path(value.substr(5)).relative_path();
    if (!value.empty() && value[0] == '/') return value;
  }
  // Also reached when user-dirs.dirs can't be opened.
  return home / "Documents";
}

}  // namespace os
