/*
 * Adapts the SDK's application base to this game by overriding its start-up, dialog, resize and
 * exit hooks. The factory hands the base a creator, and the constructor passes it the description
 * of the recompiled image. Paths, configuration and launcher options are settled in their own
 * hooks, while the renderer is started from the runtime-ready hook and stopped in the destructor.
 * A requested renderer tool makes the environment set-up skip the game file check and is run by
 * the tool hook. The menu bars dialog is the one object held here between hooks.
 */
#include "fsvelvetine_app.h"

#include "game_version.h"
#include "native_x_renderer.h"
#include "options.h"
#include "players.h"
#include "renderer_profile.h"
#include "rex/cvar.h"
#include "rex/filesystem.h"
#include "rex/logging.h"
#include "rex/system/kernel_state.h"
#include "rex/system/xam/xam_module.h"
#include "rex/ui/window.h"
#include "startup.h"

// The generated function table of the recompiled code; absent (null) when the
// build has no generated code.
extern const rex::PPCFuncMapping PPCFuncMappings[] __attribute__((weak));

// The renderer's tools (pipeline list, pipeline preparation), when the
// renderer has them.
#if __has_include("tools/tool_modes.h")
#include "tools/tool_modes.h"
#define FSV_HAVE_RENDERER_TOOLS 1
#endif

namespace fsvelvetine {

const rex::PPCImageInfo& FsvelvetineApp::ImageInfo() {
  // Built once, on the first call, and shared afterwards, so the returned reference stays valid
  // until static objects are destroyed.
  static const rex::PPCImageInfo info = [] {
    rex::PPCImageInfo i;
    i.code_base = 0x820D0000;
    i.code_size = 0x808814;
    i.image_base = 0x82000000;
    i.image_size = 0xED0000;
    // The table is a weak symbol, so with no generated code linked its address, and this pointer,
    // is null.
    i.func_mappings = PPCFuncMappings;
    const uint8_t options[8] = {0, 1, 1, 1, 1, 1, 0, 1};
    for (int k = 0; k < 8; ++k) i.options[k] = options[k];
    return i;
  }();
  return info;
}

FsvelvetineApp::FsvelvetineApp(rex::ui::WindowedAppContext& context)
    : rex::ReXApp(context, "fsvelvetine", ImageInfo(), "") {}

std::unique_ptr<rex::ReXApp> FsvelvetineApp::Create(rex::ui::WindowedAppContext& context) {
  return std::unique_ptr<rex::ReXApp>(new FsvelvetineApp(context));
}

FsvelvetineApp::~FsvelvetineApp() {
  // Members are destroyed only after this body ends, so without this reset the dialog would
  // outlive the renderer's shutdown.
  menu_bars_dialog_.reset();
  // The renderer's thread stops and its overlay leaves the dialog drawer
  // while the application still has both.
  native_x_renderer::Shutdown();
}

rex::AppCreator FsvelvetineAppFactory() { return &FsvelvetineApp::Create; }

bool RendererToolRequested() {
#ifdef FSV_HAVE_RENDERER_TOOLS
  return native_x_renderer::ToolModeRequested();
#else
  return false;
#endif
}

void FsvelvetineApp::OnConfigureRuntime(rex::RuntimeConfig& config) {
  // A plugin that is already configured is kept; only an empty value gets the default.
  if (config.gpu_plugin.empty()) config.gpu_plugin = "xenos";
}

void FsvelvetineApp::OnRuntimeReady() {
  rex::ui::Window* win = window();
  if (win) win->SetTitle(kGameTitle);
  rex::Runtime* rt = runtime();
  // With no runtime the renderer still gets its call, with a null graphics system and an empty
  // cache path.
  native_x_renderer::Initialize(RendererProfile(), rt ? rt->graphics_system() : nullptr, win,
                                rt ? rt->cache_root() : std::filesystem::path());
  if (win) {
    int32_t phase = win->phase();
    // The window's size counts only in phases 1 to 4; in any other the output size is set to 0 by
    // 0.
    if (phase >= 1 && phase <= 4) SetOutputSize(win->width(), win->height());
    else SetOutputSize(0, 0);
  }
  InstallTapGate();
}

void FsvelvetineApp::OnCreateDialogs(rex::ui::ImGuiDrawer* drawer) {
  // Resetting first destroys an old dialog before its successor is created; assignment alone would
  // have both alive for a moment.
  menu_bars_dialog_.reset();
  menu_bars_dialog_ = CreateMenuBarsDialog(drawer);
}

void FsvelvetineApp::OnDestroyDialogs() {
  MenuBarsDialogPtr dialog = std::move(menu_bars_dialog_);
  dialog.reset();
}

void FsvelvetineApp::OnConfigurePaths(rex::PathConfig& paths) {
  if (paths.game_data_root.empty()) paths.game_data_root = DefaultGameDataRoot();
  DefaultUserDataRoots(paths.user_data_root, paths.cache_root);
  // Must follow the call above, since it works from the user data root as that call left it.
  DefaultProfile(paths.user_data_root);
}

bool FsvelvetineApp::RunToolMode() {
  if (!RendererToolRequested()) return false;
#ifdef FSV_HAVE_RENDERER_TOOLS
  // A tool that failed ends the program with 1, like the other single jobs,
  // so a caller that only sees the exit code is not told it succeeded.
  const int result = native_x_renderer::RunTool(RendererProfile(), paths().game_data_root, paths().cache_root);
  // Every non-zero result becomes 1: a result of 3 gives 1, and 0 stays 0.
  SetToolExitCode(result == 0 ? 0 : 1);
#endif
  return true;
}

void FsvelvetineApp::OnGuestThreadExit() {
  rex::Runtime* rt = runtime();
  if (!rt || !rt->kernel_state()) return;
  std::shared_ptr<rex::system::KernelModule> module = rt->kernel_state()->GetKernelModule("xam.xex");
  auto xam = std::dynamic_pointer_cast<rex::system::xam::XamModule>(module);
  // The cast also gives null when no module was found, so this one test covers both cases.
  if (!xam) return;
  CORE_LOG_INFO("[fsvelvetine] Title exited. launch_path='{}' flags=0x{:X} launch_data={} bytes", xam->launch_path(),
                xam->launch_flags(), xam->launch_data().size());
  xam.reset();
  module.reset();
}

void FsvelvetineApp::OnOutputResized(uint32_t width, uint32_t height) { SetOutputSize(width, height); }

bool FsvelvetineApp::SetupEnvironment() {
  const std::filesystem::path exe_folder = rex::filesystem::GetExecutableFolder();
  WriteRuntimeConfig(exe_folder / "fsvelvetine.toml");
  if (!rex::ReXApp::SetupEnvironment()) return false;
  CORE_LOG_INFO("[startup] User data: {}", rex::path_to_utf8(paths().user_data_root));
  CORE_LOG_INFO("[startup] {}", native_x_renderer::Version());
  // A setting that cannot be queried counts as false, so the game files are then checked unless a
  // tool was requested.
  if (!rex::cvar::Query<bool>("achievements_cache_only").value_or(false) && !RendererToolRequested()) {
    if (!CheckGameFiles(paths().game_data_root)) return false;
  }
  std::filesystem::path plugin = FindGpuPlugin();
  LoadLauncherOptions(exe_folder / kLauncherOptionsFile, plugin);
  return true;
}

}  // namespace fsvelvetine
