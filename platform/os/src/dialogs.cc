#include "os/dialogs.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

extern char** environ;

namespace os {
namespace {

struct OpenDialog {
  std::thread thread;
  std::atomic<pid_t> pid{0};
  std::atomic<bool> finished{false};
};

std::mutex g_mutex;
std::list<std::unique_ptr<OpenDialog>> g_dialogs;  // under g_mutex
FileDialogFn g_test_dialog;                          // under g_mutex
FolderDialogFn g_test_folder_dialog;                 // under g_mutex
std::string g_program;                               // under g_mutex

// A program that exits without CloseFileDialogs still ends its choosers and
// joins their threads (a joinable thread destroyed at exit would abort).
struct CloseAtExit {
  ~CloseAtExit() { CloseFileDialogs(); }
} g_close_at_exit;

// The chooser program: a test's, else "zenity" from PATH; empty when absent.
std::string FindChooser() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_program.empty()) return g_program;
  }
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string list(path);
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const std::string dir = list.substr(start, end - start);
    if (!dir.empty()) {
      const std::string candidate = dir + "/zenity";
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    start = end + 1;
  }
  return {};
}

// Splits the chooser's output into paths (one a line).
std::vector<std::string> OutputPaths(const std::string& out) {
  std::vector<std::string> paths;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) paths.push_back(std::move(line));
    start = end + 1;
  }
  return paths;
}

// Runs the chooser with argument vectors (no shell, so no name or pattern
// can change the command) and reports its answer.
void RunChooser(OpenDialog* dialog, std::string program, std::vector<std::string> args,
                DialogFileCallback callback, void* userdata) {
  int out[2];
  bool ok = ::pipe2(out, O_CLOEXEC) == 0;
  pid_t pid = 0;
  if (ok) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ok = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (!ok) ::close(out[0]);
  }
  if (!ok) {
    callback(userdata, nullptr, -1);
    dialog->finished = true;
    return;
  }
  dialog->pid = pid;
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
      if (text.size() > (1u << 20)) break;  // no chooser answers with a megabyte
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  dialog->pid = 0;
  // zenity: 0 chosen, 1 cancelled (or closed), anything else failed.
  const bool exited = WIFEXITED(status);
  const int code = exited ? WEXITSTATUS(status) : -1;
  if (exited && code == 0) {
    const std::vector<std::string> paths = OutputPaths(text);
    std::vector<const char*> list;
    for (const std::string& p : paths) list.push_back(p.c_str());
    list.push_back(nullptr);
    callback(userdata, list.data(), paths.empty() ? -1 : 0);
  } else if ((exited && code == 1) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)) {
    const char* none[1] = {nullptr};
    callback(userdata, none, -1);
  } else {
    callback(userdata, nullptr, -1);
  }
  dialog->finished = true;
}

// Joins the threads of dialogs that have answered. Caller holds g_mutex.
void JoinFinished() {
  for (auto it = g_dialogs.begin(); it != g_dialogs.end();) {
    if ((*it)->finished) {
      if ((*it)->thread.joinable()) (*it)->thread.join();
      it = g_dialogs.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

std::vector<std::string> ZenityArguments(const std::vector<DialogFilter>& filters, const char* default_location,
                                         bool allow_many) {
  std::vector<std::string> args{"--file-selection", "--title=FS Velvetine Launcher"};
  if (allow_many) {
    args.push_back("--multiple");
    args.push_back("--separator=\n");
  }
  if (default_location && *default_location) args.push_back(std::string("--filename=") + default_location);
  for (const DialogFilter& f : filters) {
    std::string spec = f.name + " |";
    size_t start = 0;
    while (start <= f.pattern.size()) {
      size_t end = f.pattern.find(';', start);
      if (end == std::string::npos) end = f.pattern.size();
      const std::string ext = f.pattern.substr(start, end - start);
      if (!ext.empty()) {
        // Both letter cases: zenity's patterns are case-sensitive.
        std::string lower = ext, upper = ext;
        for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
        spec += " *." + lower;
        if (upper != lower) spec += " *." + upper;
      }
      start = end + 1;
    }
    args.push_back("--file-filter=" + spec);
  }
  return args;
}

namespace {

// Starts the chooser with these arguments on a thread of its own; without a
// chooser the callback reports the failure at once.
void StartChooser(std::vector<std::string> args, DialogFileCallback callback, void* userdata) {
  const std::string program = FindChooser();
  if (program.empty()) {
    callback(userdata, nullptr, -1);
    return;
  }
  auto dialog = std::make_unique<OpenDialog>();
  OpenDialog* raw = dialog.get();
  std::lock_guard<std::mutex> lock(g_mutex);
  raw->thread = std::thread(RunChooser, raw, program, std::move(args), callback, userdata);
  g_dialogs.push_back(std::move(dialog));
}

}  // namespace

std::vector<std::string> ZenityFolderArguments(const char* default_location, bool allow_many) {
  std::vector<std::string> args{"--file-selection", "--directory", "--title=FS Velvetine Launcher"};
  if (allow_many) {
    args.push_back("--multiple");
    args.push_back("--separator=\n");
  }
  if (default_location && *default_location) {
    // A trailing separator makes the chooser open inside the folder.
    std::string location = default_location;
    if (location.back() != '/') location += '/';
    args.push_back("--filename=" + location);
  }
  return args;
}

void ShowOpenFileDialog(DialogFileCallback callback, void* userdata, void* /*parent_window*/,
                        const std::vector<DialogFilter>& filters, const char* default_location, bool allow_many) {
  if (!callback) return;
  FileDialogFn test;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    JoinFinished();
    test = g_test_dialog;
  }
  if (test) {
    test(callback, userdata, filters, default_location, allow_many);
    return;
  }
  StartChooser(ZenityArguments(filters, default_location, allow_many), callback, userdata);
}

void ShowOpenFolderDialog(DialogFileCallback callback, void* userdata, void* /*parent_window*/,
                          const char* default_location, bool allow_many) {
  if (!callback) return;
  FolderDialogFn test;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    JoinFinished();
    test = g_test_folder_dialog;
  }
  if (test) {
    test(callback, userdata, default_location, allow_many);
    return;
  }
  StartChooser(ZenityFolderArguments(default_location, allow_many), callback, userdata);
}

void CloseFileDialogs() {
  std::list<std::unique_ptr<OpenDialog>> dialogs;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    dialogs.swap(g_dialogs);
  }
  for (auto& d : dialogs) {
    const pid_t pid = d->pid.load();
    if (pid > 0 && !d->finished) ::kill(pid, SIGTERM);
  }
  for (auto& d : dialogs)
    if (d->thread.joinable()) d->thread.join();
}

void SetFileDialogForTesting(FileDialogFn fn) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_test_dialog = std::move(fn);
}

void SetFolderDialogForTesting(FolderDialogFn fn) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_test_folder_dialog = std::move(fn);
}

void SetDialogProgramForTesting(const std::string& program) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_program = program;
}

}  // namespace os
