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
  for (const char* dir : {"/usr/bin/xdg-open", "/usr/local/bin/xdg-open", "/bin/xdg-open"}) {
    Process p;
    ProcessStartOptions options;
    options.in_job = false;  // the opened program outlives the launcher
    options.working_folder = "/";
    if (p.Start(dir, {target}, options)) {
      // xdg-open hands over and ends quickly; reap it when it has.
      p.Wait(2000);
      return true;
    }
  }
  return false;
}

void SetShellHandlerForTests(std::function<bool(const std::string&)> handler) {
  std::lock_guard lock(g_mutex);
  g_handler = std::move(handler);
}

}  // namespace os
