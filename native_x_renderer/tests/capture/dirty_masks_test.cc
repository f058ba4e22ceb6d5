// The device's shadow blocks a draw reads are exactly those its dirty masks
// name: float constants sixteen registers per bit from the mask's top bit,
// fetch slots six registers each; a block whose bit is clear is not read even
// when its shadow copy changed.
#include <vector>

#include "capture_fixture.h"

namespace {

using namespace native_x_renderer;
using fake::CaptureFixture;

class DirtyMaskTest : public CaptureFixture {};

TEST_F(DirtyMaskTest, ADrawReadsTheBlocksItsDirtyMasksName) {
  struct Case {
    const char* name;
    std::vector<uint32_t> groups;  // vertex float constant groups (mask bits from the top)
    std::vector<uint32_t> slots;   // fetch slots
  };
  std::vector<uint32_t> all_groups, all_slots;
  for (uint32_t g = 0; g < 64; ++g) all_groups.push_back(g);
  for (uint32_t s = 0; s < 32; ++s) all_slots.push_back(s);
  const Case cases[] = {
      {"nothing dirty", {}, {}},
      {"first group and slot", {0}, {0}},
      {"one run", {1, 2, 3}, {1, 2, 3}},
      {"separate runs reaching the last bit", {0, 2, 3, 40, 63}, {0, 5, 6, 30, 31}},
      {"every bit", all_groups, all_slots},
  };
  StartCapture();
  Call(kDrawVertices, {device.address, 4, 0, 3});  // the first capture reads every block
  const StateTracker& tracker = *testing_support::Tracker();
  uint32_t round = 0;
  for (const Case& c : cases) {
    ++round;
    uint32_t vs = device.Field(profile.vs_float_constants);
    uint32_t fetch = device.Field(profile.fetch_constants);
    for (uint32_t g = 0; g < 64; ++g) guest.SetWord(vs + 64 * g, (round << 24) | g);
    for (uint32_t s = 0; s < 32; ++s) guest.SetWord(fetch + 24 * s, (round << 24) | 0x100 | s);
    for (uint32_t g : c.groups) device.MarkVsDirty(4 * g);
    for (uint32_t s : c.slots) device.MarkFetchDirty(s);
    Call(kDrawVertices, {device.address, 4, 0, 3});
    std::vector<bool> dirty_group(64), dirty_slot(32);
    for (uint32_t g : c.groups) dirty_group[g] = true;
    for (uint32_t s : c.slots) dirty_slot[s] = true;
    for (uint32_t g = 0; g < 64; ++g) {
      bool read = tracker.mirror()[kFloatConstantBase + 16 * g] == __builtin_bswap32((round << 24) | g);
      EXPECT_EQ(read, dirty_group[g]) << c.name << ": constant group " << g;
    }
    for (uint32_t s = 0; s < 32; ++s) {
      bool read = tracker.mirror()[kFetchConstantBase + 6 * s] ==
                  __builtin_bswap32((round << 24) | 0x100 | s);
      EXPECT_EQ(read, dirty_slot[s]) << c.name << ": fetch slot " << s;
    }
  }
}

}  // namespace
