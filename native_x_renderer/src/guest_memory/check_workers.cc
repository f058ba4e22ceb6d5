/*
 * Spreads a job over a fixed set of threads. Run publishes the job under the mutex, wakes the
 * workers and takes chunks itself, all from one atomic index. It then withdraws the job and waits
 * for the busy workers, so the borrowed callable outlives its last use.
 */
#include "guest_memory/check_workers.h"

#include <algorithm>
#include <string>

#include "rex/thread.h"

namespace native_x_renderer {

uint32_t CheckThreadCount(int32_t setting, uint32_t logical_processors) {
  uint32_t count;
  if (setting >= 0) {
    count = static_cast<uint32_t>(setting);
  } else if (logical_processors < 4) {
    count = 0;
  } else if (logical_processors < 20) {
    // 12 logical processors give 12 / 4 - 1 = 2; 16 to 19 give 3.
    count = logical_processors / 4 - 1;  // none below 8, then one more for every 4
  } else {
    count = 3;
  }
  return std::min(count, 8u);
}

CheckWorkers::CheckWorkers(uint32_t threads) {
  threads_.reserve(threads);
  for (uint32_t i = 0; i < threads; ++i) threads_.emplace_back([this, i] { WorkerLoop(i); });
}

CheckWorkers::~CheckWorkers() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  job_posted_cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void CheckWorkers::TakeChunks(const Job& job, uint32_t count, uint32_t chunk) {
  for (;;) {
    const uint32_t first = next_item_.fetch_add(chunk, std::memory_order_relaxed);
    if (first >= count) return;
    job(first, std::min(count - first, chunk) + first);
  }
}

void CheckWorkers::Run(uint32_t count, uint32_t chunk, const Job& job) {
  if (threads_.empty()) {
    job(0, count);
    return;
  }
  if (chunk == 0) chunk = 1;
  {
    std::lock_guard lock(mutex_);
    job_ = &job;
    item_count_ = count;
    chunk_size_ = chunk;
    next_item_.store(0, std::memory_order_relaxed);
    job_posted_ = true;
    // A new number lets each worker take this job once, even if it finishes while the job is still
    // posted.
    ++job_generation_;
  }
  job_posted_cv_.notify_all();
  TakeChunks(job, count, chunk);
  std::unique_lock lock(mutex_);
  // A worker that wakes late now finds nothing posted and waits on, so none can read the pointer
  // once it is cleared.
  job_posted_ = false;
  // A worker that took the job may still be in its last chunk.
  job_done_cv_.wait(lock, [this] { return busy_workers_ == 0; });
  job_ = nullptr;
}

void CheckWorkers::WorkerLoop(uint32_t index) {
  rex::thread::set_current_thread_name("RizoreZAzazided memory checks " + std::to_string(index));
  uint64_t last_generation = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    job_posted_cv_.wait(lock, [&] { return stop_ || (job_posted_ && job_generation_ != last_generation); });
    if (stop_) return;
    last_generation = job_generation_;
    const Job* job = job_;
    const uint32_t count = item_count_, chunk = chunk_size_;
    // Counted under the same lock that read the pointer, so Run cannot see zero busy workers in
    // between.
    ++busy_workers_;
    lock.unlock();
    TakeChunks(*job, count, chunk);
    lock.lock();
    if (--busy_workers_ == 0) job_done_cv_.notify_all();
  }
}

}  // namespace native_x_renderer
