// What the desktop tests share: a dialog's answer as the callback records it
// from the dialog's thread (the test waits for it), and stand-in programs.
#pragma once
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace os::testing {

struct Answer {
  std::mutex mutex;
  std::condition_variable cv;
  bool called = false;
  bool failed = false;
  std::vector<std::string> files;
};

inline void OnAnswer(void* userdata, const char* const* files, int) {
  auto* a = static_cast<Answer*>(userdata);
  std::lock_guard<std::mutex> lock(a->mutex);
  a->called = true;
  a->failed = files == nullptr;
  for (; files && *files; ++files) a->files.emplace_back(*files);
  a->cv.notify_all();
}

inline bool WaitFor(Answer& a) {
  std::unique_lock<std::mutex> lock(a.mutex);
  return a.cv.wait_for(lock, std::chrono::seconds(15), [&] { return a.called; });
}

// A program `name` in `dir` that notes its arguments, one a line, in
// "<name>.args" beside it and then runs `body` (shell).
inline void StandIn(const std::filesystem::path& dir, const std::string& name, const std::string& body) {
  const std::filesystem::path p = dir / name;
  std::ofstream(p) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (dir / (name + ".args")).string() << "\"\n"
                   << body << "\n";
  std::filesystem::permissions(p, std::filesystem::perms::owner_all);
}

}  // namespace os::testing
