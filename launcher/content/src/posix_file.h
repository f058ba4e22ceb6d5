// A small owner of a POSIX file descriptor with positioned reads, so that
// several readers of one image never share a file position.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <utility>

namespace launcher::detail {

class PosixFile {
 public:
  PosixFile() = default;
  explicit PosixFile(int fd) : fd_(fd) {}
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;
  PosixFile(PosixFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  PosixFile& operator=(PosixFile&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~PosixFile() { Close(); }

  // Opens an existing file for reading; `sequential` is the access hint.
  static PosixFile OpenRead(const std::filesystem::path& path, bool sequential, int* error = nullptr) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (error) *error = errno;
      return PosixFile();
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      if (error) *error = EISDIR;
      return PosixFile();
    }
    ::posix_fadvise(fd, 0, 0, sequential ? POSIX_FADV_SEQUENTIAL : POSIX_FADV_RANDOM);
    return PosixFile(fd);
  }

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // The file's size, 0 when it cannot be read.
  uint64_t Size() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
  }

  // Reads exactly `size` bytes at `offset`. Returns the bytes read (less than
  // `size` at the end of the file) or -1 with errno set.
  int64_t ReadAt(uint64_t offset, void* out, uint64_t size) const {
    auto* p = static_cast<uint8_t*>(out);
    uint64_t got = 0;
    while (got < size) {
      ssize_t n = ::pread(fd_, p + got, size - got, static_cast<off_t>(offset + got));
      if (n < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (n == 0) break;
      got += static_cast<uint64_t>(n);
    }
    return static_cast<int64_t>(got);
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace launcher::detail
