#include "fsv/file_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace fsv {

std::filesystem::path TemporaryNameFor(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  unsigned n = counter.fetch_add(1, std::memory_order_relaxed);
  std::filesystem::path tmp = target;
  tmp += "." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp";
  return tmp;
}

namespace {

// "<name>.<pid>-<n>.tmp" with a non-empty name: the pid of the writer that
// made it and the length of the name; pid 0 for any other entry.
struct Temporary {
  pid_t pid = 0;
  size_t name_size = 0;
};

Temporary ParseTemporary(std::string_view entry) {
  constexpr std::string_view kSuffix = ".tmp";
  if (entry.size() <= kSuffix.size() || entry.substr(entry.size() - kSuffix.size()) != kSuffix) return {};
  const std::string_view stem = entry.substr(0, entry.size() - kSuffix.size());
  const size_t dot = stem.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view middle = stem.substr(dot + 1);
  const size_t dash = middle.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == middle.size()) return {};
  long long pid = 0;
  for (size_t i = 0; i < middle.size(); ++i) {
    if (i == dash) continue;
    if (middle[i] < '0' || middle[i] > '9') return {};
    if (i < dash) {
      pid = pid * 10 + (middle[i] - '0');
      if (pid > INT32_MAX) return {};
    }
  }
  return {static_cast<pid_t>(pid), dot};
}

// True when the temporary's writer is gone: no process has its pid. A pid we
// may not signal belongs to a running process of another user.
bool WriterIsGone(pid_t pid) {
  if (pid <= 0 || pid == ::getpid()) return false;
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Removes the stale temporaries of the open folder `dir`: every one when
// `name` is empty, else only those of the target `name`. Descends `depth`
// more levels into real sub-folders.
size_t RemoveStaleIn(int dir_fd, std::string_view name, int depth) {
  DIR* dir = ::fdopendir(dir_fd);
  if (!dir) {
    ::close(dir_fd);
    return 0;
  }
  size_t removed = 0;
  std::vector<std::string> folders;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    const Temporary t = ParseTemporary(entry);
    if (t.pid > 0 && (name.empty() || entry.substr(0, t.name_size) == name) && WriterIsGone(t.pid)) {
      if (::unlinkat(::dirfd(dir), e->d_name, 0) == 0) ++removed;
      continue;
    }
    if (depth > 0 && (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN)) folders.emplace_back(entry);
  }
  for (const std::string& folder : folders) {
    const int sub = ::openat(::dirfd(dir), folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0) removed += RemoveStaleIn(sub, name, depth - 1);
  }
  ::closedir(dir);
  return removed;
}

size_t RemoveStaleTemporariesOf(const std::filesystem::path& target) {
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  const std::string name = target.filename().string();
  if (name.empty()) return 0;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd < 0 ? 0 : RemoveStaleIn(fd, name, 0);
}

// Flushes the folder's entry list, so a rename in it survives a power loss.
bool SyncFolder(const std::filesystem::path& target) {
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot sync folders
  ::close(fd);
  return ok;
}

// Creates a fresh temporary file beside `target`, exclusively and never
// through a link: a name already taken (another thread's temporary, or a
// link planted under a name that is easy to guess) is left as it is and the
// next one is tried. The open file, or -1 with the reason in `error`.
int CreateTemporary(const std::filesystem::path& target, std::filesystem::path& tmp, std::string& error) {
  constexpr int kTries = 64;
  for (int i = 0; i < kTries; ++i) {
    tmp = TemporaryNameFor(target);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) return fd;
    if (errno != EEXIST) {
      error = "cannot create " + tmp.string() + ": " + std::strerror(errno);
      return -1;
    }
  }
  error = "cannot create a temporary file beside " + target.string() + ": " + std::to_string(kTries) +
          " names in a row are taken";
  return -1;
}

}  // namespace

WriteResult WriteFileWhole(const std::filesystem::path& target, std::string_view bytes) {
  WriteResult result;
  RemoveStaleTemporariesOf(target);
  std::filesystem::path tmp;
  int fd = CreateTemporary(target, tmp, result.error);
  if (fd < 0) return result;
  const auto fail = [&](const char* what, const std::filesystem::path& subject) {
    result.error = std::string(what) + " " + subject.string() + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return result;
  };
  struct stat made {};
  if (::fstat(fd, &made) != 0) return fail("cannot create", tmp);
  // The new file keeps the permissions of the one it replaces (an executable
  // stays executable, a private file private).
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode) && ::fchmod(fd, old.st_mode & 07777) != 0)
    return fail("cannot set the permissions of", tmp);
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("cannot write", tmp);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("cannot flush", tmp);
  const int closing = fd;
  fd = -1;
  if (::close(closing) != 0) return fail("cannot close", tmp);
  // Only the file written here is moved over the target: when something else
  // stands under the temporary's name now, it is not ours to move or delete.
  struct stat now {};
  if (::lstat(tmp.c_str(), &now) != 0 || now.st_dev != made.st_dev || now.st_ino != made.st_ino) {
    result.error = "cannot replace " + target.string() + ": its temporary file " + tmp.string() +
                   " was replaced while it was written";
    return result;
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail("cannot replace", target);
  if (!SyncFolder(target)) {
    result.error = "cannot flush the folder of " + target.string() + ": " + std::strerror(errno);
    return result;
  }
  result.ok = true;
  return result;
}

size_t RemoveStaleTemporaries(const std::filesystem::path& folder, int depth) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd < 0 ? 0 : RemoveStaleIn(fd, {}, depth);
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FolderBelow OpenFolderBelow(const std::filesystem::path& base, std::string_view relative, bool make_missing) {
  FolderBelow at;
  const size_t last = relative.rfind('/');
  at.name = std::string(last == std::string_view::npos ? relative : relative.substr(last + 1));
  UniqueFd current(::open(base.empty() ? "." : base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current.ok()) {
    at.error = errno;
    return at;
  }
  if (last != std::string_view::npos) {
    for (size_t start = 0;;) {
      const size_t slash = relative.find('/', start);
      const std::string part(relative.substr(start, slash - start));
      // An existing name (a link among them) is left as it is: the open
      // below refuses what is not a folder.
      if (make_missing && ::mkdirat(current.get(), part.c_str(), 0755) != 0 && errno != EEXIST) {
        at.error = errno;
        at.stopped = std::string(relative.substr(0, slash));
        return at;
      }
      const int fd = ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        at.error = errno;
        // Some kernels answer a link with ENOTDIR when a folder is asked
        // for: tell it apart from a plain file in the way.
        struct stat st {};
        if (at.error == ENOTDIR && ::fstatat(current.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode))
          at.error = ELOOP;
        at.stopped = std::string(relative.substr(0, slash));
        return at;
      }
      current = UniqueFd(fd);
      if (slash == last) break;
      start = slash + 1;
    }
  }
  at.folder = std::move(current);
  return at;
}

std::string ByteSizeText(uint64_t bytes) {
  constexpr const char* kUnits[] = {"GiB", "MiB", "KiB"};
  for (int i = 0; i < 3; ++i) {
    const int shift = 30 - 10 * i;
    if (bytes != 0 && bytes % (uint64_t{1} << shift) == 0)
      return std::to_string(bytes >> shift) + " " + kUnits[i];
  }
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

namespace {

// What a file that is not a regular file is, for the reader's error.
const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

// The refusal of a file by its type, or empty for a regular file.
std::string RefusalOf(mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return "is a folder";
  return std::string("is not a regular file (") + KindOf(mode) + ")";
}

// Opens the file at `path` for reading, as a regular file of at most
// `max_bytes` bytes. The type is checked before the file is opened (opening
// some devices acts on them) and again on the open file (the name may have
// changed in between); the open never waits (a named pipe without a writer).
int OpenRegular(const std::filesystem::path& path, uint64_t max_bytes, uint64_t& size, std::string& reason) {
  const auto cannot_open = [&] {
    reason = errno == ENOENT || errno == ENOTDIR ? "not found" : std::string("cannot open: ") + std::strerror(errno);
    return -1;
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return cannot_open();
  if (reason = RefusalOf(st.st_mode); !reason.empty()) return -1;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return cannot_open();
  if (::fstat(fd, &st) != 0) {
    reason = std::string("cannot open: ") + std::strerror(errno);
  } else if (reason = RefusalOf(st.st_mode); reason.empty() && static_cast<uint64_t>(st.st_size) > max_bytes) {
    reason = "is larger than " + ByteSizeText(max_bytes);
  }
  if (!reason.empty()) {
    ::close(fd);
    return -1;
  }
  size = static_cast<uint64_t>(st.st_size);
  return fd;
}

// Reads the whole file into `out`, a string or a byte vector, straight into
// its bytes: sized once from the file's size and read in as few calls as the
// system allows. A file that turns out longer (one that grows, or one whose
// size the system does not know, such as /proc) grows it as it comes, and at
// most max_bytes + 1 bytes are read, so it stays bounded too.
template <typename Buffer>
bool ReadInto(const std::filesystem::path& path, Buffer& out, uint64_t max_bytes, std::string* error) {
  out.clear();
  const auto fail = [&](std::string reason) {
    out.clear();
    if (error) *error = std::move(reason);
    return false;
  };
  std::string reason;
  uint64_t expected = 0;
  const int fd = OpenRegular(path, max_bytes, expected, reason);
  if (fd < 0) return fail(std::move(reason));
  const auto close_and_fail = [&](std::string reason) {
    ::close(fd);
    return fail(std::move(reason));
  };
  // One byte more than the bound tells a file over it.
  const uint64_t limit = max_bytes == UINT64_MAX ? max_bytes : max_bytes + 1;
  try {
    out.resize(static_cast<size_t>(expected));
    size_t total = 0;
    for (;;) {
      if (total == out.size()) {
        if (total >= limit) return close_and_fail("is larger than " + ByteSizeText(max_bytes));
        // As long as the file said (or longer): a small read tells whether
        // it ends here before anything grows.
        char probe[4096];
        const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof probe, limit - total));
        const ssize_t n = ::read(fd, probe, want);
        if (n < 0) {
          if (errno == EINTR) continue;
          return close_and_fail(std::string("cannot read: ") + std::strerror(errno));
        }
        if (n == 0) break;
        out.insert(out.end(), probe, probe + n);
        total += static_cast<size_t>(n);
        // Read on straight into the room the growth made.
        out.resize(static_cast<size_t>(std::min<uint64_t>(out.capacity(), limit)));
        continue;
      }
      const ssize_t n = ::read(fd, out.data() + total, out.size() - total);
      if (n < 0) {
        if (errno == EINTR) continue;
        return close_and_fail(std::string("cannot read: ") + std::strerror(errno));
      }
      if (n == 0) break;  // shorter than it said
      total += static_cast<size_t>(n);
    }
    out.resize(total);
  } catch (const std::bad_alloc&) {
    return close_and_fail("cannot read: the file is too large to hold in memory");
  }
  ::close(fd);
  return true;
}

}  // namespace

bool ReadFileWhole(const std::filesystem::path& path, std::string& out, uint64_t max_bytes, std::string* error) {
  return ReadInto(path, out, max_bytes, error);
}

bool ReadFileWhole(const std::filesystem::path& path, std::vector<uint8_t>& out, uint64_t max_bytes,
                   std::string* error) {
  return ReadInto(path, out, max_bytes, error);
}

int OpenFileToRead(const std::filesystem::path& path, uint64_t max_bytes, uint64_t& size, std::string* error) {
  std::string reason;
  const int fd = OpenRegular(path, max_bytes, size, reason);
  if (fd < 0 && error) *error = std::move(reason);
  return fd;
}

}  // namespace fsv
