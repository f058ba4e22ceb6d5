// The main program reads the options file the launcher writes, with the
// values the launcher meant: one test over both programs' code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <toml++/toml.h>

#include "fsv/file_write.h"
#include "fsv_test/temp_folder.h"
#include "launcher/options.h"
#include "options.h"
#include "rex/cvar.h"

namespace {

// Checks that options the launcher writes to a TOML file arrive unchanged in the settings
// registry. Record fills an options object, and the test writes it, loads that file through the
// main program's loader and parses it a second time on its own. Each key that the registry knows
// and that is not in the derived set is then compared. The registry gives text and the parser
// typed nodes, so both sides are first brought to one spelling.
launcher::Options Record() {
  launcher::Options o;
  launcher::MonitorInfo m;
  m.primary = true;
  m.width = 2560;
  m.height = 1440;
  m.work_right = 2560;
  m.work_bottom = 1400;
  o.monitors.push_back(m);
  o.user_language = 3;
  o.display_mode = 2;
  o.launcher_window_width = 1600;
  o.launcher_window_height = 1000;
  o.fsvelvetine_frame_rate = 144;
  o.vsync = false;
  o.native_x_renderer_scaling = 1;
  o.native_x_renderer_antialiasing = 1;
  o.game_toggles[0] = true;
  o.stepped_options[0] = 7;
  // The quote marks and the backslash here, and the # and = in the values below, have a meaning in
  // TOML, so the comparison only holds if the writer quotes and escapes them.
  o.fsvelvetine_highway_folder = "/tmp/High \"ways\"\\x";
  o.fsvelvetine_highway_image = "a#b.png";
  o.keybinds[10] = "Shift+D";
  o.gamepad_remap = "a=b";
  o.mnk_sensitivity = 2.5f;
  return o;
}

// Normalises a value text for comparison: TOML strings unquoted, numbers
// compared by value.
std::string Normal(const toml::node& node) {
  if (node.is_string()) return *node.value<std::string>();
  if (node.is_boolean()) return *node.value<bool>() ? "true" : "false";
  // Integers are taken before the double branch, because toml++ also converts an integer node to
  // double and %.6g would print 1000000 as 1e+06.
  if (node.is_integer()) return std::to_string(*node.value<int64_t>());
  if (auto d = node.value<double>()) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.6g", *d);
    return buf;
  }
  return "?";
}

std::string NormalText(const std::string& text) {
  char* end = nullptr;
  const double d = std::strtod(text.c_str(), &end);
  // strtod also accepts inf, nan and hexadecimal, so the character set leaves such texts as they
  // are. A text of 2.500000 ends up as 2.5, the spelling Normal gives the same number.
  if (end != text.c_str() && *end == 0 && text.find_first_not_of("-0123456789.e+") == std::string::npos) {
    if (text.find_first_of(".e") == std::string::npos) return std::to_string(static_cast<int64_t>(d));
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.6g", d);
    return buf;
  }
  return text;
}

TEST(BothPrograms, MainProgramReadsWhatTheLauncherWrites) {
  const fsvtest::TempFolder temp("fsv-both");
  const std::filesystem::path& dir = temp.path();
  launcher::Options o = Record();
  o.path = dir / "fsvelvetine_options.toml";
  ASSERT_TRUE(o.Write());

  fsvelvetine::LoadLauncherOptions(o.path, dir / "no-plugin.so");

  const toml::table file = toml::parse_file(o.path.string());
  int compared = 0;
  // Settings the main program derives again from several choices after loading.
  const std::set<std::string> derived = {"native_x_renderer_frame_generation", "vblank_follows_display",
                                         "gpu_backend", "present_letterbox", "fsvelvetine_ultrawide"};
  for (const auto& [key, node] : file) {
    const std::string name(key.str());
    if (derived.count(name) || !rex::cvar::HasFlag(name)) continue;
    const auto value = rex::cvar::GetFlagByName(name);
    ASSERT_TRUE(value) << name;
    EXPECT_EQ(NormalText(*value), Normal(node)) << name;
    ++compared;
  }
  // Keys the registry lacks are skipped above, so without this floor the test could pass after
  // comparing nothing.
  EXPECT_GT(compared, 10) << "the main program knows too few of the launcher's keys";
  EXPECT_EQ(*rex::cvar::GetFlagByName("fsvelvetine_frame_rate"), "144");
}

}  // namespace
