// The record stage between the renderer's thread and the engine's immediate
// context. Every call the renderer makes on the context is an operation
// {function, data}: it runs at once, or is recorded into the current batch and
// runs later in recording order: at a synchronisation point (Flush), every N
// commands (a test mode), or on the record thread "RizoreZAzazided record".
//
// Threads: recording, Flush, Kick, EndCommand, SetDelay and SetThread are
// called only on the renderer's thread (on the record thread they do nothing,
// or run at once). The record thread only runs handed-over batches.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <pthread.h>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace Diligent {
struct IDeviceContext;
}

namespace native_x_renderer {

class RecordQueue {
 public:
  using Function = void (*)(void* data, Diligent::IDeviceContext* context);

  struct Operation {
    Function function;
    void* data;
  };

  struct Block {
    std::unique_ptr<uint8_t[]> storage;
    uint64_t size = 0;
    uint64_t used = 0;
  };

  // A batch of recorded operations and the arena holding their data.
  struct Chunk {
    std::vector<Operation> operations;
    std::vector<Block> blocks;
    uint64_t current_block = 0;
    void Reset();
  };

  struct Statistics {
    uint64_t batches = 0;
    uint64_t operations = 0;
    uint64_t sync_waits = 0;
    uint64_t room_waits = 0;
    double sync_wait_ms = 0.0;
    uint64_t idle_sleeps = 0;
  };

  static constexpr uint64_t kBlockSize = 0x100000;
  static constexpr size_t kMaxPending = 6;
  static constexpr int32_t kCommandsPerBatch = 32;
  static constexpr size_t kOperationsPerBatch = 384;

  explicit RecordQueue(Diligent::IDeviceContext* context);
  ~RecordQueue();
  RecordQueue(const RecordQueue&) = delete;
  RecordQueue& operator=(const RecordQueue&) = delete;

  Diligent::IDeviceContext* context() const { return context_; }

  // Recording is on while the record thread runs or a delay is set, and no
  // ImmediateScope is open.
  bool recording() const {
    return immediate_depth_ <= 0 && (thread_on_ || delay_ != 0);
  }
  // True on the record thread itself.
  static bool OnRecordThread();

  void* Allocate(size_t size, size_t alignment);
  // While recording, arena space as Allocate. Otherwise space for data that
  // an operation running at once consumes: it stays valid, whatever is asked
  // for after it, until the command ends (EndCommand).
  void* AllocateScratch(size_t size, size_t alignment);
  void* CopyData(const void* source, size_t size);
  // Appends an operation to the current batch (the caller checked recording()).
  void Append(Function function, void* data) { current_->operations.push_back({function, data}); }

  // Runs `call(context)` at once, or records it: the callable is moved into
  // the arena, and destroyed right after it ran, so what it captured (a
  // vector, a reference-counted object) is released then.
  template <typename F>
  void Record(F&& call) {
    using T = std::decay_t<F>;
    if (!recording() || OnRecordThread()) {
      call(context_);
      return;
    }
    static_assert(std::is_constructible_v<T, F&&>, "the operation is copied or moved into the arena");
    static_assert(alignof(T) <= 16, "arena blocks are 16-byte aligned");
    void* data = Allocate(sizeof(T), alignof(T));
    new (data) T(std::forward<F>(call));
    Append(
        [](void* d, Diligent::IDeviceContext* c) {
          T* operation = static_cast<T*>(d);
          (*operation)(c);
          operation->~T();
        },
        data);
  }

  void Flush();
  void Submit();
  void WaitIdle();
  void Kick();
  void EndCommand();
  void SetDelay(int32_t count);
  void SetThread(bool on);
  bool thread_on() const { return thread_on_; }
  int32_t delay() const { return delay_; }
  uint64_t ThreadCycleTime() const;
  Statistics TakeStatistics();

  // Operations recorded and not run yet in the current batch (for tests and
  // the frame statistics).
  size_t current_operation_count() const { return current_->operations.size(); }
  size_t current_block_count() const { return current_->blocks.size(); }
  uint64_t current_block_size(size_t i) const { return current_->blocks[i].size; }

  // While open, nothing is recorded: every operation runs at once.
  class ImmediateScope {
   public:
    explicit ImmediateScope(RecordQueue& queue) : queue_(queue) {
      queue_.Flush();
      ++queue_.immediate_depth_;
    }
    ~ImmediateScope() { --queue_.immediate_depth_; }
    ImmediateScope(const ImmediateScope&) = delete;
    ImmediateScope& operator=(const ImmediateScope&) = delete;

   private:
    RecordQueue& queue_;
  };

 private:
  static void* AllocateIn(Chunk& chunk, size_t size, size_t alignment);
  void RunChunk(Chunk& chunk);
  void RunRecorded();
  void ThreadMain();

  Diligent::IDeviceContext* context_;
  int32_t delay_ = 0;
  int32_t command_count_ = 0;
  int32_t immediate_depth_ = 0;
  bool running_ = false;
  std::unique_ptr<Chunk> current_;
  // Space handed out while nothing is recorded; its blocks never move and are
  // reused from the start at the end of each command.
  Chunk scratch_;
  std::thread thread_;
  bool thread_on_ = false;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<std::unique_ptr<Chunk>> pending_;
  std::vector<std::unique_ptr<Chunk>> free_;
  bool executing_ = false;
  bool stop_ = false;
  Statistics stats_;
  pthread_t native_thread_{};
};

}  // namespace native_x_renderer
