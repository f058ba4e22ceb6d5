/*
 * Works out which folders the launcher uses and pulls the thumbnail out of a package file. From
 * the launcher folder it derives a user-data folder, probed once and then remembered, and a game
 * data folder, looked up again on each call. Folders are compared as normalised text, so a plain
 * prefix test can tell whether one lies inside another. Failed lookups come back as empty results
 * or a fallback folder.
 */
#include "launcher/content/locations.h"

#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>

#include "fsv/endian.h"
#include "fsv/file_write.h"
#include "fsv/utf.h"
#include "os/known_folders.h"
#include "os/process.h"

#ifndef FSV_DEV_GAME_DATA
#define FSV_DEV_GAME_DATA ""
#endif

namespace launcher {

namespace fs = std::filesystem;

namespace {

// The user-data answers, one per launcher folder. Keys are compared part by
// part, with back slashes read as forward ones and letter case significant.
std::mutex& UserDataMutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<fs::path, fs::path>& UserDataCache() {
  static std::map<fs::path, fs::path> cache;
  return cache;
}

fs::path CacheKey(const fs::path& folder) {
  std::string text = folder.string();
  for (char& c : text)
    if (c == '\\') c = '/';
  return fs::path(text);
}

bool EntryExists(const fs::path& p) {
  std::error_code ec;
  fs::file_status st = fs::status(p, ec);
  return !ec && fs::exists(st);
}

// 0x571A + 0x4000 = 0x971A: the later image place plus the largest size Thumbnail accepts, so its
// copy stays inside the buffer. Raising the 16384 limit means raising this too.
constexpr size_t kHeaderBytes = 0x971A;
constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

bool Thumbnail(const std::vector<uint8_t>& head, size_t size_at, size_t image_at,
               std::vector<uint8_t>& out) {
  uint32_t size = fsv::LoadBE32(head.data() + size_at);
  // Eight bytes would be the signature alone, so nine is the least that is accepted.
  if (size < 9 || size > 16384) return false;
  if (!std::equal(std::begin(kPngSignature), std::end(kPngSignature), head.begin() + image_at))
    return false;
  out.assign(head.begin() + image_at, head.begin() + image_at + size);
  return true;
}

}  // namespace

fs::path UserDataFolder(const fs::path& launcher_folder) {
  // Held through the probe as well, so two threads asking at once do not create and remove the
  // same probe file.
  std::lock_guard<std::mutex> lock(UserDataMutex());
  auto& cache = UserDataCache();
  const fs::path key = CacheKey(launcher_folder);
  if (auto it = cache.find(key); it != cache.end()) return it->second;

  fs::path answer = launcher_folder / "userdata";
  std::error_code ec;
  fs::create_directories(answer, ec);
  const fs::path probe = answer / (".launcher_write_test_" + std::to_string(static_cast<unsigned long>(::getpid())));
  bool writable;
  {
    std::ofstream f(probe, std::ios::binary | std::ios::trunc);
    writable = f.is_open();
  }
  fs::remove(probe, ec);
  if (!writable) {
    fs::path documents = os::DocumentsFolder();
    // With no Documents folder either, the unwritable answer stands and is cached like any other.
    if (!documents.empty()) answer = documents / "fsvelvetine";
  }
  cache.emplace(key, answer);
  return answer;
}

std::string PathKey(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return {};
  fs::path canonical = fs::weakly_canonical(absolute, ec);
  if (ec) return {};
  std::string text = canonical.string();
  for (char& c : text) {
    if (c == '\\') c = '/';
    c = fsv::AsciiLower(c);
  }
  // The closing slash makes a prefix end at a folder boundary: "/src/game/" is no prefix of
  // "/src/game2/".
  if (!text.empty() && text.back() != '/') text.push_back('/');
  return text;
}

fs::path GameDataFolder(const fs::path& launcher_folder) {
  return GameDataFolder(launcher_folder, fs::path(FSV_DEV_GAME_DATA));
}

fs::path GameDataFolder(const fs::path& launcher_folder, const fs::path& dev_game_data) {
  const fs::path assets = launcher_folder / "assets";
  if (EntryExists(assets / "default.xex")) return assets;
  if (dev_game_data.empty()) return {};
  const std::string root = PathKey(dev_game_data.parent_path());
  const std::string here = PathKey(launcher_folder);
  // The length check refuses the empty key of a failed PathKey and the bare root "/", which would
  // be a prefix of any absolute path.
  if (root.size() >= 2 && here.size() >= root.size() && here.compare(0, root.size(), root) == 0 &&
      EntryExists(dev_game_data / "default.xex"))
    return dev_game_data;
  return {};
}

std::string ProcessCommandLine() {
  // The command line the launcher's entry recorded, else the kernel's copy.
  if (std::string recorded = os::CurrentCommandLine(); !recorded.empty()) return recorded;
  std::string text;
  fsv::ReadFileWhole("/proc/self/cmdline", text, uint64_t{16} << 20);  // far above the system's argument limit
  while (!text.empty() && text.back() == '\0') text.pop_back();
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text;
}

bool FindGameData(const fs::path& launcher_folder) {
  return FindGameData(launcher_folder, ProcessCommandLine());
}

bool FindGameData(const fs::path& launcher_folder, std::string_view command_line) {
  if (!GameDataFolder(launcher_folder).empty()) return true;
  // The option's presence is enough; the folder it names is not looked at here.
  return command_line.find("--game_data_root") != std::string_view::npos;
}

std::vector<uint8_t> PackageThumbnail(const fs::path& package) {
  std::vector<uint8_t> head(kHeaderBytes);
  std::ifstream f(package, std::ios::binary);
  if (!f || !f.read(reinterpret_cast<char*>(head.data()), kHeaderBytes)) return {};
  const std::string_view magic(reinterpret_cast<const char*>(head.data()), 4);
  if (magic != "LIVE" && magic != "PIRS" && magic != "CON ") return {};
  std::vector<uint8_t> out;
  // The two image places adjoin: 0x171A + 0x4000 = 0x571A. The later one is tried first.
  if (Thumbnail(head, 0x1716, 0x571A, out)) return out;
  if (Thumbnail(head, 0x1712, 0x171A, out)) return out;
  return {};
}

}  // namespace launcher
