// Shared helpers of the game-content tests: a scratch folder, the Python
// fixture builders of tools/fixtures and small file utilities.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fsv_test/temp_folder.h"

namespace content_test {

namespace fs = std::filesystem;

using TempDir = fsvtest::TempFolder;

// Debian's python3 has Pillow and tomllib; fall back to the build's.
inline std::string Python() {
  if (fs::exists("/usr/bin/python3")) return "/usr/bin/python3";
  return FSV_TEST_PYTHON;
}

inline std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

inline fs::path FixtureTool(const std::string& name) {
  return fs::path(FSV_SOURCE_DIR) / "tools" / "fixtures" / name;
}

// Runs a command; returns its exit status and, when asked, its output.
inline int Run(const std::string& command, std::string* output = nullptr) {
  std::string cmd = command + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = ::pclose(p);
  if (output) *output = out;
  if (status != 0) ADD_FAILURE() << command << "\n" << out;
  return status;
}

inline int RunPython(const std::string& script, const std::vector<std::string>& args,
                     std::string* output = nullptr) {
  std::string cmd = Quote(Python()) + " " + Quote(FixtureTool(script).string());
  for (const auto& a : args) cmd += " " + Quote(a);
  return Run(cmd, output);
}

inline std::string ReadText(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void WriteText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << text;
}

// Every regular file below `root`, as "relative path" -> content.
inline std::vector<std::pair<std::string, std::string>> TreeContents(const fs::path& root) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out.emplace_back(fs::relative(e.path(), root).string(), ReadText(e.path()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace content_test
