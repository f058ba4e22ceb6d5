/*
 * Holds back the whammy pitch bend, and keeps a player's instrument audible after a miss. The
 * miss-script hook notes the running script's key per thread, and the volume hook, which must
 * follow on the same thread, uses that key to tell a miss from other mutes. The two kept flags,
 * one per player and shared by all threads, carry the decision into later volume calls.
 */
#include "mods/sound.h"

#include <atomic>

#include "mods/hook_support.h"
#include "mods/mods.h"
#include "mods/symbol_table.h"

namespace {

constexpr uint32_t kWhammyScript = 0xDCFE15A0u;
constexpr uint32_t kMissScriptA = 0x1D649F39u;
constexpr uint32_t kMissScriptB = 0x8D14D919u;

fsvelvetine::FirstUseCopy whammy_copy;
std::atomic<int> whammy_logs{0};
std::atomic<int> miss_logs{0};
std::atomic<bool> kept[2] = {false, false};
thread_local uint32_t miss_script = 0;

// A non-zero new volume ends the keeping. A zero becomes v only if a miss script silences a track
// that still sounds (current not 0) or if an earlier call already kept it. With v = 30, current
// 100 and new 0 give 30, and the next zero gives 30 again, whatever script runs then.
void KeepOnMiss(int i, PPCRegister& new_volume, uint32_t current, bool special, int v) {
  if (fsvelvetine::Low32(new_volume) != 0) {
    kept[i].store(false);
    return;
  }
  if (!(special && current != 0) && !kept[i].load()) return;
  new_volume.u64 = static_cast<uint64_t>(v);
  if (kept[i].exchange(true)) return;
  if (miss_logs.fetch_add(1) <= 3) {
    MODS_LOG_INFO("[mods] a miss (script {:08X}, player {}): the instrument kept at {} %", miss_script, i + 1, v);
  }
}

}  // namespace

namespace fsvelvetine::sound {
void ResetForTesting() {
  whammy_copy.Reset();
  whammy_logs.store(0);
  miss_logs.store(0);
  kept[0].store(false);
  kept[1].store(false);
  miss_script = 0;
}
}  // namespace fsvelvetine::sound

bool FSVelvetineWhammySoundHook(PPCRegister& r3, PPCRegister& r4) {
  if (whammy_copy.Get([] { return fsvelvetine::mods::WhammySoundSetting(); })) return false;
  uint8_t* base = fsvelvetine::GuestBase();
  const uint32_t script = fsvelvetine::Low32(r4);
  if (!base || script == 0) return false;
  if (fsvelvetine::Load32(base, script, fsvelvetine::script::kScriptNameKey) != kWhammyScript) return false;
  if (whammy_logs.fetch_add(1) <= 1) {
    MODS_LOG_INFO("[mods] set_whammy_pitchshift's bend not applied (fsvelvetine_whammy_sound off)");
  }
  r3.u64 = 1;
  return true;
}

void FSVelvetineMissScriptHook(PPCRegister& r4) {
  if (fsvelvetine::mods::MissVolume() == 0) return;
  uint8_t* base = fsvelvetine::GuestBase();
  const uint32_t script = fsvelvetine::Low32(r4);
  // Without a script the key becomes 0, so that an earlier miss script's key does not mark later
  // mutes as misses.
  miss_script = (base && script != 0) ? fsvelvetine::Load32(base, script, fsvelvetine::script::kScriptNameKey) : 0;
}

void FSVelvetineMissVolumeHook(PPCRegister& flag_a, PPCRegister& new2, PPCRegister& current2, PPCRegister& flag_b,
                               PPCRegister& new1, PPCRegister& current1) {
  const int v = fsvelvetine::mods::MissVolume();
  if (v == 0) return;
  // Either flag at 1 leaves both players' volumes as the game set them and forgets the keeping.
  if (fsvelvetine::Low32(flag_a) == 1 || fsvelvetine::Low32(flag_b) == 1) {
    kept[0].store(false);
    kept[1].store(false);
    return;
  }
  const bool special = miss_script == kMissScriptA || miss_script == kMissScriptB;
  KeepOnMiss(0, new1, fsvelvetine::Low32(current1), special, v);
  KeepOnMiss(1, new2, fsvelvetine::Low32(current2), special, v);
}
