#include "launcher/zip_archive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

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

}  // namespace

bool ZipArchive::Open(const std::filesystem::path& path, std::string& error) {
  entries.clear();
  std::vector<uint8_t> bytes;
  std::string reason;
  if (!fsv::ReadFileWhole(path, bytes, kMaxArchiveBytes, &reason)) {
    // A file that opened but could not be read is not called "not a zip archive".
    if (reason == "not found" || reason == "is a folder" || reason.rfind("cannot open", 0) == 0)
      error = "cannot open the archive";
    else if (reason.rfind("is ", 0) == 0)
      error = "the archive " + reason;  // not a regular file, or over the bound
    else
      error = "cannot read the archive (" + reason + ")";
    return false;
  }
  return OpenBytes(std::move(bytes), error);
}

bool ZipArchive::OpenBytes(std::vector<uint8_t> bytes, std::string& error) {
  entries.clear();
  data = std::move(bytes);
  const size_t size = data.size();
  if (size < 22) {
    error = "not a zip archive";
    return false;
  }
  // The end record: nearest the end of the file, at most a 65535-byte comment.
  size_t end = SIZE_MAX;
  for (size_t step = 0; step < 65536; ++step) {
    if (size - 22 < step) break;
    const size_t at = size - 22 - step;
    if (Le32(&data[at]) == kEndSignature) {
      end = at;
      break;
    }
  }
  if (end == SIZE_MAX) {
    error = "not a zip archive";
    return false;
  }
  const uint16_t count = Le16(&data[end + 10]);
  const uint32_t dir_size = Le32(&data[end + 12]);
  const uint32_t dir_offset = Le32(&data[end + 16]);
  if (count == 0xFFFF || dir_offset == 0xFFFFFFFFu ||
      static_cast<uint64_t>(dir_offset) + dir_size > end) {
    error = "unsupported zip archive (ZIP64)";
    return false;
  }
  uint64_t pos = dir_offset;
  for (uint32_t i = 0; i < count; ++i) {
    if (pos + 46 > end || Le32(&data[pos]) != kCentralSignature) {
      error = "damaged zip archive";
      return false;
    }
    const uint8_t* h = &data[pos];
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

bool ZipArchive::Read(const ZipEntry& entry, fsv::UninitBytes& bytes, std::string& error) const {
  const auto damaged = [&] {
    error = "damaged zip archive: " + entry.name;
    return false;
  };
  const uint64_t p = entry.local_header_offset;
  if (p + 30 > data.size() || Le32(&data[p]) != kLocalSignature) return damaged();
  const uint64_t start = p + 30 + Le16(&data[p + 26]) + Le16(&data[p + 28]);
  if (start + entry.compressed_size > data.size()) return damaged();
  if (entry.compressed_size >= (1ull << 31) || entry.size >= (1ull << 31)) return damaged();
  // DEFLATE cannot expand a byte into more than 1032: a larger claim is a lie
  // that would only make the output grow for nothing.
  if (entry.method == 8 && entry.size > entry.compressed_size * kMaxDeflateRatio) return damaged();
  const uint8_t* source = data.data() + start;
  switch (entry.method) {
    case 8:
      // The output grows as it comes, up to the size the directory gives.
      // Room for that size is taken up front, so growing never moves what
      // came already (an update then holds the archive and one entry, never
      // a second copy); memory is only touched as the output arrives (the
      // buffer is not zero-filled first), so a directory that lies about the
      // size costs address space, not memory.
      if (bytes.capacity() < entry.size + 1) {
        bytes.clear();
        bytes.shrink_to_fit();
        bytes.reserve(static_cast<size_t>(entry.size) + 1);
      }
      if (fsv::InflateGrowing({source, static_cast<size_t>(entry.compressed_size)}, fsv::StreamFormat::kRawDeflate,
                              static_cast<size_t>(entry.size), bytes) != fsv::InflateResult::kOk ||
          bytes.size() != entry.size)
        return damaged();
      break;
    case 0:
      if (entry.compressed_size != entry.size) return damaged();
      bytes.assign(source, source + entry.size);
      break;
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
