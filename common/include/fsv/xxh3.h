// 64-bit XXH3: the key of pipelines, stored records, guest pages and texture data.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace fsv {

uint64_t Xxh3(const void* data, size_t size);
uint64_t Xxh3(const void* data, size_t size, uint64_t seed);
// 16 upper-case hexadecimal digits, as replacement file names carry a hash.
std::string HashHex16(uint64_t hash);

}  // namespace fsv
