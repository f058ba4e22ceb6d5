/*
 * Gives the current Unix time in whole seconds, from the system clock or from a replacement that
 * lasts as long as its ScopedClockForTesting. Nested scopes must end in reverse order, since each
 * puts back the clock it found.
 */
#include "profile_store/clock.h"

#include <chrono>
#include <mutex>
#include <utility>

namespace profile_store {
namespace {
std::mutex g_clock_mutex;
std::function<int64_t()>& ClockOverride() {
  static std::function<int64_t()> clock;
  return clock;
}
}  // namespace

int64_t NowUnixSeconds() {
  {
    std::lock_guard lock(g_clock_mutex);
    // The replacement runs with the mutex held, so it must not call NowUnixSeconds or open another
    // scope itself.
    if (auto& c = ClockOverride()) return c();
  }
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

ScopedClockForTesting::ScopedClockForTesting(std::function<int64_t()> clock) {
  std::lock_guard lock(g_clock_mutex);
  previous_ = std::exchange(ClockOverride(), std::move(clock));
}

ScopedClockForTesting::~ScopedClockForTesting() {
  std::lock_guard lock(g_clock_mutex);
  ClockOverride() = std::move(previous_);
}

}  // namespace profile_store
