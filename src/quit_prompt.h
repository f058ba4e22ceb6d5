// The quit prompt's hook state (see players.h for the hooks).
#pragma once
#include <cstdint>

namespace fsvelvetine {

// Bit 0 title screen, bit 1 main menu, bit 2 popup; all ones before the first frame.
uint32_t QuitPromptState();
// Runs the per-frame evaluation on the running title's guest memory.
void EvaluateQuitPrompt();
void ResetQuitPromptStateForTesting();

}  // namespace fsvelvetine
