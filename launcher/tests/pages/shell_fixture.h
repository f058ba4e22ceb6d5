// An application object in a scratch folder with the page shell over it, on
// the headless Dear ImGui of the toolkit's tests.
#pragma once
#include <SDL2/SDL.h>

#include <filesystem>
#include <memory>

#include "../ui/harness.h"
#include "fsv_test/test_work.h"
#include "launcher/app.h"
#include "launcher/pages/page_shell.h"

namespace launcher::testing {

// The options of a test's launcher in `folder`: no update check, one
// 1920 × 1080 monitor.
inline Options TestOptions(const std::filesystem::path& folder) {
  Options options;
  options.path = folder / "fsvelvetine_options.toml";
  options.launcher_check_updates = false;
  MonitorInfo monitor;
  monitor.name = "Test";
  monitor.primary = true;
  monitor.width = 1920;
  monitor.height = 1080;
  monitor.modes = {{1920, 1080}};
  options.monitors.push_back(monitor);
  return options;
}

inline std::unique_ptr<App> MakeApp(const std::string& name) {
  const std::filesystem::path folder = fsvtest::TestWork("launcher_pages_" + name);
  std::filesystem::create_directories(folder);
  auto app = std::make_unique<App>(TestOptions(folder), kLanguageEnglish, "");
  app->install_pending = false;
  app->update_url.clear();
  return app;
}

struct ShellFixture {
  explicit ShellFixture(const std::string& name, float w = 1280, float h = 760)
      : harness(w, h), app(MakeApp(name)), shell(*app), width(w), height(h) {}
  void Frame() {
    harness.Frame([&] { shell.Frame(width, height); }, false);
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame();
  }
  // A key held for the next frame only.
  void Tap(int scancode) { harness.Tap(scancode); }
  void Pad(ui::compat::GamepadKey key) {
    ui::compat::SetGamepadKey(key, true);
    ui::compat::SetGamepadKey(key, false);
  }
  Harness harness;
  std::unique_ptr<App> app;
  PageShell shell;
  float width, height;
};

}  // namespace launcher::testing
