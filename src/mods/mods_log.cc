#include "mods/mods_log.h"

namespace fsvelvetine {

spdlog::logger* CoreLogger() {
  // Registered once; looked up at each use, so a logger the runtime replaces
  // or drops is never used stale.
  static const bool registered = rex::RegisterLogCategory("core") != nullptr;
  (void)registered;
  return rex::GetLoggerRaw("core");
}

}  // namespace fsvelvetine
