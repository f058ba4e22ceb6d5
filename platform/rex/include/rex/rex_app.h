// The application base of the SDK: the fixed start-up sequence of a recompiled
// title, with virtual hooks the program fills.
//
//   StartUp
//     SetupEnvironment        folders, configuration file, logging
//     single-job modes        achievements cache, content installation, tool
//     SetupPresentation       GPU plugin, window, overlay dialogs
//     RequestPaths            the folders (possibly later, via the callback)
//     ConstructRuntime        runtime, executable image, OnRuntimeReady
//     LaunchModule            the title's main thread
//
// Everything runs on the UI thread except OnGuestThreadExit.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "rex/ppc_image_info.h"
#include "rex/runtime.h"
#include "rex/ui/imgui_dialog.h"
#include "rex/ui/window.h"
#include "rex/ui/windowed_app.h"

namespace rex {

namespace ui {
class WindowedAppContext;
}

// The folders of a run, in this order.
struct PathConfig {
  std::filesystem::path game_data_root;
  std::filesystem::path user_data_root;
  std::filesystem::path update_data_root;
  std::filesystem::path cache_root;
  std::filesystem::path metadata_root;
  std::filesystem::path config_file;
};

class ReXApp : public ui::WindowedApp, public ui::WindowListener, public ui::WindowInputListener {
 public:
  ReXApp(ui::WindowedAppContext& context, std::string name, const PPCImageInfo& image,
         std::string positional_usage);
  ~ReXApp() override;

  bool StartUp() override;
  void ShutDown() override;

  // The exit code the start-up asked the loop to end with (single-job modes).
  int quit_exit_code() const { return quit_exit_code_; }

  Runtime* runtime() const { return runtime_.get(); }
  ui::Window* window() const { return window_.get(); }
  ui::ImGuiDrawer* imgui_drawer() const { return imgui_drawer_.get(); }
  const PathConfig& paths() const { return paths_; }
  const PPCImageInfo& image_info() const { return image_; }
  const RuntimeConfig& runtime_config() const { return runtime_config_; }

 protected:
  virtual void OnConfigureRuntime(RuntimeConfig& config) {}
  virtual void OnRuntimeReady() {}
  virtual void OnCreateDialogs(ui::ImGuiDrawer* drawer) {}
  virtual void OnDestroyDialogs() {}
  virtual void OnConfigurePaths(PathConfig& paths) {}
  // Returns the folders now, or nothing and calls `resume` with them later.
  virtual std::optional<PathConfig> RequestPaths(const PathConfig& paths,
                                                 std::function<void(PathConfig)> resume);
  // True when a tool ran instead of the game (the program then quits); a tool
  // that failed calls SetToolExitCode first.
  virtual bool RunToolMode() { return false; }
  virtual void OnGuestThreadExit() {}
  virtual void OnOutputResized(uint32_t width, uint32_t height) {}
  virtual bool SetupEnvironment();
  virtual bool ConstructRuntime(const PathConfig& paths);
  virtual bool SetupPresentation();
  virtual bool LaunchModule();

  // The single-job modes: each runs its job without a window and returns
  // whether it succeeded.
  bool WriteAchievementCacheOnly();
  bool InstallContentOnly();

  // The callback RequestPaths may keep: continues the start-up with the paths.
  std::function<void(PathConfig)> MakeResumeCallback();

  // WindowListener
  void OnClosing(ui::Window& window) override;
  void OnResized(ui::Window& window, uint32_t width, uint32_t height) override;
  // WindowInputListener
  void OnKeyDown(ui::Window& window, int32_t key, std::string_view name) override;

  // Queues the quit of the loop with `exit_code`.
  void QueueQuit(int exit_code);
  // The exit code after a tool run (RunToolMode), 0 unless set.
  void SetToolExitCode(int exit_code) { tool_exit_code_ = exit_code; }

 private:
  // Builds, sets up and loads a runtime for a single job; `job` names the job
  // in the log. Null on failure (already logged).
  std::unique_ptr<Runtime> MakeJobRuntime(const char* job);

  PPCImageInfo image_;
  PathConfig paths_;
  RuntimeConfig runtime_config_;
  std::shared_ptr<system::IGraphicsSystem> graphics_system_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<ui::Window> window_;
  std::unique_ptr<ui::ImGuiDrawer> imgui_drawer_;
  int quit_exit_code_ = 0;
  int tool_exit_code_ = 0;
  // Set by the window's closing on the UI thread, read by the waiter thread.
  std::atomic<bool> closing_{false};
  // Waits for the title's main thread, then reports its exit (LaunchModule);
  // joined at ShutDown.
  std::thread guest_waiter_;
};

}  // namespace rex
