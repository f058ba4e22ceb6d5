// Big-endian loads and stores for guest data, little-endian ones for our own
// and the PC's file formats. Every read of the console's memory or files, and
// every field of a file we define, goes through these: they hold on a host of
// either byte order and at any alignment.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fsv {

template <typename T>
inline T ByteSwap(T v) {
  if constexpr (sizeof(T) == 1) {
    return v;
  } else if constexpr (sizeof(T) == 2) {
    uint16_t u;
    std::memcpy(&u, &v, 2);
    u = __builtin_bswap16(u);
    std::memcpy(&v, &u, 2);
    return v;
  } else if constexpr (sizeof(T) == 4) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    u = __builtin_bswap32(u);
    std::memcpy(&v, &u, 4);
    return v;
  } else {
    static_assert(sizeof(T) == 8);
    uint64_t u;
    std::memcpy(&u, &v, 8);
    u = __builtin_bswap64(u);
    std::memcpy(&v, &u, 8);
    return v;
  }
}

// The value in `order` from the host's order, or back.
template <std::endian order, typename T>
inline T FromHost(T v) {
  static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
  if constexpr (order == std::endian::native) {
    return v;
  } else {
    return ByteSwap(v);
  }
}

template <typename T>
inline T LoadBE(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return FromHost<std::endian::big>(v);
}
template <typename T>
inline void StoreBE(void* p, T v) {
  v = FromHost<std::endian::big>(v);
  std::memcpy(p, &v, sizeof(T));
}
template <typename T>
inline T LoadLE(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return FromHost<std::endian::little>(v);
}
template <typename T>
inline void StoreLE(void* p, T v) {
  v = FromHost<std::endian::little>(v);
  std::memcpy(p, &v, sizeof(T));
}
// Appends `v` to a byte buffer being written, little-endian.
template <typename T>
inline void AppendLE(std::vector<uint8_t>& out, T v) {
  const size_t at = out.size();
  out.resize(at + sizeof(T));
  StoreLE(out.data() + at, v);
}
inline void AppendBytes(std::vector<uint8_t>& out, const void* data, size_t size) {
  if (size == 0) return;
  const size_t at = out.size();
  out.resize(at + size);
  std::memcpy(out.data() + at, data, size);
}

inline uint16_t LoadBE16(const void* p) { return LoadBE<uint16_t>(p); }
inline uint32_t LoadBE32(const void* p) { return LoadBE<uint32_t>(p); }
inline uint64_t LoadBE64(const void* p) { return LoadBE<uint64_t>(p); }
inline float LoadBEFloat(const void* p) { return LoadBE<float>(p); }
inline void StoreBE16(void* p, uint16_t v) { StoreBE(p, v); }
inline void StoreBE32(void* p, uint32_t v) { StoreBE(p, v); }
inline void StoreBE64(void* p, uint64_t v) { StoreBE(p, v); }
inline void StoreBEFloat(void* p, float v) { StoreBE(p, v); }

}  // namespace fsv
