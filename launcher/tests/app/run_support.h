// What the tests of the real launcher program share: its folder (a copy of
// the program, an options file, the game's data, the stand-in game), its
// log, an X display of the test's own, the store with a profile, and the
// keys and clicks sent to that display through the XTEST extension.
#pragma once
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fsv/file_write.h"
#include "fsv_test/private_x_server.h"
#include "fsv_test/temp_folder.h"
#include "os/process.h"
#include "profile_store/store.h"
// Last: Xlib's macros (None, Status) would reach into the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace launcher_run {

// The launcher's folder: a copy of the program and its options file.
struct Folder {
  const fsvtest::TempFolder temp;
  const std::filesystem::path path;
  explicit Folder(const std::string& name,
                  const std::string& options = "launcher_check_updates = false\nlauncher_ui_fullscreen = false\n")
      : temp("fsv-launcher-" + name), path(temp.path()) {
    std::filesystem::copy_file(FSV_LAUNCHER_EXE, path / "FS Velvetine Launcher");
    std::ofstream(path / "fsvelvetine_options.toml") << options;
  }
  // The game's files, so that the launcher opens on the Play page.
  void AddGameData() const {
    std::filesystem::create_directories(path / "assets");
    std::ofstream(path / "assets" / "default.xex") << "xex";
  }
  // The game's data and the stand-in game, run in `mode` (the stand-in's
  // FSV_FAKE_GAME_MODE), which writes what it saw into game.txt.
  void AddGame(const char* mode) const {
    AddGameData();
    std::filesystem::copy_file(FSV_TEST_GAME, path / "FSVelvetineRecomp");
    ::setenv("FSV_FAKE_GAME_OUT", (path / "game.txt").c_str(), 1);
    ::setenv("FSV_FAKE_GAME_MODE", mode, 1);
  }
  // The newest run's log.
  std::string Log() const {
    std::filesystem::path newest;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(path / "logs", ec))
      if (e.path().extension() == ".log" && e.path() > newest) newest = e.path();
    std::string text;
    if (!newest.empty()) fsv::ReadFileWhole(newest, text);
    return text;
  }
};

// A display of the test's own, so that windows of tests running beside it
// (focus changes, key presses) do not reach the launcher under test. No
// window manager runs on it.
class PrivateDisplay {
 public:
  PrivateDisplay(int width = 1280, int height = 1024) : server_(width, height) {
    if (server_.display().empty()) return;
    if (const char* old = std::getenv("DISPLAY")) old_display_ = old;
    ::setenv("DISPLAY", server_.display().c_str(), 1);
  }
  ~PrivateDisplay() {
    if (server_.display().empty()) return;
    if (old_display_.empty())
      ::unsetenv("DISPLAY");
    else
      ::setenv("DISPLAY", old_display_.c_str(), 1);
  }
  bool ok() const { return !server_.display().empty(); }
  const std::string& error() const { return server_.error(); }
  const std::string& display() const { return server_.display(); }
  // The display the test ran on before (empty when none).
  const std::string& old_display() const { return old_display_; }

 private:
  fsvtest::PrivateXServer server_;
  std::string old_display_;
};

// How often `line` stands in `text`.
inline size_t CountOf(const std::string& text, const std::string& line) {
  size_t n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++n;
  return n;
}

// Waits until the log holds `line` at least `times` times.
inline bool WaitForLine(const Folder& f, const std::string& line, int timeout_ms, size_t times = 1) {
  for (int waited = 0; waited < timeout_ms; waited += 50) {
    if (CountOf(f.Log(), line) >= times) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Lines must appear in this order.
inline void ExpectInOrder(const std::string& text, const std::vector<std::string>& lines) {
  size_t pos = 0;
  for (const auto& l : lines) {
    const size_t at = text.find(l, pos);
    EXPECT_NE(at, std::string::npos) << "missing or out of order: " << l << "\n" << text;
    if (at == std::string::npos) return;
    pos = at + l.size();
  }
}

// Presses and releases a key on the test display through the XTEST
// extension (loaded at run time: its headers are not installed here). With
// `hold_ms` 0 both go out in one flush, as a tool's tap or a fast finger
// during a slow frame: the launcher reads them in one pass of its loop.
inline bool PressKey(KeySym key, int hold_ms) {
  void* xtst = ::dlopen("libXtst.so.6", RTLD_NOW);
  if (!xtst) return false;
  using FakeKey = int (*)(Display*, unsigned int, int, unsigned long);
  auto fake = reinterpret_cast<FakeKey>(::dlsym(xtst, "XTestFakeKeyEvent"));
  Display* d = XOpenDisplay(nullptr);
  if (!fake || !d) return false;
  const unsigned int code = XKeysymToKeycode(d, key);
  fake(d, code, True, 0);
  if (hold_ms > 0) {
    XFlush(d);
    std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
  }
  fake(d, code, False, 0);
  XFlush(d);
  XCloseDisplay(d);
  return true;
}

// The window may take the keyboard focus a little after its first frame.
inline bool PressKeyUntil(const Folder& f, KeySym key, int hold_ms, const std::string& line) {
  for (int i = 0; i < 25; ++i) {
    if (!PressKey(key, hold_ms)) return false;
    if (WaitForLine(f, line, 400)) return true;
  }
  return false;
}
inline bool PressReturnUntil(const Folder& f, const std::string& line) { return PressKeyUntil(f, XK_Return, 100, line); }

// A profile store of the test's own with a current profile, so the launcher
// does not ask for a first profile; returns the profile's id.
inline std::string UseStoreWithProfile(const std::filesystem::path& root) {
  ::setenv("TAMBERLOW_RECOMPS_DIR", root.c_str(), 1);
  profile_store::Store store = profile_store::ReadStore();
  profile_store::Profile* made = store.CreateProfile("Ada", "fox", 0, "3.35.1");
  if (!made) return {};
  if (!store.ChangeProfile(made->id, [](profile_store::Profile& p) { p.last_used = 5; })) return {};
  return store.current;
}

// The launcher's top-level window on the display, found by its title (0
// when none), and where it is on the screen.
inline Window LauncherWindow(Display* d) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(d, children[i], &name) && name) {
      if (std::string(name) == "FS Velvetine Launcher") found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}
struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};
inline ScreenRect OnScreen(Display* d, Window w) {
  XWindowAttributes a{};
  XGetWindowAttributes(d, w, &a);
  ScreenRect r{0, 0, a.width, a.height};
  Window child = 0;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &r.x, &r.y, &child);
  return r;
}

// A left click at a point of the screen, as a player's mouse gives it: the
// pointer moves there, then the button goes down and up.
inline bool ClickAt(int x, int y) {
  void* xtst = ::dlopen("libXtst.so.6", RTLD_NOW);
  if (!xtst) return false;
  using FakeMotion = int (*)(Display*, int, int, int, unsigned long);
  using FakeButton = int (*)(Display*, unsigned int, int, unsigned long);
  auto motion = reinterpret_cast<FakeMotion>(::dlsym(xtst, "XTestFakeMotionEvent"));
  auto button = reinterpret_cast<FakeButton>(::dlsym(xtst, "XTestFakeButtonEvent"));
  Display* d = XOpenDisplay(nullptr);
  if (!motion || !button || !d) return false;
  motion(d, -1, x, y, 0);
  XSync(d, False);
  button(d, 1, True, 0);
  XSync(d, False);
  button(d, 1, False, 0);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

}  // namespace launcher_run
