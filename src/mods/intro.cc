// Boot videos: the first request for each of the four start-up videos is
// answered as if no movie name had been given.
#include <atomic>
#include <string>

#include "fsv/utf.h"
#include "mods/hook_support.h"
#include "mods/small_fixes.h"
#include "rex/cvar_var.h"

namespace {

rex::cvar::Var<bool> skip_intro_setting(
    "fsvelvetine_skip_intro", "FSVelvetine",
    "Skip the videos at the game's start (Norvella, Tarnwick, Hollowmere, the intro): the game starts at its title "
    "screen once it has loaded; false = as on the console",
    false);

fsvelvetine::FirstUseCopy skip_copy;
constexpr const char* kBootVideos[4] = {"nrvl", "tw_logo", "hm_logo", "intro"};
std::atomic<bool> skipped[4] = {false, false, false, false};
constexpr uint32_t kMaxName = 64;

}  // namespace

namespace fsvelvetine::intro {
void ResetForTesting() {
  skip_copy.Reset();
  for (auto& s : skipped) s.store(false);
}
}  // namespace fsvelvetine::intro

void FSVelvetinePlayMovieHook(PPCRegister& r1, PPCRegister& r3) {
  if (!skip_copy.Get([] { return *skip_intro_setting; })) return;
  if ((r3.u64 & 0xFF) == 0) return;
  uint8_t* base = fsvelvetine::GuestBase();
  if (!base) return;
  const uint32_t name_address = fsvelvetine::Load32(base, fsvelvetine::Low32(r1), 84);
  if (name_address == 0) return;
  std::string name;
  for (uint32_t i = 0; i < kMaxName; ++i) {
    char c = static_cast<char>(fsvelvetine::Load8(base, name_address, i));
    if (c == '\0') break;
    name.push_back(fsv::AsciiLower(c));
  }
  for (int i = 0; i < 4; ++i) {
    if (name != kBootVideos[i]) continue;
    if (!skipped[i].exchange(true)) {
      MODS_LOG_INFO("[intro] boot video '{}' skipped", name);
      r3.u64 = 0;
    }
    return;
  }
}
