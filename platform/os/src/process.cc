#include "os/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace os {
namespace {

std::mutex g_command_line_mutex;
std::vector<std::string> g_command_line;

void CloseFd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

int OpenPidFd(int pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Child side after fork: only async-signal-safe calls until exec.
[[noreturn]] void RunChild(const char* program, char* const* argv, const char* folder,
                           bool in_job, int go_read, int error_write, pid_t parent) {
  if (in_job) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended between fork and prctl.
    if (::getppid() != parent) _exit(127);
  }
  // Signals the launcher ignores or blocks must not stay so for the game.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (go_read >= 0) {
    char c = 0;
    ssize_t n;
    do {
      n = ::read(go_read, &c, 1);
    } while (n < 0 && errno == EINTR);
    // The parent closed the pipe without resuming: the start was abandoned.
    if (n != 1) _exit(127);
    ::close(go_read);
  }
  if (folder[0] != '\0' && ::chdir(folder) != 0) {
    int err = errno;
    ssize_t w = ::write(error_write, &err, sizeof(err));
    (void)w;
    _exit(127);
  }
  ::execv(program, argv);
  int err = errno;
  ssize_t w = ::write(error_write, &err, sizeof(err));
  (void)w;
  _exit(127);
}

// Reads the exec error a child reported; 0 when exec succeeded (pipe closed).
int ReadExecError(int fd) {
  int err = 0;
  ssize_t n;
  do {
    n = ::read(fd, &err, sizeof(err));
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof(err)) ? err : 0;
}

}  // namespace

Process::~Process() { Close(); }

Process::Process(Process&& other) noexcept { *this = std::move(other); }

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    Close();
    pid_ = other.pid_;
    job_ = other.job_;
    ended_ = other.ended_;
    reaped_ = other.reaped_;
    status_ = other.status_;
    go_fd_ = other.go_fd_;
    error_fd_ = other.error_fd_;
    other.pid_ = -1;
    other.job_ = false;
    other.ended_ = false;
    other.reaped_ = false;
    other.go_fd_ = -1;
    other.error_fd_ = -1;
  }
  return *this;
}

bool Process::Start(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const ProcessStartOptions& options, int* error_code) {
  Close();
  auto fail = [&](int err) {
    if (error_code) *error_code = err;
    return false;
  };
  const std::string program_text = program.string();
  if (::access(program_text.c_str(), X_OK) != 0) return fail(errno);

  std::filesystem::path folder = options.working_folder;
  if (folder.empty()) folder = program.parent_path();
  const std::string folder_text = folder.string();

  // Everything the child needs is built before fork: it must not allocate.
  std::vector<std::string> arg_storage;
  arg_storage.reserve(args.size() + 1);
  arg_storage.push_back(program_text);
  arg_storage.insert(arg_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(arg_storage.size() + 1);
  for (auto& a : arg_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  int error_pipe[2];
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) return fail(errno);
  int go_pipe[2] = {-1, -1};
  if (options.suspended && ::pipe2(go_pipe, O_CLOEXEC) != 0) {
    int err = errno;
    ::close(error_pipe[0]);
    ::close(error_pipe[1]);
    return fail(err);
  }

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    ::close(error_pipe[0]);
    ::close(error_pipe[1]);
    if (go_pipe[0] >= 0) ::close(go_pipe[0]);
    if (go_pipe[1] >= 0) ::close(go_pipe[1]);
    return fail(err);
  }
  if (pid == 0) {
    ::close(error_pipe[0]);
    if (go_pipe[1] >= 0) ::close(go_pipe[1]);
    RunChild(program_text.c_str(), argv.data(), folder_text.c_str(), options.in_job, go_pipe[0],
             error_pipe[1], parent);
  }

  // Both sides set the group, so it is in place whichever runs first.
  if (options.in_job) ::setpgid(pid, pid);
  ::close(error_pipe[1]);
  if (go_pipe[0] >= 0) ::close(go_pipe[0]);
  pid_ = pid;
  job_ = options.in_job;
  ended_ = false;
  reaped_ = false;
  status_ = 0;
  go_fd_ = go_pipe[1];
  error_fd_ = error_pipe[0];

  if (!options.suspended) {
    int err = ReadExecError(error_fd_);
    CloseFd(error_fd_);
    if (err != 0) {
      Reap(true);
      Close();
      return fail(err);
    }
  }
  return true;
}

bool Process::Resume(int* error_code) {
  if (go_fd_ < 0) return valid();
  char c = 'g';
  ssize_t n;
  do {
    n = ::write(go_fd_, &c, 1);
  } while (n < 0 && errno == EINTR);
  CloseFd(go_fd_);
  int err = n == 1 ? ReadExecError(error_fd_) : EPIPE;
  CloseFd(error_fd_);
  if (err != 0) {
    if (error_code) *error_code = err;
    return false;
  }
  return true;
}

bool Process::Reap(bool block) {
  if (pid_ <= 0) return false;
  if (reaped_) return true;
  if (job_) {
    // A job's leader is only looked at, not reaped: while its zombie stays,
    // its process id, and so the group id, cannot be given to anyone else,
    // so killing the group later never reaches a stranger's processes.
    if (ended_) return true;
    siginfo_t info{};
    int r;
    do {
      r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
    } while (r < 0 && errno == EINTR);
    if (r == 0 && info.si_pid == pid_) {
      ended_ = true;
      if (info.si_code == CLD_EXITED)
        status_ = (info.si_status & 0xFF) << 8;
      else
        status_ = (info.si_status & 0x7F) | (info.si_code == CLD_DUMPED ? 0x80 : 0);
      return true;
    }
    if (r < 0 && errno == ECHILD) {
      ended_ = reaped_ = true;
      status_ = 0;
      return true;
    }
    return false;
  }
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    ended_ = reaped_ = true;
    status_ = status;
    return true;
  }
  if (r < 0 && errno == ECHILD) {
    // Reaped elsewhere (a SIGCHLD handler set to ignore): the code is lost.
    ended_ = reaped_ = true;
    status_ = 0;
    return true;
  }
  return false;
}

WaitResult Process::Wait(int timeout_ms) {
  if (pid_ <= 0) return WaitResult::kFailed;
  if (Reap(false)) return WaitResult::kExited;
  if (timeout_ms == 0) return WaitResult::kTimeout;
  if (timeout_ms < 0) return Reap(true) ? WaitResult::kExited : WaitResult::kFailed;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int pidfd = OpenPidFd(pid_);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 5)));
    }
    if (Reap(false)) {
      if (pidfd >= 0) ::close(pidfd);
      return WaitResult::kExited;
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return Reap(false) ? WaitResult::kExited : WaitResult::kTimeout;
}

bool Process::Running() { return pid_ > 0 && !Reap(false); }

bool Process::ExitCode(uint32_t* code) {
  if (pid_ <= 0 || !Reap(false)) return false;
  uint32_t value = 0;
  if (WIFEXITED(status_)) {
    value = static_cast<uint32_t>(WEXITSTATUS(status_));
  } else if (WIFSIGNALED(status_)) {
    value = 128u + static_cast<uint32_t>(WTERMSIG(status_));
  }
  if (code) *code = value;
  return true;
}

bool Process::Kill() {
  if (pid_ <= 0 || reaped_) return false;
  if (job_) return ::kill(-pid_, SIGKILL) == 0 || ::kill(pid_, SIGKILL) == 0;
  if (ended_) return false;
  return ::kill(pid_, SIGKILL) == 0;
}

void Process::CloseJob() {
  if (!job_) return;
  if (pid_ > 0 && !reaped_) {
    // The group outlives its leader while members remain, so kill it even
    // when the leader has ended; the leader is still unreaped (Reap only
    // looks at it while the job is open), so the group id is still ours.
    ::kill(-pid_, SIGKILL);
  }
  job_ = false;
}

void Process::Close() {
  if (pid_ <= 0) {
    CloseFd(go_fd_);
    CloseFd(error_fd_);
    return;
  }
  const bool had_job = job_;
  CloseJob();
  // A suspended child that is never resumed ends on the closed pipe.
  CloseFd(go_fd_);
  CloseFd(error_fd_);
  // A killed job child ends at once; a free child is reaped only if done.
  Reap(had_job);
  pid_ = -1;
  ended_ = false;
  reaped_ = false;
  status_ = 0;
}

std::vector<std::string> SplitCommandLine(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  bool in_arg = false;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      in_arg = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_arg) out.push_back(std::move(current));
      current.clear();
      in_arg = false;
    } else {
      current.push_back(c);
      in_arg = true;
    }
  }
  if (in_arg) out.push_back(std::move(current));
  return out;
}

void SetCommandLine(int argc, char** argv) {
  std::lock_guard lock(g_command_line_mutex);
  g_command_line.assign(argv, argv + argc);
}

std::string CurrentCommandLine() {
  std::lock_guard lock(g_command_line_mutex);
  std::string out;
  for (size_t i = 0; i < g_command_line.size(); ++i) {
    const std::string& a = g_command_line[i];
    if (i > 0) out.push_back(' ');
    const bool quote = i == 0 || a.find_first_of(" \t") != std::string::npos;
    if (quote) out.push_back('"');
    out += a;
    if (quote) out.push_back('"');
  }
  return out;
}

std::filesystem::path FindOnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path || name.empty() || name.find('/') != std::string_view::npos) return {};
  const std::string_view list(path);
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view dir = list.substr(start, end - start);
    if (!dir.empty()) {
      const std::filesystem::path candidate = std::filesystem::path(dir) / name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    start = end + 1;
  }
  return {};
}

}  // namespace os
