/*
 * Wraps xxHash's 64-bit XXH3 for whole buffers and for data arriving in pieces, and prints hashes
 * as fixed-width hex. A stream uses no seed, so its digest matches the unseeded Xxh3 over the same
 * bytes.
 */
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

struct Xxh3Stream::State {
  XXH3_state_t* state = XXH3_createState();
  ~State() { XXH3_freeState(state); }
};

// A newly created state must be reset before its first update.
Xxh3Stream::Xxh3Stream() : state_(std::make_unique<State>()) { Reset(); }
Xxh3Stream::~Xxh3Stream() = default;
void Xxh3Stream::Reset() { XXH3_64bits_reset(state_->state); }
void Xxh3Stream::Update(const void* data, size_t size) { XXH3_64bits_update(state_->state, data, size); }
uint64_t Xxh3Stream::Digest() const { return XXH3_64bits_digest(state_->state); }

}  // namespace fsv
