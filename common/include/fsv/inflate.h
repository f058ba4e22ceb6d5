// Inflation (zlib) for every reader of compressed data from outside: the
// update archives, the game's chunked files and archives. The output either
// fills a window of fixed size or grows as it is produced up to a bound, so a
// size a file merely claims is never allocated up front. Work is done in
// slices, between which a cancel flag is checked. No shared state.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace fsv {

enum class InflateResult {
  kOk,         // the stream ended within the room given
  kTooLong,    // the room was full before the stream ended (nothing beyond was written)
  kTruncated,  // the input ended inside the stream
  kDamaged,    // not a valid stream
  kCancelled,  // the cancel flag was set
};

enum class StreamFormat { kRawDeflate, kZlib };

// Inflates into `window`; `produced` is the number of bytes written.
InflateResult InflateIntoWindow(std::span<const uint8_t> in, StreamFormat format, std::span<uint8_t> window,
                                size_t& produced, const std::atomic<bool>* cancel = nullptr);

// Inflates into `out` (replaced), which grows as the output comes and never
// beyond `max_size` bytes.
InflateResult InflateGrowing(std::span<const uint8_t> in, StreamFormat format, size_t max_size,
                             std::vector<uint8_t>& out, const std::atomic<bool>* cancel = nullptr);

}  // namespace fsv
