// The update archive reader: the directory, then every entry read.
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/zip_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  launcher::ZipArchive archive;
  std::string error;
  if (!archive.OpenBytes(std::vector<uint8_t>(data, data + size), error)) return 0;
  fsv::UninitBytes bytes;
  for (const launcher::ZipEntry& entry : archive.entries) {
    if (archive.Read(entry, bytes, error) && bytes.size() != entry.size) __builtin_trap();
  }
  return 0;
}
