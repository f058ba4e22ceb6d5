// The runtime's quit prompt: the game offers it on the frames where quitting
// makes sense (menus without a popup); the window's close key then asks the
// player whether to quit instead of doing nothing.
#pragma once
#include <cstdint>

namespace rex::ui {

// Offers the prompt for the current frame.
void OfferQuitPrompt();
// The number of offers so far, and whether one came within the last
// `window_ms` milliseconds (the prompt's own test).
uint64_t QuitPromptOfferCount();
bool QuitPromptOfferedRecently(int64_t window_ms = 100);

}  // namespace rex::ui
