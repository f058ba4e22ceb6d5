// The free ranges of a memory page: every range handed out is aligned, inside
// the page and apart from the others; a request fails only when no free range
// can hold it; ranges given back merge, so an emptied page is one range again;
// the smallest range that fits is used, keeping large ones for large requests.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "../src/memory_vk.h"

using Diligent::FreeRanges;

namespace {

constexpr VkDeviceSize kNone = UINT64_MAX;

// Byte map of a small page, the reference the ranges are checked against.
struct Oracle {
  std::vector<bool> used;
  explicit Oracle(size_t size) : used(size, false) {}
  bool Free(VkDeviceSize offset, VkDeviceSize size) const {
    for (VkDeviceSize i = offset; i < offset + size; ++i)
      if (used[i]) return false;
    return true;
  }
  void Mark(VkDeviceSize offset, VkDeviceSize size, bool value) {
    for (VkDeviceSize i = offset; i < offset + size; ++i) used[i] = value;
  }
  bool AnyFit(VkDeviceSize size, VkDeviceSize alignment) const {
    for (VkDeviceSize o = 0; o + size <= used.size(); o += alignment)
      if (Free(o, size)) return true;
    return false;
  }
};

struct Op {
  bool take;
  VkDeviceSize size_or_index;  // bytes to take, or the index of a taken range to give back
  VkDeviceSize alignment;
  VkDeviceSize expect;  // the offset a take must give (kNone: must fail)
};

TEST(FreeRanges, PatternsGiveTheExpectedPlaces) {
  struct Case {
    const char* name;
    std::vector<Op> ops;
    size_t ranges_after;  // free ranges left at the end
  } cases[] = {
      {"takes follow one another", {{true, 100, 1, 0}, {true, 100, 1, 100}, {true, 56, 1, 200}}, 1},
      {"alignment skips bytes and leaves them free",
       {{true, 10, 1, 0}, {true, 64, 64, 64}, {true, 54, 1, 10}},
       1},
      {"a page that is full refuses", {{true, 1024, 1, 0}, {true, 1, 1, kNone}}, 0},
      {"a range given back merges with both neighbours",
       {{true, 256, 1, 0}, {true, 256, 1, 256}, {true, 256, 1, 512}, {false, 0, 0, 0}, {false, 2, 0, 0},
        {false, 1, 0, 0}, {true, 1024, 1, 0}},
       0},
      {"fragmented free space refuses a request no single range holds",
       {{true, 256, 1, 0}, {true, 256, 1, 256}, {true, 256, 1, 512}, {true, 256, 1, 768}, {false, 0, 0, 0},
        {false, 2, 0, 0}, {true, 512, 1, kNone}, {true, 256, 1, 0}},
       1},
      {"the smallest range that fits is used, the large one kept",
       {{true, 300, 1, 0}, {true, 50, 1, 300}, {true, 100, 1, 350}, {true, 50, 1, 450}, {false, 0, 0, 0},
        {false, 2, 0, 0}, {true, 80, 1, 350}, {true, 300, 1, 0}, {true, 524, 1, 500}},
       1},
      {"a small range that is aligned well enough beats a larger one",
       {{true, 64, 1, 0}, {true, 64, 1, 64}, {true, 512, 1, 128}, {false, 0, 0, 0}, {true, 64, 64, 0}},
       1},
      {"a range too small once aligned is passed over",
       {{true, 8, 1, 0}, {true, 72, 1, 8}, {true, 64, 1, 80}, {false, 1, 0, 0}, {true, 64, 64, 192}},
       3},
  };
  for (const Case& c : cases) {
    FreeRanges ranges;
    ranges.Reset(1024);
    std::vector<std::pair<VkDeviceSize, VkDeviceSize>> taken;
    for (size_t i = 0; i < c.ops.size(); ++i) {
      const Op& op = c.ops[i];
      if (op.take) {
        const VkDeviceSize at = ranges.Take(op.size_or_index, op.alignment);
        EXPECT_EQ(at, op.expect) << c.name << ", operation " << i;
        taken.emplace_back(at, op.size_or_index);
      } else {
        const auto [offset, size] = taken[op.size_or_index];
        ranges.Give(offset, size);
      }
    }
    EXPECT_EQ(ranges.count(), c.ranges_after) << c.name;
  }
}

TEST(FreeRanges, RandomTakesAndGivesAgreeWithAByteMap) {
  constexpr VkDeviceSize kPage = 8192;
  const VkDeviceSize alignments[] = {1, 4, 16, 64, 256};
  std::mt19937 random(1234);
  FreeRanges ranges;
  ranges.Reset(kPage);
  Oracle oracle(kPage);
  std::vector<std::pair<VkDeviceSize, VkDeviceSize>> live;
  for (int step = 0; step < 20000; ++step) {
    if (!live.empty() && random() % 100 < 45) {
      const size_t k = random() % live.size();
      ranges.Give(live[k].first, live[k].second);
      oracle.Mark(live[k].first, live[k].second, false);
      live[k] = live.back();
      live.pop_back();
      continue;
    }
    const VkDeviceSize size = 1 + random() % 600;
    const VkDeviceSize alignment = alignments[random() % 5];
    const VkDeviceSize at = ranges.Take(size, alignment);
    if (at == kNone) {
      ASSERT_FALSE(oracle.AnyFit(size, alignment)) << "step " << step << ": refused " << size << " bytes at "
                                                   << alignment << " though the page has room";
      continue;
    }
    ASSERT_EQ(at % alignment, 0u) << "step " << step;
    ASSERT_LE(at + size, kPage) << "step " << step;
    ASSERT_TRUE(oracle.Free(at, size)) << "step " << step << ": " << at << "+" << size << " overlaps a taken range";
    oracle.Mark(at, size, true);
    live.emplace_back(at, size);
  }
  // Free ranges never touch: neighbours were merged.
  VkDeviceSize end = kNone;
  for (const auto& [offset, size] : ranges.by_offset()) {
    EXPECT_NE(offset, end) << "two free ranges meet at " << offset;
    end = offset + size;
  }
  for (const auto& [offset, size] : live) ranges.Give(offset, size);
  ASSERT_EQ(ranges.count(), 1u);
  EXPECT_EQ(ranges.by_offset().begin()->first, 0u);
  EXPECT_EQ(ranges.by_offset().begin()->second, kPage);
}

}  // namespace
