#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "fsv/file_write.h"
#include "fsv_test/temp_folder.h"
#include "launcher/game_process.h"
#include "launcher/log.h"
#include "os/message_box.h"

namespace launcher {
namespace {

// Returns what follows the prefix on each matching line, in file order; a file that cannot be
// opened gives an empty list.
std::vector<std::string> Lines(const std::filesystem::path& file, const std::string& prefix) {
  std::vector<std::string> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
  return out;
}

// Signal 0 only probes for the process, and a zombie still answers it, so the state letter in
// /proc decides. The command name may itself hold spaces or parentheses, hence the search for the
// last ')': in "12 (a) b) Z 1" the state is two characters after it. An unreadable stat line
// counts as alive.
bool Alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

// A prefix matches only at the very start of an argument, so the quoted "--launcher_x=1" stays
// because it begins with a quote. The program name goes, and tabs or repeated blanks become one
// space.
TEST(LauncherArguments, DropsLauncherOptionsAndKeepsQuotes) {
  struct Case {
    const char* line;
    std::vector<std::string> prefixes;
    const char* want;
  } cases[] = {
      {"\"/opt/FS Velvetine Launcher\" --fullscreen --launcher_first_run \"--launcher_x=1\" \"a b\"",
       {"--launcher_"}, " --fullscreen \"--launcher_x=1\" \"a b\""},
      {"launcher", {"--launcher_"}, ""},
      {"launcher\t--a\t\t--launcher_update_url=x --b", {"--launcher_"}, " --a --b"},
      {"l --launcher_updated_from=1 --launcher_first_run --keep",
       {"--launcher_updated_from", "--launcher_first_run"}, " --keep"},
  };
  for (const auto& c : cases) EXPECT_EQ(LauncherArgumentsOf(c.line, c.prefixes), c.want) << c.line;
  EXPECT_EQ(ArgumentsText("\"/a b/launcher\" --x"), " --x");
  EXPECT_EQ(ArgumentsText("launcher"), "");
}

// An unclosed quote runs to the end of the line, and the first of two equal options wins.
TEST(LauncherArguments, CommandLineValuesAndEnvironmentFlags) {
  struct Case {
    const char* line;
    const char* want;
  } cases[] = {
      {"l --launcher_update_url=http://127.0.0.1:8/feed --x", "http://127.0.0.1:8/feed"},
      {"l --launcher_update_url=\"http://h/a b\" --x", "http://h/a b"},
      {"l --launcher_update_url=\"http://h/open", "http://h/open"},
      {"l --launcher_update_url=first --launcher_update_url=second", "first"},
      {"l", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CommandLineValue(c.line, "--launcher_update_url="), c.want) << c.line;
  struct Env {
    const char* value;
    bool flag;
  } envs[] = {{"1", true}, {"true", false}, {"01", false}, {"1 ", false}, {"", false}};
  // Only the exact text "1" sets the flag; "01" and "1 " do not.
  for (const auto& e : envs) {
    ::setenv("FSV_TEST_FLAG", e.value, 1);
    EXPECT_EQ(EnvironmentFlag("FSV_TEST_FLAG"), e.flag) << '"' << e.value << '"';
  }
  ::unsetenv("FSV_TEST_FLAG");
  EXPECT_FALSE(EnvironmentFlag("FSV_TEST_FLAG"));
}

class GameProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "game folder");
    program_ = dir_ / "game folder" / "FSVelvetineRecomp";
    std::filesystem::copy_file(FSV_TEST_GAME, program_);
    ::setenv("FSV_FAKE_GAME_OUT", (dir_ / "out.txt").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("FSV_FAKE_GAME_OUT");
    ::unsetenv("FSV_FAKE_GAME_MODE");
  }
  // Must stay declared before dir_, which is initialised from it.
  const fsvtest::TempFolder temp_{"fsv-game"};
  const std::filesystem::path dir_ = temp_.path();
  std::filesystem::path program_;
};

TEST_F(GameProcessTest, StartsWithArgumentsInItsFolderAndReportsTheExitCode) {
  ::setenv("FSV_FAKE_GAME_MODE", "exit:3", 1);
  GameProcess g;
  ASSERT_TRUE(g.Start(program_, " --fullscreen \"a b\" \"--launcher_x=1\""));
  EXPECT_NE(g.id(), 0u);
  EXPECT_TRUE(g.has_job());
  ASSERT_TRUE(g.Wait(10000));
  EXPECT_FALSE(g.running());
  EXPECT_EQ(g.ExitCode(), 3u);
  EXPECT_EQ(Lines(dir_ / "out.txt", "arg="),
            (std::vector<std::string>{"--fullscreen", "a b", "--launcher_x=1"}));
  // The path is made canonical so that a symbolic link in the temporary folder's path does not
  // fail the comparison.
  EXPECT_EQ(Lines(dir_ / "out.txt", "cwd="),
            (std::vector<std::string>{std::filesystem::canonical(dir_ / "game folder").string()}));
}

TEST_F(GameProcessTest, FailedStartShowsTheErrorBox) {
  std::vector<std::string> boxes;
  os::SetMessageBoxHandlerForTests([&](const os::MessageBoxRecord& r) {
    boxes.push_back(r.text);
    return true;
  });
  GameProcess g;
  EXPECT_FALSE(g.Start(dir_ / "missing", ""));
  EXPECT_FALSE(g.valid());
  // Removed before the assertion, which may return early, because the handler refers to the local
  // list.
  os::SetMessageBoxHandlerForTests(nullptr);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "CreateProcess: " + std::to_string(ENOENT));
}

TEST_F(GameProcessTest, GameDiesWithAKilledLauncher) {
  ::setenv("FSV_FAKE_GAME_MODE", "sleep:30000", 1);
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  const pid_t launcher = ::fork();
  ASSERT_GE(launcher, 0);
  if (launcher == 0) {
    ::close(pipefd[0]);
    GameProcess g;
    if (!g.Start(program_, "")) _exit(2);
    const uint32_t id = g.id();
    if (::write(pipefd[1], &id, sizeof(id)) != static_cast<ssize_t>(sizeof(id))) _exit(3);
    ::pause();
    // _exit keeps the forked copy from running the test framework's remaining code.
    _exit(0);
  }
  ::close(pipefd[1]);
  uint32_t game = 0;
  // The parent's write end is closed by now, so a child that exits early yields a short read
  // instead of blocking the test.
  ASSERT_EQ(::read(pipefd[0], &game, sizeof(game)), static_cast<ssize_t>(sizeof(game)));
  ::close(pipefd[0]);
  ASSERT_TRUE(Alive(static_cast<pid_t>(game)));
  ::kill(launcher, SIGKILL);
  ::waitpid(launcher, nullptr, 0);
  bool gone = false;
  // Waits up to 5 s, 500 rounds of 10 ms, as the game's end follows the launcher's with a delay.
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = !Alive(static_cast<pid_t>(game));
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace launcher
