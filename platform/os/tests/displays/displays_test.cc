// The displays as the platform layer lists them: the display server's facts
// laid over SDL2's list (a table of scripted servers), the rate of a mode
// line, and one real X server of the test's own with a 59.94 Hz mode and a
// primary output, as XRandR reports them.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <string>
#include <vector>

#include "display_server.h"
#include "fsv_test/private_x_server.h"
#include "fsv_test/scoped_env.h"
#include "os/displays.h"

namespace os {
namespace {

// A display as SDL2 alone would list it: the exact rate starts equal to the whole one, so any
// difference after Apply comes from the server's outputs.
DisplayInfo Display(int32_t left, int32_t width, int32_t sdl_refresh) {
  DisplayInfo d;
  d.left = left;
  d.width = width;
  d.height = 1080;
  d.refresh = sdl_refresh;
  d.refresh_hz = sdl_refresh;
  return d;
}

display_server::Output Output(int32_t left, int32_t width, double hz, bool primary) {
  display_server::Output o;
  o.left = left;
  o.width = width;
  o.height = 1080;
  o.refresh_hz = hz;
  o.primary = primary;
  return o;
}

// Each row lays its outputs over the same two displays, side by side at 0 to 1919 and 1920 to
// 4479. An output at 5000 therefore meets neither, and both displays keep their rates of 60 and
// 144.
TEST(Displays, TheServersPrimaryOutputAndExactRatesOverSdlsList) {
  struct Case {
    const char* name;
    std::vector<display_server::Output> outputs;
    std::vector<bool> primary;
    std::vector<double> refresh_hz;
  };
  const Case cases[] = {
      {"the primary output is the second display", {Output(0, 1920, 59.94, false), Output(1920, 2560, 143.98, true)},
       {false, true}, {59.94, 143.98}},
      {"no primary output: the first display", {Output(0, 1920, 59.94, false), Output(1920, 2560, 143.98, false)},
       {true, false}, {59.94, 143.98}},
      {"the primary output shows no display of the list", {Output(5000, 800, 75.0, true)}, {true, false}, {60, 144}},
      {"a mode line without a rate keeps SDL2's", {Output(0, 1920, 0.0, true), Output(1920, 2560, 120.0, false)},
       {true, false}, {60, 120.0}},
      {"no server (another video driver)", {}, {true, false}, {60, 144}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DisplayInfo> displays = {Display(0, 1920, 60), Display(1920, 2560, 144)};
    displays[1].primary = true;  // what SDL2's order implied before is not kept
    display_server::Apply(displays, c.outputs);
    // Exactly one display is primary in each row, even with no outputs at all, when it is the
    // first.
    for (size_t i = 0; i < displays.size(); ++i) {
      EXPECT_EQ(displays[i].primary, c.primary[i]) << i;
      EXPECT_DOUBLE_EQ(displays[i].refresh_hz, c.refresh_hz[i]) << i;
      EXPECT_EQ(displays[i].refresh, i == 0 ? 60 : 144) << "SDL2's whole hertz stay as they were";
    }
  }
}

TEST(Displays, TheRateOfAModeLine) {
  // The rate is the dot clock over the pixels of a whole frame, blanking included: 148500000 /
  // (2200 * 1125) is 60. Interlacing doubles it (74250000 gives 30, then 60) and double scan
  // halves it (59.94 becomes about 29.97). A zero clock or total must give 0 and not a division by
  // zero.
  struct Case {
    uint64_t clock;
    uint32_t htotal, vtotal;
    bool interlaced, double_scan;
    double hz;
  } cases[] = {
      {148352000, 2200, 1125, false, false, 148352000.0 / (2200.0 * 1125.0)},  // 59.94
      {148500000, 2200, 1125, false, false, 60.0},
      {74250000, 2200, 1125, true, false, 60.0},  // 1080i: two fields a frame
      {25175000, 800, 525, false, true, 25175000.0 / (800.0 * 525.0) / 2},
      {0, 2200, 1125, false, false, 0.0},
      {148500000, 0, 1125, false, false, 0.0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(display_server::ModeLineRate(c.clock, c.htotal, c.vtotal, c.interlaced, c.double_scan), c.hz)
        << c.clock << " " << c.htotal << "x" << c.vtotal;
}

// Sets a 1920x1080 mode of `clock` Hz dot clock on the server's one output and
// makes that output primary; false when the server refuses.
bool SetModeAndPrimary(::Display* d, unsigned long clock) {
  const Window root = DefaultRootWindow(d);
  XRRScreenResources* r = XRRGetScreenResourcesCurrent(d, root);
  if (!r || r->noutput < 1) return false;
  XRRModeInfo mode{};
  // The mode's name field is a pointer to writable characters, so the string has to live until
  // XRRCreateMode has used it.
  std::string name = "1920x1080_test";
  mode.width = 1920;
  mode.height = 1080;
  mode.dotClock = clock;
  mode.hSyncStart = 2008;
  mode.hSyncEnd = 2052;
  // With vTotal below this makes 2200 * 1125 = 2475000 pixels a frame, so a clock of 148352000
  // gives about 59.94 Hz.
  mode.hTotal = 2200;
  mode.vSyncStart = 1084;
  mode.vSyncEnd = 1089;
  mode.vTotal = 1125;
  mode.name = name.data();
  mode.nameLength = static_cast<unsigned int>(name.size());
  // The order matters: the mode must exist on the server before it can be added to the output, and
  // belong to the output before a CRTC can drive that output with it.
  const RRMode id = XRRCreateMode(d, root, &mode);
  RROutput output = r->outputs[0];
  XRRAddOutputMode(d, output, id);
  XRROutputInfo* info = XRRGetOutputInfo(d, r, output);
  // XRandR reports success as 0. A null info skips the call and counts as a refusal.
  const bool set = info && XRRSetCrtcConfig(d, r, info->crtc, CurrentTime, 0, 0, id, RR_Rotate_0, &output, 1) == 0;
  XRRSetOutputPrimary(d, root, output);
  // Waits until the server has handled the requests, so that another connection, such as the one
  // that lists the displays, sees the new mode and primary output.
  XSync(d, False);
  if (info) XRRFreeOutputInfo(info);
  XRRFreeScreenResources(r);
  return set;
}

TEST(Displays, ARealXServersExactRateAndPrimaryOutputAreListed) {
  const fsvtest::PrivateXServer server(1920, 1080);
  ASSERT_FALSE(server.display().empty()) << server.error();
  ::Display* d = XOpenDisplay(server.display().c_str());
  ASSERT_NE(d, nullptr) << server.display();
  ASSERT_TRUE(SetModeAndPrimary(d, 148352000));
  // Both variables must be set before ListDisplays, so that it looks at this server through SDL2's
  // X11 driver and not at the desktop of whoever runs the test.
  const fsvtest::ScopedEnv display("DISPLAY", server.display().c_str());
  const fsvtest::ScopedEnv driver("SDL_VIDEODRIVER", "x11");
  const std::vector<DisplayInfo> displays = ListDisplays();
  // Kept open until the list is made: an X server may reset when its last client leaves, and the
  // mode set above would go with it.
  XCloseDisplay(d);
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_TRUE(displays[0].primary);
  EXPECT_EQ(displays[0].width, 1920);
  EXPECT_DOUBLE_EQ(displays[0].refresh_hz, 148352000.0 / (2200.0 * 1125.0)) << "59.94 Hz, not SDL2's whole hertz";
  // About 59.94 can equal no whole number, so equality here would mean the exact rate was never
  // laid over SDL2's.
  EXPECT_NE(displays[0].refresh_hz, static_cast<double>(displays[0].refresh));
}

}  // namespace
}  // namespace os
