#include <gtest/gtest.h>

#include "rex/logging.h"

TEST(Logging, CategoriesAndCapture) {
  EXPECT_EQ(rex::GetLoggerRaw("never_registered"), nullptr);
  rex::RegisterLogCategory("core");
  rex::log::BeginCapture();
  CORE_LOG_INFO("[startup] hello {}", 42);
  REX_LOG_INFO("never_registered", "dropped");
  EXPECT_TRUE(rex::log::CapturedContains("[startup] hello 42"));
  EXPECT_FALSE(rex::log::CapturedContains("dropped"));
  rex::log::EndCapture();
}
