// A choice made on the Display, Graphics and Audio rows, written by the
// launcher and read by the main program's loader, arrives as the setting the
// game uses; so do the sub-pages' resets.
#include <gtest/gtest.h>

#include <functional>

#include "fsv_test/temp_folder.h"
#include "launcher/options.h"
#include "launcher/pages/settings_system_rows.h"
#include "launcher/strings.h"
#include "options.h"
#include "rex/cvar.h"

namespace {

using launcher::Options;
using launcher::RowContext;
using launcher::SettingsRow;
using launcher::SettingsRowList;

// Drives the settings rows without drawing them and checks what comes out at the other end. Each
// case starts from a fixed record of one monitor and one graphics adapter, builds a page's rows
// over it and calls one row's choice handler, which changes the record. ReadBack then writes the
// record to a temporary options file, loads it into the process-wide settings and returns one of
// them as text. The reset test takes the same way back but changes the record through the reset
// functions.
Options Record() {
  Options o;
  launcher::MonitorInfo m;
  m.primary = true;
  m.width = 2560;
  m.height = 1440;
  m.work_right = 2560;
  m.work_bottom = 1400;
  m.modes = {{2560, 1440}, {1920, 1080}, {1280, 720}};
  m.refresh = 144;
  o.monitors.push_back(m);
  o.window_sizes = launcher::WindowSizesFor(m, {0, 0});
  o.vulkan_available = true;
  o.adapters = {{"Radeon", "1002:73BF"}};
  return o;
}

enum class Page { kDisplay, kGraphics, kAudio };

// The returned rows act on the caller's record when a choice is made, so o must outlive them and
// must already hold whatever the page's facts depend on.
std::vector<SettingsRow> Build(Page page, Options& o) {
  SettingsRowList list;
  RowContext c{list, o, launcher::StringTable(launcher::kLanguageEnglish)};
  const launcher::OutputFacts facts = launcher::OutputFactsOf(o);
  switch (page) {
    case Page::kDisplay: launcher::AddDisplayRows(c, facts); break;
    case Page::kGraphics: launcher::AddGraphicsRows(c, facts); break;
    case Page::kAudio: launcher::AddAudioRows(c); break;
  }
  // A member of a local object is not moved on return by itself; std::move avoids copying the
  // rows.
  return std::move(list.rows);
}

// Writes the record and has the main program read it back.
std::string ReadBack(Options& o, const char* setting) {
  const fsvtest::TempFolder dir("fsv-rows");
  o.path = dir / "fsvelvetine_options.toml";
  // EXPECT is used because gtest's ASSERT macros return without a value and do not compile in a
  // function that returns a string. A failure is recorded and the function goes on.
  EXPECT_TRUE(o.Write());
  fsvelvetine::LoadLauncherOptions(o.path, dir / "no-plugin.so");
  const auto value = rex::cvar::GetFlagByName(setting);
  EXPECT_TRUE(value) << "the main program does not know " << setting;
  // An unknown setting gives an empty text here instead of reading an empty optional.
  return value.value_or("");
}

// Numbers compare by value ("3.555600" is "3.5556"), other texts as they are.
bool SameValue(const std::string& a, const std::string& b) {
  char* ea = nullptr;
  char* eb = nullptr;
  const double x = std::strtod(a.c_str(), &ea), y = std::strtod(b.c_str(), &eb);
  // Both texts must be numbers to the last character: 1002:73BF stops at the colon and is compared
  // as text. The empty checks are needed because strtod leaves its end pointer on the terminator
  // of an empty text, which would otherwise count as 0.
  if (!a.empty() && !b.empty() && *ea == 0 && *eb == 0) return x == y;
  return a == b;
}

struct Case {
  const char* name;
  Page page;
  // Changes the record before the rows are built; null when the plain record will do.
  std::function<void(Options&)> before;
  const char* row;
  int choice;
  const char* setting;
  const char* value;
};

TEST(RowsReachTheGame, EachChoiceIsReadBackByTheMainProgram) {
  // A fixed device list keeps the audio rows independent of the machine the test runs on; the last
  // line of the test takes it away again.
  launcher::SetAudioDevicesForTests([] { return std::vector<std::string>{"Headset"}; }, [] { return uint64_t{1}; });
  // A choice is a position in its row, not the value itself: 15 on audio_volume must arrive as
  // 150, 3 on anisotropic as 4, and 0 on audio_mute_unfocused as true.
  const Case cases[] = {
      {"a window size", Page::kDisplay, [](Options& o) { o.display_mode = 2; }, "resolution", 0, "window_width",
       "1920"},
      {"exclusive full screen", Page::kDisplay, nullptr, "display", 0, "fullscreen_exclusive", "true"},
      {"an unlimited frame rate", Page::kDisplay, nullptr, "fps", 13, "fsvelvetine_frame_rate", "1000"},
      {"144 FPS", Page::kDisplay, nullptr, "fps", 6, "fsvelvetine_frame_rate", "144"},
      {"V-Sync off", Page::kDisplay, nullptr, "vsync", 1, "native_x_renderer_present_mode", "immediate"},
      {"32:9", Page::kDisplay, nullptr, "format", 2, "native_x_renderer_aspect", "3.5556"},
      {"FXAA", Page::kGraphics, nullptr, "aa", 1, "native_x_renderer_antialiasing", "fxaa"},
      {"NVIDIA NIS", Page::kGraphics, nullptr, "scaling", 2, "native_x_renderer_scaling", "nis"},
      {"the graphics card", Page::kGraphics, nullptr, "gpu", 1, "gpu_adapter", "1002:73BF"},
      {"8x anisotropic", Page::kGraphics, nullptr, "anisotropic", 3, "anisotropic_override", "4"},
      {"Xenos on Vulkan", Page::kGraphics, [](Options& o) { o.native_x_renderer = false; }, "api", 1, "gpu_backend",
       "vulkan"},
      {"the headset", Page::kAudio, nullptr, "audio_output", 1, "audio_output_device", "Headset"},
      {"mono", Page::kAudio, nullptr, "audio_channels", 2, "audio_channels", "mono"},
      {"a volume of 150 %", Page::kAudio, nullptr, "audio_volume", 15, "audio_volume", "150"},
      {"muted in the background", Page::kAudio, nullptr, "audio_mute_unfocused", 0, "audio_mute_unfocused", "true"},
      {"exclusive output", Page::kAudio, nullptr, "audio_exclusive", 0, "audio_wasapi_exclusive", "true"},
  };
  for (const Case& c : cases) {
    // A fresh record for each case keeps an earlier choice from leaking into the next file.
    Options o = Record();
    if (c.before) c.before(o);
    std::vector<SettingsRow> rows = Build(c.page, o);
    bool found = false;
    for (SettingsRow& r : rows)
      if (r.id == c.row) {
        found = true;
        ASSERT_TRUE(r.on_choice) << c.name;
        r.on_choice(c.choice);
      }
    // Without this, a renamed row would go unnoticed wherever the expected value is also the
    // default.
    ASSERT_TRUE(found) << c.name;
    const std::string got = ReadBack(o, c.setting);
    EXPECT_TRUE(SameValue(got, c.value)) << c.name << ": " << c.setting << " is " << got << ", not " << c.value;
  }
  launcher::SetAudioDevicesForTests(nullptr, nullptr);
}

TEST(RowsReachTheGame, ResetsAreReadBackAsTheDefaults) {
  Options o = Record();
  // These values differ from the defaults expected below, so a reset that does nothing is caught.
  o.fsvelvetine_frame_rate = 240;
  o.native_x_renderer_antialiasing = 2;
  o.audio_volume = 30;
  o.audio_channels = 1;
  launcher::ResetDisplay(o);
  EXPECT_EQ(ReadBack(o, "fsvelvetine_frame_rate"), "60");
  EXPECT_EQ(ReadBack(o, "native_x_renderer_antialiasing"), "off") << "a display reset keeps the graphics";
  launcher::ResetGraphics(o);
  EXPECT_EQ(ReadBack(o, "native_x_renderer_antialiasing"), "smaa");
  // The volume set at the start has to survive both the display and the graphics reset; only the
  // audio reset below may bring it to 100.
  EXPECT_EQ(ReadBack(o, "audio_volume"), "30");
  launcher::ResetAudio(o);
  EXPECT_EQ(ReadBack(o, "audio_volume"), "100");
  EXPECT_EQ(ReadBack(o, "audio_channels"), "auto");
}

}  // namespace
