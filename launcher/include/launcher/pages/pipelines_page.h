// Compiling the native renderer's pipelines before the game starts: the check
// that decides whether a preparation is due (the pipeline list beside the
// launcher, the storage and the stamp in the renderer's cache folder, and the
// installed Vulkan drivers), the job that runs the main program's prepare
// tool as a child and follows its progress file, and the full-window page
// that shows the progress and offers to skip.
//
// The check, the page and PreparePipelinesBeforePlay run on the UI thread.
// PipelinePreparation's job runs on a thread of its own and publishes its
// counts and outcome under its mutex; the UI thread only copies them.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace launcher {

class App;
class PageShell;

// The renderer's cache folder: the user-data folder, "cache", "native_x_renderer".
std::filesystem::path PipelineCacheFolder(const std::filesystem::path& launcher_folder);
// "%08X.pipelines.list" of the title, beside the launcher (and the main program).
std::filesystem::path PipelineListPath(const std::filesystem::path& launcher_folder);
std::filesystem::path PipelineStoragePath(const std::filesystem::path& launcher_folder);
std::filesystem::path PipelineStampPath(const std::filesystem::path& launcher_folder);
std::filesystem::path PipelineProgressPath(const std::filesystem::path& launcher_folder);

inline constexpr const char* kPreparedStampLine = "native_x_renderer prepared 1";

// A file's size and last-write time (100-ns units since 1601-01-01 UTC) as
// "<size> <time>", links followed; empty when either cannot be read.
std::string FileStampText(const std::filesystem::path& path);

// The identity text of every Vulkan physical device ("%04x %04x %08x " and
// the pipeline-cache UUID in hexadecimal), in the loader's order. Probed on
// the first call of the process (no implicit layers during the probe), then
// kept: a driver updated while the launcher runs is seen after a restart.
const std::vector<std::string>& VulkanDriverIdentities();
// The probe itself, each time it is called (the cached list above uses it).
std::vector<std::string> ProbeVulkanDriverIdentities();

// True when the pipelines must be prepared before playing; logs why.
bool PipelinesNeedPreparation(const std::filesystem::path& launcher_folder);
// The same with the driver identities from `identities`, asked only when
// the stamp reaches a "driver" line.
bool PipelinesNeedPreparation(const std::filesystem::path& launcher_folder,
                              const std::function<const std::vector<std::string>&()>& identities);

// The preparation job: one at a time, started by the Play path.
class PipelinePreparation {
 public:
  enum class Phase : int32_t { Idle = 0, Running = 1, Compiled = 2, Failed = 3, Skipped = 4 };
  struct Snapshot {
    Phase phase = Phase::Idle;
    uint64_t done = 0;
    uint64_t total = 0;
    std::string message;
  };

  PipelinePreparation() = default;
  // Asks the job to skip and waits for its thread.
  ~PipelinePreparation();
  PipelinePreparation(const PipelinePreparation&) = delete;
  PipelinePreparation& operator=(const PipelinePreparation&) = delete;

  // Joins an earlier job, then runs the prepare tool of the main program in
  // `folder` with the game arguments (each after one blank) on a new thread.
  void Start(const std::filesystem::path& folder, std::string game_arguments);
  void RequestSkip();
  Snapshot Progress() const;
  // Back to Idle once the job has ended; nothing while it runs.
  void ClearResult();

  // The child is ended when it runs longer than this.
  std::chrono::milliseconds time_limit{900000};
  // The program run, relative to the folder (the main program by default).
  std::string program_name;

 private:
  void Run(std::filesystem::path folder, std::string game_arguments);

  std::thread thread_;  // UI thread only
  mutable std::mutex mutex_;
  Phase phase_ = Phase::Idle;
  uint64_t done_ = 0;
  uint64_t total_ = 0;
  std::string message_;
  bool skip_requested_ = false;
};

// The pipelines' state of the application object.
class PipelinesPageState {
 public:
  bool preparing_pipelines = false;
  bool pipelines_just_prepared = false;
  PipelinePreparation preparation;
  // Seam: the check (PipelinesNeedPreparation by default).
  std::function<bool(const std::filesystem::path&)> need_preparation;
};

// The Play path's question before the game starts: true holds the game back
// (a preparation runs, or has just been started); false lets it start.
bool PreparePipelinesBeforePlay(App& app, PipelinesPageState& state, const std::string& game_arguments);
// One frame of the page while a preparation runs; its end requests play.
void PipelinesPage(App& app, PageShell& shell, PipelinesPageState& state, float width, float height);
// Wires the page into the dispatcher (the page hook and its running test).
void RegisterPipelinesPage(PageShell& shell, App& app, PipelinesPageState& state);

}  // namespace launcher
