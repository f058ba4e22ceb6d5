// Asynchronous tasks and the thread pool that runs them (the device's shader
// compilation pool among them).
#pragma once
#include <functional>

#include "Diligent/Object.h"

namespace Diligent {

constexpr INTERFACE_ID IID_AsyncTask = {0x8a7e5b2c, 0x51d4, 0x4b0e, {0x9f, 0x3a, 0x2e, 0x6d, 0x10, 0xc4, 0x77, 0x05}};
constexpr INTERFACE_ID IID_ThreadPool = {0x3c1f0a94, 0x7b22, 0x4e61, {0xa8, 0x0d, 0x5f, 0x93, 0x2b, 0x6e, 0xc1, 0x48}};

enum ASYNC_TASK_STATUS : Uint32 {
  ASYNC_TASK_STATUS_UNKNOWN = 0,
  ASYNC_TASK_STATUS_NOT_STARTED,
  ASYNC_TASK_STATUS_RUNNING,
  ASYNC_TASK_STATUS_CANCELLED,
  ASYNC_TASK_STATUS_COMPLETE
};

// A piece of work for a thread pool. Any thread may ask for its status or
// wait for it.
class IAsyncTask : public IObject {
 public:
  // Does the work on a pool thread; the status it returns becomes the task's.
  virtual ASYNC_TASK_STATUS Run(Uint32 ThreadId) = 0;
  // Asks the task not to do its work (a task not yet run finishes cancelled).
  virtual void Cancel() = 0;
  virtual bool IsCancelled() const = 0;
  virtual void SetStatus(ASYNC_TASK_STATUS Status) = 0;
  virtual ASYNC_TASK_STATUS GetStatus() const = 0;
  // Higher runs first.
  virtual void SetPriority(float Priority) = 0;
  virtual float GetPriority() const = 0;
  // Cancelled or complete.
  virtual bool IsFinished() const = 0;
  virtual void WaitForCompletion() const = 0;
  virtual void WaitUntilRunning() const = 0;
};

class IThreadPool : public IObject {
 public:
  // Queues a task, run once all its prerequisites are finished.
  virtual void EnqueueTask(IAsyncTask* pTask, IAsyncTask** ppPrerequisites = nullptr, Uint32 NumPrerequisites = 0) = 0;
  // Takes a queued task out (it finishes cancelled); false when it is running,
  // finished or was never queued here.
  virtual bool RemoveTask(IAsyncTask* pTask) = 0;
  // Blocks until no task is queued or running.
  virtual void WaitForAllTasks() = 0;
  virtual Uint32 GetQueueSize() = 0;
  virtual Uint32 GetRunningTaskCount() const = 0;
  // Lets running tasks finish and joins the threads; queued tasks stay queued.
  virtual void StopThreads() = 0;
};

struct ThreadPoolCreateInfo {
  Uint32 NumThreads = 1;
};

RefCntAutoPtr<IThreadPool> CreateThreadPool(const ThreadPoolCreateInfo& PoolCI);

// A task around a function; the function's result is the task's status.
RefCntAutoPtr<IAsyncTask> CreateAsyncWorkTask(std::function<ASYNC_TASK_STATUS(Uint32 ThreadId)> Handler,
                                              float Priority = 0);

}  // namespace Diligent
