#include "os/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "fsv_test/temp_folder.h"

namespace {

using fsvtest::TempFolder;

// A process counts as alive while it exists and is not a zombie (an orphan's
// zombie lingers until whatever reaps orphans here gets to it).
bool ProcessAlive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

TEST(Process, ExitCodesAndArguments) {
  struct Case {
    const char* script;
    uint32_t code;
  } cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -SEGV $$", 128 + SIGSEGV},
  };
  for (const auto& c : cases) {
    os::Process p;
    ASSERT_TRUE(p.Start("/bin/sh", {"-c", c.script})) << c.script;
    EXPECT_EQ(p.Wait(10000), os::WaitResult::kExited) << c.script;
    uint32_t code = 999;
    ASSERT_TRUE(p.ExitCode(&code)) << c.script;
    EXPECT_EQ(code, c.code) << c.script;
  }
}

TEST(Process, WorkingFolderAndArgumentsPassedWhole) {
  const TempFolder dir("fsv-process-cwd");
  os::Process p;
  // The default current folder is the program's own folder; here it is set.
  os::ProcessStartOptions opt;
  opt.working_folder = dir;
  ASSERT_TRUE(p.Start("/bin/sh", {"-c", "pwd > out.txt; printf '%s|' \"$@\" >> out.txt", "x",
                                  "a b", "\"q\""},
                      opt));
  ASSERT_EQ(p.Wait(10000), os::WaitResult::kExited);
  std::ifstream in(dir / "out.txt");
  std::string cwd, args;
  std::getline(in, cwd);
  std::getline(in, args);
  EXPECT_EQ(std::filesystem::path(cwd), std::filesystem::canonical(dir));
  EXPECT_EQ(args, "a b|\"q\"|");
  std::filesystem::remove_all(dir);
}

TEST(Process, MissingOrNotExecutableProgramFails) {
  const TempFolder dir("fsv-process-missing");
  std::ofstream(dir / "plain.txt") << "not a program";
  for (auto path : {dir / "absent", dir / "plain.txt"}) {
    os::Process p;
    int err = 0;
    EXPECT_FALSE(p.Start(path, {}, {}, &err)) << path;
    EXPECT_NE(err, 0) << path;
    EXPECT_FALSE(p.valid());
  }
  std::filesystem::remove_all(dir);
}

TEST(Process, SuspendedChildRunsOnlyAfterResume) {
  const TempFolder dir("fsv-process-suspend");
  os::Process p;
  os::ProcessStartOptions opt;
  opt.suspended = true;
  opt.working_folder = dir;
  ASSERT_TRUE(p.Start("/bin/sh", {"-c", "echo ran > ran.txt"}, opt));
  EXPECT_TRUE(p.suspended());
  EXPECT_EQ(p.Wait(200), os::WaitResult::kTimeout);
  EXPECT_FALSE(std::filesystem::exists(dir / "ran.txt"));
  ASSERT_TRUE(p.Resume());
  ASSERT_EQ(p.Wait(10000), os::WaitResult::kExited);
  EXPECT_TRUE(std::filesystem::exists(dir / "ran.txt"));
  std::filesystem::remove_all(dir);
}

TEST(Process, WaitTimesOutThenKillEndsIt) {
  os::Process p;
  ASSERT_TRUE(p.Start("/bin/sleep", {"30"}));
  EXPECT_TRUE(p.Running());
  EXPECT_EQ(p.Wait(50), os::WaitResult::kTimeout);
  uint32_t code = 0;
  EXPECT_FALSE(p.ExitCode(&code));
  EXPECT_TRUE(p.Kill());
  EXPECT_EQ(p.Wait(10000), os::WaitResult::kExited);
  ASSERT_TRUE(p.ExitCode(&code));
  EXPECT_EQ(code, 128u + SIGKILL);
}

TEST(Process, ClosingTheJobKillsTheWholeGroup) {
  const TempFolder dir("fsv-process-group");
  pid_t leader = 0;
  {
    os::Process p;
    os::ProcessStartOptions opt;
    opt.working_folder = dir;
    // The grandchild writes its pid so the test can watch it die with the job.
    ASSERT_TRUE(p.Start("/bin/sh", {"-c", "sleep 30 & echo $! > child.txt; wait"}, opt));
    leader = static_cast<pid_t>(p.id());
    for (int i = 0; i < 500 && !std::filesystem::exists(dir / "child.txt"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }  // destructor closes the job
  pid_t grandchild = 0;
  std::ifstream(dir / "child.txt") >> grandchild;
  ASSERT_GT(grandchild, 0);
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = !ProcessAlive(grandchild);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
  EXPECT_FALSE(ProcessAlive(leader));
  std::filesystem::remove_all(dir);
}

// Once the leader has ended and its end was read, the group must still be
// ours when the job closes: the leader stays unreaped until then, so its id
// (the group's) cannot have gone to another process.
TEST(Process, AnEndedLeaderStaysUnreapedUntilItsGroupIsKilled) {
  const TempFolder dir("fsv-process-unreaped");
  os::Process p;
  os::ProcessStartOptions opt;
  opt.working_folder = dir;
  ASSERT_TRUE(p.Start("/bin/sh", {"-c", "sleep 30 & echo $! > child.txt; exit 3"}, opt));
  const pid_t leader = static_cast<pid_t>(p.id());
  ASSERT_EQ(p.Wait(-1), os::WaitResult::kExited);
  uint32_t code = 0;
  ASSERT_TRUE(p.ExitCode(&code));
  EXPECT_EQ(code, 3u);
  pid_t grandchild = 0;
  std::ifstream(dir / "child.txt") >> grandchild;
  ASSERT_GT(grandchild, 0);
  // The leader is a zombie still: its id and group cannot be reused.
  EXPECT_EQ(::kill(leader, 0), 0);
  EXPECT_FALSE(ProcessAlive(leader));
  EXPECT_TRUE(ProcessAlive(grandchild));
  EXPECT_EQ(::getpgid(grandchild), leader);
  p.Close();
  // Killed with the group, and the leader reaped.
  siginfo_t info{};
  EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(leader), &info, WEXITED | WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = !ProcessAlive(grandchild);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
  std::filesystem::remove_all(dir);
}

TEST(Process, JobChildDiesWhenItsStarterIsKilled) {
  // A middle process starts a job child, then is killed with SIGKILL: the
  // child must end too, as a game ends with a killed launcher.
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  pid_t middle = ::fork();
  ASSERT_GE(middle, 0);
  if (middle == 0) {
    ::close(pipefd[0]);
    os::Process p;
    if (!p.Start("/bin/sleep", {"30"})) _exit(2);
    uint32_t id = p.id();
    if (::write(pipefd[1], &id, sizeof(id)) != sizeof(id)) _exit(3);
    ::pause();
    _exit(0);
  }
  ::close(pipefd[1]);
  uint32_t child = 0;
  ASSERT_EQ(::read(pipefd[0], &child, sizeof(child)), static_cast<ssize_t>(sizeof(child)));
  ::close(pipefd[0]);
  ASSERT_TRUE(ProcessAlive(static_cast<pid_t>(child)));
  ::kill(middle, SIGKILL);
  ::waitpid(middle, nullptr, 0);
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    // The orphan is reaped by init (or a subreaper); kill(0) fails once gone.
    gone = !ProcessAlive(static_cast<pid_t>(child));
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

TEST(Process, SplitCommandLineRoundTrip) {
  struct Case {
    const char* text;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {" --a  --b\t--c ", {"--a", "--b", "--c"}},
      {"\"a b\" c", {"a b", "c"}},
      {"--x=\"1 2\"", {"--x=1 2"}},
      {"\"\"", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(os::SplitCommandLine(c.text), c.args) << c.text;

  const char* argv[] = {"/opt/fs launcher", "--fullscreen", "with blank", "x"};
  os::SetCommandLine(4, const_cast<char**>(argv));
  EXPECT_EQ(os::CurrentCommandLine(), "\"/opt/fs launcher\" --fullscreen \"with blank\" x");
  EXPECT_EQ(os::SplitCommandLine(os::CurrentCommandLine()),
            (std::vector<std::string>{"/opt/fs launcher", "--fullscreen", "with blank", "x"}));
}

}  // namespace
