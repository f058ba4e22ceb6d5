// The draw verification: for a few frames, compares the GPU state the state
// tracker rebuilt for every draw with the state the emulation's command
// processor really used when it executed the same packets, and reports the
// differences. RecordCall and OnFrameEnd run on the game's render thread,
// OnDrawExecuted on the command processor's thread; one mutex guards the state.
#pragma once
#include <cstdint>
#include <string>

#include "profile.h"
#include "rex/system/graphics_system.h"
#include "state/state_tracker.h"

namespace native_x_renderer::observer {

bool Initialize(const Profile& profile, rex::system::IGraphicsSystem* graphics_system);
void RecordCall(const StateTracker::CallRecord& record, const StateTracker& tracker);
void OnFrameEnd(uint32_t frame);
void OnDrawExecuted(void* user, const rex::graphics::ExecutedDraw& draw);
// "NAME(XXXX)" or "XXXX" for a register index.
std::string RegisterName(uint32_t index);
// Asks for a verification of the next frames (the key's action).
void RequestVerify();
// Back to the idle state with nothing collected (tests).
void ResetForTesting();

}  // namespace native_x_renderer::observer
