// A scripted HTTP server and UDP responder on 127.0.0.1 (a Python script of
// the fixtures), started by the test and stopped when the object goes. Routes
// are a JSON object rewritten whenever the test likes; every request the
// server saw can be read back.
#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "fsv/file_write.h"

// Gives tests a scratch folder and a Python server process that is steered through two files
// inside it. TestServer writes empty routes, spawns the script with the paths of the routes and
// the log, and reads the HTTP and UDP ports from its standard output. After that SetRoutes
// replaces the routes file and Requests parses the log, with no other channel to the process but
// signals. On destruction the process is stopped first and the folder removed after it.
extern char** environ;

namespace testing_support {

// A fresh folder under the system's temporary folder, removed at the end.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fsv-updates-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so the path is taken from the buffer only after the
    // call.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    // With an error code a failed removal does not throw, which in a destructor would end the
    // program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string FixturePath(const char* name) {
  return std::string(FSV_SOURCE_DIR) + "/tools/fixtures/updates/" + name;
}

// Runs a command line through the shell and returns its exit status.
inline int Shell(const std::string& command) { return std::system(command.c_str()); }

// A single quote cannot be escaped inside single quotes, so it closes the string, adds \' and
// reopens it: it's becomes 'it'\''s'.
inline std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

class TestServer {
 public:
  TestServer() {
    routes_ = folder_.path() / "routes.json";
    log_ = folder_.path() / "log.jsonl";
    // The routes file has to exist before the script is started with its path.
    SetRoutes(nlohmann::json::object());
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string python = FSV_TEST_PYTHON;
    const std::string script = FixturePath("test_server.py");
    const std::string routes = routes_.string();
    const std::string log = log_.string();
    // The arguments point into the named strings above, which must live until the spawn; the null
    // pointer ends the list.
    std::vector<char*> argv = {const_cast<char*>(python.c_str()), const_cast<char*>(script.c_str()),
                               const_cast<char*>(routes.c_str()), const_cast<char*>(log.c_str()),
                               nullptr};
    if (posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start the test server");
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this write end, a child that died silently would leave the read below
    // waiting forever instead of seeing end of file.
    close(fds[1]);
    std::FILE* out = fdopen(fds[0], "r");
    unsigned http = 0, udp = 0;
    if (!out || std::fscanf(out, "%u %u", &http, &udp) != 2) {
      if (out) std::fclose(out);
      throw std::runtime_error("the test server did not start");
    }
    std::fclose(out);
    http_port_ = static_cast<uint16_t>(http);
    udp_port_ = static_cast<uint16_t>(udp);
  }
  ~TestServer() {
    // Signalling pid -1 would reach every process this user may signal. The wait reaps the child
    // before folder_ is removed.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

  void SetRoutes(const nlohmann::json& routes) {
    if (!fsv::WriteFileWhole(routes_, routes.dump())) throw std::runtime_error("cannot write routes");
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(http_port_) + path;
  }
  uint16_t http_port() const { return http_port_; }
  uint16_t udp_port() const { return udp_port_; }

  // Reads the log from the start on each call. A log that cannot be opened gives an empty list; a
  // line that is not valid JSON throws.
  std::vector<nlohmann::json> Requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  // Declared first, so it exists before the paths built from it and is destroyed last.
  TempFolder folder_;
  std::filesystem::path routes_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
  uint16_t http_port_ = 0;
  uint16_t udp_port_ = 0;
};

}  // namespace testing_support
