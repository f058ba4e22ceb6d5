// The mods' configuration: turns the highway, whammy and miss-volume settings
// into script-global overrides once per process, at the game's first script
// activity, then lets the highway pictures choose their picture.
//
// Configure is called only through ConfigureOnce (script_hooks.h), which makes
// it run once and makes other threads wait for it.
#pragma once
#include <cstdint>

namespace fsvelvetine::mods {

void Configure();
// The instrument's volume on a miss in percent (0 = muted as on the console),
// fixed at its first use.
int MissVolume();
// fsvelvetine_whammy_sound as it is now.
bool WhammySoundSetting();

// Test support: Configure may run again and the miss volume is read again.
void ResetForTesting();

}  // namespace fsvelvetine::mods
