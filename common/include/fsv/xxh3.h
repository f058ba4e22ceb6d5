// 64-bit XXH3: the key of pipelines, stored records, guest pages and texture data.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace fsv {

uint64_t Xxh3(const void* data, size_t size);
uint64_t Xxh3(const void* data, size_t size, uint64_t seed);
// 16 upper-case hexadecimal digits, as replacement file names carry a hash.
std::string HashHex16(uint64_t hash);

// The same hash over pieces given one after the other (seed 0): the digest
// equals Xxh3 of their concatenation.
class Xxh3Stream {
 public:
  Xxh3Stream();
  ~Xxh3Stream();
  Xxh3Stream(const Xxh3Stream&) = delete;
  Xxh3Stream& operator=(const Xxh3Stream&) = delete;
  void Reset();
  void Update(const void* data, size_t size);
  uint64_t Digest() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace fsv
