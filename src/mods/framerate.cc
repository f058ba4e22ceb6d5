/*
 * Converts waits, steps and deltas that the game counts in frames into elapsed real time while the
 * fix is active. The frame time hook feeds a smoothed average, from which the wait hooks take
 * their tolerance. A frame wait stores a deadline under its record's address; the count hook
 * answers from that deadline, and the step time hook acts only on scripts that have one. The step
 * script hook must run first on the same thread, because it hands over the script in a
 * thread-local. One script's wait also swaps a script global for the measured time until its next
 * frame wait restores it. The blank counting serves the log alone.
 */
#include "mods/framerate.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <mutex>
#include <string>
#include <unordered_map>

#include "mods/hook_support.h"
#include "mods/symbol_table.h"
#include "rex/cvar.h"
#include "rex/cvar_var.h"

namespace {

// The runtime registers `vsync` with the default true; should it ever be
// missing, it does not read as "V-Sync off", which would turn the frame-rate
// fix on at the console's 60 Hz.
constexpr bool kRuntimeVsyncDefault = true;

rex::cvar::Var<int32_t> frame_rate_setting(
    "fsvelvetine_frame_rate", "FSVelvetine",
    "Frame rate: 60 as on the console, or 72, 75, 90, 100, 120, 144, 160, 165 or 240, or with V-Sync off 300, 360, "
    "480 or 1000 (experimental; the launcher's Unlimited): the emulated vertical blank runs at that rate "
    "(video_mode_refresh_rate, set at startup) and the game presents on every one; its clock is real time, so it "
    "keeps its speed",
    60);
rex::cvar::Var<bool> frame_rate_fix_setting(
    "fsvelvetine_frame_rate_fix", "FSVelvetine",
    "With the vertical blank above 60 Hz: what the game counts in frames keeps the console's speed (script waits in "
    "game frames, the whammy on sustains) and scripts are given the button presses of the frames they skip (false = "
    "those run faster, to compare)",
    true);

// A fixed guest address holding a float, unlike the two constants after it, which are script keys.
constexpr uint32_t kFrameDelta = 0x82AE381Cu;
constexpr uint32_t kFrameTimeGlobal = 0x6D735468u;
constexpr uint32_t kFrameTimeScript = 0x8FC2CCADu;
constexpr uint32_t kWaitOwner = 48;
constexpr uint32_t kScriptWaitRecord = 168;

// Keys of scripts whose waits and steps keep the game's own frame counting. The table must stay in
// ascending order, because it is looked up by binary search; the assertion after it checks the
// number of entries but not their order.
constexpr uint32_t kScriptsKeptInFrames[] = {
    0x008F66B6, 0x057C9B84, 0x09E5711E, 0x0F2E4B5C, 0x163B8607, 0x18DFBF8B, 0x1FC360DF, 0x2181918C, 0x2223B7E5,
    0x2E30346F, 0x2FBDF9B3, 0x3C3A3173, 0x3C521982, 0x3E6A9EB0, 0x3F070B58, 0x403FAF19, 0x4ABCF817, 0x4C2182B7,
    0x4E850682, 0x5076AABF, 0x5442074B, 0x5C959C3A, 0x60D16CA4, 0x6316C3CE, 0x647F97EE, 0x6524C315, 0x69FA5FAB,
    0x6DF25557, 0x7093BC74, 0x716BADDC, 0x722ACAE8, 0x7442E752, 0x74B936AB, 0x7810765D, 0x78224A69, 0x7AC12BE9,
    0x8381D7A5, 0x868822AA, 0x87369908, 0x8C55B375, 0x94EF431E, 0xABCF4057, 0xAD45AA17, 0xAEDD19EC, 0xAF2C09E2,
    0xB042BC5B, 0xB1330633, 0xB628E45F, 0xBB4D4DD9, 0xC8580B17, 0xC99F0FF6, 0xCB4EFC8F, 0xD1260990, 0xD281E821,
    0xD30450D2, 0xDBA62F8D, 0xE154C2BB, 0xE1FBFB10, 0xE3E24555, 0xE6D4BFFE, 0xEAA85160, 0xEF72FEDF, 0xF0D066B9,
    0xF1C14221, 0xF851828E, 0xFB5889BC, 0xFC6ADC01,
};
static_assert(sizeof(kScriptsKeptInFrames) / sizeof(kScriptsKeptInFrames[0]) == 67);

bool KeptInFrames(uint32_t key) {
  return std::binary_search(std::begin(kScriptsKeptInFrames), std::end(kScriptsKeptInFrames), key);
}

double Seconds(int64_t ns) { return static_cast<double>(ns) / 1e9; }

// A read_at of 0 means that this thread has not read the rate yet. Each thread refreshes its own
// copy, so a changed setting can reach two threads up to a second apart.
struct RateCache {
  double rate = 0.0;
  int64_t read_at = 0;
};
thread_local RateCache rate_cache;
thread_local int64_t previous_frame_time_call = 0;
thread_local uint32_t current_step_script = 0;

// Written by the main-loop thread, read by every hook: atomics.
std::atomic<double> frame_time_average{0.0};

struct BlankStats {
  uint64_t frames = 0;
  uint64_t two = 0;
  uint64_t three_or_more = 0;
  uint64_t next_threshold = 3000;
};
std::mutex stats_mutex;
BlankStats stats;
std::atomic<uint64_t> previous_blank_count{0};
std::atomic<bool> previous_main_activity{false};

// Kept per wait record address. A deadline of 0 marks an entry just created, which has no earlier
// wait to continue from.
struct Deadline {
  int64_t start = 0;
  int64_t deadline = 0;
};
std::mutex wait_mutex;
std::unordered_map<uint32_t, Deadline> wait_deadlines;

// The global's entry address and its original word while a measured time stands in for it;
// replaced is 0 when nothing has to be put back. The word is saved raw, so it returns bit for bit.
struct Replacement {
  int64_t last_finish = 0;
  uint32_t replaced = 0;
  uint32_t saved = 0;
};
std::mutex replacement_mutex;
std::unordered_map<uint32_t, Replacement> replacements;

std::mutex step_mutex;
std::unordered_map<uint32_t, int64_t> steps;

// One timestamp for each scaling hook. Sharing one would make each call measure the time since
// another hook's call instead of since its own.
std::atomic<int64_t> delta_scale_last{0};
std::atomic<int64_t> delta_scale_first_last{0};
std::atomic<int64_t> delta_scale_second_last{0};
std::atomic<bool> wait_count_logged{false};

void LogFrameBlanks(const BlankStats& s, const char* label) {
  const double two_or_more = s.frames == 0 ? 0.0 : static_cast<double>(s.two + s.three_or_more) * 100.0 / s.frames;
  MODS_LOG_INFO(
      "[frames] {}: {} frames at {:.0f} Hz, {} took two vertical blanks and {} three or more ({:.3f} % two or more)",
      label, s.frames, fsvelvetine::VblankRate(), s.two, s.three_or_more, two_or_more);
}

// Multiplies by the number of 60 Hz frames that passed since the last call: 1/120 s gives a factor
// of 0.5. Gaps between 0.05 and 0.1 s count as 0.05 s, a factor of 3. The first call and longer
// gaps count as one vertical blank, so a pause does not cause a jump.
void ScaleByRealTime(PPCRegister& value, std::atomic<int64_t>& last, bool single_precision) {
  if (!fsvelvetine::FrameRateFixActive()) return;
  const int64_t now = fsvelvetine::NowNs();
  const int64_t t = last.exchange(now);
  const double e = Seconds(now - t);
  const double f = (t != 0 && e > 0.0 && e <= 0.1) ? std::min(e, 0.05) : 1.0 / fsvelvetine::VblankRate();
  const double v = value.f64 * 60.0 * f;
  value.f64 = single_precision ? static_cast<double>(static_cast<float>(v)) : v;
}

}  // namespace

namespace fsvelvetine {

double VblankRate() {
  const int64_t now = NowNs();
  if (rate_cache.read_at != 0 && now - rate_cache.read_at <= 1'000'000'000) return rate_cache.rate;
  rate_cache.read_at = now;
  double rate = 1000.0;
  if (rex::cvar::Query<bool>("vsync").value_or(kRuntimeVsyncDefault)) {
    rate = std::clamp(rex::cvar::Query<double>("video_mode_refresh_rate").value_or(60.0), 24.0, 1000.0);
  }
  rate_cache.rate = rate;
  return rate;
}

double FrameTime() {
  const double average = frame_time_average.load(std::memory_order_relaxed);
  return average > 0.0 ? average : 1.0 / VblankRate();
}

bool FrameRateFixSetting() { return *frame_rate_fix_setting; }
// The comparison is exact, so lower rates such as 50 Hz activate the fix as well.
bool FrameRateFixActive() { return *frame_rate_fix_setting && VblankRate() != 60.0; }

bool HasWaitDeadline(uint32_t record) {
  std::lock_guard lock(wait_mutex);
  return wait_deadlines.count(record) != 0;
}

void ResetFrameRateForTesting() {
  rate_cache = RateCache{};
  previous_frame_time_call = 0;
  current_step_script = 0;
  frame_time_average.store(0.0);
  {
    std::lock_guard lock(stats_mutex);
    stats = BlankStats{};
  }
  previous_blank_count.store(0);
  previous_main_activity.store(false);
  {
    std::lock_guard lock(wait_mutex);
    wait_deadlines.clear();
  }
  {
    std::lock_guard lock(replacement_mutex);
    replacements.clear();
  }
  {
    std::lock_guard lock(step_mutex);
    steps.clear();
  }
  delta_scale_last.store(0);
  delta_scale_first_last.store(0);
  delta_scale_second_last.store(0);
  wait_count_logged.store(false);
}

}  // namespace fsvelvetine

using fsvelvetine::Low32;

void FSVelvetineFrameTimeHook() {
  const int64_t now = fsvelvetine::NowNs();
  const int64_t previous = previous_frame_time_call;
  const double sample = Seconds(now - previous);
  previous_frame_time_call = now;
  const fsvelvetine::Services& services = fsvelvetine::CurrentServices();
  services.set_main_activity(services.input_polled_recently());
  // Samples outside 0.25 to 50 ms, such as a loading pause, are left out of the average. The first
  // good one is taken whole, later ones with a weight of a tenth: an average of 10 ms and a sample
  // of 20 ms give 11 ms.
  if (previous != 0 && sample >= 0.00025 && sample <= 0.05) {
    const double average = frame_time_average.load(std::memory_order_relaxed);
    frame_time_average.store(average <= 0.0 ? sample : average + (sample - average) * 0.1, std::memory_order_relaxed);
  }
}

void FSVelvetineFrameBlanksHook(PPCRegister& r3) {
  const uint64_t c = r3.u64;
  // Exchanged before any return, so that after a pause the difference covers one frame and not the
  // whole pause.
  const uint64_t p = previous_blank_count.exchange(c);
  const bool a = fsvelvetine::CurrentServices().input_polled_recently();
  // Activity has just ended: report the song so far, if it has at least about a second of frames.
  // The counts are not cleared, so a resumed song goes on adding to them.
  if (!a && previous_main_activity.load()) {
    BlankStats copy;
    {
      std::lock_guard lock(stats_mutex);
      copy = stats;
    }
    if (copy.frames >= static_cast<uint64_t>(fsvelvetine::VblankRate())) LogFrameBlanks(copy, "the song, stopped or paused");
  }
  previous_main_activity.store(a);
  // Without an earlier count, with a counter that did not advance, or at the 1000 Hz used with
  // V-Sync off, the difference says nothing useful about missed blanks.
  if (p == 0 || c <= p || !a || fsvelvetine::VblankRate() >= 1000.0) return;
  BlankStats copy;
  bool log = false;
  {
    std::lock_guard lock(stats_mutex);
    ++stats.frames;
    if (c - p == 2) ++stats.two;
    if (c - p > 2) ++stats.three_or_more;
    if (stats.frames >= stats.next_threshold) {
      stats.next_threshold += 3000;
      copy = stats;
      log = true;
    }
  }
  // Logged from a copy after the lock is released, so the statistics are not held during logging.
  if (log) LogFrameBlanks(copy, "the song so far");
}

// Leaves the previous blank count alone, so the next frame can still be measured.
void FSVelvetineFrameBlanksResetHook() {
  std::lock_guard lock(stats_mutex);
  stats.frames = 0;
  stats.two = 0;
  stats.three_or_more = 0;
  stats.next_threshold = 3000;
}

void FSVelvetineFrameWaitHook(PPCRegister& r3, PPCRegister& r4) {
  uint8_t* base = fsvelvetine::GuestBase();
  if (!base) return;
  const uint32_t record = Low32(r3);
  const int32_t frames = static_cast<int32_t>(Low32(r4));
  const uint32_t owner = fsvelvetine::Load32(base, record, kWaitOwner);
  // Done before the test of the fix, so the global gets its own value back even if the fix was
  // turned off in between.
  if (owner == kFrameTimeScript) {
    std::lock_guard lock(replacement_mutex);
    Replacement& entry = replacements[record];
    if (entry.replaced != 0) {
      fsvelvetine::Store32(base, entry.replaced, fsvelvetine::script::kEntryValue, entry.saved);
      entry.replaced = 0;
    }
  }
  const bool applies = fsvelvetine::FrameRateFixActive() && !KeptInFrames(owner);
  if (!applies) {
    std::lock_guard lock(wait_mutex);
    // A deadline left from an earlier wait in this record would otherwise still be found by the
    // count and step hooks.
    wait_deadlines.erase(record);
    return;
  }
  const int64_t now = fsvelvetine::NowNs();
  const double frame_time = fsvelvetine::FrameTime();
  std::lock_guard lock(wait_mutex);
  Deadline& entry = wait_deadlines[record];
  int64_t start = now;
  // A wait that follows closely on the last one starts at the old deadline, so that lateness does
  // not add up. At 144 Hz the tolerance is about 10.4 ms: a one-frame wait begun 3 ms late ends
  // 16.7 ms after the old deadline, 13.7 ms from now.
  if (entry.deadline != 0 && std::fabs(Seconds(now - entry.deadline)) <= 1.5 * frame_time) start = entry.deadline;
  entry.start = start;
  entry.deadline = start + static_cast<int64_t>(frames / 60.0 * 1e9);
}

void FSVelvetineFrameWaitCountHook(PPCRegister& r3, PPCRegister& r11) {
  if (!fsvelvetine::FrameRateFixActive()) return;
  int64_t deadline = 0;
  {
    std::lock_guard lock(wait_mutex);
    auto it = wait_deadlines.find(Low32(r3));
    if (it == wait_deadlines.end()) return;
    deadline = it->second.deadline;
  }
  if (!wait_count_logged.exchange(true)) {
    MODS_LOG_INFO("[frame rate] script waits in game frames last as at 60 FPS (vblank at {:.0f} Hz)",
                  fsvelvetine::VblankRate());
  }
  const int64_t now = fsvelvetine::NowNs();
  // The nearest frame to the deadline gets the 1. At 120 Hz the limit is 12.5 ms: with 16.7 ms
  // left the count is 2, with 8.3 ms left it is 1, and an overdue deadline also gives 1.
  r11.u64 = Seconds(deadline - now) < 1.5 * fsvelvetine::FrameTime() ? 1 : 2;
}

void FSVelvetineFrameWaitTimeHook(PPCRegister& r3) {
  uint8_t* base = fsvelvetine::GuestBase();
  const uint32_t record = Low32(r3);
  if (!base || !fsvelvetine::FrameRateFixActive()) return;
  if (fsvelvetine::Load32(base, record, kWaitOwner) != kFrameTimeScript) return;
  const int64_t now = fsvelvetine::NowNs();
  std::lock_guard lock(replacement_mutex);
  Replacement& entry = replacements[record];
  const double elapsed = Seconds(now - entry.last_finish);
  entry.last_finish = now;
  const uint32_t symbol = fsvelvetine::script::FindEntry(base, kFrameTimeGlobal, 4096);
  // The float bits are stored only into an entry of type float; in another type they would be read
  // as something else.
  if (symbol == 0 || fsvelvetine::Load8(base, symbol, fsvelvetine::script::kEntryType) != fsvelvetine::script::kFloat) {
    return;
  }
  // The test of replaced keeps a second call from saving the measured time as if it were the
  // original value.
  if (elapsed > 0.0 && elapsed <= 0.1 && entry.replaced == 0) {
    entry.replaced = symbol;
    entry.saved = fsvelvetine::Load32(base, symbol, fsvelvetine::script::kEntryValue);
    fsvelvetine::StoreFloat(base, symbol, fsvelvetine::script::kEntryValue, static_cast<float>(elapsed));
  }
}

void FSVelvetineStepScriptHook(PPCRegister& r4) { current_step_script = Low32(r4); }

void FSVelvetineStepTimeHook(PPCRegister& f1) {
  const uint32_t s = current_step_script;
  // Consumed at once, so a step time call without a script call before it finds 0 and changes
  // nothing.
  current_step_script = 0;
  uint8_t* base = fsvelvetine::GuestBase();
  if (!base || s == 0 || !fsvelvetine::FrameRateFixActive()) return;
  if (KeptInFrames(fsvelvetine::Load32(base, s, fsvelvetine::script::kScriptNameKey))) return;
  if (!fsvelvetine::HasWaitDeadline(s + kScriptWaitRecord)) return;
  const int64_t now = fsvelvetine::NowNs();
  double h = 0.0;
  {
    std::lock_guard lock(step_mutex);
    // Dropping entries over a second old changes no result: their next step would be past the 1/15
    // s limit and count as 1/60 s anyway.
    if (steps.size() > 256) {
      std::erase_if(steps, [now](const auto& e) { return now - e.second >= 1'000'000'001; });
    }
    auto [it, inserted] = steps.try_emplace(s, now);
    if (!inserted) {
      h = Seconds(now - it->second);
      it->second = now;
    }
  }
  double m = h;
  if (!(h > 0.0) || h > 1.0 / 15.0) m = 1.0 / 60.0;
  const double d = fsvelvetine::LoadFloat(base, kFrameDelta);
  // Keeps the ratio of the game's step to its frame delta. With 0.010 s measured, a step of 0.004
  // and a delta of 0.008, the result is 0.005.
  if (d > 0.0) m = m * (f1.f64 / d);
  f1.f64 = static_cast<double>(static_cast<float>(m));
}

void FSVelvetineDeltaClampHook(PPCRegister& value) {
  uint8_t* base = fsvelvetine::GuestBase();
  if (!base || !fsvelvetine::FrameRateFixActive()) return;
  const double d = fsvelvetine::LoadFloat(base, kFrameDelta);
  // Limits the value to the game's current frame delta; a delta of zero or less is ignored, as it
  // would stop or reverse the step.
  if (d > 0.0 && value.f64 > d) value.f64 = d;
}

void FSVelvetineDeltaScaleHook(PPCRegister& value) { ScaleByRealTime(value, delta_scale_last, false); }
void FSVelvetineDeltaScaleFirstHook(PPCRegister& value) { ScaleByRealTime(value, delta_scale_first_last, true); }
void FSVelvetineDeltaScaleSecondHook(PPCRegister& value) { ScaleByRealTime(value, delta_scale_second_last, true); }
