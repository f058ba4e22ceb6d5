// What the interception's inline path for state setters reads and writes of
// the state tracker: a setter that wrote nothing, or one packet of a few
// registers that all changed (the usual setters), is followed by the call
// wrapper compiled into the game's code without a call into the library; any
// other setter calls CaptureLeanSetter.
//
// Threads: the game's render thread, as the state tracker.
#pragma once
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "fsv/endian.h"
#include "state/guest_reads.h"
#include "state/run_words.h"

namespace native_x_renderer {

inline constexpr uint32_t kRegisterCount = 0x5003;

// Run kinds of the register-write runs.
inline constexpr uint32_t kRunGuestOrder = 1;
inline constexpr uint32_t kRunHostOrder = 2;

// What each register is, for the per-write tests: one load answers them all.
inline constexpr uint8_t kClassTracked = 1;   // in a tracked device range
inline constexpr uint8_t kClassBoolLoop = 2;  // a boolean or loop constant
inline constexpr uint8_t kClassFetch = 4;     // a fetch constant

// Registers a setter's packet is compared and copied in at once: the mirror
// and the register classes have as many words past the register space, so
// that those reads stay inside them (guest memory reaches past its end too).
inline constexpr uint32_t kSetterPad = 8;

class StateTracker;

// A setter's packets when they are one type-0 packet of 1 to 32 consecutive
// registers inside the register space that fills [from, to) exactly: its
// first register, count and values (in guest memory); count 0 otherwise.
struct SetterPacket {
  uint32_t reg = 0;
  uint32_t count = 0;
  const uint8_t* data = nullptr;
};
[[gnu::always_inline]] inline SetterPacket DecodeSetterPacket(const uint8_t* base, uint32_t from, uint32_t to) {
  constexpr uint32_t kMost = 32;
  const uint32_t size = to - from;
  // [from, to) lies in guest memory (no wrap) and on one side of 0xE0000000.
  if (to <= from || size > 4 * (kMost + 1) || (from < 0xE0000000u && to > 0xE0000000u)) return {};
  const uint8_t* const packet = base + from + (from >= 0xE0000000u ? 0x1000u : 0u);
  const uint32_t header = fsv::LoadBE<uint32_t>(packet);
  const uint32_t count = ((header >> 16) & 0x3FFF) + 1, reg = header & 0x7FFF;
  // A zero word is padding to the packet reader, not a packet of register 0;
  // a packet of another type, or of one register written again and again,
  // is not one.
  if (header == 0 || (header & 0xC0008000u) != 0 || 4 * (count + 1) != size || reg + count > kRegisterCount) return {};
  return {reg, count, packet + 4};
}

// The four 32-bit words of `x`, each byte-swapped (SSE2: no byte shuffle).
[[gnu::always_inline]] inline __m128i ByteSwapWords(__m128i x) {
  const __m128i halves = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(halves, 0xB1), 0xB1);
}

struct LeanGate {
  StateTracker* tracker = nullptr;
  // The byte offset of the command-buffer write pointer in the device.
  uint32_t write_pointer_offset = 0;
  // The guest device of the last call that took one.
  uint32_t last_device = 0;
  // The tracker has read the device's whole shadow state once.
  uint8_t initialised = 0;
  // An inline draw waits for its commit: the next device call hands it over.
  uint8_t held = 0;
  // The tracker keeps its runs and no host register file (the renderer
  // alone): a capture ends once it recorded.
  uint8_t runs_only = 1;
  // The tracker's guest-order mirror, its register classes (both padded),
  // its runs, the position of the final run begun by a recorded write (-1:
  // none) and its two change flags.
  uint32_t* mirror = nullptr;
  const uint8_t* classes = nullptr;
  RunWords* runs = nullptr;
  int64_t* last_run = nullptr;
  bool* tracked_changed = nullptr;
  bool* bool_loop_changed = nullptr;

  // The device's write pointer (the address the next word is written at).
  uint32_t WritePointer(const uint8_t* base, uint32_t device) const {
    return GuestWord(base, device + write_pointer_offset) + 4;
  }

  // Records a packet of at most eight registers, none a fetch constant,
  // whose values are all equal to the mirror's (nothing to record) or all
  // differ from them, as the recording of its writes would: the mirror takes
  // the values, and the runs one run of them, or the final run grows by them
  // when it goes on right before the packet's first register. False, with
  // nothing done, for any other packet (the tracker's own capture takes it).
  [[gnu::always_inline]] bool RecordWholePacket(const SetterPacket& p) {
    const uint32_t count = p.count, reg = p.reg;
    if (count - 1 > 7 || !runs_only) return false;
    uint64_t eight;
    std::memcpy(&eight, classes + reg, 8);
    eight &= ~0ull >> (64 - 8 * count);
    eight |= eight >> 32;
    eight |= eight >> 16;
    const uint8_t packet_classes = uint8_t(eight | (eight >> 8));
    if (packet_classes & kClassFetch) return false;
    uint32_t* const m = mirror + reg;
    auto words = [](const void* at) __attribute__((always_inline)) {
      return _mm_loadu_si128(static_cast<const __m128i*>(at));
    };
    // Eight words of each side compared: guest memory and the padded mirror
    // reach past the packet's end.
    const __m128i d0 = words(p.data), d1 = words(p.data + 16);
    const uint32_t all = (1u << count) - 1;
    const uint32_t equal = (uint32_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(d0, words(m))))) |
                            uint32_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(d1, words(m + 4))))) << 4) &
                           all;
    if (equal == all) return true;
    if (equal != 0) return false;
    RunWords& r = *runs;
    const size_t start = r.size();
    r.resize(start + count + 2);
    uint32_t* const w = r.data();
    uint32_t* out;
    const int64_t last = *last_run;
    const uint32_t n = last >= 0 ? w[last] & 0xFFFFFF : 0;
    if (last >= 0 && size_t(last) + 2 + n == start && w[last + 1] + n == reg && n <= 0xFFFFFF - count) {
      w[last] = (kRunHostOrder << 24) | (n + count);
      out = w + start;
    } else {
      w[start] = (kRunHostOrder << 24) | count;
      w[start + 1] = reg;
      out = w + start + 2;
      *last_run = int64_t(start);
    }
    if (count >= 4) {
      // Two stores of four words a side, overlapping when fewer than eight.
      const __m128i tail = words(p.data + 4 * (count - 4));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(m), d0);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(m + count - 4), tail);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), ByteSwapWords(d0));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + count - 4), ByteSwapWords(tail));
    } else {
      for (uint32_t k = 0; k < count; ++k) {
        uint32_t raw;
        std::memcpy(&raw, p.data + 4 * k, 4);
        m[k] = raw;
        out[k] = __builtin_bswap32(raw);
      }
    }
    r.resize(size_t(out - w) + count);
    if (packet_classes & kClassTracked) *tracked_changed = true;
    if (packet_classes & kClassBoolLoop) *bool_loop_changed = true;
    return true;
  }
};

// The exit of a setter on the lean path whose write pointer moved from
// `start` to `end` (or of any such setter before the tracker is initialised):
// its packets recorded, as a full call frame would.
void CaptureLeanSetter(StateTracker& tracker, uint8_t id, uint32_t device, uint32_t start, uint32_t end,
                       uint8_t* base);

}  // namespace native_x_renderer
