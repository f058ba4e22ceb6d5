/*
 * Checks how the launcher's options file and the rules run with it change the runtime's settings.
 * A fixture test sets its inputs by name, scripts the monitors, calls Run, then reads the settings
 * back and searches the captured log. The capture and the display lister are shared by the whole
 * process, so SetUp starts the capture and TearDown gives both back. Two tests stand apart from
 * the fixture: one pins the order in which plugin libraries are picked, the other feeds sample
 * texts to registered settings by type.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "options.h"
#include "os/displays.h"
#include "rex/cvar.h"
#include "rex/cvar_var.h"
#include "rex/logging.h"
#include "test_support.h"

namespace fsvelvetine {
namespace {

using fsvtest::ScopedSetting;
using fsvtest::TempDir;
using fsvtest::WriteAll;

// Stand-ins for settings other parts of the program register; when the real
// ones exist these registrations are refused and the real ones are used.
rex::cvar::Var<int32_t> frame_rate("fsvelvetine_frame_rate", "test", "", 60);
rex::cvar::Var<bool> frame_generation("native_x_renderer_frame_generation", "test", "", false);
rex::cvar::Var<bool> renderer("native_x_renderer", "test", "", false);
rex::cvar::Var<std::string> antialiasing("native_x_renderer_antialiasing", "test", "", std::string("smaa"));
rex::cvar::Var<bool> ultrawide("fsvelvetine_ultrawide", "test", "", false);

class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rex::RegisterLogCategory("core");
    rex::log::BeginCapture();
  }
  void TearDown() override {
    // An empty function takes the scripted list away, so a test that runs later in the same
    // process does not see this one's monitors.
    SetDisplayListerForTesting({});
    rex::log::EndCapture();
  }
  void Displays(std::vector<DisplayInfo> list) {
    SetDisplayListerForTesting([list] { return list; });
  }
  // Loads a missing options file with no plugin library; only the rules run.
  void Run() {
    LoadLauncherOptions(dir / "fsvelvetine_options.toml", dir / "no-plugin.so");
  }
  TempDir dir;
};

TEST_F(OptionsTest, DerivedSettingsTable) {
  struct Case {
    const char* name;
    int rate;
    bool fg;
    const char* aa;
    bool vsync;
    int monitor;
    // Monitor numbers count the primary first, whatever its place in this list: with B listed
    // before the primary A, number 2 is B. 0 and a number past the end both mean the primary.
    std::vector<DisplayInfo> displays;
    // Six decimals, as a double setting writes itself. 59.000000 means that no rule wrote the
    // setting, because every row starts from 59.
    const char* refresh;  // video_mode_refresh_rate afterwards
    bool fg_after;
    const char* log;      // a line that must be logged (may be empty)
  };
  const std::vector<DisplayInfo> primary60 = {{"A", true, 60.0}};
  const Case cases[] = {
      {"120 with frame generation: the game at 60, nothing written", 120, true, "dlss_quality", false, 0, primary60,
       "59.000000", true, "[options] frame generation: 120 FPS shown, the game at 60"},
      {"100 with frame generation is too slow for it", 100, true, "fsr_native", false, 0, {{"A", true, 165.0}},
       "100.000000", false,
       "[options] frame generation off: it needs fsvelvetine_frame_rate at 120 or more (the game would run at 50 FPS)"},
      {"frame generation with SMAA changes nothing", 120, true, "smaa", false, 0, primary60, "120.000000", true, ""},
      {"DLAA allows frame generation", 240, true, "dlaa", false, 0, primary60, "120.000000", true,
       "[options] frame generation: 240 FPS shown, the game at 120"},
      {"V-Sync on, 144 on a 60 Hz display", 144, false, "smaa", true, 0, primary60, "59.000000", false,
       "[options] V-Sync on: 144 FPS is above the display's 60.000 Hz, so the game runs at the display's (V-Sync off "
       "for 144)"},
      {"V-Sync on, 144 on a 119.88 Hz display", 144, false, "smaa", true, 0, {{"A", true, 119.88}}, "119.880000",
       false, ""},
      {"V-Sync on, 144 on 143 Hz is close enough", 144, false, "smaa", true, 0, {{"A", true, 143.0}}, "144.000000",
       false, ""},
      {"V-Sync off, 144 on 143.9 Hz runs just under it", 144, false, "smaa", false, 0, {{"A", true, 143.9}},
       "143.540250", false, "[options] V-Sync off: the game at 143.54 Hz, just under the display's 143.900 (144 chosen)"},
      {"V-Sync off, 144 on 165 Hz is too far", 144, false, "smaa", false, 0, {{"A", true, 165.0}}, "144.000000", false,
       ""},
      {"monitor 0 is the primary", 144, false, "smaa", false, 0, {{"B", false, 60.0}, {"A", true, 144.0}},
       "143.640000", false, ""},
      {"a monitor past the count is the primary", 144, false, "smaa", false, 7, {{"B", false, 60.0}, {"A", true, 144.0}},
       "143.640000", false, ""},
      {"monitor 2 is the second after the primary", 144, false, "smaa", false, 2,
       {{"B", false, 60.0}, {"A", true, 144.0}}, "144.000000", false, ""},
      {"an unknown refresh rate skips both rules", 144, false, "smaa", true, 0, {{"A", true, 0.0}}, "144.000000",
       false, ""},
      {"no display at all", 90, false, "smaa", false, 0, {}, "90.000000", false, ""},
      {"60 and less is never written", 60, false, "smaa", false, 0, primary60, "59.000000", false, ""},
  };
  for (const Case& c : cases) {
    rex::log::BeginCapture();
    ScopedSetting s1("fsvelvetine_frame_rate", std::to_string(c.rate));
    ScopedSetting s2("native_x_renderer_frame_generation", c.fg ? "true" : "false");
    ScopedSetting s3("native_x_renderer", c.fg ? "true" : "false");
    ScopedSetting s4("native_x_renderer_antialiasing", c.aa);
    ScopedSetting s5("vblank_follows_display", c.vsync ? "true" : "false");
    ScopedSetting s6("monitor", std::to_string(c.monitor));
    ScopedSetting s7("video_mode_refresh_rate", "59");  // a value no rule writes
    ScopedSetting s8("gpu_backend", "vulkan");
    Displays(c.displays);
    Run();
    EXPECT_EQ(rex::cvar::GetFlagByName("video_mode_refresh_rate").value_or(""), c.refresh) << c.name;
    EXPECT_EQ(rex::cvar::Query<bool>("native_x_renderer_frame_generation").value_or(false), c.fg_after) << c.name;
    EXPECT_EQ(rex::cvar::Query<int32_t>("fsvelvetine_frame_rate").value_or(0), c.rate)
        << c.name << ": the player's setting stays";
    // An empty text skips the check; it does not demand that nothing was logged.
    if (c.log[0]) { EXPECT_TRUE(rex::log::CapturedContains(c.log)) << c.name; }
  }
}

// Covers two rules and the summary line. The renderer forces gpu_backend to vulkan and logs this
// when the value had to change. Ultrawide turns present_letterbox off, but with the renderer on
// the letterbox stays. The fourth row has ultrawide and no renderer, so the backend remains any
// and the letterbox ends as false.
TEST_F(OptionsTest, BackendLetterboxAndSummary) {
  struct Case {
    const char* name;
    bool renderer;
    const char* backend;
    bool ultrawide;
    bool letterbox;
    const char* backend_after;
    const char* letterbox_after;
    bool backend_logged;
  };
  const Case cases[] = {
      {"the renderer needs vulkan (any)", true, "any", false, true, "vulkan", "true", true},
      {"the renderer needs vulkan (d3d12)", true, "d3d12", false, true, "vulkan", "true", true},
      {"vulkan already: nothing logged", true, "vulkan", false, true, "vulkan", "true", false},
      {"ultrawide stretches without the renderer", false, "any", true, true, "any", "false", false},
      {"ultrawide with the renderer keeps the letterbox", true, "vulkan", true, true, "vulkan", "true", false},
  };
  // With no display and a chosen rate of 60, neither rate rule writes video_mode_refresh_rate, so
  // the 59.94 set below reaches the summary unchanged.
  Displays({});
  for (const Case& c : cases) {
    // The third row expects the vulkan line to be absent although the first two logged it, so each
    // row needs a capture of its own.
    rex::log::BeginCapture();
    ScopedSetting s1("native_x_renderer", c.renderer ? "true" : "false");
    ScopedSetting s2("gpu_backend", c.backend);
    ScopedSetting s3("fsvelvetine_ultrawide", c.ultrawide ? "true" : "false");
    ScopedSetting s4("present_letterbox", c.letterbox ? "true" : "false");
    ScopedSetting s5("native_x_renderer_frame_generation", "false");
    ScopedSetting s6("fsvelvetine_frame_rate", "60");
    ScopedSetting s7("video_mode_refresh_rate", "59.94");
    Run();
    EXPECT_EQ(rex::cvar::GetFlagByName("gpu_backend").value_or(""), c.backend_after) << c.name;
    EXPECT_EQ(rex::cvar::GetFlagByName("present_letterbox").value_or(""), c.letterbox_after) << c.name;
    // Comparing with the flag checks both directions: the line must be there after a change and
    // must be missing when vulkan was already set or the renderer is off.
    EXPECT_EQ(rex::log::CapturedContains("[options] gpu_backend set to vulkan: RizoreZAzazided draws"),
              c.backend_logged)
        << c.name;
    EXPECT_TRUE(rex::log::CapturedContains(std::string("letterbox=") + c.letterbox_after + " gpu_backend=" +
                                           c.backend_after))
        << c.name;
    EXPECT_TRUE(rex::log::CapturedContains(std::string(" fsvelvetine_frame_rate=60 refresh=59.940 "
                                                       "fsvelvetine_ultrawide=") +
                                           (c.ultrawide ? "true" : "false")))
        << c.name;
  }
  EXPECT_TRUE(rex::log::CapturedContains("does not exist: using fsvelvetine.toml (FS Velvetine Launcher creates it)"));
  EXPECT_TRUE(rex::log::CapturedContains("[options] Could not load " + (dir / "no-plugin.so").string() + " ("));
}

TEST_F(OptionsTest, OptionsFileIsLoadedOverTheRuntimeConfiguration) {
  ScopedSetting s1("anisotropic_override", "3");
  ScopedSetting s2("video_mode_refresh_rate", "60");
  WriteAll(dir / "fsvelvetine_options.toml", "anisotropic_override = 2\nfullscreen = true\n");
  ScopedSetting s3("fullscreen", "false");
  Displays({});
  Run();
  EXPECT_EQ(rex::cvar::GetFlagByName("anisotropic_override").value_or(""), "2");
  EXPECT_TRUE(rex::log::CapturedContains(" display=borderless "));
  EXPECT_TRUE(rex::log::CapturedContains(" refresh=60 "));
}

// Without a scripted lister the monitors are the platform layer's: its one
// primary display (here the second it lists) and its exact rates.
TEST_F(OptionsTest, TheSystemsMonitorsAreThePlatformsWithTheirExactRates) {
  SetDisplayListerForTesting({});
  os::DisplayInfo a, b;
  a.name = "A";
  // The whole and the exact rate differ, so a lookup that read the rounded field would return 60
  // or 144 and miss the expected 59.94 or 143.98.
  a.refresh = 60;
  a.refresh_hz = 59.94;
  b.name = "B";
  b.left = 1920;
  b.primary = true;
  b.refresh = 144;
  b.refresh_hz = 143.98;
  os::SetDisplaySourceForTests([a, b] { return std::vector<os::DisplayInfo>{a, b}; });
  EXPECT_DOUBLE_EQ(DisplayRefreshRate(0), 143.98) << "the primary";
  EXPECT_DOUBLE_EQ(DisplayRefreshRate(1), 143.98) << "the primary first";
  EXPECT_DOUBLE_EQ(DisplayRefreshRate(2), 59.94);
  // V-Sync off, 144 chosen: the game just under the display's exact rate.
  ScopedSetting s1("fsvelvetine_frame_rate", "144");
  ScopedSetting s2("vblank_follows_display", "false");
  ScopedSetting s3("monitor", "0");
  ScopedSetting s4("native_x_renderer_frame_generation", "false");
  ScopedSetting s5("video_mode_refresh_rate", "59");
  Run();
  // TearDown clears the display lister but not this source, so the test removes it itself. The
  // checks above are EXPECTs, which do not leave the test early.
  os::SetDisplaySourceForTests({});
  // 143.98 x 0.9975 = 143.62005, kept with six decimals in the setting and rounded to 143.62 in
  // the log.
  EXPECT_EQ(rex::cvar::GetFlagByName("video_mode_refresh_rate").value_or(""), "143.620050");
  EXPECT_TRUE(rex::log::CapturedContains(
      "[options] V-Sync off: the game at 143.62 Hz, just under the display's 143.980 (144 chosen)"));
}

// Adds files one by one without removing any, so each step shows that the new name wins over those
// already there: xenosrd before xenosd, then xenos before both. In the empty folder the answer is
// still the xenos path, though no such file exists. The files are empty, so existence is what
// counts.
TEST(GpuPlugin, FirstLibraryThatExists) {
  TempDir dir;
  EXPECT_EQ(FindGpuPluginIn(dir.path()), dir / "librexgpu-xenos.so");
  WriteAll(dir / "librexgpu-xenosd.so", "");
  EXPECT_EQ(FindGpuPluginIn(dir.path()), dir / "librexgpu-xenosd.so");
  WriteAll(dir / "librexgpu-xenosrd.so", "");
  EXPECT_EQ(FindGpuPluginIn(dir.path()), dir / "librexgpu-xenosrd.so");
  WriteAll(dir / "librexgpu-xenos.so", "");
  EXPECT_EQ(FindGpuPluginIn(dir.path()), dir / "librexgpu-xenos.so");
}

// Every setting of the runtime and of start-up: what it accepts, what it
// refuses and how it writes its value back. (The renderer's and the mods'
// settings are checked beside their own code.)
TEST(SettingTextForms, EverySetting) {
  const std::set<std::string> categories = {"Storage", "Logging", "Display", "GPU", "Audio", "Input", "UI"};
  struct Form {
    const char* in;
    const char* out;  // null: refused
  };
  // The bool rows refuse nothing: 1, yes and true give true, and the other texts give false, among
  // them TRUE, because the comparison minds the case.
  const std::vector<Form> bool_forms = {{"1", "true"}, {"yes", "true"}, {"true", "true"}, {"0", "false"},
                                        {"no", "false"}, {"TRUE", "false"}, {"", "false"}};
  const std::vector<Form> int_forms = {{"42", "42"},   {"-7", "-7"},          {"2147483647", "2147483647"},
                                       {"x", nullptr}, {"2147483648", nullptr}, {"", nullptr}};
  // -1 must be refused, not wrapped round to 4294967295, the largest uint32_t.
  const std::vector<Form> uint_forms = {{"7", "7"}, {"4294967295", "4294967295"}, {"-1", nullptr}, {"x", nullptr}};
  const std::vector<Form> double_forms = {{"59.94", "59.940000"}, {"60", "60.000000"}, {"x", nullptr}, {"", nullptr}};
  const std::vector<Form> text_forms = {{"any text", "any text"}, {"", ""}, {"C:\\a b\\c", "C:\\a b\\c"}};
  size_t checked = 0;
  for (const std::string& name : rex::cvar::ListFlags()) {
    auto entry = rex::cvar::DescribeFlag(name);
    ASSERT_TRUE(entry) << name;
    if (!categories.count(entry->category) && name != "fsvelvetine_profile_follows_press") continue;
    const std::vector<Form>* forms = nullptr;
    switch (entry->type) {
      case rex::cvar::kBool: forms = &bool_forms; break;
      case rex::cvar::kInt32: forms = &int_forms; break;
      case rex::cvar::kUint32: forms = &uint_forms; break;
      case rex::cvar::kDouble: forms = &double_forms; break;
      case rex::cvar::kString: forms = &text_forms; break;
      default: break;
    }
    // Settings with a range, a list of choices or their own check define
    // their own forms and are tested where they are declared.
    if (!forms || entry->min_value || entry->max_value || !entry->choices.empty()) continue;
    const std::string original = rex::cvar::GetFlagByName(name).value_or("");
    for (const Form& f : *forms) {
      // Back to the original before each form, so a refused text is compared with a known value
      // and not with what the form before it left behind.
      rex::cvar::SetFlagByName(name, original);
      bool accepted = rex::cvar::SetFlagByName(name, f.in);
      if (f.out) {
        EXPECT_TRUE(accepted) << name << " refused \"" << f.in << "\"";
        EXPECT_EQ(rex::cvar::GetFlagByName(name).value_or("?"), f.out) << name << " <- \"" << f.in << "\"";
      } else {
        EXPECT_FALSE(accepted) << name << " accepted \"" << f.in << "\"";
        EXPECT_EQ(rex::cvar::GetFlagByName(name).value_or("?"), original) << name << " kept its value";
      }
    }
    // Restoring through text also checks that a setting accepts its own written form, such as
    // 59.940000, and gives it back unchanged.
    rex::cvar::SetFlagByName(name, original);
    EXPECT_EQ(rex::cvar::GetFlagByName(name).value_or("?"), original) << name;
    ++checked;
  }
  // Settings are skipped silently above, so without a lower bound the test would pass with an
  // empty registry.
  EXPECT_GE(checked, 70u) << "the runtime's and start-up's settings are all registered";
}

}  // namespace
}  // namespace fsvelvetine
