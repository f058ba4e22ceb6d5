/*
 * Runs each file or folder dialog on its own thread, which tries the choosers in turn and reports
 * through the callback. The Show functions turn the choice into a Request holding every chooser's
 * form of it, and StartChoosers hands that to RunChoosers. RunProgram spawns a chooser, reads its
 * output through a pipe and translates its exit status into a Reply. Open dialogs sit in g_dialogs
 * under g_mutex; finished ones are joined when the next dialog opens, the others by
 * CloseFileDialogs, which also runs at program exit.
 */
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

#include "os/process.h"
#include "portal_chooser.h"

extern char** environ;

namespace os {
namespace {

constexpr const char* kDialogTitle = "FS Velvetine Launcher";

// Shared by the dialog's thread and CloseFileDialogs, hence the atomics. pid is 0 while no chooser
// program runs. The thread keeps a raw pointer to this object, so it must live on the heap until
// the thread is joined.
struct OpenDialog {
  std::thread thread;
  std::atomic<pid_t> pid{0};
  std::atomic<bool> stop{false};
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
  // g_close_at_exit is defined after the mutex and the list, so it is destroyed before them and
  // can still use both.
  ~CloseAtExit() { CloseFileDialogs(); }
} g_close_at_exit;

std::string TestProgram() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_program;
}

// Splits the chooser's output into paths (one a line).
std::vector<std::string> OutputPaths(const std::string& out) {
  std::vector<std::string> paths;
  size_t start = 0;
  // A last line without a line end counts too, and empty lines are dropped: "/a\r\n\n/b" gives
  // "/a" and "/b".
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

// What one chooser answered.
enum class Reply { kMissing, kChosen, kCancelled, kFailed };
struct ChooserAnswer {
  // The starting value counts as unanswered, so a chooser that is not on PATH simply passes the
  // turn on.
  Reply reply = Reply::kMissing;
  std::vector<std::string> paths;
};

// Runs a chooser program with argument vectors (no shell, so no name or
// pattern can change the command). zenity and kdialog both answer 0 with
// the paths, one a line, and 1 when cancelled.
ChooserAnswer RunProgram(OpenDialog* dialog, std::string program, std::vector<std::string> args) {
  int out[2];
  // Close-on-exec keeps both pipe ends out of other children; the copy that dup2 puts on
  // descriptor 1 lacks the flag, so the chooser can write to it.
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
    // posix_spawn does not search PATH, so the program must come as a path. It returns the error
    // number itself, 0 meaning started.
    ok = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (!ok) ::close(out[0]);
  }
  if (!ok) return {Reply::kMissing, {}};
  // The pid is published before stop is read, while CloseFileDialogs sets stop before it reads the
  // pid. Whichever way the two interleave, at least one side sees the other and sends SIGTERM.
  dialog->pid = pid;
  // Closed while it started: it ends at once.
  if (dialog->stop) ::kill(pid, SIGTERM);
  std::string text;
  char buf[4096];
  // Reads until the chooser closes its output. End of file can arrive because the parent's own
  // write end was closed after the spawn.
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
  // Once reaped, the number may be reused by the system, so CloseFileDialogs must no longer find
  // it here.
  dialog->pid = 0;
  const bool exited = WIFEXITED(status);
  const int code = exited ? WEXITSTATUS(status) : -1;
  if (exited && code == 0) return {Reply::kChosen, OutputPaths(text)};
  // SIGTERM is what closing a dialog sends, so an end by that signal counts as a cancel and not as
  // a failure.
  if ((exited && code == 1) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)) return {Reply::kCancelled, {}};
  // 127: the shell could not run it; like a chooser that is not there.
  return {exited && code == 127 ? Reply::kMissing : Reply::kFailed, {}};
}

// The ways of asking, for one dialog.
struct Request {
  // The argument lists are built on the calling thread and owned here, so they do not depend on
  // the caller's filters or strings once the Show call has returned.
  std::vector<std::string> zenity;
  std::vector<std::string> kdialog;
  portal::Choice portal;
};

// The desktop's choosers in turn, until one answers: zenity, the file-chooser
// portal over D-Bus, kdialog. With a test's program, that one alone.
void RunChoosers(OpenDialog* dialog, Request request, DialogFileCallback callback, void* userdata) {
  ChooserAnswer answer;
  // Both a missing and a failed chooser pass the turn on; a choice, a cancel or a closed dialog
  // ends the search.
  auto unanswered = [&] { return (answer.reply == Reply::kMissing || answer.reply == Reply::kFailed) && !dialog->stop; };
  const std::string test_program = TestProgram();
  if (!test_program.empty()) {
    // The test program gets zenity's arguments, for folder dialogs as well.
    answer = RunProgram(dialog, test_program, request.zenity);
  } else {
    if (const std::string zenity = FindOnPath("zenity").string(); !zenity.empty())
      answer = RunProgram(dialog, zenity, request.zenity);
    if (unanswered()) {
      const portal::Answer a = portal::Choose(request.portal, dialog->stop);
      switch (a.outcome) {
        case portal::Outcome::kChosen: answer = {Reply::kChosen, a.paths}; break;
        case portal::Outcome::kCancelled: answer = {Reply::kCancelled, {}}; break;
        case portal::Outcome::kFailed: answer = {Reply::kFailed, {}}; break;
        // An unavailable portal leaves the earlier answer as it was, so a failed zenity still
        // counts as failed.
        case portal::Outcome::kUnavailable: break;
      }
    }
    if (unanswered())
      if (const std::string kdialog = FindOnPath("kdialog").string(); !kdialog.empty())
        answer = RunProgram(dialog, kdialog, request.kdialog);
  }
  // Closing turns a missing or failed answer into a cancel, but a choice already made is still
  // delivered.
  if (dialog->stop && answer.reply != Reply::kChosen) answer.reply = Reply::kCancelled;
  if (answer.reply == Reply::kChosen) {
    // The pointers refer to the strings in answer.paths, so the list is valid only during the
    // callback. Two paths give three entries, the last one null.
    std::vector<const char*> list;
    for (const std::string& p : answer.paths) list.push_back(p.c_str());
    list.push_back(nullptr);
    callback(userdata, list.data(), answer.paths.empty() ? -1 : 0);
  } else if (answer.reply == Reply::kCancelled) {
    const char* none[1] = {nullptr};
    callback(userdata, none, -1);
  } else {
    callback(userdata, nullptr, -1);
  }
  // Set after the callback has returned. A callback that opens another dialog runs JoinFinished on
  // this same thread, which must not find its own dialog finished and try to join itself.
  dialog->finished = true;
}

// Joins the threads of dialogs that have answered. Caller holds g_mutex.
void JoinFinished() {
  for (auto it = g_dialogs.begin(); it != g_dialogs.end();) {
    if ((*it)->finished) {
      // Joining under g_mutex cannot deadlock: setting finished is the thread's last step, and it
      // takes no lock after that.
      if ((*it)->thread.joinable()) (*it)->thread.join();
      it = g_dialogs.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

std::vector<std::string> FilterGlobs(const DialogFilter& filter) {
  std::vector<std::string> globs;
  size_t start = 0;
  // "iso;;001" gives "*.iso", "*.ISO" and "*.001": the empty part is skipped, and a part without
  // letters is added once. An empty pattern gives no globs.
  while (start <= filter.pattern.size()) {
    size_t end = filter.pattern.find(';', start);
    if (end == std::string::npos) end = filter.pattern.size();
    std::string lower = filter.pattern.substr(start, end - start), upper = lower;
    // Both letter cases: the choosers' patterns are case-sensitive.
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    if (!lower.empty()) {
      globs.push_back("*." + lower);
      if (upper != lower) globs.push_back("*." + upper);
    }
    start = end + 1;
  }
  return globs;
}

std::vector<std::string> ZenityArguments(const std::vector<DialogFilter>& filters, const char* default_location,
                                         bool allow_many) {
  std::vector<std::string> args{"--file-selection", std::string("--title=") + kDialogTitle};
  if (allow_many) {
    args.push_back("--multiple");
    // OutputPaths splits at line ends, whereas zenity by default joins several paths with "|".
    args.push_back("--separator=\n");
  }
  if (default_location && *default_location) args.push_back(std::string("--filename=") + default_location);
  for (const DialogFilter& f : filters) {
    // A filter named "Disc" with pattern "iso" becomes "--file-filter=Disc | *.iso *.ISO".
    std::string spec = f.name + " |";
    for (const std::string& glob : FilterGlobs(f)) spec += " " + glob;
    args.push_back("--file-filter=" + spec);
  }
  return args;
}

std::vector<std::string> ZenityFolderArguments(const char* default_location, bool allow_many) {
  std::vector<std::string> args{"--file-selection", "--directory", std::string("--title=") + kDialogTitle};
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

std::vector<std::string> KdialogArguments(const std::vector<DialogFilter>& filters, const char* default_location,
                                          bool allow_many, bool folders) {
  std::vector<std::string> args{"--title", kDialogTitle};
  if (allow_many) {
    args.push_back("--multiple");
    // Puts each path on its own line, as OutputPaths expects.
    args.push_back("--separate-output");
  }
  args.push_back(folders ? "--getexistingdirectory" : "--getopenfilename");
  // The folder it opens on comes first; the home folder without one.
  const char* home = std::getenv("HOME");
  // The start folder is positional and the filter follows it, so something must stand here even
  // when no default is given.
  args.push_back(default_location && *default_location ? default_location : home && *home ? home : "/");
  if (!folders && !filters.empty()) {
    // "Name (*.a *.b)", one filter a line.
    std::string spec;
    for (const DialogFilter& f : filters) {
      if (!spec.empty()) spec += "\n";
      std::string globs;
      for (const std::string& glob : FilterGlobs(f)) globs += (globs.empty() ? "" : " ") + glob;
      spec += f.name + " (" + globs + ")";
    }
    args.push_back(spec);
  }
  return args;
}

namespace {

// Starts the choosers on a thread of their own; the callback comes from it.
void StartChoosers(Request request, DialogFileCallback callback, void* userdata) {
  // The new thread first asks for g_mutex in TestProgram, so it waits until the dialog is in the
  // list. CloseFileDialogs therefore cannot miss a dialog whose chooser is already running.
  auto dialog = std::make_unique<OpenDialog>();
  OpenDialog* raw = dialog.get();
  std::lock_guard<std::mutex> lock(g_mutex);
  raw->thread = std::thread(RunChoosers, raw, std::move(request), callback, userdata);
  g_dialogs.push_back(std::move(dialog));
}

}  // namespace

void ShowOpenFileDialog(DialogFileCallback callback, void* userdata, void* /*parent_window*/,
                        const std::vector<DialogFilter>& filters, const char* default_location, bool allow_many) {
  if (!callback) return;
  FileDialogFn test;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    JoinFinished();
    // Copied under the lock but called outside it, so that the replacement may itself call these
    // functions. It runs on the caller's thread.
    test = g_test_dialog;
  }
  if (test) {
    test(callback, userdata, filters, default_location, allow_many);
    return;
  }
  Request request;
  request.zenity = ZenityArguments(filters, default_location, allow_many);
  request.kdialog = KdialogArguments(filters, default_location, allow_many, false);
  request.portal = portal::Choice{kDialogTitle, filters, default_location ? default_location : "", allow_many, false};
  StartChoosers(std::move(request), callback, userdata);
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
  // Same course as for files, but without filters and with the folder form of each chooser's
  // request.
  Request request;
  request.zenity = ZenityFolderArguments(default_location, allow_many);
  request.kdialog = KdialogArguments({}, default_location, allow_many, true);
  request.portal = portal::Choice{kDialogTitle, {}, default_location ? default_location : "", allow_many, true};
  StartChoosers(std::move(request), callback, userdata);
}

void CloseFileDialogs() {
  std::list<std::unique_ptr<OpenDialog>> dialogs;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The list is taken out under the lock and joined without it, because a dialog thread may
    // still need g_mutex in TestProgram. Do not call this from a dialog's callback: the thread
    // would have to join itself.
    dialogs.swap(g_dialogs);
  }
  // Every dialog is told to stop before the first join, so they wind down side by side and not one
  // after another.
  for (auto& d : dialogs) {
    d->stop = true;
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

// Read when a dialog's thread starts, so it affects dialogs whose thread has not yet got that far.
// Give a path, since PATH is not searched for it.
void SetDialogProgramForTesting(const std::string& program) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_program = program;
}

}  // namespace os
