// Crash reports. A dump here is a text report: what happened, the calling
// thread's backtrace (for a stall or a hang, also the backtrace of the thread
// marked for dumps, the UI thread), every thread of the process with its
// state, and the memory map. The crash handler catches the fatal signals
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) on an alternate stack, which
// every thread of the process has (signal_stack.cc), calls the program's
// callback once, then lets the previous handler (or the default action) end
// the process. Everything on the crash path is async-signal-safe.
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
// `info` is null for a dump that is not a crash (a stall, a hang): then the
// marked thread is asked (by a signal) for its backtrace, waiting up to 2 s.
bool WriteDumpFile(const char* path, const char* kind, const CrashInfo* info);

// Called on the crashing thread inside the signal handler, at most once per
// process.
using CrashCallback = void (*)(const CrashInfo& info);
bool InstallCrashHandler(CrashCallback callback);

// Gives the calling thread an alternate signal stack unless it has one. Run
// for every new thread by the pthread_create wrapper; true when one is set.
bool EnsureAlternateSignalStack();

// Marks the calling thread (the UI thread) as the one whose stack dumps that
// are not crashes show: a stall or a hang is about where that thread is
// stuck, not about the watchdog that writes the dump.
void MarkThreadForDumps();

}  // namespace os
