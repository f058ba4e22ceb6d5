// The command ring between the game's render thread and the renderer thread.
// Run under ThreadSanitizer in the sanitizer build.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "fsv_test/counting_new.h"
#include "fsv_test/threads.h"
#include "renderer/command_queue.h"

namespace {

using native_x_renderer::Command;
using native_x_renderer::CommandQueue;

// What the renderer thread saw, in order.
std::vector<uint32_t> g_seen;
std::atomic<uint64_t> g_ran{0};
std::atomic<bool> g_block{false};
std::atomic<int> g_idle_calls{0};

void Record(Command& c) {
  while (g_block.load()) std::this_thread::sleep_for(std::chrono::microseconds(50));
  g_seen.push_back(c.frame);
  g_ran.fetch_add(1);
}
void Idle() { g_idle_calls.fetch_add(1); }

class CommandQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen.clear();
    g_seen.reserve(100000);
    g_ran = 0;
    g_block = false;
    g_idle_calls = 0;
  }
  void PushFrame(CommandQueue& q, uint32_t n, bool kick) {
    Command& c = q.Acquire();
    c.type = native_x_renderer::kCommandFrameEnd;
    c.frame = n;
    q.Push(kick);
  }
};

TEST_F(CommandQueueTest, InlineModeRunsAtOnce) {
  CommandQueue q;
  q.Start(false, &Record, nullptr);
  PushFrame(q, 7, false);
  EXPECT_EQ(g_seen, (std::vector<uint32_t>{7}));
  EXPECT_EQ(q.write_index(), 1u);
  EXPECT_EQ(q.read_index(), 1u);
  q.Drain();
  q.DrainUpTo(100);
  q.Wake();
  EXPECT_EQ(q.Peek(0), nullptr);
  EXPECT_EQ(q.drain_waits().load(), 0u);
  EXPECT_EQ(q.early_drains().load(), 0u);
}

TEST_F(CommandQueueTest, ThreadedOrderAndDrain) {
  CommandQueue q;
  q.Start(true, &Record, nullptr);
  for (uint32_t i = 0; i < 20000; ++i) PushFrame(q, i, i % 3 == 0);
  q.Drain();
  ASSERT_EQ(g_seen.size(), 20000u);
  for (uint32_t i = 0; i < 20000; ++i) ASSERT_EQ(g_seen[i], i);
  q.Stop();
  EXPECT_FALSE(q.detached());
}

TEST_F(CommandQueueTest, FullRingWaitsForTheFirstCommand) {
  CommandQueue q;
  g_block = true;
  q.Start(true, &Record, nullptr);
  for (uint32_t i = 0; i < CommandQueue::kSlots; ++i) PushFrame(q, i, true);
  std::atomic<bool> pushed{false};
  std::thread producer([&] {
    PushFrame(q, 4096, true);  // the 4097th must wait for the first to run
    pushed = true;
  });
  // The first command is held: the producer either waits or, wrongly, went
  // on into the slot the renderer thread is still to read.
  ASSERT_TRUE(fsvtest::WaitFor([&] { return q.waiting() == 1 || pushed.load(); }));
  EXPECT_FALSE(pushed.load());
  g_block = false;
  producer.join();
  q.Drain();
  ASSERT_EQ(g_seen.size(), 4097u);
  EXPECT_EQ(g_seen[0], 0u) << "the first slot was written over before it ran";
  EXPECT_EQ(g_seen[4096], 4096u);
  EXPECT_EQ(q.full_waits().load(), 1u);
  EXPECT_EQ(q.waiting(), 0u);
  q.Stop();
}

TEST_F(CommandQueueTest, DrainUpToCountsEarlyDrains) {
  CommandQueue q;
  q.Start(true, &Record, nullptr);
  g_block = true;
  for (uint32_t i = 0; i < 10; ++i) PushFrame(q, i, true);
  // The commands go on once this thread waits for the first four: the drain
  // waits, however long this thread takes to get there.
  std::thread release([&q] {
    fsvtest::WaitFor([&q] { return q.waiting() == 1; });
    g_block = false;
  });
  q.DrainUpTo(4);
  EXPECT_GE(g_ran.load(), 4u);
  EXPECT_EQ(q.early_drains().load(), 1u);
  EXPECT_EQ(q.commands_spared().load(), 6u);
  release.join();
  // Beyond the published commands: waits for all of them, no early drain.
  q.DrainUpTo(1000);
  EXPECT_EQ(g_ran.load(), 10u);
  EXPECT_EQ(q.early_drains().load(), 1u);
  auto taken = CommandQueue::TakeStatistics(q.drain_waits(), q.drain_wait_ns());
  EXPECT_GE(taken.count, 1u);
  EXPECT_EQ(q.drain_waits().load(), 0u);
  q.Stop();
}

Command* g_peek_seen[3] = {};
CommandQueue* g_peek_queue = nullptr;
void PeekWhileRunning(Command& c) {
  if (c.frame == 100) {
    g_peek_seen[0] = const_cast<Command*>(g_peek_queue->Peek(0));
    while (!g_peek_queue->Peek(2)) std::this_thread::yield();
    g_peek_seen[1] = const_cast<Command*>(g_peek_queue->Peek(2));
    g_peek_seen[2] = const_cast<Command*>(g_peek_queue->Peek(4096));
  }
}

TEST_F(CommandQueueTest, PeekSeesTheRunningAndTheQueuedCommands) {
  CommandQueue q;
  g_peek_queue = &q;
  q.Start(true, &PeekWhileRunning, nullptr);
  for (uint32_t i = 100; i < 103; ++i) PushFrame(q, i, true);
  q.Drain();
  ASSERT_NE(g_peek_seen[0], nullptr);
  EXPECT_EQ(g_peek_seen[0]->frame, 100u);
  ASSERT_NE(g_peek_seen[1], nullptr);
  EXPECT_EQ(g_peek_seen[1]->frame, 102u);
  EXPECT_EQ(g_peek_seen[2], nullptr);
  q.Stop();
}

TEST_F(CommandQueueTest, IdleCallbackRunsWhileNothingArrives) {
  CommandQueue q;
  q.Start(true, &Record, &Idle);
  // Nothing is pushed: each bounded sleep ends in a call of the callback.
  EXPECT_TRUE(fsvtest::WaitFor([] { return g_idle_calls.load() >= 3; }));
  q.Stop();
  EXPECT_EQ(q.write_index(), 0u);
}

// A wake with no idle callback ends one sleep; the thread then sleeps again
// rather than finding the wake still set and spinning.
TEST_F(CommandQueueTest, WakeWithoutAnIdleCallbackEndsOneSleep) {
  CommandQueue q;
  q.Start(true, &Record, nullptr);
  ASSERT_TRUE(fsvtest::WaitFor([&] { return q.sleeps().load() >= 1; }));
  const auto ids = fsvtest::ThreadsNamed("RizoreZAzazided");
  ASSERT_EQ(ids.size(), 1u);
  const uint64_t before = q.sleeps().load();
  q.Wake();
  ASSERT_TRUE(fsvtest::WaitFor([&] { return q.sleeps().load() > before; }));
  // Blocked in the kernel again: a spinning thread never is.
  EXPECT_TRUE(fsvtest::WaitFor([&] { return fsvtest::ThreadState(ids[0]) == 'S'; }, std::chrono::seconds(5)));
  EXPECT_LE(q.sleeps().load(), before + 2) << "the thread keeps waking";
  PushFrame(q, 5, true);
  q.Drain();
  EXPECT_EQ(g_seen, (std::vector<uint32_t>{5}));
  q.Stop();
}

TEST_F(CommandQueueTest, NoAllocationPerCommandInSteadyState) {
  CommandQueue q;
  q.Start(true, &Record, nullptr);
  auto push_draw = [&q](uint32_t i) {
    Command& c = q.Acquire();
    c.type = native_x_renderer::kCommandDraw;
    c.frame = i;
    c.register_writes.assign(64, i);  // within the slot's kept capacity after one round
    c.copy_data.resize(256);
    q.Push(false);
  };
  for (uint32_t i = 0; i < 2 * CommandQueue::kSlots; ++i) push_draw(i);
  q.Drain();
  const uint64_t before = fsvtest::Allocations();
  for (uint32_t i = 0; i < 3 * CommandQueue::kSlots; ++i) push_draw(i);
  q.Drain();
  EXPECT_EQ(fsvtest::Allocations() - before, 0u);
  q.Stop();
}

std::atomic<bool> g_stuck_block{false};
std::atomic<bool> g_stuck_running{false};
std::atomic<uint32_t> g_stuck_frame{0};
void Stuck(Command& c) {
  g_stuck_running = true;
  while (g_stuck_block.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  g_stuck_frame = c.frame;  // read after the wait: the slot must still be there
}

TEST_F(CommandQueueTest, StopDetachesAStuckThreadWithoutFreeingWhatItUses) {
  auto* q = new CommandQueue;
  g_stuck_block = true;
  g_stuck_running = false;
  q->Start(true, &Stuck, nullptr);
  PushFrame(*q, 1, true);
  ASSERT_TRUE(fsvtest::WaitFor([] { return g_stuck_running.load(); }));
  auto start = std::chrono::steady_clock::now();
  q->Stop();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(q->detached());
  EXPECT_GE(seconds, 0.9);
  EXPECT_LT(seconds, 3.0);
  // The queue object goes; the detached thread still holds the memory it
  // runs on, and leaves its loop cleanly when released.
  delete q;
  g_stuck_block = false;
  EXPECT_TRUE(fsvtest::WaitFor([] { return fsvtest::ThreadsNamed("RizoreZAzazided").empty(); }));
  EXPECT_EQ(g_stuck_frame.load(), 1u);
}

// A new start after a detached stop runs on slots of its own: the old thread,
// still inside its command, reads that command intact afterwards.
TEST_F(CommandQueueTest, StartAfterADetachedStopLeavesTheOldSlotsAlone) {
  CommandQueue q;
  g_stuck_block = true;
  g_stuck_running = false;
  q.Start(true, &Stuck, nullptr);
  PushFrame(q, 1, true);
  ASSERT_TRUE(fsvtest::WaitFor([] { return g_stuck_running.load(); }));
  q.Stop();
  ASSERT_TRUE(q.detached());
  q.Start(true, &Record, nullptr);
  EXPECT_EQ(q.write_index(), 0u);
  for (uint32_t i = 10; i < 20; ++i) PushFrame(q, i, true);
  q.Drain();
  EXPECT_EQ(g_seen.size(), 10u);
  EXPECT_EQ(g_seen.front(), 10u);
  q.Stop();
  EXPECT_TRUE(q.detached()) << "what the old thread uses must still not be destroyed";
  g_stuck_block = false;
  EXPECT_TRUE(fsvtest::WaitFor([] { return fsvtest::ThreadsNamed("RizoreZAzazided").empty(); }));
  EXPECT_EQ(g_stuck_frame.load(), 1u);
}

}  // namespace
