#include "os/sha256.h"

#include <openssl/evp.h>

#include "os/library.h"

namespace os {
namespace {

// libcrypto is loaded on the first hash, not linked: the programs hash only
// while installing or updating, and loading it cost 2 ms at every start.
struct CryptoApi {
  EVP_MD_CTX* (*ctx_new)() = nullptr;
  void (*ctx_free)(EVP_MD_CTX*) = nullptr;
  const EVP_MD* (*sha256)() = nullptr;
  int (*init)(EVP_MD_CTX*, const EVP_MD*, ENGINE*) = nullptr;
  int (*update)(EVP_MD_CTX*, const void*, size_t) = nullptr;
  int (*final)(EVP_MD_CTX*, unsigned char*, unsigned int*) = nullptr;
  bool ready = false;
};

// Null when libcrypto is missing or lacks a call: every hash then fails.
const CryptoApi* Crypto() {
  // Kept loaded until the process ends, as a linked library would be.
  static Library& library = *new Library;
  static const CryptoApi api = [] {
    CryptoApi a;
    if (!library.Load("libcrypto.so.3", LibraryPlace::kSystem)) return a;
    a.ready = library.Bind("EVP_MD_CTX_new", a.ctx_new) && library.Bind("EVP_MD_CTX_free", a.ctx_free) &&
              library.Bind("EVP_sha256", a.sha256) && library.Bind("EVP_DigestInit_ex", a.init) &&
              library.Bind("EVP_DigestUpdate", a.update) && library.Bind("EVP_DigestFinal_ex", a.final);
    return a;
  }();
  return api.ready ? &api : nullptr;
}

}  // namespace

Sha256::Sha256() {
  const CryptoApi* api = Crypto();
  EVP_MD_CTX* ctx = api ? api->ctx_new() : nullptr;
  context_ = ctx;
  ok_ = ctx != nullptr && api->init(ctx, api->sha256(), nullptr) == 1;
}

Sha256::~Sha256() {
  if (context_) Crypto()->ctx_free(static_cast<EVP_MD_CTX*>(context_));
}

bool Sha256::Update(const void* data, size_t size) {
  if (!ok_) return false;
  if (size == 0) return true;
  ok_ = Crypto()->update(static_cast<EVP_MD_CTX*>(context_), data, size) == 1;
  return ok_;
}

bool Sha256::Finish(std::array<uint8_t, 32>& digest) {
  if (!ok_) return false;
  unsigned int length = 0;
  ok_ = Crypto()->final(static_cast<EVP_MD_CTX*>(context_), digest.data(), &length) == 1 &&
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
