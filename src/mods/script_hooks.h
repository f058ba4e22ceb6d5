// The script hooks: the script-enter and script-leave hooks keep a stack of
// running scripts per game thread, and the global-read hook sees every read of
// a global by name. Through them the mods are configured once per process (at
// the game's first script activity), the script-global overrides are applied,
// the game's debug menu is offered to the two menu scripts, and a random
// highway picture is chosen at each song start.
#pragma once
#include <cstdint>

#include "rex/ppc/context.h"

namespace fsvelvetine {

// Runs the mods' configuration exactly once per process. A thread that comes
// while another configures waits for it; the configuring thread itself, should
// it re-enter a hook, returns at once. True once configuration has finished.
bool ConfigureOnce();
// Whether the script hooks have work (configures the mods first).
bool ScriptHooksNeeded();

// Test support: forgets the one-time values, the key set and this thread's stack.
void ResetScriptHooksForTesting();
uint32_t ScriptStackCountForTesting();

}  // namespace fsvelvetine

void FSVelvetineScriptEnterHook(PPCRegister& script);
void FSVelvetineScriptLeaveHook();
bool FSVelvetineGlobalReadHook(PPCRegister& r3);
