// Input gates the game sets for the runtime's input handling.
//
// Threads: all may be called from any thread.
#pragma once
#include <functional>

namespace rex::input {

// While open, the runtime watches which controller presses a button first and
// gives that controller to the signed-in profile.
void SetPrimaryPressWindow(bool open);
bool PrimaryPressWindowOpen();

namespace mnk {
// The keyboard-and-mouse layer asks the gate whether the game is where its fret
// keys count as taps; no gate (or an empty one) means closed.
void SetTapGate(std::function<bool()> gate);
bool TapGateOpen();
}  // namespace mnk

}  // namespace rex::input
