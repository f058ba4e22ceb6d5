/*
 * Reads each active output's place, size and exact rate from the X server and merges them into a
 * list of displays. ListXrandrOutputs opens a connection of its own, lets ReadOutputs walk the
 * outputs, and closes it again; ModeLineRate turns a mode's timings into hertz. Apply then pairs
 * outputs with displays by their rectangles. A failure before the outputs are walked gives an
 * empty list, with which Apply keeps the displays' rates and makes the first one primary.
 */
#include "display_server.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cmath>
#include <cstdlib>

#include "os/library.h"

namespace os::display_server {
namespace {

// The calls of libX11 and libXrandr used here, bound at run time: the
// programs run where libXrandr is absent (SDL2's figures then stand).
struct Xrandr {
  // The pointers below lead into these two libraries, so they may be called only while both stay
  // loaded.
  Library x11, xrandr;
  decltype(&XOpenDisplay) open_display = nullptr;
  decltype(&XCloseDisplay) close_display = nullptr;
  decltype(&XDefaultRootWindow) default_root = nullptr;
  decltype(&XRRQueryExtension) query_extension = nullptr;
  decltype(&XRRQueryVersion) query_version = nullptr;
  decltype(&XRRGetScreenResourcesCurrent) get_resources = nullptr;
  decltype(&XRRFreeScreenResources) free_resources = nullptr;
  decltype(&XRRGetOutputInfo) get_output = nullptr;
  decltype(&XRRFreeOutputInfo) free_output = nullptr;
  decltype(&XRRGetCrtcInfo) get_crtc = nullptr;
  decltype(&XRRFreeCrtcInfo) free_crtc = nullptr;
  decltype(&XRRGetOutputPrimary) get_primary = nullptr;

  // The chain stops at the first library or symbol that fails and leaves the later pointers null,
  // so nothing here may be called unless this returned true.
  bool Load() {
    return x11.Load("libX11.so.6", LibraryPlace::kSystem) && xrandr.Load("libXrandr.so.2", LibraryPlace::kSystem) &&
           x11.Bind("XOpenDisplay", open_display) && x11.Bind("XCloseDisplay", close_display) &&
           x11.Bind("XDefaultRootWindow", default_root) && xrandr.Bind("XRRQueryExtension", query_extension) &&
           xrandr.Bind("XRRQueryVersion", query_version) &&
           xrandr.Bind("XRRGetScreenResourcesCurrent", get_resources) &&
           xrandr.Bind("XRRFreeScreenResources", free_resources) && xrandr.Bind("XRRGetOutputInfo", get_output) &&
           xrandr.Bind("XRRFreeOutputInfo", free_output) && xrandr.Bind("XRRGetCrtcInfo", get_crtc) &&
           xrandr.Bind("XRRFreeCrtcInfo", free_crtc) && xrandr.Bind("XRRGetOutputPrimary", get_primary);
  }
};

// The result points into `resources` and dies with it; null when no mode has the id.
const XRRModeInfo* FindMode(const XRRScreenResources& resources, RRMode id) {
  for (int i = 0; i < resources.nmode; ++i)
    if (resources.modes[i].id == id) return &resources.modes[i];
  return nullptr;
}

std::vector<Output> ReadOutputs(const Xrandr& x, Display* display) {
  std::vector<Output> out;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  // The version gate: 1.1 stops here, 1.2 passes, and 2.0 passes on its major number alone.
  if (!x.query_extension(display, &event_base, &error_base) || !x.query_version(display, &major, &minor) ||
      major < 1 || (major == 1 && minor < 2)) {
    return out;
  }
  const Window root = x.default_root(display);
  XRRScreenResources* resources = x.get_resources(display, root);
  if (!resources) return out;
  // The primary output came with RandR 1.3. Against a 1.2 server this stays 0, which matches no
  // output, and Apply falls back to the first display.
  const RROutput primary = major > 1 || minor >= 3 ? x.get_primary(display, root) : 0;
  for (int i = 0; i < resources->noutput; ++i) {
    XRROutputInfo* info = x.get_output(display, resources, resources->outputs[i]);
    if (!info) continue;
    // An output without a CRTC shows no picture. One whose connection is unknown is kept, as only
    // a definite disconnection rules it out.
    if (info->crtc != 0 && info->connection != RR_Disconnected) {
      if (XRRCrtcInfo* crtc = x.get_crtc(display, resources, info->crtc)) {
        if (crtc->mode != 0 && crtc->width > 0 && crtc->height > 0) {
          Output o;
          o.name.assign(info->name, static_cast<size_t>(info->nameLen));
          o.left = crtc->x;
          o.top = crtc->y;
          // The CRTC's size takes rotation in, unlike the mode's: 1920x1080 turned by 90 degrees
          // is 1080x1920 here.
          o.width = static_cast<int32_t>(crtc->width);
          o.height = static_cast<int32_t>(crtc->height);
          o.primary = resources->outputs[i] == primary;
          // Without a matching mode the rate stays 0, and Apply leaves the display's own figure
          // alone.
          if (const XRRModeInfo* mode = FindMode(*resources, crtc->mode)) {
            o.refresh_hz = ModeLineRate(mode->dotClock, mode->hTotal, mode->vTotal,
                                        (mode->modeFlags & RR_Interlace) != 0, (mode->modeFlags & RR_DoubleScan) != 0);
          }
          out.push_back(std::move(o));
        }
        x.free_crtc(crtc);
      }
    }
    x.free_output(info);
  }
  x.free_resources(resources);
  return out;
}

}  // namespace

double ModeLineRate(uint64_t dot_clock, uint32_t htotal, uint32_t vtotal, bool interlaced, bool double_scan) {
  if (dot_clock == 0 || htotal == 0 || vtotal == 0) return 0.0;
  // Multiplied as doubles, since two 32-bit totals can overflow 32 bits. 148,500,000 / (2200 x
  // 1125) gives 60.0.
  double rate = static_cast<double>(dot_clock) / (static_cast<double>(htotal) * static_cast<double>(vtotal));
  if (interlaced) rate *= 2.0;
  if (double_scan) rate /= 2.0;
  return std::isfinite(rate) ? rate : 0.0;
}

std::vector<Output> ListXrandrOutputs() {
  const char* where = std::getenv("DISPLAY");
  if (!where || !*where) return {};
  Xrandr x;
  if (!x.Load()) return {};
  Display* display = x.open_display(where);
  if (!display) return {};
  std::vector<Output> outputs = ReadOutputs(x, display);
  // Closed only after ReadOutputs has freed its records; the outputs hold copies, so they outlive
  // the connection.
  x.close_display(display);
  return outputs;
}

void Apply(std::vector<DisplayInfo>& displays, const std::vector<Output>& outputs) {
  if (displays.empty()) return;
  const Output* primary_output = nullptr;
  bool primary_found = false;
  for (const Output& o : outputs)
    if (o.primary) primary_output = &o;
  for (DisplayInfo& d : displays) {
    d.primary = false;
    for (const Output& o : outputs) {
      // All four numbers must agree exactly; the first output that fits is taken and the search
      // ends.
      if (o.left != d.left || o.top != d.top || o.width != d.width || o.height != d.height) continue;
      if (o.refresh_hz > 0.0) d.refresh_hz = o.refresh_hz;
      // Compared by address, so just the chosen output counts; the flag keeps a second display
      // with the same rectangle from becoming primary too.
      if (&o == primary_output && !primary_found) d.primary = primary_found = true;
      break;
    }
  }
  if (!primary_found) displays.front().primary = true;
}

}  // namespace os::display_server
