// The register-write runs recorded from packet writes, word for word: adjacent
// changed registers extend the run last started, across calls too; gaps and
// repeats start new runs; unchanged values add nothing.
#include <vector>

#include "capture_fixture.h"

namespace {

using namespace native_x_renderer;
using fake::CaptureFixture;
using fake::Type0;

std::vector<uint32_t> g_packets;
void EmitPackets(PPCContext&, uint8_t*) { fake::D3D::dev->Emit(g_packets); }

class RegisterRunsTest : public CaptureFixture {};

TEST_F(RegisterRunsTest, PacketWritesBecomeRunsWordForWord) {
  constexpr uint32_t kHost1 = (kRunHostOrder << 24) | 1;
  constexpr uint32_t kHost2 = (kRunHostOrder << 24) | 2;
  constexpr uint32_t kHost3 = (kRunHostOrder << 24) | 3;
  struct Case {
    const char* name;
    std::vector<std::vector<uint32_t>> calls;  // the packets each setter call writes
    std::vector<uint32_t> runs;
  };
  const Case cases[] = {
      {"adjacent registers, one run", {{Type0(0x2010, 3), 0xA1, 0xA2, 0xA3}}, {kHost3, 0x2010, 0xA1, 0xA2, 0xA3}},
      {"two packets that meet, one run",
       {{Type0(0x2010, 1), 0xB1, Type0(0x2011, 2), 0xB2, 0xB3}},
       {kHost3, 0x2010, 0xB1, 0xB2, 0xB3}},
      {"a gap starts a run", {{Type0(0x2010, 1), 0xC1, Type0(0x2012, 1), 0xC2}},
       {kHost1, 0x2010, 0xC1, kHost1, 0x2012, 0xC2}},
      {"an unchanged value adds nothing", {{Type0(0x2010, 1), 0xD1, Type0(0x2010, 1), 0xD1}},
       {kHost1, 0x2010, 0xD1}},
      {"a repeated register starts a run", {{Type0(0x2010, 2), 0xE1, 0xE2, Type0(0x2010, 1), 0xE3}},
       {kHost2, 0x2010, 0xE1, 0xE2, kHost1, 0x2010, 0xE3}},
      {"the run goes on in the next call", {{Type0(0x2010, 1), 0xF1}, {Type0(0x2011, 1), 0xF2}},
       {kHost2, 0x2010, 0xF1, 0xF2}},
      {"an unchanged register breaks the run",
       {{Type0(0x2010, 1), 0x11}, {Type0(0x2011, 1), 0xF2}, {Type0(0x2012, 1), 0x13}},
       {kHost1, 0x2010, 0x11, kHost1, 0x2012, 0x13}},
  };
  StartCapture();
  Call(kDrawVertices, {device.address, 4, 0, 3});  // reads every block once
  StateTracker& tracker = *testing_support::Tracker();
  const uint32_t kSetter = 0x82FE1000;
  fake::Table().Register(kSetter, &CallWrapper<kSetScissorRect, &EmitPackets>);
  std::vector<uint32_t> taken;
  for (const Case& c : cases) {
    tracker.TakeRuns(taken);
    for (const auto& packets : c.calls) {
      g_packets = packets;
      ctx = PPCContext{};
      ctx.r[1].u64 = stack;
      ctx.r[3].u64 = device.address;
      fake::Table().Call(kSetter, ctx, guest.base);
    }
    EXPECT_EQ(tracker.runs(), c.runs) << c.name;
  }
}

}  // namespace
