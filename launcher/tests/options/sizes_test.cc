/*
 * Checks how the launcher turns a display, an aspect ratio and stored settings into sizes, how it
 * lists monitors and adapters, and how it loads its options. The size tests feed tables of plain
 * values to free functions and compare the results. The listing tests put scripted displays or
 * adapters in place of the machine's, call the listing function and then clear the script, because
 * a script stays in force until it is replaced. The loading test combines these steps: it scripts
 * a display, writes two settings files into a temporary folder and compares the loaded options
 * with what that display should produce.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "fsv_test/temp_folder.h"

#include "launcher/options.h"
#include "os/displays.h"

namespace launcher {
namespace {

constexpr double k169 = 16.0 / 9.0;

// The automatic size is the largest one of the wanted aspect that fits the output, but at least
// 1280 wide and 720 tall. For 1920 x 1080 at 32:9 the fit would be 1920 x 540, so 2560 x 720 is
// expected; 1024 x 768 at 4:3 grows to 1280 x 960. The 1365 for a 1366 x 768 screen is 768 x 16/9
// = 1365.33 rounded.
TEST(Sizes, InternalResolutionChoicesAndSizes) {
  struct Case {
    Size output;
    double aspect;
    int32_t current;
    std::vector<int32_t> choices;
    Size automatic;
  } cases[] = {
      {{1920, 1080}, k169, 0, {0, 720, 900}, {1920, 1080}},
      {{3840, 2160}, k169, 0, {0, 720, 900, 1080, 1440, 1800}, {3840, 2160}},
      {{1280, 720}, k169, 0, {0}, {1280, 720}},
      {{1366, 768}, 1366.0 / 768.0, 0, {0, 720}, {1365, 768}},
      {{3440, 1440}, 3440.0 / 1440.0, 0, {0, 720, 900, 1080}, {3440, 1440}},
      {{3440, 1440}, k169, 0, {0, 720, 900, 1080}, {2560, 1440}},
      {{1920, 1080}, 4.0 / 3.0, 0, {0, 960}, {1440, 1080}},
      {{1920, 1080}, 32.0 / 9.0, 0, {0}, {2560, 720}},
      {{2560, 1440}, k169, 1000, {0, 720, 900, 1000, 1080}, {2560, 1440}},
      {{1024, 768}, 4.0 / 3.0, 0, {0}, {1280, 960}},
  };
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.output.first) + "x" + std::to_string(c.output.second) +
                             " a=" + std::to_string(c.aspect);
    // Entry 0 stands for automatic. The others are line counts below the automatic height whose
    // width is still at least 1280: at 4:3, 900 lines would be 1200 wide, so the list for 1920 x
    // 1080 holds 960 instead. A current value outside the usual steps, such as 1000, is added in
    // sorted position.
    EXPECT_EQ(InternalResolutionChoices(c.output, c.aspect, c.current), c.choices) << name;
    EXPECT_EQ(InternalSize(c.output, c.aspect, 0), c.automatic) << name;
  }
  // With a line count given, the width follows from the aspect: 900 x 16/9 = 1600, and 900 x
  // 3440/1440 = 2150.
  EXPECT_EQ(InternalSize({1920, 1080}, k169, 900), (Size{1600, 900}));
  EXPECT_EQ(InternalSize({3440, 1440}, 3440.0 / 1440.0, 900), (Size{2150, 900}));
  EXPECT_EQ(InternalSize({3440, 1440}, 3440.0 / 1440.0, 1080), (Size{2580, 1080}));
  EXPECT_EQ(InternalSize({3440, 1440}, k169, 720), (Size{1280, 720}));
  EXPECT_EQ(InternalSize({1920, 1080}, 4.0 / 3.0, 960), (Size{1280, 960}));
}

// The expected lines are the output height divided by 1.3, 1.5, 1.7, 2 and 3 for qualities 1 to 5,
// rounded: 1080 / 1.3 = 830.8 gives 831. A quality that would fall below 720 lines is not offered,
// so 1080 lines stop at quality 2 (1080 / 1.7 = 635). Quality 1 stays on offer even at 1280 x 720,
// where its lines are held at 720.
TEST(Sizes, QualityChoicesAndLines) {
  struct Case {
    Size output;
    std::vector<int32_t> choices;
    std::vector<int32_t> lines;  // per offered quality
  } cases[] = {
      {{1920, 1080}, {1, 2}, {831, 720}},
      {{3840, 2160}, {1, 2, 3, 4, 5}, {1662, 1440, 1271, 1080, 720}},
      {{2560, 1440}, {1, 2, 3, 4}, {1108, 960, 847, 720}},
      {{1280, 720}, {1}, {720}},
  };
  for (const auto& c : cases) {
    const auto choices = QualityChoices(1, c.output, k169);
    EXPECT_EQ(choices, c.choices) << c.output.first;
    EXPECT_EQ(QualityChoices(2, c.output, k169), c.choices) << c.output.first;
    // Both bounds are tested so that a wrong number of choices shows up as a failed comparison
    // above and not as a read past the end of the expected lines.
    for (size_t i = 0; i < choices.size() && i < c.lines.size(); ++i)
      EXPECT_EQ(QualityLines(c.output, k169, choices[i]), c.lines[i]) << c.output.first << " q" << choices[i];
  }
  EXPECT_TRUE(QualityChoices(0, {1920, 1080}, k169).empty());
  EXPECT_EQ(InternalSize({1920, 1080}, k169, 831), (Size{1477, 831}));
  // Widths round to the nearest pixel and are not cut off: 1271 x 16/9 = 2259.6 gives 2260, while
  // 831 x 16/9 = 1477.3 gives 1477.
  EXPECT_EQ(InternalSize({3840, 2160}, k169, 1271), (Size{2260, 1271}));
  // Stored qualities checked against what the mode offers.
  EXPECT_EQ(ValidResolutionScale(1, 3, {1920, 1080}, k169), 2);
  EXPECT_EQ(ValidResolutionScale(1, 0, {1920, 1080}, k169), 1);
  EXPECT_EQ(ValidResolutionScale(1, 2, {1920, 1080}, k169), 2);
  // Mode 0 has no quality choices to check against, so the stored 5 comes back unchanged, whereas
  // mode 1 pulls 3 down to 2 and 0 up to 1.
  EXPECT_EQ(ValidResolutionScale(0, 5, {1920, 1080}, k169), 5);
}

TEST(Sizes, AutoRenderScaleAndSharpness) {
  struct Case {
    Size output;
    int32_t scale;
  } cases[] = {{{1280, 720}, 1}, {{1366, 768}, 1}, {{1600, 900}, 2}, {{1920, 1080}, 2},
               {{2560, 1440}, 2}, {{3840, 2160}, 3}, {{3440, 1440}, 2}, {{0, 0}, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(AutoRenderScale(c.output), (Size{c.scale, c.scale})) << c.output.first;
  EXPECT_DOUBLE_EQ(SharpnessValue(1, 2), 0.9);
  EXPECT_DOUBLE_EQ(SharpnessValue(2, 3), 0.8);
  EXPECT_DOUBLE_EQ(SharpnessValue(0, 1), 0.3);
  // Levels outside the range end at the limits: 7 gives 1.0 and -3 gives 0.0.
  EXPECT_DOUBLE_EQ(SharpnessValue(1, 7), 1.0);
  EXPECT_DOUBLE_EQ(SharpnessValue(2, -3), 0.0);
}

// Builds a monitor whose work area is its full size, so no lines are lost to a task bar. Fields
// not set here keep their defaults.
MonitorInfo Monitor(int32_t w, int32_t h, bool primary = true) {
  MonitorInfo m;
  m.primary = primary;
  m.width = w;
  m.height = h;
  m.work_right = w;
  m.work_bottom = h;
  return m;
}

TEST(DisplayChoices, MonitorOutputAspectAndFrameRate) {
  Options o;
  o.monitors = {Monitor(2560, 1440), Monitor(1920, 1080, false)};
  o.monitor = 3;
  // Monitor number 3 selects the second of two monitors, and looking it up must not rewrite the
  // stored number.
  EXPECT_EQ(o.ChosenMonitor().width, 1920);
  EXPECT_EQ(o.monitor, 3);
  o.monitor = 1;
  o.launcher_window_width = 1600;
  o.launcher_window_height = 900;
  EXPECT_EQ(o.OutputSize(), (Size{2560, 1440}));
  o.display_mode = 2;
  EXPECT_EQ(o.OutputSize(), (Size{1600, 900}));
  // The sizes are chosen so that the two monitors give different scales: the primary's 1280 x 720
  // would yield 1, the second's 1920 x 1080 yields 2.
  o.monitors = {Monitor(1280, 720), Monitor(1920, 1080, false)};
  o.monitor = 3;
  o.display_mode = 1;
  EXPECT_EQ(o.EffectiveRenderScale(), (Size{2, 2}));  // the second monitor's size

  EXPECT_DOUBLE_EQ(EffectiveAspect({2560, 1080}, 0), 2560.0 / 1080.0);
  EXPECT_DOUBLE_EQ(EffectiveAspect({0, 0}, 0), k169);
  // A stored aspect above zero wins even when the output size is unknown; with neither known, 16:9
  // is used.
  EXPECT_DOUBLE_EQ(EffectiveAspect({0, 0}, 1.5), 1.5);
  EXPECT_TRUE(SameAspect(1.78, k169));
  EXPECT_FALSE(SameAspect(0, k169));

  struct Name {
    double x;
    const char* name;
  } names[] = {{1.85, "16:9"}, {1.7, "1.70:1"}, {2.0, "2.00:1"}, {3.2, "32:10"},
               {2560.0 / 1080.0, "21:9"}, {4.0 / 3.0, "4:3"}};
  // Names allow some distance from the exact ratio: 1.85 is 0.07 away from 16:9 and still takes
  // its name, while 1.7 is 0.08 away and is written as a number.
  for (const auto& n : names) EXPECT_EQ(AspectName(n.x), n.name) << n.x;

  struct Rate {
    int32_t in, out;
  } rates[] = {{59, 60}, {0, 60}, {-5, 60}, {250, 240}, {200, 165}, {1000, 1000}, {2000, 1000}, {144, 144}};
  for (const auto& r : rates) {
    o.fsvelvetine_frame_rate = r.in;
    o.SnapFrameRate();
    // Other rates move to the nearest choice: 200 is 35 from 165 but 40 from 240, so it becomes
    // 165. Zero and negative rates become 60.
    EXPECT_EQ(o.fsvelvetine_frame_rate, r.out) << r.in;
  }
  EXPECT_EQ(FrameRateChoices().size(), 14u);
  EXPECT_EQ(FrameRateChoices().back(), (std::pair<int32_t, int32_t>{1000, 0}));
}

TEST(Displays, MonitorListingFromScriptedDisplays) {
  os::DisplayInfo a;
  a.name = "Side";
  a.width = 1920;
  a.height = 1080;
  a.work_right = 1920;
  a.work_bottom = 1032;
  a.dpi = 0;  // unknown
  a.refresh = 1;
  a.modes = {{1280, 720, 32, 60}, {1920, 1080, 32, 60}, {1920, 1080, 32, 59},
             {1600, 900, 16, 60}, {1600, 900, 32, 60}, {800, 600, 32, 60}};
  os::DisplayInfo b;
  b.name = "Main";
  b.primary = true;
  b.width = 2560;
  b.height = 1440;
  b.work_right = 2560;
  b.work_bottom = 1400;
  b.dpi = 144;
  b.refresh = 144;
  os::SetDisplaySourceForTests([&] { return std::vector<os::DisplayInfo>{a, b}; });
  // The primary monitor comes first although the script lists it second. An unknown dpi of 0
  // becomes 96 and a refresh of 1 becomes 60. Sizes that repeat with another depth or rate appear
  // once, largest first.
  auto monitors = ListMonitors();
  ASSERT_EQ(monitors.size(), 2u);
  EXPECT_EQ(monitors[0].name, "Main");
  EXPECT_EQ(monitors[0].dpi, 144);
  EXPECT_EQ(monitors[0].refresh, 144);
  EXPECT_EQ(monitors[1].name, "Side");
  EXPECT_EQ(monitors[1].dpi, 96);
  EXPECT_EQ(monitors[1].refresh, 60);
  EXPECT_EQ(monitors[1].modes,
            (std::vector<Size>{{1920, 1080}, {1600, 900}, {1280, 720}, {800, 600}}));

  // 1032 work lines minus a 39-line frame rule out 1920 x 1080.
  EXPECT_EQ(WindowSizesFor(monitors[1], {1500, 1000}),
            (std::vector<Size>{{1600, 900}, {1500, 1000}, {1280, 720}}));
  // A current size of zero adds nothing. Above, 1500 x 1000 is kept because it is the current
  // size, although it is no display mode and 1000 lines exceed the 993 left after the frame.
  EXPECT_EQ(WindowSizesFor(monitors[1], {0, 0}), (std::vector<Size>{{1600, 900}, {1280, 720}}));

  // With no displays reported, the list still holds one primary monitor, so callers can rely on a
  // first entry.
  os::SetDisplaySourceForTests([] { return std::vector<os::DisplayInfo>{}; });
  monitors = ListMonitors();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_TRUE(monitors[0].primary);
  EXPECT_EQ(monitors[0].dpi, 96);
  os::SetDisplaySourceForTests(nullptr);
}

TEST(Displays, AdapterListing) {
  os::SetAdapterSourceForTests([] {
    return std::vector<os::GraphicsAdapter>{{"Card", 0x10DE, 0x2684, false},
                                            {"Card", 0x10DE, 0x2684, false},
                                            {"llvmpipe", 0x10005, 0, true},
                                            {std::string(254, 'a') + "\xC3\xA9", 0x1002, 0x73bf, false}};
  });
  // The repeated card is listed once and the llvmpipe entry is left out. Ids are vendor and device
  // as four upper-case hex digits each, so 0x73bf reads 73BF.
  auto adapters = ListAdapters();
  ASSERT_EQ(adapters.size(), 2u);
  EXPECT_EQ(adapters[0].id, "10DE:2684");
  EXPECT_EQ(adapters[1].id, "1002:73BF");
  EXPECT_EQ(adapters[1].name.size(), 254u);  // not cut inside the two-byte character
  os::SetAdapterSourceForTests(nullptr);
}

TEST(OptionsLoading, MergesBothFilesAndSettlesMachineValues) {
  const fsvtest::TempFolder temp("fsv-load");
  const std::filesystem::path& dir = temp.path();
  os::DisplayInfo d;
  d.primary = true;
  d.width = 2560;
  d.height = 1440;
  d.work_right = 2560;
  d.work_bottom = 1400;
  d.dpi = 144;
  d.modes = {{2560, 1440, 32, 60}, {1920, 1080, 32, 60}};
  os::SetDisplaySourceForTests([&] { return std::vector<os::DisplayInfo>{d}; });
  os::SetAdapterSourceForTests([] { return std::vector<os::GraphicsAdapter>{}; });

  // Each unnamed stream closes at the end of its statement, so the text is on disk before
  // LoadOptions reads it.
  std::ofstream(dir / "fsvelvetine.toml") << "anisotropic_override = 3\nmonitor = 1\n";
  std::ofstream(dir / "fsvelvetine_options.toml")
      << "launcher_window_width = 1280\nlauncher_window_height = 720\n"
      << "fsvelvetine_highway_folder = \"" << (dir / "gone" / "Highways").string() << "\"\n"
      << "native_x_renderer_scaling = \"fsr\"\nlauncher_upscaling_quality = \"native\"\n";
  Options o = LoadOptions(dir);
  EXPECT_EQ(o.anisotropic_override, 3);
  EXPECT_EQ(o.dpi, 144);
  // The saved 1280 x 720 is scaled by the display's dpi: 144 / 96 = 1.5, which gives 1920 x 1080.
  EXPECT_EQ(o.launcher_window_width, 1920);
  EXPECT_EQ(o.launcher_window_height, 1080);
  EXPECT_EQ(o.path, dir / "fsvelvetine_options.toml");
  EXPECT_EQ(o.launcher_upscaling_quality, 1);  // native is not offered with fsr
  EXPECT_EQ(o.fsvelvetine_highway_folder, o.default_highway_folder);
  EXPECT_EQ(std::filesystem::path(o.default_highway_folder).filename(), "Highways");
  EXPECT_FALSE(o.window_sizes.empty());

  std::ofstream(dir / "fsvelvetine_options.toml")
      << "anisotropic_override = 4\nfsvelvetine_highway_folder = \"" << (dir / "Other").string() << "\"\n";
  o = LoadOptions(dir);
  // Both files now set this value, and the options file's 4 wins over the 3 in fsvelvetine.toml.
  EXPECT_EQ(o.anisotropic_override, 4);
  // Neither saved folder is created by this test. This one lies directly in the temporary folder
  // and is kept; the earlier one, whose parent is missing too, gave way to the default.
  EXPECT_EQ(o.fsvelvetine_highway_folder, (dir / "Other").string());
  EXPECT_EQ(o.launcher_window_width, 1280);  // no saved size: the default physical size
  if (!o.vulkan_available) {
    EXPECT_FALSE(o.native_x_renderer);
    EXPECT_FALSE(o.use_vulkan);
  }
  // The display script refers to the local d, so it must be cleared before the test returns.
  os::SetDisplaySourceForTests(nullptr);
  os::SetAdapterSourceForTests(nullptr);
}

}  // namespace
}  // namespace launcher
