// Self-update installation: on a worker thread, download a release's zip
// archive into the working folder "update" beside the launcher, check its
// SHA-256, unpack it into update/files, make sure it is a release of this
// game, then move each file over the installed one. Every replaced file is
// first renamed aside (".old-update"); a failure part-way puts every earlier
// file back and removes the folders the run created. The plan is journaled
// (update_journal.h) before the first rename, so a launcher killed part-way
// is finished or undone at the next start. Old copies that cannot be deleted
// are listed in update-leftovers.txt for the next start. Unpacked files are
// flushed to disk before they are moved into place. Writes no log lines.
//
// Threads: the UI thread calls Start, Progress, Cancel and the destructor;
// the worker runs Run. The mutex guards the progress record only.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "launcher/release_feed.h"

namespace launcher {

enum class UpdateStage : int32_t {
  Idle = 0,
  Downloading = 1,
  Verifying = 2,
  Installing = 3,
  Done = 4,
  Failed = 5,
  Cancelled = 6,
};

enum class UpdateFailure : int32_t {
  Other = 0,
  NoChecksum = 1,
  ChecksumMismatch = 2,
  FileInUse = 3,
};

struct UpdateProgress {
  UpdateStage stage = UpdateStage::Idle;
  uint64_t done_bytes = 0;
  uint64_t total_bytes = 0;
  std::string message;  // English failure text; empty unless Failed
  UpdateFailure reason = UpdateFailure::Other;
  std::string file;     // relative name of a file that could not be renamed aside
};

struct ReplacedFile {
  std::filesystem::path target;
  std::filesystem::path aside;  // empty when there was no previous file
};

// The file operations of the replacement phase, so tests can make one fail.
// Each reports its failure through `ec` and never throws.
class UpdateFileSystem {
 public:
  virtual ~UpdateFileSystem() = default;
  virtual bool Exists(const std::filesystem::path& path, std::error_code& ec);
  virtual bool Remove(const std::filesystem::path& path, std::error_code& ec);
  // A plain rename that never replaces an existing `to`.
  virtual bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to,
                               std::error_code& ec);
  // Moves `from` over `to`, replacing it; copies when a rename cannot.
  virtual bool MoveReplace(const std::filesystem::path& from, const std::filesystem::path& to,
                           std::error_code& ec);
};
UpdateFileSystem& RealUpdateFileSystem();

class Update {
 public:
  Update() = default;
  ~Update();
  Update(const Update&) = delete;
  Update& operator=(const Update&) = delete;

  // Stops and joins an earlier worker, then starts installing `release` over
  // `folder` (the launcher folder) and returns at once. While an interrupted
  // update's journal stays in the folder (the start could not undo it) the
  // installation fails at once and touches nothing.
  void Start(const Release& release, const std::filesystem::path& folder);
  UpdateProgress Progress() const;
  // Sets the cancel flag and waits for the worker: a download, or the fetch
  // of the checksum file, stops at once (stage Cancelled); a checksum test or
  // an installation that has begun runs to its end.
  void Cancel();

  // Tests only: the file operations of the replacement phase.
  void SetFileSystemForTest(UpdateFileSystem* fs) { fs_ = fs ? fs : &RealUpdateFileSystem(); }

 private:
  void Run(Release release, std::filesystem::path folder);
  void Fail(const std::string& message, UpdateFailure reason, const std::string& file);
  void SetStage(UpdateStage stage);
  void StopWorker();

  std::thread worker_;
  std::atomic<bool> cancel_{false};
  mutable std::mutex mutex_;
  UpdateProgress progress_;
  UpdateFileSystem* fs_ = &RealUpdateFileSystem();
};

// The path test for archive names and listed leftovers: refused when empty,
// starting with "/" or "\", holding a colon, or having a part that is empty,
// "." or "..", holds a backslash or a byte below 0x20, or is a device name
// (CON, PRN, AUX, NUL, COM0-9, LPT0-9, with any extension). A name that
// passes stays strictly inside the folder it is joined to.
bool IsSafeArchivePath(std::string_view name);

std::filesystem::path PathFromUtf8(std::string_view text);
std::string PathToUtf8(const std::filesystem::path& path);
bool ContainsName(const std::vector<std::string>& list, std::string_view name);
// Undoes a replacement, newest record first: a replaced file's original is
// moved back over it, a file the run added is removed. Returns the targets
// that could not be put back (empty when every one was); the caller keeps
// the journal for those, so the next start finishes the undo.
std::vector<std::filesystem::path> RestoreReplacedFiles(const std::vector<ReplacedFile>& list,
                                                        UpdateFileSystem& fs = RealUpdateFileSystem());

// The two executables every release archive holds at its top level.
const std::vector<std::string>& ReleaseExecutableNames();

// SHA-256 of a file as 64 lower-case hex digits, read in 1 MiB chunks;
// empty when the file cannot be read.
std::string Sha256OfFile(const std::filesystem::path& path);

}  // namespace launcher
