// Shared pieces of the profile store tests: a scratch folder, whole-file
// helpers, and reading a TOML file through Python's tomllib for comparison
// with toml++.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>
#include <toml++/toml.h>

#include "fsv/file_write.h"
#include "fsv_test/scoped_env.h"
#include "profile_store/file_rules.h"
#include "profile_store/store.h"
#include "fsv_test/temp_folder.h"

namespace profile_store_test {
namespace fs = std::filesystem;

using ScratchDir = fsvtest::TempFolder;

inline void WriteText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A profile's profile.toml as the store writes it, written as another
// launcher (or an earlier run) left it.
inline bool WriteProfile(const profile_store::Profile& profile) {
  std::error_code ec;
  fs::create_directories(profile.folder, ec);
  return fsv::WriteFileWhole(profile.folder / "profile.toml", profile_store::ProfileFileText(profile)).ok;
}

inline std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A regular file where a folder must go: the way to make writes fail when
// tests run as root.
inline void BlockWithFile(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
  WriteText(p, "in the way\n");
}

inline std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Output of a command (stdout), or "<failed>" when it exits non-zero.
inline std::string RunCapture(const std::string& command) {
  std::string out;
  FILE* f = ::popen(command.c_str(), "r");
  if (!f) return "<failed>";
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
  return ::pclose(f) == 0 ? out : "<failed>";
}

// The file read by Python's tomllib, as JSON.
inline nlohmann::json PythonToml(const fs::path& file) {
  const std::string script =
      "import json,sys,tomllib\n"
      "print(json.dumps(tomllib.load(open(sys.argv[1],'rb')), ensure_ascii=True))\n";
  const std::string out = RunCapture(ShellQuote(FSV_TEST_PYTHON) + " -c " + ShellQuote(script) + " " +
                                     ShellQuote(file.string()));
  if (out == "<failed>") return nlohmann::json("<python could not read the file>");
  return nlohmann::json::parse(out);
}

inline nlohmann::json TomlNodeToJson(const toml::node& n) {
  if (auto t = n.as_table()) {
    nlohmann::json j = nlohmann::json::object();
    for (const auto& [k, v] : *t) j[std::string(k.str())] = TomlNodeToJson(v);
    return j;
  }
  if (auto a = n.as_array()) {
    nlohmann::json j = nlohmann::json::array();
    for (const auto& v : *a) j.push_back(TomlNodeToJson(v));
    return j;
  }
  if (auto s = n.as_string()) return s->get();
  if (auto i = n.as_integer()) return i->get();
  if (auto f = n.as_floating_point()) return f->get();
  if (auto b = n.as_boolean()) return b->get();
  return "<other>";
}

// The file read by toml++, as JSON.
inline nlohmann::json TomlppToml(const fs::path& file) {
  try {
    return TomlNodeToJson(toml::parse_file(file.string()));
  } catch (const toml::parse_error& e) {
    return nlohmann::json(std::string("<toml++: ") + std::string(e.description()) + ">");
  }
}

// Both readers see `expected` in the file.
inline void ExpectTomlReadsAs(const fs::path& file, const nlohmann::json& expected) {
  EXPECT_EQ(TomlppToml(file), expected) << file;
  EXPECT_EQ(PythonToml(file), expected) << file;
}

// Runs `body(i)` in `n` processes at once (as several launchers, or a
// launcher and the game); each child's true ends it with 0. Expects every
// child to succeed. The children wait for the store's locks as long as it
// takes: these runs are about what a change keeps, on a machine as busy as
// it may be, not about how long a lock may be held.
inline void RunInProcesses(int n, const std::function<bool(int)>& body) {
  std::vector<pid_t> children;
  for (int i = 0; i < n; ++i) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      profile_store::SetLockWaitForTesting(std::chrono::minutes(1));
      ::_exit(body(i) ? 0 : 1);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << child;
  }
}

// Makes the next whole-file writes of `target` by this process fail: every
// temporary name they would try next is taken (a file stands there), so a
// write finds no name of its own, as on a full disk. Undone when the object
// goes.
class BlockedWrites {
 public:
  explicit BlockedWrites(const fs::path& target) {
    const std::string first = fsv::TemporaryNameFor(target).string();
    const size_t dash = first.rfind('-');
    const unsigned next = static_cast<unsigned>(std::stoul(first.substr(dash + 1))) + 1;
    for (unsigned n = next; n < next + 256; ++n) {
      planted_.push_back(first.substr(0, dash + 1) + std::to_string(n) + ".tmp");
      std::ofstream(planted_.back()) << "taken";
    }
  }
  ~BlockedWrites() {
    std::error_code ec;
    for (const fs::path& p : planted_) fs::remove(p, ec);
  }
  BlockedWrites(const BlockedWrites&) = delete;
  BlockedWrites& operator=(const BlockedWrites&) = delete;

 private:
  std::vector<fs::path> planted_;
};

// Sets an environment variable for the life of the object.
using ScopedEnv = fsvtest::ScopedEnv;

}  // namespace profile_store_test
