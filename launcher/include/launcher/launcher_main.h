// The launcher's entry: start-up, the main loop and closing. Returns the
// process exit code.
#pragma once
#include <cstdint>

namespace launcher {

int Main(int argc, char** argv);

// Fixes the allocator's thresholds so that a large block (128 KiB or more:
// a font atlas's bake, a picture's pixels, a driver's texture) lives in a
// mapping of its own and goes back to the system when freed, and the heap's
// free top is given back past 128 KiB. The main loop calls it at its first
// rest, once the start's work is done (the start's bakes reuse memory glibc
// already faulted in); the main thread only.
void ReturnLargeBlocksWhenFreed();

// Whether a pass of the main loop may wait for the next event instead of
// drawing: after 31 passes without activity, while nothing keeps the
// launcher busy, no navigating controller button is held and the redraw
// deadline a page set (nanoseconds of the steady clock) has passed.
bool MayWaitForEvents(unsigned idle_passes, bool busy, bool controller_held, int64_t now_ns,
                      int64_t redraw_deadline_ns);

}  // namespace launcher
