// The size of the launcher's window as it really is on the screen. SDL takes
// a full-screen request as done and reports the screen's size at once; on an
// X display without a window manager nothing resizes the window, and a frame
// drawn at the reported size would be cut. The X server's own answer holds.
#pragma once
#include <SDL2/SDL.h>

namespace launcher {

struct WindowPixels {
  int width = 0, height = 0;
};

// The window's size in pixels: the X server's when the window is on an X
// display, else SDL's drawable size.
WindowPixels RealWindowPixels(SDL_Window* window);

// Whether the window is mapped and viewable: the X server's answer on an X
// display, else SDL's shown flag.
bool WindowViewable(SDL_Window* window);

// Whether a request for full screen can be carried out before the first
// frame shows: false on an X display with no window manager (none has put up
// the check window the window manager standard names on the root window),
// where the window keeps its own size; true on any other display.
bool FullScreenCanHappen();

}  // namespace launcher
