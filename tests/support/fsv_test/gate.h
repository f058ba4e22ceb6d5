// A gate that threads wait at until the test opens it, counting those that
// reached it: a test holds workers at a known point, sees how many got there,
// then lets them go.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace fsvtest {

class Gate {
 public:
  // Counts this thread as arrived and blocks until the gate is open.
  void Arrive() {
    std::unique_lock lock(m_);
    ++arrived_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  // The same, for at most `limit`: false when the gate was still shut then
  // (a test that must not hang when what it checks fails).
  bool ArriveWithin(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_);
    ++arrived_;
    cv_.notify_all();
    return cv_.wait_for(lock, limit, [&] { return open_; });
  }
  // Blocks until at least `n` threads arrived.
  void WaitForArrivals(int n) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return arrived_ >= n; });
  }
  void Open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  int arrived() {
    std::lock_guard lock(m_);
    return arrived_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int arrived_ = 0;
  bool open_ = false;
};

}  // namespace fsvtest
