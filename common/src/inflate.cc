#include "fsv/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <type_traits>

namespace fsv {
namespace {

// Output handed to zlib at a time, so the cancel flag is seen often.
constexpr size_t kSlice = 1 << 20;

class Inflater {
 public:
  explicit Inflater(StreamFormat format) {
    ok_ = inflateInit2(&z_, format == StreamFormat::kZlib ? MAX_WBITS : -MAX_WBITS) == Z_OK;
  }
  ~Inflater() {
    if (ok_) inflateEnd(&z_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  bool ok() const { return ok_; }
  // Every byte of the input given so far was taken.
  bool InputUsedUp() const { return z_.avail_in == 0 && left_over_ == 0; }
  void SetInput(std::span<const uint8_t> in) {
    z_.next_in = const_cast<Bytef*>(in.data());
    z_.avail_in = static_cast<uInt>(std::min<size_t>(in.size(), UINT32_MAX));
    left_over_ = in.size() - z_.avail_in;
  }
  // Inflates into [out, out + room); returns zlib's status and adds what was
  // written to `produced`.
  int Step(uint8_t* out, size_t room, size_t& produced) {
    if (z_.avail_in == 0 && left_over_ > 0) {
      const size_t more = std::min<size_t>(left_over_, UINT32_MAX);
      z_.avail_in = static_cast<uInt>(more);
      left_over_ -= more;
    }
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(std::min(room, kSlice));
    const uInt before = z_.avail_out;
    const int status = inflate(&z_, Z_NO_FLUSH);
    produced += before - z_.avail_out;
    return status;
  }
 private:
  z_stream z_{};
  size_t left_over_ = 0;  // input beyond what one zlib call takes
  bool ok_ = false;
};

// What a zlib status other than Z_OK means. Output room is always given, so
// Z_BUF_ERROR (no progress possible) means the input ran out.
InflateResult Classify(int status) {
  if (status == Z_STREAM_END) return InflateResult::kOk;
  if (status == Z_BUF_ERROR) return InflateResult::kTruncated;
  return InflateResult::kDamaged;
}

bool Cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

}  // namespace

InflateResult InflateIntoWindow(std::span<const uint8_t> in, StreamFormat format, std::span<uint8_t> window,
                                size_t& produced, const std::atomic<bool>* cancel) {
  produced = 0;
  Inflater inflater(format);
  if (!inflater.ok()) return InflateResult::kDamaged;
  inflater.SetInput(in);
  for (;;) {
    if (Cancelled(cancel)) return InflateResult::kCancelled;
    if (produced == window.size()) {
      // The window is full: the stream must end here without another byte.
      uint8_t probe = 0;
      size_t extra = 0;
      const int status = inflater.Step(&probe, 1, extra);
      if (extra > 0) return InflateResult::kTooLong;
      if (status == Z_OK) continue;  // input used up without output: look again
      return Classify(status);
    }
    const int status = inflater.Step(window.data() + produced, window.size() - produced, produced);
    if (status != Z_OK) return Classify(status);
  }
}

namespace {

// The growing inflation for either kind of vector. Growth zero-fills a plain
// vector's new bytes, so it doubles from 64 KiB and a stream that stops early
// has touched little; an unset vector grows at once into the room reserved
// (nothing is written until zlib writes it). `refill(inflater)` is asked for
// more input whenever the inflater has taken all it was given; it returns
// false when the input could not be read.
template <typename Bytes, typename Refill>
InflateResult Grow(StreamFormat format, size_t max_size, Bytes& out, const std::atomic<bool>* cancel,
                   Refill&& refill) {
  constexpr bool kUnset = std::is_same_v<Bytes, UninitBytes>;
  out.clear();
  Inflater inflater(format);
  if (!inflater.ok()) return InflateResult::kDamaged;
  // One byte past the bound, so a stream that goes on beyond it is seen.
  const size_t limit = max_size == SIZE_MAX ? max_size : max_size + 1;
  size_t produced = 0;
  InflateResult result = InflateResult::kOk;
  for (;;) {
    if (Cancelled(cancel)) {
      result = InflateResult::kCancelled;
      break;
    }
    if (produced == out.size()) {
      if (out.size() >= limit) {
        result = InflateResult::kTooLong;
        break;
      }
      size_t next = std::max<size_t>(out.size() * 2, 1 << 16);
      if (kUnset && out.capacity() > out.size()) next = std::max(next, out.capacity());
      out.resize(std::min(limit, next));
    }
    if (inflater.InputUsedUp() && !refill(inflater)) {
      result = InflateResult::kTruncated;
      break;
    }
    const int status = inflater.Step(out.data() + produced, out.size() - produced, produced);
    if (status == Z_OK) continue;
    result = Classify(status);
    break;
  }
  if (result == InflateResult::kOk && produced > max_size) result = InflateResult::kTooLong;
  out.resize(std::min(produced, max_size));
  return result;
}

}  // namespace

// The input given whole, once.
struct WholeInput {
  std::span<const uint8_t> in;
  bool given = false;
  bool operator()(Inflater& inflater) {
    if (!given) inflater.SetInput(in);
    given = true;
    return true;
  }
};

InflateResult InflateGrowing(std::span<const uint8_t> in, StreamFormat format, size_t max_size,
                             std::vector<uint8_t>& out, const std::atomic<bool>* cancel) {
  return Grow(format, max_size, out, cancel, WholeInput{in});
}

InflateResult InflateGrowing(std::span<const uint8_t> in, StreamFormat format, size_t max_size, UninitBytes& out,
                             const std::atomic<bool>* cancel) {
  return Grow(format, max_size, out, cancel, WholeInput{in});
}

InflateResult InflateGrowing(const InflateSource& source, std::span<uint8_t> buffer, StreamFormat format,
                             size_t max_size, UninitBytes& out, const std::atomic<bool>* cancel) {
  bool ended = false;
  return Grow(format, max_size, out, cancel, [&](Inflater& inflater) {
    if (ended) return true;  // nothing more: zlib tells a stream cut short
    const int64_t n = source(buffer);
    if (n < 0) return false;
    if (n == 0) ended = true;
    inflater.SetInput(buffer.first(static_cast<size_t>(n)));
    return true;
  });
}

}  // namespace fsv
