/*
 * Writes crash and stall reports as plain text straight to a file descriptor, using fixed buffers
 * instead of the heap. A fatal signal enters Handler, which fills a CrashInfo, runs the installed
 * callback the first time and then passes the signal on to the handler saved in g_previous.
 * WriteDumpFile builds the report; without a CrashInfo it first signals the marked thread, whose
 * handler leaves its frames in a shared buffer and posts a semaphore. Both setup functions call
 * backtrace once beforehand, so that no handler is the first to load the unwinder.
 */
#include "os/crash_dump.h"

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace os {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

// Filled by InstallCrashHandler; entry i belongs to kSignals[i], and Handler relies on that
// pairing.
struct sigaction g_previous[kSignalCount];


std::atomic<CrashCallback> g_callback{nullptr};
std::atomic<bool> g_handled{false};
std::atomic<bool> g_installed{false};

// Small writers that never allocate.
void Put(int fd, const char* text) {
  size_t len = strlen(text);
  while (len > 0) {
    ssize_t n = ::write(fd, text, len);
    if (n <= 0) return;
    text += n;
    len -= static_cast<size_t>(n);
  }
}

// Digits fill the buffer from its end: 255 in base 16 stores 'f', then another 'f' before it, and
// Put starts there. Zero still gives one digit because the loop tests last.
void PutNumber(int fd, uint64_t v, int base = 10) {
  char buf[32];
  int i = sizeof(buf) - 1;
  buf[i] = 0;
  do {
    const int d = static_cast<int>(v % static_cast<uint64_t>(base));
    buf[--i] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
    v /= static_cast<uint64_t>(base);
  } while (v && i > 0);
  Put(fd, buf + i);
}

// The thread whose stack stall and hang dumps show, and what it hands back
// when asked by signal: its frames, then a post on the semaphore.
std::atomic<pid_t> g_dump_thread{0};
// Set once OnCapture is in place; sending the signal before that would end the process by its
// default action.
std::atomic<bool> g_capture_ready{false};
// The frame buffer and semaphore serve one dump at a time; a second one skips this section.
std::atomic<bool> g_capture_busy{false};
sem_t g_captured;
void* g_captured_frames[64];
std::atomic<int> g_captured_count{0};

// SIGRTMIN is a run-time value in glibc, so this cannot be a constant.
int CaptureSignal() { return SIGRTMIN + 6; }

void OnCapture(int) {
  // The signal can land between a failed call and its errno check in the interrupted code.
  const int saved = errno;
  g_captured_count.store(backtrace(g_captured_frames, 64));
  sem_post(&g_captured);
  errno = saved;
}

// Asks the marked thread for its backtrace and writes it; nothing when no
// thread is marked or it is the writer itself.
void WriteMarkedThread(int fd) {
  const pid_t tid = g_dump_thread.load();
  if (tid == 0 || tid == static_cast<pid_t>(::syscall(SYS_gettid)) || !g_capture_ready.load()) return;
  if (g_capture_busy.exchange(true)) return;
  // Drops a post left by a thread that answered an earlier dump after its time-out, which would
  // otherwise pass for this answer.
  while (sem_trywait(&g_captured) == 0) {
  }
  Put(fd, "backtrace of the UI thread (t");
  PutNumber(fd, static_cast<uint64_t>(tid));
  Put(fd, "):\n");
  if (::syscall(SYS_tgkill, ::getpid(), tid, CaptureSignal()) != 0) {
    Put(fd, "  (the thread is gone)\n");
    g_capture_busy.store(false);
    return;
  }
  // sem_timedwait takes an absolute CLOCK_REALTIME time, so retries after EINTR do not lengthen
  // the wait.
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 2;
  int r;
  while ((r = sem_timedwait(&g_captured, &deadline)) != 0 && errno == EINTR) {
  }
  if (r == 0)
    backtrace_symbols_fd(g_captured_frames, g_captured_count.load(), fd);
  else
    Put(fd, "  (the thread did not answer within 2 s)\n");
  g_capture_busy.store(false);
}

void CopyFileInto(int fd, const char* path) {
  int in = ::open(path, O_RDONLY | O_CLOEXEC);
  // A thread may end between being listed and being opened here; its line is then left out.
  if (in < 0) return;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(in, buf, sizeof(buf))) > 0) {
    ssize_t off = 0;
    while (off < n) {
      ssize_t w = ::write(fd, buf + off, static_cast<size_t>(n - off));
      if (w <= 0) break;
      off += w;
    }
  }
  ::close(in);
}

void ListThreads(int fd) {
  // getdents64 directly: opendir would allocate.
  int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  char buf[4096];
  for (;;) {
    long n = ::syscall(SYS_getdents64, dir, buf, sizeof(buf));
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      // Laid out like the kernel's directory record: the NUL-terminated name runs on past the
      // declared single char, and reclen leads to the next record.
      struct Entry {
        uint64_t ino;
        int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
      };
      const Entry* e = reinterpret_cast<const Entry*>(buf + off);
      if (e->name[0] != '.') {
        char path[64] = "/proc/self/task/";
        strncat(path, e->name, 20);
        strcat(path, "/stat");
        Put(fd, "  ");
        CopyFileInto(fd, path);
      }
      off += e->reclen;
    }
  }
  ::close(dir);
}

void Handler(int sig, siginfo_t* si, void* ctx) {
  // A second fatal signal, from another thread or from the callback itself, skips the callback and
  // goes straight to the hand-over.
  if (!g_handled.exchange(true)) {
    CrashInfo info;
    info.signal = sig;
    info.fault_address = si ? si->si_addr : nullptr;
    info.code = si ? static_cast<uint32_t>(si->si_code) : 0;
    if (CrashCallback cb = g_callback.load()) cb(info);
  }
  // Hand the signal on: the previous handler, or the default action.
  for (int i = 0; i < kSignalCount; ++i) {
    if (kSignals[i] != sig) continue;
    const struct sigaction& prev = g_previous[i];
    if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction) {
      prev.sa_sigaction(sig, si, ctx);
      return;
    }
    if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN && prev.sa_handler) {
      prev.sa_handler(sig);
      return;
    }
  }
  // The signal is blocked while its handler runs, so the raised one takes effect on return, now
  // with the default action. A signal that was ignored before also ends up here.
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

bool WriteDumpFile(const char* path, const char* kind, const CrashInfo* info) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  Put(fd, "dump: ");
  Put(fd, kind);
  Put(fd, "\npid: ");
  PutNumber(fd, static_cast<uint64_t>(::getpid()));
  Put(fd, "\nthread: ");
  PutNumber(fd, static_cast<uint64_t>(::syscall(SYS_gettid)));
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  Put(fd, "\ntime: ");
  PutNumber(fd, static_cast<uint64_t>(ts.tv_sec));
  Put(fd, "\n");
  if (info) {
    Put(fd, "signal: ");
    PutNumber(fd, static_cast<uint64_t>(info->signal));
    Put(fd, " (");
    Put(fd, sigabbrev_np(info->signal) ? sigabbrev_np(info->signal) : "?");
    Put(fd, ") code ");
    PutNumber(fd, info->code);
    Put(fd, " at 0x");
    PutNumber(fd, reinterpret_cast<uintptr_t>(info->fault_address), 16);
    Put(fd, "\n");
  }
  if (!info) WriteMarkedThread(fd);
  Put(fd, "backtrace of the writing thread:\n");
  void* frames[64];
  const int count = backtrace(frames, 64);
  backtrace_symbols_fd(frames, count, fd);
  Put(fd, "threads (/proc stat lines):\n");
  ListThreads(fd);
  Put(fd, "memory map:\n");
  CopyFileInto(fd, "/proc/self/maps");
  ::fsync(fd);
  return ::close(fd) == 0;
}

bool InstallCrashHandler(CrashCallback callback) {
  // A repeated call swaps the callback but leaves the handlers alone; installing again would save
  // Handler as its own predecessor and make the hand-over call itself.
  g_callback.store(callback);
  if (g_installed.exchange(true)) return true;
  // backtrace() loads its unwinder on first use, which allocates: do it now.
  void* frames[4];
  backtrace(frames, 4);
  // This thread's; threads started later set up their own as they start.
  EnsureAlternateSignalStack();
  struct sigaction sa {};
  sa.sa_sigaction = Handler;
  // After a stack overflow the normal stack has no room left for a handler.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  bool ok = true;
  // sigaction stands before "&& ok" so that the remaining signals are still installed after one
  // fails.
  for (int i = 0; i < kSignalCount; ++i)
    ok = sigaction(kSignals[i], &sa, &g_previous[i]) == 0 && ok;
  return ok;
}

void MarkThreadForDumps() {
  static std::atomic<bool> installed{false};
  if (!installed.exchange(true)) {
    void* frames[4];
    backtrace(frames, 4);  // loads the unwinder outside any handler
    // The semaphore must exist before the handler that posts to it is installed.
    sem_init(&g_captured, 0, 0);
    struct sigaction sa {};
    sa.sa_handler = OnCapture;
    // SA_RESTART lets many blocking calls that the capture interrupts in the marked thread resume
    // instead of failing with EINTR.
    sa.sa_flags = SA_RESTART | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    if (sigaction(CaptureSignal(), &sa, nullptr) == 0) g_capture_ready.store(true);
  }
  g_dump_thread.store(static_cast<pid_t>(::syscall(SYS_gettid)));
}

}  // namespace os
