// The pool of threads that check guest memory pages beside the renderer
// thread: a job over a count of items is cut into chunks that the workers and
// the calling thread take in turn, and Run returns only once every chunk is
// done.
//
// Threads: Run is called by one thread at a time (the renderer thread); the
// job runs on the workers and on that thread at once, over disjoint chunks.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace native_x_renderer {

// The number of check threads the setting asks for (negative: worked out from
// the logical processors), at most 8.
uint32_t CheckThreadCount(int32_t setting, uint32_t logical_processors);

class CheckWorkers {
 public:
  // A job over the items [first, end); borrowed for the length of one Run.
  class Job {
   public:
    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::remove_cv_t<F>, Job>>>
    Job(F& f)  // NOLINT: a view of a callable, as a function reference
        : object_(&f), call_([](void* o, uint32_t first, uint32_t end) { (*static_cast<F*>(o))(first, end); }) {}
    void operator()(uint32_t first, uint32_t end) const { call_(object_, first, end); }

   private:
    void* object_;
    void (*call_)(void*, uint32_t, uint32_t);
  };

  // Starts `threads` workers, named "RizoreZAzazided memory checks 0", "... 1", ...
  explicit CheckWorkers(uint32_t threads);
  ~CheckWorkers();
  CheckWorkers(const CheckWorkers&) = delete;
  CheckWorkers& operator=(const CheckWorkers&) = delete;

  uint32_t thread_count() const { return static_cast<uint32_t>(threads_.size()); }
  // Runs job over [0, count) in chunks of at most `chunk` items; without
  // workers, in one call on the calling thread.
  void Run(uint32_t count, uint32_t chunk, const Job& job);

 private:
  void WorkerLoop(uint32_t index);
  void TakeChunks(const Job& job, uint32_t count, uint32_t chunk);

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable job_posted_cv_;
  std::condition_variable job_done_cv_;
  bool stop_ = false;
  bool job_posted_ = false;
  uint64_t job_generation_ = 0;
  uint32_t busy_workers_ = 0;
  const Job* job_ = nullptr;
  uint32_t item_count_ = 0;
  uint32_t chunk_size_ = 1;
  std::atomic<uint32_t> next_item_{0};
};

}  // namespace native_x_renderer
