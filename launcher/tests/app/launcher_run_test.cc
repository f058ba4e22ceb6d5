// Runs the real launcher program on the test display: it opens its window,
// draws, idles, starts a stand-in game, and closes in order with exit code 0.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "fsv/file_write.h"
#include "os/process.h"

namespace {

struct Folder {
  std::filesystem::path path;
  explicit Folder(const std::string& name) {
    path = std::filesystem::temp_directory_path() / ("fsv_launcher_" + name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    std::filesystem::copy_file(FSV_LAUNCHER_EXE, path / "FS Velvetine Launcher");
    std::ofstream(path / "fsvelvetine_options.toml")
        << "launcher_check_updates = false\nlauncher_ui_fullscreen = false\n";
  }
  ~Folder() { std::filesystem::remove_all(path); }
  std::string Log() const {
    std::string text;
    fsv::ReadFileWhole(path / "logs" / "launcher_001.log", text);
    return text;
  }
};

bool WaitForLine(const Folder& f, const std::string& line, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 50) {
    if (f.Log().find(line) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Lines must appear in this order.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& lines) {
  size_t pos = 0;
  for (const auto& l : lines) {
    const size_t at = text.find(l, pos);
    EXPECT_NE(at, std::string::npos) << "missing or out of order: " << l << "\n" << text;
    if (at == std::string::npos) return;
    pos = at + l.size();
  }
}

uint64_t FramesDrawn(const std::string& text) {
  const std::string key = "closing: ";
  const size_t at = text.find(" frames drawn");
  if (at == std::string::npos) return 0;
  size_t start = text.rfind(key, at);
  return std::stoull(text.substr(start + key.size(), at - start - key.size()));
}

TEST(LauncherRun, StartsDrawsIdlesAndClosesInOrder) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
  Folder f("run");
  os::Process p;
  ASSERT_TRUE(p.Start(f.path / "FS Velvetine Launcher", {"--fullscreen", "--launcher_x=1"}));
  ASSERT_TRUE(WaitForLine(f, "page: Play", 20000)) << f.Log();
  // Idle: after the first frames the loop waits for events, drawing at most
  // about four frames a second.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ::kill(static_cast<pid_t>(p.id()), SIGTERM);  // SDL turns it into a quit event
  ASSERT_EQ(p.Wait(20000), os::WaitResult::kExited);
  uint32_t code = 99;
  ASSERT_TRUE(p.ExitCode(&code));
  EXPECT_EQ(code, 0u);
  const std::string log = f.Log();
  ExpectInOrder(log, {"FS Velvetine Launcher 3.35.1", "folder: ", "arguments: --fullscreen --launcher_x=1",
                      "window ", "OpenGL 3: ", "controllers at the start: ", "page: Play",
                      "closing: the system asked", "] closing\n", "options saved",
                      "frames drawn", "closing: ImGui and OpenGL done", "] closed\n"});
  const uint64_t frames = FramesDrawn(log);
  EXPECT_GT(frames, 0u);
  EXPECT_LT(frames, 31u + 4u * 8u) << "the idle launcher kept drawing";
  // The window state went into the options at closing.
  std::string options;
  ASSERT_TRUE(fsv::ReadFileWhole(f.path / "fsvelvetine_options.toml", options));
  EXPECT_NE(options.find("launcher_ui_width = "), std::string::npos);
  EXPECT_NE(options.find("launcher_check_updates = false"), std::string::npos);
}

}  // namespace
