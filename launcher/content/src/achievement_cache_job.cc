#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "launcher/content/achievements.h"
#include "launcher/content/content_hooks.h"
#include "os/process.h"

namespace launcher {

namespace fs = std::filesystem;

// The main program's executable, beside the launcher.
static constexpr const char* kMainProgram = "FSVelvetineRecomp";

bool RunAchievementCacheJob(const fs::path& launcher_folder, std::chrono::milliseconds timeout,
                            const std::atomic<bool>* stop) {
  const fs::path exe = launcher_folder / kMainProgram;
  os::ProcessStartOptions options;
  options.working_folder = launcher_folder;
  // A one-off job that the launcher waits for and stops itself: no job group.
  options.in_job = false;
  os::Process process;
  int error = 0;
  if (!process.Start(exe, {"--achievements_cache_only=true"}, options, &error)) {
    ContentLog("achievements: the game could not be started to write their list (" + std::to_string(error) +
               ")");
    return false;
  }
  ContentLog("achievements: the game writes their list (process " + std::to_string(process.id()) + ")");
  // Waited in short steps, so that a closing launcher does not wait for the
  // list (up to the whole time-out) with its window frozen.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;
  os::WaitResult waited = os::WaitResult::kTimeout;
  bool stopped = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    waited = process.Wait(static_cast<int>(std::min<int64_t>(left, stop ? 100 : left)));
    if (waited != os::WaitResult::kTimeout) break;
    if (stop && stop->load()) {
      stopped = true;
      break;
    }
  }
  if (waited == os::WaitResult::kExited) {
    ContentLog("achievements: the list written");
  } else if (stopped) {
    ContentLog("achievements: the launcher closes: the game writing their list is stopped");
    process.Kill();
    process.Wait(5000);
  } else {
    ContentLog("achievements: the game did not finish in " + std::to_string(timeout.count() / 1000) +
               " s: stopped");
    process.Kill();
    process.Wait(5000);
  }
  process.Close();
  return true;
}

}  // namespace launcher
