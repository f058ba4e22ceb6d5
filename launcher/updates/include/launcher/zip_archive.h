// The launcher's zip reader for update archives: the whole file in memory,
// the central directory listed, single entries extracted (stored or DEFLATE,
// inflated with zlib into a buffer that grows as the output comes, so a size
// the directory merely claims is never allocated up front) and checked
// against their CRC-32. No ZIP64, encryption or split archives:
// those are refused with a short English text. Used on the update worker
// thread only; an archive object is never shared.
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
  std::vector<uint8_t> data;
  std::vector<ZipEntry> entries;

  bool Open(const std::filesystem::path& path, std::string& error);
  // Opens an archive already in memory (the same checks as Open).
  bool OpenBytes(std::vector<uint8_t> bytes, std::string& error);
  // `bytes` ends holding the entry's bytes; reuse it across entries. A deflated
  // entry claiming more than 1032 times its compressed size (more than
  // DEFLATE can express) is refused as damaged before anything is inflated.
  bool Read(const ZipEntry& entry, fsv::UninitBytes& bytes, std::string& error) const;
};

}  // namespace launcher
