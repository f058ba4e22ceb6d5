// Crowd claps: the game waits inside the clap script by a time that ends late
// by the player's calibration; the wait is shortened by that calibration.
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>

#include "mods/hook_support.h"
#include "mods/small_fixes.h"
#include "mods/symbol_table.h"
#include "rex/cvar_var.h"

namespace {

rex::cvar::Var<bool> claps_fix_setting(
    "fsvelvetine_crowd_claps_fix", "FSVelvetine",
    "The crowd's claps on flarecharge keep time with the music whatever the audio and video calibration (the game "
    "claps late by the calibration); false: as on the console",
    true);

constexpr uint32_t kClapScript = 0x5E4AD8C0u;
constexpr uint32_t kCalibrationSeconds = 0x582DBCE4u;
constexpr uint32_t kCalibrationMs = 0xC79B27C1u;
constexpr uint32_t kQuietNaN = 0x7FC00000u;

// The registered time as raw float bits, already in host order. NaN means that none has been
// recorded yet, and the wait hook then leaves the wait alone.
std::atomic<uint32_t> beat_time_bits{kQuietNaN};
std::atomic<int32_t> last_logged_calibration{0};

}  // namespace

namespace fsvelvetine::crowd {

// Reads a script global as a number, whether it is stored as a signed integer or as a float. A
// missing entry or another type gives the empty result, which callers test by found.
Number GlobalNumber(uint8_t* base, uint32_t key) {
  using namespace fsvelvetine::script;
  uint32_t entry = FindGlobalEntry(base, key, 4096, 3);
  if (entry == 0) return {};
  uint32_t type = Load8(base, entry, kEntryType);
  uint32_t value = Load32(base, entry, kEntryValue);
  if (type == kInteger) return {static_cast<double>(static_cast<int32_t>(value)), true};
  if (type == kFloat) return {static_cast<double>(std::bit_cast<float>(value)), true};
  return {};
}

void ResetForTesting() {
  beat_time_bits.store(kQuietNaN);
  last_logged_calibration.store(0);
}

}  // namespace fsvelvetine::crowd

// Records the time even while the setting is off, so that the wait hook has a value as soon as the
// fix is turned on.
void FSVelvetineCrowdBeatTimeHook(PPCRegister& r11, PPCRegister& record) {
  uint8_t* base = fsvelvetine::GuestBase();
  if (!base) return;
  if (fsvelvetine::Low32(r11) != kClapScript) return;
  beat_time_bits.exchange(fsvelvetine::Load32(base, fsvelvetine::Low32(record), 20));
}

void FSVelvetineCrowdBeatWaitHook(PPCRegister& r4, PPCRegister& script) {
  if (!*claps_fix_setting) return;
  uint8_t* base = fsvelvetine::GuestBase();
  const uint32_t object = fsvelvetine::Low32(script);
  if (!base || object == 0) return;
  if (fsvelvetine::Load32(base, object, fsvelvetine::script::kScriptNameKey) != kClapScript) return;
  const double x = std::bit_cast<float>(beat_time_bits.load());
  const auto g1 = fsvelvetine::crowd::GlobalNumber(base, kCalibrationSeconds);
  const auto g2 = fsvelvetine::crowd::GlobalNumber(base, kCalibrationMs);
  if (std::isnan(x) || !g1.found || !g2.found) return;
  // With globals 2.0 and 50 and a registered time of 1950, the calibration is 2000 + 50 - 1950 =
  // 100 ms.
  const int64_t a = std::lround(g1.value * 1000.0 + g2.value - x);
  const int64_t w = static_cast<int32_t>(fsvelvetine::Low32(r4));
  const int64_t d = w - a;
  // A wait of 300 less 100 gives 200. Less 400 it would be negative and becomes 0. With a
  // calibration of -1500 the result 1800 is cut to 1300, as a wait grows by at most 1000 ms.
  int64_t wait = w + 1000 < d ? w + 1000 : (d > 0 ? d : 0);
  r4.u64 = static_cast<uint32_t>(wait);
  const int32_t a32 = static_cast<int32_t>(a);
  if (last_logged_calibration.exchange(a32) != a32) {
    MODS_LOG_INFO("[crowd] the claps' wait {} ms less the calibration {} ms (registered at {} ms of {} * 1000 + {})", w,
                  a, x, g1.value, g2.value);
  }
}
