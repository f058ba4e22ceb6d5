#include <string>

#include "launcher/content/achievements.h"
#include "launcher/content/content_hooks.h"
#include "os/process.h"

namespace launcher {

namespace fs = std::filesystem;

// The main program's executable, beside the launcher.
static constexpr const char* kMainProgram = "FSVelvetineRecomp";

bool RunAchievementCacheJob(const fs::path& launcher_folder, std::chrono::milliseconds timeout) {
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
  if (process.Wait(static_cast<int>(timeout.count())) == os::WaitResult::kExited) {
    ContentLog("achievements: the list written");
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
