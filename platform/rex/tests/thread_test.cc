#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "rex/thread.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

TEST(PreciseSleep, NeverEndsEarly) {
  for (int us : {1, 150, 2000}) {
    const auto start = Clock::now();
    rex::thread::PreciseSleep(microseconds(us));
    EXPECT_GE(Clock::now() - start, microseconds(us)) << us;
  }
}

// The thread's voluntary context switches: each real sleep adds one.
long VoluntarySwitches() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

TEST(PreciseSleep, ZeroAndNegativeReturnAtOnce) {
  const long before = VoluntarySwitches();
  for (int i = 0; i < 1000; ++i) {
    rex::thread::PreciseSleep(microseconds(0));
    rex::thread::PreciseSleep(microseconds(-5'000'000));
  }
  EXPECT_EQ(VoluntarySwitches() - before, 0) << "the thread gave up the processor: it slept";
  // The measure itself sees a real sleep. One short sleep can miss it on a
  // busy machine (the thread, held up before its wait, finds the deadline
  // already past and does not block), so sleep until one blocks.
  for (int i = 0; i < 100 && VoluntarySwitches() == before; ++i) rex::thread::PreciseSleep(microseconds(1000));
  EXPECT_GT(VoluntarySwitches() - before, 0);
}

std::atomic<int> g_signals{0};
void CountSignal(int) { g_signals.fetch_add(1); }

// Signals wake the sleeping thread; the wait goes on to the same deadline.
TEST(PreciseSleep, SignalsDoNotShortenTheSleep) {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = CountSignal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  std::atomic<bool> started{false};
  Clock::duration slept{};
  std::thread sleeper([&] {
    started = true;
    const auto start = Clock::now();
    rex::thread::PreciseSleep(microseconds(200'000));
    slept = Clock::now() - start;
  });
  while (!started) std::this_thread::yield();
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pthread_kill(sleeper.native_handle(), SIGUSR1);
  }
  sleeper.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_GT(g_signals.load(), 0);
  EXPECT_GE(slept, microseconds(200'000));
}

}  // namespace
