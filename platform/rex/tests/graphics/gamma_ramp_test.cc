// The display gamma ramp the command processor keeps from the guest's writes
// to the display controller's lookup-table registers, as the graphics system
// reports it.
#include <gtest/gtest.h>

#include <vector>

#include "fsv/endian.h"
#include "rex/graphics/command_processor.h"
#include "rex/memory.h"

namespace {

using namespace rex::graphics;

uint32_t T0(uint32_t reg, uint32_t n) { return ((n - 1) << 16) | reg; }

class GammaRampTest : public ::testing::Test {
 protected:
  rex::memory::Memory memory;
  uint8_t* base = memory.virtual_membase();
  XenosGraphicsSystem gs{base};

  // Executes one type-0 packet per (register, values) pair.
  void Write(std::initializer_list<std::pair<uint32_t, std::vector<uint32_t>>> writes) {
    const uint32_t ring = memory.AllocPhysical(0x1000);
    uint32_t end = ring;
    auto emit = [&](uint32_t w) {
      fsv::StoreBE<uint32_t>(base + rex::memory::HostOffset(end), w);
      end += 4;
    };
    for (const auto& [reg, values] : writes) {
      // One register written again and again: the packet's one-register form.
      emit(T0(reg, uint32_t(values.size())) | 0x8000);
      for (uint32_t v : values) emit(v);
    }
    gs.command_processor().ExecuteNow(ring, end);
  }
  rex::system::GammaRamp Ramp() {
    rex::system::GammaRamp r{};
    EXPECT_TRUE(gs.GetGammaRamp(&r));
    return r;
  }
};

TEST_F(GammaRampTest, StartsAsTheIdentityAtVersionZero) {
  rex::system::GammaRamp r = Ramp();
  EXPECT_EQ(r.version, 0u);
  EXPECT_EQ(r.table[0], 0u);
  EXPECT_EQ(r.table[255], 0x3FFFFFFFu);
  EXPECT_EQ(r.table[128], (514u << 20) | (514u << 10) | 514u);
  EXPECT_EQ(r.pwl[0][0], 512u << 16);
  // Input 1023 (segment 127, eighth 7) gives 65024 + 7 * 512 / 8 = 65472, full.
  EXPECT_EQ(r.pwl[127][2], (512u << 16) | 65024u);
  struct Bare : rex::system::IGraphicsSystem {
    rex::ui::Presenter* presenter() override { return nullptr; }
  } bare;
  EXPECT_FALSE(bare.GetGammaRamp(&r)) << "a plugin without it says so";
}

TEST_F(GammaRampTest, TableEntriesFromSequentialChannelsAndWholeColours) {
  Write({{reg::DC_LUT_RW_MODE, {0}},
         {reg::DC_LUT_WRITE_EN_MASK, {7}},
         {reg::DC_LUT_RW_INDEX, {5}},
         // Red, green, blue of entry 5, then red of entry 6: 16-bit channels
         // whose top 10 bits count.
         {reg::DC_LUT_SEQ_COLOR, {0xFFC0, 0x8000, 0x0040, 0x1000}}});
  rex::system::GammaRamp r = Ramp();
  EXPECT_EQ(r.table[5], (1023u << 20) | (512u << 10) | 1u);
  EXPECT_EQ(r.table[6] >> 20, 64u) << "the index moved on after blue";
  EXPECT_EQ(r.table[6] & 0xFFFFF, (24u << 10) | 24u) << "green and blue of entry 6 untouched";
  const uint64_t after_table = r.version;
  EXPECT_GT(after_table, 0u);

  // Only green enabled; whole colours move the index one entry each.
  Write({{reg::DC_LUT_WRITE_EN_MASK, {2}},
         {reg::DC_LUT_RW_INDEX, {200}},
         {reg::DC_LUT_30_COLOR, {0x3FFFFFFF, 0}}});
  r = Ramp();
  const uint32_t v200 = 200u << 2 | 200u >> 6, v201 = 201u << 2 | 201u >> 6;
  EXPECT_EQ(r.table[200], (v200 << 20) | (1023u << 10) | v200);
  EXPECT_EQ(r.table[201], (v201 << 20) | v201);
  EXPECT_GT(r.version, after_table);

  // Ramp data while the table is selected is ignored.
  const uint64_t before = r.version;
  Write({{reg::DC_LUT_RW_INDEX, {0}}, {reg::DC_LUT_PWL_DATA, {1, 2, 3}}});
  EXPECT_EQ(Ramp().version, before);
  EXPECT_EQ(Ramp().pwl[0][0], 512u << 16);
}

TEST_F(GammaRampTest, PiecewiseLinearSegmentsIgnoreTheIndexHighBit) {
  Write({{reg::DC_LUT_RW_MODE, {1}},
         {reg::DC_LUT_WRITE_EN_MASK, {5}},  // red and blue
         {reg::DC_LUT_RW_INDEX, {255}},
         {reg::DC_LUT_PWL_DATA, {0x00400100, 0xDEAD, 0x00200080}}});
  rex::system::GammaRamp r = Ramp();
  EXPECT_EQ(r.pwl[127][0], 0x00400100u);
  EXPECT_EQ(r.pwl[127][1], (512u << 16) | 65024u) << "green not enabled";
  EXPECT_EQ(r.pwl[127][2], 0x00200080u);
  EXPECT_GT(r.version, 0u);
  const uint64_t before = r.version;
  Write({{reg::DC_LUT_SEQ_COLOR, {0, 0, 0}}});
  EXPECT_EQ(Ramp().version, before) << "table writes while the ramp is selected are ignored";
}

}  // namespace
