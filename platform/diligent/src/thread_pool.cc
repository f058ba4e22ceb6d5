// The thread pool and the function task: a queue ordered by priority (first
// queued first among equals), tasks waiting for their prerequisites, and
// statuses any thread can wait on.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Diligent/ThreadPool.h"

namespace Diligent {
namespace {

// A handler with a status that threads can wait on. mutex_ guards status_ and priority_, while
// cancelled_ is atomic so that a running handler can poll it without the lock.
class AsyncWorkTask final : public ObjectBase<IAsyncTask> {
 public:
  AsyncWorkTask(std::function<ASYNC_TASK_STATUS(Uint32)> handler, float priority)
      : handler_(std::move(handler)), priority_(priority) {}
  void QueryInterface(const INTERFACE_ID& iid, IObject** pp) override {
    *pp = nullptr;
    if (iid == IID_Unknown || iid == IID_AsyncTask) {
      *pp = this;
      AddRef();
    }
  }
  // A task cancelled before it starts skips its handler, and an empty handler counts as complete.
  // The result is only returned here; ThreadPoolImpl::Work stores it with SetStatus.
  ASYNC_TASK_STATUS Run(Uint32 thread_id) override {
    if (IsCancelled()) return ASYNC_TASK_STATUS_CANCELLED;
    return handler_ ? handler_(thread_id) : ASYNC_TASK_STATUS_COMPLETE;
  }
  // Only raises the flag. The status stays as it was and waiters sleep on until a worker picks the
  // task up or it leaves the queue; a handler already running must check IsCancelled itself.
  void Cancel() override { cancelled_.store(true); }
  bool IsCancelled() const override { return cancelled_.load(); }
  void SetStatus(ASYNC_TASK_STATUS status) override {
    {
      // Writing under the mutex keeps a waiter from missing the change between testing its
      // condition and going to sleep.
      std::lock_guard lock(mutex_);
      status_ = status;
    }
    changed_.notify_all();
  }
  ASYNC_TASK_STATUS GetStatus() const override {
    std::lock_guard lock(mutex_);
    return status_;
  }
  // Takes effect in the queue without a wake-up, because Next reads priorities afresh on each
  // scan.
  void SetPriority(float p) override {
    std::lock_guard lock(mutex_);
    priority_ = p;
  }
  float GetPriority() const override {
    std::lock_guard lock(mutex_);
    return priority_;
  }
  bool IsFinished() const override {
    const ASYNC_TASK_STATUS s = GetStatus();
    return s == ASYNC_TASK_STATUS_CANCELLED || s == ASYNC_TASK_STATUS_COMPLETE;
  }
  void WaitForCompletion() const override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock,
                  [&] { return status_ == ASYNC_TASK_STATUS_CANCELLED || status_ == ASYNC_TASK_STATUS_COMPLETE; });
  }
  // Also returns for a task that was cancelled or finished without being seen running, since any
  // status past the first two ends the wait.
  void WaitUntilRunning() const override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return status_ != ASYNC_TASK_STATUS_NOT_STARTED && status_ != ASYNC_TASK_STATUS_UNKNOWN; });
  }

 private:
  std::function<ASYNC_TASK_STATUS(Uint32)> handler_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  ASYNC_TASK_STATUS status_ = ASYNC_TASK_STATUS_NOT_STARTED;
  float priority_;
  std::atomic<bool> cancelled_{false};
};

// Workers and callers share queue_, running_ and stopping_ under mutex_. Workers sleep on wake_,
// and WaitForAllTasks sleeps on idle_.
class ThreadPoolImpl final : public ObjectBase<IThreadPool> {
 public:
  explicit ThreadPoolImpl(Uint32 threads) {
    // A request for 0 threads still starts one, or queued tasks would never run. The threads use
    // this object, so they must be joined before its members go.
    for (Uint32 i = 0; i < std::max(1u, threads); ++i) threads_.emplace_back([this, i] { Work(i); });
  }
  ~ThreadPoolImpl() override {
    // Joining first means no worker can touch queue_ any more, so the loop below needs no lock.
    StopThreads();
    // Tasks never run finish cancelled, so nobody waits for them forever.
    for (auto& q : queue_) q.task->SetStatus(ASYNC_TASK_STATUS_CANCELLED);
  }
  void QueryInterface(const INTERFACE_ID& iid, IObject** pp) override {
    *pp = nullptr;
    if (iid == IID_Unknown || iid == IID_ThreadPool) {
      *pp = this;
      AddRef();
    }
  }
  void EnqueueTask(IAsyncTask* task, IAsyncTask** prerequisites, Uint32 count) override {
    if (!task) return;
    Queued q;
    q.task = RefCntAutoPtr<IAsyncTask>(task);
    for (Uint32 i = 0; i < count; ++i)
      if (prerequisites && prerequisites[i]) q.prerequisites.emplace_back(prerequisites[i]);
    // Must come before the task enters the queue: afterwards a worker might already have set it
    // running or complete, and this would overwrite that status.
    task->SetStatus(ASYNC_TASK_STATUS_NOT_STARTED);
    {
      std::lock_guard lock(mutex_);
      q.order = next_order_++;
      queue_.push_back(std::move(q));
    }
    wake_.notify_all();
  }
  // Works only on tasks still queued; one that is running, finished or unknown gives false and is
  // left alone.
  bool RemoveTask(IAsyncTask* task) override {
    // Keeps the task alive after its queue entry is erased, so its status can be set outside the
    // pool's mutex.
    RefCntAutoPtr<IAsyncTask> removed;
    {
      std::lock_guard lock(mutex_);
      auto it = std::find_if(queue_.begin(), queue_.end(), [&](const Queued& q) { return q.task == task; });
      if (it == queue_.end()) return false;
      removed = it->task;
      queue_.erase(it);
    }
    removed->SetStatus(ASYNC_TASK_STATUS_CANCELLED);
    idle_.notify_all();
    wake_.notify_all();  // a task waiting for this one may run now
    return true;
  }
  void WaitForAllTasks() override {
    std::unique_lock lock(mutex_);
    // After a stop, tasks left in the queue no longer count, as no worker will take them. Don't
    // call this from a task of the same pool: that task keeps running_ above zero.
    idle_.wait(lock, [&] { return (queue_.empty() || stopping_) && running_ == 0; });
  }
  Uint32 GetQueueSize() override {
    std::lock_guard lock(mutex_);
    return Uint32(queue_.size());
  }
  Uint32 GetRunningTaskCount() const override {
    std::lock_guard lock(mutex_);
    return running_;
  }
  // Tasks already running are finished first, while queued ones stay unrun in queue_. Must not be
  // called from a worker, which cannot join itself. A later call finds threads_ empty and joins
  // nothing.
  void StopThreads() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
    threads_.clear();
    idle_.notify_all();
  }

 private:
  struct Queued {
    RefCntAutoPtr<IAsyncTask> task;
    std::vector<RefCntAutoPtr<IAsyncTask>> prerequisites;
    uint64_t order = 0;
  };

  // The queued task to run next: the highest priority among those whose
  // prerequisites are finished, the first queued among equals.
  std::vector<Queued>::iterator Next() {
    auto best = queue_.end();
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      // True for an empty list, so a task without prerequisites is ready at once. A cancelled
      // prerequisite counts as finished too, so its dependents still run. These calls lock each
      // task's mutex while the pool's is held; code holding a task's mutex must therefore never
      // take the pool's.
      bool ready = std::all_of(it->prerequisites.begin(), it->prerequisites.end(),
                               [](const auto& p) { return p->IsFinished(); });
      if (!ready) continue;
      // With A (priority 1, order 0), B (2, 1) and C (2, 2) all ready, B replaces A, and C then
      // loses the tie on order, so B is returned.
      if (best == queue_.end() || it->task->GetPriority() > best->task->GetPriority() ||
          (it->task->GetPriority() == best->task->GetPriority() && it->order < best->order))
        best = it;
    }
    return best;
  }

  void Work(Uint32 id) {
    std::unique_lock lock(mutex_);
    for (;;) {
      auto it = queue_.end();
      // The iterator found by the condition stays valid because the mutex is held from that test
      // until the erase below.
      wake_.wait(lock, [&] {
        if (stopping_) return true;
        it = Next();
        return it != queue_.end();
      });
      if (stopping_) return;
      RefCntAutoPtr<IAsyncTask> task = std::move(it->task);
      queue_.erase(it);
      // Raised under the same lock as the erase; otherwise WaitForAllTasks could see an empty
      // queue and nothing running while this task is about to start.
      ++running_;
      lock.unlock();
      task->SetStatus(ASYNC_TASK_STATUS_RUNNING);
      const ASYNC_TASK_STATUS result = task->Run(id);
      // Anything but cancelled is stored as complete, so whatever the handler returns, waiters and
      // dependents are released.
      task->SetStatus(result == ASYNC_TASK_STATUS_CANCELLED ? ASYNC_TASK_STATUS_CANCELLED
                                                            : ASYNC_TASK_STATUS_COMPLETE);
      // Dropped before the mutex is retaken, since the last release destroys the task and whatever
      // its handler captured.
      task = nullptr;
      lock.lock();
      // Lowered only after the final status is set, so tasks are already finished when
      // WaitForAllTasks sees zero.
      --running_;
      idle_.notify_all();
      wake_.notify_all();  // tasks waiting for this one
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::vector<Queued> queue_;
  uint64_t next_order_ = 0;
  Uint32 running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

RefCntAutoPtr<IThreadPool> CreateThreadPool(const ThreadPoolCreateInfo& ci) {
  RefCntAutoPtr<IThreadPool> pool(new ThreadPoolImpl(ci.NumThreads));
  return pool;
}

// Only creates the task; it runs once it is given to EnqueueTask.
RefCntAutoPtr<IAsyncTask> CreateAsyncWorkTask(std::function<ASYNC_TASK_STATUS(Uint32)> handler, float priority) {
  RefCntAutoPtr<IAsyncTask> task(new AsyncWorkTask(std::move(handler), priority));
  return task;
}

}  // namespace Diligent
