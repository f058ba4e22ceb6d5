// Highway geometry and the mods' configuration: the numbers the layout gives
// and the overrides each combination of settings queues.
#include <cmath>

#include "mods/highway_geometry.h"
#include "mods/highway_images.h"
#include "mods/mods.h"
#include "mods/script_globals.h"
#include "mods_fixture.h"

namespace {
using namespace mods_test;
namespace mods = fsvelvetine::mods;
namespace script = fsvelvetine::script;

// Checks the highway geometry functions against known numbers, then runs Configure under chosen
// settings and examines what it leaves behind: the queued script-global changes, in order, and the
// captured log lines. Configure does its work once per reset, so the fixture clears the shared
// script, mods and highway state, and tests that loop over settings call SetUp and TearDown
// themselves. A setting has to be overridden before Configure runs, because that call turns
// settings into queued changes. Nothing here applies the changes to guest memory; only the queue
// is compared.
TEST(HighwayGeometry, ConsoleLayoutComesBack) {
  const auto& one = mods::OnePlayerLayout();
  mods::HighwayShape shape = mods::Reshape(one, 1.0, 1.0);
  EXPECT_NEAR(shape.persp_factor, one.persp_factor, 1e-12);
  EXPECT_DOUBLE_EQ(shape.persp_exponent, one.persp_exponent);
  EXPECT_DOUBLE_EQ(shape.height, 350.0);
  EXPECT_NEAR(shape.top_width, 160.0, 1e-9);
  // The layout holds the float 2.2f widened to double, about 2.2000000477, so comparing it with
  // the double 2.2 would fail.
  EXPECT_DOUBLE_EQ(one.width_offset, static_cast<double>(2.2f));
  EXPECT_DOUBLE_EQ(mods::TwoPlayerLayout().whammy_width_offset, 1.5);
  double console_distance = 0;
  EXPECT_NEAR(mods::WhammyCutoff(shape, &console_distance), 1100.0, 1e-6);
  EXPECT_NEAR(-console_distance, 47.0, 1.0);
  EXPECT_NEAR(mods::KeepSpeedFactor(1.0), 1.0, 1e-9);
}

TEST(HighwayGeometry, StatedNumbers) {
  const auto& one = mods::OnePlayerLayout();
  // p and l are the perspective and length factors in Reshape's argument order. Length 1.5 raises
  // the height from 350 only to about 402, not to 525, and narrows the far end from 160 to about
  // 107. A change of perspective alone leaves the height at 350.
  struct Case {
    double p, l;
    double height, top_width;
    const char* what;
  } cases[] = {
      {1.0, 1.5, 402, 107, "longer"},
      {0.5, 1.0, 350, 278, "flatter"},
      {1.5, 1.0, 350, 92, "steeper"},
  };
  for (const Case& c : cases) {
    mods::HighwayShape s = mods::Reshape(one, c.p, c.l);
    EXPECT_NEAR(s.height, c.height, 1.0) << c.what;
    EXPECT_NEAR(s.top_width, c.top_width, 1.0) << c.what;
  }
  // With 150 as the last argument a request of 170 comes down to 150, whose height of about 402
  // (the first case above) still fits under 403. With 100 the same request passes whole, and a
  // request that already fits comes back unchanged.
  EXPECT_EQ(mods::FitLength(170, 1.0, 150), 150) << "limit about 403 pixels";
  EXPECT_EQ(mods::FitLength(170, 1.0, 100), 170);
  EXPECT_EQ(mods::FitLength(100, 1.0, 150), 100);
  EXPECT_NEAR(mods::KeepSpeedFactor(0.5), 0.59, 0.01);
  double d = 0;
  EXPECT_NEAR(mods::WhammyCutoff(mods::Reshape(one, 1.0, 1.5), &d), 1117.0, 1.0);
}

TEST(HighwayGeometry, ShareAndRowTables) {
  mods::HighwayShape s = mods::Reshape(mods::OnePlayerLayout(), 1.0, 1.0);
  EXPECT_DOUBLE_EQ(s.ShareBefore(0.0), 0.0);
  // 1024.0 has no fraction, so the limit places it at row 1023 and the result may miss 1 by about
  // one row's share; hence the wide tolerance.
  EXPECT_NEAR(s.ShareBefore(1024.0), 1.0, 1e-3) << "x is limited to row 1023, plus its fraction";
  mods::RowTables t(s.persp_factor, s.persp_exponent);
  // Fatal on a mismatch, because the checks below index the tables up to row 1151.
  ASSERT_EQ(t.share.size(), 1152u);
  // The shares are scaled so that rows 0 to 1023 add up to 1; the 128 rows after them carry the
  // running total above 1.
  EXPECT_NEAR(t.running[1023], 1.0, 1e-12);
  EXPECT_GT(t.running[1151], 1.0) << "rows past the strike line";
  EXPECT_NEAR(t.Position(10.0), t.running[10], 1e-15);
}

class Configure : public ::testing::Test {
 protected:
  void SetUp() override {
    script::ResetForTesting();
    mods::ResetForTesting();
    fsvelvetine::highway::ResetForTesting();
    rex::log::BeginCapture();
  }
  void TearDown() override {
    rex::log::EndCapture();
    script::ResetForTesting();
    mods::ResetForTesting();
  }
  // Joins path and mode into one string, " *" for a factor and " =" for a set value, so one vector
  // comparison covers names, modes and queue order. Values are left out; ValueOf checks those.
  std::vector<std::string> Paths() {
    std::vector<std::string> out;
    for (const auto& c : script::QueuedChangesForTesting()) out.push_back(c.path + (c.mode ? " *" : " ="));
    return out;
  }
  // Returns the first queued value for the path. A missing path fails the test without stopping
  // it, and the 0 returned may then cause further failures.
  double ValueOf(const std::string& path) {
    for (const auto& c : script::QueuedChangesForTesting())
      if (c.path == path) return c.value;
    ADD_FAILURE() << path << " not queued";
    return 0;
  }
};

TEST_F(Configure, DefaultsQueueNothing) {
  mods::Configure();
  EXPECT_TRUE(script::QueuedChangesForTesting().empty());
  EXPECT_FALSE(script::HasScriptOverrides());
  EXPECT_EQ(CountLines("[mods]"), 0u);
  mods::Configure();  // a second call returns at once
  EXPECT_TRUE(script::QueuedChangesForTesting().empty());
}

TEST_F(Configure, ScaleAloneQueuesTheOnePlayerHighway) {
  ScopedSetting scale("fsvelvetine_highway_scale", "120");
  mods::Configure();
  // Apart from one change shown by its key, the highway names end in 1, so the two-player highway
  // keeps its values. The table index follows the height: 350 goes with entry 188 and 420 with
  // 258, in both cases the height less 162.
  std::vector<std::string> expected = {
      "highway_height1 =",       "highway_top_width1 =",    "gem_start_scale1 *",      "fretbar_start_scale1 *",
      "whammy_top_width1 *",     "sidebar_y_scale1 *",      "gem_star_scale1 *",       "sidebar_x_offset1 *",
      "sidebar_x_scale1 *",      "global 886E4A6B *",       "nowbar_scale_x1 *",       "nowbar_scale_y1 *",
      "string_scale_x1 *",       "string_scale_y1 *",       "highway_fade1 *",         "heightPerspFactTable[258] =",
      "heightPerspExpTable[258] =",
  };
  EXPECT_EQ(Paths(), expected);
  // 350 x 1.2 = 420 and, below, 160 x 1.2 = 192: the scale alone enlarges height and far width
  // alike.
  EXPECT_DOUBLE_EQ(ValueOf("highway_height1"), 420.0);
  EXPECT_NEAR(ValueOf("highway_top_width1"), 192.0, 1e-9);
  EXPECT_TRUE(rex::log::CapturedContains("[mods] highway scale 120 %"));
  EXPECT_FALSE(rex::log::CapturedContains("highway perspective"));
}

TEST_F(Configure, EqualHeightsMoveTheOnePlayerHighway) {
  // 350 x 0.77 = 269.5, which rounds to 270, the two-player height. Both highways would then use
  // entry 108 of the height tables, so one player's is queued at 271 and gets an entry of its own.
  ScopedSetting scale("fsvelvetine_highway_scale", "77");
  mods::Configure();
  EXPECT_TRUE(rex::log::CapturedContains(
      "[mods] the one- and two-player highways at the same height (270): one player's one higher"));
  EXPECT_DOUBLE_EQ(ValueOf("highway_height1"), 271.0);
  EXPECT_TRUE(rex::log::CapturedContains("[mods] the one-player highway: 270 high (far end at y = 385)"));
}

TEST_F(Configure, PerspectiveWithAndWithoutKeepSpeed) {
  for (bool keep : {true, false}) {
    // The fixture's own SetUp covers one Configure only; without a fresh reset the second pass
    // would return at once and leave the first pass's queue in place.
    SetUp();
    ScopedSetting persp("fsvelvetine_highway_perspective", "50");
    ScopedSetting keep_speed("fsvelvetine_highway_keep_speed", keep ? "true" : "false");
    mods::Configure();
    std::vector<std::string> expected;
    // Perspective changes both highways, and each gets the same ten changes in the same order:
    // four set values, four factors and two table entries.
    for (const char* n : {"1", "2"}) {
      for (const char* g : {"highway_height", "highway_top_width", "widthOffsetFactor", "whammy_width_offset"})
        expected.push_back(std::string(g) + n + " =");
      for (const char* g : {"gem_start_scale", "fretbar_start_scale", "whammy_top_width", "sidebar_y_scale"})
        expected.push_back(std::string(g) + n + " *");
      // The heights stay at 350 and 270 here, so the entries are 350 - 162 = 188 and 270 - 162 =
      // 108.
      const char* index = n[0] == '1' ? "188" : "108";
      expected.push_back(std::string("heightPerspFactTable[") + index + "] =");
      expected.push_back(std::string("heightPerspExpTable[") + index + "] =");
    }
    expected.push_back("whammy_cutoff =");
    // Only the two time changes depend on the keep-speed setting; the cutoff moves with the
    // perspective either way.
    if (keep) {
      expected.push_back("difficulty_list_props.*.scroll_time *");
      expected.push_back("destroy_time *");
    }
    EXPECT_EQ(Paths(), expected) << "keep speed " << keep;
    if (keep) {
      // The same 0.59 that KeepSpeedFactor(0.5) gives. Multiplying the times by it brings the
      // strike-line speed back to 1.00; without it the log reports 0.59.
      EXPECT_NEAR(ValueOf("destroy_time"), 0.59, 0.01);
      EXPECT_TRUE(rex::log::CapturedContains("strike line at 1.00 of the console's speed (fsvelvetine_highway_keep_speed"));
    } else {
      EXPECT_TRUE(rex::log::CapturedContains("[mods] highway perspective 50 %: the notes reach the strike line at 0.59"));
    }
    EXPECT_TRUE(rex::log::CapturedContains("[mods] highway perspective 50 %"));
    TearDown();
  }
}

TEST_F(Configure, LengthScalesTilingTimesAndCutoff) {
  ScopedSetting length("fsvelvetine_highway_length", "150");
  mods::Configure();
  std::vector<std::string> expected = {
      "highway_height1 =",         "highway_top_width1 =",       "widthOffsetFactor1 =",
      "whammy_width_offset1 =",    "gem_start_scale1 *",         "fretbar_start_scale1 *",
      "whammy_top_width1 *",       "sidebar_y_scale1 *",         "heightPerspFactTable[240] =",
      "heightPerspExpTable[240] =", "highway_height2 =",         "highway_top_width2 =",
      "widthOffsetFactor2 =",      "whammy_width_offset2 =",     "gem_start_scale2 *",
      "fretbar_start_scale2 *",    "whammy_top_width2 *",        "sidebar_y_scale2 *",
      "heightPerspFactTable[168] =", "heightPerspExpTable[168] =", "gHighwayTiling1 *",
      "gHighwayTiling2 *",         "whammy_cutoff =",            "difficulty_list_props.*.scroll_time *",
      "destroy_time *",
  };
  EXPECT_EQ(Paths(), expected);
  // The height table's entries keep the strike line's width.
  const auto& one = mods::OnePlayerLayout();
  const double top = ValueOf("highway_top_width1");
  // The strike line's width is the far width times one plus the offset: 160 x 3.2 = 512. With the
  // far end narrowed to about 107, the queued offset has to rise to about 3.8 to give 512 again.
  EXPECT_NEAR(top * (1.0 + ValueOf("widthOffsetFactor1")), one.top_width * (1.0 + one.width_offset), 1e-9);
  // Tiling and times take the full factor of 1.5, although the height grows only from 350 to about
  // 402.
  EXPECT_DOUBLE_EQ(ValueOf("gHighwayTiling1"), 1.5);
  EXPECT_DOUBLE_EQ(ValueOf("destroy_time"), 1.5);
  EXPECT_NEAR(ValueOf("whammy_cutoff"), 1117.0, 1.0);
  EXPECT_TRUE(rex::log::CapturedContains("[mods] highway length 150 %"));
  // Matches only the first three digits, so a logged cutoff from 1110 to 1119 passes.
  EXPECT_TRUE(rex::log::CapturedContains("[mods] a held sustain cut at whammy_cutoff 111"));
}

TEST_F(Configure, OpacityStyleSoundTable) {
  // Each row is one setting with the paths it should queue. Opacity is held to 0 to 100: 150 acts
  // as 100 and queues nothing, -5 acts as 0. Style names are case-sensitive. The sound settings
  // queue no paths and show only in the log.
  struct Case {
    const char* setting;
    const char* value;
    std::vector<std::string> paths;
    const char* summary;  // nullptr: no summary line
  } cases[] = {
      {"fsvelvetine_highway_opacity", "150", {}, nullptr},
      {"fsvelvetine_highway_opacity", "100", {}, nullptr},
      {"fsvelvetine_highway_opacity", "-5", {"highway_normal[3] =", "highway_pulse[3] ="}, "[mods] highway opacity 0 %"},
      {"fsvelvetine_highway_opacity", "50", {"highway_normal[3] =", "highway_pulse[3] ="}, "[mods] highway opacity 50 %"},
      {"fsvelvetine_highway_style", "dark",
       {"highway_normal[0] =", "highway_normal[1] =", "highway_normal[2] ="}, "[mods] highway style dark"},
      {"fsvelvetine_highway_style", "Dark", {}, nullptr},
      {"fsvelvetine_whammy_sound", "false", {}, "[mods] whammy sound off"},
      {"fsvelvetine_miss_volume", "30", {}, "[mods] instrument on a miss 30 %"},
      {"fsvelvetine_miss_lower", "false", {}, "[mods] instrument on a miss 100 %"},
  };
  for (const Case& c : cases) {
    SetUp();
    {
      // Lives in an inner block so that the setting is restored before TearDown and before the
      // next row's SetUp.
      ScopedSetting s(c.setting, c.value);
      mods::Configure();
      EXPECT_EQ(Paths(), c.paths) << c.setting << "=" << c.value;
      if (c.summary) {
        EXPECT_TRUE(rex::log::CapturedContains(c.summary)) << c.setting << "=" << c.value;
      } else {
        // Searches for "[mods] highway" rather than "[mods]", because the unknown style "Dark"
        // does log a line, one that begins with the setting's name.
        EXPECT_EQ(CountLines("[mods] highway"), 0u) << c.setting << "=" << c.value;
      }
    }
    TearDown();
  }
  SetUp();
  {
    ScopedSetting s("fsvelvetine_highway_opacity", "50");
    mods::Configure();
    EXPECT_DOUBLE_EQ(ValueOf("highway_normal[3]"), 128.0);
    // Opacity also registers an override for a particular script, which Paths does not list.
    EXPECT_TRUE(script::HasScriptOverrides());
  }
  TearDown();
  // No matching TearDown by hand follows: the test framework runs the fixture's own after the
  // body.
  SetUp();
  {
    ScopedSetting s("fsvelvetine_highway_style", "Dark");
    mods::Configure();
    EXPECT_TRUE(rex::log::CapturedContains(
        "[mods] fsvelvetine_highway_style \"Dark\": not a style (original, dark); the original"));
  }
}

}  // namespace
