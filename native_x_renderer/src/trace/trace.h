// The call trace: counts the game's Direct3D calls per frame and kind and, on
// the trace key or at a configured frame, dumps whole frames call by call.
// Entry and exit run on every game thread that makes Direct3D calls; the frame
// end on the thread of the outermost Present. Only reads guest memory.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "profile.h"
#include "rex/ppc/context.h"

namespace native_x_renderer::trace {

bool Initialize(const Profile& profile);
void RecordEnter(uint8_t id, const PPCContext& ctx, uint8_t* base, bool nested, bool other_thread);
void RecordExit(uint8_t id, const PPCContext& ctx, uint8_t* base);
void OnFrameEnd(int32_t frame);
// Asks for a dump of the next frames (the key's action).
void RequestDump();
// Back to the state at program start (tests).
void ResetForTesting();

}  // namespace native_x_renderer::trace
