#include "os/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>
#include <vector>

#include "os/known_folders.h"

namespace os {
namespace fs = std::filesystem;
namespace {

std::string SysText(int err) { return std::strerror(err); }

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// Percent-encodes a path for the Path= line, keeping '/' and the characters
// RFC 2396 leaves unreserved.
std::string EncodePath(const std::string& path) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '/' || c == '-' || c == '_' || c == '.' || c == '!' || c == '~' ||
                      c == '*' || c == '\'' || c == '(' || c == ')';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string DeletionDate() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%S", &local);
  return buf;
}

// The mount point of the filesystem holding `path`: the highest ancestor on
// the same device.
fs::path MountPointOf(const fs::path& path, dev_t device) {
  fs::path top = path;
  while (top.has_parent_path() && top.parent_path() != top) {
    struct stat st {};
    if (::lstat(top.parent_path().c_str(), &st) != 0 || st.st_dev != device) break;
    top = top.parent_path();
  }
  return top;
}

// Makes `dir` (mode 0700) unless it is there; true when it is a real folder.
bool EnsureFolder(const fs::path& dir, std::string* error) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    SetError(error, "cannot create " + dir.string() + ": " + SysText(errno));
    return false;
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetError(error, dir.string() + " is not a folder");
    return false;
  }
  return true;
}

struct TrashCandidate {
  fs::path folder;      // holds files/ and info/
  fs::path path_base;   // Path= is relative to this (empty: absolute)
};

// Moves `item` into one trash; the info file is claimed with O_EXCL so two
// processes never pick the same name.
bool MoveInto(const TrashCandidate& trash, const fs::path& item, std::string* error) {
  if (trash.path_base.empty()) {
    // The home trash may be the first thing in a fresh data folder.
    std::error_code ec;
    fs::create_directories(trash.folder.parent_path(), ec);
  }
  if (!EnsureFolder(trash.folder, error)) return false;
  const fs::path files = trash.folder / "files";
  const fs::path info = trash.folder / "info";
  if (!EnsureFolder(files, error) || !EnsureFolder(info, error)) return false;

  std::string recorded = item.string();
  if (!trash.path_base.empty()) recorded = item.lexically_relative(trash.path_base).string();
  const std::string body = "[Trash Info]\nPath=" + EncodePath(recorded) +
                           "\nDeletionDate=" + DeletionDate() + "\n";

  const std::string base = item.filename().string();
  for (int n = 1; n < 10000; ++n) {
    std::string name = base;
    if (n > 1) {
      // name.ext -> name.2.ext, keeping what the file manager shows as the type
      const fs::path p(base);
      name = p.stem().string() + "." + std::to_string(n) + p.extension().string();
      if (p.stem().empty()) name = base + "." + std::to_string(n);
    }
    const fs::path info_file = info / (name + ".trashinfo");
    const fs::path target = files / name;
    int fd = ::open(info_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      SetError(error, "cannot create " + info_file.string() + ": " + SysText(errno));
      return false;
    }
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) {  // a stray file without its info file
      ::close(fd);
      ::unlink(info_file.c_str());
      continue;
    }
    bool written = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
    written = (::fsync(fd) == 0) && written;
    written = (::close(fd) == 0) && written;
    if (!written) {
      const int err = errno;
      ::unlink(info_file.c_str());
      SetError(error, "cannot write " + info_file.string() + ": " + SysText(err));
      return false;
    }
    if (::rename(item.c_str(), target.c_str()) != 0) {
      const int err = errno;
      ::unlink(info_file.c_str());
      SetError(error, "cannot move " + item.string() + " to " + target.string() + ": " + SysText(err));
      return false;
    }
    return true;
  }
  SetError(error, "no free name in " + files.string());
  return false;
}

}  // namespace

fs::path HomeTrashFolder() {
  fs::path data = LocalAppDataFolder();
  return data.empty() ? data : data / "Trash";
}

bool MoveToTrash(const fs::path& item_in, std::string* error) {
  std::error_code ec;
  fs::path item = fs::absolute(item_in, ec);
  if (ec) {
    SetError(error, "cannot resolve " + item_in.string() + ": " + ec.message());
    return false;
  }
  item = item.lexically_normal();
  if (!item.has_filename()) item = item.parent_path();  // "dir/" -> "dir"
  struct stat item_st {};
  if (::lstat(item.c_str(), &item_st) != 0) {
    SetError(error, item.string() + ": " + SysText(errno));
    return false;
  }
  if (item.parent_path() == item) {
    SetError(error, "refusing to move the filesystem root to the trash");
    return false;
  }

  std::vector<TrashCandidate> candidates;
  const fs::path home_trash = HomeTrashFolder();
  if (!home_trash.empty()) {
    // The home trash serves items on its own filesystem; its device is that of
    // the trash folder, or of its nearest existing ancestor.
    fs::path probe = home_trash;
    struct stat st {};
    while (::stat(probe.c_str(), &st) != 0 && probe.has_parent_path() && probe.parent_path() != probe) {
      probe = probe.parent_path();
    }
    if (::stat(probe.c_str(), &st) == 0 && st.st_dev == item_st.st_dev) {
      candidates.push_back({home_trash, {}});
      // The item must not be the trash itself or hold it.
      const std::string t = home_trash.lexically_normal().string() + "/";
      const std::string i = item.string() + "/";
      if (t.rfind(i, 0) == 0) {
        SetError(error, "refusing to move a folder holding the trash into it");
        return false;
      }
    }
  }
  if (candidates.empty()) {
    const fs::path top = MountPointOf(item, item_st.st_dev);
    const std::string uid = std::to_string(::getuid());
    // $topdir/.Trash/$uid only when .Trash is a real folder with the sticky
    // bit, as the rules demand; otherwise $topdir/.Trash-$uid.
    struct stat shared {};
    const fs::path shared_trash = top / ".Trash";
    if (::lstat(shared_trash.c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) &&
        (shared.st_mode & S_ISVTX)) {
      candidates.push_back({shared_trash / uid, top});
    }
    candidates.push_back({top / (".Trash-" + uid), top});
  }

  std::string last;
  for (const auto& c : candidates) {
    if (MoveInto(c, item, &last)) return true;
  }
  SetError(error, "cannot move " + item.string() + " to the trash: " + last);
  return false;
}

}  // namespace os
