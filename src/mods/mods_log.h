// Logging of the mods: the runtime's "core" logger, tested for its level
// before anything is formatted; each message carries its source location.
#pragma once
#include <spdlog/spdlog.h>

#include "rex/logging.h"

namespace fsvelvetine {

// The "core" logger, registered once; null when the runtime gives none.
spdlog::logger* CoreLogger();

}  // namespace fsvelvetine

#define MODS_LOG(level, ...)                                        \
  do {                                                              \
    if (auto* mods_logger_ = ::fsvelvetine::CoreLogger();           \
        mods_logger_ && mods_logger_->should_log(level)) {          \
      SPDLOG_LOGGER_CALL(mods_logger_, level, __VA_ARGS__);         \
    }                                                               \
  } while (0)
#define MODS_LOG_INFO(...) MODS_LOG(spdlog::level::info, __VA_ARGS__)
#define MODS_LOG_WARN(...) MODS_LOG(spdlog::level::warn, __VA_ARGS__)
#define MODS_LOG_ERROR(...) MODS_LOG(spdlog::level::err, __VA_ARGS__)
