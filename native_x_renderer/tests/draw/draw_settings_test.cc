// The draw path's and the mirror's settings through the registry: integers
// take only whole numbers (trailing text refused, the value kept), booleans
// only the three true spellings, and alpha to coverage compares its text
// exactly.
#include "draw/draw_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "draw/int_setting.h"
#include "rex/cvar.h"

namespace {

using namespace native_x_renderer;

// Each test pushes text into the settings registry by name, then checks what comes back, as
// registry text and for some settings also through the typed accessor the renderer calls. The
// registry is shared by the whole process, so a value set in one test stays for the next; the
// first two tests therefore set the flags again after their loops. The last test reads the
// registered entries instead, with their order and default texts.
TEST(DrawSettingsTest, IntegersTakeWholeNumbersOnly) {
  struct Case {
    const char* text;
    bool accepted;
    int32_t value;  // after the text, starting from 7
  };
  // The limits are those of int32_t: 2147483647 is taken, while 2147483648 is refused outright,
  // not clamped to the largest value.
  const Case cases[] = {
      {"12", true, 12},           {"-5", true, -5},       {"0", true, 0},
      {"2147483647", true, 2147483647}, {"-2147483648", true, INT32_MIN},
      {"12abc", false, 7},        {"12 ", false, 7},      {" 12", false, 7},
      {"abc", false, 7},          {"", false, 7},         {"-", false, 7},
      {"2147483648", false, 7},   {"-2147483649", false, 7}, {"+3", false, 7},
  };
  // Both integer settings parse alike.
  for (const char* name : {"native_x_renderer_draw_log", "native_x_renderer_memory_check_threads"}) {
    for (const Case& c : cases) {
      // Starting from 7 before each case is what makes a refusal visible: without it "12abc" would
      // be compared with whatever the case before it had left.
      ASSERT_TRUE(rex::cvar::SetFlagByName(name, "7"));
      EXPECT_EQ(rex::cvar::SetFlagByName(name, c.text), c.accepted) << name << " '" << c.text << "'";
      EXPECT_EQ(rex::cvar::GetFlagByName(name), std::to_string(c.value)) << name << " '" << c.text << "'";
    }
  }
  ASSERT_TRUE(rex::cvar::SetFlagByName("native_x_renderer_draw_log", "3"));
  // The typed accessor must see the same value as the registry, with no restart or reload in
  // between.
  EXPECT_EQ(DrawLogCount(), 3);
  rex::cvar::SetFlagByName("native_x_renderer_draw_log", "0");
  rex::cvar::SetFlagByName("native_x_renderer_memory_check_threads", "-1");
}

TEST(DrawSettingsTest, BooleansAndTheAlphaToCoverageText) {
  struct BoolCase {
    const char* text;
    bool value;
  };
  const BoolCase bools[] = {{"1", true}, {"yes", true}, {"true", true}, {"on", false},
                            {"True", false}, {"11", false}, {"", false}, {"false", false}};
  for (const BoolCase& c : bools) {
    // Unlike the integers, a boolean refuses no text: "on" and the empty text are accepted too,
    // and store false.
    EXPECT_TRUE(rex::cvar::SetFlagByName("native_x_renderer_texel_offset_constants", c.text));
    EXPECT_EQ(TexelOffsetConstantsEnabled(), c.value) << c.text;
    // The registry gives back the parsed value, not the text: after "yes" it reads "true", after
    // "11" it reads "false".
    EXPECT_EQ(rex::cvar::GetFlagByName("native_x_renderer_texel_offset_constants"), c.value ? "true" : "false");
  }
  rex::cvar::SetFlagByName("native_x_renderer_texel_offset_constants", "true");

  struct ModeCase {
    const char* text;
    bool on_msaa, always;
  };
  // Unknown texts act like "auto", and case counts: "DITHER" still blends on MSAA surfaces, where
  // "dither" does not.
  const ModeCase modes[] = {{"auto", true, false},   {"blend", true, true},  {"dither", false, false},
                            {"Blend", true, false},  {"DITHER", true, false}, {"anything", true, false}};
  for (const ModeCase& c : modes) {
    EXPECT_TRUE(rex::cvar::SetFlagByName("native_x_renderer_alpha_to_coverage", c.text));
    // The setting keeps even an unknown text unchanged; only AlphaToCoverageModeOf gives it a
    // meaning.
    EXPECT_EQ(AlphaToCoverageSetting(), c.text) << "stored as given";
    const AlphaToCoverageMode mode = AlphaToCoverageModeOf(AlphaToCoverageSetting());
    EXPECT_EQ(mode.blend_on_msaa_surfaces, c.on_msaa) << c.text;
    EXPECT_EQ(mode.blend_always, c.always) << c.text;
  }
  rex::cvar::SetFlagByName("native_x_renderer_alpha_to_coverage", "auto");
}

TEST(DrawSettingsTest, RegisteredInOrderWithTheirDefaults) {
  const char* names[] = {"native_x_renderer_draw_log", "native_x_renderer_alpha_to_coverage",
                         "native_x_renderer_texel_offset_constants", "native_x_renderer_scale_in_constants"};
  const char* defaults[] = {"0", "auto", "true", "true"};
  const std::vector<std::string> all = rex::cvar::ListFlags();
  size_t previous = 0;
  for (size_t i = 0; i < 4; ++i) {
    auto at = std::find(all.begin(), all.end(), names[i]);
    ASSERT_NE(at, all.end()) << names[i];
    const size_t index = static_cast<size_t>(at - all.begin());
    if (i > 0) {
      // Only the relative order is checked, so other flags may be registered between these four.
      EXPECT_GT(index, previous) << names[i];
    }
    previous = index;
    auto entry = rex::cvar::DescribeFlag(names[i]);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->category, "RizoreZAzazided");
    EXPECT_EQ(entry->default_value, defaults[i]);
  }
  EXPECT_TRUE(ScaleInConstantsEnabled());
}

}  // namespace
