// The Display, Graphics and Audio rows: what each offers and selects for a
// given options record, what choosing writes back, and the resets.
#include <gtest/gtest.h>

#include "launcher/pages/settings_system_rows.h"
#include "launcher/strings.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

const TextTable& En() { return StringTable(kLanguageEnglish); }

// The mode list holds the monitor's own size and 1280 x 720. A refresh of 0 stands for a rate that
// is not known.
MonitorInfo Monitor(const char* name, int w, int h, int refresh = 60) {
  MonitorInfo m;
  m.name = name;
  m.width = w;
  m.height = h;
  m.modes = {{w, h}, {1280, 720}};
  m.refresh = refresh;
  return m;
}

// Needs at least one monitor, because front() on an empty vector is undefined. The first becomes
// the primary one. The window sizes come last since they are worked out from the chosen monitor,
// and they are not worked out again when a test later changes o.monitor by hand.
Options Record(std::vector<MonitorInfo> monitors) {
  Options o;
  o.monitors = std::move(monitors);
  o.monitors.front().primary = true;
  o.vulkan_available = true;
  o.window_sizes = WindowSizesFor(o.ChosenMonitor(), {o.launcher_window_width, o.launcher_window_height});
  return o;
}

// The rows a builder adds for a record.
template <typename Build>
std::vector<SettingsRow> Rows(Options& o, Build build) {
  // The list and the context end with this function, while the callbacks of the returned rows run
  // later. Those callbacks may refer to the options record but not to the context, and the caller
  // must keep the record alive.
  SettingsRowList list;
  RowContext c{list, o, En()};
  build(c);
  // list.rows is a member, not a local variable of its own, so without std::move the return would
  // copy the rows.
  return std::move(list.rows);
}

// The output facts are taken from the record at each call. After changing an option, a test calls
// this again to see its effect on the rows.
std::vector<SettingsRow> Display(Options& o) {
  return Rows(o, [&](RowContext& c) { AddDisplayRows(c, OutputFactsOf(o)); });
}
std::vector<SettingsRow> Graphics(Options& o) {
  return Rows(o, [&](RowContext& c) { AddGraphicsRows(c, OutputFactsOf(o)); });
}
std::vector<SettingsRow> Audio(Options& o) {
  return Rows(o, [&](RowContext& c) { AddAudioRows(c); });
}

// Returns a reference into the given vector, which ends when that vector is assigned again. A
// missing id is reported with ADD_FAILURE because gtest's fatal assertions need a function
// returning void; the test then goes on with an empty row.
SettingsRow& Row(std::vector<SettingsRow>& rows, const std::string& id) {
  // A linear search in display order, so the first row with the id is returned.
  for (SettingsRow& r : rows)
    if (r.id == id) return r;
  // Static so that the reference stays valid after the return. It is shared by later failed
  // lookups, so anything written to it stays there.
  static SettingsRow none;
  ADD_FAILURE() << "no row " << id;
  return none;
}

std::vector<std::string> Ids(const std::vector<SettingsRow>& rows) {
  std::vector<std::string> out;
  for (const SettingsRow& r : rows) out.push_back(r.id);
  return out;
}

TEST(DisplayRows, MonitorsModesAndWindowSizes) {
  Options o = Record({Monitor("Office", 1920, 1080), Monitor("", 2560, 1440)});
  // Monitors are stored counting from 1, and 5 is beyond the two here. The row clamps it to the
  // last monitor, which is why index 1 is selected and the locked resolution names 2560 x 1440.
  o.monitor = 5;
  o.display_mode = 1;
  auto rows = Display(o);
  EXPECT_EQ(Ids(rows), (std::vector<std::string>{"monitor", "display", "resolution", "format", "fps", "vsync"}));
  EXPECT_EQ(rows[0].heading, En()[text::kScreenHeading]);
  EXPECT_EQ(Row(rows, "fps").heading, En()[text::kSmoothnessHeading]);
  SettingsRow& monitor = Row(rows, "monitor");
  // The escapes are the UTF-8 bytes of the dash and the multiplication sign. The space after \x97
  // matters: a hex escape takes in all hex digits that follow, so a digit right after it would
  // become part of the escape. The unnamed monitor is listed as "Monitor".
  EXPECT_EQ(monitor.choices, (std::vector<std::string>{"1: Office \xE2\x80\x94 1920 \xC3\x97 1080",
                                                       "2: Monitor \xE2\x80\x94 2560 \xC3\x97 1440"}));
  EXPECT_EQ(monitor.selected, 1);
  SettingsRow& res = Row(rows, "resolution");
  EXPECT_TRUE(res.locked);
  EXPECT_TRUE(res.indented);
  EXPECT_EQ(res.ValueText(), "The monitor's (2560 \xC3\x97 1440)");
  EXPECT_EQ(res.summary, En()[text::kFullscreenUsesMonitor]);
  // Window mode unlocks it, and choosing a size stores it.
  o.display_mode = 2;
  rows = Display(o);
  SettingsRow& window = Row(rows, "resolution");
  EXPECT_FALSE(window.locked);
  EXPECT_EQ(window.summary, En()[text::kWindowSize]);
  // The callback writes the size at this position of o.window_sizes to the record, so the row's
  // choices and that vector must keep the same order.
  window.on_choice(0);
  EXPECT_EQ(o.launcher_window_width, o.window_sizes[0].first);
  // A monitor without the stored window size resets it to 1280 x 720.
  o.launcher_window_width = 2000;
  o.launcher_window_height = 1100;
  // These rows were built before the window size was changed above. The callback works on the
  // record itself, so no rebuild is needed. Choice 0 is stored as monitor 1, and 2000 x 1100 is
  // not among the modes of that monitor.
  Row(rows, "monitor").on_choice(0);
  EXPECT_EQ(o.monitor, 1);
  EXPECT_EQ(o.launcher_window_width, 1280);
  EXPECT_EQ(o.launcher_window_height, 720);
}

TEST(DisplayRows, ImageFormats) {
  struct Case {
    const char* name;
    int w, h;
    bool native;
    // An aspect of 0 means the screen's own ratio. Any other value is the ratio as width divided
    // by height, so 1.6 is 16:10.
    double aspect;
    std::vector<std::string> choices;
    int selected;
    bool locked;
  } cases[] = {
      {"native on 21:9", 2560, 1080, true, 0, {"16:9", "21:9", "32:9"}, 1, false},
      {"native 16:10 on 16:9", 1920, 1080, true, 1.6, {"16:10", "16:9", "21:9", "32:9"}, 0, false},
      {"Xenos on 16:9", 1920, 1080, false, 0, {}, 0, true},
      {"Xenos on 21:9", 3440, 1440, false, 0, {"16:9", "21:9"}, 1, false},
      {"Xenos keeps 16:9 chosen", 3440, 1440, false, 16.0 / 9.0, {"16:9", "21:9"}, 0, false},
  };
  // 2560 / 1080 is about 2.37, which counts as 21:9 and selects index 1. A stored 1.6 on a 16:9
  // screen adds 16:10 in front, so index 0 is selected. With Xenos the list stops at the screen's
  // ratio, and a 16:9 screen leaves nothing to choose.
  for (const Case& c : cases) {
    Options o = Record({Monitor("M", c.w, c.h)});
    o.native_x_renderer = c.native;
    o.aspect = c.aspect;
    auto rows = Display(o);
    SettingsRow& f = Row(rows, "format");
    EXPECT_EQ(f.choices, c.choices) << c.name;
    EXPECT_EQ(f.locked, c.locked) << c.name;
    // The locked row has no choices, so its text is set directly, and the checks on the selection
    // and the tags don't apply to it.
    if (c.locked) {
      EXPECT_EQ(f.ValueText(), "16:9") << c.name;
      EXPECT_EQ(f.summary, En()[text::kScreenAlready16x9]) << c.name;
      continue;
    }
    EXPECT_EQ(f.selected, c.selected) << c.name;
    // tag_plain is read by choice index and needs one entry for each choice.
    ASSERT_EQ(f.tag_plain.size(), f.choices.size()) << c.name;
  }
  // The screen's own ratio is stored as 0 and tagged; the others say where the bars go.
  Options o = Record({Monitor("M", 2560, 1080)});
  auto rows = Display(o);
  SettingsRow& f = Row(rows, "format");
  // The notes follow the order of the choices on a 21:9 screen: a narrower 16:9 image leaves bars
  // at the sides, the screen's own ratio fills it, and a wider 32:9 image leaves bars above and
  // below.
  EXPECT_EQ(f.choice_notes, (std::vector<std::string>{En()[text::kBarsAtTheSides], En()[text::kFillsTheScreen], En()[text::kBarsAboveAndBelow]}));
  EXPECT_EQ(f.choice_tags[1], En()[text::kYourScreen]);
  f.on_choice(2);
  // 32 / 9 is 3.55555..., and the value stored is rounded to four decimals. The tolerance of 1e-9
  // is tight enough to tell the two apart, so storing the plain quotient would fail here.
  EXPECT_NEAR(o.aspect, 3.5556, 1e-9);
  f.on_choice(1);
  // Storing 0 instead of 2.37 lets the choice follow the screen if the monitor changes later.
  EXPECT_EQ(o.aspect, 0);
}

TEST(DisplayRows, FrameRateTextsAndTags) {
  struct Case {
    const char* name;
    int refresh;
    bool vsync;
    int rate;
    std::string summary;
  } cases[] = {
      {"within the monitor's rate", 144, true, 144, En()[text::kFrameRateLimit]},
      {"above it with V-Sync", 144, true, 165, FormatText(En()[text::kVSyncHoldsMonitorRate], 255, 144)},
      {"above 240 without V-Sync", 144, false, 300, En()[text::kExperimentalAbove240]},
      {"unlimited without V-Sync", 144, false, 1000, En()[text::kExperimentalAbove240]},
      {"an unknown rate never reads 0 Hz", 0, true, 165, En()[text::kFrameRateLimit]},
  };
  // V-Sync matters when the limit is above the monitor's rate: 165 on 144 Hz gets the text naming
  // 144. With V-Sync off, 300 and 1000 get the experimental text. A refresh of 0 can't be compared
  // or named, so 165 keeps the ordinary text.
  for (const Case& c : cases) {
    Options o = Record({Monitor("M", 1920, 1080, c.refresh)});
    o.vsync = c.vsync;
    o.fsvelvetine_frame_rate = c.rate;
    auto rows = Display(o);
    SettingsRow& fps = Row(rows, "fps");
    EXPECT_EQ(fps.summary, c.summary) << c.name;
    // The same text goes into details as well, and InfoBody prefers details over the summary and
    // the choice notes.
    EXPECT_EQ(fps.details, c.summary) << c.name;
  }
  Options o = Record({Monitor("M", 1920, 1080)});
  auto rows = Display(o);
  SettingsRow& fps = Row(rows, "fps");
  EXPECT_EQ(fps.choices.front(), "60 FPS");
  EXPECT_EQ(fps.choices.back(), En()[text::kUnlimitedFrameRate]);
  // Tags run parallel to the choices. The lowest rate has none, the next one is tagged as
  // experimental, and the unlimited entry at the end has none either.
  EXPECT_EQ(fps.choice_tags[0], "");
  EXPECT_EQ(fps.choice_tags[1], En()[text::kExperimental]);
  EXPECT_FALSE(fps.tag_plain[1]);
  EXPECT_EQ(fps.choice_tags.back(), "");
  // The last choice is the unlimited one, stored as 1000 rather than as its position in the list.
  fps.on_choice(static_cast<int32_t>(fps.choices.size()) - 1);
  EXPECT_EQ(o.fsvelvetine_frame_rate, 1000);
  SettingsRow& vsync = Row(rows, "vsync");
  EXPECT_TRUE(vsync.toggle);
  EXPECT_EQ(vsync.choices, (std::vector<std::string>{En()[text::kOn], En()[text::kOff]}));
  // "On" comes first in a toggle row, so choice 1 switches the option off. Reading the index as a
  // bool would turn the meaning round.
  vsync.on_choice(1);
  EXPECT_FALSE(o.vsync);
}

TEST(DisplayRows, ResetRestoresOnlyTheDisplay) {
  Options o = Record({Monitor("M", 1920, 1080), Monitor("N", 2560, 1440)});
  o.monitor = 2;
  o.display_mode = 0;
  // These fields belong to the Display page and are moved off their defaults. The audio volume is
  // changed too, to show that the reset leaves another page's option alone.
  o.launcher_window_width = 1600;
  o.fsvelvetine_frame_rate = 144;
  o.vsync = false;
  o.aspect = 1.6;
  o.audio_volume = 50;
  ResetDisplay(o);
  // A default-built record supplies the expected values, so the test follows when a default
  // changes. It can be const without an initializer only while its type gives defaults to its
  // members.
  const StoredOptions d;
  EXPECT_EQ(o.monitor, d.monitor);
  EXPECT_EQ(o.display_mode, d.display_mode);
  EXPECT_EQ(o.launcher_window_width, 1280);
  EXPECT_EQ(o.fsvelvetine_frame_rate, d.fsvelvetine_frame_rate);
  EXPECT_TRUE(o.vsync);
  EXPECT_EQ(o.aspect, 0);
  EXPECT_EQ(o.audio_volume, 50);
}

TEST(GraphicsRows, NativeRowsAndInternalSizes) {
  Options o = Record({Monitor("M", 1920, 1080)});
  auto rows = Graphics(o);
  EXPECT_EQ(Ids(rows), (std::vector<std::string>{"renderer", "gpu", "scaling", "internal", "aa", "sharpness",
                                                 "anisotropic"}));
  SettingsRow& renderer = Row(rows, "renderer");
  EXPECT_EQ(renderer.choice_tags[0], En()[text::kRecommended]);
  EXPECT_TRUE(renderer.tag_plain[0]);
  // Headings split the page into groups: "scaling" opens the upscaling group and "aa" the image
  // group.
  EXPECT_EQ(Row(rows, "scaling").heading, En()[text::kUpscaling]);
  EXPECT_EQ(Row(rows, "aa").heading, En()[text::kImageHeading]);
  EXPECT_EQ(Row(rows, "aa").choices.back(), En()[text::kNoAntialiasing]);
  // The monitor's 1920 x 1080 is not listed as a size of its own because "Automatic" already gives
  // it. What follows are the smaller sizes.
  EXPECT_EQ(Row(rows, "internal").choices,
            (std::vector<std::string>{"Automatic (1920 \xC3\x97 1080)", "1280 \xC3\x97 720 (original)",
                                      "1600 \xC3\x97 900"}));
  SettingsRow& aniso = Row(rows, "anisotropic");
  // Positions and stored values differ here: choice 0 stores 0 but choice 4 stores 5, and a new
  // record holding the default selects position 4.
  EXPECT_EQ(aniso.selected, 4);
  aniso.on_choice(0);
  EXPECT_EQ(o.anisotropic_override, 0);
  aniso.on_choice(4);
  EXPECT_EQ(o.anisotropic_override, 5);
}

TEST(GraphicsRows, UpscalingSetsSharpnessAndQuality) {
  struct Case {
    int sharpness_before;
    int after_on, after_off;
  } cases[] = {{0, 2, 0}, {3, 3, 3}, {1, 1, 1}};
  // Turning upscaling on raises a sharpness of 0 to 2, and turning it off takes it back to 0. The
  // starting values 3 and 1 are kept through the whole sequence.
  for (const Case& c : cases) {
    Options o = Record({Monitor("M", 1920, 1080)});
    o.native_x_renderer_sharpness = c.sharpness_before;
    auto rows = Graphics(o);
    Row(rows, "scaling").on_choice(1);
    EXPECT_EQ(o.native_x_renderer_sharpness, c.after_on) << c.sharpness_before;
    // The rows are built again after each choice, so the next callback comes from rows that match
    // the new scaling. References taken from the earlier vector end at this point.
    rows = Graphics(o);
    Row(rows, "scaling").on_choice(2);  // FSR 1 to NIS leaves it alone
    EXPECT_EQ(o.native_x_renderer_sharpness, c.after_on) << c.sharpness_before;
    rows = Graphics(o);
    Row(rows, "scaling").on_choice(0);
    EXPECT_EQ(o.native_x_renderer_sharpness, c.after_off) << c.sharpness_before;
  }
  // FSR 1 at 1080 lines: Balanced is not offered, Quality is stored and the
  // internal size follows it.
  Options o = Record({Monitor("M", 1920, 1080)});
  o.native_x_renderer_scaling = 1;
  o.launcher_upscaling_quality = 3;
  auto rows = Graphics(o);
  // Building the rows also corrects the record: quality 3 is not offered at this output size, so
  // it is lowered to 2 before the quality row is filled.
  EXPECT_EQ(o.launcher_upscaling_quality, 2);
  SettingsRow& q = Row(rows, "quality");
  // The step names have consecutive text ids starting at kQualityNative, so a step's number is
  // also its offset. The native step is missing from this list, so position 1 stands for stored
  // quality 2.
  EXPECT_EQ(q.choices, (std::vector<std::string>{En()[text::kQualityNative + 1], En()[text::kQualityNative + 2]}));
  // The first step divides by 1.3: 1920 / 1.3 = 1476.9 and 1080 / 1.3 = 830.8, rounded to 1477 and
  // 831. The second divides by 1.5, which gives 1280 and 720 exactly.
  EXPECT_EQ(q.choice_notes, (std::vector<std::string>{"Drawn at 1477 \xC3\x97 831", "Drawn at 1280 \xC3\x97 720"}));
  EXPECT_EQ(q.selected, 1);
  SettingsRow& internal = Row(rows, "internal");
  // With upscaling on, the internal size follows from the quality, so the row is locked and just
  // shows the result.
  EXPECT_TRUE(internal.locked);
  EXPECT_EQ(internal.ValueText(), "1280 \xC3\x97 720");
  EXPECT_EQ(internal.summary, En()[text::kSetByUpscalingQuality]);
  // A 4K output offers all five steps.
  Options big = Record({Monitor("M", 3840, 2160)});
  big.native_x_renderer_scaling = 1;
  // This assignment replaces the rows that q and internal refer to, so neither may be used below.
  rows = Graphics(big);
  EXPECT_EQ(Row(rows, "quality").choices.size(), 5u);
}

TEST(GraphicsRows, LinesNoLongerOfferedGoBackToAutomatic) {
  Options o = Record({Monitor("M", 3840, 2160), Monitor("N", 1920, 1080)});
  auto rows = Graphics(o);
  SettingsRow& internal = Row(rows, "internal");
  bool found = false;
  // The entry is found by how its text starts, since its position depends on the sizes offered.
  // rfind with position 0 looks at the start of the string alone. Without a match, the assertion
  // below ends the test before the stored lines are compared.
  for (size_t i = 0; i < internal.choices.size(); ++i)
    if (internal.choices[i].rfind("3200", 0) == 0) {
      internal.on_choice(static_cast<int32_t>(i));
      found = true;
    }
  ASSERT_TRUE(found);
  // The height in lines is stored, not the position, so the setting keeps its meaning when the
  // list of sizes changes.
  EXPECT_EQ(o.resolution_lines, 1800);
  o.monitor = 2;
  // The returned rows are not needed. Building them for the 1080-line monitor finds that 1800
  // lines are no longer offered and sets the record to 0, the automatic size.
  Graphics(o);
  EXPECT_EQ(o.resolution_lines, 0);
}

TEST(GraphicsRows, XenosRows) {
  Options o = Record({Monitor("M", 2560, 1440)});
  o.native_x_renderer = false;
  auto rows = Graphics(o);
  // Xenos adds the choice of the graphics API and leaves out the rows for upscaling, antialiasing
  // and sharpness.
  EXPECT_EQ(Ids(rows), (std::vector<std::string>{"renderer", "api", "gpu", "internal", "anisotropic"}));
  EXPECT_EQ(Row(rows, "gpu").note, En()[text::kXenosHasNoUpscaling]);
  SettingsRow& internal = Row(rows, "internal");
  // There is no scaling row above it here, so the internal size is not indented and opens the
  // image group itself.
  EXPECT_FALSE(internal.indented);
  EXPECT_EQ(internal.heading, En()[text::kImageHeading]);
  // Xenos sizes are whole multiples of 1280 x 720: twice is 2560 x 1440 and three times is 3840 x
  // 2160. The largest is offered even though this monitor has 1440 lines. Choosing position 1
  // stores the multiple 1.
  EXPECT_EQ(internal.choices,
            (std::vector<std::string>{"Automatic (2560 \xC3\x97 1440 (2\xC3\x97))", "1280 \xC3\x97 720 (original)",
                                      "2560 \xC3\x97 1440 (2\xC3\x97)", "3840 \xC3\x97 2160 (3\xC3\x97)"}));
  internal.on_choice(1);
  EXPECT_EQ(o.launcher_render_scale, 1);
  EXPECT_EQ(Row(rows, "api").choices, (std::vector<std::string>{"DirectX 12", "Vulkan"}));
  Row(rows, "api").on_choice(1);
  EXPECT_TRUE(o.use_vulkan);
  // Without Vulkan: only DirectX 12, and the renderer row is locked on Xenos.
  o.vulkan_available = false;
  rows = Graphics(o);
  // use_vulkan is still true from the choice above, yet the row offers DirectX 12 alone. The list
  // depends on what is available, not on what is stored.
  EXPECT_EQ(Row(rows, "api").choices, (std::vector<std::string>{"DirectX 12"}));
  EXPECT_TRUE(Row(rows, "renderer").locked);
  EXPECT_EQ(Row(rows, "renderer").ValueText(), "Xenos");
  // The details join two texts, why the row is locked and what Xenos does, so both must be there
  // with a single space between them.
  EXPECT_EQ(Row(rows, "renderer").details, std::string(En()[text::kRendererNeedsVulkan]) + " " + En()[text::kRendererXenosEmulates]);
}

TEST(GraphicsRows, AGraphicsCardThatIsNotConnectedStaysSelected) {
  Options o = Record({Monitor("M", 1920, 1080)});
  o.adapters = {{"Radeon", "1002:73BF"}};
  o.gpu_adapter = "10DE:2684";
  auto rows = Graphics(o);
  SettingsRow& gpu = Row(rows, "gpu");
  // The stored card is missing from the adapters, so it is added at the end under its id. Dropping
  // it would silently move the selection to another card.
  EXPECT_EQ(gpu.choices, (std::vector<std::string>{En()[text::kAutomaticGraphicsCard], "Radeon", "10DE:2684 (not connected)"}));
  EXPECT_EQ(gpu.selected, 2);
  gpu.on_choice(2);
  // The bare id is stored, without the "(not connected)" of the label. Position 0 stores an empty
  // id, which means automatic.
  EXPECT_EQ(o.gpu_adapter, "10DE:2684");
  gpu.on_choice(1);
  EXPECT_EQ(o.gpu_adapter, "1002:73BF");
  gpu.on_choice(0);
  EXPECT_EQ(o.gpu_adapter, "");
}

TEST(GraphicsRows, TheStoredCardShowsAsItselfUntilTheListIsIn) {
  Options o = Record({Monitor("M", 1920, 1080)});
  o.adapters_listed = false;
  o.gpu_adapter = "1002:73BF";
  auto rows = Graphics(o);
  // Until the adapters are listed, a missing card can't be told from one not yet found, so the id
  // is shown without "(not connected)".
  EXPECT_EQ(Row(rows, "gpu").choices, (std::vector<std::string>{En()[text::kAutomaticGraphicsCard], "1002:73BF"}));
  EXPECT_EQ(Row(rows, "gpu").selected, 1);
  // The list arrives: the same card by its name, still chosen.
  o.adapters = {{"Radeon", "1002:73BF"}};
  o.adapters_listed = true;
  rows = Graphics(o);
  EXPECT_EQ(Row(rows, "gpu").choices, (std::vector<std::string>{En()[text::kAutomaticGraphicsCard], "Radeon"}));
  EXPECT_EQ(Row(rows, "gpu").selected, 1);
}

TEST(GraphicsRows, ResetKeepsTheNativeRendererOnlyWithVulkan) {
  // The reset prefers the native renderer but falls back to Xenos where Vulkan is missing, since
  // the native one needs it. The other graphics options return to the same defaults in both runs.
  for (bool vulkan : {true, false}) {
    Options o = Record({Monitor("M", 1920, 1080)});
    o.vulkan_available = vulkan;
    o.native_x_renderer = false;
    o.native_x_renderer_scaling = 2;
    o.anisotropic_override = 0;
    o.gpu_adapter = "x";
    o.vsync = false;
    ResetGraphics(o);
    EXPECT_EQ(o.native_x_renderer, vulkan);
    EXPECT_EQ(o.native_x_renderer_scaling, 0);
    EXPECT_EQ(o.anisotropic_override, 5);
    EXPECT_EQ(o.gpu_adapter, "");
    EXPECT_FALSE(o.vsync) << "the display's options are not the graphics'";
  }
}

// Replaces the audio device reader and the clock, so the tests decide which devices exist and how
// much time has passed. reads counts the calls to the reader, which makes the caching visible.
class AudioRows : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both functions capture this and read the members at each call, so a test changes devices or
    // ticks by plain assignment.
    SetAudioDevicesForTests([this] { ++reads; return devices; }, [this] { return ticks; });
  }
  // Removes the functions before the fixture goes away; left in place they would refer to a
  // destroyed object in the next test.
  void TearDown() override { SetAudioDevicesForTests(nullptr, nullptr); }
  std::vector<std::string> devices;
  uint64_t ticks = 1;
  int reads = 0;
};

TEST_F(AudioRows, OutputDeviceChoices) {
  struct Case {
    const char* name;
    std::vector<std::string> devices;
    std::string saved;
    std::vector<std::string> choices;
    int selected;
  } cases[] = {
      {"nothing", {}, "", {En()[text::kSystemDefaultDevice]}, 0},
      {"a saved device is absent", {"Headset", "Monitor"}, "Speakers",
       {En()[text::kSystemDefaultDevice], "Headset", "Monitor", "Speakers (not connected)"}, 3},
      {"the later of two equal names", {"Headset", "Headset"}, "Headset", {En()[text::kSystemDefaultDevice], "Headset", "Headset"}, 2},
  };
  for (const Case& c : cases) {
    // The clock stands still at 1 for each case, yet the new devices must show up. This works
    // because installing the functions also drops the list kept from before.
    SetAudioDevicesForTests([&c] { return c.devices; }, [] { return uint64_t{1}; });
    Options o = Record({Monitor("M", 1920, 1080)});
    o.audio_output_device = c.saved;
    auto rows = Audio(o);
    SettingsRow& out = Row(rows, "audio_output");
    EXPECT_EQ(out.choices, c.choices) << c.name;
    // Devices are stored by name, so two equal names can't be told apart, and the later one is
    // selected: position 2 of "default, Headset, Headset".
    EXPECT_EQ(out.selected, c.selected) << c.name;
    // The last choice is the saved device in each case, or the system default when nothing is
    // saved. It must store the plain name without the "(not connected)" of the label.
    out.on_choice(static_cast<int32_t>(out.choices.size()) - 1);
    EXPECT_EQ(o.audio_output_device, c.saved.empty() ? "" : c.saved) << c.name;
    if (out.choices.size() > 1) {
      out.on_choice(1);
      // Position 0 is the system default, so device i of the list sits at position i + 1.
      EXPECT_EQ(o.audio_output_device, c.devices[0]) << c.name;
    }
  }
}

TEST_F(AudioRows, TheDeviceListIsReadAtMostEveryTwoSeconds) {
  devices = {"A"};
  Options o = Record({Monitor("M", 1920, 1080)});
  Audio(o);
  // The first read was at tick 1. At 2000 only 1999 have passed and the old list is kept: the
  // default plus "A", 2 choices. One tick more makes it 2000 and the list is read again.
  ticks += 1999;
  devices = {"A", "B"};
  auto kept = Audio(o);
  EXPECT_EQ(Row(kept, "audio_output").choices.size(), 2u);
  EXPECT_EQ(reads, 1);
  ticks += 1;
  auto rows = Audio(o);
  EXPECT_EQ(Row(rows, "audio_output").choices.size(), 3u);
  EXPECT_EQ(reads, 2);
  // Ticks beyond 32 bits keep counting.
  ticks = (uint64_t{1} << 32) + 5;
  Audio(o);
  ticks += 10;
  Audio(o);
  EXPECT_EQ(reads, 3);
}

TEST_F(AudioRows, VolumeChannelsAndSwitches) {
  struct Case {
    int stored, selected;
  } cases[] = {{200, 20}, {0, 0}, {5, 1}, {95, 10}, {94, 9}};
  // Volumes are rounded to the nearest step of 10, with halves going up: 5 selects 1, 95 selects
  // 10 and 94 selects 9.
  for (const Case& c : cases) {
    Options o = Record({Monitor("M", 1920, 1080)});
    o.audio_volume = c.stored;
    auto rows = Audio(o);
    EXPECT_EQ(Row(rows, "audio_volume").selected, c.selected) << c.stored;
  }
  Options o = Record({Monitor("M", 1920, 1080)});
  o.audio_channels = 2;
  auto rows = Audio(o);
  // Steps of 10 from 0 to 200 give 21 choices, and a position times 10 is the volume stored: 15
  // stores 150.
  EXPECT_EQ(Row(rows, "audio_volume").choices.size(), 21u);
  EXPECT_EQ(Row(rows, "audio_volume").choices[15], "150 %");
  Row(rows, "audio_volume").on_choice(15);
  EXPECT_EQ(o.audio_volume, 150);
  SettingsRow& ch = Row(rows, "audio_channels");
  // Channel positions match the stored values: 2 is mono both in the record and in the notes, and
  // choice 0 stores 0.
  EXPECT_EQ(ch.ValueText(), En()[text::kMono]);
  EXPECT_EQ(ch.choice_notes[2], En()[text::kMonoNote]);
  ch.on_choice(0);
  EXPECT_EQ(o.audio_channels, 0);
  o.audio_mute_unfocused = true;
  rows = Audio(o);
  // Switch rows put "On" first, so choice 1 turns muting off and, below, choice 0 turns exclusive
  // mode on.
  Row(rows, "audio_mute_unfocused").on_choice(1);
  EXPECT_FALSE(o.audio_mute_unfocused);
  Row(rows, "audio_exclusive").on_choice(0);
  EXPECT_TRUE(o.audio_wasapi_exclusive);

  o.audio_output_device = "X";
  // V-Sync belongs to the Display page and is moved off its default, so the last check shows that
  // the audio reset does not touch it.
  o.vsync = false;
  ResetAudio(o);
  EXPECT_EQ(o.audio_output_device, "");
  EXPECT_EQ(o.audio_volume, 100);
  EXPECT_FALSE(o.audio_wasapi_exclusive);
  EXPECT_FALSE(o.vsync);
}

}  // namespace
}  // namespace launcher
