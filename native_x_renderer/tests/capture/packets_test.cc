// The state tracker's packet reader against a table of hand-written packets,
// and the register-write runs against the mirror they were made from.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "fake_d3d.h"
#include "state/state_tracker.h"

namespace {

using native_x_renderer::StateTracker;
using fake::Type0;
using fake::Type3;
using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

// Feeds hand-written command words to the packet reader through fake guest memory and compares
// what it sorts them into: plain writes, predicated writes, constant loads, shader loads and
// counts. Each table row holds the words and the expected lists, and is read by a new tracker, so
// no state passes between rows. Rows that point elsewhere need the data block and the indirect
// buffers filled beforehand. The replay of register-write runs is tested separately on plain
// vectors.
struct PacketCase {
  const char* name;
  std::vector<uint32_t> words;  // written at the range start; {IB} is patched below
  Pairs writes;
  // Predicated writes must stay out of the plain list. In the predicated row, SET_CONSTANT's
  // 0x2325 lands here, while the SET_CONSTANT2 write to 0x2000 appears in neither list.
  Pairs predicated;
  Pairs constant_loads;
  uint32_t shader_loads;
  // Microcode words in the first load, also compared with the whole microcode list, so a row can
  // describe one load at most. The count is limited by the packet: one declaring 9 words but
  // holding 2 gives 2.
  uint32_t first_load_words;
  uint32_t draws;
  // Counts nested buffers too, even those that are not followed.
  uint32_t indirect;
  // False when a packet promises more words than the range holds. Packets before the cut still
  // count, as the 0x2100 write in the truncated row shows.
  bool complete;
  // When set, the row expects the ALU and boolean constants and the type-0 write to 0x4000 to be
  // dropped, and the fetch constant at 0x4800 to be kept.
  bool skip_constants = false;
};

class PacketsTest : public ::testing::Test {
 protected:
  // Must stay the first member: the allocations below use it in their initialisers, and members
  // are initialised in declaration order.
  fake::Guest guest;
  native_x_renderer::Profile profile = fake::GameProfile();
  uint32_t range = guest.memory.AllocPhysical(0x10000);
  uint32_t data = guest.memory.AllocPhysical(0x10000);
  uint32_t ib = guest.memory.AllocPhysical(0x1000);
  uint32_t ib2 = guest.memory.AllocPhysical(0x1000);
};

TEST_F(PacketsTest, TableOfPacketCases) {
  // Data for LOAD_ALU_CONSTANT and IM_LOAD at `data`; two indirect buffers.
  guest.SetWords(data, {0x3F800000, 0x40000000, 0x40400000, 0x40800000, 0xAAAA0001});
  // Packets carry physical addresses, so the top three bits are removed: 0xA0001000 would become
  // 0x00001000. Filling the memory still uses the unmasked address.
  const uint32_t data_phys = data & 0x1FFFFFFF;
  // The first buffer writes 0x2200 and then points at the second, which writes 0x2201. One level
  // is followed, so 0x2201 must not appear, yet the indirect count is 2.
  guest.SetWords(ib, {Type0(0x2200, 1), 0x77, Type3(0x3F, 2), ib2 & 0x1FFFFFFF, 2});
  guest.SetWords(ib2, {Type0(0x2201, 1), 0x88});
  const uint32_t ib_phys = ib & 0x1FFFFFFF;

  // In SET_CONSTANT's first word, the bits from 16 up choose a base and the low bits are added to
  // it. Type 4 with 0x200 gives 0x2000 + 0x200 = 0x2200, and type 3 with 2 gives 0x4908 + 2 =
  // 0x490A.
  const PacketCase cases[] = {
      {"zero words are skipped", {0, 0, Type0(0x2005, 1), 5, 0}, {{0x2005, 5}}, {}, {}, 0, 0, 0, 0, true},
      {"type 0 consecutive", {Type0(0x2100, 3), 1, 2, 3}, {{0x2100, 1}, {0x2101, 2}, {0x2102, 3}}, {}, {}, 0, 0, 0, 0, true},
      {"type 0 one register", {Type0(0x2104, 3, true), 1, 2, 3}, {{0x2104, 1}, {0x2104, 2}, {0x2104, 3}}, {}, {}, 0, 0, 0, 0, true},
      {"type 1", {0x40000000u | (0x22 << 11) | 0x11, 7, 8}, {{0x11, 7}, {0x22, 8}}, {}, {}, 0, 0, 0, 0, true},
      {"type 2", {0x80000000u, Type0(0x2006, 1), 6}, {{0x2006, 6}}, {}, {}, 0, 0, 0, 0, true},
      {"SET_CONSTANT ALU", {Type3(0x2D, 3), (0u << 16) | 4, 0x10, 0x11}, {{0x4004, 0x10}, {0x4005, 0x11}}, {}, {}, 0, 0, 0, 0, true},
      {"SET_CONSTANT fetch", {Type3(0x2D, 2), (1u << 16) | 7, 0x99}, {{0x4807, 0x99}}, {}, {}, 0, 0, 0, 0, true},
      {"SET_CONSTANT bool", {Type3(0x2D, 2), (2u << 16) | 1, 0xF0}, {{0x4901, 0xF0}}, {}, {}, 0, 0, 0, 0, true},
      {"SET_CONSTANT loop", {Type3(0x2D, 2), (3u << 16) | 2, 0x10203}, {{0x490A, 0x10203}}, {}, {}, 0, 0, 0, 0, true},
      {"SET_CONSTANT register", {Type3(0x2D, 2), (4u << 16) | 0x200, 0x1234}, {{0x2200, 0x1234}}, {}, {}, 0, 0, 0, 0, true},
      {"SET_CONSTANT type 5 has base 0", {Type3(0x2D, 2), (5u << 16) | 0x123, 0x55}, {{0x123, 0x55}}, {}, {}, 0, 0, 0, 0, true},
      {"SET_CONSTANT2", {Type3(0x55, 3), 0x2300, 1, 2}, {{0x2300, 1}, {0x2301, 2}}, {}, {}, 0, 0, 0, 0, true},
      {"SET_SHADER_CONSTANTS", {Type3(0x56, 2), 0x4010, 9}, {{0x4010, 9}}, {}, {}, 0, 0, 0, 0, true},
      {"skip-constants drops float packets only",
       {Type3(0x2D, 2), (0u << 16) | 4, 0x10, Type3(0x2D, 2), (2u << 16), 1, Type0(0x4000, 1), 3, Type3(0x2D, 2), (1u << 16), 0x44},
       {{0x4800, 0x44}}, {}, {}, 0, 0, 0, 0, true, true},
      {"predicated SET_CONSTANT", {Type3(0x2D, 2, true), (4u << 16) | 0x325, 0xCAFE, Type3(0x55, 2, true), 0x2000, 1},
       {}, {{0x2325, 0xCAFE}}, {}, 0, 0, 0, 0, true},
      {"LOAD_ALU_CONSTANT", {Type3(0x2F, 3), data_phys, (0u << 16) | 8, 4},
       {}, {}, {{0x4008, 0x3F800000}, {0x4009, 0x40000000}, {0x400A, 0x40400000}, {0x400B, 0x40800000}}, 0, 0, 0, 0, true},
      {"IM_LOAD", {Type3(0x27, 3), data_phys | 0, 5, 0}, {}, {}, {}, 1, 5, 0, 0, true},
      {"IM_LOAD_IMMEDIATE", {Type3(0x2B, 4), 1, 2, 0xA, 0xB}, {}, {}, {}, 1, 2, 0, 0, true},
      {"IM_LOAD_IMMEDIATE declaring more than it holds", {Type3(0x2B, 4), 1, 9, 0xA, 0xB}, {}, {}, {}, 1, 2, 0, 0, true},
      {"DRAW_INDX with an index buffer", {Type3(0x22, 4), 0, (6u << 16) | 4, 0x1000, 6},
       {{0x21FC, (6u << 16) | 4}, {0x21FA, 0x1000}, {0x21FB, 6}}, {}, {}, 0, 0, 1, 0, true},
      {"DRAW_INDX_2 auto-index", {Type3(0x36, 1), (3u << 16) | 0x80 | 4}, {{0x21FC, (3u << 16) | 0x84}}, {}, {}, 0, 0, 1, 0, true},
      {"one level of indirect buffers", {Type3(0x3F, 2), ib_phys, 5, Type0(0x2202, 1), 1},
       {{0x2200, 0x77}, {0x2202, 1}}, {}, {}, 0, 0, 0, 2, true},
      {"truncated packet", {Type0(0x2100, 1), 5, Type0(0x2101, 4), 1}, {{0x2100, 5}}, {}, {}, 0, 0, 0, 0, false},
      {"truncated type 3", {Type3(0x2D, 5), 0}, {}, {}, {}, 0, 0, 0, 0, false},
  };
  for (const PacketCase& c : cases) {
    SCOPED_TRACE(c.name);
    guest.SetWords(range, c.words);
    StateTracker tracker(profile);
    StateTracker::Packets packets;
    // The end is exclusive, at four bytes a word. Words of a longer earlier row may still lie
    // behind it, so the reader must stop exactly there.
    tracker.ReadPackets(guest.base, range, range + 4 * static_cast<uint32_t>(c.words.size()), packets, false,
                        c.skip_constants, true);
    EXPECT_EQ(packets.writes, c.writes);
    EXPECT_EQ(packets.predicated_writes, c.predicated);
    EXPECT_EQ(packets.constant_loads, c.constant_loads);
    // A hard assertion, because the first load is indexed below.
    ASSERT_EQ(packets.shader_loads.size(), c.shader_loads);
    if (c.shader_loads) {
      EXPECT_EQ(packets.shader_loads[0].words, c.first_load_words);
      EXPECT_EQ(packets.microcode.size(), c.first_load_words);
    }
    EXPECT_EQ(packets.draw_count, c.draws);
    EXPECT_EQ(packets.indirect_count, c.indirect);
    EXPECT_EQ(packets.complete != 0, c.complete);
  }
}

// 0xFFFFFFF0 + 0x40 wraps to 0x30 in 32 bits, which puts the end below the start. The reader has
// to refuse before it reads a word, leaving complete at 0.
TEST_F(PacketsTest, RangeThatRunsBackwardsIsNotRead) {
  StateTracker tracker(profile);
  StateTracker::Packets packets;
  guest.SetWords(range, {Type0(0x2100, 1), 5});
  // A range ending before its start leaves guest memory (it would wrap).
  tracker.ReadPackets(guest.base, 0xFFFFFFF0u, 0xFFFFFFF0u + 0x40, packets, false, false, false);
  EXPECT_EQ(packets.complete, 0);
  EXPECT_TRUE(packets.writes.empty());
}

TEST(ApplyRegisterWrites, ReplaysBothRunKinds) {
  // Exactly as long as the register space, so a value replayed past the last register would be
  // written outside the vector.
  std::vector<uint32_t> registers(native_x_renderer::kRegisterCount, 0);
  // A run is a header, the first register and then the values. The header's top byte gives the
  // byte order and its low bits the count: (2 << 24) | 2 with 0x2000 sets 0x2000 and 0x2001.
  const std::vector<uint32_t> runs = {
      (2u << 24) | 2, 0x2000, 0x11, 0x22,                      // host order
      (1u << 24) | 1, 0x2100, __builtin_bswap32(0xABCD),       // guest order
      (2u << 24) | 3, 0x5001, 1, 2, 3,                         // the last lands past the register space
  };
  native_x_renderer::ApplyRegisterWrites(runs.data(), runs.size(), registers.data());
  EXPECT_EQ(registers[0x2000], 0x11u);
  EXPECT_EQ(registers[0x2001], 0x22u);
  // Guest-order values are swapped during replay: the stored 0xCDAB0000 becomes 0xABCD.
  EXPECT_EQ(registers[0x2100], 0xABCDu);
  EXPECT_EQ(registers[0x5001], 1u);
  EXPECT_EQ(registers[0x5002], 2u);
  // A run cut short by the word count writes what it holds and no more.
  std::vector<uint32_t> cut = {(2u << 24) | 4, 0x2200, 7};
  // The header promises four values but one follows. Trusting the header would read past the end
  // of the vector.
  native_x_renderer::ApplyRegisterWrites(cut.data(), cut.size(), registers.data());
  EXPECT_EQ(registers[0x2200], 7u);
  EXPECT_EQ(registers[0x2201], 0u);
}

}  // namespace
