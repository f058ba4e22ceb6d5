// SHA-256 on OpenSSL's libcrypto (loaded on the first hash), fed in
// pieces. One object per hash; not shared between threads.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace os {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // False when the provider could not be set up; every later call then fails.
  bool ok() const { return ok_; }
  bool Update(const void* data, size_t size);
  // Finishes the digest; the object cannot be fed afterwards.
  bool Finish(std::array<uint8_t, 32>& digest);

 private:
  void* context_ = nullptr;
  bool ok_ = false;
};

// 64 lower-case hexadecimal digits, high nibble first.
std::string HexLower(const std::array<uint8_t, 32>& digest);

}  // namespace os
