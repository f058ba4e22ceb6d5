#include "os/shell.h"

#include <mutex>

#include "os/process.h"

namespace os {
namespace {

std::mutex g_mutex;
std::function<bool(const std::string&)> g_handler;

}  // namespace

bool OpenWithShell(const std::string& target) {
  std::function<bool(const std::string&)> handler;
  {
    std::lock_guard lock(g_mutex);
    handler = g_handler;
  }
  if (handler) return handler(target);
  // The target is one argument of xdg-open, never a shell text; a target
  // that looks like an option is refused.
  if (target.empty() || target[0] == '-') return false;
  const std::filesystem::path found = FindOnPath("xdg-open");
  for (const std::filesystem::path& program :
       {found, std::filesystem::path("/usr/bin/xdg-open"), std::filesystem::path("/usr/local/bin/xdg-open"),
        std::filesystem::path("/bin/xdg-open")}) {
    if (program.empty()) continue;
    Process p;
    ProcessStartOptions options;
    options.in_job = false;  // the opened program outlives the launcher
    options.working_folder = "/";
    if (!p.Start(program, {target}, options)) continue;
    // xdg-open hands over and ends quickly; reap it when it has. An exit
    // with an error is a failure (3: the desktop has no program for it, 4:
    // the program failed); one still running has handed over.
    if (p.Wait(2000) != WaitResult::kExited) return true;
    uint32_t code = 0;
    return p.ExitCode(&code) && code == 0;
  }
  return false;
}

void SetShellHandlerForTests(std::function<bool(const std::string&)> handler) {
  std::lock_guard lock(g_mutex);
  g_handler = std::move(handler);
}

}  // namespace os
