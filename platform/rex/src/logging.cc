/*
 * Gives each log category its own spdlog logger while all of them write through one shared
 * distributing sink. Adding or removing a sink there, such as the log file or a capture, therefore
 * reaches the loggers that already exist. Messages go to the console and an early ring buffer
 * until a log file opens, which receives the buffered lines first. One mutex guards the logger
 * map, the level and the choice of sinks.
 */
#include "rex/logging.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <map>
#include <mutex>

namespace rex {
namespace {

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> Lines() {
    // base_sink holds this same mutex while it calls sink_it_, so reading here cannot meet a
    // half-added line, and sink_it_ must not lock it again.
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // Keeps the bare message, without time, category or level, and copies it because the payload
    // is only a view.
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

struct LogState {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::shared_ptr<spdlog::sinks::sink> console;
  std::shared_ptr<spdlog::sinks::sink> file;
  // The lines logged before the log file starts (command-line warnings, the
  // configuration file's own messages): the file gets them first, so a player
  // who has no console still reads why start-up went as it did.
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> early;
  std::shared_ptr<CaptureSink> capture;
  // The transparent comparator lets a string_view be looked up without building a string.
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  spdlog::level::level_enum level = spdlog::level::info;
};

// Once full, the ring buffer drops its oldest lines.
constexpr size_t kEarlyLines = 256;

// Never destroyed: loggers are used from static destructors.
LogState& State() {
  static LogState* state = [] {
    auto* s = new LogState();
    s->console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    s->sinks->add_sink(s->console);
    s->early = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(kEarlyLines);
    s->sinks->add_sink(s->early);
    return s;
  }();
  return *state;
}

}  // namespace

spdlog::logger* RegisterLogCategory(std::string_view category) {
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  // Registering a category twice returns the same logger. The raw pointer stays valid because the
  // map keeps its owner and entries are never removed.
  if (auto it = s.loggers.find(category); it != s.loggers.end()) return it->second.get();
  auto logger = std::make_shared<spdlog::logger>(std::string(category), s.sinks);
  logger->set_level(s.level);
  logger->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%n] [%l] [%s:%#] %v");
  logger->flush_on(spdlog::level::warn);
  auto* raw = logger.get();
  s.loggers.emplace(std::string(category), std::move(logger));
  return raw;
}

spdlog::logger* GetLoggerRaw(std::string_view category) {
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  auto it = s.loggers.find(category);
  return it == s.loggers.end() ? nullptr : it->second.get();
}

void InitEarlyLogging() { RegisterLogCategory("core"); }

bool StartFileLogging(const std::filesystem::path& file) {
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  try {
    // Opened before anything else changes, so if it throws, the old sinks and the early lines
    // remain. The true empties an existing file.
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string(), true);
    if (s.early) {
      // Copied at the level in force, as if the file had been there from the start.
      for (const auto& msg : s.early->last_raw())
        if (msg.level >= s.level) sink->log(msg);
      s.sinks->remove_sink(s.early);
      // The replay happens once; a later call finds no buffer and only replaces the file.
      s.early.reset();
    }
    if (s.file) s.sinks->remove_sink(s.file);
    s.file = sink;
    s.sinks->add_sink(sink);
    return true;
  } catch (const spdlog::spdlog_ex&) {
    return false;
  }
}

void SetLogLevel(spdlog::level::level_enum level) {
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  // Remembered for categories registered later; the loop covers the existing ones.
  s.level = level;
  for (auto& [name, logger] : s.loggers) logger->set_level(level);
}

void FlushLogs() {
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  for (auto& [name, logger] : s.loggers) logger->flush();
}

namespace log {

void BeginCapture() {
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  if (!s.capture) {
    s.capture = std::make_shared<CaptureSink>();
    s.sinks->add_sink(s.capture);
  }
  // Beginning again while a capture is active keeps the sink and starts with no lines.
  s.capture->Clear();
}

std::vector<std::string> CapturedLines() {
  LogState& s = State();
  std::shared_ptr<CaptureSink> capture;
  {
    std::lock_guard lock(s.mutex);
    // The shared copy keeps the sink alive if EndCapture runs before the lines are read.
    capture = s.capture;
  }
  return capture ? capture->Lines() : std::vector<std::string>{};
}

bool CapturedContains(std::string_view needle) {
  for (const auto& line : CapturedLines())
    if (line.find(needle) != std::string::npos) return true;
  return false;
}

void EndCapture() {
  LogState& s = State();
  std::lock_guard lock(s.mutex);
  if (s.capture) {
    s.sinks->remove_sink(s.capture);
    s.capture.reset();
  }
}

}  // namespace log
}  // namespace rex
