// The launcher's entry: start-up, the main loop and closing. Returns the
// process exit code.
#pragma once
#include <cstdint>

namespace launcher {

int Main(int argc, char** argv);

// Whether a pass of the main loop may wait for the next event instead of
// drawing: after 31 passes without activity, while nothing keeps the
// launcher busy, no navigating controller button is held and the redraw
// deadline a page set (nanoseconds of the steady clock) has passed.
bool MayWaitForEvents(unsigned idle_passes, bool busy, bool controller_held, int64_t now_ns,
                      int64_t redraw_deadline_ns);

}  // namespace launcher
