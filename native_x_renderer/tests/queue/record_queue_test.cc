// The record stage: immediate, delayed and threaded modes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "record_queue.h"

namespace {

using native_x_renderer::RecordQueue;

struct Log {
  std::vector<int> order;
  std::vector<std::thread::id> threads;
};

void RecordValue(RecordQueue& q, Log& log, int value) {
  q.Record([&log, value](Diligent::IDeviceContext*) {
    log.order.push_back(value);
    log.threads.push_back(std::this_thread::get_id());
  });
}

TEST(RecordQueue, ImmediateModeRecordsNothing) {
  RecordQueue q(nullptr);
  Log log;
  RecordValue(q, log, 1);
  EXPECT_EQ(log.order, std::vector<int>{1});
  EXPECT_EQ(q.current_operation_count(), 0u);
  q.Flush();
  q.EndCommand();
  q.Submit();  // an empty batch changes nothing
  auto s = q.TakeStatistics();
  EXPECT_EQ(s.batches, 0u);
  EXPECT_EQ(s.operations, 0u);
}

TEST(RecordQueue, DelayedModeRunsEveryNthCommandInOrder) {
  RecordQueue q(nullptr);
  Log log;
  q.SetDelay(3);
  RecordValue(q, log, 1);
  q.EndCommand();
  RecordValue(q, log, 2);
  q.EndCommand();
  EXPECT_TRUE(log.order.empty());
  EXPECT_EQ(q.current_operation_count(), 2u);
  // An operation that records another has it run in the same pass.
  q.Record([&q, &log](Diligent::IDeviceContext*) {
    log.order.push_back(3);
    RecordValue(q, log, 4);
  });
  q.EndCommand();
  EXPECT_EQ(log.order, (std::vector<int>{1, 2, 3, 4}));
  // SetDelay with the current delay does nothing; a new one drains first.
  RecordValue(q, log, 5);
  q.SetDelay(3);
  EXPECT_EQ(log.order.size(), 4u);
  q.SetDelay(0);
  EXPECT_EQ(log.order.back(), 5);
}

TEST(RecordQueue, ArenaBlocks) {
  RecordQueue q(nullptr);
  q.SetDelay(1000);
  q.Allocate(100, 16);
  ASSERT_EQ(q.current_block_count(), 1u);
  EXPECT_EQ(q.current_block_size(0), RecordQueue::kBlockSize);
  q.Allocate(3 * 1024 * 1024, 16);
  ASSERT_EQ(q.current_block_count(), 2u);
  EXPECT_EQ(q.current_block_size(1), 3u * 1024 * 1024 + 16);
  q.Allocate(3, 1);
  void* a = q.Allocate(24, 16);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  q.SetDelay(0);
}

// What an operation captured is destroyed once it ran, in every mode: a
// captured vector or counted object is not left behind in the arena.
TEST(RecordQueue, RecordedOperationsAreDestroyedAfterTheyRun) {
  struct Counted {
    std::shared_ptr<int> alive;
    std::vector<int> data;
  };
  for (const char* mode : {"delayed", "threaded"}) {
    SCOPED_TRACE(mode);
    RecordQueue q(nullptr);
    if (mode[0] == 'd') q.SetDelay(100); else q.SetThread(true);
    auto token = std::make_shared<int>(0);
    int ran = 0;
    Counted counted{token, std::vector<int>(1000, 7)};
    q.Record([counted, &ran](Diligent::IDeviceContext*) { ran += static_cast<int>(counted.data.size()); });
    EXPECT_EQ(token.use_count(), 3) << "held by the test, its copy, and the recorded operation";
    q.Flush();
    EXPECT_EQ(ran, 1000);
    counted = {};
    EXPECT_EQ(token.use_count(), 1) << "the recorded operation was not destroyed";
  }
}

// Scratch space handed out while nothing is recorded stays where it is when
// more is asked for, however large, until the command ends.
TEST(RecordQueue, ScratchSpaceStaysValidUntilTheCommandEnds) {
  RecordQueue q(nullptr);
  const std::vector<uint8_t> small(100, 0xAB);
  auto* first = static_cast<uint8_t*>(q.CopyData(small.data(), small.size()));
  const std::vector<uint8_t> big(3 * RecordQueue::kBlockSize, 0xCD);
  auto* second = static_cast<uint8_t*>(q.CopyData(big.data(), big.size()));
  auto* third = static_cast<uint8_t*>(q.AllocateScratch(64, 64));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(third) % 64, 0u);
  EXPECT_EQ(std::vector<uint8_t>(first, first + small.size()), small);
  EXPECT_EQ(std::vector<uint8_t>(second, second + big.size()), big);
  EXPECT_NE(first, third);
  q.EndCommand();
  // The next command reuses the space from its start.
  EXPECT_EQ(q.CopyData(small.data(), small.size()), first);
}

TEST(RecordQueue, ThreadedModeRunsOnTheRecordThreadAndDrainsOnStop) {
  RecordQueue q(nullptr);
  Log log;
  std::atomic<bool> hold{true};
  q.SetThread(true);
  EXPECT_TRUE(q.thread_on());
  q.SetThread(true);  // already on: nothing
  // Six batches pending and one held on the record thread.
  q.Record([&hold](Diligent::IDeviceContext*) {
    while (hold.load()) std::this_thread::yield();
  });
  q.Kick();
  for (int b = 0; b < 6; ++b) {
    RecordValue(q, log, b);
    q.Kick();
  }
  hold = false;
  q.SetThread(false);  // runs all six before the join returns
  EXPECT_EQ(log.order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  for (auto id : log.threads) EXPECT_NE(id, std::this_thread::get_id());
  auto s = q.TakeStatistics();
  EXPECT_EQ(s.batches, 7u);
  auto again = q.TakeStatistics();
  EXPECT_EQ(again.batches, 0u);
  EXPECT_EQ(again.sync_waits, 0u);
}

// A producer waiting for room in the full pending list goes on as soon as the
// record thread takes a batch, not only once that batch is done: here the batch
// taken waits (two seconds at most) for the producer's submission.
TEST(RecordQueue, ProducerWaitingForRoomGoesOnWhenABatchIsTaken) {
  RecordQueue q(nullptr);
  std::atomic<bool> running{false}, hold{true}, submitted{false}, seen{false};
  q.SetThread(true);
  q.Record([&](Diligent::IDeviceContext*) {
    running = true;
    while (hold.load()) std::this_thread::yield();
  });
  q.Kick();
  while (!running.load()) std::this_thread::yield();
  q.Record([&](Diligent::IDeviceContext*) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!submitted.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    seen = submitted.load();
  });
  q.Kick();
  for (size_t b = 1; b < RecordQueue::kMaxPending; ++b) {
    q.Record([](Diligent::IDeviceContext*) {});
    q.Kick();
  }
  q.TakeStatistics();
  std::thread producer([&] {
    q.Record([](Diligent::IDeviceContext*) {});
    q.Kick();  // the pending list is full: waits for room
    submitted = true;
  });
  uint64_t room_waits = 0;
  while (room_waits == 0) {
    room_waits += q.TakeStatistics().room_waits;
    std::this_thread::yield();
  }
  hold = false;
  producer.join();
  q.SetThread(false);
  EXPECT_TRUE(seen);
}

TEST(RecordQueue, FlushWaitsAndImmediateScopeRunsAtOnce) {
  RecordQueue q(nullptr);
  Log log;
  q.SetThread(true);
  RecordValue(q, log, 1);
  for (int i = 0; i < 31; ++i) q.EndCommand();
  EXPECT_EQ(q.current_operation_count(), 1u);
  q.EndCommand();  // the 32nd command hands the batch over
  EXPECT_EQ(q.current_operation_count(), 0u);
  q.Flush();
  EXPECT_EQ(log.order, std::vector<int>{1});
  {
    RecordQueue::ImmediateScope scope(q);
    RecordValue(q, log, 2);
    EXPECT_EQ(log.order.back(), 2);
    EXPECT_EQ(log.threads.back(), std::this_thread::get_id());
    void* scratch = q.AllocateScratch(64, 16);
    EXPECT_EQ(q.current_operation_count(), 0u);
    EXPECT_NE(scratch, nullptr);
  }
  // Flush on the record thread itself does nothing (and does not deadlock).
  q.Record([&q, &log](Diligent::IDeviceContext*) {
    q.Flush();
    log.order.push_back(3);
  });
  q.Flush();
  EXPECT_EQ(log.order.back(), 3);
  q.SetThread(false);
}

TEST(RecordQueue, DestructionRunsWhatIsStillRecorded) {
  Log log;
  {
    RecordQueue q(nullptr);
    q.SetDelay(10);
    RecordValue(q, log, 9);
  }
  EXPECT_EQ(log.order, std::vector<int>{9});
}

}  // namespace
