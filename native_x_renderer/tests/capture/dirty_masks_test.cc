// The device's shadow blocks a draw reads are exactly those its dirty masks
// name: float constants sixteen registers per bit from the mask's top bit,
// fetch slots six registers each; a block whose bit is clear is not read even
// when its shadow copy changed. The register blocks and the boolean and loop
// constants are compared with what the last draw saw at every draw: a word
// the game changed there without a packet reaches the next draw wherever in
// the shadow it lies.
#include <vector>

#include "capture_fixture.h"

namespace {

using namespace native_x_renderer;
using fake::CaptureFixture;
using fake::Recorded;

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

TEST_F(DirtyMaskTest, ADrawTakesAShadowWordChangedWithoutAPacket) {
  struct Word {
    uint32_t reg;
    uint32_t offset;  // in the device
  };
  auto last_word = [](const RegisterBlock& b) {
    return Word{b.first_register + b.register_count - 1u, b.device_offset + 4u * (b.register_count - 1u)};
  };
  struct Case {
    const char* name;
    uint32_t last_block_count;  // registers of the profile's last register block
  };
  // The game's last block, and one a register shorter: the compared bytes
  // then end in words that are not a whole 16-byte step.
  const RegisterBlock game_last = profile.register_blocks[6];
  ASSERT_GT(game_last.register_count, 4u);
  const Case cases[] = {{"the game's layout", game_last.register_count},
                        {"blocks that end between 16-byte steps", game_last.register_count - 1u}};
  uint32_t value = 0x5EED0000;  // a new value at every change, across the cases too
  for (const Case& c : cases) {
    testing_support::ResetInterceptionForTesting();
    profile.register_blocks[6].register_count = static_cast<decltype(game_last.register_count)>(c.last_block_count);
    const RegisterBlock& first = profile.register_blocks[0];
    const RegisterBlock& last = profile.register_blocks[6];
    const uint32_t bool_loop = static_cast<uint32_t>(profile.bool_loop_constants);
    const Word words[] = {
        {first.first_register, first.device_offset},
        last_word(profile.register_blocks[5]),
        last_word(last),
        {kBoolLoopBase, bool_loop},
        {kBoolLoopBase + kBoolLoopCount - 1, bool_loop + 4 * (kBoolLoopCount - 1)},
    };
    StartCapture();
    Call(kDrawVertices, {device.address, 4, 0, 3});  // the first capture reads every block
    const StateTracker& tracker = *testing_support::Tracker();
    for (const Word& w : words) {
      guest.SetWord(device.address + w.offset, ++value);
      Call(kDrawVertices, {device.address, 4, 0, 3});
      EXPECT_EQ(tracker.mirror()[w.reg], __builtin_bswap32(value)) << c.name << ": register " << std::hex << w.reg;
      ASSERT_FALSE(Recorded().empty());
      const RunWords& runs = Recorded().back().register_writes;
      std::vector<uint32_t> registers(kRegisterCount);
      ApplyRegisterWrites(runs.data(), runs.size(), registers.data());
      EXPECT_EQ(registers[w.reg], value) << c.name << ": the draw's runs, register " << std::hex << w.reg;
    }
  }
}

}  // namespace
