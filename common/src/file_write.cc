#include "fsv/file_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cerrno>
#include <cstring>

namespace fsv {

std::filesystem::path TemporaryNameFor(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  unsigned n = counter.fetch_add(1, std::memory_order_relaxed);
  std::filesystem::path tmp = target;
  tmp += "." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp";
  return tmp;
}

namespace {

// "<name>.<pid>-<n>.tmp": the pid of the writer that made it, or 0.
pid_t WriterOfTemporary(const std::string& entry, const std::string& name) {
  if (entry.size() <= name.size() + 5 || entry.compare(0, name.size(), name) != 0 || entry[name.size()] != '.')
    return 0;
  if (entry.compare(entry.size() - 4, 4, ".tmp") != 0) return 0;
  const std::string middle = entry.substr(name.size() + 1, entry.size() - name.size() - 5);
  const size_t dash = middle.find('-');
  if (dash == 0 || dash == std::string::npos || dash + 1 == middle.size()) return 0;
  long long pid = 0;
  for (size_t i = 0; i < middle.size(); ++i) {
    if (i == dash) continue;
    if (middle[i] < '0' || middle[i] > '9') return 0;
    if (i < dash) {
      pid = pid * 10 + (middle[i] - '0');
      if (pid > INT32_MAX) return 0;
    }
  }
  return static_cast<pid_t>(pid);
}

// Removes the temporary files of earlier writers of `target` that are no
// longer running (killed before they could rename or remove them). Files of
// live writers, this process's among them, are left alone.
void RemoveStaleTemporaries(const std::filesystem::path& target) {
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  const std::string name = target.filename().string();
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* e = ::readdir(dir)) {
    const pid_t pid = WriterOfTemporary(e->d_name, name);
    if (pid <= 0 || pid == ::getpid()) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(::dirfd(dir), e->d_name, 0);
  }
  ::closedir(dir);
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

}  // namespace

WriteResult WriteFileWhole(const std::filesystem::path& target, std::string_view bytes) {
  WriteResult result;
  RemoveStaleTemporaries(target);
  const std::filesystem::path tmp = TemporaryNameFor(target);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    result.error = "cannot create " + tmp.string() + ": " + std::strerror(errno);
    return result;
  }
  const auto fail = [&](const char* what, const std::filesystem::path& subject) {
    result.error = std::string(what) + " " + subject.string() + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return result;
  };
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
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail("cannot replace", target);
  if (!SyncFolder(target)) {
    result.error = "cannot flush the folder of " + target.string() + ": " + std::strerror(errno);
    return result;
  }
  result.ok = true;
  return result;
}

namespace {

// Reads the whole file into `out`, a string or a byte vector. POSIX calls, so
// a failed read keeps the system's reason.
template <typename Buffer>
bool ReadInto(const std::filesystem::path& path, Buffer& out, std::string* error) {
  const auto fail = [&](std::string reason) {
    if (error) *error = std::move(reason);
    return false;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return fail("not found");
    return fail(std::string("cannot open: ") + std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return fail(std::string("cannot open: ") + std::strerror(e));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail("is a folder");
  }
  out.clear();
  try {
    if (S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    char chunk[1 << 16];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        const int e = errno;
        ::close(fd);
        return fail(std::string("cannot read: ") + std::strerror(e));
      }
      out.insert(out.end(), chunk, chunk + n);
    }
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return fail("cannot read: the file is too large to hold in memory");
  }
  ::close(fd);
  return true;
}

}  // namespace

bool ReadFileWhole(const std::filesystem::path& path, std::string& out, std::string* error) {
  return ReadInto(path, out, error);
}

bool ReadFileWhole(const std::filesystem::path& path, std::vector<uint8_t>& out, std::string* error) {
  return ReadInto(path, out, error);
}

}  // namespace fsv
