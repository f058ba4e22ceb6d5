#include "os/sha256.h"

#include <openssl/evp.h>

namespace os {

Sha256::Sha256() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  context_ = ctx;
  ok_ = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

bool Sha256::Update(const void* data, size_t size) {
  if (!ok_) return false;
  if (size == 0) return true;
  ok_ = EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data, size) == 1;
  return ok_;
}

bool Sha256::Finish(std::array<uint8_t, 32>& digest) {
  if (!ok_) return false;
  unsigned int length = 0;
  ok_ = EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest.data(), &length) == 1 &&
        length == digest.size();
  const bool done = ok_;
  ok_ = false;  // a finished context takes no more data
  return done;
}

std::string HexLower(const std::array<uint8_t, 32>& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (uint8_t b : digest) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

}  // namespace os
