// The main program's whole start-up, run in this process through the SDK's
// entry function: configuration file, folders and profile, game-file check,
// launcher options, GPU plugin and window, runtime, OnRuntimeReady, the
// title's main thread on a stand-in for the recompiled code, the title's exit
// and the quit, checked as one ordered table of log lines.
//
// This program links a recompiled-code table of its own (below), as a build
// with generated code does, and gives the runtime a stand-in for the image
// step it cannot do here; the program's folder is a scratch folder, as for a
// player who unpacked the game somewhere.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fsvelvetine_app.h"
#include "fsv_test/expect_in_order.h"
#include "fsv_test/scoped_env.h"
#include "fsv_test/temp_folder.h"
#include "game_version.h"
#include "mods/mods_api.h"
#include "players.h"
#include "rex/app_entry.h"
#include "rex/cvar.h"
#include "rex/filesystem.h"
#include "rex/gpu_plugin.h"
#include "rex/input/input.h"
#include "rex/logging.h"
#include "rex/runtime.h"
#include "rex/system/graphics_system.h"
#include "rex/system/kernel_state.h"
#include "rex/system/xam/xam_module.h"
#include "rex/thread.h"
#include "rex/ui/window.h"
#include "renderer/draw_path_port.h"
#include "runtime_config_template.h"
#include "vulkan_test/vulkan_test.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kEntryPoint = 0x820D0000u;

// The application under test, for the stand-in entry function to look at.
std::atomic<rex::ReXApp*> g_app{nullptr};

// Stands in for the game's recompiled entry function: reports what the title
// would see once it runs, polls input like the game does, and leaves launch
// data for the next title, as a title that exits to another does.
void StandInEntry(PPCContext& ctx, uint8_t* base) {
  (void)ctx;
  (void)base;
  rex::ReXApp* app = g_app.load();
  CORE_LOG_INFO("guest: entry ran on {}", rex::thread::current_thread_name());
  CORE_LOG_INFO("guest: window title '{}'", app && app->window() ? app->window()->title() : "");
  CORE_LOG_INFO("guest: tap gate {} before the first poll", rex::input::mnk::TapGateOpen() ? "open" : "closed");
  FSVelvetineInputPollHook();
  CORE_LOG_INFO("guest: tap gate {} after a poll", rex::input::mnk::TapGateOpen() ? "open" : "closed");
  auto module = rex::system::kernel_state()->GetKernelModule("xam.xex");
  if (auto xam = std::dynamic_pointer_cast<rex::system::xam::XamModule>(module))
    xam->SetLaunchData("game:\\next.xex", 0x21, {1, 2, 3, 4, 5});
}

}  // namespace

// The recompiled-code table the application's image description picks up.
extern const rex::PPCFuncMapping PPCFuncMappings[];
const rex::PPCFuncMapping PPCFuncMappings[] = {{kEntryPoint, &StandInEntry}, {0, nullptr}};

namespace {

class NullGraphics final : public rex::system::IGraphicsSystem {
 public:
  rex::ui::Presenter* presenter() override { return nullptr; }
};
std::shared_ptr<rex::system::IGraphicsSystem> MakeNullGraphics(const rex::GpuPluginRequest&, uint32_t* status) {
  *status = 0;
  return std::make_shared<NullGraphics>();
}

// A plugin that lets the native renderer switch its host rendering off.
class HandingOverGraphics final : public rex::system::IGraphicsSystem {
 public:
  rex::ui::Presenter* presenter() override { return nullptr; }
  bool SetHostRendering(bool) override { return true; }
};
std::shared_ptr<rex::system::IGraphicsSystem> MakeHandingOverGraphics(const rex::GpuPluginRequest&,
                                                                      uint32_t* status) {
  *status = 0;
  return std::make_shared<HandingOverGraphics>();
}

// A draw path that is made and destroyed and draws nothing (the title's
// stand-in makes no Direct3D calls).
class QuietDrawPath final : public native_x_renderer::DrawPathPort {
 public:
  bool Initialize(native_x_renderer::Device&, rex::graphics::RegisterFile&, rex::memory::Memory&,
                  native_x_renderer::ResolvedTextures&, const float (&)[2], const std::filesystem::path&) override {
    return true;
  }
  void Draw(const native_x_renderer::StateTracker::Program&, const native_x_renderer::StateTracker::Program&,
            const native_x_renderer::InlineEntry*, uint32_t, native_x_renderer::RenderTarget* const[5],
            bool) override {}
  uint32_t TakeResolvedSource() override { return 0; }
  void ForgetTargetBinding() override {}
  void ResetBindings() override {}
  void SetUploadAheadCallback(void (*)()) override {}
  bool CollectUploadRanges(const native_x_renderer::StateTracker::Program&, const rex::graphics::RegisterFile&,
                           std::vector<native_x_renderer::AheadRange>&) override {
    return false;
  }
  void UploadAhead(const std::vector<native_x_renderer::AheadRange>&, uint32_t) override {}
  void FinishUploadAhead() override {}
  native_x_renderer::DrawPathStatistics TakeStatistics() override { return {}; }
  void EndFrame(bool) override {}
};

// The GPU plugin "xenos" of one test, unregistered when the test ends (a
// name is registered once: the next test registers its own).
class ScopedGpuPlugin {
 public:
  explicit ScopedGpuPlugin(rex::GpuPluginFactory factory) { EXPECT_TRUE(rex::RegisterGpuPlugin("xenos", factory)); }
  ~ScopedGpuPlugin() { rex::UnregisterGpuPlugin("xenos"); }
  ScopedGpuPlugin(const ScopedGpuPlugin&) = delete;
  ScopedGpuPlugin& operator=(const ScopedGpuPlugin&) = delete;
};

// Every setting's value, put back when the test ends: a start-up takes its
// command line and configuration files into the registry, and the next test
// starts from the values it found.
class SettingsSnapshot {
 public:
  SettingsSnapshot() {
    for (const std::string& name : rex::cvar::ListFlags())
      if (auto value = rex::cvar::GetFlagByName(name)) values_.emplace_back(name, *value);
  }
  ~SettingsSnapshot() {
    for (const auto& [name, value] : values_) rex::cvar::SetFlagByName(name, value);
  }
  SettingsSnapshot(const SettingsSnapshot&) = delete;
  SettingsSnapshot& operator=(const SettingsSnapshot&) = delete;

 private:
  std::vector<std::pair<std::string, std::string>> values_;
};

std::unique_ptr<rex::ReXApp> CreateApp(rex::ui::WindowedAppContext& context) {
  std::unique_ptr<rex::ReXApp> app = fsvelvetine::FsvelvetineAppFactory()(context);
  g_app.store(app.get());
  return app;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Fills an empty folder with assets/default.xex of the version this build expects.
bool MakeGameFolder(const fs::path& dir) {
  fs::create_directories(dir / "assets");
  char crc[16];
  std::snprintf(crc, sizeof(crc), "0x%08X", fsvelvetine::kExpectedXexCrc32);
  const std::string make = std::string(FSV_TEST_PYTHON) + " " +
                           Quote(std::string(FSV_SOURCE_DIR) + "/tools/fixtures/xex/make_xex.py") + " " +
                           Quote((dir / "assets" / "default.xex").string()) + " --crc " + crc + " > /dev/null";
  return std::system(make.c_str()) == 0;
}

TEST(StartUpSequence, FromTheConfigurationFileToTheTitlesExitAndTheQuit) {
  const fsvtest::TempFolder temp("fsv-sequence");
  const fs::path& dir = temp.path();
  ASSERT_TRUE(MakeGameFolder(dir));
  // A profile store whose current profile takes this installation's saves.
  const fs::path profile = dir / "store" / "profiles" / "00000000000000A1";
  fs::create_directories(profile);
  std::ofstream(dir / "store" / "store.toml", std::ios::binary) << "schema = 1\ncurrent = \"00000000000000A1\"\n";
  std::ofstream(profile / "profile.toml", std::ios::binary) << "name = \"Ana\"\ncreated = 1\n";
  // What this test changes of the process is put back when it ends: the
  // next test of the program opens a real window.
  const fsvtest::ScopedEnv store("TAMBERLOW_RECOMPS_DIR", (dir / "store").c_str());
  const fsvtest::ScopedEnv video("SDL_VIDEODRIVER", "dummy");
  const SettingsSnapshot settings;
  rex::filesystem::SetExecutableFolderForTesting(dir);
  const ScopedGpuPlugin plugin(&MakeNullGraphics);
  rex::SetXexImageMapperForTesting([](rex::Runtime&, const std::vector<uint8_t>&, rex::LoadedImage* image) {
    image->entry_point = kEntryPoint;
    return rex::X_STATUS_SUCCESS;
  });
  // A wide output first, so that the window's own size is a change the
  // widescreen fixes log when OnRuntimeReady hands it on.
  rex::cvar::SetFlagByName("fsvelvetine_ultrawide", "true");
  fsvelvetine::SetOutputSize(2560, 720);

  rex::RegisterLogCategory("core");
  rex::log::BeginCapture();
  const char* argv[] = {"FSVelvetineRecomp", "--fsvelvetine_ultrawide=true"};
  const int exit_code = rex::RunApp(2, const_cast<char**>(argv), &CreateApp);
  const std::vector<std::string> lines = rex::log::CapturedLines();
  g_app.store(nullptr);
  rex::SetXexImageMapperForTesting({});
  rex::filesystem::SetExecutableFolderForTesting({});

  EXPECT_EQ(exit_code, 0) << "the title's exit ends the loop normally";
  EXPECT_EQ(ReadAll(dir / "fsvelvetine.toml"), std::string(fsvelvetine::RuntimeConfigTemplate()))
      << "the configuration is written from its template first";
  const std::string xex = (dir / "assets" / "default.xex").string();
  char crc_line[96];
  std::snprintf(crc_line, sizeof(crc_line), ": CRC32 %08X (expected version)", fsvelvetine::kExpectedXexCrc32);
  fsvtest::ExpectInOrder(lines, {
                           "Loaded config: " + (dir / "fsvelvetine.toml").string(),
                           "fsvelvetine starting",
                           "User data: " + (dir / "userdata").string(),
                           "[startup] User data: " + (dir / "userdata").string(),
                           "[startup] RizoreZAzazided",
                           xex + crc_line,
                           "[options] " + (dir / "fsvelvetine_options.toml").string() + " does not exist",
                           "Kernel started: 1 recompiled functions",
                           xex + " (title 5D3A0C72) loaded: entry point 820D0000",
                           // OnRuntimeReady: title, renderer, output size, tap gate (seen by the guest)
                           "[native_x_renderer] profile: ",
                           "[ultrawide] output 1280x720: aspect factor 1.0000",
                           // LaunchModule, on the UI thread's queue
                           "Initializing shader storage for title 5D3A0C72...",
                           "guest: entry ran on Main XThread",
                           "guest: window title 'Fretstar: Velvetine'",
                           "guest: tap gate closed before the first poll",
                           "guest: tap gate open after a poll",
                           // OnGuestThreadExit, then the base's waiter quits the loop
                           "[fsvelvetine] Title exited. launch_path='game:\\next.xex' flags=0x21 launch_data=5 bytes",
                           "Execution complete",
                       });
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("Failed"), std::string::npos) << line;
    EXPECT_EQ(line.find("Game files not found"), std::string::npos) << line;
  }
  EXPECT_EQ(rex::cvar::GetFlagByName("profile_root").value_or(""), profile.string())
      << "the active profile keeps the saves";
  EXPECT_EQ(rex::cvar::GetFlagByName("profile_name").value_or(""), "Ana") << "named by its profile.toml";
  fsvelvetine::ResetPlayerStateForTesting();
  rex::log::EndCapture();
  rex::cvar::SetFlagByName("fsvelvetine_ultrawide", "false");
  fsvelvetine::SetOutputSize(1280, 720);
}

// The same start-up with the native renderer on, in a real window: the
// renderer's start-up lines come in OnRuntimeReady, the title runs and exits,
// and the program ends normally with the renderer's thread, overlay and
// device taken down.
TEST(StartUpSequence, WithTheNativeRendererOnItStartsBeforeTheTitleAndEndsCleanly) {
  ASSERT_TRUE(vulkan_test::UseValidatedLavapipe());
  ASSERT_TRUE(std::getenv("DISPLAY") && *std::getenv("DISPLAY")) << "the renderer needs a display: run under xvfb-run";
  const fsvtest::TempFolder temp("fsv-sequence-renderer");
  const fs::path& dir = temp.path();
  ASSERT_TRUE(MakeGameFolder(dir));
  const fsvtest::ScopedEnv store("TAMBERLOW_RECOMPS_DIR", (dir / "store").c_str());
  const SettingsSnapshot settings;
  rex::filesystem::SetExecutableFolderForTesting(dir);
  const ScopedGpuPlugin plugin(&MakeHandingOverGraphics);
  rex::SetXexImageMapperForTesting([](rex::Runtime&, const std::vector<uint8_t>&, rex::LoadedImage* image) {
    image->entry_point = kEntryPoint;
    return rex::X_STATUS_SUCCESS;
  });
  native_x_renderer::SetDrawPathFactory(
      []() -> std::unique_ptr<native_x_renderer::DrawPathPort> { return std::make_unique<QuietDrawPath>(); });

  rex::RegisterLogCategory("core");
  rex::log::BeginCapture();
  const char* argv[] = {"FSVelvetineRecomp", "--native_x_renderer=true"};
  const int exit_code = rex::RunApp(2, const_cast<char**>(argv), &CreateApp);
  const std::vector<std::string> lines = rex::log::CapturedLines();
  g_app.store(nullptr);
  rex::SetXexImageMapperForTesting({});
  rex::filesystem::SetExecutableFolderForTesting({});
  native_x_renderer::SetDrawPathFactory(nullptr);

  EXPECT_EQ(exit_code, 0);
  fsvtest::ExpectInOrder(lines, {
                           "Kernel started: 1 recompiled functions",
                           "[native_x_renderer] Vulkan device on ",
                           "[native_x_renderer] render scale ",
                           "[native_x_renderer] the graphics system does not report the display gamma ramp",
                           "[native_x_renderer] scaling to the window: ",
                           "[native_x_renderer] renderer on: the SDK runs the command buffer for synchronization "
                           "only; the renderer runs on the game's render thread; frames are shown when the game calls "
                           "Present",
                           "guest: entry ran on Main XThread",
                           "Execution complete",
                       });
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("the Xenos path draws"), std::string::npos) << line;
    EXPECT_EQ(line.find("Failed"), std::string::npos) << line;
  }
  fsvelvetine::ResetPlayerStateForTesting();
  rex::log::EndCapture();
}

}  // namespace
