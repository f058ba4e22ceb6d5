#include "launcher/content/iso_extraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>  // renameat2
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "posix_file.h"

namespace launcher {

namespace fs = std::filesystem;

namespace {

std::atomic<testing::ExtractionWriteFn> g_write{nullptr};
std::atomic<testing::ExtractionSyncFn> g_sync{nullptr};
std::atomic<testing::ExtractionSyncFn> g_flush{nullptr};

ssize_t WritePiece(int fd, const void* data, size_t size) {
  testing::ExtractionWriteFn fn = g_write.load();
  return fn ? fn(fd, data, size) : ::write(fd, data, size);
}

// Writes all of `size` bytes; returns 0 or the error code.
int WriteAll(int fd, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = WritePiece(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno ? errno : EIO;
    }
    if (n == 0) return ENOSPC;  // a write that makes no progress: the disk is full
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Copies `size` bytes from `in` at `offset` to the end of `out` inside the
// kernel, without passing them through our buffer. Returns the bytes copied;
// fewer than `size` with `error` 0 when the image ended, or with the error
// that stopped the copy (a full disk after some bytes went through included).
int64_t CopyRange(int in, uint64_t offset, int out, size_t size, int& error) {
  error = 0;
  loff_t at = static_cast<loff_t>(offset);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::copy_file_range(in, &at, out, nullptr, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno ? errno : EIO;
      break;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

// Errors of an in-kernel copy that mean the target could not take the bytes.
bool TargetError(int code) {
  return code == ENOSPC || code == EDQUOT || code == EFBIG || code == EROFS || code == EBADF;
}

// The name an existing file is kept under while the run that replaces it is
// not yet complete.
std::string AsideName(const std::string& name) { return name + ".launcher-original"; }

// The text of a run refused because a symbolic link stands where the image
// puts a folder or a file: following it would write outside the folder.
constexpr char kLinkInTheWay[] = "A symbolic link stands where the image has a folder";

// An owned descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Gives the descriptor up without closing it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// "a/b/c" as its parts (the path was checked by PathInside).
std::vector<std::string> Parts(const std::string& image_path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= image_path.size()) {
    size_t slash = image_path.find('/', start);
    if (slash == std::string::npos) slash = image_path.size();
    parts.push_back(image_path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// Opens the folder `name` in the open folder `dir` without following a link
// (O_NOFOLLOW), making it first when `create` and it is missing. Fails with
// errno set; ELOOP means a link is in the way.
Fd OpenChild(int dir, const char* name, bool create) {
  int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && create) {
    if (::mkdirat(dir, name, 0755) != 0 && errno != EEXIST) return Fd();
    fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0 && errno == ENOTDIR) {
    // A link (to a folder or not) answers ENOTDIR with O_DIRECTORY on some
    // kernels; tell it apart from a plain file in the way.
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) errno = ELOOP;
    else errno = ENOTDIR;
  }
  return Fd(fd);
}

// Opens the folder made of the first `count` parts below `root`, one level at
// a time and never through a symbolic link, creating missing levels when
// `create`. Fails with errno set; ELOOP means a link is in the way.
Fd OpenFolder(int root, const std::vector<std::string>& parts, size_t count, bool create) {
  Fd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  for (size_t i = 0; i < count && current.ok(); ++i) current = OpenChild(current.get(), parts[i].c_str(), create);
  return current;
}

}  // namespace

namespace testing {
void SetExtractionWrite(ExtractionWriteFn fn) { g_write.store(fn); }
void SetExtractionSync(ExtractionSyncFn fn) { g_sync.store(fn); }
void SetExtractionFlush(ExtractionSyncFn fn) { g_flush.store(fn); }
}  // namespace testing

namespace {

// Puts everything written to the file system that holds `fd` on disk (data
// and names): 0 or the error.
int SyncFileSystem(int fd) {
  if (testing::ExtractionSyncFn fn = g_sync.load()) return fn(fd);
  return ::syncfs(fd) == 0 ? 0 : (errno ? errno : EIO);
}

// Asks the disk to put what it holds in its own cache on the medium, through
// a folder of the run's file system: 0 or the error. A file system that cannot
// sync a folder (EINVAL) has nothing to say here.
int FlushDisk(int folder) {
  if (testing::ExtractionSyncFn fn = g_flush.load()) return fn(folder);
  if (::fdatasync(folder) == 0 || errno == EINVAL) return 0;
  return errno ? errno : EIO;
}

// Starts the write-back of written files (and of each piece of a large one)
// on a thread of its own, so the copying never waits for the disk (starting
// it blocks while the disk's queue is full) and the one sync at the end of
// the run finds little left to write. A file is handed over with the
// descriptor it was written through, which this thread closes after starting
// the write-back: no second descriptor for it. A failed close is kept, with
// the file's path inside the image, for the run to report. Stopping early
// (the destructor) drops what is still queued: the sync, or the roll-back,
// deals with those files.
//
// Written-back bytes first land in the disk's own cache, and a disk empties
// that cache only when asked (the final sync asks): emptying it then is most
// of what the sync waits for. So every kFlushEvery bytes started, a second
// thread asks the disk to flush (FlushDisk, one request at a time), and the
// disk writes the first files to its medium while later ones are copied. A
// failed flush fails the run: the bytes it stood for may be lost even when a
// later flush succeeds.
class WriteBack {
 public:
  // Bytes started between two flushes of the disk's cache.
  static constexpr uint64_t kFlushEvery = 32u << 20;

  // `folder`, a folder of the run's file system, is what flushes go through
  // (a descriptor of its own is kept; none when negative).
  explicit WriteBack(int folder)
      : flush_folder_(folder >= 0 ? ::fcntl(folder, F_DUPFD_CLOEXEC, 0) : -1),
        thread_([this] { Loop(); }),
        flusher_([this] { FlushLoop(); }) {}
  WriteBack(const WriteBack&) = delete;
  WriteBack& operator=(const WriteBack&) = delete;
  ~WriteBack() { Drop(); }

  // Hands over `fd` to write back `length` bytes from `offset` and close it
  // (ignored when negative). A full queue closes it at once: those bytes are
  // written back by the final sync instead.
  void Add(int fd, const std::string& path, uint64_t offset, uint64_t length) {
    if (fd < 0) return;
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!stop_ && queue_.size() < kMaxQueued) {
        // The thread waits only on an empty queue.
        wake = queue_.empty();
        queue_.push_back({fd, offset, length, path});
        fd = -1;
      }
    }
    if (fd >= 0 && ::close(fd) != 0) Failed(errno, path);
    if (wake) cv_.notify_one();
  }
  // Returns once the write-back of every file handed over has been started,
  // its descriptor closed and a flush under way has ended: 0, or the error of
  // the first close or flush that failed, with its file in `path` (empty for
  // a flush).
  int Finish(std::string& path) {
    Stop(/*drain=*/true);
    std::lock_guard<std::mutex> lock(mutex_);
    path = failed_path_;
    return failed_code_;
  }
  // Stops at once, dropping what is queued.
  void Drop() { Stop(/*drain=*/false); }

 private:
  // Descriptors held at most (well below the usual limit of 1024).
  static constexpr size_t kMaxQueued = 128;

  struct Range {
    int fd;
    uint64_t offset, length;
    std::string path;
  };

  void Failed(int code, const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_code_ != 0) return;
    failed_code_ = code ? code : EIO;
    failed_path_ = path;
  }
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty() || (stop_ && !drain_)) break;
      Range range = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      // Asynchronous: queues the dirty pages for writing and returns.
      ::sync_file_range(range.fd, static_cast<off64_t>(range.offset), static_cast<off64_t>(range.length),
                        SYNC_FILE_RANGE_WRITE);
      if (::close(range.fd) != 0) Failed(errno, range.path);
      since_flush_ += range.length;
      if (since_flush_ >= kFlushEvery) AskFlush();
      lock.lock();
    }
    for (const Range& range : queue_) ::close(range.fd);
    queue_.clear();
  }
  // Asks for a flush, unless one is waiting to start (the bytes written back
  // meanwhile are flushed by it).
  void AskFlush() {
    {
      std::lock_guard<std::mutex> lock(flush_mutex_);
      if (flush_wanted_ || flush_stop_) return;
      flush_wanted_ = true;
    }
    since_flush_ = 0;
    flush_cv_.notify_one();
  }
  void FlushLoop() {
    std::unique_lock<std::mutex> lock(flush_mutex_);
    for (;;) {
      flush_cv_.wait(lock, [&] { return flush_stop_ || flush_wanted_; });
      if (flush_stop_) break;
      flush_wanted_ = false;
      lock.unlock();
      if (flush_folder_.ok()) {
        if (int code = FlushDisk(flush_folder_.get()); code != 0) Failed(code, std::string());
      }
      lock.lock();
    }
  }
  void Stop(bool drain) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
      stop_ = true;
      drain_ = drain;
    }
    cv_.notify_one();
    thread_.join();
    {
      // A flush under way ends first; one only asked for is not started.
      std::lock_guard<std::mutex> lock(flush_mutex_);
      flush_stop_ = true;
    }
    flush_cv_.notify_one();
    flusher_.join();
  }

  const Fd flush_folder_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Range> queue_;
  bool stop_ = false;
  bool drain_ = false;
  int failed_code_ = 0;
  std::string failed_path_;
  uint64_t since_flush_ = 0;  // the write-back thread's own
  std::mutex flush_mutex_;
  std::condition_variable flush_cv_;
  bool flush_wanted_ = false, flush_stop_ = false;
  std::thread thread_;   // last: start once the members above exist
  std::thread flusher_;
};

// Puts a folder's entries on disk: 0 or the error. A file system that cannot
// sync a folder (EINVAL) is taken at its word: the sync of the file system
// covers it.
int SyncFolder(int fd) {
  if (::fsync(fd) == 0 || errno == EINVAL) return 0;
  return errno ? errno : EIO;
}

// The folder part of an image path ("" at the top level).
std::string FolderOf(const std::string& image_path) {
  const size_t slash = image_path.rfind('/');
  return slash == std::string::npos ? std::string() : image_path.substr(0, slash);
}

// The listing's folders, made and opened once at the start of a run, in the
// listing's order (a folder before its contents): each from its parent's open
// descriptor, with one mkdirat and one openat and never through a link. Every
// file then finds its folder without a system call. Nothing is added once the
// run's writers start, so they share it without a lock. A process holds a
// limited number of descriptors: past kMaxOpen folders, the rest are opened
// as their files come (LastFolder).
class Folders {
 public:
  static constexpr size_t kMaxOpen = 256;

  // Makes `folder` (a path inside the image) below `root` and keeps it open.
  // Fails with errno set; ELOOP means a link is in the way.
  bool Make(int root, const std::string& folder) {
    const std::string parent = FolderOf(folder);
    const int parent_fd = parent.empty() ? root : Find(parent);
    Fd fd;
    if (parent_fd >= 0) {
      const std::string name = folder.substr(parent.empty() ? 0 : parent.size() + 1);
      // Most folders are new: made first, one failed open saved.
      if (::mkdirat(parent_fd, name.c_str(), 0755) != 0 && errno != EEXIST) return false;
      fd = OpenChild(parent_fd, name.c_str(), false);
    } else {
      // The parent is not kept (past the limit): walk from the top.
      const std::vector<std::string> parts = Parts(folder);
      fd = OpenFolder(root, parts, parts.size(), true);
    }
    if (!fd.ok()) return false;
    if (open_.size() < kMaxOpen) open_.emplace(folder, std::move(fd));
    return true;
  }
  // The open folder, or -1 when it is not kept here.
  int Find(const std::string& folder) const {
    const auto it = open_.find(folder);
    return it == open_.end() ? -1 : it->second.get();
  }

 private:
  std::unordered_map<std::string, Fd> open_;
};

// The folder of a file, from the run's Folders, else the folder of the last
// file written, kept open: files in image order mostly come folder by folder.
class LastFolder {
 public:
  explicit LastFolder(const Folders& folders) : folders_(folders) {}
  // The folder of the image file `path` (split into `parts`), below `root`
  // with missing folders made; -1 with errno set when it cannot be opened.
  int For(int root, const std::string& path, const std::vector<std::string>& parts) {
    std::string parent = FolderOf(path);
    if (parent.empty()) return root;
    if (const int kept = folders_.Find(parent); kept >= 0) return kept;
    if (!folder_.ok() || parent != path_) {
      folder_ = OpenFolder(root, parts, parts.size() - 1, true);
      if (!folder_.ok()) return -1;
      path_ = std::move(parent);
    }
    return folder_.get();
  }

 private:
  const Folders& folders_;
  std::string path_;
  Fd folder_;
};

using KeptList = std::vector<std::pair<std::string, std::string>>;

// Moves the written `part_name` to `name` in `folder`. An existing file of that
// name is first kept aside (and recorded), so a failed run can put it back.
// Returns 0 or the error.
int NameFile(int folder, const std::string& path, const std::string& name, const std::string& part_name,
             KeptList& kept) {
  // Most names are new: one call, which refuses to replace anything.
  if (::renameat2(folder, part_name.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int code = errno;
  // EINVAL: a file system that cannot refuse; look before replacing.
  if (code != EEXIST && code != EINVAL) return code;
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    const std::string aside = AsideName(name);
    if (::renameat(folder, name.c_str(), folder, aside.c_str()) != 0) return errno;
    kept.emplace_back(path, aside);
  } else if (errno != ENOENT) {
    return errno;
  }
  return ::renameat(folder, part_name.c_str(), folder, name.c_str()) == 0 ? 0 : errno;
}

// Creates `part_name` in `folder` for writing, anew. A ".part" left by an
// earlier run is removed rather than opened: if it is a link (symbolic or
// hard), writing through it would change another file. Fails with errno set.
Fd CreatePart(int folder, const std::string& part_name) {
  constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  Fd out(::openat(folder, part_name.c_str(), kCreate, 0644));
  if (!out.ok() && errno == EEXIST) {
    if (::unlinkat(folder, part_name.c_str(), 0) != 0 && errno != ENOENT) return Fd();
    out = Fd(::openat(folder, part_name.c_str(), kCreate, 0644));
  }
  return out;
}

// Threads that write small files, in turn.
constexpr size_t kSmallFileWriters = 2;

// A writer of small files. The run's worker reads each small file from the
// image into a writer's ring of memory, in image order, so the image is still
// read once from front to back; the writer's thread creates, writes and names
// the file while the worker reads on (creating and naming hundreds of small
// files was most of a run). It is safe because each file is handled by one
// thread only, and no path comes twice (the image reader refuses such
// images); a writer shares no record with the worker (it keeps its own,
// merged into the run's before the roll-back or the final sync); its queue
// and ring and the progress are under locks; the run's Folders are not
// changed while it runs; and default.xex is never handed over: the worker
// writes it after every writer has finished.
class SmallFileWriter {
 public:
  // Files up to this size go through the ring.
  static constexpr uint64_t kMaxSize = 1u << 20;

  SmallFileWriter(int root, const Folders& folders, WriteBack& write_back, std::function<void(uint64_t)> done)
      : root_(root), write_back_(write_back), done_(std::move(done)), ring_(new uint8_t[kRingSize]), folder_(folders) {
    thread_ = std::thread([this] { Loop(); });
  }
  SmallFileWriter(const SmallFileWriter&) = delete;
  SmallFileWriter& operator=(const SmallFileWriter&) = delete;
  ~SmallFileWriter() { Drop(); }

  // Room in the ring for `size` bytes (at most kMaxSize), waited for; null
  // once the writer failed or stopped.
  uint8_t* Reserve(uint64_t size) {
    std::unique_lock<std::mutex> lock(mutex_);
    uint64_t begin = produced_;
    const uint64_t at = begin % kRingSize;
    if (at + size > kRingSize) begin += kRingSize - at;  // wrap: the tail stays unused
    cv_.wait(lock, [&] { return stop_ || failed_ || begin + size - consumed_ <= kRingSize; });
    if (stop_ || failed_) return nullptr;
    reserved_begin_ = begin;
    return ring_.get() + begin % kRingSize;
  }
  // Hands over the file whose bytes were read into the last reservation.
  // `index` is the file's place in the run's order.
  void Commit(size_t index, const std::string& path, const fs::path& destination, uint64_t size) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      wake = queue_.empty();
      queue_.push_back({index, path, destination, reserved_begin_, size});
      produced_ = reserved_begin_ + size;
    }
    if (wake) cv_.notify_all();
  }
  bool failed() const { return failed_flag_.load(std::memory_order_acquire); }
  // Returns once every file handed over is written and named, or the writer failed.
  void Finish() { Stop(/*drain=*/true); }
  // Stops at once; files still queued are not written.
  void Drop() { Stop(/*drain=*/false); }

  // After Finish or Drop: what this writer wrote, and its failure.
  std::vector<std::string> part_files, moved;
  KeptList kept;
  std::string failed_file;  // its path inside the image
  fs::path failed_path;
  int failed_code = 0;
  size_t failed_index = 0;

 private:
  static constexpr uint64_t kRingSize = 4u << 20;
  struct Item {
    size_t index;
    std::string path;
    fs::path destination;
    uint64_t begin, size;
  };

  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty() || (stop_ && !drain_)) break;
      Item item = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      const int code = Write(item);
      lock.lock();
      consumed_ = item.begin + item.size;
      if (code != 0) {
        failed_file = item.path;
        failed_path = item.destination;
        failed_code = code;
        failed_index = item.index;
        failed_ = true;
        failed_flag_.store(true, std::memory_order_release);
        break;
      }
      cv_.notify_all();  // room in the ring
    }
    queue_.clear();
    cv_.notify_all();
  }

  // Creates, writes and names one file: 0 or the error.
  int Write(const Item& item) {
    const std::vector<std::string> parts = Parts(item.path);
    const int folder = folder_.For(root_, item.path, parts);
    if (folder < 0) return errno;
    const std::string& name = parts.back();
    const std::string part_name = name + ".part";
    Fd out = CreatePart(folder, part_name);
    if (!out.ok()) return errno;
    part_files.push_back(item.path + ".part");
    if (int code = WriteAll(out.get(), ring_.get() + item.begin % kRingSize, item.size); code != 0) return code;
    if (item.size > 0) {
      write_back_.Add(out.Release(), item.path, 0, item.size);  // it closes the file
    } else if (::close(out.Release()) != 0) {
      return errno;
    }
    if (int code = NameFile(folder, item.path, name, part_name, kept); code != 0) return code;
    part_files.pop_back();
    moved.push_back(item.path);
    done_(item.size);
    return 0;
  }

  void Stop(bool drain) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
      stop_ = true;
      drain_ = drain;
    }
    cv_.notify_all();
    thread_.join();
  }

  const int root_;
  WriteBack& write_back_;
  const std::function<void(uint64_t)> done_;
  const std::unique_ptr<uint8_t[]> ring_;
  std::mutex mutex_;
  std::condition_variable cv_;  // an item queued, room in the ring, a stop or a failure
  std::deque<Item> queue_;
  uint64_t produced_ = 0, consumed_ = 0, reserved_begin_ = 0;  // ring positions, never wrapped
  bool stop_ = false, drain_ = false, failed_ = false;
  std::atomic<bool> failed_flag_{false};
  LastFolder folder_;  // used by the writer's thread only
  std::thread thread_;
};

}  // namespace

// Paths are inside the image (folders joined by "/"), reached again from the
// target folder without following links when the run is rolled back.
struct IsoExtraction::RunRecord {
  std::vector<std::string> part_files;                   // written, not yet named
  std::vector<std::string> moved;                        // moved into place by this run
  KeptList kept;                                         // (file, its original's aside name)
  // An installed default.xex, set aside before the run replaced anything, so
  // the folder stopped counting as installed; put back last.
  KeptList kept_marks;
};


std::string ExtractionErrorText(int code) {
  std::string text;
  if (code == kErrorEndOfFile) {
    text = "Reached the end of the file.";
  } else if (code > 0) {
    char buffer[256];
    const char* s = strerror_r(code, buffer, sizeof buffer);
    if (s && std::strncmp(s, "Unknown error", 13) != 0) text = s;
  }
  if (text.empty()) return "Error " + std::to_string(code);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == '.'))
    text.pop_back();
  return text;
}

std::vector<DiscFile> ExtractionOrder(const std::vector<DiscFile>& files) {
  std::vector<DiscFile> sorted = files;
  std::stable_sort(sorted.begin(), sorted.end(), [](const DiscFile& a, const DiscFile& b) {
    bool ax = IsTopLevelDefaultXex(a.path), bx = IsTopLevelDefaultXex(b.path);
    if (ax != bx) return bx;  // default.xex after every other file
    if (ax) return false;
    return a.offset < b.offset;
  });
  return sorted;
}

fs::path PathInside(const fs::path& target, const std::string& image_path) {
  if (image_path.empty() || image_path.front() == '/') return {};
  fs::path out = target;
  size_t start = 0;
  while (start <= image_path.size()) {
    size_t slash = image_path.find('/', start);
    if (slash == std::string::npos) slash = image_path.size();
    std::string part = image_path.substr(start, slash - start);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos) return {};
    out /= part;
    start = slash + 1;
  }
  return out;
}

uint64_t DiskFreeSpace(const fs::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

IsoExtraction::~IsoExtraction() { Cancel(); }

void IsoExtraction::Start(const fs::path& image, const DiscImage& listing, const fs::path& target) {
  cancel_.store(true);
  if (thread_.joinable()) thread_.join();
  cancel_.store(false);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    progress_ = Snapshot{};
    progress_.state = State::Running;
    progress_.total = listing.total;
  }
  thread_ = std::thread(&IsoExtraction::Run, this, image, listing, target);
}

IsoExtraction::Snapshot IsoExtraction::Progress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return progress_;
}

void IsoExtraction::Cancel() {
  cancel_.exchange(true);
  if (thread_.joinable()) thread_.join();
}

void IsoExtraction::Fail(const std::string& path, int code) { FailWithText(path, ExtractionErrorText(code)); }

void IsoExtraction::FailWithText(const std::string& path, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  progress_.state = State::Failed;
  progress_.failed_path = path;
  progress_.message = text;
}

void IsoExtraction::RollBack(RunRecord& record, const DiscImage& listing, const fs::path& target) {
  Fd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.ok()) {
    record = RunRecord{};
    return;
  }
  // Each path's folder opened again from the target, never through a link.
  const auto in_folder = [&](const std::string& path, auto&& action) {
    const std::vector<std::string> parts = Parts(path);
    const Fd folder = OpenFolder(root.get(), parts, parts.size() - 1, false);
    if (folder.ok()) action(folder.get(), parts.back());
  };
  const auto put_back = [&](const KeptList& kept) {
    for (auto it = kept.rbegin(); it != kept.rend(); ++it)
      in_folder(it->first, [&aside = it->second](int dir, const std::string& name) {
        ::renameat(dir, aside.c_str(), dir, name.c_str());
      });
  };
  for (const std::string& part : record.part_files)
    in_folder(part, [](int dir, const std::string& name) { ::unlinkat(dir, name.c_str(), 0); });
  for (const std::string& moved : record.moved)
    in_folder(moved, [](int dir, const std::string& name) { ::unlinkat(dir, name.c_str(), 0); });
  // Put back what this run replaced, so a cancelled reinstall leaves the
  // installation as it was.
  put_back(record.kept);
  // The installed default.xex comes back last, once the files it stands for
  // are back under their names on disk.
  if (!record.kept_marks.empty()) {
    SyncFileSystem(root.get());
    put_back(record.kept_marks);
    SyncFolder(root.get());
  }
  // Folders of the listing that are empty now (those the run made) go; a
  // folder with anything in it refuses.
  for (auto it = listing.directories.rbegin(); it != listing.directories.rend(); ++it) {
    if (PathInside(target, *it).empty()) continue;
    in_folder(*it, [](int dir, const std::string& name) { ::unlinkat(dir, name.c_str(), AT_REMOVEDIR); });
  }
  record = RunRecord{};
}

// Durability: the folder counts as installed once it holds default.xex, so
// that name is the run's one point of durability. Every other file takes its
// name as soon as it is written (a crash may leave such a file short, but then
// the folder lacks default.xex and does not count as installed). An installed
// default.xex is set aside, and that made durable, before anything is
// replaced. After the last other file, one sync of the file system puts every
// file's bytes and name on disk; only then does default.xex take its name, and
// its folder is synced before the run reports Done. One sync per run instead
// of one per file (or per batch): each waited for a journal commit of its own.
// The worker reads the image in order and copies large files itself; small
// files go to the writers (SmallFileWriter), and the write-back of what is
// written starts on a thread of its own (WriteBack), which also has the disk
// flush its cache as the run goes, so little is left for the sync. The
// listing's folders are made once and kept open (Folders), and a file's
// descriptor is handed to the write-back, which closes it: a file costs its
// own calls only (create, write, rename; start of write-back, close).
//
// Every failure rolls back before it is recorded, so a snapshot that shows
// Failed or Cancelled always finds the folder as it was before the run.
void IsoExtraction::Run(fs::path image, DiscImage listing, fs::path target) {
  const std::vector<DiscFile> files = ExtractionOrder(listing.files);
  int error = 0;
  detail::PosixFile in = detail::PosixFile::OpenRead(image, /*sequential=*/true, &error);
  const std::string image_text = image.string();
  if (!in.ok()) {
    Fail(image_text, error);
    return;
  }
  // The game data folder itself is the player's choice (it may be a link);
  // everything below it is reached from it without following links.
  std::error_code ec;
  fs::create_directories(target, ec);
  Fd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.ok()) {
    Fail(target.string(), errno);
    return;
  }
  RunRecord record;
  Folders folders;  // outlives the writers, which find their folders in it
  WriteBack write_back(root.get());
  std::vector<std::unique_ptr<SmallFileWriter>> small;
  // Stops the small-file writers and takes over their records (once).
  const auto take_small = [&] {
    const auto append = [](auto& to, auto& from) {
      to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
      from.clear();
    };
    for (const auto& writer : small) {
      writer->Drop();
      append(record.part_files, writer->part_files);
      append(record.moved, writer->moved);
      append(record.kept, writer->kept);
    }
  };
  // Waits for the small-file writers; the one whose failure comes first in
  // the run's order, or null.
  const auto finish_small = [&]() -> SmallFileWriter* {
    SmallFileWriter* first = nullptr;
    for (const auto& writer : small) {
      writer->Finish();
      if (writer->failed() && (!first || writer->failed_index < first->failed_index)) first = writer.get();
    }
    return first;
  };
  // Nothing more is written or written back once the run is taken back.
  const auto roll_back = [&] {
    take_small();
    write_back.Drop();
    RollBack(record, listing, target);
  };
  const auto fail_at = [&](fs::path where, int code) {
    // The writers' files all come before the worker's: a failure of one of
    // them is the run's first.
    if (const SmallFileWriter* writer = finish_small()) {
      where = writer->failed_path;
      code = writer->failed_code;
      // The worker has read on: the file shown is the one that failed.
      std::lock_guard<std::mutex> lock(mutex_);
      progress_.current_file = writer->failed_file;
    }
    roll_back();
    if (code == ELOOP)
      FailWithText(where.string(), kLinkInTheWay);
    else
      Fail(where.string(), code);
  };
  for (const std::string& dir : listing.directories) {
    const fs::path p = PathInside(target, dir);
    if (p.empty()) continue;
    if (!folders.Make(root.get(), dir)) {
      const int code = errno;
      // A file in a folder's place fails at the first file below it, with its path.
      if (code == ELOOP) return fail_at(p, code);
    }
  }
  // A run killed part-way over an earlier installation left that
  // installation's files kept aside (default.xex's always, before anything
  // else): once this run is complete they are no one's, and go with its own.
  bool earlier_asides = false;
  for (const DiscFile& file : files) {
    struct stat st {};
    if (IsTopLevelDefaultXex(file.path) &&
        ::fstatat(root.get(), AsideName(file.path).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      earlier_asides = true;
  }
  // An installed default.xex stops counting before any file is replaced.
  bool marks_aside = false;
  for (const DiscFile& file : files) {
    if (!IsTopLevelDefaultXex(file.path)) continue;
    struct stat st {};
    if (::fstatat(root.get(), file.path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
    const std::string aside = AsideName(file.path);
    if (::renameat(root.get(), file.path.c_str(), root.get(), aside.c_str()) != 0)
      return fail_at(PathInside(target, file.path), errno);
    record.kept_marks.emplace_back(file.path, aside);
    marks_aside = true;
  }
  if (marks_aside) {
    if (int code = SyncFolder(root.get()); code != 0) return fail_at(target, code);
  }

  // Made when the first piece goes through it.
  std::unique_ptr<uint8_t[]> buffer;
  // Copy inside the kernel where the file systems allow it (as cp does); a
  // test's write seam asks for the buffered path.
  bool in_kernel = g_write.load() == nullptr;
  LastFolder last_folder(folders);
  // default.xex written, waiting for the sync before it takes its name.
  struct Mark {
    std::string path, part_name;  // top-level: in the game data folder itself
    fs::path destination;
  };
  std::vector<Mark> marks;
  const auto add_done = [this](uint64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    progress_.done += bytes;
  };
  for (size_t i = 0; i < kSmallFileWriters; ++i)
    small.push_back(std::make_unique<SmallFileWriter>(root.get(), folders, write_back, add_done));
  const auto any_small_failed = [&] {
    return std::any_of(small.begin(), small.end(), [](const auto& w) { return w->failed(); });
  };
  // fail_at finds the writer's failure and reports it.
  const auto fail_small = [&] { fail_at(fs::path(), 0); };
  size_t next_writer = 0;
  const auto cancelled = [&] {
    roll_back();
    std::lock_guard<std::mutex> lock(mutex_);
    progress_.state = State::Cancelled;
  };
  for (size_t index = 0; index < files.size(); ++index) {
    const DiscFile& file = files[index];
    if (any_small_failed()) return fail_small();
    const fs::path destination = PathInside(target, file.path);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      progress_.current_file = file.path;
    }
    if (destination.empty()) {
      // Every path is checked when the image is listed; a listing from
      // elsewhere may still name a place outside the game data folder.
      roll_back();
      FailWithText(file.path, "The path leaves the game data folder");
      return;
    }
    const bool is_mark = IsTopLevelDefaultXex(file.path);
    if (is_mark) {
      // default.xex is written last, after every file handed to the writers.
      if (finish_small()) return fail_small();
    } else if (file.size <= SmallFileWriter::kMaxSize) {
      if (file.size > 0 && cancel_.load()) return cancelled();
      // In turn, each writer reading its ring in order.
      SmallFileWriter& writer = *small[next_writer];
      next_writer = (next_writer + 1) % small.size();
      uint8_t* bytes = writer.Reserve(file.size);
      if (!bytes) return fail_small();
      const int64_t got = in.ReadAt(file.offset, bytes, file.size);
      if (got != static_cast<int64_t>(file.size)) return fail_at(image, got < 0 ? errno : kErrorEndOfFile);
      writer.Commit(index, file.path, destination, file.size);
      continue;
    }
    const std::vector<std::string> parts = Parts(file.path);
    const int folder = last_folder.For(root.get(), file.path, parts);
    if (folder < 0) return fail_at(destination, errno);
    const std::string& name = parts.back();
    const std::string part_name = name + ".part";
    Fd out = CreatePart(folder, part_name);
    if (!out.ok()) return fail_at(destination, errno);
    record.part_files.push_back(file.path + ".part");
    uint64_t left = file.size;
    uint64_t at = file.offset;
    while (left > 0) {
      if (cancel_.load()) {
        out.Reset();
        return cancelled();
      }
      size_t piece = static_cast<size_t>(std::min<uint64_t>(left, kPieceSize));
      if (in_kernel) {
        int code = 0;
        const int64_t got = CopyRange(in.fd(), at, out.get(), piece, code);
        if (got == 0 && (code == EXDEV || code == ENOSYS || code == EOPNOTSUPP || code == EINVAL)) {
          // This pair of file systems cannot copy in the kernel: read and
          // write through the buffer from here on.
          in_kernel = false;
          continue;
        }
        if (got != static_cast<int64_t>(piece)) {
          out.Reset();
          // No error: the image ended early. An error of the target (a full
          // disk) is the target's, with its own text.
          if (code == 0) return fail_at(image, kErrorEndOfFile);
          return fail_at(TargetError(code) ? destination : image, code);
        }
      } else {
        if (!buffer) buffer.reset(new uint8_t[kPieceSize]);
        int64_t got = in.ReadAt(at, buffer.get(), piece);
        if (got != static_cast<int64_t>(piece)) {
          int code = got < 0 ? errno : kErrorEndOfFile;
          out.Reset();
          return fail_at(image, code);
        }
        if (int code = WriteAll(out.get(), buffer.get(), piece); code != 0) {
          out.Reset();
          return fail_at(destination, code);
        }
      }
      // A large file's pieces go to disk while the next ones are copied; the
      // last piece goes with the file's own descriptor, closed there.
      const uint64_t piece_at = file.size - left;
      left -= piece;
      at += piece;
      if (left > 0) write_back.Add(::fcntl(out.get(), F_DUPFD_CLOEXEC, 0), file.path, piece_at, piece);
      else write_back.Add(out.Release(), file.path, piece_at, piece);
      std::lock_guard<std::mutex> lock(mutex_);
      progress_.done += piece;
    }
    if (out.ok() && ::close(out.Release()) != 0) return fail_at(destination, errno);  // an empty default.xex
    if (is_mark) {
      marks.push_back({file.path, part_name, destination});
      continue;
    }
    if (int code = NameFile(folder, file.path, name, part_name, record.kept); code != 0)
      return fail_at(destination, code);
    record.part_files.pop_back();
    record.moved.push_back(file.path);
  }
  // Everything but default.xex is written and named: on disk before
  // default.xex takes its name.
  if (finish_small()) return fail_small();
  take_small();
  std::string failed_close;
  if (int code = write_back.Finish(failed_close); code != 0)
    return fail_at(failed_close.empty() ? target : PathInside(target, failed_close), code);
  if (int code = SyncFileSystem(root.get()); code != 0)
    return fail_at(marks.empty() ? target : marks.front().destination, code);
  for (Mark& m : marks) {
    if (int code = NameFile(root.get(), m.path, m.path, m.part_name, record.kept); code != 0)
      return fail_at(m.destination, code);
    std::erase(record.part_files, m.path + ".part");
    record.moved.push_back(m.path);
  }
  if (!marks.empty()) {
    if (int code = SyncFolder(root.get()); code != 0) return fail_at(marks.front().destination, code);
  }
  // The originals kept aside go, from the folders kept open where they are.
  const auto remove_aside = [&](const std::string& file, const std::string& aside) {
    const std::string parent = FolderOf(file);
    int dir = parent.empty() ? root.get() : folders.Find(parent);
    Fd walked;
    if (dir < 0) {
      const std::vector<std::string> parts = Parts(file);
      walked = OpenFolder(root.get(), parts, parts.size() - 1, false);
      dir = walked.get();
    }
    if (dir >= 0) ::unlinkat(dir, aside.c_str(), 0);
  };
  for (const KeptList* kept : {&record.kept, &record.kept_marks}) {
    for (const auto& [file, aside] : *kept) remove_aside(file, aside);
  }
  if (earlier_asides) {
    for (const DiscFile& file : files) remove_aside(file.path, AsideName(Parts(file.path).back()));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  progress_.current_file.clear();
  progress_.state = State::Done;
}

}  // namespace launcher
