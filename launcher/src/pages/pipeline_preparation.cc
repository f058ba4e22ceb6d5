// The preparation job: the main program's prepare tool as a child in a job
// that ends with the launcher, followed through its progress file until it
// ends, is skipped or runs out of time.
// Built with the content library, whose locations, image check and
// extraction these pages use.
#ifdef FSV_HAVE_LAUNCHER_CONTENT
#include <cerrno>
#include <fstream>
#include <sstream>

#include "launcher/log.h"
#include "launcher/names.h"
#include "launcher/pages/pipelines_page.h"
#include "os/process.h"

namespace launcher {
namespace {

// One line of the progress file: "<state> <done> <total>[ <detail>]".
struct ProgressRead {
  // The have_ flags tell how far the line could be read. Each later part needs the earlier ones,
  // so counts imply a state and a detail implies counts.
  bool have_state = false;
  std::string state;
  bool have_counts = false;
  uint64_t done = 0, total = 0;
  bool have_detail = false;
  std::string detail;
};

// Digits only, without sign or blanks; `out` is left alone on failure. Twenty characters are
// enough for the largest uint64_t.
bool ParseCount(const std::string& word, uint64_t& out) {
  if (word.empty() || word.size() > 20) return false;
  uint64_t v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, as the product would wrap. With v at 1844674407370955161 a last
    // digit of 5 still fits and gives UINT64_MAX, while 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

// Reads the first line afresh on each poll. A file that is absent or empty gives no flags, and the
// caller then keeps what it had: "work 3 40 a b" gives state "work", counts 3 and 40 and detail "a
// b", but "work 3" gives the state alone.
ProgressRead ReadProgress(const std::filesystem::path& path) {
  ProgressRead r;
  std::ifstream in(path, std::ios::binary);
  if (!in) return r;
  std::string line;
  std::getline(in, line);
  std::istringstream words(line);
  std::string state, done, total;
  if (!(words >> state)) return r;
  r.have_state = true;
  r.state = state;
  if (!(words >> done >> total) || !ParseCount(done, r.done) || !ParseCount(total, r.total)) return r;
  r.have_counts = true;
  std::string rest;
  std::getline(words >> std::ws, rest);
  if (!rest.empty() && rest.back() == '\r') rest.pop_back();
  if (!rest.empty()) {
    r.have_detail = true;
    r.detail = rest;
  }
  return r;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// The thread uses this object and a joinable std::thread may not be destroyed, so the job is asked
// to stop and waited for.
PipelinePreparation::~PipelinePreparation() {
  RequestSkip();
  if (thread_.joinable()) thread_.join();
}

void PipelinePreparation::Start(const std::filesystem::path& folder, std::string game_arguments) {
  // Waits for an earlier run to end; assigning over a joinable thread would terminate the process.
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    phase_ = Phase::Idle;
    done_ = total_ = 0;
    message_.clear();
    // Set before the thread exists, so that a page polling at once sees Running and does not take
    // the job for finished.
    phase_ = Phase::Running;
    skip_requested_ = false;
  }
  thread_ = std::thread(&PipelinePreparation::Run, this, folder, std::move(game_arguments));
}

void PipelinePreparation::RequestSkip() {
  std::lock_guard<std::mutex> lock(mutex_);
  skip_requested_ = true;
}

PipelinePreparation::Snapshot PipelinePreparation::Progress() const {
  // One lock for the whole copy, so phase, counts and message belong together.
  std::lock_guard<std::mutex> lock(mutex_);
  return Snapshot{phase_, done_, total_, message_};
}

void PipelinePreparation::ClearResult() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A running job still owns these fields.
  if (phase_ == Phase::Running) return;
  phase_ = Phase::Idle;
  done_ = total_ = 0;
  message_.clear();
}

void PipelinePreparation::Run(std::filesystem::path folder, std::string game_arguments) {
  const std::filesystem::path program = folder / (program_name.empty() ? kGameProgramName : program_name);
  const std::filesystem::path progress = PipelineProgressPath(folder);
  std::error_code ec;
  std::filesystem::create_directories(progress.parent_path(), ec);
  // A "done" left by an earlier run would otherwise be read as this run's result.
  std::filesystem::remove(progress, ec);

  const std::string option = "--native_x_renderer_prepare_pipelines=" + progress.string();
  Log("pipelines: compiling them first: \"%s\"%s \"%s\"", program.c_str(), game_arguments.c_str(), option.c_str());
  const auto start = std::chrono::steady_clock::now();

  std::vector<std::string> args = os::SplitCommandLine(game_arguments);
  // Added after the split, so a progress path with spaces stays one argument.
  args.push_back(option);
  os::ProcessStartOptions options;
  options.working_folder = folder;
  options.suspended = true;
  options.in_job = true;
  os::Process child;
  int error = 0;
  Phase outcome = Phase::Failed;
  std::string detail;
  bool started = child.Start(program, args, options, &error) && child.Resume(&error);
  if (!started) {
    detail = "CreateProcess " + std::to_string(error);
  } else {
    const auto deadline = start + time_limit;
    std::string last_state;
    bool skipped = false;
    for (;;) {
      // Wait comes before the read: once the child has ended, one more read picks up its last
      // state before the loop breaks.
      const os::WaitResult wait = child.Wait(100);
      const ProgressRead r = ReadProgress(progress);
      if (r.have_state) last_state = r.state;
      if (r.have_counts) {
        if (r.have_detail) detail = r.detail;
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = r.done;
        total_ = r.total;
      }
      if (wait != os::WaitResult::kTimeout) break;
      bool skip;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // The flag is copied out so that the lock is not held through Kill and the wait of up to
        // five seconds, which would stall the page's Progress calls.
        skip = skip_requested_;
      }
      if (skip || std::chrono::steady_clock::now() >= deadline) {
        child.Kill();
        child.Wait(5000);
        skipped = skip;
        break;
      }
    }
    // The last state read decides, not the exit code. A run stopped by the deadline counts as
    // failed unless it had already reported "done".
    outcome = skipped ? Phase::Skipped : last_state == "done" ? Phase::Compiled : Phase::Failed;
  }
  child.Close();
  std::filesystem::remove(progress, ec);

  const char* word = outcome == Phase::Compiled ? "compiled" : outcome == Phase::Skipped ? "skipped by the player"
                                                                                         : "failed";
  Log("pipelines: %s after %.1f s%s%s", word, SecondsSince(start), detail.empty() ? "" : ": ", detail.c_str());
  std::lock_guard<std::mutex> lock(mutex_);
  // Published last, with the child closed and the progress file removed, because the page acts as
  // soon as the phase leaves Running.
  phase_ = outcome;
  message_ = detail;
}

}  // namespace launcher

#endif  // FSV_HAVE_LAUNCHER_CONTENT
