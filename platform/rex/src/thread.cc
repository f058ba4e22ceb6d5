#include "rex/thread.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstdint>

namespace rex::thread {
namespace {
thread_local std::string t_name;
}
void set_current_thread_name(std::string_view name) {
  t_name = std::string(name);
  std::string cut = t_name.substr(0, 15);
  pthread_setname_np(pthread_self(), cut.c_str());
}
std::string current_thread_name() { return t_name; }

void PreciseSleep(std::chrono::microseconds duration) {
  const int64_t us = duration.count();
  if (us <= 0) return;
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  // Durations beyond what the clock can hold are cut to a very long wait
  // instead of wrapping into the past.
  constexpr int64_t kMaxUs = int64_t{1} << 50;
  const int64_t ns = (us < kMaxUs ? us : kMaxUs) % 1'000'000 * 1000 + deadline.tv_nsec;
  deadline.tv_sec += static_cast<time_t>((us < kMaxUs ? us : kMaxUs) / 1'000'000 + ns / 1'000'000'000);
  deadline.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}
}  // namespace rex::thread
