/*
 * Takes the application from its settings to a running title and back down again. StartUp settles
 * folders, config and logging, then either does one job (achievement cache, content install or a
 * tool mode) and queues a quit, or opens the window, builds the runtime and queues the launch on
 * the UI thread. A waiter thread then blocks until the title's main thread ends and asks the UI
 * thread to quit. The runtime holds pointers to the window and the drawer, so setup makes those
 * two first and teardown frees them last.
 */
#include "rex/rex_app.h"

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "os/known_folders.h"
#include "rex/app_entry.h"
#include "rex/cvar.h"
#include "rex/cvar_var.h"
#include "rex/filesystem.h"
#include "rex/gpu_plugin.h"
#include "rex/kernel/kernel.h"
#include "rex/logging.h"
#include "rex/memory.h"
#include "rex/thread.h"
#include "rex/system/achievement_manager.h"
#include "rex/system/graphics_system.h"
#include "rex/system/kernel_state.h"
#include "rex/system/xam/content_manager.h"
#include "rex/ui/message_box.h"
#include "rex/ui/windowed_app_context.h"

namespace {

rex::cvar::Var<bool> achievements_cache_only(
    "achievements_cache_only", "UI",
    "Write the title's achievements for a launcher (the user data's achievements folder: <TITLEID>.info.toml and "
    "the icons) and quit without starting the game",
    false);
rex::cvar::Var<std::string> install_content(
    "install_content", "UI",
    "Install an Xbox 360 content package (an STFS file: LIVE, PIRS or CON) as this title's downloadable content, "
    "extracted into the user data's content folder, and quit without starting the game",
    std::string());
rex::cvar::Var<std::string> gpu_plugin("gpu_plugin", "GPU",
                                       "GPU emulation plugin to load at startup (e.g. 'xenos'); empty disables GPU "
                                       "emulation",
                                       std::string());
rex::cvar::Var<std::string> gpu_backend("gpu_backend", "GPU",
                                        "Graphics backend of the GPU plugin: any (the first compiled in, D3D12 on "
                                        "Windows), d3d12 or vulkan",
                                        std::string("any"), {"any", "d3d12", "vulkan"});

// The guest C runtime's heap, made once the image is loaded.
constexpr uint32_t kGuestHeapSize = 16u << 20;

// A setting that cannot be queried reads as empty text, so callers have one test for "not given".
std::string Setting(std::string_view name) { return rex::cvar::Query<std::string>(name).value_or(""); }

// spdlog's from_str answers off for a name it doesn't know, so off counts only when the text
// really is "off"; other unknown text becomes info. The verbose flag lifts info alone: "bogus"
// with verbose gives info and then trace, while "warning" or "debug" with verbose stays as it is.
spdlog::level::level_enum LevelFromText(const std::string& text, bool verbose) {
  spdlog::level::level_enum level = spdlog::level::from_str(text);
  if (level == spdlog::level::off && text != "off") level = spdlog::level::info;
  if (verbose && level == spdlog::level::info) level = spdlog::level::trace;
  return level;
}

}  // namespace

namespace rex {

ReXApp::ReXApp(ui::WindowedAppContext& context, std::string name, const PPCImageInfo& image,
               std::string positional_usage)
    : ui::WindowedApp(context, std::move(name), std::move(positional_usage)), image_(image) {}

ReXApp::~ReXApp() {
  // The waiter uses both the runtime and this object, so it has to end before either is taken
  // apart.
  if (guest_waiter_.joinable()) guest_waiter_.join();
  if (window_) {
    window_->RemoveListener(this);
    window_->RemoveInputListener(this);
  }
  // The runtime points at the window and the drawer: it goes first.
  runtime_.reset();
  imgui_drawer_.reset();
  window_.reset();
}

// Handing the paths straight back lets StartUp go on at once. When no value is returned, StartUp
// ends after the presentation setup, and the title starts only once the resume callback is called
// with the final paths.
std::optional<PathConfig> ReXApp::RequestPaths(const PathConfig& paths, std::function<void(PathConfig)> resume) {
  return paths;
}

// By the time this callback runs, StartUp may have returned already, so a failure can't be passed
// back as a result and becomes a queued quit with code 1. The callback holds a plain pointer to
// the application and must not outlive it.
std::function<void(PathConfig)> ReXApp::MakeResumeCallback() {
  return [this](PathConfig paths) {
    if (!ConstructRuntime(paths)) {
      QueueQuit(1);
      return;
    }
    if (!LaunchModule()) QueueQuit(1);
  };
}

void ReXApp::QueueQuit(int exit_code) {
  quit_exit_code_ = exit_code;
  // The deferred call captures the context and the code by themselves, so it doesn't touch this
  // object when it runs.
  ui::WindowedAppContext* context = &app_context();
  context->CallInUIThreadDeferred([context, exit_code] { context->QuitFromUIThread(exit_code); });
}

// Trouble with the config file or the log file is reported but doesn't stop the start. The folders
// are taken from the settings as they stand before the config file is loaded.
bool ReXApp::SetupEnvironment() {
  const std::filesystem::path exe_folder = filesystem::GetExecutableFolder();
  PathConfig paths;
  paths.game_data_root = to_path(Setting("game_data_root"));
  paths.user_data_root = to_path(Setting("user_data_root"));
  paths.update_data_root = to_path(Setting("update_data_root"));
  paths.cache_root = to_path(Setting("cache_root"));
  paths.metadata_root = to_path(Setting("metadata_root"));
  // With no user folder given and an application named "demo", this yields "demo" inside the local
  // application data folder, or beside the executable when the system names no such folder.
  if (paths.user_data_root.empty()) {
    std::filesystem::path base = os::LocalAppDataFolder();
    if (base.empty()) base = exe_folder;
    paths.user_data_root = base / name();
  }
  // This has to follow the user folder's default, since it is built from it.
  if (paths.cache_root.empty()) paths.cache_root = paths.user_data_root / "cache";
  paths.config_file = exe_folder / (name() + ".toml");

  // The hook sees the defaults already filled in. The cache folder isn't derived again afterwards,
  // so a hook that moves the user folder has to move the cache itself if both should go together.
  OnConfigurePaths(paths);
  paths_ = paths;

  // The outcome of loading is kept in these locals and logged further down, because the log level
  // may come from the config file and the log file isn't open yet.
  bool config_loaded = false;
  std::string config_error;
  std::error_code ec;
  std::vector<std::string> config_refused;
  if (std::filesystem::exists(paths_.config_file, ec)) {
    config_loaded = cvar::LoadConfig(paths_.config_file, &config_error, &config_refused);
    // Values from the file may have replaced ones given on the command line; this puts the command
    // line back on top.
    ReapplyCommandLine();
  }

  std::filesystem::path logs = exe_folder / "logs";
  std::filesystem::create_directories(logs, ec);
  // The level first: the file starts with the earlier lines at that level.
  SetLogLevel(LevelFromText(Setting("log_level"), cvar::Query<bool>("log_verbose").value_or(false)));
  bool file_logging = StartFileLogging(logs / (name() + ".log"));

  // A config file that doesn't exist leaves both the flag and the error text empty, so nothing is
  // logged about it.
  if (config_loaded) {
    CORE_LOG_INFO("Loaded config: {}", path_to_utf8(paths_.config_file));
    for (const auto& entry : config_refused)
      CORE_LOG_WARN("Value refused in {}: {}", path_to_utf8(paths_.config_file), entry);
  } else if (!config_error.empty()) {
    CORE_LOG_ERROR("Config {} not loaded: {}", path_to_utf8(paths_.config_file), config_error);
  }
  if (!file_logging) CORE_LOG_WARN("Could not open the log file in {}", path_to_utf8(logs));
  CORE_LOG_INFO("{} starting", name());
  CORE_LOG_INFO("Game data: {}", path_to_utf8(paths_.game_data_root));
  CORE_LOG_INFO("User data: {}", path_to_utf8(paths_.user_data_root));
  CORE_LOG_INFO("Update data: {}", path_to_utf8(paths_.update_data_root));
  CORE_LOG_INFO("Cache: {}", path_to_utf8(paths_.cache_root));
  CORE_LOG_INFO("Metadata: {}", path_to_utf8(paths_.metadata_root));
  return true;
}

// The job modes are tested before SetupPresentation, so they run without a window or a GPU plugin.
// They return true even when the job fails: the result travels in the queued exit code, while
// false means that the start itself failed.
bool ReXApp::StartUp() {
  if (!SetupEnvironment()) return false;
  if (cvar::Query<bool>("achievements_cache_only").value_or(false)) {
    QueueQuit(WriteAchievementCacheOnly() ? 0 : 1);
    return true;
  }
  if (!Setting("install_content").empty()) {
    QueueQuit(InstallContentOnly() ? 0 : 1);
    return true;
  }
  if (RunToolMode()) {
    QueueQuit(tool_exit_code_);
    return true;
  }
  if (!SetupPresentation()) return false;
  std::optional<PathConfig> paths = RequestPaths(paths_, MakeResumeCallback());
  // Not a failure: the window stays up and the callback from MakeResumeCallback carries on from
  // here.
  if (!paths) return true;
  if (!ConstructRuntime(*paths)) return false;
  if (!LaunchModule()) return false;
  return true;
}

// Dialogs go first, while the runtime still exists. Logs are flushed last so that lines written
// during the teardown are included.
void ReXApp::ShutDown() {
  OnDestroyDialogs();
  // The waiter reads the runtime until it has reported the title's exit.
  if (guest_waiter_.joinable()) guest_waiter_.join();
  if (runtime_) runtime_.reset();
  FlushLogs();
}

// Builds a runtime without window, graphics or recompiled code, and loads the executable for its
// resources. The job's name only labels the error lines. Null means the reason has been logged
// already.
std::unique_ptr<Runtime> ReXApp::MakeJobRuntime(const char* job) {
  auto runtime = std::make_unique<Runtime>(paths_.game_data_root, paths_.user_data_root, paths_.update_data_root,
                                           paths_.cache_root, paths_.metadata_root);
  RuntimeConfig config;
  // InitializeKernel gets no image here, unlike in ConstructRuntime, so nothing from this runtime
  // can be launched.
  config.kernel = [](Runtime& rt) { return kernel::InitializeKernel(rt); };
  X_STATUS status = runtime->Setup(config);
  if (XFailed(status)) {
    CORE_LOG_ERROR("{}: runtime setup failed: {:08X}", job, status);
    return nullptr;
  }
  status = runtime->LoadXexImage("game:\\default.xex");
  if (XFailed(status)) {
    CORE_LOG_ERROR("{}: failed to load the executable: {:08X}", job, status);
    return nullptr;
  }
  return runtime;
}

bool ReXApp::WriteAchievementCacheOnly() {
  if (paths_.game_data_root.empty() || paths_.user_data_root.empty()) {
    CORE_LOG_ERROR("achievements_cache_only: the game data or user data folder is not set");
    return false;
  }
  std::unique_ptr<Runtime> runtime = MakeJobRuntime("achievements_cache_only");
  if (!runtime) return false;
  auto* logger = GetLoggerRaw("core");
  // The listing only feeds the log line, so it is skipped when that line wouldn't be written.
  if (logger && logger->should_log(spdlog::level::info)) {
    size_t count = 0;
    if (auto* manager = runtime->kernel_state()->achievement_manager())
      count = manager->ListAchievements().size();
    CORE_LOG_INFO("achievements_cache_only: {} achievements written to {}", count,
                  path_to_utf8(paths_.user_data_root / "achievements"));
  }
  runtime.reset();
  return true;
}

// The game's executable is loaded before the package is installed, so that the title identifier
// from its header is already in the kernel state.
bool ReXApp::InstallContentOnly() {
  std::filesystem::path package = to_path(Setting("install_content"));
  if (paths_.game_data_root.empty() || paths_.user_data_root.empty()) {
    CORE_LOG_ERROR("install_content: the game data or user data folder is not set");
    return false;
  }
  std::unique_ptr<Runtime> runtime = MakeJobRuntime("install_content");
  if (!runtime) return false;
  bool ok = false;
  auto* manager = runtime->kernel_state()->content_manager();
  // A missing content manager is turned into an error status, so the single test against zero
  // below covers it too.
  uint32_t result = manager ? manager->InstallContent(package) : X_STATUS_UNSUCCESSFUL;
  if (result != 0) {
    CORE_LOG_ERROR("install_content: {} not installed: {:08X}", path_to_utf8(package), result);
  } else {
    CORE_LOG_INFO("install_content: {} installed for title {:08X} in {}", path_to_utf8(package),
                  runtime->kernel_state()->title_id(), path_to_utf8(paths_.user_data_root));
    ok = true;
  }
  runtime.reset();
  return ok;
}

// Needs the settings from SetupEnvironment and must run before ConstructRuntime, which uses the
// window, the drawer and runtime_config_ made here.
bool ReXApp::SetupPresentation() {
  runtime_config_ = RuntimeConfig();
  runtime_config_.gpu_plugin = Setting("gpu_plugin");
  runtime_config_.gpu_backend = Setting("gpu_backend");
  // The hook comes after the settings are copied and before the plugin is looked up, so it can
  // still change or clear the plugin and the backend.
  OnConfigureRuntime(runtime_config_);

  if (!runtime_config_.gpu_plugin.empty()) {
    GpuPluginFactory factory = FindGpuPluginFactory(runtime_config_.gpu_plugin);
    if (!factory) {
      CORE_LOG_ERROR("GPU plugin '{}' is not available (no loaded plugin library offers it)",
                     runtime_config_.gpu_plugin);
      std::string text = fmt::format("Failed to load GPU plugin '{}' (backend '{}'). See log for details.",
                                     runtime_config_.gpu_plugin, runtime_config_.gpu_backend);
      CORE_LOG_ERROR("{}", text);
      ui::ShowMessageBox({name(), text, ui::MessageIcon::kError, ui::MessageButtons::kOk, ui::MessageAnswer::kOk});
      return false;
    }
    X_STATUS status = X_STATUS_UNSUCCESSFUL;
    graphics_system_ = factory(GpuPluginRequest{runtime_config_.gpu_backend}, &status);
    if (!graphics_system_) {
      CORE_LOG_ERROR("Graphics presentation setup failed: {:08X}", status);
      return false;
    }
    // The graphics system is created before the runtime because the window needs its presenter.
    // Runtime::Setup later calls this function and receives the same object; the captured shared
    // pointer keeps it alive until then.
    std::shared_ptr<system::IGraphicsSystem> graphics = graphics_system_;
    runtime_config_.graphics = [graphics](Runtime&, X_STATUS*) { return graphics; };
  }

  window_ = std::make_unique<ui::Window>(app_context(), name(), 1280, 720);
  std::string error;
  if (!window_->Open(&error)) {
    CORE_LOG_ERROR("Failed to create window ({})", error);
    // Dropping the window here keeps the destructor from removing listeners that were never added.
    window_.reset();
    return false;
  }
  window_->AddListener(this);
  window_->AddInputListener(this);
  if (graphics_system_) window_->SetPresenter(graphics_system_->presenter());

  imgui_drawer_ = std::make_unique<ui::ImGuiDrawer>(window_.get());
  OnCreateDialogs(imgui_drawer_.get());
  return true;
}

// Called from StartUp or, with paths chosen later, from the resume callback. A failure may leave
// runtime_ partly set up; ShutDown or the destructor frees it.
bool ReXApp::ConstructRuntime(const PathConfig& paths) {
  if (paths.game_data_root.empty()) {
    CORE_LOG_ERROR("--game_data_root was not provided.");
    return false;
  }
  std::error_code ec;
  // This also refuses a path that names a plain file, and the error_code form reports a failed
  // lookup as false instead of throwing.
  if (!std::filesystem::is_directory(paths.game_data_root, ec)) {
    CORE_LOG_ERROR("--game_data_root does not exist: {}", path_to_utf8(paths.game_data_root));
    return false;
  }
  runtime_ = std::make_unique<Runtime>(paths.game_data_root, paths.user_data_root, paths.update_data_root,
                                       paths.cache_root, paths.metadata_root);
  runtime_->AttachWindow(window_.get(), imgui_drawer_.get());
  // The kernel function is put into a copy, so runtime_config_ stays as the hook left it apart
  // from this; a kernel function set by the hook is replaced.
  RuntimeConfig config = runtime_config_;
  const PPCImageInfo* image = &image_;
  config.kernel = [image](Runtime& rt) { return kernel::InitializeKernel(rt, *image); };
  X_STATUS status = runtime_->Setup(config);
  if (XFailed(status)) {
    CORE_LOG_ERROR("Runtime setup failed: {:08X}", status);
    return false;
  }
  std::filesystem::path xex = runtime_->ResolveGuestPath("game:\\default.xex");
  if (!std::filesystem::exists(xex, ec)) {
    CORE_LOG_ERROR("Entrypoint XEX not found: {}", path_to_utf8(xex));
    return false;
  }
  status = runtime_->LoadXexImage("game:\\default.xex");
  if (XFailed(status)) {
    CORE_LOG_ERROR("Failed to load XEX ({}): {:08X}", path_to_utf8(xex), status);
    return false;
  }
  if (runtime_->memory()->AllocVirtual(kGuestHeapSize) == 0) {
    CORE_LOG_ERROR("Failed to initialize rexcrt heap");
    return false;
  }
  // The image and the heap are in place and the title's main thread hasn't been started, so this
  // hook can still prepare guest memory before guest code runs.
  OnRuntimeReady();
  return true;
}

// Returns true as soon as the launch is queued. A launch that fails later is reported by quitting
// with code 1, not through this result.
bool ReXApp::LaunchModule() {
  app_context().CallInUIThreadDeferred([this] {
    uint32_t title = runtime_ && runtime_->kernel_state() ? runtime_->kernel_state()->title_id() : 0;
    CORE_LOG_INFO("Initializing shader storage for title {:08X}...", title);
    // Checked when the queued call runs, since the runtime may have gone in the meantime.
    if (!runtime_ || !runtime_->module_loaded() || XFailed(runtime_->StartMainThread())) {
      CORE_LOG_ERROR("Failed to launch module");
      app_context().QuitFromUIThread(1);
      return;
    }
    ui::WindowedAppContext* context = &app_context();
    // Waiting on a thread of its own keeps the UI thread free to handle window events.
    guest_waiter_ = std::thread([this, context] {
      thread::set_current_thread_name("Guest main waiter");
      runtime_->WaitForMainThread();
      // This runs on the waiter thread, so an override that touches the user interface has to pass
      // that work to the UI thread.
      OnGuestThreadExit();
      CORE_LOG_INFO("Execution complete");
      // During a window close OnClosing ends the process itself, so no second quit is queued.
      if (!closing_.load()) context->CallInUIThreadDeferred([context] { context->QuitFromUIThread(0); });
    });
  });
  return true;
}

void ReXApp::OnClosing(ui::Window& window) {
  // Set before the runtime goes, so that a waiter woken by the shutdown sees it and queues no
  // quit.
  closing_.store(true);
  CORE_LOG_INFO("Window closing, shutting down...");
  runtime_.reset();
  CORE_LOG_INFO("Title terminated; hard-exiting process.");
  // _Exit runs no destructors or exit handlers, so buffered log lines would be lost without this
  // flush.
  FlushLogs();
  std::_Exit(0);
}

void ReXApp::OnResized(ui::Window& window, uint32_t width, uint32_t height) {
  // Only phases 1 to 4 pass the real size on. In any other phase, such as 0 or 5, the output is
  // reported as 0 by 0.
  int32_t phase = window.phase();
  if (phase >= 1 && phase <= 4) OnOutputResized(width, height);
  else OnOutputResized(0, 0);
}

void ReXApp::OnKeyDown(ui::Window& window, int32_t key, std::string_view name) {}

}  // namespace rex
