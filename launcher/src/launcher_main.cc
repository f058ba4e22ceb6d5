#include "launcher/launcher_main.h"

namespace launcher {

int Main(int argc, char** argv) { return 0; }

}  // namespace launcher
