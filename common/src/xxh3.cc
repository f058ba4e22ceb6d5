#include "fsv/xxh3.h"

#include <xxhash.h>

#include <cstdio>

namespace fsv {

uint64_t Xxh3(const void* data, size_t size) { return XXH3_64bits(data, size); }
uint64_t Xxh3(const void* data, size_t size, uint64_t seed) {
  return XXH3_64bits_withSeed(data, size, seed);
}
std::string HashHex16(uint64_t hash) {
  char text[17];
  std::snprintf(text, sizeof(text), "%016llX", static_cast<unsigned long long>(hash));
  return text;
}

}  // namespace fsv
