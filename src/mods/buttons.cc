// Button presses for scripts that skip frames: above 60 Hz the game reads its
// controllers every frame while a script that skips frames looks less often,
// so a short press between two looks would be lost. Each controller read is
// kept in a short history, and a script's button question sees, for that one
// question, the buttons held since its previous question.
#include "mods/buttons.h"

#include <mutex>
#include <unordered_map>

#include "mods/framerate.h"
#include "mods/hook_support.h"

namespace {

constexpr uint32_t kButtonsOffset = 52;
constexpr size_t kSlots = 4;
// Sample n lives at index n % 32, so with count g the ring holds samples g - 31 to g; older ones
// have been overwritten.
constexpr uint32_t kRing = 32;

struct Sample {
  uint32_t buttons = 0;
  int64_t time = 0;
};
struct Slot {
  uint32_t device = 0;
  uint32_t count = 0;
  Sample ring[kRing];
};
// Where one reader stands in one device's samples. Two counts are kept so that several questions
// asked between two controller reads cover the same samples, instead of the first one using them
// up.
struct Reader {
  uint32_t at_last_change = 0;
  uint32_t before = 0;
  int64_t last_question = 0;
};
struct Replaced {
  uint32_t device = 0;
  uint32_t written = 0;
  uint32_t found = 0;
};
struct ReplacedList {
  Replaced entries[kSlots];
  size_t count = 0;
};

// Guards slots and readers. The replaced list is thread-local and needs no lock, but the restore
// hook must then run on the thread that asked the question.
std::mutex button_mutex;
Slot slots[kSlots];
std::unordered_map<uint64_t, Reader> readers;
thread_local ReplacedList replaced;

bool Active() { return fsvelvetine::FrameRateFixSetting() && fsvelvetine::VblankRate() != 60.0; }

}  // namespace

namespace fsvelvetine::buttons {
void ResetForTesting() {
  std::lock_guard lock(button_mutex);
  for (Slot& s : slots) s = Slot{};
  readers.clear();
  replaced = ReplacedList{};
}
}  // namespace fsvelvetine::buttons

void FSVelvetineButtonSampleHook(PPCRegister& record, PPCRegister& r11) {
  if (!Active()) return;
  const uint32_t device = fsvelvetine::Low32(record);
  const int64_t now = fsvelvetine::NowNs();
  std::lock_guard lock(button_mutex);
  for (Slot& slot : slots) {
    // A slot belongs to the first device that claims it; a fifth device finds none and its reads
    // are not kept.
    if (slot.device != device && slot.device != 0) continue;
    slot.device = device;
    const uint32_t n = ++slot.count;
    slot.ring[n % kRing] = Sample{fsvelvetine::Low32(r11), now};
    return;
  }
}

void FSVelvetineButtonPressesHook(PPCRegister& r4) {
  // Cleared before the early returns, so that the restore hook cannot act on an earlier question's
  // words.
  replaced.count = 0;
  if (!fsvelvetine::FrameRateFixSetting()) return;
  uint8_t* base = fsvelvetine::GuestBase();
  if (!base || fsvelvetine::VblankRate() == 60.0) return;
  const int64_t now = fsvelvetine::NowNs();
  const double window_s = fsvelvetine::FrameTime() + 1.0 / 60.0;
  const int64_t window = static_cast<int64_t>(window_s * 1e9);
  const uint32_t reader = fsvelvetine::Low32(r4);
  std::lock_guard lock(button_mutex);
  if (readers.size() > 256) {
    std::erase_if(readers, [now](const auto& e) { return now - e.second.last_question > 1'000'000'000; });
  }
  for (Slot& slot : slots) {
    const uint32_t d = slot.device;
    if (d == 0) continue;
    const uint32_t g = slot.count;
    auto [it, inserted] = readers.try_emplace((static_cast<uint64_t>(reader) << 32) | d);
    Reader& entry = it->second;
    uint32_t last;
    // A new reader, or one silent for more than four windows, starts at the current count and gets
    // no added buttons, so old presses do not surface late.
    if (inserted || entry.last_question == 0 || static_cast<double>(now - entry.last_question) > 4.0 * window_s * 1e9) {
      entry.at_last_change = g;
      entry.before = g;
      last = g;
    } else if (entry.at_last_change == g) {
      last = entry.before;
    } else {
      last = entry.at_last_change;
      entry.before = last;
      entry.at_last_change = g;
    }
    entry.last_question = now;
    // With g = 40 the oldest sample left is 9, as 40 overwrote 8; a reader last at 5 starts at 9.
    // Sample g itself stays out of the loop; the bits are merged into the device's present word.
    const uint32_t floor_sample = g >= 33 ? g - 31 : 1;
    const uint32_t first = std::max(last + 1, floor_sample);
    uint32_t bits = 0;
    for (uint32_t n = first; n < g; ++n) {
      const Sample& s = slot.ring[n % kRing];
      if (now - s.time <= window) bits |= s.buttons;
    }
    const uint32_t word = fsvelvetine::Load32(base, d, kButtonsOffset);
    if ((bits & ~word) == 0) continue;
    fsvelvetine::Store32(base, d, kButtonsOffset, word | bits);
    if (replaced.count < kSlots) replaced.entries[replaced.count++] = Replaced{d, word | bits, word};
  }
}

void FSVelvetineButtonRestoreHook() {
  uint8_t* base = fsvelvetine::GuestBase();
  if (base) {
    for (size_t i = 0; i < replaced.count; ++i) {
      const Replaced& r = replaced.entries[i];
      // Put back only while the word is still what the question wrote; a value stored in the
      // meantime stays.
      if (fsvelvetine::Load32(base, r.device, kButtonsOffset) == r.written) {
        fsvelvetine::Store32(base, r.device, kButtonsOffset, r.found);
      }
    }
  }
  replaced.count = 0;
}
