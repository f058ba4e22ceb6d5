// The emulation's command processor: packets, observer records, gates, swaps
// and occlusion answers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fsv/endian.h"
#include "fsv/xxh3.h"
#include "rex/graphics/command_processor.h"
#include "rex/memory.h"

namespace {

using rex::graphics::CommandProcessor;
using rex::graphics::ExecutedDraw;
using rex::graphics::XenosGraphicsSystem;

// Writes small packet streams into guest memory and checks what the command processor makes of
// them: register values, memory writes, callbacks and swap counts. T0 and T3 build packet headers,
// Emit appends words at end, and the range from ring to end is run either in one call with
// ExecuteNow or through Start, Submit and WaitIdle. The callbacks put what they receive into a
// Seen or into globals, which the tests read once the run is done.
uint32_t T0(uint32_t reg, uint32_t n) { return ((n - 1) << 16) | reg; }
// The count field holds one less than the number of payload words, so T3(0x64, 1) is 0xC0006400
// and n must be at least 1.
uint32_t T3(uint32_t op, uint32_t n) { return 0xC0000000u | ((n - 1) << 16) | (op << 8); }

class CommandProcessorTest : public ::testing::Test {
 protected:
  // Keep this order: members are initialised as declared, and base and ring both need memory,
  // while end needs ring.
  rex::memory::Memory memory;
  uint8_t* base = memory.virtual_membase();
  uint32_t ring = memory.AllocPhysical(0x10000);
  uint32_t end = ring;
  void Emit(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
      // Guest words are big-endian. Moving end on after each word keeps it one past the last, the
      // exclusive end that ExecuteNow takes.
      fsv::StoreBE<uint32_t>(base + rex::memory::HostOffset(end), w);
      end += 4;
    }
  }
  uint32_t Read(uint32_t guest) { return fsv::LoadBE<uint32_t>(base + rex::memory::HostOffset(guest)); }
};

struct Seen {
  std::vector<uint32_t> addresses;
  std::vector<uint32_t> initiators;
  std::vector<uint64_t> vs_hashes;
  std::vector<uint32_t> color_info;
};
void Observe(void* user, const ExecutedDraw& d) {
  auto* s = static_cast<Seen*>(user);
  s->addresses.push_back(d.packet_address);
  // Values are copied during the callback because later packets change the registers: the first
  // draw has to show 0x55 although the run ends at 0x77.
  s->initiators.push_back(d.registers[0x21FC]);
  s->vs_hashes.push_back(d.vertex_program_hash);
  s->color_info.push_back(d.registers[0x2001]);
}

TEST_F(CommandProcessorTest, ExecutesPacketsAndReportsEachDraw) {
  XenosGraphicsSystem gs(base);
  Seen seen;
  ASSERT_TRUE(gs.SetDrawObserver(&Observe, &seen));
  uint32_t ib = memory.AllocPhysical(0x100);
  // The indirect buffer sets RB_COLOR_INFO and draws.
  uint32_t ib_end = ib;
  for (uint32_t w : {T0(0x2001, 1), 0x77u, T3(0x36, 1), (3u << 16) | 0x84}) {
    fsv::StoreBE<uint32_t>(base + rex::memory::HostOffset(ib_end), w);
    ib_end += 4;
  }
  Emit({T0(0x2001, 1), 0x55, T3(0x2B, 4), 0, 2, 0xAAAA, 0xBBBB});  // inline vertex program
  uint32_t first_draw = end;
  Emit({T3(0x22, 4), 0, (6u << 16) | 4, 0x1000, 6});
  // The packet takes the buffer's address without its top three bits and a length in words: 4
  // here, not 16 bytes.
  Emit({T3(0x3F, 2), ib & 0x1FFFFFFF, (ib_end - ib) / 4});
  Emit({T3(0x2D, 3), (0u << 16) | 8, 0x3F800000, 0x40000000});
  gs.command_processor().ExecuteNow(ring, end);

  const uint32_t* r = gs.command_processor().registers();
  EXPECT_EQ(r[0x2001], 0x77u);
  EXPECT_EQ(r[0x4008], 0x3F800000u);
  EXPECT_EQ(r[0x21FA], 0x1000u);
  ASSERT_EQ(seen.addresses.size(), 2u);
  EXPECT_EQ(seen.addresses[0], first_draw & 0x1FFFFFFF);
  EXPECT_EQ(seen.initiators[0], (6u << 16) | 4);
  EXPECT_EQ(seen.color_info[0], 0x55u);
  EXPECT_EQ(seen.color_info[1], 0x77u);
  // The second draw's header is the third word of the indirect buffer, behind the two-word
  // register write, hence ib + 8.
  EXPECT_EQ(seen.addresses[1], (ib + 8) & 0x1FFFFFFF);
  // The hash covers the microcode as it lies in guest memory, so the words are swapped back to
  // big-endian before hashing.
  const uint32_t microcode[2] = {__builtin_bswap32(0xAAAA), __builtin_bswap32(0xBBBB)};
  EXPECT_EQ(seen.vs_hashes[0], fsv::Xxh3(microcode, 8, 0));
  ASSERT_TRUE(gs.SetDrawObserver(nullptr, nullptr));
  // Twenty bytes are exactly the five words of the first draw packet. It runs again, but with no
  // observer set the count stays at 2.
  gs.command_processor().ExecuteNow(first_draw, first_draw + 20);
  EXPECT_EQ(seen.addresses.size(), 2u);
}

std::atomic<int> g_gates{0};
std::vector<std::pair<uint64_t, uint8_t>> g_precise;
uint64_t g_next_index = 0;
void Gate(void*) { g_gates.fetch_add(1); }
// Counts up before returning, so the first index handed out is 1.
uint64_t Index(void*) { return ++g_next_index; }
void Precise(void*, uint64_t index, uint8_t kind) { g_precise.emplace_back(index, kind); }
std::vector<uint64_t> g_swaps;
void Swapped(void*, uint64_t count) { g_swaps.push_back(count); }

TEST_F(CommandProcessorTest, SignalsWaitForTheGatesAndSwapsAreCounted) {
  XenosGraphicsSystem gs(base);
  EXPECT_TRUE(gs.SetSignalGate(nullptr, nullptr));  // the probe
  gs.SetSignalGate(&Gate, nullptr);
  gs.SetSwapCallback(&Swapped, nullptr);
  uint32_t fence = memory.AllocPhysical(0x100);
  Emit({T3(0x58, 3), 0, fence & 0x1FFFFFFF, 0x1234});  // a fence write
  Emit({T3(0x64, 1), 0});                              // a swap
  gs.command_processor().ExecuteNow(ring, end);
  EXPECT_EQ(g_gates.load(), 2);
  EXPECT_EQ(Read(fence), 0x1234u);
  uint64_t issued = 0, executed = 0;
  ASSERT_TRUE(gs.GetSwapCounts(&issued, &executed));
  EXPECT_EQ(issued, 1u);
  EXPECT_EQ(executed, 1u);
  EXPECT_EQ(g_swaps, std::vector<uint64_t>{1});

  // The precise gate gets back the index asked for when the range was submitted.
  ASSERT_TRUE(gs.SetPreciseGate(&Index, &Precise, nullptr));
  g_precise.clear();
  gs.command_processor().Start();
  gs.command_processor().Submit(ring, end);
  // The vector behind Precise has no lock, so it is read after the submitted range has finished.
  gs.command_processor().WaitIdle();
  ASSERT_EQ(g_precise.size(), 2u);
  EXPECT_EQ(g_precise[0], (std::pair<uint64_t, uint8_t>{1, rex::graphics::kSignalEventWriteShd}));
  EXPECT_EQ(g_precise[1], (std::pair<uint64_t, uint8_t>{2, rex::graphics::kSignalSwap}));
  EXPECT_EQ(g_gates.load(), 2);  // the plain gate is not used while the precise one is
  gs.command_processor().Stop();
}

// The scan on the game's thread and the execution walk the same packets:
// into indirect buffers two deep and no deeper, past padding, and not past a
// packet cut off by the end of its buffer.
TEST_F(CommandProcessorTest, ScanAndExecutionFollowTheSameIndirectBuffers) {
  XenosGraphicsSystem gs(base);
  auto buffer = [&](std::initializer_list<uint32_t> words) {
    const uint32_t at = memory.AllocPhysical(0x100);
    uint32_t w = at;
    for (uint32_t v : words) {
      fsv::StoreBE<uint32_t>(base + rex::memory::HostOffset(w), v);
      w += 4;
    }
    return std::pair<uint32_t, uint32_t>{at & 0x1FFFFFFF, static_cast<uint32_t>(words.size())};
  };
  const auto third = buffer({T3(0x64, 1), 0});  // three deep: never reached
  // The last header claims five payload words but one follows before the buffer ends, so this swap
  // must not count.
  const auto second = buffer({T3(0x64, 1), 0, T3(0x3F, 2), third.first, third.second, T3(0x64, 5), 0});
  const auto first = buffer({0, T3(0x64, 1), 0, T3(0x3F, 2), second.first, second.second});
  // Swaps are met in the order first, second, ring: three in all. The one in third and the cut-off
  // one would raise the count.
  Emit({T3(0x3F, 2), first.first, first.second, T3(0x64, 1), 0});
  ASSERT_TRUE(gs.SetPreciseGate(&Index, &Precise, nullptr));
  g_precise.clear();
  g_next_index = 0;
  gs.command_processor().ExecuteNow(ring, end);
  uint64_t issued = 0, executed = 0;
  ASSERT_TRUE(gs.GetSwapCounts(&issued, &executed));
  EXPECT_EQ(issued, 3u);
  EXPECT_EQ(executed, 3u);
  // Each executed signal got the index the scan asked for at its packet.
  ASSERT_EQ(g_precise.size(), 3u);
  // Matching indices, not just matching totals, show that both walks met the signals in the same
  // order.
  for (uint64_t i = 0; i < 3; ++i) EXPECT_EQ(g_precise[i].first, i + 1) << i;
}

bool Answer(void*, uint32_t address, uint64_t* samples) {
  *samples = address == 0x3000 ? 42 : 0;
  return true;
}

TEST_F(CommandProcessorTest, OcclusionQueriesGetTheRenderersAnswer) {
  XenosGraphicsSystem gs(base);
  uint32_t counts = memory.AllocPhysical(0x1000);
  const uint32_t sample = counts & 0x1FFFFFFF;
  Emit({T0(0x2325, 1), sample, T3(0x5B, 1), 0});
  gs.command_processor().ExecuteNow(ring, end);
  EXPECT_EQ(Read(counts), 0x00FFFFFFu);  // nothing answers: visible
  gs.SetOcclusionAnswers(&Answer, nullptr);
  // Rewinding overwrites the first query, so the second run holds just the one for 0x3000.
  end = ring;
  Emit({T0(0x2325, 1), 0x3000, T3(0x5B, 1), 0});
  gs.command_processor().ExecuteNow(ring, end);
  EXPECT_EQ(Read(0xA0003000u), 42u);
}

}  // namespace
