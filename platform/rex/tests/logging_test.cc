/*
 * Checks that log lines reach the in-memory capture and the log files, and that lines are left out
 * where they should be. Both tests work on process-wide logging state (categories, level, open
 * file), so the order of calls within each one matters.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "fsv_test/temp_folder.h"
#include "rex/logging.h"

namespace {
std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace

TEST(Logging, CategoriesAndCapture) {
  // An unregistered category has no logger, which is why the line logged to it below is dropped.
  EXPECT_EQ(rex::GetLoggerRaw("never_registered"), nullptr);
  rex::RegisterLogCategory("core");
  rex::log::BeginCapture();
  CORE_LOG_INFO("[startup] hello {}", 42);
  REX_LOG_INFO("never_registered", "dropped");
  EXPECT_TRUE(rex::log::CapturedContains("[startup] hello 42"));
  EXPECT_FALSE(rex::log::CapturedContains("dropped"));
  rex::log::EndCapture();
}

// A player without a console reads only the log file: what was logged before
// it started (command-line warnings, the configuration file's messages) must
// be in it, at the level in force when it starts, and only once.
TEST(Logging, TheLogFileStartsWithTheLinesLoggedBeforeIt) {
  rex::RegisterLogCategory("core");
  // At this level both early lines pass when they are logged.
  rex::SetLogLevel(spdlog::level::info);
  CORE_LOG_WARN("early warning {}", 1);
  CORE_LOG_INFO("early info {}", 2);
  // Raised after the info line was accepted, so its absence from the first file shows that the
  // level is applied when the file starts.
  rex::SetLogLevel(spdlog::level::warn);
  const fsvtest::TempFolder temp("fsv-logging");
  ASSERT_TRUE(rex::StartFileLogging(temp.path() / "first.log"));
  CORE_LOG_ERROR("after the start {}", 3);
  ASSERT_TRUE(rex::StartFileLogging(temp.path() / "second.log"));
  CORE_LOG_ERROR("in the second file {}", 4);
  // Written out before the files are read back.
  rex::FlushLogs();
  // Puts the level back to info for tests that run later in the process.
  rex::SetLogLevel(spdlog::level::info);

  const std::string first = ReadAll(temp.path() / "first.log");
  EXPECT_NE(first.find("early warning 1"), std::string::npos) << first;
  EXPECT_EQ(first.find("early info 2"), std::string::npos) << "below the level in force:\n" << first;
  EXPECT_LT(first.find("early warning 1"), first.find("after the start 3")) << first;
  const std::string second = ReadAll(temp.path() / "second.log");
  EXPECT_EQ(second.find("early warning 1"), std::string::npos) << "the early lines go to the first file only:\n"
                                                               << second;
  EXPECT_NE(second.find("in the second file 4"), std::string::npos) << second;
}
