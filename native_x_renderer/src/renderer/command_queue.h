// The ring of 4096 command slots between the game's render thread (the one
// producer) and the renderer thread "RizoreZAzazided" (the one consumer).
// Two atomic 64-bit indices move the slots; each side spins briefly and then
// sleeps on a mutex and condition variables, every sleep bounded to 5 ms.
// Without the thread, every pushed command runs at once on the producer.
//
// Other threads (the graphics system's command processor) may call Drain,
// DrainUpTo and Wake; they never write slots.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "renderer/command.h"

namespace native_x_renderer {

class CommandQueue {
 public:
  static constexpr uint64_t kSlots = 4096;
  using RunCallback = void (*)(Command& command);
  using IdleCallback = void (*)();

  struct Taken {
    uint64_t count;
    double milliseconds;
  };

  CommandQueue();
  ~CommandQueue();
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  // Starts on a fresh set of slots: a thread left running by an earlier Stop
  // keeps the slots it was given. Starting while a thread runs stops it first.
  void Start(bool threaded, RunCallback run, IdleCallback idle);
  void Stop();
  bool threaded() const { return core_->threaded; }
  bool started() const { return core_->slots != nullptr; }
  // The renderer thread did not leave its loop within a second of Stop and was
  // left running: nothing it uses may be destroyed.
  bool detached() const { return detached_.load(); }
  // Some queue of the process left its thread running: the renderer core's
  // objects are then kept until the process ends (KeptAtExit).
  static bool AnyDetached();

  Command& Acquire();
  void Push(bool kick);
  void WaitUntilExecuted(uint64_t target, bool spin, std::atomic<uint64_t>& count,
                         std::atomic<uint64_t>& time_ns);
  void Drain();
  void DrainUpTo(uint64_t index);
  void Wake();
  const Command* Peek(uint64_t n) const;

  uint64_t write_index() const { return core_->write_index.load(std::memory_order_acquire); }
  uint64_t read_index() const { return core_->read_index.load(std::memory_order_acquire); }
  // The index of the command being run (renderer thread).
  uint64_t running_index() const { return core_->running_index.load(std::memory_order_acquire); }

  static Taken TakeStatistics(std::atomic<uint64_t>& count, std::atomic<uint64_t>& time_ns);
  // Statistics counters, taken by exchange with 0.
  std::atomic<uint64_t>& full_waits() { return core_->full_waits; }
  std::atomic<uint64_t>& full_wait_ns() { return core_->full_wait_ns; }
  std::atomic<uint64_t>& drain_waits() { return core_->drain_waits; }
  std::atomic<uint64_t>& drain_wait_ns() { return core_->drain_wait_ns; }
  std::atomic<uint64_t>& early_drains() { return core_->early_drains; }
  std::atomic<uint64_t>& commands_spared() { return core_->commands_spared; }
  std::atomic<uint64_t>& sleeps() { return core_->sleeps; }
  // Threads waiting in Acquire, WaitUntilExecuted, Drain or DrainUpTo now.
  uint32_t waiting() const { return core_->waiting.load(); }

 private:
  // Everything the renderer thread touches lives in one shared block that the
  // thread holds a share of: a thread detached at exit never runs on freed
  // memory, whatever happens to the queue object.
  struct Core {
    std::unique_ptr<Command[]> slots;
    RunCallback run = nullptr;
    IdleCallback idle = nullptr;
    bool threaded = false;
    // Each side's indices on lines of their own: the producer writes the
    // first and reads the sleeping flag at every push; the consumer writes
    // the second and running_index at every command.
    alignas(64) std::atomic<uint64_t> write_index{0};
    alignas(64) std::atomic<uint64_t> read_index{0};
    // The producer's own line: its copy of write_index (the consumer reads
    // that line at every poll; the producer only stores to it, never waits
    // to read it back), the read index it last saw, and whether a push
    // left a sleeping consumer to be woken at the next acquisition.
    alignas(64) uint64_t produced = 0;
    uint64_t cached_read_index = 0;
    bool kick_pending = false;
    // Written by the consumer only as it goes to sleep and wakes.
    alignas(64) std::atomic<bool> sleeping{false};
    alignas(64) std::atomic<uint64_t> running_index{0};
    std::atomic<bool> wake{false};
    std::atomic<uint64_t> wait_target{~0ull};
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable done;
    std::atomic<bool> running{false};
    std::atomic<bool> stop{false};
    bool exited = false;  // under mutex
    std::atomic<uint64_t> full_waits{0}, full_wait_ns{0};
    std::atomic<uint64_t> drain_waits{0}, drain_wait_ns{0};
    std::atomic<uint64_t> early_drains{0}, commands_spared{0};
    std::atomic<uint64_t> sleeps{0};
    std::atomic<uint32_t> waiting{0};
  };
  static void ThreadMain(std::shared_ptr<Core> core);
  static void Wait(Core& c, uint64_t target, bool spin, std::atomic<uint64_t>& count,
                   std::atomic<uint64_t>& time_ns);

  std::shared_ptr<Core> core_;
  std::thread thread_;
  std::atomic<bool> detached_{false};
};

}  // namespace native_x_renderer
