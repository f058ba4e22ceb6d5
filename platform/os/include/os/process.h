// Child processes: start a program (optionally suspended until Resume), keep it
// in a "job" that ends with the launcher, wait with a time-out, read its exit
// code and kill it.
//
// A job here is the child's own process group: closing the job (CloseJob, or
// destroying the Process) kills the whole group, and the child also gets
// SIGKILL when the thread that started it ends (PR_SET_PDEATHSIG), so a game
// started by the launcher never outlives a launcher that was killed. Start a
// job process from a thread that lives at least as long as the child should.
//
// A Process is owned by one thread at a time; it is movable, not copyable.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace os {

struct ProcessStartOptions {
  // Current folder of the child; empty means the program's own folder.
  std::filesystem::path working_folder;
  // The child is created but does not run the program until Resume().
  bool suspended = false;
  // The child gets a job: its own process group, killed when the job is
  // closed or the starting thread ends.
  bool in_job = true;
};

enum class WaitResult { kExited, kTimeout, kFailed };

class Process {
 public:
  Process() = default;
  // Closes the job (which kills a job process that still runs) and reaps.
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts `program` with `args` (without the program name, passed as given:
  // no quoting is applied). Closes a previous child first. Returns false with
  // an errno value in *error_code when the program cannot be started (missing,
  // not executable, fork failed).
  bool Start(const std::filesystem::path& program,
             const std::vector<std::string>& args,
             const ProcessStartOptions& options = {}, int* error_code = nullptr);

  // Lets a suspended child run the program. Returns false (with errno in
  // *error_code) when the program could not be executed after all; the child
  // has then ended with exit code 127.
  bool Resume(int* error_code = nullptr);

  bool valid() const { return pid_ > 0; }
  uint32_t id() const { return pid_ > 0 ? static_cast<uint32_t>(pid_) : 0; }
  bool has_job() const { return job_; }
  bool suspended() const { return go_fd_ >= 0; }

  // Waits up to timeout_ms (negative: without limit) for the child to end.
  WaitResult Wait(int timeout_ms);
  // True while the child has not ended (a zero-time wait).
  bool Running();
  // The exit code once the child has ended: its exit status, or 128 plus the
  // signal number when a signal ended it. False while it runs or without one.
  bool ExitCode(uint32_t* code);

  // Sends SIGKILL to the job's group (or to the child alone without a job).
  bool Kill();
  // Closes the job: a job process that still runs is killed with its group.
  // The process itself stays valid so that its end can still be read.
  void CloseJob();
  // Forgets the child: closes the job (killing a job process), reaps it when
  // it has ended and clears the record. A child without a job keeps running.
  void Close();

 private:
  bool Reap(bool block);

  int pid_ = -1;
  bool job_ = false;
  bool ended_ = false;   // the child has ended (its status is known)
  bool reaped_ = false;  // and its zombie is gone (a job's leader only once the job is closed)
  int status_ = 0;
  int go_fd_ = -1;     // write end of the pipe a suspended child waits on
  int error_fd_ = -1;  // read end of the close-on-exec pipe that reports exec errors
};

// Splits a Windows-style command-line text into arguments: blanks and tabs
// separate except inside double quotes; a double quote toggles the inside
// state and is removed. Used where a command line is kept as one text.
std::vector<std::string> SplitCommandLine(std::string_view text);

// The current process's own command line as one text: the program name in
// double quotes, then
// each argument after one blank, in double quotes when it holds a blank or a
// tab. SplitCommandLine turns it back into the same arguments.
std::string CurrentCommandLine();
// Records argv for CurrentCommandLine (the entry calls it first thing).
void SetCommandLine(int argc, char** argv);

// An executable file of that name in a folder of PATH, as a shell finds it;
// empty when there is none.
std::filesystem::path FindOnPath(std::string_view name);

}  // namespace os
