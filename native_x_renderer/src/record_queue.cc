/*
 * Records calls on a Diligent device context as function and data pairs and runs them later in
 * recording order, on the renderer's thread or on a record thread. A batch circulates together
 * with its arena: filled as current_, queued in pending_ by Submit, run by ThreadMain, then kept
 * in free_ until Submit takes it to be filled again. The mutex guards pending_, free_, executing_,
 * stop_ and stats_; current_, scratch_ and the command counter belong to the recording side.
 */
#include "record_queue.h"

#include <chrono>
#include <ctime>

#include "rex/thread.h"

namespace native_x_renderer {
namespace {
thread_local bool t_record_thread = false;
}

void RecordQueue::Chunk::Reset() {
  operations.clear();
  // Blocks keep their memory for the next batch. No destructor runs here: a callable stored by
  // Record destroys itself after its run.
  for (Block& b : blocks) b.used = 0;
  current_block = 0;
}

RecordQueue::RecordQueue(Diligent::IDeviceContext* context)
    : context_(context), current_(std::make_unique<Chunk>()) {}

RecordQueue::~RecordQueue() {
  SetThread(false);
  // What is still recorded runs before the objects its operations point to go.
  if (!OnRecordThread()) RunRecorded();
}

bool RecordQueue::OnRecordThread() { return t_record_thread; }

void* RecordQueue::Allocate(size_t size, size_t alignment) { return AllocateIn(*current_, size, alignment); }

void* RecordQueue::AllocateIn(Chunk& chunk, size_t size, size_t alignment) {
  if (alignment == 0) alignment = 1;
  uint64_t i = chunk.current_block;
  for (;;) {
    while (i < chunk.blocks.size()) {
      Block& b = chunk.blocks[i];
      // Aligned as an address, so alignments beyond the block's own hold too.
      const uintptr_t base = reinterpret_cast<uintptr_t>(b.storage.get());
      // With base 0x1010, used 5 and alignment 32, the address 0x1015 rounds up to 0x1020, so the
      // offset is 16.
      const uint64_t offset = (base + b.used + alignment - 1) / alignment * alignment - base;
      if (offset + size <= b.size) {
        b.used = offset + size;
        return b.storage.get() + offset;
      }
      ++i;
      chunk.current_block = i;
    }
    Block block;
    block.size = kBlockSize;
    // Adding the alignment leaves room for the padding, so the next pass of the loop fits the
    // request whatever address the block gets.
    if (size + alignment > block.size) block.size = size + alignment;
    // operator new[] of uint8_t is aligned for max_align_t (16 here).
    block.storage.reset(new uint8_t[block.size]());
    // Growing the vector moves only the owning pointers, so space already handed out stays where
    // it is.
    chunk.blocks.push_back(std::move(block));
  }
}

void* RecordQueue::AllocateScratch(size_t size, size_t alignment) {
  return AllocateIn(recording() ? *current_ : scratch_, size, alignment);
}

void* RecordQueue::CopyData(const void* source, size_t size) {
  void* p = AllocateScratch(size, 16);
  if (size) std::memcpy(p, source, size);
  return p;
}

void RecordQueue::RunChunk(Chunk& chunk) {
  // The length is read again after every operation: an operation that records
  // another one has it run in the same pass.
  for (size_t i = 0; i < chunk.operations.size(); ++i) {
    // Copied, because an operation that records another one may reallocate the vector.
    Operation op = chunk.operations[i];
    op.function(op.data, context_);
  }
  chunk.Reset();
}

void RecordQueue::RunRecorded() {
  // An operation that calls Flush lands here again; a nested RunChunk would start at index 0 and
  // repeat operations.
  if (running_) return;
  running_ = true;
  RunChunk(*current_);
  running_ = false;
}

void RecordQueue::Flush() {
  // The record thread would wait for its own batch to end, which it never could.
  if (OnRecordThread()) return;
  if (thread_on_) {
    Submit();
    WaitIdle();
  } else {
    RunRecorded();
  }
}

void RecordQueue::Submit() {
  if (current_->operations.empty()) return;
  std::unique_ptr<Chunk> next;
  {
    std::unique_lock lock(mutex_);
    if (pending_.size() >= kMaxPending) {
      ++stats_.room_waits;
      done_.wait(lock, [this] { return pending_.size() <= kMaxPending - 1; });
    }
    ++stats_.batches;
    stats_.operations += current_->operations.size();
    pending_.push_back(std::move(current_));
    if (!free_.empty()) {
      next = std::move(free_.back());
      free_.pop_back();
    }
  }
  work_.notify_one();
  current_ = next ? std::move(next) : std::make_unique<Chunk>();
}

void RecordQueue::WaitIdle() {
  std::unique_lock lock(mutex_);
  // An empty pending_ is not enough: the record thread takes a batch off the queue before running
  // it.
  if (pending_.empty() && !executing_) return;
  ++stats_.sync_waits;
  auto start = std::chrono::steady_clock::now();
  done_.wait(lock, [this] { return pending_.empty() && !executing_; });
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now() - start)
                .count();
  stats_.sync_wait_ms += static_cast<double>(ns) / 1000000.0;
}

void RecordQueue::Kick() {
  if (OnRecordThread() || !thread_on_) return;
  command_count_ = 0;
  Submit();
}

void RecordQueue::EndCommand() {
  if (!OnRecordThread()) scratch_.Reset();
  if (thread_on_) {
    ++command_count_;
    // The 32nd command hands the batch over, or an earlier one once 384 operations are recorded.
    // The test runs only at command ends, so a batch may exceed 384.
    if (command_count_ <= kCommandsPerBatch - 1 &&
        current_->operations.size() <= kOperationsPerBatch - 1) {
      return;
    }
    command_count_ = 0;
    Submit();
    return;
  }
  if (delay_ == 0) return;
  ++command_count_;
  // With a delay of 3, two commands return here and the third runs the batch.
  if (command_count_ < delay_) return;
  command_count_ = 0;
  if (!OnRecordThread()) RunRecorded();
}

void RecordQueue::SetDelay(int32_t count) {
  if (count == delay_) return;
  Flush();  // what was recorded under the old mode runs first
  delay_ = count;
}

void RecordQueue::SetThread(bool on) {
  if (on == thread_on_) return;
  Flush();  // what was recorded under the old mode runs first
  if (on) {
    {
      std::lock_guard lock(mutex_);
      stop_ = false;
    }
    thread_ = std::thread([this] { ThreadMain(); });
    native_thread_ = thread_.native_handle();
    thread_on_ = true;
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so the record thread cannot miss it between testing its condition and
    // going to sleep.
    stop_ = true;
  }
  work_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  thread_ = std::thread();
  native_thread_ = pthread_t{};
  thread_on_ = false;
}

void RecordQueue::ThreadMain() {
  rex::thread::set_current_thread_name("RizoreZAzazided record");
  t_record_thread = true;
  for (;;) {
    std::unique_ptr<Chunk> chunk;
    {
      std::unique_lock lock(mutex_);
      if (pending_.empty()) {
        // Stopping counts only once the queue is empty, so batches already handed over still run.
        if (stop_) return;
        ++stats_.idle_sleeps;
        work_.wait(lock, [this] { return !pending_.empty() || stop_; });
        if (pending_.empty()) return;  // stopped with nothing left
      }
      chunk = std::move(pending_.front());
      pending_.pop_front();
      // Set under the same lock as the pop, so WaitIdle cannot see an empty queue and an idle
      // thread while this batch is still to run.
      executing_ = true;
    }
    // Taking a batch makes room: a producer waiting in Submit goes on now
    // rather than when the batch is done (the batch may wait on that producer).
    done_.notify_all();
    RunChunk(*chunk);
    {
      std::lock_guard lock(mutex_);
      free_.push_back(std::move(chunk));
      executing_ = false;
    }
    done_.notify_all();
  }
}

// Gives the record thread's CPU time in nanoseconds, or 0 when the thread is off or its clock
// cannot be read.
uint64_t RecordQueue::ThreadCycleTime() const {
  if (!thread_on_) return 0;
  clockid_t clock;
  if (pthread_getcpuclockid(native_thread_, &clock) != 0) return 0;
  timespec ts{};
  if (clock_gettime(clock, &ts) != 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

RecordQueue::Statistics RecordQueue::TakeStatistics() {
  std::lock_guard lock(mutex_);
  Statistics s = stats_;
  stats_ = Statistics{};
  return s;
}

}  // namespace native_x_renderer
