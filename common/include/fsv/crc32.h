// CRC-32 (reflected polynomial 0xEDB88320), the one implementation both
// programs use. Backed by zlib, which is as fast as this machine gets.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace fsv {

// The finished CRC-32, as zlib's crc32() and every archive format give it
// (initial 0xFFFFFFFF, final inversion). `previous` continues a running value.
uint32_t Crc32(const void* data, size_t size, uint32_t previous = 0);
inline uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t previous = 0) {
  return Crc32(bytes.data(), bytes.size(), previous);
}
inline uint32_t Crc32(std::string_view text, uint32_t previous = 0) {
  return Crc32(text.data(), text.size(), previous);
}

// The raw register: initial value 0xFFFFFFFF and no final inversion, the form
// the game uses for the keys of its scripts, globals and screen elements.
uint32_t Crc32Raw(const void* data, size_t size);

// The game's name key: the raw CRC-32 of the ASCII-lower-cased name.
uint32_t NameKey(std::string_view name);

}  // namespace fsv
