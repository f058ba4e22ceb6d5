/*
 * Answers three questions about the launcher's window from the X server when SDL runs on X11, and
 * from SDL alone otherwise. Size and visibility come from the attributes of the native window SDL
 * reports, with SDL's own answer as the fallback. The full-screen check opens a display connection
 * of its own and looks for a live window manager.
 */
#include "launcher/window_size.h"

#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstring>

namespace launcher {

WindowPixels RealWindowPixels(SDL_Window* window) {
  WindowPixels out;
  SDL_GL_GetDrawableSize(window, &out.width, &out.height);
  SDL_SysWMinfo info;
  // SDL reads this version to learn which layout of info the caller was built with, so it must be
  // set before SDL_GetWindowWMInfo.
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11 && info.info.x11.display) {
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attrs) && attrs.width > 0 &&
        attrs.height > 0) {
      out.width = attrs.width;
      out.height = attrs.height;
    }
  }
  return out;
}

bool WindowViewable(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11 && info.info.x11.display) {
    XWindowAttributes attrs{};
    return XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attrs) &&
           attrs.map_state == IsViewable;
  }
  return (SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN) != 0;
}

namespace {

// The window a property of type WINDOW on `window` names, 0 when none.
Window WindowProperty(Display* display, Window window, Atom property) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  Window named = 0;
  // Xlib hands back format 32 items as unsigned long, 8 bytes each on 64-bit systems, hence the
  // cast through that type.
  if (XGetWindowProperty(display, window, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &left, &data) ==
          Success &&
      type == XA_WINDOW && format == 32 && count == 1 && data)
    named = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return named;
}

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

}  // namespace

bool FullScreenCanHappen() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "x11") != 0) return true;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return true;
  // The check window names itself as well; one left behind by a window
  // manager that has ended no longer exists (its property reads as none).
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  bool running = false;
  if (check != None) {
    // The handler is process-wide, and the default one ends the program when a stale check window
    // gives BadWindow. XSync brings outstanding errors in before the old handler returns.
    XErrorHandler old = XSetErrorHandler(IgnoreXError);
    const Window wm = WindowProperty(display, DefaultRootWindow(display), check);
    running = wm != 0 && WindowProperty(display, wm, check) == wm;
    XSync(display, False);
    XSetErrorHandler(old);
  }
  XCloseDisplay(display);
  return running;
}

}  // namespace launcher
