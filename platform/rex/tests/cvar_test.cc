/*
 * Checks the settings registry through four settings of its own and two of the runtime's. Text
 * goes in by name, from a command line or from configuration text, and the tests read it back
 * through the typed variables, by name or by query. They cover which texts each type takes, what
 * is reported when one is refused, and how values wait for settings not yet registered. The
 * registry is shared by the whole process, so values stay from one test to the next unless a test
 * sets them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "rex/cvar.h"
#include "rex/cvar_var.h"

namespace {

// Registered before main runs, so the tests find these four settings in place. A test that depends
// on a starting value sets it first.
rex::cvar::Var<bool> test_bool("rextest_bool", "Test", "a bool", false);
rex::cvar::Var<int32_t> test_int("rextest_int", "Test", "an int", 7);
rex::cvar::Var<double> test_double("rextest_double", "Test", "a double", 0.85);
rex::cvar::Var<std::string> test_text("rextest_text", "Test", "a text", "auto");

// The rows run in order on the same settings, so a refused text must leave the value of the row
// before: 2147483648 is out of range and 2147483647 stays. Accepted does not mean understood:
// "TRUE" is taken but gives false, and "12abc" gives 12.
TEST(CvarTextForms, AcceptRefuseFormat) {
  struct Case {
    const char* name;
    const char* text;
    bool accepted;
    const char* after;
  } cases[] = {
      {"rextest_bool", "true", true, "true"},    {"rextest_bool", "yes", true, "true"},
      {"rextest_bool", "1", true, "true"},       {"rextest_bool", "TRUE", true, "false"},
      {"rextest_bool", "", true, "false"},       {"rextest_int", "12abc", true, "12"},
      {"rextest_int", "-5", true, "-5"},         {"rextest_int", "+5", false, "-5"},
      {"rextest_int", " 5", false, "-5"},        {"rextest_int", "", false, "-5"},
      {"rextest_int", "-", false, "-5"},         {"rextest_int", "2147483647", true, "2147483647"},
      {"rextest_int", "2147483648", false, "2147483647"},
      {"rextest_int", "-2147483648", true, "-2147483648"},
      {"rextest_int", "-2147483649", false, "-2147483648"},
      {"rextest_double", "1.5", true, "1.500000"}, {"rextest_double", "1.5x", false, "1.500000"},
      {"rextest_double", " 2", true, "2.000000"},  {"rextest_double", "", false, "2.000000"},
      {"rextest_double", "-1", true, "-1.000000"}, {"rextest_text", " a b ", true, " a b "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rex::cvar::SetFlagByName(c.name, c.text), c.accepted) << c.name << " " << c.text;
    // The question mark stands for a setting that is not found, which an empty text could not
    // show.
    EXPECT_EQ(rex::cvar::GetFlagByName(c.name).value_or("?"), c.after) << c.name << " " << c.text;
  }
  // The default is still 0.85, although the rows left the value at -1.
  EXPECT_EQ(rex::cvar::DescribeFlag("rextest_double")->default_value, "0.850000");
  EXPECT_FALSE(rex::cvar::SetFlagByName("rextest_missing", "1"));
}

TEST(CvarRegistry, CommandLineConfigAndQuery) {
  // A bare --rextest_bool means true. The word without dashes is kept as positional, and the
  // unknown setting is listed rather than stopping the parse.
  auto cl = rex::cvar::ParseCommandLine({"--rextest_int=42", "game.iso", "--rextest_unknown=1", "--rextest_bool"});
  EXPECT_EQ(*test_int, 42);
  EXPECT_TRUE(*test_bool);
  ASSERT_EQ(cl.positional.size(), 1u);
  ASSERT_EQ(cl.unknown.size(), 1u);
  std::string error;
  // Covers an escaped quote, a whole number for a double, and later_flag, which no setting has
  // claimed yet and which still must not fail the load.
  ASSERT_TRUE(rex::cvar::LoadConfigText("[Test]\nrextest_text = \"x\\\"y\"\nrextest_double = 3\n"
                                        "later_flag = 9\n",
                                        &error))
      << error;
  EXPECT_EQ(test_text.get(), "x\"y");
  EXPECT_EQ(*test_double, 3.0);
  EXPECT_EQ(rex::cvar::Query<int32_t>("rextest_int").value(), 42);
  EXPECT_EQ(rex::cvar::Query<std::string>("rextest_text").value(), "x\"y");
  {
    // A value read before its setting registers is applied on registration.
    rex::cvar::Var<int32_t> later("later_flag", "Test", "late", 1);
    EXPECT_EQ(*later, 9);
  }
  // Leaving the block destroyed the variable, which takes its setting out of the registry again.
  EXPECT_FALSE(rex::cvar::HasFlag("later_flag"));
  EXPECT_FALSE(rex::cvar::LoadConfigText("= broken", &error));
  EXPECT_FALSE(error.empty());
}

// A configuration that is a named pipe or a link to /dev/zero is refused
// with the reason, without waiting or reading without end.
TEST(CvarRegistry, SpecialConfigFilesAreRefused) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("rex-cvar-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  ASSERT_EQ(::mkfifo((dir / "pipe.toml").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero.toml");
  struct Case {
    const char* name;
    const char* reason;
  } cases[] = {{"pipe.toml", "is not a regular file (a named pipe)"},
               {"zero.toml", "is not a regular file (a device)"}};
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(rex::cvar::LoadConfig(dir / c.name, &error)) << c.name;
    // The reason for the link names the device behind it, so the check has to follow links before
    // it decides.
    EXPECT_EQ(error, (dir / c.name).string() + ": " + c.reason);
  }
  std::filesystem::remove_all(dir);
}

TEST(CvarRegistry, ChangeCountGrowsWhenAValueIsTaken) {
  // Only differences are compared, because the count already includes changes made by other tests.
  uint64_t before = rex::cvar::ChangeCount();
  ASSERT_TRUE(rex::cvar::SetFlagByName("rextest_int", "5"));
  EXPECT_GT(rex::cvar::ChangeCount(), before);
  before = rex::cvar::ChangeCount();
  EXPECT_FALSE(rex::cvar::SetFlagByName("rextest_int", "five"));
  EXPECT_FALSE(rex::cvar::SetFlagByName("rextest_missing", "1"));
  EXPECT_EQ(rex::cvar::ChangeCount(), before) << "refused values change nothing";
  ASSERT_TRUE(rex::cvar::LoadConfigText("rextest_int = 6\n"));
  EXPECT_GT(rex::cvar::ChangeCount(), before) << "values from a configuration file count too";
}

// A value a setting does not accept is named, as the file has it, so the
// caller can tell the player; the setting keeps its value. Unknown keys are
// kept for later registration, not refused.
TEST(CvarRegistry, ConfigValuesASettingRefusesAreReported) {
  // Known values first, so the checks below can tell a kept value from one that was taken.
  ASSERT_TRUE(rex::cvar::SetFlagByName("rextest_int", "7"));
  ASSERT_TRUE(rex::cvar::SetFlagByName("rextest_double", "1"));
  std::vector<std::string> refused;
  std::string error;
  ASSERT_TRUE(rex::cvar::LoadConfigText("rextest_int = \"wide\"\n[Test]\nrextest_double = \"x\"\n"
                                        "rextest_text = \"kept\"\nrextest_not_registered = 2\n",
                                        &error, &refused))
      << error;
  // Sorted so that the test does not depend on the order of the reports. An entry holds the key
  // and the quoted value, without its section, and the unregistered key must not be among them.
  std::sort(refused.begin(), refused.end());
  EXPECT_EQ(refused, (std::vector<std::string>{"rextest_double = \"x\"", "rextest_int = \"wide\""}));
  EXPECT_EQ(*test_int, 7);
  EXPECT_EQ(*test_double, 1.0);
  EXPECT_EQ(test_text.get(), "kept");
}

// The runtime's display settings that the game's frame pacing reads: present
// with their defaults, described for players, and set as any other setting.
TEST(RuntimeSettings, DisplayRateSettings) {
  auto vsync = rex::cvar::DescribeFlag("vsync");
  ASSERT_TRUE(vsync.has_value());
  EXPECT_EQ(vsync->category, "Display");
  EXPECT_FALSE(vsync->description.empty());
  // Compares the optional itself, so a missing setting fails the check instead of being read.
  EXPECT_EQ(rex::cvar::Query<bool>("vsync"), true);
  EXPECT_EQ(rex::cvar::Query<double>("video_mode_refresh_rate"), 60.0);
  ASSERT_TRUE(rex::cvar::SetFlagByName("vsync", "false"));
  EXPECT_EQ(rex::cvar::Query<bool>("vsync"), false);
  // Puts the default back for whatever runs later in this process.
  ASSERT_TRUE(rex::cvar::SetFlagByName("vsync", "true"));
}

}  // namespace
