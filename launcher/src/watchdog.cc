// The watchdog thread: every 0.5 s it checks that the main loop comes round,
// that the window takes its events, and, once closing began, that closing
// ends. Each kind of dump is written at most once per run, and shows the
// stack of the UI thread (the one that started the watchdog).
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "launcher/log.h"
#include "os/crash_dump.h"

namespace launcher {
namespace {

constexpr int64_t kSecond = 1000000000;

std::atomic<int64_t> g_loop_mark{0};
std::atomic<int64_t> g_pumped_mark{0};
std::atomic<bool> g_quiet{false};

struct Watchdog {
  std::mutex mutex;
  std::condition_variable wake;
  std::thread thread;
  bool has_window = false;
  bool stop = false;
  bool closing = false;
  int64_t closing_start = 0;
  WatchdogChecks checks;
};

// Guards the pointer itself. A plain pointer: a watchdog still running when
// the process exits (SDL ends it on a lost display) must not be destroyed by
// a static destructor while its thread runs.
std::mutex g_watchdog_mutex;
Watchdog* g_watchdog = nullptr;

void Run(Watchdog* w) {
  // "launcher watchdog" as the kernel keeps it: 15 bytes (a longer name is
  // refused).
  pthread_setname_np(pthread_self(), "launcher watchd");
  std::unique_lock lock(w->mutex);
  for (;;) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (!w->stop && w->wake.wait_until(lock, deadline) != std::cv_status::timeout) {
    }
    if (w->stop) return;
    WatchdogChecks::Inputs in;
    in.now_ns = SteadyNowNs();
    in.loop_mark_ns = g_loop_mark.load();
    in.pumped_mark_ns = g_pumped_mark.load();
    in.quiet = g_quiet.load();
    in.has_window = w->has_window;
    in.closing = w->closing;
    in.closing_start_ns = w->closing_start;
    // Never hold the mutex while logging or writing a dump.
    lock.unlock();
    w->checks.Pass(in);
    lock.lock();
  }
}

}  // namespace

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void WatchdogChecks::Pass(const Inputs& in) {
  const uint32_t number = LogNumber();
  if (in.closing) {
    if (!closing_dump_written_ && in.now_ns - in.closing_start_ns >= 10 * kSecond) {
      Log("watchdog: still closing after %lld s; writing launcher_%03u_closing.dmp", 10LL, number);
      Log(write_dump("closing") ? "watchdog: dump written" : "watchdog: the dump could not be written");
      closing_dump_written_ = true;
    }
    return;
  }
  const int64_t mark = in.loop_mark_ns;
  if (mark != 0 && !in.quiet && in.now_ns - mark > 3 * kSecond && !stall_reported_) {
    Log("watchdog: the main loop has not come round for %lld s%s", 3LL,
        stall_dump_written_ ? "" : "; writing a dump");
    if (!stall_dump_written_) {
      if (write_dump("stall"))
        Log("watchdog: launcher_%03u_stall.dmp written", number);
      else
        Log("watchdog: the dump (launcher_%03u_stall.dmp) could not be written", number);
      stall_dump_written_ = true;
    }
    stall_mark_ = mark;
    stall_reported_ = true;
  } else if (stall_reported_ && mark != stall_mark_) {
    Log("watchdog: the main loop came round again, after %.1f s",
        static_cast<double>(mark - stall_mark_) / kSecond);
    stall_reported_ = false;
  }

  if (!in.has_window) return;
  // The window counts as hung after 5 s without its events being taken.
  const bool hung = in.pumped_mark_ns != 0 && in.now_ns - in.pumped_mark_ns > 5 * kSecond;
  if (hung && !hang_reported_) {
    Log("watchdog: the window stopped answering (5 s without taking its events)");
    hang_reported_ = true;
    hang_start_ = in.now_ns;
  } else if (hung && !hang_dump_written_ && in.now_ns - hang_start_ >= 5 * kSecond) {
    Log("watchdog: not answering for %lld s; writing launcher_%03u_hang.dmp", 10LL, number);
    Log(write_dump("hang") ? "watchdog: dump written" : "watchdog: the dump could not be written");
    hang_dump_written_ = true;
  } else if (!hung && hang_reported_) {
    Log("watchdog: the window answers again, after about %.1f s",
        static_cast<double>(in.now_ns - hang_start_) / kSecond + 5.0);
    hang_reported_ = false;
  }
}

void StartWatchdog(bool has_window) {
  std::lock_guard guard(g_watchdog_mutex);
  if (g_watchdog) return;
  // Called on the UI thread: its stack is what a stall or hang dump shows.
  os::MarkThreadForDumps();
  g_watchdog = new Watchdog();
  g_watchdog->has_window = has_window;
  g_watchdog->thread = std::thread(Run, g_watchdog);
}

void StopWatchdog() {
  std::unique_ptr<Watchdog> w;
  {
    std::lock_guard guard(g_watchdog_mutex);
    w.reset(g_watchdog);
    g_watchdog = nullptr;
  }
  if (!w) return;
  {
    std::lock_guard lock(w->mutex);
    w->stop = true;
  }
  w->wake.notify_all();
  if (w->thread.joinable()) w->thread.join();
}

void WatchdogClosing() {
  std::lock_guard guard(g_watchdog_mutex);
  if (!g_watchdog) return;
  std::lock_guard lock(g_watchdog->mutex);
  g_watchdog->closing = true;
  g_watchdog->closing_start = SteadyNowNs();
}

void MarkMainLoop() { g_loop_mark.store(SteadyNowNs()); }
void MarkEventsPumped() { g_pumped_mark.store(SteadyNowNs()); }
void SetWatchdogQuiet(bool quiet) { g_quiet.store(quiet); }

}  // namespace launcher
