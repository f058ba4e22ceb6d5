#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <atomic>
#include <regex>
#include <thread>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "fsv/file_write.h"
#include "fsv_test/temp_folder.h"
#include "fsv_test/threads.h"
#include "launcher/log.h"
#include "os/crash_dump.h"
#include "os/message_box.h"

namespace launcher {
namespace {

using fsvtest::TempFolder;

std::set<std::string> Names(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

std::string LogText() {
  std::string text;
  fsv::ReadFileWhole(LogFilePath(), text);
  return text;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(Log, FileNumbers) {
  struct Case {
    const char* name;
    int64_t number;
  } cases[] = {{"launcher_001.log", 1},       {"launcher_7_stall.dmp", 7},
               {"launcher_1234.log", 1234},   {"launcher_abc.log", -1},
               {"launcher_.log", -1},         {"launcher_12", -1},
               {"launcher_1234567890.log", -1}, {"launcher_123456789.log", 123456789},
               {"other_001.log", -1},         {"launcher_5x.log", -1}};
  for (const auto& c : cases) EXPECT_EQ(LogFileNumber(c.name), c.number) << c.name;
}

TEST(Log, NumberingAndPruning) {
  const TempFolder dir("fsv-log-prune");
  uint32_t n = 0;
  FILE* f = OpenNewLogFile(dir / "logs", &n);  // created with its parents
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(n, 1u);

  std::filesystem::remove_all(dir / "logs");
  std::filesystem::create_directories(dir / "logs");
  for (const char* name : {"launcher_005.log", "launcher_007_stall.dmp", "launcher_030.log",
                           "launcher_011.log", "launcher_012_hang.dmp", "launcher_abc.log",
                           "launcher_1234567890.log", "notes.txt"})
    std::ofstream(dir / "logs" / name) << "x";
  f = OpenNewLogFile(dir / "logs", &n);
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(n, 31u);
  EXPECT_EQ(Names(dir / "logs"),
            (std::set<std::string>{"launcher_012_hang.dmp", "launcher_030.log", "launcher_031.log",
                                   "launcher_abc.log", "launcher_1234567890.log", "notes.txt"}));
  std::ofstream(dir / "logs" / "launcher_1234.log") << "x";
  f = OpenNewLogFile(dir / "logs", &n);
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(n, 1235u);
  EXPECT_TRUE(std::filesystem::exists(dir / "logs" / "launcher_1235.log"));

  // A regular file where the folder must go: no log.
  std::ofstream(dir / "blocked") << "x";
  EXPECT_EQ(OpenNewLogFile(dir / "blocked", &n), nullptr);
  std::filesystem::remove_all(dir);
}

TEST(Log, LinesHavePrefixAndErrorBoxIsLogged) {
  const TempFolder dir("fsv-log-lines");
  InitLog(dir);
  ASSERT_FALSE(LogFilePath().empty());
  EXPECT_EQ(LogFilePath(), dir / "logs" / "launcher_001.log");
  std::vector<os::MessageBoxRecord> boxes;
  os::SetMessageBoxHandlerForTests([&](const os::MessageBoxRecord& r) {
    boxes.push_back(r);
    return true;
  });
  Log("hello %d", 5);
  ShowErrorBox("it broke");
  os::SetMessageBoxHandlerForTests(nullptr);
  const std::string text = LogText();
  // "[YYYY-MM-DD hh:mm:ss.mmm] [t<id>] hello 5"
  ASSERT_GE(text.size(), 30u);
  EXPECT_EQ(text[0], '[');
  EXPECT_EQ(text[5], '-');
  EXPECT_EQ(text[20], '.');
  EXPECT_EQ(text.substr(24, 4), "] [t");
  EXPECT_NE(text.find("] hello 5\n"), std::string::npos);
  EXPECT_NE(text.find("] error shown: it broke\n"), std::string::npos);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "FS Velvetine Launcher");
  EXPECT_EQ(boxes[0].kind, os::MessageBoxKind::kError);
  CloseLogForTests();
  std::filesystem::remove_all(dir);
}

constexpr int64_t kS = 1000000000;

TEST(Watchdog, StallHangAndClosingDumpsOncePerKind) {
  const TempFolder dir("fsv-log-watch");
  InitLog(dir);
  std::vector<std::string> dumps;
  WatchdogChecks w;
  w.write_dump = [&](const char* kind) {
    dumps.push_back(kind);
    return WriteDump(kind);
  };
  WatchdogChecks::Inputs in;
  in.has_window = true;
  auto at = [&](double seconds, double loop_mark, double pumped) {
    in.now_ns = static_cast<int64_t>(seconds * kS);
    in.loop_mark_ns = static_cast<int64_t>(loop_mark * kS);
    in.pumped_mark_ns = static_cast<int64_t>(pumped * kS);
    w.Pass(in);
  };
  at(1, 1, 1);
  at(3.5, 1, 3.5);      // 2.5 s: no stall yet
  at(4.5, 1, 4.5);      // 3.5 s: stall, dump
  at(5.0, 1, 5.0);      // still stalled: reported once
  at(5.5, 5.4, 5.5);    // came round again
  at(10, 5.5, 10);      // a second stall: reported without a dump
  at(10.5, 10.4, 10.5);
  // Quiet (an error box, the game): no stall however long.
  in.quiet = true;
  at(30, 10.5, 30);
  in.quiet = false;
  at(30.2, 30.2, 30.2);
  // The window stops taking its events.
  at(36, 36, 30.5);     // hung 5.5 s: reported
  at(38, 38, 30.5);     // not yet 5 s since the report
  at(41, 41, 30.5);     // dump
  at(45, 45, 30.5);     // no second dump
  at(46, 46, 46);       // answers again
  EXPECT_EQ(dumps, (std::vector<std::string>{"stall", "hang"}));

  in.closing = true;
  in.closing_start_ns = 50 * kS;
  at(55, 46, 46);
  at(60.5, 46, 46);
  at(75, 46, 46);
  EXPECT_EQ(dumps, (std::vector<std::string>{"stall", "hang", "closing"}));

  const std::string text = LogText();
  EXPECT_EQ(Count(text, "watchdog: the main loop has not come round for 3 s; writing a dump"), 1u);
  EXPECT_EQ(Count(text, "watchdog: the main loop has not come round for 3 s\n"), 1u);
  EXPECT_EQ(Count(text, "watchdog: launcher_001_stall.dmp written"), 1u);
  EXPECT_EQ(Count(text, "watchdog: the main loop came round again, after 4.4 s"), 1u);
  EXPECT_EQ(Count(text, "watchdog: the window stopped answering"), 1u);
  EXPECT_EQ(Count(text, "watchdog: not answering for 10 s; writing launcher_001_hang.dmp"), 1u);
  EXPECT_EQ(Count(text, "watchdog: the window answers again, after about 15.0 s"), 1u);
  EXPECT_EQ(Count(text, "watchdog: still closing after 10 s; writing launcher_001_closing.dmp"), 1u);
  EXPECT_EQ(Count(text, "watchdog: dump written"), 2u);
  for (const char* kind : {"stall", "hang", "closing"}) {
    std::string dump;
    ASSERT_TRUE(fsv::ReadFileWhole(dir / "logs" / (std::string("launcher_001_") + kind + ".dmp"), dump));
    EXPECT_NE(dump.find(std::string("dump: ") + kind), std::string::npos);
    EXPECT_NE(dump.find("backtrace"), std::string::npos);
  }
  CloseLogForTests();
  std::filesystem::remove_all(dir);
}

TEST(Watchdog, ThreadStartsAndStops) {
  using fsvtest::WaitFor;
  const auto named = [] { return fsvtest::ThreadsNamed("launcher watchdog").size(); };
  const size_t threads = fsvtest::ThreadCount();
  ASSERT_EQ(named(), 0u);
  StartWatchdog(false);
  StartWatchdog(false);  // a second start does nothing
  EXPECT_EQ(fsvtest::ThreadCount(), threads + 1);
  EXPECT_TRUE(WaitFor([&] { return named() == 1; }));
  MarkMainLoop();
  WatchdogClosing();
  StopWatchdog();
  // A joined thread leaves the kernel's list a moment after the join.
  EXPECT_TRUE(WaitFor([&] { return named() == 0 && fsvtest::ThreadCount() == threads; }));
  StopWatchdog();
  StartWatchdog(true);  // and starts again after a stop
  EXPECT_TRUE(WaitFor([&] { return named() == 1; }));
  StopWatchdog();
  EXPECT_TRUE(WaitFor([&] { return named() == 0; }));
}

TEST(CrashHandler, WritesItsDumpAndTheLogLine) {
  const TempFolder dir("fsv-log-crash");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InitLog(dir);
    Log("about to crash");
    ::raise(SIGSEGV);
    _exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // The crash goes on to the handler that was there before: the default
  // action, or a sanitizer's report, which exits with an error or, with
  // abort_on_error, aborts.
  EXPECT_TRUE((WIFSIGNALED(status) && (WTERMSIG(status) == SIGSEGV || WTERMSIG(status) == SIGABRT)) ||
              (WIFEXITED(status) && WEXITSTATUS(status) != 0))
      << status;
  std::string dump, log;
  ASSERT_TRUE(fsv::ReadFileWhole(dir / "logs" / "launcher_001_crash.dmp", dump));
  EXPECT_NE(dump.find("dump: crash"), std::string::npos);
  EXPECT_NE(dump.find("signal: 11 (SEGV)"), std::string::npos);
  EXPECT_NE(dump.find("backtrace"), std::string::npos);
  ASSERT_TRUE(fsv::ReadFileWhole(dir / "logs" / "launcher_001.log", log));
  EXPECT_NE(log.find("crashed: signal 11"), std::string::npos);
  EXPECT_NE(log.find("writing launcher_001_crash.dmp"), std::string::npos);
  std::filesystem::remove_all(dir);
}

// Deep enough to run any thread's stack out: the bound, 4 TiB of frames,
// is never reached.
__attribute__((noinline)) int Recurse(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth > (1 << 30)) return frame[0];
  return Recurse(depth + 1) + frame[0];
}

// A stack overflow on a thread started after the handler was installed:
// without an alternate stack of that thread's own, the kernel could not run
// the handler and the process died without a dump. The log line is written
// without stdio or localtime, and still carries the usual local-time prefix.
TEST(CrashHandler, AStackOverflowOnAnyThreadStillWritesItsDump) {
  const TempFolder dir("fsv-log-overflow");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InitLog(dir);
    Log("about to overflow");
    std::thread([] { Recurse(0); }).join();
    _exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string dump, log;
  ASSERT_TRUE(fsv::ReadFileWhole(dir / "logs" / "launcher_001_crash.dmp", dump)) << "no dump: status " << status;
  EXPECT_NE(dump.find("signal: 11 (SEGV)"), std::string::npos);
  ASSERT_TRUE(fsv::ReadFileWhole(dir / "logs" / "launcher_001.log", log));
  const size_t first = log.find("about to overflow"), crash = log.find("crashed: signal 11");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(crash, std::string::npos);
  const size_t crash_line = log.rfind('\n', crash) + 1;
  const std::string prefix = log.substr(crash_line, crash - crash_line);
  EXPECT_TRUE(std::regex_match(prefix, std::regex(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] \[t\d+\] )")))
      << prefix;
  EXPECT_EQ(prefix.substr(0, 14), log.substr(0, 14)) << "the same local date and hour as the line before";
  std::filesystem::remove_all(dir);
}

// A stall dump is about where the UI thread is stuck, not about the
// watchdog thread that writes it.
TEST(Watchdog, AStallDumpShowsTheUiThreadsStack) {
  const TempFolder dir("fsv-log-stall_stack");
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  std::atomic<pid_t> ui_tid{0};
  std::thread ui([&] {
    os::MarkThreadForDumps();
    ui_tid.store(static_cast<pid_t>(::syscall(SYS_gettid)));
    char c;
    while (::read(pipe_fds[0], &c, 1) < 0 && errno == EINTR) {
    }
  });
  while (ui_tid.load() == 0) std::this_thread::yield();
  const std::string path = (dir / "stall.dmp").string();
  ASSERT_TRUE(os::WriteDumpFile(path.c_str(), "stall", nullptr));
  ASSERT_EQ(::write(pipe_fds[1], "x", 1), 1);
  ui.join();
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  std::string dump;
  ASSERT_TRUE(fsv::ReadFileWhole(path, dump));
  const size_t section = dump.find("backtrace of the UI thread (t" + std::to_string(ui_tid.load()) + "):");
  ASSERT_NE(section, std::string::npos) << dump.substr(0, 2000);
  const size_t next = dump.find("backtrace of the writing thread", section);
  ASSERT_NE(next, std::string::npos);
  const std::string frames = dump.substr(section, next - section);
  // The UI thread sits in read(): its frames say so.
  EXPECT_TRUE(std::regex_search(frames, std::regex(R"(\((__libc_read|__read|read)\+0x)"))) << frames;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace launcher
