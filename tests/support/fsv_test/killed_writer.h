// A writer killed mid-write, as SIGKILL leaves it: a child process creates
// the temporary files WriteFileWhole would use for each target (under the
// writer's own naming), writes part of the bytes, reports the names and is
// killed while it holds them open. The temporaries stay behind, named after a
// process that is gone.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "fsv/file_write.h"

namespace fsvtest {

// Returns the temporaries the killed child left, one per target, in order.
inline std::vector<std::filesystem::path> KillWriterMidWrite(const std::vector<std::filesystem::path>& targets) {
  int ready[2];
  if (::pipe(ready) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::close(ready[0]);
    std::string names;
    for (const auto& target : targets) {
      const std::filesystem::path tmp = fsv::TemporaryNameFor(target);
      const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || ::write(fd, "half", 4) != 4) ::_exit(1);
      names += tmp.string() + "\n";
    }
    if (::write(ready[1], names.data(), names.size()) != static_cast<ssize_t>(names.size())) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  std::string names;
  char buffer[4096];
  size_t lines = 0;
  while (lines < targets.size()) {
    const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
    if (n <= 0) break;  // the child failed before reporting every name
    names.append(buffer, static_cast<size_t>(n));
    lines = 0;
    for (char c : names) lines += c == '\n';
  }
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  std::vector<std::filesystem::path> left;
  for (size_t at = 0, nl; (nl = names.find('\n', at)) != std::string::npos; at = nl + 1)
    left.emplace_back(names.substr(at, nl - at));
  if (left.size() != targets.size()) throw std::runtime_error("the writer did not make its temporaries");
  return left;
}

}  // namespace fsvtest
