// The launcher draws at its window's real size: after a full-screen request
// that no window manager carries out (a bare X display, as the tests run
// on), SDL reports the screen's size while the window keeps its own.
#include <gtest/gtest.h>

#include <cstdlib>

#include "launcher/window_size.h"
// Last: Xlib's macros (None, Status) would reach into the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace launcher {
namespace {

TEST(WindowSize, FollowsTheWindowNotAFullScreenRequestNobodyCarriedOut) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no display: run the tests under xvfb-run";
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* w = SDL_CreateWindow("size", 0, 0, 640, 400, SDL_WINDOW_OPENGL);
  ASSERT_NE(w, nullptr) << SDL_GetError();
  SDL_PumpEvents();
  WindowPixels p = RealWindowPixels(w);
  EXPECT_EQ(p.width, 640);
  EXPECT_EQ(p.height, 400);
  SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN_DESKTOP);
  SDL_PumpEvents();
  int sdl_w = 0, sdl_h = 0;
  SDL_GL_GetDrawableSize(w, &sdl_w, &sdl_h);
  p = RealWindowPixels(w);
  // Without a window manager the window stays as it was; with one it fills
  // the screen, and then both agree.
  if (p.width == 640) {
    EXPECT_EQ(p.height, 400);
    EXPECT_NE(sdl_w, 640) << "SDL reported the window's own size: nothing to correct on this display";
  } else {
    EXPECT_EQ(p.width, sdl_w);
    EXPECT_EQ(p.height, sdl_h);
  }
  SDL_DestroyWindow(w);
  SDL_Quit();
}

// A window manager is known by the check window it names on the root window
// (and which names itself): the start-up bakes fonts for the screen's size
// only where one can carry a full-screen request out. The test plays the
// window manager's part on its display for a moment.
TEST(WindowSize, FullScreenCanHappenOnlyWithAWindowManagerRunning) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no display: run the tests under xvfb-run";
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Window root = DefaultRootWindow(display);
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  XDeleteProperty(display, root, check);
  XSync(display, False);
  EXPECT_FALSE(FullScreenCanHappen()) << "no window manager runs here";
  const auto name = [&](Window on, Window named) {
    XChangeProperty(display, on, check, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&named), 1);
  };
  Window wm = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  name(wm, wm);
  name(root, wm);
  XSync(display, False);
  EXPECT_TRUE(FullScreenCanHappen());
  // A window manager that ended leaves the root's property naming a window
  // that is gone.
  XDestroyWindow(display, wm);
  XSync(display, False);
  EXPECT_FALSE(FullScreenCanHappen());
  XDeleteProperty(display, root, check);
  XCloseDisplay(display);
  SDL_Quit();
}

}  // namespace
}  // namespace launcher
