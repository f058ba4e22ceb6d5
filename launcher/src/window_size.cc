#include "launcher/window_size.h"

#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

namespace launcher {

WindowPixels RealWindowPixels(SDL_Window* window) {
  WindowPixels out;
  SDL_GL_GetDrawableSize(window, &out.width, &out.height);
  SDL_SysWMinfo info;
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

}  // namespace launcher
