// Inflation (zlib) for every reader of compressed data from outside: the
// update archives, the game's chunked files and archives. The output either
// fills a window of fixed size or grows as it is produced up to a bound, so a
// size a file merely claims is never allocated up front. Work is done in
// slices, between which a cancel flag is checked. No shared state.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace fsv {

// An allocator whose value-less construction leaves the bytes unset, so a
// vector's resize does not zero memory that is written next anyway (an
// inflated update entry of tens of megabytes was zero-filled first).
template <typename T>
struct UninitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <typename U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Bytes that grow without zero-filling: for output that is written over
// whole, such as inflated data.
using UninitBytes = std::vector<uint8_t, UninitAllocator<uint8_t>>;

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
// beyond `max_size` bytes. Room already reserved in `out` is used first, so a
// caller that knows the size reserves it and the output never moves.
InflateResult InflateGrowing(std::span<const uint8_t> in, StreamFormat format, size_t max_size,
                             std::vector<uint8_t>& out, const std::atomic<bool>* cancel = nullptr);
InflateResult InflateGrowing(std::span<const uint8_t> in, StreamFormat format, size_t max_size, UninitBytes& out,
                             const std::atomic<bool>* cancel = nullptr);

// Reads the next piece of a stream's input into `buffer`: how many bytes it
// put there, 0 when the input has ended, or a negative number when it could
// not be read (the source keeps the reason).
using InflateSource = std::function<int64_t(std::span<uint8_t> buffer)>;

// InflateGrowing with the input read in pieces by `source` into `buffer`,
// reused for every piece, so a stream read from a file is never held whole.
// A source that fails ends the inflation as kTruncated.
InflateResult InflateGrowing(const InflateSource& source, std::span<uint8_t> buffer, StreamFormat format,
                             size_t max_size, UninitBytes& out, const std::atomic<bool>* cancel = nullptr);

}  // namespace fsv
