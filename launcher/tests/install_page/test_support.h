// Scratch folders and the launcher's log for the install and pipelines tests.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fsv/file_write.h"
#include "fsv_test/test_work.h"
#include "launcher/log.h"

namespace launcher::testing {

// A fresh folder under the build tree, named after the test.
inline std::filesystem::path ScratchFolder(const std::string& name) {
  const std::filesystem::path dir = fsvtest::TestWork("install_page_tests") / name;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir);
  return dir;
}

inline void WriteText(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  ASSERT_TRUE(fsv::WriteFileWhole(p, text)) << p;
}

// The launcher's log opened in its own folder for one test; Text() reads it.
class LogCapture {
 public:
  explicit LogCapture(const std::string& name) : dir_(ScratchFolder(name + "_log")) {
    CloseLogForTests();
    InitLog(dir_);
  }
  ~LogCapture() { CloseLogForTests(); }
  std::string Text() const {
    std::string text;
    fsv::ReadFileWhole(LogFilePath(), text);
    return text;
  }
  bool Contains(const std::string& s) const { return Text().find(s) != std::string::npos; }

 private:
  std::filesystem::path dir_;
};

}  // namespace launcher::testing
