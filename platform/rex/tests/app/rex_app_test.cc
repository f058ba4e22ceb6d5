// The application base's start-up sequence: the order of its hooks, the
// single-job modes' precedence and the exit codes the loop ends with.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fsv_test/expect_in_order.h"
#include "fsv_test/temp_folder.h"
#include "rex/app_entry.h"
#include "rex/cvar.h"
#include "rex/gpu_plugin.h"
#include "rex/logging.h"
#include "rex/rex_app.h"
#include "rex/system/achievement_manager.h"
#include "rex/system/graphics_system.h"
#include "rex/system/kernel_state.h"
#include "rex/thread.h"
#include "rex/ui/message_box.h"
#include "rex/ui/windowed_app_context.h"

namespace rex {
namespace {

// A graphics system without a presenter, enough for the start-up to pass its presentation step
// without drawing.
class FakeGraphics final : public system::IGraphicsSystem {
 public:
  ui::Presenter* presenter() override { return nullptr; }
};

// Fails for the "d3d12" backend only, with a status the caller can log, which gives
// PresentationFailures a plugin that is found but cannot be set up. Any other backend succeeds.
std::shared_ptr<system::IGraphicsSystem> MakeFakeGraphics(const GpuPluginRequest& request, uint32_t* status) {
  if (request.backend == "d3d12") {
    *status = 0xC0000001u;
    return nullptr;
  }
  return std::make_shared<FakeGraphics>();
}

// Records the order of the application's hooks. The overrides that replace a real step note their
// name first and then call the base, so a step that fails is still in the list. The list belongs
// to the test and must outlive the app, since ShutDown can add to it.
class RecordingApp final : public ReXApp {
 public:
  // The default image has no recompiled functions, so only a test that passes its own image can
  // get as far as running guest code.
  RecordingApp(ui::WindowedAppContext& context, std::vector<std::string>* calls,
               const PPCImageInfo& image = PPCImageInfo{})
      : ReXApp(context, "rex_app_test", image, ""), calls_(calls) {}

  int tool = -1;  // -1: no tool; else the tool runs and ends with this code
  bool defer_paths = false;
  std::function<void(PathConfig)> resume;

  using ReXApp::MakeResumeCallback;

 protected:
  // Each hook is noted in the list and in the log, so one table shows the
  // order of hooks and log lines together.
  void Note(const char* what) {
    calls_->push_back(what);
    CORE_LOG_INFO("hook: {} on {}", what, app_context().IsInUIThread() ? "the UI thread" : "another thread");
  }
  void OnConfigureRuntime(RuntimeConfig& config) override {
    Note("OnConfigureRuntime");
    // Fills in a plugin only when the setting is empty, so a name chosen by a test, such as
    // "nothere", reaches the loader unchanged.
    if (config.gpu_plugin.empty()) config.gpu_plugin = "xenos";
  }
  void OnRuntimeReady() override { Note("OnRuntimeReady"); }
  void OnGuestThreadExit() override { Note("OnGuestThreadExit"); }
  void OnCreateDialogs(ui::ImGuiDrawer* drawer) override {
    // A missing drawer gets its own name, so the expected lists also check that a drawer was
    // passed.
    Note(drawer ? "OnCreateDialogs" : "OnCreateDialogs(null)");
  }
  void OnDestroyDialogs() override { Note("OnDestroyDialogs"); }
  void OnConfigurePaths(PathConfig& paths) override { Note("OnConfigurePaths"); }
  std::optional<PathConfig> RequestPaths(const PathConfig& paths, std::function<void(PathConfig)> cb) override {
    Note("RequestPaths");
    if (defer_paths) {
      resume = std::move(cb);
      // No value means the paths are not known yet. The start-up then waits until the stored
      // callback is called with them.
      return std::nullopt;
    }
    return ReXApp::RequestPaths(paths, std::move(cb));
  }
  bool RunToolMode() override {
    Note("RunToolMode");
    // Returning false lets the normal start-up go on. With a code of 0 or more the app ends as a
    // tool and the loop returns that code.
    if (tool < 0) return false;
    SetToolExitCode(tool);
    return true;
  }
  bool SetupEnvironment() override {
    Note("SetupEnvironment");
    return ReXApp::SetupEnvironment();
  }
  bool ConstructRuntime(const PathConfig& paths) override {
    Note("ConstructRuntime");
    return ReXApp::ConstructRuntime(paths);
  }
  bool SetupPresentation() override {
    Note("SetupPresentation");
    return ReXApp::SetupPresentation();
  }
  bool LaunchModule() override {
    Note("LaunchModule");
    return ReXApp::LaunchModule();
  }

 private:
  std::vector<std::string>* calls_;
};

// Sets a setting for the length of a scope and puts the old text back afterwards. Only the pointer
// to the name is kept, so the name must outlive the object; the tests pass literals. Declared
// before the context and the app, it restores the value after both are gone.
class Scoped {
 public:
  Scoped(const char* name, std::string value) : name_(name), old_(cvar::GetFlagByName(name).value_or("")) {
    cvar::SetFlagByName(name, value);
  }
  ~Scoped() { cvar::SetFlagByName(name_, old_); }

 private:
  const char* name_;
  std::string old_;
};

class StartUpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Windows without a display: SDL's offscreen driver.
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    RegisterGpuPlugin("xenos", &MakeFakeGraphics);
  }
  void SetUp() override {
    RegisterLogCategory("core");
    log::BeginCapture();
    // Answers at once with the default, so no test waits for a player, and keeps the text for the
    // checks. The handler captures the fixture, which is why TearDown has to remove it.
    ui::SetMessageBoxHandlerForTesting([this](const ui::MessageBoxRequest& r) {
      boxes.push_back(r.text);
      return r.default_answer;
    });
    std::filesystem::create_directories(root / "game");
    std::filesystem::create_directories(root / "user");
    // Just the magic and sixty zero bytes. The file can be found and read, but loading it fails
    // with C0000002 unless a test installs its own image mapper; a folder without the file gives
    // C000000F instead.
    std::ofstream(root / "game" / "default.xex", std::ios::binary) << std::string("XEX2") + std::string(60, '\0');
    std::ofstream(root / "package.bin", std::ios::binary) << "CON " << std::string(60, '\0');
  }
  void TearDown() override {
    ui::SetMessageBoxHandlerForTesting({});
    log::EndCapture();
  }
  // Runs StartUp and, when it returns true, the loop; the exit code as the
  // entry function would return it.
  int Run(RecordingApp& app, ui::WindowedAppContext& context) {
    // A start-up that returns false never enters the loop and counts as exit code 1.
    bool ok = app.StartUp();
    int code = ok ? context.RunMainMessageLoop() : 1;
    // Functions may still be queued, above all when the loop was never entered. They run here,
    // while the app they may refer to still exists.
    context.ExecutePendingFunctionsFromUIThread();
    app.ShutDown();
    return code;
  }
  const fsvtest::TempFolder temp{"rex-app"};
  const std::filesystem::path root = temp.path();
  std::vector<std::string> boxes;
};

// Each row sets the modes' settings together and expects one of them to act. The first row asks
// for both achievements and an installation, and only the achievements' message is expected.
// RunToolMode is missing from the lists of the first four rows, which shows that both jobs are
// decided before a tool is asked.
TEST_F(StartUpTest, SingleJobModesPrecedenceAndExitCodes) {
  struct Case {
    const char* name;
    const char* achievements;
    std::string install;
    int tool;  // -1: none, else the tool's exit code
    std::string game_root;
    int exit_code;
    const char* log;
    std::vector<std::string> calls;
  };
  const std::string game = (root / "game").string();
  const std::string package = (root / "package.bin").string();
  // The two installation rows differ only in the game folder: one holds the unloadable executable
  // and ends in C0000002, the other has none and ends in C000000F. The tool rows pass 0 and 1
  // through to the exit code.
  const Case cases[] = {
      {"achievements win over an installation", "true", package, -1, game, 1,
       "achievements_cache_only: failed to load the executable: C0000002",
       {"SetupEnvironment", "OnConfigurePaths", "OnDestroyDialogs"}},
      {"an installation", "false", package, -1, game, 1, "install_content: failed to load the executable: C0000002",
       {"SetupEnvironment", "OnConfigurePaths", "OnDestroyDialogs"}},
      {"an installation without the game's executable", "false", package, -1, (root / "user").string(), 1,
       "install_content: failed to load the executable: C000000F",
       {"SetupEnvironment", "OnConfigurePaths", "OnDestroyDialogs"}},
      {"achievements without a game data folder", "true", "", -1, "", 1,
       "achievements_cache_only: the game data or user data folder is not set",
       {"SetupEnvironment", "OnConfigurePaths", "OnDestroyDialogs"}},
      {"a renderer tool", "false", "", 0, game, 0, "",
       {"SetupEnvironment", "OnConfigurePaths", "RunToolMode", "OnDestroyDialogs"}},
      {"a renderer tool that fails", "false", "", 1, game, 1, "",
       {"SetupEnvironment", "OnConfigurePaths", "RunToolMode", "OnDestroyDialogs"}},
  };
  for (const Case& c : cases) {
    log::BeginCapture();
    std::vector<std::string> calls;
    // Built anew in each pass, so one row's settings are undone before the next row applies its
    // own.
    Scoped a("achievements_cache_only", c.achievements);
    Scoped i("install_content", c.install);
    Scoped g("game_data_root", c.game_root);
    Scoped u("user_data_root", (root / "user").string());
    ui::WindowedAppContext context;
    ASSERT_TRUE(context.Initialize());
    RecordingApp app(context, &calls);
    app.tool = c.tool;
    EXPECT_EQ(Run(app, context), c.exit_code) << c.name;
    EXPECT_EQ(calls, c.calls) << c.name;
    // An empty text marks a row with no message to look for.
    if (c.log[0]) { EXPECT_TRUE(log::CapturedContains(c.log)) << c.name; }
    EXPECT_EQ(app.window(), nullptr) << c.name << ": no window for a single job";
  }
}

// Replaces the image step with one that registers three achievements, so the job can succeed
// without a real executable. Both rows must exit with 0; they differ only in whether the line with
// the count of 3 reaches the log.
TEST_F(StartUpTest, AnAchievementJobThatSucceedsExitsWithZero) {
  // The image step reads the title's achievements, as loading a real image does.
  SetXexImageMapperForTesting([](Runtime&, const std::vector<uint8_t>&, LoadedImage*) {
    system::kernel_state()->achievement_manager()->SetAchievements({{1, "a"}, {2, "b"}, {3, "c"}});
    return X_STATUS_SUCCESS;
  });
  struct Case {
    const char* name;
    const char* log_level;
    bool listed;  // the info line with the count
  };
  const Case cases[] = {
      {"info logging lists the achievements", "info", true},
      {"without info logging the image is still loaded", "warn", false},
  };
  for (const Case& c : cases) {
    log::BeginCapture();
    std::vector<std::string> calls;
    Scoped a("achievements_cache_only", "true");
    Scoped l("log_level", c.log_level);
    Scoped g("game_data_root", (root / "game").string());
    Scoped u("user_data_root", (root / "user").string());
    ui::WindowedAppContext context;
    ASSERT_TRUE(context.Initialize());
    RecordingApp app(context, &calls);
    // A finished job also returns true: its exit code is delivered by the loop, which is why the
    // loop is run below. The runtime must already be gone in between.
    ASSERT_TRUE(app.StartUp()) << c.name;
    EXPECT_EQ(system::kernel_state(), nullptr) << c.name << ": the job's runtime is gone before the quit";
    EXPECT_EQ(context.RunMainMessageLoop(), 0) << c.name;
    app.ShutDown();
    EXPECT_EQ(log::CapturedContains("achievements_cache_only: 3 achievements written to " +
                                    (root / "user" / "achievements").string()),
              c.listed)
        << c.name;
    EXPECT_FALSE(log::CapturedContains("failed to load the executable")) << c.name;
    EXPECT_EQ(app.window(), nullptr) << c.name;
  }
  // The last row ran at the warn level. Later tests look for info lines, so the level is set back
  // here.
  SetLogLevel(spdlog::level::info);
  SetXexImageMapperForTesting({});
}

// Without an image mapper the start-up fails while loading the executable. ConstructRuntime is
// therefore the last step reached, and neither OnRuntimeReady nor LaunchModule may appear;
// OnDestroyDialogs comes from the clean-up.
TEST_F(StartUpTest, NormalRoadOrderUpToTheExecutable) {
  std::vector<std::string> calls;
  Scoped i("install_content", "");
  Scoped g("game_data_root", (root / "game").string());
  Scoped u("user_data_root", (root / "user").string());
  Scoped p("gpu_plugin", "");
  ui::WindowedAppContext context;
  ASSERT_TRUE(context.Initialize());
  RecordingApp app(context, &calls);
  // Run gives 1 both for a failed start-up and for a loop that ends with 1, so the list of calls
  // has to show how far it came.
  EXPECT_EQ(Run(app, context), 1);
  const std::vector<std::string> expected = {"SetupEnvironment", "OnConfigurePaths",   "RunToolMode",
                                             "SetupPresentation", "OnConfigureRuntime", "OnCreateDialogs",
                                             "RequestPaths",      "ConstructRuntime",   "OnDestroyDialogs"};
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(app.runtime_config().gpu_plugin, "xenos") << "an empty plugin becomes xenos before it is loaded";
  EXPECT_TRUE(log::CapturedContains("no recompiled code is linked into this build"));
  EXPECT_TRUE(log::CapturedContains("Failed to load XEX ("));
}

// The stand-in title's recompiled code: its entry function notes that it ran.
void StandInEntry(PPCContext&, uint8_t*) { CORE_LOG_INFO("guest: entry ran on {}", thread::current_thread_name()); }
// The null entry ends the table and is not counted: the log is expected to report 1 recompiled
// function. The address must equal the entry point the mapper sets below, or the entry function
// would not be found.
const PPCFuncMapping kStandInTable[] = {{0x820D0000u, &StandInEntry}, {0, nullptr}};

// The full road: the mapper supplies an entry point, the image supplies the function behind it,
// and the guest thread's return ends the loop.
TEST_F(StartUpTest, NormalRoadRunsTheTitleToItsExitAndQuits) {
  PPCImageInfo image;
  image.func_mappings = kStandInTable;
  SetXexImageMapperForTesting([](Runtime&, const std::vector<uint8_t>&, LoadedImage* out) {
    out->entry_point = 0x820D0000u;
    return X_STATUS_SUCCESS;
  });
  std::vector<std::string> calls;
  Scoped i("install_content", "");
  Scoped g("game_data_root", (root / "game").string());
  Scoped u("user_data_root", (root / "user").string());
  Scoped p("gpu_plugin", "");
  ui::WindowedAppContext context;
  ASSERT_TRUE(context.Initialize());
  RecordingApp app(context, &calls, image);
  EXPECT_EQ(Run(app, context), 0) << "the title's exit quits the loop with 0";
  SetXexImageMapperForTesting({});
  // Compares the log rather than the list of calls, because only the log holds the hooks, the
  // runtime's own messages and the thread of each hook in one sequence. OnGuestThreadExit is the
  // one hook expected off the UI thread.
  fsvtest::ExpectInOrder(log::CapturedLines(),
                {"hook: SetupEnvironment on the UI thread",
                 "hook: OnConfigurePaths on the UI thread",
                 "rex_app_test starting",
                 "hook: RunToolMode on the UI thread",
                 "hook: SetupPresentation on the UI thread",
                 "hook: OnConfigureRuntime on the UI thread",
                 "hook: OnCreateDialogs on the UI thread",
                 "hook: RequestPaths on the UI thread",
                 "hook: ConstructRuntime on the UI thread",
                 "Kernel started: 1 recompiled functions",
                 "loaded: entry point 820D0000",
                 "hook: OnRuntimeReady on the UI thread",
                 "hook: LaunchModule on the UI thread",
                 "Initializing shader storage for title 00000000...",
                 "guest: entry ran on Main XThread",
                 "hook: OnGuestThreadExit on another thread",
                 "Execution complete",
                 "hook: OnDestroyDialogs on the UI thread"});
  EXPECT_EQ(calls.back(), "OnDestroyDialogs");
  EXPECT_EQ(app.runtime(), nullptr) << "shut down";
}

// Both rows fail before any path is asked for. A plugin that cannot be found is also shown to the
// player in a message box with the same text as the log; a plugin that is found but fails its
// set-up is only logged.
TEST_F(StartUpTest, PresentationFailures) {
  struct Case {
    const char* name;
    const char* plugin;
    const char* backend;
    const char* log;
    size_t boxes;
  };
  const Case cases[] = {
      {"a plugin nobody offers", "nothere", "any",
       "Failed to load GPU plugin 'nothere' (backend 'any'). See log for details.", 1},
      {"a plugin whose set-up fails", "xenos", "d3d12", "Graphics presentation setup failed: C0000001", 0},
  };
  for (const Case& c : cases) {
    log::BeginCapture();
    // The fixture keeps the boxes for the whole test, so the first row's box would otherwise be
    // counted in the second.
    boxes.clear();
    std::vector<std::string> calls;
    Scoped g("game_data_root", (root / "game").string());
    Scoped u("user_data_root", (root / "user").string());
    Scoped p("gpu_plugin", c.plugin);
    Scoped b("gpu_backend", c.backend);
    ui::WindowedAppContext context;
    ASSERT_TRUE(context.Initialize());
    RecordingApp app(context, &calls);
    EXPECT_EQ(Run(app, context), 1) << c.name;
    EXPECT_TRUE(log::CapturedContains(c.log)) << c.name;
    // Stops the test on a mismatch, since the next check reads the first box.
    ASSERT_EQ(boxes.size(), c.boxes) << c.name;
    if (c.boxes) { EXPECT_EQ(boxes[0], c.log); }
    EXPECT_EQ(calls.back(), "OnDestroyDialogs") << c.name;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "RequestPaths"), 0) << c.name;
  }
}

// The path request is left open, then answered from inside the loop with a game folder that does
// not exist. The resumed start-up fails, and since StartUp has long returned, the failure has to
// reach the caller as the loop's exit code of 1.
TEST_F(StartUpTest, PathsGivenLaterResumeTheStartUp) {
  std::vector<std::string> calls;
  Scoped g("game_data_root", (root / "missing").string());
  Scoped u("user_data_root", (root / "user").string());
  ui::WindowedAppContext context;
  ASSERT_TRUE(context.Initialize());
  RecordingApp app(context, &calls);
  app.defer_paths = true;
  ASSERT_TRUE(app.StartUp()) << "without paths the start-up waits";
  ASSERT_TRUE(app.resume);
  PathConfig paths = app.paths();
  // The captured locals stay valid because the loop below runs the function before this scope
  // ends.
  context.CallInUIThreadDeferred([&] { app.resume(paths); });
  EXPECT_EQ(context.RunMainMessageLoop(), 1);
  // Checked before ShutDown, which would let further hooks add to the list.
  EXPECT_EQ(calls.back(), "ConstructRuntime");
  EXPECT_TRUE(log::CapturedContains("--game_data_root does not exist: " + (root / "missing").string()));
  app.ShutDown();
}

// CreateRecording receives nothing but the context, so the list it hands to the app has to travel
// through this pointer.
std::vector<std::string>* g_entry_calls = nullptr;
std::unique_ptr<ReXApp> CreateRecording(ui::WindowedAppContext& context) {
  return std::make_unique<RecordingApp>(context, g_entry_calls);
}

// Goes through RunApp as a real program does. The achievements job, switched on by the command
// line alone, stops at the empty game folder and gives 1; the unknown setting is reported but does
// not prevent the job from running.
TEST_F(StartUpTest, EntryFunctionParsesTheCommandLineAndReturnsTheLoopsCode) {
  std::vector<std::string> calls;
  g_entry_calls = &calls;
  Scoped a("achievements_cache_only", "false");
  Scoped g("game_data_root", "");
  std::string user = "--user_data_root=" + (root / "user").string();
  const char* argv[] = {"prog", "--achievements_cache_only=true", user.c_str(), "--no_such_setting=1"};
  EXPECT_EQ(RunApp(4, const_cast<char**>(argv), &CreateRecording), 1);
  EXPECT_TRUE(log::CapturedContains("achievements_cache_only: the game data or user data folder is not set"));
  EXPECT_TRUE(log::CapturedContains("Unknown setting on the command line: --no_such_setting=1"));
  // The command line is kept and wins again after a configuration file.
  cvar::SetFlagByName("achievements_cache_only", "false");
  // The line above plays the part of a configuration file that sets the value to false. Applying
  // the kept command line again must bring back true.
  ReapplyCommandLine();
  EXPECT_EQ(cvar::GetFlagByName("achievements_cache_only").value_or(""), "true");
  // The kept settings outlive the test, so they are cleared to stop a later reapply from bringing
  // them back.
  SetCommandLineSettings({});
  g_entry_calls = nullptr;
}

}  // namespace
}  // namespace rex
