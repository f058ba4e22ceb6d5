// Copies every file of an accepted disc image into the game data folder on a
// worker thread of its own, which reads the image in order (threads of the
// run write the small files, start the write-back and have the disk flush its
// cache while the copy goes on). Each file goes through
// a ".part" file that is moved into place when complete; folders below the
// game data folder are walked one level at a time and a symbolic link where
// the image has a folder refuses the run, so nothing is written outside it.
// default.xex comes last and takes its name only once every other file is on
// disk (an installed one is set aside first), so an interrupted run never
// leaves a folder that counts as installed. A failed or cancelled run removes
// what it wrote and puts back every file it replaced; a complete run also
// removes the earlier installation's files that a killed run kept aside.
//
// Start, Progress, Cancel and the destructor are called from the UI thread;
// the worker publishes its progress under the mutex. A run shows Failed or
// Cancelled only once its roll-back is complete.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/content/disc_image.h"

namespace launcher {

class IsoExtraction {
 public:
  enum class State : uint32_t { Idle = 0, Running = 1, Done = 2, Failed = 3, Cancelled = 4 };

  // A consistent copy of the progress.
  struct Snapshot {
    State state = State::Idle;
    uint64_t done = 0;          // bytes copied in this run
    uint64_t total = 0;         // bytes to copy
    std::string current_file;   // path inside the image; empty when done
    std::string message;        // after a failure: the system's text for it
    std::string failed_path;    // after a failure: the path it concerns
  };

  IsoExtraction() = default;
  IsoExtraction(const IsoExtraction&) = delete;
  IsoExtraction& operator=(const IsoExtraction&) = delete;
  // Cancels a running extraction (rolling it back) and waits for it.
  ~IsoExtraction();

  // Ends a previous run (cancelling it), then extracts `listing` from `image`
  // into `target` on a new worker.
  void Start(const std::filesystem::path& image, const DiscImage& listing,
             const std::filesystem::path& target);
  Snapshot Progress() const;
  // Stops the worker and waits until it has ended, its roll-back included.
  void Cancel();
  // The running worker was asked to stop (by Cancel, or by a Start that ends
  // it) and has not been started again since.
  bool cancel_requested() const { return cancel_.load(); }

  // Bytes copied per read and write.
  static constexpr size_t kPieceSize = 0x800000;

 private:
  struct RunRecord;  // what one run has written and replaced
  void Run(std::filesystem::path image, DiscImage listing, std::filesystem::path target);
  void Fail(const std::string& path, int code);
  void FailWithText(const std::string& path, const std::string& text);
  void RollBack(RunRecord& record, const DiscImage& listing, const std::filesystem::path& target);

  std::thread thread_;
  mutable std::mutex mutex_;
  Snapshot progress_;
  std::atomic<bool> cancel_{false};
};

// Bytes free to the current user on the volume of `folder`, 0 when unknown.
uint64_t DiskFreeSpace(const std::filesystem::path& folder);

// The message of a failure's error code: the system's text without its final
// line break and period, or "Error " and the number when there is none.
// kErrorEndOfFile is the end of the file met early; it lies outside the
// system's error numbers (38 is ENOSYS here), so no system error reads as it.
std::string ExtractionErrorText(int code);
inline constexpr int kErrorEndOfFile = -38;

// The order of extraction: by offset in the image, default.xex last.
std::vector<DiscFile> ExtractionOrder(const std::vector<DiscFile>& files);

// The file-system path of an image path below `target`, or empty when the
// path is not a plain relative one ("..", ".", empty parts, a leading "/").
std::filesystem::path PathInside(const std::filesystem::path& target, const std::string& image_path);

namespace testing {
// Replaces the write call of the extraction, so tests can fail a write.
// Pass nullptr to restore the real one.
using ExtractionWriteFn = ssize_t (*)(int fd, const void* data, size_t size);
void SetExtractionWrite(ExtractionWriteFn fn);
// Replaces the sync of the file system before default.xex takes its name (and
// before a set-aside default.xex is put back); returns 0 or an error code.
// Pass nullptr to restore the real one.
using ExtractionSyncFn = int (*)(int folder_fd);
void SetExtractionSync(ExtractionSyncFn fn);
// Replaces the flushes of the disk's cache made while a run copies (one
// every 32 MiB written back, through a descriptor of the game data folder);
// returns 0 or an error code. Pass nullptr to restore the real one.
void SetExtractionFlush(ExtractionSyncFn fn);
}  // namespace testing

}  // namespace launcher
