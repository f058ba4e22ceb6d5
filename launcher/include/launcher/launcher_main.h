// The launcher's entry: start-up, the main loop and closing. Returns the
// process exit code.
#pragma once

namespace launcher {

int Main(int argc, char** argv);

}  // namespace launcher
