// The main program's application: the SDK's application base with this
// game's start-up hooks filled in (configuration file, default folders, game
// files, launcher options, renderer, dialogs, tap gate, title exit).
//
// Runs on the UI thread, except OnGuestThreadExit (the base's waiter thread).
#pragma once
#include <memory>

#include "mods/mods_api.h"
#include "rex/app_entry.h"
#include "rex/rex_app.h"

namespace fsvelvetine {

class FsvelvetineApp final : public rex::ReXApp {
 public:
  static std::unique_ptr<rex::ReXApp> Create(rex::ui::WindowedAppContext& context);
  ~FsvelvetineApp() override;

  // The recompiled image's description: the generated function table when the
  // generated code is linked, else an empty table.
  static const rex::PPCImageInfo& ImageInfo();

  MenuBarsDialog* menu_bars_dialog() const { return menu_bars_dialog_.get(); }

 protected:
  explicit FsvelvetineApp(rex::ui::WindowedAppContext& context);

  void OnConfigureRuntime(rex::RuntimeConfig& config) override;
  void OnRuntimeReady() override;
  void OnCreateDialogs(rex::ui::ImGuiDrawer* drawer) override;
  void OnDestroyDialogs() override;
  void OnConfigurePaths(rex::PathConfig& paths) override;
  bool RunToolMode() override;
  void OnGuestThreadExit() override;
  void OnOutputResized(uint32_t width, uint32_t height) override;
  bool SetupEnvironment() override;

 private:
  MenuBarsDialogPtr menu_bars_dialog_;
};

// The entry function's factory: the creator of the application.
rex::AppCreator FsvelvetineAppFactory();

// Whether a renderer tool was asked for on the command line or in the files.
bool RendererToolRequested();

}  // namespace fsvelvetine
