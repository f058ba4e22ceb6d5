// The launcher's log (one numbered file per run in a "logs" folder, the 20
// newest runs kept), its crash dumps, the error box, and the watchdog thread
// that writes a dump when the main loop stalls, the window stops taking its
// events, or closing takes too long. Log and the watchdog calls are safe from
// any thread.
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace launcher {

// Opens the run's log beside the launcher (else in Documents/fsvelvetine/logs)
// and installs the crash handler. Without a log: no lines, dumps or handler.
void InitLog(const std::filesystem::path& launcher_folder);
// Prunes the numbered files of `folder` and opens the next log; null on failure.
FILE* OpenNewLogFile(const std::filesystem::path& folder, uint32_t* number);
// The number of a "launcher_<digits>_..." or "launcher_<digits>.<ext>" name, or -1.
int64_t LogFileNumber(const std::string& file_name);
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Closes the log (tests open several in one process).
void CloseLogForTests();
std::filesystem::path LogFilePath();
uint32_t LogNumber();

std::string ToUtf8(const std::u16string& text);

// Writes "launcher_%03d_<kind>.dmp" in the logs folder; false without a log.
bool WriteDump(const char* kind);

// Logs "error shown: %s" and shows an error box titled with the launcher's
// name; the watchdog stays quiet while it is open.
void ShowErrorBox(const std::string& text);

// ---- watchdog ----
void StartWatchdog(bool has_window);
void StopWatchdog();
void WatchdogClosing();
void MarkMainLoop();
// The main loop took its window's events (the hang check's evidence).
void MarkEventsPumped();
void SetWatchdogQuiet(bool quiet);

// The watchdog's checks, one pass at a time, on a clock of the caller's.
// The thread runs the same passes every 0.5 s on the steady clock.
class WatchdogChecks {
 public:
  struct Inputs {
    int64_t now_ns = 0;
    int64_t loop_mark_ns = 0;
    int64_t pumped_mark_ns = 0;
    bool quiet = false;
    bool has_window = false;
    bool closing = false;
    int64_t closing_start_ns = 0;
  };
  // The dump writer; WriteDump by default.
  std::function<bool(const char* kind)> write_dump = [](const char* k) { return WriteDump(k); };
  void Pass(const Inputs& in);

 private:
  bool closing_dump_written_ = false;
  bool stall_reported_ = false;
  bool stall_dump_written_ = false;
  int64_t stall_mark_ = 0;
  bool hang_reported_ = false;
  int64_t hang_start_ = 0;
  bool hang_dump_written_ = false;
};

int64_t SteadyNowNs();

}  // namespace launcher
