#include "state/state_tracker.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <string>

#include <immintrin.h>

#include "call_table.h"
#include "fsv/xxh3.h"
#include "rex/logging.h"
#include "state/guest_reads.h"

namespace native_x_renderer {
namespace {

constexpr uint32_t kMaxRange = 0x400000;  // 4 MiB

constexpr uint32_t kVgtDrawInitiator = 0x21FC;
constexpr uint32_t kVgtDmaBase = 0x21FA;
constexpr uint32_t kVgtDmaSize = 0x21FB;

constexpr uint32_t kOpDrawIndx = 0x22;
constexpr uint32_t kOpDrawIndx2 = 0x36;
constexpr uint32_t kOpSetConstant = 0x2D;
constexpr uint32_t kOpSetConstant2 = 0x55;
constexpr uint32_t kOpSetShaderConstants = 0x56;
constexpr uint32_t kOpLoadAluConstant = 0x2F;
constexpr uint32_t kOpImLoad = 0x27;
constexpr uint32_t kOpImLoadImmediate = 0x2B;
constexpr uint32_t kOpIndirectBuffer = 0x3F;

bool IsExcluded(uint32_t reg) {
  return reg == 0x2180 || reg == 0x2181 || reg == 0x2182 || reg == 0x2102;
}

uint32_t SetConstantBase(uint32_t type) {
  switch (type) {
    case 0: return 0x4000;
    case 1: return 0x4800;
    case 2: return 0x4900;
    case 3: return 0x4908;
    case 4: return 0x2000;
    default: return 0;
  }
}

bool InFloat(uint32_t r) { return r >= 0x4000 && r <= 0x47FF; }
bool InBoolLoop(uint32_t r) { return r >= 0x4900 && r <= 0x4927; }
bool InFetch(uint32_t r) { return r >= 0x4800 && r <= 0x48BF; }

// Whether the `n` (at most 16) mirror words at `a` equal the guest words at
// `b`: inline, where a call to memcmp cost more than the compare (a draw
// compares a few chunks of 16 words). Word by word: the game has usually just
// written these constants a word at a time, and a wider load of words still
// on their way to the cache waits for them.
[[gnu::always_inline]] inline bool SameWords(const uint32_t* a, const uint8_t* b, uint32_t n) {
  uint32_t diff = 0;
  if (n == 16) {
    for (uint32_t k = 0; k < 16; ++k) {
      uint32_t w;
      std::memcpy(&w, b + 4 * k, 4);
      diff |= a[k] ^ w;
    }
    return diff == 0;
  }
  for (uint32_t k = 0; k < n; ++k) {
    uint32_t w;
    std::memcpy(&w, b + 4 * k, 4);
    diff |= a[k] ^ w;
  }
  return diff == 0;
}

// Whether the `n` bytes (a multiple of 4) at `saved` (16-byte aligned) and
// `b` are equal: inline, 16 bytes a step with no early exit. Every draw
// compares the device's register blocks and its boolean and loop constants
// with their saved copies (several hundred bytes, nearly always equal), where
// the library's memcmp cost more in its call and its exits than in the
// compare. The aligned side is read by the exclusive or itself, one
// instruction fewer a step, and the differences of a 64-byte step gather as
// a tree into two sums, not as a chain of four.
// The words from `i` to `n` (both multiples of 4) of two byte ranges,
// exclusive-ored together: 0 when they are equal.
[[gnu::always_inline]] inline uint32_t TailDiff(const uint8_t* a, const uint8_t* b, size_t i, size_t n) {
  uint32_t rest = 0;
  for (; i + 4 <= n; i += 4) {
    uint32_t x, y;
    std::memcpy(&x, a + i, 4);
    std::memcpy(&y, b + i, 4);
    rest |= x ^ y;
  }
  return rest;
}

[[gnu::always_inline]] inline bool SameBytesNarrow(const uint8_t* saved, const uint8_t* b, size_t n) {
  size_t i = 0;
  auto diff = [&](size_t at) __attribute__((always_inline)) {
    return _mm_xor_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(saved + at)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at)));
  };
  __m128i d0 = _mm_setzero_si128(), d1 = d0;
  for (; i + 64 <= n; i += 64) {
    d0 = _mm_or_si128(d0, _mm_or_si128(diff(i), diff(i + 16)));
    d1 = _mm_or_si128(d1, _mm_or_si128(diff(i + 32), diff(i + 48)));
  }
  for (; i + 16 <= n; i += 16) d0 = _mm_or_si128(d0, diff(i));
  const uint32_t rest = TailDiff(saved, b, i, n);
  return rest == 0 && _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(d0, d1), _mm_setzero_si128())) == 0xFFFF;
}
// The saved copies come from operator new, aligned as SameBytes needs.
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 16);

// The same with 32 bytes a step, on processors that have AVX2 (nearly all
// that run the game): half the steps of every draw's compares.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i Diff32(const uint8_t* a, const uint8_t* b) {
  return _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)));
}
[[gnu::target("avx2")]] bool SameBytesWide(const uint8_t* saved, const uint8_t* b, size_t n) {
  size_t i = 0;
  __m256i d0 = _mm256_setzero_si256(), d1 = d0;
  for (; i + 64 <= n; i += 64) {
    d0 = _mm256_or_si256(d0, Diff32(saved + i, b + i));
    d1 = _mm256_or_si256(d1, Diff32(saved + i + 32, b + i + 32));
  }
  if (i + 32 <= n) {
    d0 = _mm256_or_si256(d0, Diff32(saved + i, b + i));
    i += 32;
  }
  __m128i d = _mm_or_si128(_mm256_castsi256_si128(_mm256_or_si256(d0, d1)),
                           _mm256_extracti128_si256(_mm256_or_si256(d0, d1), 1));
  if (i + 16 <= n) {
    d = _mm_or_si128(d, _mm_xor_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(saved + i)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))));
    i += 16;
  }
  const uint32_t rest = TailDiff(saved, b, i, n);
  return rest == 0 && _mm_testz_si128(d, d);
}

const bool g_avx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

[[gnu::always_inline]] inline bool SameBytes(const uint8_t* saved, const uint8_t* b, size_t n) {
  return g_avx2 ? SameBytesWide(saved, b, n) : SameBytesNarrow(saved, b, n);
}

// Consecutive registers that RecordBlock takes: all in the register space,
// none a fetch constant (whose writes are noted one by one).
bool IsPlainBlock(uint32_t reg, uint32_t count) {
  return reg + count <= kRegisterCount &&
         (reg + count <= kFetchConstantBase || reg >= kFetchConstantBase + kFetchConstantCount);
}

// Skip-constants: a packet whose registers all lie in the float constants, or
// all in the boolean and loop constants, is left to the device's shadow blocks.
[[gnu::always_inline]] inline bool AllConstants(uint32_t first, uint32_t count) {
  if (count == 0) return false;
  uint32_t last = first + count - 1;
  return (InFloat(first) && InFloat(last)) || (InBoolLoop(first) && InBoolLoop(last));
}

// Calls f(position, length) for each run of set bits of `mask`, positions
// counted from the most significant bit (bit 63 is position 0), in order.
template <typename F>
[[gnu::always_inline]] inline void ForEachRunFromTop(uint64_t mask, F&& f) {
  uint32_t i = 0;
  while (i < 64) {
    uint64_t rest = mask << i;
    if (rest == 0) return;
    i += static_cast<uint32_t>(std::countl_zero(rest));
    // The shifted-in low bits are zero, so the run of ones stops at bit 0.
    uint32_t n = static_cast<uint32_t>(std::countl_zero(~(mask << i)));
    f(i, n);
    i += n;
  }
}

std::atomic<bool> g_logged_d88{false};
std::atomic<bool> g_logged_d77{false};

}  // namespace

void ApplyRegisterWrites(const uint32_t* words, size_t count, uint32_t* registers) {
  if (count < 2) return;
  size_t pos = 0;
  while (pos + 2 <= count) {
    const uint32_t header = words[pos];
    const uint32_t n = header & 0xFFFFFF;
    const uint32_t reg = words[pos + 1];
    const size_t values = pos + 2;
    // The values the words hold, and only those that land in the register file.
    size_t take = std::min<size_t>(n, count - values);
    take = reg < kRegisterCount ? std::min<size_t>(take, kRegisterCount - reg) : 0;
    if (take != 0) {
      const uint32_t* from = words + values;
      uint32_t* to = registers + reg;
      if ((header >> 24) == kRunGuestOrder) {
        for (size_t i = 0; i < take; ++i) to[i] = __builtin_bswap32(from[i]);
      } else {
        std::memcpy(to, from, 4 * take);
      }
    }
    pos = values + n;
  }
}

bool DeviceLayoutComplete(const Profile& p, std::string_view name) {
  struct Field {
    const char* name;
    bool missing;
  };
  const Field fields[] = {
      {"command_buffer_write", p.command_buffer_write == -1},
      {"vs_constants_dirty", p.vs_constants_dirty == -1},
      {"ps_constants_dirty", p.ps_constants_dirty == -1},
      {"fetch_constants_dirty", p.fetch_constants_dirty == -1},
      {"fetch_dirty_slot0_bit", p.fetch_dirty_slot0_bit < 31 || p.fetch_dirty_slot0_bit > 63},
      {"fetch_constants", p.fetch_constants == -1},
      {"vs_float_constants", p.vs_float_constants == -1},
      {"ps_float_constants", p.ps_float_constants == -1},
      {"bool_loop_constants", p.bool_loop_constants == -1},
  };
  std::string missing;
  for (const Field& f : fields) {
    if (!f.missing) continue;
    if (!missing.empty()) missing += ", ";
    missing += f.name;
  }
  if (missing.empty()) return true;
  CORE_LOG_WARN("[native_x_renderer] {}: the profile's device layout lacks {}; off", name,
                missing);
  return false;
}

// Recording writes: a value that differs from the mirror updates the mirror and
// goes into the runs, extending the run last started by a recorded write when
// that run is still the final one and ends right before the register.
//
// A batch reserves three words per write it may record up front (the runs
// grow without zero-filling) and keeps the open run's position, value count
// and the register that would extend it in locals, writing the run's header
// when the run closes, so a write costs a mirror compare and a few stores with
// no chain through memory from one write to the next; Finish cuts the runs to
// what was written.
struct StateTracker::Writes {
  [[gnu::always_inline]] Writes(StateTracker& tracker, size_t most)
      : t(tracker), mirror(tracker.mirror_.get()), classes(tracker.register_class_.get()) {
    const size_t size = t.runs_.size();
    if (t.last_run_ >= 0) {
      const size_t last = static_cast<size_t>(t.last_run_);
      const uint32_t n = t.runs_[last] & 0xFFFFFF;
      if (last + 2 + n == size) {
        at = last;
        count = n;
        next = t.runs_[last + 1] + n;
      }
    }
    t.runs_.resize(size + 3 * most);
    runs = t.runs_.data();
    end = size;
  }
  // The register's class, or 0 for a register beyond the register space
  // (whose writes are ignored).
  uint8_t Class(uint32_t reg) const { return reg < kRegisterCount ? classes[reg] : 0; }
  // Records the n writes source(0) ... source(n - 1) gives, each a (register,
  // value) pair. The batch's fields live in locals for the loop: the stores
  // into the mirror and the runs could otherwise alias them, and every write
  // would reload them.
  template <typename Source>
  [[gnu::always_inline]] void RecordAll(uint32_t n, Source&& source) {
    uint32_t* const m = mirror;
    uint32_t* const r = runs;
    size_t e = end, a = at;
    uint32_t c = count, nx = next;
    uint8_t ch = changed;
    for (uint32_t i = 0; i < n; ++i) {
      const auto [reg, value] = source(i);
      if (reg >= kRegisterCount) continue;
      const uint32_t guest = __builtin_bswap32(value);
      if (m[reg] == guest) continue;
      m[reg] = guest;
      if (c != 0 && reg == nx && c < 0xFFFFFF) {
        r[e++] = value;
        ++c;
        ++nx;
      } else {
        if (c != 0) r[a] = (kRunHostOrder << 24) | c;
        a = e;
        r[e + 1] = reg;
        r[e + 2] = value;
        e += 3;
        c = 1;
        nx = reg + 1;
      }
      ch |= classes[reg];
    }
    end = e;
    at = a;
    count = c;
    next = nx;
    changed = ch;
  }
  [[gnu::always_inline]] void Record(uint32_t reg, uint32_t value) {
    RecordAll(1, [&](uint32_t) { return std::pair{reg, value}; });
  }
  // Records a packet's writes of `n` consecutive registers from `reg`, the
  // values at `data` in guest order; the registers lie below kRegisterCount
  // and none is a fetch constant (the caller checks). The same runs as
  // RecordAll, made a stretch of changed registers at a time: a value is
  // compared with the mirror as it stands in guest memory, and a stretch
  // decides once whether it extends the open run. This is the setters' path,
  // so it is kept to a few instructions a register.
  [[gnu::always_inline]] void RecordBlock(uint32_t reg, const uint8_t* data, uint32_t n) {
    uint32_t* m = mirror + reg;
    uint32_t* const m_end = m + n;
    const uint8_t* cls = classes + reg;
    uint32_t* const r = runs;
    size_t e = end, a = at;
    uint32_t c = count, nx = next;
    uint8_t ch = changed;
    while (m != m_end) {
      uint32_t raw;
      std::memcpy(&raw, data, 4);
      if (*m == raw) {
        ++m, ++cls, data += 4;
        continue;
      }
      const uint32_t first = reg + static_cast<uint32_t>(m - (mirror + reg));
      // A run's count has 24 bits; a stretch adds at most what is left.
      if (c == 0 || first != nx || c > 0xFFFFFF - static_cast<uint32_t>(m_end - m)) {
        if (c != 0) r[a] = (kRunHostOrder << 24) | c;
        a = e;
        r[e + 1] = first;
        e += 2;
        c = 0;
      }
      uint32_t* out = r + e;
      uint32_t* const stretch = out;
      for (;;) {
        *m++ = raw;
        *out++ = __builtin_bswap32(raw);
        ch |= *cls++;
        data += 4;
        if (m == m_end) break;
        std::memcpy(&raw, data, 4);
        if (*m == raw) break;
      }
      const uint32_t length = static_cast<uint32_t>(out - stretch);
      e += length;
      c += length;
      nx = first + length;
    }
    end = e;
    at = a;
    count = c;
    next = nx;
    changed = ch;
  }
  [[gnu::always_inline]] void Close() {
    if (count != 0) runs[at] = (kRunHostOrder << 24) | count;
  }
  [[gnu::always_inline]] void Finish() {
    Close();
    t.runs_.resize(end);
    if (count != 0) t.last_run_ = static_cast<int64_t>(at);
    if (changed & kClassTracked) t.tracked_changed_ = true;
    if (changed & kClassBoolLoop) t.bool_loop_changed_ = true;
  }

  StateTracker& t;
  uint32_t* mirror;
  const uint8_t* classes;
  uint32_t* runs = nullptr;
  size_t end = 0;
  size_t at = 0;       // header of the open run
  uint32_t count = 0;  // its value count; 0: no run is open
  uint32_t next = 0;   // the register that would extend it
  uint8_t changed = 0;  // classes of the registers whose value changed
};

// A write of a call that does not draw: a fetch constant it writes becomes an
// override (the write itself is recorded as any other).
[[gnu::always_inline]] inline void StateTracker::NoteCallWrite(const Writes& writes, uint32_t reg, uint32_t value) {
  if (writes.Class(reg) & kClassFetch) {
    uint32_t k = reg - kFetchConstantBase;
    fetch_override_.set(k);
    fetch_override_value_[k] = value;
  }
}

StateTracker::StateTracker(const Profile& profile)
    : profile_(profile),
      host_(new uint32_t[kRegisterCount]()),
      mirror_(new uint32_t[kRegisterCount + kSetterPad]()) {
  gate_.tracker = this;
  gate_.write_pointer_offset = static_cast<uint32_t>(profile_.command_buffer_write);
  gate_.mirror = mirror_.get();
  gate_.runs = &runs_;
  gate_.last_run = &last_run_;
  gate_.tracked_changed = &tracked_changed_;
  gate_.bool_loop_changed = &bool_loop_changed_;
  frames_.reserve(16);
  runs_.reserve(4096);
  for (const RegisterBlock& block : profile_.register_blocks) {
    if (block.register_count == 0) continue;
    TrackedRun run{0, 0, 0};
    bool open = false;
    for (uint32_t i = 0; i < block.register_count; ++i) {
      uint32_t reg = block.first_register + i;
      if (IsExcluded(reg) || reg >= kRegisterCount) {
        if (open) tracked_runs_.push_back(run);
        open = false;
        continue;
      }
      if (!open) {
        run = {reg, block.device_offset + 4 * i, 0};
        open = true;
      }
      ++run.count;
    }
    if (open) tracked_runs_.push_back(run);
  }
  for (uint32_t i = 0; i < tracked_runs_.size(); ++i) {
    const TrackedRun& run = tracked_runs_[i];
    uint32_t run_end = run.offset + 4 * run.count;
    if (groups_.empty()) {
      groups_.push_back({run.offset, 4 * run.count, i, 1, {}});
      continue;
    }
    DeviceGroup& g = groups_.back();
    uint32_t g_end = g.offset + g.length;
    if (run.offset < g_end || run.offset > g_end + 64) {
      groups_.push_back({run.offset, 4 * run.count, i, 1, {}});
    } else {
      g.length = std::max(g_end, run_end) - g.offset;
      ++g.run_count;
    }
  }
  for (DeviceGroup& g : groups_) g.saved.assign(g.length, 0);
  register_class_.reset(new uint8_t[kRegisterCount + kSetterPad]());
  gate_.classes = register_class_.get();
  for (const TrackedRun& run : tracked_runs_) {
    for (uint32_t i = 0; i < run.count; ++i) register_class_[run.first + i] |= kClassTracked;
  }
  for (uint32_t r = kBoolLoopBase; r < kBoolLoopBase + kBoolLoopCount; ++r) register_class_[r] |= kClassBoolLoop;
  for (uint32_t r = kFetchConstantBase; r < kFetchConstantBase + kFetchConstantCount; ++r)
    register_class_[r] |= kClassFetch;
}

StateTracker::~StateTracker() = default;

[[gnu::always_inline]] inline void StateTracker::ReadMasks(const uint8_t* base, uint32_t device, Frame& f) const {
  f.vs_dirty = GuestDword(base, device + static_cast<uint32_t>(profile_.vs_constants_dirty));
  f.ps_dirty = GuestDword(base, device + static_cast<uint32_t>(profile_.ps_constants_dirty));
  f.fetch_dirty = GuestDword(base, device + static_cast<uint32_t>(profile_.fetch_constants_dirty));
}

// The packet reader, inline in a call's exit (which reads a draw's packets
// every time); ReadPackets is the same out of line.
[[gnu::always_inline]] inline void StateTracker::ReadPacketsInline(const uint8_t* base, uint32_t start, uint32_t end,
                                                                   Packets& out, bool inside_indirect,
                                                                   bool skip_constants, bool copy_microcode) const {
  if (!GuestRangeValid(start, static_cast<uint64_t>(end) - start)) {
    out.complete = 0;
    return;
  }
  uint32_t pos = start;
  // Words of the range itself. The range lies in guest memory; unless it
  // straddles 0xE0000000, where host offsets jump by a page, one offset serves
  // every word of it.
  const bool straddles = start < 0xE0000000u && end > 0xE0000000u;
  const uint8_t* host = base + (start >= 0xE0000000u ? 0x1000u : 0u);
  // Inline at every use: a call for each word cost more than the read.
  auto word = [&](uint32_t address) __attribute__((always_inline)) {
    return straddles ? GuestWord(base, address) : fsv::LoadBE<uint32_t>(host + address);
  };
  while (end - pos >= 4) {
    uint32_t header = word(pos);
    if (header == 0) {
      pos += 4;
      continue;
    }
    uint32_t type = header >> 30;
    uint32_t size_words = 1;
    uint32_t count = 0;
    if (type == 0 || type == 3) {
      count = ((header >> 16) & 0x3FFF) + 1;
      size_words = 1 + count;
    } else if (type == 1) {
      size_words = 3;
    }
    if (static_cast<uint64_t>(size_words) * 4 > end - pos) {
      out.complete = 0;
      return;
    }
    uint32_t data = pos + 4;
    if (type == 0) {
      uint32_t reg = header & 0x7FFF;
      bool one = (header >> 15) & 1;
      if (!(skip_constants && AllConstants(reg, one ? 1 : count))) {
        for (uint32_t i = 0; i < count; ++i) {
          out.writes.emplace_back(one ? reg : reg + i, word(data + 4 * i));
        }
      }
    } else if (type == 1) {
      out.writes.emplace_back(header & 0x7FF, word(data));
      out.writes.emplace_back((header >> 11) & 0x7FF, word(data + 4));
    } else if (type == 3) {
      uint32_t opcode = (header >> 8) & 0x7F;
      bool predicated = header & 1;
      if (predicated) ++out.predicated_count;
      bool handled = !predicated || opcode == kOpDrawIndx || opcode == kOpDrawIndx2 ||
                     opcode == kOpSetConstant;
      // A draw's packets are mostly constants and the draw itself: those two
      // are told apart by plain tests, ahead of the switch's indirect jump.
      if (!handled) {
      } else if (opcode == kOpDrawIndx || opcode == kOpDrawIndx2) {
        uint32_t initiator_index = opcode == kOpDrawIndx ? 1 : 0;
        if (count > initiator_index) {
          uint32_t initiator = word(data + 4 * initiator_index);
          out.writes.emplace_back(kVgtDrawInitiator, initiator);
          if (count >= initiator_index + 3 && (initiator & 0xFF) < 64) {
            out.writes.emplace_back(kVgtDmaBase, word(data + 4 * (initiator_index + 1)));
            out.writes.emplace_back(kVgtDmaSize, word(data + 4 * (initiator_index + 2)));
          }
        }
        ++out.draw_count;
      } else if (opcode == kOpSetConstant) {
        uint32_t first = word(data);
        uint32_t reg = SetConstantBase((first >> 16) & 0xFF) + (first & 0x7FF);
        uint32_t n = count - 1;
        if (predicated) {
          for (uint32_t i = 0; i < n; ++i) {
            out.predicated_writes.emplace_back(reg + i, word(data + 4 + 4 * i));
          }
        } else if (!(skip_constants && AllConstants(reg, n))) {
          for (uint32_t i = 0; i < n; ++i) out.writes.emplace_back(reg + i, word(data + 4 + 4 * i));
        }
      } else {
        switch (opcode) {
          case kOpSetConstant2:
          case kOpSetShaderConstants: {
            uint32_t reg = word(data) & 0xFFFF;
            uint32_t n = count - 1;
            if (!(skip_constants && AllConstants(reg, n))) {
              for (uint32_t i = 0; i < n; ++i) out.writes.emplace_back(reg + i, word(data + 4 + 4 * i));
            }
            break;
          }
          case kOpLoadAluConstant: {
            if (count < 3) break;
            uint32_t address = PhysicalToGuest(word(data) & 0x1FFFFFFF);
            uint32_t second = word(data + 4);
            uint32_t reg = SetConstantBase((second >> 16) & 0xFF) + (second & 0x7FF);
            uint32_t n = word(data + 8) & 0xFFF;
            if (n && GuestRangeValid(address, 4ull * n)) {
              for (uint32_t i = 0; i < n; ++i) out.constant_loads.emplace_back(reg + i, GuestWord(base, address + 4 * i));
            }
            break;
          }
          case kOpImLoad:
          case kOpImLoadImmediate: {
            if (count < 2) break;
            uint32_t first = word(data);
            ShaderLoad load;
            load.type = first & 3;
            uint32_t size = word(data + 4) & 0xFFFF;
            load.packet_address = pos;
            if (opcode == kOpImLoad) {
              load.address = PhysicalToGuest(first & 0x1FFFFFFC);
              load.words = size;
              load.immediate = 0;
            } else {
              load.address = data + 8;
              load.words = std::min(size, count - 2);
              load.immediate = 1;
            }
            if (!GuestRangeValid(load.address, 4ull * load.words)) load.words = 0;
            if (copy_microcode) {
              load.microcode_index = static_cast<uint32_t>(out.microcode.size());
              const uint8_t* src = GuestPointer(base, load.address);
              size_t at = out.microcode.size();
              out.microcode.resize(at + load.words);
              if (load.words) std::memcpy(&out.microcode[at], src, 4ull * load.words);
            }
            out.shader_loads.push_back(load);
            break;
          }
          case kOpIndirectBuffer: {
            if (count < 2) break;
            uint32_t address = word(data);
            uint32_t size = (word(data + 4) * 4) & 0x3FFFFC;
            ++out.indirect_count;
            out.indirect_buffers.emplace_back(address, address + size);
            if (!inside_indirect) {
              uint32_t from = PhysicalToGuest(address & 0x1FFFFFFF);
              ReadPackets(base, from, from + size, out, true, skip_constants, copy_microcode);
            }
            break;
          }
          default:
            break;
        }
      }
    }
    pos += size_words * 4;
  }
}

void StateTracker::ReadPackets(const uint8_t* base, uint32_t start, uint32_t end, Packets& out,
                               bool inside_indirect, bool skip_constants, bool copy_microcode) const {
  ReadPacketsInline(base, start, end, out, inside_indirect, skip_constants, copy_microcode);
}

[[gnu::always_inline]] inline void StateTracker::ReadRange(const uint8_t* base, uint32_t from, uint32_t to,
                                                           bool skip_constants, bool copy_microcode) {
  if (to >= from && to - from < kMaxRange) {
    ReadPacketsInline(base, from, to, packets_, false, skip_constants, copy_microcode);
  } else {
    packets_.complete = 0;
  }
}

void StateTracker::EnterCall(uint8_t id, uint32_t device, uint8_t* base, bool nested) {
  frames_.push_back(Frame{});
  size_t index = frames_.size() - 1;
  if (nested) {
    if ((id != kKickSegment && id != kNewSegment) || !frames_[0].active) return;
    frames_[index].segment_read = 1;
    for (size_t i = 1; i < index; ++i) {
      if (frames_[i].segment_read) return;
    }
    Frame& outer = frames_[0];
    uint32_t w = WritePointer(base, outer.device);
    if (w >= outer.read && w - outer.read < kMaxRange) {
      ReadPackets(base, outer.read, w, packets_, false, outer.draw, true);
      outer.read = w;
    } else {
      packets_.complete = 0;
    }
    return;
  }
  const CallTableEntry& entry = kCallTable.entries[id < kCallCount ? id : 0];
  if (id < kCallCount && entry.takes_device) {
    gate_.last_device = device;
    if (id == kKickSegment || id == kNewSegment) return;
  } else if (id == kQueryIssue) {
    device = gate_.last_device;
    if (device == 0) return;
  } else {
    return;
  }
  // Filled in place: a frame built aside and copied in was read back in
  // pieces other than those it was written in, which stalls the copy.
  Frame& f = frames_[index];
  bool draws = (entry.flags & kCallDraw) != 0;
  if (draws || id == kBeginVertices || id == kBeginIndexedVertices) ReadMasks(base, device, f);
  if (id == kBeginVertices || id == kBeginIndexedVertices) {
    inline_pending_ = true;
    inline_vs_ = f.vs_dirty;
    inline_ps_ = f.ps_dirty;
    inline_fetch_ = f.fetch_dirty;
    inline_device_ = device;
    commit_pointer_ = 0;
    NoteInlineDraw();
  } else if (id == kEndVertices && inline_pending_) {
    f.vs_dirty = inline_vs_;
    f.ps_dirty = inline_ps_;
    f.fetch_dirty = inline_fetch_;
    inline_pending_ = false;
    NoteInlineDraw();
  }
  f.active = 1;
  f.draw = draws ? 1 : 0;
  f.device = device;
  f.start = f.read = WritePointer(base, device);
  packets_.Clear();
}

const StateTracker::CallRecord* StateTracker::ExitCall(uint8_t id, uint8_t* base, bool nested) {
  if (frames_.empty()) return nullptr;
  const Frame& f = frames_.back();
  if (f.segment_read && frames_.size() > 1) {
    frames_.pop_back();
    frames_[0].read = WritePointer(base, frames_[0].device);
    return nullptr;
  }
  if (nested || !f.active) {
    frames_.pop_back();
    return nullptr;
  }
  // The frame is read in place and dropped after (FinishCall adds none).
  const CallRecord* record = FinishCall(id, base, f);
  frames_.pop_back();
  return record;
}

// The outermost call's exit: reads its packets and captures the state.
const StateTracker::CallRecord* StateTracker::FinishCall(uint8_t id, uint8_t* base, const Frame& f) {
  uint32_t w = WritePointer(base, f.device);
  bool draw = f.draw;
  bool held = false;
  if ((id == kBeginVertices || id == kBeginIndexedVertices) && profile_.command_buffer_mark != -1 &&
      inline_pending_) {
    uint32_t q = GuestWord(base, f.device + static_cast<uint32_t>(profile_.command_buffer_mark));
    if (q >= w && q - w <= 0xFFFF) {
      commit_pointer_ = q;
      NoteInlineDraw();
      w = q + 4;
      draw = true;
      held = true;
    }
  }
  if (!held && !draw && compare_empty_exits_ && w == f.start && w == f.read && initialised_) {
    return nullptr;
  }
  ReadRange(base, f.read, w, draw, false);
  CaptureState(base, f, id, draw);
  FillRecord(id, draw ? 1 : 0, f.device, ToPhysical(f.start), ToPhysical(w));
  return held ? nullptr : &record_;
}

void StateTracker::FlushLeanSetter(uint32_t device, uint32_t write_pointer) {
  Frame f;
  f.active = 1;
  f.device = device;
  f.start = f.read = write_pointer;
  frames_.push_back(f);
  packets_.Clear();
}

void StateTracker::ExitWrittenLeanSetter(uint8_t id, uint32_t device, uint32_t write_pointer, uint32_t w,
                                         uint8_t* base) {
  packets_.Clear();
  if (initialised_ && CaptureRegisterPackets(base, write_pointer, w)) {
    FillRecord(id, 0, device, ToPhysical(write_pointer), ToPhysical(w));
    return;
  }
  // What FlushLeanSetter and ExitCall would do, without the frame's round
  // trip through the call stack.
  Frame f;
  f.active = 1;
  f.device = device;
  f.start = f.read = write_pointer;
  FinishCall(id, base, f);
}

// The usual setter's packets: one type-0 packet of consecutive registers,
// none a fetch constant, filling [from, to) exactly, recorded with the fewest
// steps (a setter is the most frequent call): a few registers that all
// changed (or none) as the call wrappers record them, any other such packet
// by RecordBlock. Anything else answers false before anything is recorded.
[[gnu::always_inline]] inline bool StateTracker::CaptureSetterPacket(const uint8_t* base, uint32_t from,
                                                                     uint32_t to) {
  const SetterPacket p = DecodeSetterPacket(base, from, to);
  if (p.count == 0 || !IsPlainBlock(p.reg, p.count)) return false;
  if (gate_.RecordWholePacket(p)) return true;
  Writes writes(*this, p.count);
  writes.RecordBlock(p.reg, p.data, p.count);
  writes.Finish();
  FinishCapture();
  return true;
}

void CaptureLeanSetter(StateTracker& t, uint8_t id, uint32_t device, uint32_t start, uint32_t end, uint8_t* base) {
  if (t.initialised_ && end != start && t.CaptureSetterPacket(base, start, end)) return;
  t.ExitWrittenLeanSetter(id, device, start, end, base);
}

// A setter's packets are nearly always register packets alone (types 0, 1
// and 2). Those are read and recorded here in one walk, with what the packet
// reader and the capture of a call that does not draw would do, and without
// their dispatch over every packet type. Any other packet, a cut packet or a
// range the general reader treats specially answers false before anything is
// recorded, and the general path reads the call.
bool StateTracker::CaptureRegisterPackets(const uint8_t* base, uint32_t from, uint32_t to) {
  if (to <= from || to - from >= kMaxRange) return false;
  if (from < 0xE0000000u && to > 0xE0000000u) return false;
  if (!GuestRangeValid(from, to - from)) return false;
  const uint8_t* host = base + (from >= 0xE0000000u ? 0x1000u : 0u);
  size_t most = 0;
  for (uint32_t pos = from; to - pos >= 4;) {
    const uint32_t header = fsv::LoadBE<uint32_t>(host + pos);
    const uint32_t type = header >> 30;
    if (type == 3) return false;
    const uint32_t words = header == 0 || type == 2 ? 1 : type == 1 ? 3 : ((header >> 16) & 0x3FFF) + 2;
    if (static_cast<uint64_t>(words) * 4 > to - pos) return false;
    most += header == 0 || type == 2 ? 0 : type == 1 ? 2 : words - 1;
    pos += words * 4;
  }
  Writes writes(*this, most);
  for (uint32_t pos = from; to - pos >= 4;) {
    const uint32_t header = fsv::LoadBE<uint32_t>(host + pos);
    const uint32_t type = header >> 30;
    if (header == 0 || type == 2) {
      pos += 4;
      continue;
    }
    const uint8_t* data = host + pos + 4;
    auto write = [&](uint32_t reg, uint32_t value) {
      NoteCallWrite(writes, reg, value);
      return std::pair{reg, value};
    };
    if (type == 1) {
      writes.RecordAll(2, [&](uint32_t i) {
        return write(i == 0 ? header & 0x7FF : (header >> 11) & 0x7FF, fsv::LoadBE<uint32_t>(data + 4 * i));
      });
      pos += 12;
      continue;
    }
    const uint32_t count = ((header >> 16) & 0x3FFF) + 1;
    const uint32_t reg = header & 0x7FFF;
    const uint32_t step = (header >> 15) & 1 ? 0 : 1;
    pos += 4 * (count + 1);
    // Consecutive registers that hold no fetch constant, the setters' usual
    // packet: nothing to note, no register to check one by one.
    if (step == 1 && IsPlainBlock(reg, count)) {
      writes.RecordBlock(reg, data, count);
      continue;
    }
    writes.RecordAll(count, [&](uint32_t i) { return write(reg + step * i, fsv::LoadBE<uint32_t>(data + 4 * i)); });
  }
  writes.Finish();
  FinishCapture();
  return true;
}

const StateTracker::CallRecord* StateTracker::TakeCommittedInlineDraw(uint8_t* base) {
  if (!inline_pending_ || commit_pointer_ == 0) return nullptr;
  uint32_t commit = commit_pointer_;
  inline_pending_ = false;
  commit_pointer_ = 0;
  NoteInlineDraw();
  uint32_t c = GuestWord(base, inline_device_ + static_cast<uint32_t>(profile_.command_buffer_write));
  if (c > commit && c - commit <= 0xFFFF) {
    if (!g_logged_d88.exchange(true)) {
      CORE_LOG_INFO(
          "[native_x_renderer] an inline draw was followed by {} bytes of the game's own packets "
          "before the next device call: drawn (D88)",
          c - commit);
    }
    record_.call_id = kEndVertices;
    record_.draw = 1;
    return &record_;
  }
  if (c == commit) {
    record_.call_id = kEndVertices;
    record_.draw = 1;
    return &record_;
  }
  if (!g_logged_d77.exchange(true)) {
    CORE_LOG_WARN(
        "[native_x_renderer] an inline draw was not committed before the next device call: "
        "dropped (D77)");
  }
  return nullptr;
}

bool StateTracker::LastWrite(uint32_t reg, uint32_t* value) const {
  for (auto it = packets_.writes.rbegin(); it != packets_.writes.rend(); ++it) {
    if (it->first == reg) {
      if (value) *value = it->second;
      return true;
    }
  }
  return false;
}

void StateTracker::ReadBlock(uint32_t reg, const uint8_t* device_words, uint32_t count) {
  if (reg >= kRegisterCount) return;
  count = std::min(count, kRegisterCount - reg);
  uint32_t i = 0;
  while (i < count) {
    uint32_t chunk = std::min(16u, count - i);
    if (SameWords(&mirror_[reg + i], device_words + 4 * i, chunk)) {
      i += chunk;
      continue;
    }
    // This chunk differs; the stretch goes on while the next ones do.
    uint32_t stretch_start = i;
    i += chunk;
    while (i < count) {
      chunk = std::min(16u, count - i);
      if (SameWords(&mirror_[reg + i], device_words + 4 * i, chunk)) break;
      i += chunk;
    }
    uint32_t n = i - stretch_start;
    size_t at = runs_.size();
    runs_.resize(at + 2 + n);
    runs_[at] = (kRunGuestOrder << 24) | n;
    runs_[at + 1] = reg + stretch_start;
    const uint8_t* from = device_words + 4 * stretch_start;
    if (n == 16) {
      // One dirty constant block, the usual stretch: copied inline.
      std::memcpy(&mirror_[reg + stretch_start], from, 64);
      std::memcpy(&runs_[at + 2], from, 64);
    } else {
      std::memcpy(&mirror_[reg + stretch_start], from, 4 * n);
      std::memcpy(&runs_[at + 2], from, 4 * n);
    }
  }
}

void StateTracker::LoadProgram(const uint8_t* base, const ShaderLoad& load, uint8_t id) {
  const uint32_t* words;
  if (load.microcode_index != 0xFFFFFFFFu) {
    words = packets_.microcode.data() + load.microcode_index;
  } else {
    words = reinterpret_cast<const uint32_t*>(GuestPointer(base, load.address));
  }
  size_t bytes = 4ull * load.words;
  Program* found = nullptr;
  AddressCacheEntry* address_entry = nullptr;
  if (!load.immediate) {
    uint32_t a = load.address;
    address_entry = &address_cache_[((a >> 12) ^ (a >> 4)) & 0xFF];
    if (address_entry->program && address_entry->address == a && address_entry->words == load.words &&
        (bytes == 0 || std::memcmp(address_entry->program->microcode.data(), words, bytes) == 0)) {
      found = address_entry->program;
    }
  }
  uint64_t hash = 0;
  if (!found) {
    hash = fsv::Xxh3(words, bytes);
    Program* cached = hash_cache_[hash & 0xFF];
    if (cached && cached->hash == hash && cached->microcode.size() == load.words &&
        cached->immediate == load.immediate) {
      found = cached;
    }
  }
  if (!found) {
    auto& slot = programs_[hash];
    if (!slot || slot->microcode.size() != load.words || slot->immediate != load.immediate) {
      if (slot) retired_.push_back(slot);
      auto program = std::make_shared<Program>();
      program->address = load.address;
      program->microcode.assign(words, words + load.words);
      program->hash = hash;
      program->call_id = id;
      program->packet_address = load.packet_address;
      program->immediate = load.immediate;
      slot = program;
    }
    found = slot.get();
  }
  if (load.type == 0) vertex_program_ = found;
  else pixel_program_ = found;
  hash_cache_[found->hash & 0xFF] = found;
  if (address_entry) *address_entry = {load.address, load.words, found};
}

// Inline in FinishCall, its one caller: a draw's exit runs through both.
[[gnu::always_inline]] inline void StateTracker::CaptureState(const uint8_t* base, const Frame& f, uint8_t id,
                                                              bool draw) {
  const uint32_t dev = f.device;
  auto dev_ptr = [&](int32_t offset) { return GuestPointer(base, dev + static_cast<uint32_t>(offset)); };
  if (!initialised_) {
    for (const RegisterBlock& block : profile_.register_blocks) {
      if (block.register_count == 0) continue;
      ReadBlock(block.first_register, GuestPointer(base, dev + block.device_offset), block.register_count);
    }
    ReadBlock(kFetchConstantBase, dev_ptr(profile_.fetch_constants), kFetchConstantCount);
    ReadBlock(kFloatConstantBase, dev_ptr(profile_.vs_float_constants), 1024);
    ReadBlock(kPixelFloatConstantBase, dev_ptr(profile_.ps_float_constants), 1024);
    ReadBlock(kBoolLoopBase, dev_ptr(profile_.bool_loop_constants), kBoolLoopCount);
    fetch_override_.reset();
    tracked_changed_ = true;
    bool_loop_changed_ = true;
    initialised_ = true;
    gate_.initialised = 1;
  }
  uint32_t dirty_slots = 0;
  if (draw) {
    auto read_mask = [&](uint64_t mask, uint32_t reg_base, int32_t offset) {
      ForEachRunFromTop(mask, [&](uint32_t i, uint32_t n) {
        ReadBlock(reg_base + 16 * i, GuestPointer(base, dev + static_cast<uint32_t>(offset) + 64 * i),
                  16 * n);
      });
    };
    read_mask(f.vs_dirty, kFloatConstantBase, profile_.vs_float_constants);
    read_mask(f.ps_dirty, kPixelFloatConstantBase, profile_.ps_float_constants);
    uint64_t fetch = f.fetch_dirty << (63 - profile_.fetch_dirty_slot0_bit);
    dirty_slots = static_cast<uint32_t>(fetch >> 32);  // bit 31 - i: slot i
    ForEachRunFromTop(static_cast<uint64_t>(dirty_slots) << 32, [&](uint32_t slot, uint32_t n) {
      for (uint32_t k = 6 * slot; k < 6 * (slot + n); ++k) fetch_override_.reset(k);
    });
  }
  Writes writes(*this, packets_.writes.size() + packets_.constant_loads.size());
  for (const auto& [reg, value] : packets_.writes) {
    if (reg >= kRegisterCount) continue;
    if (draw) {
      if (InFloat(reg) || IsTracked(reg)) continue;
      if (InFetch(reg)) {
        uint32_t k = reg - kFetchConstantBase;
        uint32_t shadow = GuestWord(base, dev + static_cast<uint32_t>(profile_.fetch_constants) + 4 * k);
        if (shadow == value) {
          fetch_override_.reset(k);
        } else {
          fetch_override_.set(k);
          fetch_override_value_[k] = value;
        }
      }
      writes.Record(reg, value);
    } else {
      NoteCallWrite(writes, reg, value);
      writes.Record(reg, value);
    }
  }
  for (const auto& [reg, value] : packets_.constant_loads) writes.Record(reg, value);
  writes.Finish();
  for (const ShaderLoad& load : packets_.shader_loads) {
    if (load.type <= 1) LoadProgram(base, load, id);
  }
  if (draw) {
    for (DeviceGroup& g : groups_) {
      const uint8_t* src = GuestPointer(base, dev + g.offset);
      bool differs = !SameBytes(g.saved.data(), src, g.length);
      if (differs) std::memcpy(g.saved.data(), src, g.length);
      if (differs || tracked_changed_) {
        for (uint32_t r = 0; r < g.run_count; ++r) {
          const TrackedRun& run = tracked_runs_[g.first_run + r];
          ReadBlock(run.first, GuestPointer(base, dev + run.offset), run.count);
        }
      }
    }
    tracked_changed_ = false;
    ForEachRunFromTop(static_cast<uint64_t>(dirty_slots) << 32, [&](uint32_t slot, uint32_t n) {
      ReadBlock(kFetchConstantBase + 6 * slot, dev_ptr(profile_.fetch_constants) + 24 * slot, 6 * n);
    });
    if (fetch_override_.any()) {
      Writes overrides(*this, fetch_override_.count());
      for (uint32_t k = 0; k < kFetchConstantCount; ++k) {
        if (fetch_override_[k]) overrides.Record(kFetchConstantBase + k, fetch_override_value_[k]);
      }
      overrides.Finish();
    }
    const uint8_t* bl = dev_ptr(profile_.bool_loop_constants);
    bool bl_differs = !SameBytes(saved_bool_loop_, bl, sizeof(saved_bool_loop_));
    if (bl_differs) std::memcpy(saved_bool_loop_, bl, sizeof(saved_bool_loop_));
    if (bl_differs || bool_loop_changed_) ReadBlock(kBoolLoopBase, bl, kBoolLoopCount);
    bool_loop_changed_ = false;
  }
  FinishCapture();
}

// What every capture ends with: the host register file brought up to date
// (verification), or the runs dropped (renderer off).
[[gnu::always_inline]] inline void StateTracker::FinishCapture() {
  if (gate_.runs_only) return;
  if (keep_host_registers_) {
    ApplyRegisterWrites(runs_.data() + applied_, runs_.size() - applied_, host_.get());
    applied_ = runs_.size();
  }
  if (!keep_runs_) {
    runs_.clear();
    last_run_ = -1;
    applied_ = 0;
  }
}

}  // namespace native_x_renderer
