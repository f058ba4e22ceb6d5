// Segments kicked inside a call, and inline draws held until they are
// committed.
#include "capture_fixture.h"

namespace {

using namespace native_x_renderer;
using fake::Recorded;

// A draw that kicks a new segment half-way: the words before it are read when
// NewSegment enters, NewSegment's own words are skipped, the rest at the exit.
void DrawWithNewSegment(PPCContext& ctx, uint8_t* base) {
  fake::D3D::dev->Emit({fake::Type0(0x2020, 1), 0x1});
  fake::Table().Call(fake::AddressOf(kNewSegment), ctx, base);
  fake::D3D::dev->Emit({fake::Type0(0x2021, 1), 0x2});
  fake::D3D::dev->Emit({fake::Type3(0x36, 1), (3u << 16) | 0x84});
}
// Two KickSegments one after the other, and one nested in a NewSegment.
void KickInsideNewSegment(PPCContext& ctx, uint8_t* base) {
  fake::D3D::dev->Emit({fake::Type0(0x2023, 1), 0x4});
  fake::Table().Call(fake::AddressOf(kKickSegment), ctx, base);
}
void DrawWithKicks(PPCContext& ctx, uint8_t* base) {
  fake::D3D::dev->Emit({fake::Type0(0x2020, 1), 0x1});
  fake::Table().Call(fake::AddressOf(kKickSegment), ctx, base);
  fake::D3D::dev->Emit({fake::Type0(0x2021, 1), 0x2});
  fake::Table().Call(fake::AddressOf(kKickSegment), ctx, base);
  fake::D3D::dev->Emit({fake::Type0(0x2022, 1), 0x3});
  fake::Table().Call(0x82FA0000, ctx, base);  // NewSegment -> KickSegment
  fake::D3D::dev->Emit({fake::Type3(0x36, 1), (3u << 16) | 0x84});
}

class SegmentsTest : public fake::CaptureFixture {};

TEST_F(SegmentsTest, NestedNewSegmentReadsWhatCameBeforeIt) {
  StartCapture();
  const uint32_t kDraw = 0x82FB0000;
  fake::Table().Register(kDraw, &CallWrapper<kDrawVertices, &DrawWithNewSegment>);
  ctx = PPCContext{};
  ctx.r[1].u64 = stack;
  ctx.r[3].u64 = device.address;
  fake::Table().Call(kDraw, ctx, guest.base);
  const StateTracker::Packets& p = testing_support::Tracker()->packets();
  EXPECT_EQ(p.writes, (std::vector<std::pair<uint32_t, uint32_t>>{{0x2020, 1}, {0x2021, 2}, {0x21FC, (3u << 16) | 0x84}}));
  EXPECT_EQ(p.complete, 1);
  ASSERT_EQ(Recorded().size(), 1u);
  EXPECT_EQ(Recorded()[0].type, kCommandDraw);
}

TEST_F(SegmentsTest, EachKickReadsOnceAndANestedKickReadsNothingMore) {
  StartCapture();
  const uint32_t kDraw = 0x82FB0010;
  fake::Table().Register(kDraw, &CallWrapper<kDrawVertices, &DrawWithKicks>);
  fake::Table().Register(0x82FA0000, &CallWrapper<kNewSegment, &KickInsideNewSegment>);
  ctx = PPCContext{};
  ctx.r[1].u64 = stack;
  ctx.r[3].u64 = device.address;
  fake::Table().Call(kDraw, ctx, guest.base);
  const StateTracker::Packets& p = testing_support::Tracker()->packets();
  // 0x2023 is written inside the NewSegment after it read: its words are the
  // segment call's own and are skipped.
  EXPECT_EQ(p.writes, (std::vector<std::pair<uint32_t, uint32_t>>{
                          {0x2020, 1}, {0x2021, 2}, {0x2022, 3}, {0x21FC, (3u << 16) | 0x84}}));
}

// BeginVertices that commits nothing yet: the game's commit pointer lies
// ahead of the write pointer.
uint32_t g_commit_offset = 0;
void BeginInline(PPCContext&, uint8_t*) {
  fake::Device& d = *fake::D3D::dev;
  d.Emit({fake::Type0(0x2024, 1), 0x9});
  uint32_t w = d.WritePointer();
  d.g.SetWord(d.address + 0x3200, w + g_commit_offset);
}

TEST_F(SegmentsTest, HeldInlineDrawsAreReplayedAsEndVertices) {
  profile.command_buffer_mark = 0x3200;
  StartCapture();
  const uint32_t kBegin = 0x82FB0020;
  fake::Table().Register(kBegin, &CallWrapper<kBeginVertices, &BeginInline>);
  struct Case {
    const char* name;
    uint32_t game_bytes_after;  // what the game writes after the commit
    uint32_t commit_offset;     // where the commit word lies ahead of the write pointer
    bool drawn;
  };
  const Case cases[] = {{"committed exactly", 0, 0, true},
                        {"followed by the game's packets", 8, 0, true},
                        {"never committed", 0, 64, false}};
  rex::log::BeginCapture();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorded().clear();
    g_commit_offset = c.commit_offset;
    ctx = PPCContext{};
    ctx.r[1].u64 = stack;
    ctx.r[3].u64 = device.address;
    fake::Table().Call(kBegin, ctx, guest.base);
    EXPECT_TRUE(Recorded().empty());  // held
    // The game fills the inline vertices and commits: the write pointer
    // reaches the commit word.
    device.Emit({0});
    if (c.game_bytes_after) device.Emit(std::vector<uint32_t>(c.game_bytes_after / 4, 0));
    Call(kSetStreamSource, {device.address + 0, 0, 0, 0, 0});
    if (!c.drawn) {
      EXPECT_TRUE(Recorded().empty());
      EXPECT_TRUE(rex::log::CapturedContains(
          "[native_x_renderer] an inline draw was not committed before the next device call: dropped (D77)"));
      continue;
    }
    ASSERT_FALSE(Recorded().empty());
    EXPECT_EQ(Recorded()[0].type, kCommandDraw);
    EXPECT_EQ(Recorded()[0].call_id, kEndVertices);
  }
  EXPECT_TRUE(rex::log::CapturedContains("an inline draw was followed by 8 bytes of the game's own packets"));
  rex::log::EndCapture();
}

}  // namespace
