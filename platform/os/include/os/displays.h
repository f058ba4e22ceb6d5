// The machine's displays and graphics adapters, as SDL2 and the Vulkan loader
// report them, with the display server's exact refresh rates and primary
// display where it tells them (XRandR on X11). Tests replace both lists
// through the seams below.
// Call from the UI thread.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace os {

struct DisplayMode {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bits_per_pixel = 32;
  int32_t refresh = 0;  // Hz, 0 when unknown
};

struct DisplayInfo {
  std::string name;  // empty when unknown
  // The one primary display: the display server's primary output where it
  // names one, else the first display.
  bool primary = false;
  int32_t left = 0, top = 0;      // its place on the desktop
  int32_t width = 0, height = 0;  // current mode; bounds when unknown
  int32_t work_left = 0, work_top = 0, work_right = 0, work_bottom = 0;
  int32_t dpi = 96;      // 0 when unknown
  int32_t refresh = 0;   // current mode's refresh in whole hertz (SDL2's), 0 when unknown
  // The current mode's exact refresh rate from the display server's mode
  // line (59.94 where `refresh` says 60); SDL2's figure where the server
  // tells none; 0 when unknown.
  double refresh_hz = 0.0;
  bool current_mode_known = true;
  std::vector<DisplayMode> modes;  // in the system's order, duplicates possible
};

struct GraphicsAdapter {
  std::string description;
  uint32_t vendor_id = 0;
  uint32_t device_id = 0;
  bool software = false;  // a CPU renderer (lavapipe, llvmpipe)
};

// The displays in SDL order, exactly one of them primary. Starts SDL's video
// subsystem for the call when it is not running yet. Empty when nothing can be
// listed.
std::vector<DisplayInfo> ListDisplays();
// The Vulkan physical devices, in the loader's order. Empty without a loader.
std::vector<GraphicsAdapter> ListGraphicsAdapters();
// The size a window frame adds around a client area at `dpi`.
void WindowFrameSize(int32_t dpi, int32_t* width, int32_t* height);

// Seams for tests: a non-empty function replaces the real listing.
void SetDisplaySourceForTests(std::function<std::vector<DisplayInfo>()> source);
void SetAdapterSourceForTests(std::function<std::vector<GraphicsAdapter>()> source);

}  // namespace os
