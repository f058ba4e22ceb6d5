#include "fsv/crc32.h"

#include <zlib.h>

#include <string>

namespace fsv {

uint32_t Crc32(const void* data, size_t size, uint32_t previous) {
  uLong crc = previous;
  auto* p = static_cast<const Bytef*>(data);
  // zlib takes a 32-bit length; feed large buffers in pieces.
  while (size > 0) {
    uInt chunk = size > 0x40000000u ? 0x40000000u : static_cast<uInt>(size);
    crc = crc32(crc, p, chunk);
    p += chunk;
    size -= chunk;
  }
  return static_cast<uint32_t>(crc);
}

uint32_t Crc32Raw(const void* data, size_t size) {
  // zlib inverts on entry and exit; the raw register with initial value
  // 0xFFFFFFFF and no final inversion is the inverse of the finished value.
  return ~Crc32(data, size, 0);
}

uint32_t NameKey(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'A' && u <= 'Z') c = static_cast<char>(u - 'A' + 'a');
  }
  return Crc32Raw(lower.data(), lower.size());
}

}  // namespace fsv
