// What the display server itself says of the displays where SDL2 says less:
// the exact refresh rate of each output's current mode (SDL2 gives whole
// hertz, so 59.94 Hz reads as 60 and 143.98 as 144) and which output is the
// primary one. On X11 through XRandR, whose library is loaded at run time:
// without it, or on another video driver, nothing is known and SDL2's own
// figures stand.
//
// Threads: the caller of os::ListDisplays (the UI thread).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "os/displays.h"

namespace os::display_server {

// One active output: where its picture lies on the desktop, its current
// mode's exact rate (0 when the mode line gives none) and whether the server
// names it primary.
struct Output {
  std::string name;
  int32_t left = 0, top = 0, width = 0, height = 0;
  double refresh_hz = 0.0;
  bool primary = false;
};

// The rate of a mode line: dot clock / (htotal x vtotal), doubled for an
// interlaced mode and halved for a double-scanned one; 0 when it gives none.
double ModeLineRate(uint64_t dot_clock, uint32_t htotal, uint32_t vtotal, bool interlaced, bool double_scan);

// The X server's active outputs through XRandR 1.2 or later, on the display
// SDL2 uses ($DISPLAY); empty without an X server, RandR or libXrandr.
std::vector<Output> ListXrandrOutputs();

// SDL2's displays (in SDL2's order, at the places `places` gives: left and
// top of each) with what the server says: a display at an output's place and
// size takes that output's exact rate when it has one. The primary display
// is the server's primary output where it names one of them, else the first
// display (SDL2 lists the primary first). Exactly one display ends primary.
void Apply(std::vector<DisplayInfo>& displays, const std::vector<Output>& outputs);

}  // namespace os::display_server
