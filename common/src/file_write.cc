#include "fsv/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>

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

// Reads the whole file into `out`, a string or a byte vector.
template <typename Buffer>
bool ReadInto(const std::filesystem::path& path, Buffer& out, std::string* error) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    if (error) *error = "not found";
    return false;
  }
  if (std::filesystem::is_directory(status)) {
    if (error) *error = "is a folder";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  try {
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    if (error) *error = "read failed";
    return false;
  }
  if (in.bad()) {
    if (error) *error = "read failed";
    return false;
  }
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
