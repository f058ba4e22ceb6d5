#include "launcher/content/iso_extraction.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "posix_file.h"

namespace launcher {

namespace fs = std::filesystem;

namespace {

std::atomic<testing::ExtractionWriteFn> g_write{nullptr};

ssize_t WritePiece(int fd, const void* data, size_t size) {
  testing::ExtractionWriteFn fn = g_write.load();
  return fn ? fn(fd, data, size) : ::write(fd, data, size);
}

// Writes all of `size` bytes; returns 0 or the error code.
int WriteAll(int fd, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = WritePiece(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno ? errno : EIO;
    }
    if (n == 0) return ENOSPC;  // a write that makes no progress: the disk is full
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Copies `size` bytes from `in` at `offset` to the end of `out` inside the
// kernel, without passing them through our buffer. Returns the bytes copied
// (fewer at the end of the image) or -1 with errno set.
int64_t CopyRange(int in, uint64_t offset, int out, size_t size) {
  loff_t at = static_cast<loff_t>(offset);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::copy_file_range(in, &at, out, nullptr, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? static_cast<int64_t>(done) : -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

// Errors of an in-kernel copy that mean the target could not take the bytes.
bool TargetError(int code) {
  return code == ENOSPC || code == EDQUOT || code == EFBIG || code == EROFS || code == EBADF;
}

// The name an existing file is kept under while the run that replaces it is
// not yet complete.
fs::path AsideName(const fs::path& destination) {
  fs::path aside = destination;
  aside += ".launcher-original";
  return aside;
}

}  // namespace

namespace testing {
void SetExtractionWrite(ExtractionWriteFn fn) { g_write.store(fn); }
}  // namespace testing

struct IsoExtraction::RunRecord {
  fs::path part_file;                                // being written, if any
  std::vector<fs::path> moved;                       // moved into place by this run
  std::vector<std::pair<fs::path, fs::path>> kept;   // (destination, original kept aside)
};

std::string ExtractionErrorText(int code) {
  std::string text;
  if (code == kErrorEndOfFile) {
    text = "Reached the end of the file.";
  } else if (code > 0) {
    char buffer[256];
    const char* s = strerror_r(code, buffer, sizeof buffer);
    if (s && std::strncmp(s, "Unknown error", 13) != 0) text = s;
  }
  if (text.empty()) return "Error " + std::to_string(code);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == '.'))
    text.pop_back();
  return text;
}

std::vector<DiscFile> ExtractionOrder(const std::vector<DiscFile>& files) {
  std::vector<DiscFile> sorted = files;
  std::stable_sort(sorted.begin(), sorted.end(), [](const DiscFile& a, const DiscFile& b) {
    bool ax = IsTopLevelDefaultXex(a.path), bx = IsTopLevelDefaultXex(b.path);
    if (ax != bx) return bx;  // default.xex after every other file
    if (ax) return false;
    return a.offset < b.offset;
  });
  return sorted;
}

fs::path PathInside(const fs::path& target, const std::string& image_path) {
  if (image_path.empty() || image_path.front() == '/') return {};
  fs::path out = target;
  size_t start = 0;
  while (start <= image_path.size()) {
    size_t slash = image_path.find('/', start);
    if (slash == std::string::npos) slash = image_path.size();
    std::string part = image_path.substr(start, slash - start);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos) return {};
    out /= part;
    start = slash + 1;
  }
  return out;
}

uint64_t DiskFreeSpace(const fs::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

IsoExtraction::~IsoExtraction() { Cancel(); }

void IsoExtraction::Start(const fs::path& image, const DiscImage& listing, const fs::path& target) {
  cancel_.store(true);
  if (thread_.joinable()) thread_.join();
  cancel_.store(false);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    progress_ = Snapshot{};
    progress_.state = State::Running;
    progress_.total = listing.total;
  }
  thread_ = std::thread(&IsoExtraction::Run, this, image, listing, target);
}

IsoExtraction::Snapshot IsoExtraction::Progress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return progress_;
}

void IsoExtraction::Cancel() {
  cancel_.exchange(true);
  if (thread_.joinable()) thread_.join();
}

void IsoExtraction::Fail(const std::string& path, int code) { FailWithText(path, ExtractionErrorText(code)); }

void IsoExtraction::FailWithText(const std::string& path, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  progress_.state = State::Failed;
  progress_.failed_path = path;
  progress_.message = text;
}

void IsoExtraction::RollBack(RunRecord& record, const DiscImage& listing, const fs::path& target) {
  std::error_code ec;
  if (!record.part_file.empty()) fs::remove(record.part_file, ec);
  record.part_file.clear();
  for (const fs::path& moved : record.moved) fs::remove(moved, ec);
  // Put back what this run replaced, so a cancelled reinstall leaves the
  // installation as it was.
  for (const auto& [destination, aside] : record.kept) fs::rename(aside, destination, ec);
  for (auto it = listing.directories.rbegin(); it != listing.directories.rend(); ++it) {
    fs::path dir = PathInside(target, *it);
    if (dir.empty()) continue;
    if (fs::is_directory(fs::symlink_status(dir, ec)) && fs::is_empty(dir, ec)) fs::remove(dir, ec);
  }
  record = RunRecord{};
}

// Every failure rolls back before it is recorded, so a snapshot that shows
// Failed or Cancelled always finds the folder as it was before the run.
void IsoExtraction::Run(fs::path image, DiscImage listing, fs::path target) {
  const std::vector<DiscFile> files = ExtractionOrder(listing.files);
  int error = 0;
  detail::PosixFile in = detail::PosixFile::OpenRead(image, /*sequential=*/true, &error);
  const std::string image_text = image.string();
  if (!in.ok()) {
    Fail(image_text, error);
    return;
  }
  std::error_code ec;
  fs::create_directories(target, ec);
  for (const std::string& dir : listing.directories) {
    fs::path p = PathInside(target, dir);
    if (!p.empty()) fs::create_directories(p, ec);
  }
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kPieceSize]);
  RunRecord record;
  // Copy inside the kernel where the file systems allow it (as cp does); a
  // test's write seam asks for the buffered path.
  bool in_kernel = g_write.load() == nullptr;

  for (const DiscFile& file : files) {
    const fs::path destination = PathInside(target, file.path);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      progress_.current_file = file.path;
    }
    if (destination.empty()) {
      // Every path is checked when the image is listed; a listing from
      // elsewhere may still name a place outside the game data folder.
      RollBack(record, listing, target);
      FailWithText(file.path, "The path leaves the game data folder");
      return;
    }
    fs::path part = destination;
    part += ".part";
    fs::create_directories(destination.parent_path(), ec);
    int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
      int code = errno;
      RollBack(record, listing, target);
      Fail(destination.string(), code);
      return;
    }
    record.part_file = part;
    ::posix_fadvise(out, 0, 0, POSIX_FADV_SEQUENTIAL);
    uint64_t left = file.size;
    uint64_t at = file.offset;
    while (left > 0) {
      if (cancel_.load()) {
        ::close(out);
        RollBack(record, listing, target);
        std::lock_guard<std::mutex> lock(mutex_);
        progress_.state = State::Cancelled;
        return;
      }
      size_t piece = static_cast<size_t>(std::min<uint64_t>(left, kPieceSize));
      if (in_kernel) {
        int64_t got = CopyRange(in.fd(), at, out, piece);
        if (got < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
          // This pair of file systems cannot copy in the kernel: read and
          // write through the buffer from here on.
          in_kernel = false;
          continue;
        }
        if (got != static_cast<int64_t>(piece)) {
          int code = got < 0 ? errno : kErrorEndOfFile;
          ::close(out);
          RollBack(record, listing, target);
          Fail(got < 0 && TargetError(code) ? destination.string() : image_text, code);
          return;
        }
      } else {
        int64_t got = in.ReadAt(at, buffer.get(), piece);
        if (got != static_cast<int64_t>(piece)) {
          int code = got < 0 ? errno : kErrorEndOfFile;
          ::close(out);
          RollBack(record, listing, target);
          Fail(image_text, code);
          return;
        }
        if (int code = WriteAll(out, buffer.get(), piece); code != 0) {
          ::close(out);
          RollBack(record, listing, target);
          Fail(destination.string(), code);
          return;
        }
      }
      left -= piece;
      at += piece;
      std::lock_guard<std::mutex> lock(mutex_);
      progress_.done += piece;
    }
    if (::close(out) != 0) {
      int code = errno;
      RollBack(record, listing, target);
      Fail(destination.string(), code);
      return;
    }
    // Keep an existing file aside until the run has succeeded.
    bool had_original = fs::exists(fs::symlink_status(destination, ec)) &&
                        !fs::is_directory(fs::symlink_status(destination, ec));
    if (had_original) {
      fs::path aside = AsideName(destination);
      fs::remove(aside, ec);
      fs::rename(destination, aside, ec);
      if (ec) {
        RollBack(record, listing, target);
        Fail(destination.string(), ec.value());
        return;
      }
      record.kept.emplace_back(destination, aside);
    }
    fs::rename(part, destination, ec);
    if (ec) {
      RollBack(record, listing, target);
      Fail(destination.string(), ec.value());
      return;
    }
    record.part_file.clear();
    record.moved.push_back(destination);
  }
  for (const auto& kept : record.kept) fs::remove(kept.second, ec);
  std::lock_guard<std::mutex> lock(mutex_);
  progress_.current_file.clear();
  progress_.state = State::Done;
}

}  // namespace launcher
