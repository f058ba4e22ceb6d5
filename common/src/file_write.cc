#include "fsv/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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

WriteResult WriteFileWhole(const std::filesystem::path& target, std::string_view bytes) {
  WriteResult result;
  const std::filesystem::path tmp = TemporaryNameFor(target);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    result.error = "cannot create " + tmp.string() + ": " + std::strerror(errno);
    return result;
  }
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.error = "cannot write " + tmp.string() + ": " + std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return result;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    result.error = "cannot flush " + tmp.string() + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(tmp.c_str());
    return result;
  }
  if (::close(fd) != 0) {
    result.error = "cannot close " + tmp.string() + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return result;
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    result.error = "cannot replace " + target.string() + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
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
