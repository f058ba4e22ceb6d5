#include "launcher/update_unpack.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "fsv/inflate.h"
#include "fsv/utf.h"
#include "launcher/self_update.h"
#include "launcher/zip_archive.h"

namespace launcher {
namespace fs = std::filesystem;

namespace {

bool FirstPartIsSkipped(std::string_view relative) {
  const std::string first = fsv::AsciiLower(relative.substr(0, relative.find('/')));
  return first == "logs" || first == "userdata" || first == "assets" || first == "update";
}

bool IsConfigurationFile(std::string_view relative) {
  return relative.size() >= 5 && fsv::AsciiLower(relative.substr(relative.size() - 5)) == ".toml";
}

// Writes all of `size` bytes to `fd`.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Puts the unpacked files on disk on threads of its own while the next
// entries are inflated: a file is handed over with its descriptor, which is
// synced (fsync) and closed there. Several threads, because syncs that wait
// together share the file system's journal commit, where one thread would
// wait for a commit of each file's own. At most kMaxQueued descriptors wait
// (Add waits for room). The first file that failed is kept by name. The destructor drops
// what is still queued (closed unsynced: the caller is giving up) and joins
// every thread.
class FileSyncer {
 public:
  FileSyncer() {
    for (size_t i = 0; i < kThreads; ++i) threads_.emplace_back([this] { Loop(); });
  }
  FileSyncer(const FileSyncer&) = delete;
  FileSyncer& operator=(const FileSyncer&) = delete;
  ~FileSyncer() { Stop(/*drain=*/false); }

  // Hands over `fd`, the file unpacked as `name`.
  void Add(int fd, const std::string& name) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      room_.wait(lock, [&] { return stop_ || queue_.size() < kMaxQueued; });
      if (!stop_) {
        queue_.push_back({fd, name});
        fd = -1;
      }
    }
    if (fd >= 0) ::close(fd);
    work_.notify_one();
  }
  // Waits until every file handed over is on disk and closed: true, or false
  // with the name of the first file that could not be synced or closed.
  bool Finish(std::string& failed) {
    Stop(/*drain=*/true);
    failed = failed_;
    return !failed_any_;
  }

 private:
  static constexpr size_t kThreads = 4;
  static constexpr size_t kMaxQueued = 32;
  struct Item {
    int fd;
    std::string name;
  };

  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty() || (stop_ && !drain_)) break;
      Item item = std::move(queue_.front());
      queue_.pop_front();
      room_.notify_one();
      lock.unlock();
      const bool synced = ::fsync(item.fd) == 0;
      const bool closed = ::close(item.fd) == 0;
      lock.lock();
      if (!(synced && closed) && !failed_any_) {
        failed_any_ = true;
        failed_ = std::move(item.name);
      }
    }
  }
  void Stop(bool drain) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopped_) return;
      stopped_ = stop_ = true;
      drain_ = drain;
    }
    work_.notify_all();
    room_.notify_all();
    for (std::thread& t : threads_) t.join();
    for (const Item& item : queue_) ::close(item.fd);
    queue_.clear();
  }

  std::mutex mutex_;
  std::condition_variable work_;  // a file queued, or the stop
  std::condition_variable room_;  // room in the queue, or the stop
  std::deque<Item> queue_;
  bool stop_ = false, drain_ = false, stopped_ = false;
  bool failed_any_ = false;
  std::string failed_;
  std::vector<std::thread> threads_;
};

}  // namespace

bool UnpackUpdateArchive(const fs::path& archive_path, const fs::path& files, std::vector<std::string>& unpacked,
                         std::string& error) {
  unpacked.clear();
  ZipArchive archive;
  if (!archive.Open(archive_path, error)) return false;

  std::string prefix;
  if (!archive.entries.empty()) {
    const std::string& first = archive.entries.front().name;
    const size_t slash = first.find('/');
    if (slash != std::string::npos) {
      prefix = first.substr(0, slash + 1);
      for (const ZipEntry& e : archive.entries) {
        if (e.name.compare(0, prefix.size(), prefix) != 0) {
          prefix.clear();
          break;
        }
      }
    }
  }

  // Every name is checked before a byte is written: unsafe names, and names
  // that would land on one file (equal, or equal but for letter case, or a
  // file where another entry needs a folder) refuse the whole archive.
  struct Planned {
    const ZipEntry* entry;
    std::string relative;
  };
  std::vector<Planned> planned;
  {
    std::set<std::string> file_keys;
    std::set<std::string> folder_keys;
    for (const ZipEntry& e : archive.entries) {
      if (!e.name.empty() && e.name.back() == '/') continue;
      const std::string relative = e.name.substr(prefix.size());
      if (relative.empty()) continue;
      if (!IsSafeArchivePath(relative)) {
        error = "unsafe path in the archive: " + e.name;
        return false;
      }
      const std::string key = fsv::AsciiLower(relative);
      bool clash = !file_keys.insert(key).second || folder_keys.count(key) != 0;
      for (size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
        const std::string folder_key = key.substr(0, slash);
        folder_keys.insert(folder_key);
        clash |= file_keys.count(folder_key) != 0;
      }
      if (clash) {
        error = "duplicate name in the archive: " + e.name;
        return false;
      }
      if (FirstPartIsSkipped(relative) || IsConfigurationFile(relative)) continue;
      planned.push_back({&e, relative});
    }
  }

  // Each entry is written to a new file of its own (never one that is there
  // already, never through a link) and handed to the syncer, which puts it
  // on disk while the next entries are read; all are on disk before this
  // returns, so before any is moved over an installed file.
  FileSyncer syncer;
  fsv::UninitBytes bytes;
  fs::path made;  // the folder made last: a folder's entries mostly come together
  for (const Planned& p : planned) {
    if (!archive.Read(*p.entry, bytes, error)) return false;
    const fs::path destination = files / PathFromUtf8(p.relative);
    if (destination.parent_path() != made) {
      made = destination.parent_path();
      std::error_code ec;
      fs::create_directories(made, ec);
    }
    const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 || !WriteAll(fd, bytes.data(), bytes.size())) {
      if (fd >= 0) ::close(fd);
      error = "cannot write " + p.relative;
      return false;
    }
    syncer.Add(fd, p.relative);
    unpacked.push_back(p.relative);
  }
  std::string not_synced;
  if (!syncer.Finish(not_synced)) {
    error = "cannot write " + not_synced;
    return false;
  }
  return true;
}

}  // namespace launcher
