// The guest memory mirror's base: requests upload exactly the pages that are
// not valid, CPU writes invalidate through the runtime, GPU-written runs are
// dropped whole, and refused ranges never reach the subclass.
#include "rex/graphics/shared_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "rex/memory.h"

namespace {

using rex::graphics::SharedMemory;
using Runs = std::vector<std::pair<uint32_t, uint32_t>>;

// Validates what it is given, as a real mirror must before reading guest data.
class RecordingMirror : public SharedMemory {
 public:
  using SharedMemory::SharedMemory;
  std::vector<Runs> uploads;

 protected:
  bool UploadRanges(const Runs& runs) override {
    uploads.push_back(runs);
    for (auto [first, count] : runs) MakeRangeValid(first << page_size_log2(), count << page_size_log2(), false);
    return true;
  }
};

struct Watch {
  struct Seen {
    uint32_t first, last;
    bool by_gpu;
  };
  std::vector<Seen> seen;
  static void Callback(const std::unique_lock<std::recursive_mutex>&, void* context, uint32_t first, uint32_t last,
                       bool by_gpu) {
    static_cast<Watch*>(context)->seen.push_back({first, last, by_gpu});
  }
};

class SharedMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(memory_.ok());
    ASSERT_TRUE(mirror_.InitializeCommon());
    ASSERT_EQ(mirror_.page_size_log2(), 12u);
  }
  rex::memory::Memory memory_;
  RecordingMirror mirror_{memory_};
};

TEST_F(SharedMemoryTest, RequestsUploadOnlyInvalidPages) {
  ASSERT_TRUE(mirror_.RequestRange(0x10800, 0x2000));  // pages 0x10-0x12
  ASSERT_EQ(mirror_.uploads.size(), 1u);
  EXPECT_EQ(mirror_.uploads[0], (Runs{{0x10, 3}}));
  ASSERT_TRUE(mirror_.RequestRange(0x10000, 0x3000));
  EXPECT_EQ(mirror_.uploads.size(), 1u) << "valid pages are not uploaded again";
  // A CPU write through any view invalidates its page only.
  const uint32_t views[] = {0xA0011004u, 0xC0011004u, 0xE0010004u};
  for (uint32_t guest : views) {
    *memory_.TranslateVirtual(guest) = 1;
    EXPECT_FALSE(mirror_.IsPageValid(0x11)) << std::hex << guest;
    EXPECT_TRUE(mirror_.IsPageValid(0x10));
    ASSERT_TRUE(mirror_.RequestRange(0x10000, 0x3000));
    EXPECT_EQ(mirror_.uploads.back(), (Runs{{0x11, 1}})) << std::hex << guest;
  }
  EXPECT_EQ(mirror_.uploads.size(), 4u);
  // Addresses in the physical views are taken modulo 512 MiB.
  ASSERT_TRUE(mirror_.RequestRange(0xA0010000u, 0x1000));
  EXPECT_EQ(mirror_.uploads.size(), 4u);
}

TEST_F(SharedMemoryTest, BatchRequestsMergeIntoSortedRuns) {
  ASSERT_TRUE(mirror_.RequestRange(0x22000, 0x1000));  // page 0x22 valid already
  const std::pair<uint32_t, uint32_t> ranges[] = {
      {0x24000, 0x2000}, {0x20000, 0x3000}, {0x21000, 0x1000}, {0x40000, 0}, {0x25800, 0x1000}};
  ASSERT_TRUE(mirror_.RequestRanges(ranges));
  ASSERT_EQ(mirror_.uploads.size(), 2u);
  EXPECT_EQ(mirror_.uploads[1], (Runs{{0x20, 2}, {0x24, 3}}));
}

TEST_F(SharedMemoryTest, RangesPastTheEndAreRefused) {
  struct Case {
    uint32_t start, length;
    bool ok;
  } cases[] = {
      {0x1FFFF000u, 0x1000u, true},   // the last page
      {0x1FFFF000u, 0x1001u, false},  // one byte past the end
      {0x1FFFFFF0u, 0x20u, false},    // crosses 512 MiB
      {0xFFFFFFF0u, 0x20u, false},    // would wrap 32 bits
      {0x00000000u, 0x20000000u, true},
      {0x00001000u, 0x20000000u, false},
  };
  for (const Case& c : cases) {
    const size_t before = mirror_.uploads.size();
    EXPECT_EQ(mirror_.RequestRange(c.start, c.length), c.ok) << std::hex << c.start << " " << c.length;
    if (!c.ok) {
      EXPECT_EQ(mirror_.uploads.size(), before) << std::hex << c.start;
    }
  }
}

TEST_F(SharedMemoryTest, InvalidationWidensOverGpuWrittenPagesUnlessExact) {
  Watch watch;
  void* handle = mirror_.RegisterGlobalWatch(&Watch::Callback, &watch);
  struct Case {
    const char* name;
    bool exact;
    uint32_t first_invalid, last_invalid;
  } cases[] = {{"CPU write", false, 0x30, 0x33}, {"exact", true, 0x31, 0x31}};
  for (const Case& c : cases) {
    watch.seen.clear();
    mirror_.RangeWrittenByGpu(0x30000, 0x4000);  // pages 0x30-0x33, a resolve
    ASSERT_EQ(watch.seen.size(), 1u);
    EXPECT_TRUE(watch.seen[0].by_gpu);
    mirror_.MakeRangeValid(0x34000, 0x1000, false);
    auto [start, length] = mirror_.Invalidate(0x31100, 0x10, c.exact);
    EXPECT_EQ(start, c.exact ? 0x31100u : 0x30000u) << c.name;
    EXPECT_EQ(length, c.exact ? 0x10u : 0x4000u) << c.name;
    for (uint32_t page = 0x30; page <= 0x34; ++page) {
      const bool invalid = page >= c.first_invalid && page <= c.last_invalid;
      EXPECT_EQ(mirror_.IsPageValid(page), !invalid) << c.name << " page " << std::hex << page;
    }
    ASSERT_EQ(watch.seen.size(), 2u);
    EXPECT_FALSE(watch.seen[1].by_gpu);
    EXPECT_EQ(watch.seen[1].first, start);
    EXPECT_EQ(watch.seen[1].last, start + length - 1);
  }
  mirror_.UnregisterGlobalWatch(handle);
}

TEST_F(SharedMemoryTest, KernelWritesInvalidateExactly) {
  ASSERT_TRUE(mirror_.RequestRange(0x50000, 0x3000));
  ASSERT_TRUE(memory_.PrepareKernelWrite(0xA0051000u, 0x10));
  EXPECT_TRUE(mirror_.IsPageValid(0x50));
  EXPECT_FALSE(mirror_.IsPageValid(0x51));
  EXPECT_TRUE(mirror_.IsPageValid(0x52));
  // The page is writable by the kernel now, and the write is not reported again.
  const uint64_t faults = memory_.handled_write_faults();
  std::memset(memory_.TranslatePhysical(0x51000u), 0xAB, 0x10);
  EXPECT_EQ(memory_.handled_write_faults(), faults);
}

}  // namespace
