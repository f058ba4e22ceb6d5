// Finding the game's window on an X11 display: a viewable top-level window
// whose _NET_WM_PID is the game's, that is not transient for another window
// (owned) and not a utility, toolbar, splash or dialog-like helper window.
// And the launcher's own window taking the keyboard back after the game.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>

#include "launcher/game_process.h"
#include "launcher/window_size.h"

namespace launcher {
namespace {

bool CardinalProperty(Display* d, Window w, Atom prop, unsigned long* value) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, prop, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) != Success || !data)
    return false;
  bool ok = count == 1 && format == 32;
  if (ok) *value = *reinterpret_cast<unsigned long*>(data);
  XFree(data);
  return ok;
}

bool IsHelperWindow(Display* d, Window w) {
  const Atom type_prop = XInternAtom(d, "_NET_WM_WINDOW_TYPE", True);
  if (type_prop == None) return false;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, type_prop, 0, 8, False, XA_ATOM, &type, &format, &count, &after,
                         &data) != Success || !data)
    return false;
  bool helper = false;
  const Atom* atoms = reinterpret_cast<Atom*>(data);
  for (unsigned long i = 0; i < count; ++i) {
    char* name = XGetAtomName(d, atoms[i]);
    if (name) {
      helper = helper || std::strcmp(name, "_NET_WM_WINDOW_TYPE_UTILITY") == 0 ||
               std::strcmp(name, "_NET_WM_WINDOW_TYPE_TOOLBAR") == 0 ||
               std::strcmp(name, "_NET_WM_WINDOW_TYPE_SPLASH") == 0;
      XFree(name);
    }
  }
  XFree(data);
  return helper;
}

bool Matches(Display* d, Window w, Atom pid_atom, uint32_t pid) {
  unsigned long wpid = 0;
  if (!CardinalProperty(d, w, pid_atom, &wpid) || wpid != pid) return false;
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(d, w, &attrs) || attrs.map_state != IsViewable) return false;
  Window owner = None;
  if (XGetTransientForHint(d, w, &owner) && owner != None) return false;
  return !IsHelperWindow(d, w);
}

bool Search(Display* d, Window parent, Atom pid_atom, uint32_t pid, int depth) {
  Window root, up, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, parent, &root, &up, &children, &count)) return false;
  bool found = false;
  for (unsigned int i = 0; i < count && !found; ++i) {
    found = Matches(d, children[i], pid_atom, pid);
    // Window managers put a frame around top-level windows: look one level in.
    if (!found && depth < 1) found = Search(d, children[i], pid_atom, pid, depth + 1);
  }
  if (children) XFree(children);
  return found;
}

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

bool FindVisibleWindow(uint32_t pid) {
  if (pid == 0 || !std::getenv("DISPLAY")) return false;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  // Windows can vanish between the listing and the query.
  auto previous = XSetErrorHandler(IgnoreErrors);
  bool found = false;
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", True);
  if (pid_atom != None) found = Search(d, DefaultRootWindow(d), pid_atom, pid, 0);
  XSync(d, False);
  XSetErrorHandler(previous);
  XCloseDisplay(d);
  return found;
}

void TakeBackInputFocus(SDL_Window* window) {
  SDL_RaiseWindow(window);
  // Where a window manager runs, it alone moves the focus (a client that
  // sets it itself fights the window manager's own rules).
  if (!FullScreenCanHappen()) SDL_SetWindowInputFocus(window);
}

bool HasInputFocus(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display)
    return SDL_GetKeyboardFocus() == window;
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(info.info.x11.display, &focus, &revert);
  return focus == info.info.x11.window;
}

}  // namespace launcher
