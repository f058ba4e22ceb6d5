#include "renderer/command_queue.h"

#include <chrono>

#include "rex/thread.h"

namespace native_x_renderer {
namespace {

inline void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Fetches a line to be written: owned by this core at once, where a read
// prefetch would leave it shared with the consumer, which last read it, and
// the first store into it would wait for that copy to be dropped. (The
// compiler's builtin makes a read prefetch unless the build targets the
// instruction; processors without it run it as a no-op.)
inline void PrefetchForWrite(const char* p) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetchw %0" : : "m"(*p));
#else
  __builtin_prefetch(p, 1);
#endif
}

uint64_t NowNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Trivially destructible: read while the program's statics are destroyed.
std::atomic<bool> g_any_detached{false};

}  // namespace

bool CommandQueue::AnyDetached() { return g_any_detached.load(); }

CommandQueue::CommandQueue() : core_(std::make_shared<Core>()) {}

CommandQueue::~CommandQueue() { Stop(); }

void CommandQueue::Start(bool threaded, RunCallback run, IdleCallback idle) {
  if (thread_.joinable()) Stop();
  // A detached thread still holds the old core and runs on its slots; a
  // joined one left its indices and flags behind. Either way, start afresh.
  core_ = std::make_shared<Core>();
  Core& c = *core_;
  c.slots.reset(new Command[kSlots]);
  c.run = run;
  c.idle = idle;
  c.threaded = threaded;
  if (threaded) {
    c.running.store(true);
    c.stop.store(false);
    thread_ = std::thread(&CommandQueue::ThreadMain, core_);
  }
}

Command& CommandQueue::Acquire() {
  Core& c = *core_;
  if (c.kick_pending) {
    c.kick_pending = false;
    if (c.threaded && c.sleeping.load()) {
      std::lock_guard lock(c.mutex);
      c.work.notify_one();
    }
  }
  const uint64_t w = c.produced;
  if (c.threaded && w - c.cached_read_index >= kSlots) {
    c.cached_read_index = c.read_index.load(std::memory_order_acquire);
    if (w - c.cached_read_index >= kSlots) {
      Wait(c, w - (kSlots - 1), true, c.full_waits, c.full_wait_ns);
      c.cached_read_index = c.read_index.load(std::memory_order_acquire);
    }
  }
  Command& slot = c.slots[w % kSlots];
  slot.ResetForAcquire();
  // The ring is larger than the caches: the part of the slot four ahead that
  // a draw writes is fetched now, and the run storage of the slot two ahead
  // (the storage the state tracker takes from it and writes the call after),
  // so that the capture's stores into them do not wait for memory, even with
  // the memory of a busy machine. That slot's storage is looked at only once
  // its last command has run (a slot of a full ring is still the consumer's),
  // its lines being fetched two acquisitions ago. A fixed count of lines (the
  // most the bytes span), so that the loops unroll into plain prefetches.
  static_assert(alignof(Command) == 64, "a slot starts a cache line");
  constexpr size_t kLines = (kCommandDrawBytes + 63) / 64;
  constexpr uint64_t kSlotAhead = 4, kRunsAhead = 2;
  const char* ahead = reinterpret_cast<const char*>(&c.slots[(w + kSlotAhead) % kSlots]);
#pragma GCC unroll 8
  for (size_t line = 0; line < kLines; ++line) PrefetchForWrite(ahead + 64 * line);
  const uint32_t* storage = nullptr;
  if (!c.threaded || w + kRunsAhead - c.cached_read_index < kSlots)
    storage = c.slots[(w + kRunsAhead) % kSlots].register_writes.data();
  if (storage) {
    const char* runs = reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(storage) & ~uintptr_t{63});
#pragma GCC unroll 8
    for (size_t line = 0; line < kRunsPrefetchLines; ++line) PrefetchForWrite(runs + 64 * line);
  }
  return slot;
}

void CommandQueue::Push(bool kick) {
  Core& c = *core_;
  const uint64_t w = c.produced;
  c.produced = w + 1;
  if (!c.threaded) {
    c.run(c.slots[w % kSlots]);
    c.write_index.store(w + 1, std::memory_order_release);
    c.read_index.store(w + 1, std::memory_order_release);
    return;
  }
  if (kick) {
    c.write_index.exchange(w + 1, std::memory_order_seq_cst);
  } else {
    c.write_index.store(w + 1, std::memory_order_release);
  }
  c.kick_pending = !kick;
  if (c.sleeping.load()) {
    std::lock_guard lock(c.mutex);
    c.work.notify_one();
  }
}

void CommandQueue::WaitUntilExecuted(uint64_t target, bool spin, std::atomic<uint64_t>& count,
                                     std::atomic<uint64_t>& time_ns) {
  Wait(*core_, target, spin, count, time_ns);
}

void CommandQueue::Wait(Core& c, uint64_t target, bool spin, std::atomic<uint64_t>& count,
                        std::atomic<uint64_t>& time_ns) {
  if (c.read_index.load(std::memory_order_acquire) >= target || !c.running.load()) return;
  uint64_t start = NowNs();
  c.waiting.fetch_add(1);
  if (spin && target - c.read_index.load(std::memory_order_acquire) <= 8) {
    for (int i = 0; i < 4096; ++i) {
      if (c.read_index.load(std::memory_order_acquire) >= target) break;
      CpuPause();
    }
  }
  if (c.read_index.load(std::memory_order_acquire) < target) {
    std::unique_lock lock(c.mutex);
    while (c.running.load()) {
      uint64_t current = c.wait_target.load();
      while (target < current && !c.wait_target.compare_exchange_weak(current, target)) {
      }
      if (c.read_index.load(std::memory_order_acquire) >= target) break;
      c.done.wait_for(lock, std::chrono::milliseconds(5));
    }
  }
  c.waiting.fetch_sub(1);
  count.fetch_add(1);
  time_ns.fetch_add(NowNs() - start);
}

void CommandQueue::Drain() {
  Core& c = *core_;
  if (!c.threaded) return;
  Wait(c, c.write_index.load(std::memory_order_acquire), false, c.drain_waits, c.drain_wait_ns);
}

void CommandQueue::DrainUpTo(uint64_t index) {
  Core& c = *core_;
  if (!c.threaded) return;
  uint64_t n = c.write_index.load(std::memory_order_acquire);
  if (index < n) {
    c.early_drains.fetch_add(1);
    c.commands_spared.fetch_add(n - index);
  }
  Wait(c, index < n ? index : n, false, c.drain_waits, c.drain_wait_ns);
}

void CommandQueue::Wake() {
  Core& c = *core_;
  if (!c.threaded) return;
  c.wake.store(true);
  if (c.sleeping.load()) {
    std::lock_guard lock(c.mutex);
    c.work.notify_one();
  }
}

const Command* CommandQueue::Peek(uint64_t n) const {
  const Core& c = *core_;
  if (!c.threaded || n > kSlots - 1) return nullptr;
  uint64_t index = c.running_index.load(std::memory_order_acquire) + n;
  if (index >= c.write_index.load(std::memory_order_acquire)) return nullptr;
  return &c.slots[index % kSlots];
}

CommandQueue::Taken CommandQueue::TakeStatistics(std::atomic<uint64_t>& count,
                                                 std::atomic<uint64_t>& time_ns) {
  return {count.exchange(0), static_cast<double>(time_ns.exchange(0)) / 1e6};
}

void CommandQueue::ThreadMain(std::shared_ptr<Core> core) {
  Core& c = *core;
  rex::thread::set_current_thread_name("RizoreZAzazided");
  uint64_t i = c.read_index.load();
  while (!c.stop.load()) {
    const uint64_t written = c.write_index.load(std::memory_order_acquire);
    if (written != i) {
      // The next command's slot and its register writes, written on the
      // game's thread, are fetched while this one runs: every command reads
      // them first.
      if (written - i >= 2) {
        const Command& next = c.slots[(i + 1) % kSlots];
        const char* slot = reinterpret_cast<const char*>(&next);
#pragma GCC unroll 8
        for (size_t line = 0; line < (kCommandDrawBytes + 63) / 64; ++line) __builtin_prefetch(slot + 64 * line);
        const char* runs = reinterpret_cast<const char*>(next.register_writes.data());
        if (runs) {
#pragma GCC unroll 8
          for (size_t line = 0; line < kRunsPrefetchLines; ++line) __builtin_prefetch(runs + 64 * line);
        }
      }
      c.running_index.store(i, std::memory_order_release);
      c.run(c.slots[i % kSlots]);
      ++i;
      c.read_index.exchange(i);
      if (i >= c.wait_target.load()) {
        std::lock_guard lock(c.mutex);
        c.wait_target.store(~0ull);
        c.done.notify_all();
      }
      continue;
    }
    for (int k = 0; k < 1024 && c.write_index.load(std::memory_order_acquire) == i; ++k) CpuPause();
    if (c.write_index.load(std::memory_order_acquire) == i) {
      std::unique_lock lock(c.mutex);
      c.sleeping.store(true);
      c.sleeps.fetch_add(1);
      while (c.write_index.load(std::memory_order_acquire) == i && !c.stop.load() &&
             !c.wake.load()) {
        c.work.wait_for(lock, std::chrono::milliseconds(5));
        if (c.idle) break;
      }
      c.sleeping.store(false);
    }
    // A wake is taken whether or not there is an idle callback to run: left
    // set, it would end every later sleep at once and the thread would spin.
    c.wake.store(false);
    if (c.idle) c.idle();
  }
  std::lock_guard lock(c.mutex);
  c.running.store(false);
  c.exited = true;
  c.done.notify_all();
}

void CommandQueue::Stop() {
  if (!thread_.joinable()) return;
  Core& c = *core_;
  auto start = std::chrono::steady_clock::now();
  c.stop.exchange(true);
  std::unique_lock lock(c.mutex);
  c.work.notify_all();
  if (!c.exited) {
    c.done.wait_until(lock, start + std::chrono::seconds(1), [&c] { return c.exited; });
  }
  if (c.exited) {
    lock.unlock();
    thread_.join();
    return;
  }
  lock.unlock();
  // The thread keeps its share of the core; whoever owns what its run
  // callback uses must check detached() before destroying it (the renderer
  // core's objects check AnyDetached() at exit).
  detached_.store(true);
  g_any_detached.store(true);
  thread_.detach();
}

}  // namespace native_x_renderer
