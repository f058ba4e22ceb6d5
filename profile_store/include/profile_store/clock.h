// The wall clock the store's files record (created, last_used, seen, the
// migration's date and backup stamp). Tests replace it to get fixed bytes.
#pragma once
#include <cstdint>
#include <functional>

namespace profile_store {

// Whole seconds since 1970-01-01 00:00 UTC.
int64_t NowUnixSeconds();

// Replaces the clock until the object goes out of scope (tests only; not
// thread-safe against concurrent readers of the clock).
class ScopedClockForTesting {
 public:
  explicit ScopedClockForTesting(std::function<int64_t()> clock);
  ~ScopedClockForTesting();
  ScopedClockForTesting(const ScopedClockForTesting&) = delete;
  ScopedClockForTesting& operator=(const ScopedClockForTesting&) = delete;

 private:
  std::function<int64_t()> previous_;
};

}  // namespace profile_store
