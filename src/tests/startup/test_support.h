// Small helpers shared by the start-up tests: a temporary folder that is
// removed afterwards, whole-file reads and writes, and a setting that is put
// back when the scope ends.
#pragma once
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "fsv_test/temp_folder.h"
#include "rex/cvar.h"

namespace fsvtest {

using TempDir = TempFolder;

inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteAll(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Sets a registered setting for the scope and restores its text afterwards.
class ScopedSetting {
 public:
  ScopedSetting(const std::string& name, const std::string& value) : name_(name) {
    old_ = rex::cvar::GetFlagByName(name);
    rex::cvar::SetFlagByName(name, value);
  }
  ~ScopedSetting() {
    if (old_) rex::cvar::SetFlagByName(name_, *old_);
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Runs a command and returns its standard output (and its exit status).
inline std::string RunCommand(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  int st = ::pclose(p);
  if (status) *status = st;
  return out;
}

}  // namespace fsvtest
