// The launcher's zip reader for update archives: the central directory
// listed, single entries extracted (stored or DEFLATE, inflated with zlib
// into a buffer that grows as the output comes, so a size the directory
// merely claims is never allocated up front) and checked against their
// CRC-32. An archive file stays open and is read by position: opening reads
// its end record and central directory, and an entry's data is read when the
// entry is, a piece at a time, so an unpacking holds one entry's bytes and
// one piece of its input, never the whole archive. No ZIP64, encryption or
// split archives: those are refused with a short English text. Used on the
// update worker thread only; an archive object is never shared.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fsv/inflate.h"

namespace launcher {

struct ZipEntry {
  std::string name;  // raw name bytes; folders end in "/"
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t size = 0;
  uint64_t local_header_offset = 0;
};

class ZipArchive {
 public:
  std::vector<ZipEntry> entries;

  ZipArchive() = default;
  ZipArchive(ZipArchive&& other) noexcept;
  ZipArchive& operator=(ZipArchive&& other) noexcept;
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;
  ~ZipArchive();

  bool Open(const std::filesystem::path& path, std::string& error);
  // Opens an archive already in memory (the same checks as Open).
  bool OpenBytes(std::vector<uint8_t> bytes, std::string& error);
  // `bytes` ends holding the entry's bytes; reuse it across entries. A deflated
  // entry claiming more than 1032 times its compressed size (more than
  // DEFLATE can express) is refused as damaged before anything is inflated.
  bool Read(const ZipEntry& entry, fsv::UninitBytes& bytes, std::string& error);
  // The archive's size in bytes.
  uint64_t size() const { return size_; }

 private:
  // Reads `length` bytes at `offset` of the archive: the bytes read (fewer at
  // its end), or -1 with errno set.
  int64_t ReadAt(uint64_t offset, void* out, size_t length) const;
  // Lists the central directory from `tail`, the archive from `tail_offset` on.
  bool Parse(const uint8_t* tail, uint64_t tail_offset, std::string& error);
  void Close();

  std::vector<uint8_t> data_;  // an archive opened in memory
  int fd_ = -1;                // an archive file, read by position
  uint64_t size_ = 0;
  fsv::UninitBytes input_;  // one piece of a deflated entry's input
};

}  // namespace launcher
