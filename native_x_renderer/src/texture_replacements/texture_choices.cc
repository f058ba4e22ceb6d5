#include "texture_replacements/texture_choices.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "rex/logging.h"

namespace native_x_renderer {

namespace {

struct Request {
  std::filesystem::path path;
  float brightness = 1.0f;
};
struct CachedPicture {
  std::filesystem::path path;
  float brightness = 1.0f;
  std::shared_ptr<const TextureReplacements::Decoded> decoded;
};

// Two requests or choices are the same picture when their paths compare equal
// as paths and their brightness values are exactly equal.
bool SamePicture(const std::filesystem::path& a, float ab, const std::filesystem::path& b, float bb) {
  return ab == bb && a == b;
}

// The process-wide store of the choices. It is made on first use and never
// destroyed, so that a renderer-thread caller during the process's exit still
// finds it; the exit handler below only stops and joins its worker.
class Choices {
 public:
  void Set(uint64_t hash, const std::filesystem::path& path, float brightness) {
    std::lock_guard lock(mutex_);
    Request& choice = map_[hash];
    choice.path = path;
    choice.brightness = brightness;
    if (!path.empty()) RequestLocked(path, brightness);
    version_.fetch_add(1);
  }
  void Preload(const std::filesystem::path& path, float brightness) {
    if (path.empty()) return;
    std::lock_guard lock(mutex_);
    RequestLocked(path, brightness);
  }
  uint64_t Version() const { return version_.load(); }
  uint64_t Take(std::vector<texture_choices::Snapshot>& out) {
    out.clear();
    std::lock_guard lock(mutex_);
    const uint64_t version = version_.load();
    out.reserve(map_.size());
    for (const auto& [hash, choice] : map_) {
      texture_choices::Snapshot s;
      s.hash = hash;
      s.path = choice.path;
      s.brightness = choice.brightness;
      for (auto it = cache_.rbegin(); it != cache_.rend(); ++it)
        if (SamePicture(it->path, it->brightness, choice.path, choice.brightness)) {
          s.decoded = it->decoded;
          break;
        }
      out.push_back(std::move(s));
    }
    return version;
  }
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
  }
  void WaitUntilIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
  }
  std::vector<std::pair<std::filesystem::path, float>> Cached() {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::filesystem::path, float>> out;
    for (const auto& c : cache_) out.emplace_back(c.path, c.brightness);
    return out;
  }
  void Reset() {
    WaitUntilIdle();
    std::lock_guard lock(mutex_);
    map_.clear();
    cache_.clear();
    queue_.clear();
    version_.fetch_add(1);
  }

 private:
  // With the mutex held: queues a decode unless the picture is kept or queued.
  void RequestLocked(const std::filesystem::path& path, float brightness) {
    for (const auto& c : cache_)
      if (SamePicture(c.path, c.brightness, path, brightness)) return;
    for (const auto& q : queue_)
      if (SamePicture(q.path, q.brightness, path, brightness)) return;
    queue_.push_back({path, brightness});
    if (!worker_.joinable() && !stop_) worker_ = std::thread([this] { Work(); });
    wake_.notify_one();
  }

  bool InUse(const CachedPicture& c) const {
    for (const auto& [hash, choice] : map_)
      if (SamePicture(choice.path, choice.brightness, c.path, c.brightness)) return true;
    return false;
  }

  // Keeps every picture a choice shows and the two newest others.
  void TrimLocked() {
    int unused_kept = 0;
    for (size_t i = cache_.size(); i-- > 0;) {
      if (InUse(cache_[i])) continue;
      if (unused_kept < 2) {
        ++unused_kept;
        continue;
      }
      cache_.erase(cache_.begin() + std::ptrdiff_t(i));
    }
  }

  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stop_) break;
      if (queue_.empty()) {
        idle_.notify_all();
        wake_.wait(lock);
        continue;
      }
      Request request = queue_.front();
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      auto decoded = std::make_shared<TextureReplacements::Decoded>();
      const auto start = std::chrono::steady_clock::now();
      const bool ok = DecodeImage(request.path, request.brightness, *decoded);
      const int64_t ms = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                             .count() /
                         1000000;
      lock.lock();
      busy_ = false;
      if (!ok) continue;  // not kept: a later request decodes it again
      CORE_LOG_INFO("[native_x_renderer] texture image {} decoded in {} ms ({}x{}, brightness {:.2f})", decoded->name,
                    ms, decoded->width, decoded->height, decoded->brightness);
      cache_.push_back({request.path, request.brightness, std::move(decoded)});
      TrimLocked();
      version_.fetch_add(1);
    }
    busy_ = false;
    idle_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  bool stop_ = false;
  bool busy_ = false;
  std::deque<Request> queue_;
  std::vector<CachedPicture> cache_;
  std::map<uint64_t, Request> map_;
  std::atomic<uint64_t> version_{0};
  std::thread worker_;
};

Choices& TheChoices() {
  static Choices* choices = new Choices;
  return *choices;
}

// Stops the worker at exit (it finishes the decode in hand; queued requests
// are dropped). The store itself stays.
struct StopAtExit {
  ~StopAtExit() { TheChoices().Stop(); }
} stop_at_exit;

}  // namespace

void SetTextureReplacement(uint64_t texture_hash, const std::filesystem::path& image, float brightness) {
  TheChoices().Set(texture_hash, image, brightness);
}

void PreloadTextureReplacement(const std::filesystem::path& image, float brightness) {
  TheChoices().Preload(image, brightness);
}

namespace texture_choices {
uint64_t Version() { return TheChoices().Version(); }
uint64_t Take(std::vector<Snapshot>& out) { return TheChoices().Take(out); }
void WaitUntilIdleForTesting() { TheChoices().WaitUntilIdle(); }
std::vector<std::pair<std::filesystem::path, float>> CachedForTesting() { return TheChoices().Cached(); }
void ResetForTesting() { TheChoices().Reset(); }
}  // namespace texture_choices

}  // namespace native_x_renderer
