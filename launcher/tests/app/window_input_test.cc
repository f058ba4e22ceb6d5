// The real launcher on an X display where no window manager runs: its
// window stays where it was made, away from the screen's corner, though it
// asked for full screen. A click lands on the control under the pointer (the
// pointer used to be taken in screen coordinates, and a click hit the
// control up and to the left of it), also once the window sits in a frame as
// a window manager puts it; and after the game's window took the keyboard and
// went, the launcher takes the keyboard back.
#include <gtest/gtest.h>
#include <signal.h>

#include "../keyboard/loop_fixture.h"
#include "run_support.h"

namespace {

using namespace launcher_run;
using launcher::testing::Loop;
using launcher::testing::LoopSetup;

struct Target {
  const char* control;  // the name it is drawn under
  const char* text;     // the text in it
};
constexpr Target kSettingsTab{"##tab", "Settings"};
constexpr Target kGraphics{"##category", "Graphics"};
constexpr Target kDisplay{"##category", "Display"};

// Where the targets are in a window of `width` x `height`: the same pages
// laid out in this process at that size (on the display the test runs on).
struct Places {
  ImVec2 settings_tab, graphics, display;
};
::testing::AssertionResult LayOut(const PrivateDisplay& own, int width, int height, Places* out) {
  if (own.old_display().empty()) return ::testing::AssertionFailure() << "no display: run the tests under xvfb-run";
  ::setenv("DISPLAY", own.old_display().c_str(), 1);
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  {
    LoopSetup s;
    s.width = width;
    s.height = height;
    Loop l(s);
    result = l.Start();
    if (result) {
      auto centre = [&](const Target& t, ImVec2* at) {
        const ImRect r = l.ControlWithText(t.control, t.text);
        if (r.GetWidth() <= 0) return false;
        *at = r.GetCenter();
        return true;
      };
      l.Frame();
      const bool tab = centre(kSettingsTab, &out->settings_tab);
      l.app->shell->GoToPage(8, false);
      l.Frames(3);
      if (!tab || !centre(kGraphics, &out->graphics) || !centre(kDisplay, &out->display))
        result = ::testing::AssertionFailure() << "a control to click was not drawn";
    }
  }
  ::setenv("DISPLAY", own.display().c_str(), 1);
  return result;
}

TEST(WindowInput, ClicksLandOnTheControlUnderThePointerWithoutAWindowManager) {
  PrivateDisplay display;
  ASSERT_TRUE(display.ok()) << display.error();
  const std::string own_display = display.display();
  Folder f("clicks", "launcher_check_updates = false\nlauncher_ui_fullscreen = true\n");
  f.AddGameData();
  ASSERT_FALSE(UseStoreWithProfile(f.path / "store").empty());
  os::Process p;
  ASSERT_TRUE(p.Start(f.path / "FS Velvetine Launcher", {}));
  ASSERT_TRUE(WaitForLine(f, "page: Play", 20000)) << f.Log();
  ASSERT_NE(f.Log().find(", fullscreen"), std::string::npos) << "the window did not ask for full screen";
  Display* d = XOpenDisplay(own_display.c_str());
  ASSERT_NE(d, nullptr);
  const Window w = LauncherWindow(d);
  ASSERT_NE(w, 0u);
  ScreenRect at = OnScreen(d, w);
  ASSERT_TRUE(at.x != 0 || at.y != 0) << "the window is at the screen's corner: no offset to get wrong";

  Places places;
  ASSERT_TRUE(LayOut(display, at.width, at.height, &places));
  auto click = [&](ImVec2 p, const std::string& line, size_t times) {
    EXPECT_TRUE(ClickAt(at.x + static_cast<int>(p.x), at.y + static_cast<int>(p.y)));
    EXPECT_TRUE(WaitForLine(f, line, 10000, times)) << "the click meant for " << line << " missed\n" << f.Log();
  };
  click(places.settings_tab, "page: Settings: Display", 1);
  click(places.graphics, "page: Settings: Graphics", 1);
  click(places.display, "page: Settings: Display", 2);

  // A window manager puts the window into a frame of its own: its origin on
  // the screen moves, not by a full-screen request; the clicks still land.
  const Window frame = XCreateSimpleWindow(d, DefaultRootWindow(d), 30, 20, at.width + 12, at.height + 40, 0, 0, 0);
  XMapWindow(d, frame);
  XReparentWindow(d, w, frame, 6, 34);
  XMapWindow(d, w);
  XSync(d, False);
  at = OnScreen(d, w);
  EXPECT_EQ(at.x, 36);
  EXPECT_EQ(at.y, 54);
  click(places.graphics, "page: Settings: Graphics", 2);
  click(places.display, "page: Settings: Display", 3);

  // Out of the frame again before the frame goes (its windows go with it).
  XReparentWindow(d, w, DefaultRootWindow(d), at.x, at.y);
  XDestroyWindow(d, frame);
  XCloseDisplay(d);
  ::kill(static_cast<pid_t>(p.id()), SIGTERM);
  ASSERT_EQ(p.Wait(20000), os::WaitResult::kExited);
  uint32_t code = 99;
  ASSERT_TRUE(p.ExitCode(&code));
  EXPECT_EQ(code, 0u) << f.Log();
  ::unsetenv("TAMBERLOW_RECOMPS_DIR");
}

// The game's window takes the input focus as games do where no window
// manager runs, and takes it along when it goes (X then gives it to no
// window): the launcher takes it back, and its keys work, whether it had
// hidden behind the game's window or the game ended first.
TEST(WindowInput, TheKeyboardComesBackAfterTheGameWithoutAWindowManager) {
  const struct Case {
    const char* name;
    const char* mode;
  } cases[] = {
      {"the launcher hid", "window-hidden:1"},
      {"the game ended at once", "window:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateDisplay display;
    ASSERT_TRUE(display.ok()) << display.error();
    Folder f("focus");
    f.AddGame(c.mode);
    ASSERT_FALSE(UseStoreWithProfile(f.path / "store").empty());
    os::Process p;
    ASSERT_TRUE(p.Start(f.path / "FS Velvetine Launcher", {}));
    ASSERT_TRUE(WaitForLine(f, "page: Play", 20000)) << f.Log();
    ASSERT_TRUE(PressReturnUntil(f, "Play: starting")) << f.Log();
    ASSERT_TRUE(WaitForLine(f, "the game exited (code 0x00000001)", 20000)) << f.Log();
    ASSERT_TRUE(WaitForLine(f, "back: ", 20000)) << f.Log();
    EXPECT_NE(f.Log().find("back: in front, with the keyboard focus"), std::string::npos) << f.Log();
    Display* d = XOpenDisplay(display.display().c_str());
    ASSERT_NE(d, nullptr);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    EXPECT_EQ(focus, LauncherWindow(d)) << "the X server gives the keyboard to another window";
    XCloseDisplay(d);
    // E, the next tab: the Play page's keys work again.
    EXPECT_TRUE(PressKeyUntil(f, XK_e, 0, "page: Achievements")) << f.Log();
    EXPECT_NE(f.Log().find("first input after the game"), std::string::npos);
    EXPECT_NE(f.Log().find("a key, the window with the keyboard focus"), std::string::npos) << f.Log();
    ::kill(static_cast<pid_t>(p.id()), SIGTERM);
    ASSERT_EQ(p.Wait(20000), os::WaitResult::kExited);
  }
  ::unsetenv("TAMBERLOW_RECOMPS_DIR");
  ::unsetenv("FSV_FAKE_GAME_OUT");
  ::unsetenv("FSV_FAKE_GAME_MODE");
}

}  // namespace
