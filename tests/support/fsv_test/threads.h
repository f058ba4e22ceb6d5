// What the kernel says of this process's threads, for tests that must see a
// thread start, block or end rather than guess it from elapsed time.
#pragma once
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fsvtest {

// The thread ids of this process whose name is `name` (as the kernel keeps
// it: cut to 15 bytes).
inline std::vector<pid_t> ThreadsNamed(std::string_view name) {
  const std::string want(name.substr(0, 15));
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(entry.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == want) out.push_back(std::stoi(entry.path().filename().string()));
  }
  return out;
}

// How many threads this process has.
inline size_t ThreadCount() {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
       it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

// The kernel's state letter of one of this process's threads ('R' running,
// 'S' sleeping in a wait, ...), or 0 when the thread is gone.
inline char ThreadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return 0;
  // "tid (name) S ...": the name may hold spaces and parentheses.
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : 0;
}

// Waits until `done()` holds, yielding between looks; false when it still
// does not after `limit` (a bound for a broken build, not a measure).
template <typename Done>
bool WaitFor(Done done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace fsvtest
