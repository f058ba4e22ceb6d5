// Crash reports. A dump here is a text report: what happened, the calling
// thread's backtrace, every thread of the process with its state, and the
// memory map. The crash handler catches the fatal signals (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT) on an alternate stack, calls the program's callback
// once, then lets the previous handler (or the default action) end the process.
#pragma once
#include <cstdint>

namespace os {

struct CrashInfo {
  int signal = 0;
  void* fault_address = nullptr;  // si_addr
  uint32_t code = 0;              // si_code
};

// Writes a dump to `path` (a NUL-terminated file path). Uses only calls that
// are safe inside a signal handler once InstallCrashHandler has run.
// `info` is null for a dump that is not a crash (a stall, a hang).
bool WriteDumpFile(const char* path, const char* kind, const CrashInfo* info);

// Called on the crashing thread inside the signal handler, at most once per
// process.
using CrashCallback = void (*)(const CrashInfo& info);
bool InstallCrashHandler(CrashCallback callback);

}  // namespace os
