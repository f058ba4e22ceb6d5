#include "launcher/zip_archive.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "fsv/crc32.h"
#include "fsv/file_write.h"
#include "fsv/inflate.h"

namespace launcher {
namespace {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

constexpr uint64_t kMaxDeflateRatio = 1032;
// Without ZIP64 an archive's offsets are 32 bits: it ends soon after 4 GiB.
constexpr uint64_t kMaxArchiveBytes = uint64_t{4} << 30;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
// A deflated entry's input is read in pieces of this size.
constexpr size_t kInputPiece = 1 << 20;

// The text of an archive the reader refused to open, from the file reader's reason.
std::string OpenErrorText(const std::string& reason) {
  // A file that opened but could not be read is not called "not a zip archive".
  if (reason == "not found" || reason == "is a folder" || reason.rfind("cannot open", 0) == 0)
    return "cannot open the archive";
  if (reason.rfind("is ", 0) == 0) return "the archive " + reason;  // not a regular file, or over the bound
  return "cannot read the archive (" + reason + ")";
}

// The text of a read of the archive that failed with `code`, or (0) ended
// early: the file changed after it was opened.
std::string ReadErrorText(int code) {
  return std::string("cannot read the archive (cannot read: ") +
         (code ? std::strerror(code) : "the file ended early") + ")";
}

}  // namespace

ZipArchive::ZipArchive(ZipArchive&& other) noexcept
    : entries(std::move(other.entries)),
      data_(std::move(other.data_)),
      fd_(std::exchange(other.fd_, -1)),
      size_(std::exchange(other.size_, 0)),
      input_(std::move(other.input_)) {}

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
  if (this != &other) {
    Close();
    entries = std::move(other.entries);
    data_ = std::move(other.data_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
    input_ = std::move(other.input_);
  }
  return *this;
}

ZipArchive::~ZipArchive() { Close(); }

void ZipArchive::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
  data_.clear();
}

int64_t ZipArchive::ReadAt(uint64_t offset, void* out, size_t length) const {
  if (fd_ < 0) {
    if (offset >= data_.size()) return 0;
    const size_t n = std::min<uint64_t>(length, data_.size() - offset);
    if (n != 0) std::memcpy(out, data_.data() + offset, n);  // an empty entry may have no buffer
    return static_cast<int64_t>(n);
  }
  auto* p = static_cast<uint8_t*>(out);
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd_, p + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool ZipArchive::Open(const std::filesystem::path& path, std::string& error) {
  Close();
  entries.clear();
  std::string reason;
  uint64_t size = 0;
  const int fd = fsv::OpenFileToRead(path, kMaxArchiveBytes, size, &reason);
  if (fd < 0) {
    error = OpenErrorText(reason);
    return false;
  }
  if (size < 22) {
    // Too short for an end record, or of a size the system does not tell
    // (/proc): read whole, as far as it goes.
    ::close(fd);
    std::vector<uint8_t> bytes;
    if (!fsv::ReadFileWhole(path, bytes, kMaxArchiveBytes, &reason)) {
      error = OpenErrorText(reason);
      return false;
    }
    return OpenBytes(std::move(bytes), error);
  }
  fd_ = fd;
  size_ = size;
  // The end record and the longest comment it may have.
  const size_t tail_size = static_cast<size_t>(std::min<uint64_t>(size, 22 + 65535));
  std::vector<uint8_t> tail(tail_size);
  const int64_t got = ReadAt(size - tail_size, tail.data(), tail_size);
  if (got != static_cast<int64_t>(tail_size)) {
    error = ReadErrorText(got < 0 ? errno : 0);
    Close();
    return false;
  }
  if (!Parse(tail.data(), size - tail_size, error)) {
    Close();
    return false;
  }
  return true;
}

bool ZipArchive::OpenBytes(std::vector<uint8_t> bytes, std::string& error) {
  Close();
  entries.clear();
  data_ = std::move(bytes);
  size_ = data_.size();
  if (size_ < 22) {
    error = "not a zip archive";
    return false;
  }
  return Parse(data_.data(), 0, error);
}

// Finds the end record in `tail`, the archive's bytes from `tail_offset` to
// its end (at least the last 65557), and lists the central directory.
// Offsets are the archive's own throughout.
bool ZipArchive::Parse(const uint8_t* tail, uint64_t tail_offset, std::string& error) {
  const uint64_t size = size_;
  // The end record: nearest the end of the file, at most a 65535-byte comment.
  uint64_t end = UINT64_MAX;
  for (uint64_t step = 0; step < 65536; ++step) {
    if (size - 22 < step) break;
    const uint64_t at = size - 22 - step;
    if (at < tail_offset) break;
    if (Le32(tail + (at - tail_offset)) == kEndSignature) {
      end = at;
      break;
    }
  }
  if (end == UINT64_MAX) {
    error = "not a zip archive";
    return false;
  }
  const uint8_t* record = tail + (end - tail_offset);
  const uint16_t count = Le16(record + 10);
  const uint32_t dir_size = Le32(record + 12);
  const uint32_t dir_offset = Le32(record + 16);
  if (count == 0xFFFF || dir_offset == 0xFFFFFFFFu || static_cast<uint64_t>(dir_offset) + dir_size > end) {
    error = "unsupported zip archive (ZIP64)";
    return false;
  }
  // The directory, from its offset up to the end record: in the tail, or
  // read from before it.
  const uint8_t* dir = nullptr;
  std::vector<uint8_t> before;
  if (dir_offset >= tail_offset) {
    dir = tail + (dir_offset - tail_offset);
  } else {
    before.resize(static_cast<size_t>(end - dir_offset));
    const int64_t got = ReadAt(dir_offset, before.data(), before.size());
    if (got != static_cast<int64_t>(before.size())) {
      error = ReadErrorText(got < 0 ? errno : 0);
      return false;
    }
    dir = before.data();
  }
  uint64_t pos = dir_offset;
  for (uint32_t i = 0; i < count; ++i) {
    if (pos + 46 > end || Le32(dir + (pos - dir_offset)) != kCentralSignature) {
      error = "damaged zip archive";
      return false;
    }
    const uint8_t* h = dir + (pos - dir_offset);
    ZipEntry entry;
    const uint16_t flags = Le16(h + 8);
    entry.method = Le16(h + 10);
    entry.crc32 = Le32(h + 16);
    const uint32_t compressed = Le32(h + 20);
    const uint32_t uncompressed = Le32(h + 24);
    const uint16_t name_length = Le16(h + 28);
    const uint16_t extra_length = Le16(h + 30);
    const uint16_t comment_length = Le16(h + 32);
    const uint32_t offset = Le32(h + 42);
    if (pos + 46 + name_length > end) {
      error = "damaged zip archive";
      return false;
    }
    entry.name.assign(reinterpret_cast<const char*>(h + 46), name_length);
    if ((flags & 1) || compressed == 0xFFFFFFFFu || uncompressed == 0xFFFFFFFFu ||
        offset == 0xFFFFFFFFu) {
      error = "unsupported zip entry (encrypted or ZIP64): " + entry.name;
      return false;
    }
    entry.compressed_size = compressed;
    entry.size = uncompressed;
    entry.local_header_offset = offset;
    entries.push_back(std::move(entry));
    pos += 46ull + name_length + extra_length + comment_length;
  }
  return true;
}

bool ZipArchive::Read(const ZipEntry& entry, fsv::UninitBytes& bytes, std::string& error) {
  const auto damaged = [&] {
    error = "damaged zip archive: " + entry.name;
    return false;
  };
  const auto unreadable = [&](int code) {
    error = ReadErrorText(code);
    return false;
  };
  const uint64_t p = entry.local_header_offset;
  if (p + 30 > size_) return damaged();
  uint8_t local[30];
  const int64_t got_local = ReadAt(p, local, sizeof local);
  if (got_local < 0) return unreadable(errno);
  if (got_local != static_cast<int64_t>(sizeof local) || Le32(local) != kLocalSignature) return damaged();
  const uint64_t start = p + 30 + Le16(local + 26) + Le16(local + 28);
  if (start + entry.compressed_size > size_) return damaged();
  if (entry.compressed_size >= (1ull << 31) || entry.size >= (1ull << 31)) return damaged();
  // DEFLATE cannot expand a byte into more than 1032: a larger claim is a lie
  // that would only make the output grow for nothing.
  if (entry.method == 8 && entry.size > entry.compressed_size * kMaxDeflateRatio) return damaged();
  const size_t compressed = static_cast<size_t>(entry.compressed_size);
  switch (entry.method) {
    case 8: {
      // The output grows as it comes, up to the size the directory gives.
      // Room for that size is taken up front, so growing never moves what
      // came already (an update then holds one entry, never a second copy);
      // memory is only touched as the output arrives (the buffer is not
      // zero-filled first), so a directory that lies about the size costs
      // address space, not memory.
      if (bytes.capacity() < entry.size + 1) {
        bytes.clear();
        bytes.shrink_to_fit();
        bytes.reserve(static_cast<size_t>(entry.size) + 1);
      }
      fsv::InflateResult result;
      int read_error = 0;
      if (fd_ < 0) {
        result = fsv::InflateGrowing({data_.data() + start, compressed}, fsv::StreamFormat::kRawDeflate,
                                     static_cast<size_t>(entry.size), bytes);
      } else {
        // The input a piece at a time, read where the entry's data lies.
        input_.resize(std::min(compressed, kInputPiece));
        size_t consumed = 0;
        const auto source = [&](std::span<uint8_t> buffer) -> int64_t {
          const size_t want = std::min(buffer.size(), compressed - consumed);
          if (want == 0) return 0;
          const int64_t n = ReadAt(start + consumed, buffer.data(), want);
          if (n < 0) {
            read_error = errno ? errno : EIO;
            return -1;
          }
          consumed += static_cast<size_t>(n);
          return n;
        };
        result = fsv::InflateGrowing(source, {input_.data(), input_.size()}, fsv::StreamFormat::kRawDeflate,
                                     static_cast<size_t>(entry.size), bytes);
      }
      if (read_error != 0) return unreadable(read_error);
      if (result != fsv::InflateResult::kOk || bytes.size() != entry.size) return damaged();
      break;
    }
    case 0: {
      if (entry.compressed_size != entry.size) return damaged();
      bytes.clear();  // growing an empty buffer copies nothing
      bytes.resize(compressed);
      const int64_t got = ReadAt(start, bytes.data(), compressed);
      if (got < 0) return unreadable(errno);
      if (got != static_cast<int64_t>(compressed)) return damaged();
      break;
    }
    default:
      error = "unsupported compression in " + entry.name;
      return false;
  }
  if (fsv::Crc32(bytes.data(), bytes.size(), 0) != entry.crc32) {
    error = "damaged zip archive (CRC): " + entry.name;
    return false;
  }
  return true;
}

}  // namespace launcher
