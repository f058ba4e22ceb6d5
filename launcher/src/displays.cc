// The monitor and adapter lists of the options, and the window sizes that fit
// a monitor.
#include <algorithm>
#include <cstdio>

#include "fsv/utf.h"
#include "launcher/options.h"
#include "os/displays.h"

namespace launcher {
namespace {

// Orders by width, then by height, both descending: 1920x1080 comes before 1280x1024, which comes
// before 1280x720. Equal sizes compare false both ways, as std::sort requires.
bool LargerFirst(const Size& a, const Size& b) {
  return a.first != b.first ? a.first > b.first : a.second > b.second;
}

}  // namespace

std::vector<MonitorInfo> ListMonitors() {
  std::vector<MonitorInfo> out;
  for (const os::DisplayInfo& d : os::ListDisplays()) {
    MonitorInfo m;
    m.name = d.name;
    m.primary = d.primary;
    m.width = d.width;
    m.height = d.height;
    m.work_left = d.work_left;
    m.work_top = d.work_top;
    m.work_right = d.work_right;
    m.work_bottom = d.work_bottom;
    m.dpi = d.dpi > 0 ? d.dpi : 96;
    // 0 and 1 stand for the hardware's default rate.
    m.refresh = d.current_mode_known && d.refresh >= 2 ? d.refresh : 60;
    for (const os::DisplayMode& mode : d.modes) {
      if (mode.bits_per_pixel != 32) continue;
      Size s{mode.width, mode.height};
      // The system can name one size in several modes, so a size already in the list is skipped.
      if (std::find(m.modes.begin(), m.modes.end(), s) == m.modes.end()) m.modes.push_back(s);
    }
    std::sort(m.modes.begin(), m.modes.end(), LargerFirst);
    out.push_back(std::move(m));
  }
  // Monitors marked primary move to the front and the rest keep the system's order.
  std::stable_partition(out.begin(), out.end(), [](const MonitorInfo& m) { return m.primary; });
  // Callers get at least one monitor, even when the system reports none.
  if (out.empty()) {
    MonitorInfo m;
    m.primary = true;
    // Without any display information the desktop's size is unknown too; the
    // game's own frame size stands in.
    m.width = 1280;
    m.height = 720;
    m.work_right = m.width;
    m.work_bottom = m.height;
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<AdapterInfo> ListAdapters() {
  std::vector<AdapterInfo> out;
  for (const os::GraphicsAdapter& a : os::ListGraphicsAdapters()) {
    if (a.software) continue;
    char id[32];
    // The masks hold each number to four hex digits, so the text is nine characters long: vendor
    // 0x1A and device 0x2B give "001A:002B".
    std::snprintf(id, sizeof(id), "%04X:%04X", a.vendor_id & 0xFFFFu, a.device_id & 0xFFFFu);
    // Two cards of the same model share an id, so the list shows the first one.
    if (std::any_of(out.begin(), out.end(), [&](const AdapterInfo& e) { return e.id == id; }))
      continue;
    out.push_back({std::string(fsv::Utf8Prefix(a.description, 255)), id});
  }
  return out;
}

std::vector<Size> WindowSizesFor(const MonitorInfo& monitor, Size current) {
  int32_t frame_w = 0, frame_h = 0;
  os::WindowFrameSize(monitor.dpi, &frame_w, &frame_h);
  // The room is the work area less the window's frame. A work area of 1920x1040 with a frame of
  // 16x39 leaves 1904x1001, so 1920x1080 is left out and 1600x900 stays.
  const int32_t room_w = monitor.work_right - monitor.work_left - frame_w;
  const int32_t room_h = monitor.work_bottom - monitor.work_top - frame_h;
  std::vector<Size> out;
  for (const Size& s : monitor.modes)
    if (s.first >= 1280 && s.second >= 720 && s.first <= room_w && s.second <= room_h)
      out.push_back(s);
  // These two are added even where they do not fit the room, so the list is never empty and holds
  // the current size whenever that is positive.
  for (Size extra : {Size{1280, 720}, current})
    if (extra.first > 0 && extra.second > 0 &&
        std::find(out.begin(), out.end(), extra) == out.end())
      out.push_back(extra);
  std::sort(out.begin(), out.end(), LargerFirst);
  return out;
}

}  // namespace launcher
