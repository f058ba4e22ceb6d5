// Links between the running game and the runtime's input and UI, driven by two
// hooks the recompiled code calls: the input-poll stamp (and the keyboard's
// tap gate built on it), the title screen's press window and the quit prompt.
//
// Threads: the poll hook runs on the game thread that reads input; the stamp
// is atomic and read anywhere. The quit-prompt hook and SetTitleScreen run on
// the one game thread of the per-frame function.
#pragma once
#include <cstdint>

// Called by the recompiled code at the entry of the game's input poll.
void FSVelvetineInputPollHook();
// Called by the recompiled code at the entry of a function the game runs every frame.
void FSVelvetineQuitPromptHook();

namespace fsvelvetine {

// How recent the last input poll must be for the game to count as reading input.
inline constexpr int64_t kRecentPollNs = 250'000'000;

// Screen elements the quit prompt looks for (keys of the game's element names).
inline constexpr uint32_t kTitleScreenKey = 0x9884EF17u;
inline constexpr uint32_t kMainMenuKey = 0x20D40671u;
inline constexpr uint32_t kPopupKey = 0xA19EEF0Eu;
inline constexpr uint32_t kPopupKey2 = 0x48B4C386u;
// The guest word that points to the game's screen-element registry.
inline constexpr uint32_t kScreenRegistryPointer = 0x82A48430u;

bool InputPolledRecently();
bool TapGateOpen();
void InstallTapGate();
void SetTitleScreen(bool shown);

// The element registered under `key` in the game's screen-element registry, 0
// when absent or when the walk meets memory it cannot read (guarded reads of
// the running title's guest memory).
uint32_t FindScreenElement(uint32_t key);

// Test support: the steady clock value of the last poll (0: none yet), the
// test against a given "now", and a reset of the hooks' states.
int64_t LastInputPollNs();
void SetLastInputPollNsForTesting(int64_t ns);
bool InputPolledRecentlyAt(int64_t now_ns);
void ResetPlayerStateForTesting();

}  // namespace fsvelvetine
