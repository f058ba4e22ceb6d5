// The runtime's loggers: one spdlog logger per category, all writing to the
// same sinks (standard error, the log file once logging starts, and a capture
// sink that tests read). A category that was never registered has no logger,
// and then nothing is logged.
#pragma once
#include <spdlog/spdlog.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rex {

// Creates (once) and returns the logger of a category.
spdlog::logger* RegisterLogCategory(std::string_view category);
// The category's logger, or null when it was never registered.
spdlog::logger* GetLoggerRaw(std::string_view category);

// Early logging: standard error, the lines kept for the log file. Called by
// the entry function.
void InitEarlyLogging();
// Adds the log file (truncated) to every logger. The first file starts with
// the lines logged before it (the last 256) at or above the level set by then.
bool StartFileLogging(const std::filesystem::path& file);
void SetLogLevel(spdlog::level::level_enum level);
void FlushLogs();

namespace log {
// Lines logged since the capture began (message text only, no prefix). Tests
// call BeginCapture() first; capture is off in the programs.
void BeginCapture();
std::vector<std::string> CapturedLines();
bool CapturedContains(std::string_view needle);
void EndCapture();
}  // namespace log

}  // namespace rex

// Logging with the caller's source location, through the category's logger.
#define REX_LOG(category, level, ...)                                        \
  do {                                                                       \
    if (auto* rex_logger_ = ::rex::GetLoggerRaw(category)) {                 \
      SPDLOG_LOGGER_CALL(rex_logger_, level, __VA_ARGS__);                   \
    }                                                                        \
  } while (0)
#define REX_LOG_DEBUG(category, ...) REX_LOG(category, spdlog::level::debug, __VA_ARGS__)
#define REX_LOG_INFO(category, ...) REX_LOG(category, spdlog::level::info, __VA_ARGS__)
#define REX_LOG_WARN(category, ...) REX_LOG(category, spdlog::level::warn, __VA_ARGS__)
#define REX_LOG_ERROR(category, ...) REX_LOG(category, spdlog::level::err, __VA_ARGS__)
// The main program's own code logs to "core".
#define CORE_LOG_INFO(...) REX_LOG_INFO("core", __VA_ARGS__)
#define CORE_LOG_WARN(...) REX_LOG_WARN("core", __VA_ARGS__)
#define CORE_LOG_ERROR(...) REX_LOG_ERROR("core", __VA_ARGS__)
#define CORE_LOG_DEBUG(...) REX_LOG_DEBUG("core", __VA_ARGS__)
