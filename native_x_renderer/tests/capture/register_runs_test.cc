// The register-write runs recorded from packet writes, word for word: adjacent
// changed registers extend the run last started, across calls too; gaps and
// repeats start new runs; unchanged values add nothing. A setter on the lean
// path records exactly what the full path records.
#include <vector>

#include "capture_fixture.h"
#include "rex/cvar.h"

namespace {

using namespace native_x_renderer;
using fake::CaptureFixture;
using fake::Type0;
using fake::Type3;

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
  RunWords taken;
  for (const Case& c : cases) {
    tracker.TakeRuns(taken);
    for (const auto& packets : c.calls) {
      g_packets = packets;
      ctx = PPCContext{};
      ctx.r[1].u64 = stack;
      ctx.r[3].u64 = device.address;
      fake::Table().Call(kSetter, ctx, guest.base);
    }
    EXPECT_EQ(std::vector<uint32_t>(tracker.runs().begin(), tracker.runs().end()), c.runs) << c.name;
  }
}

// The lean path reads a setter's register packets itself (the usual setter's
// one packet of a few registers in the call wrapper); every packet sequence
// must leave the same mirror and give the next draw the same runs (fetch
// overrides included) as the full path.
TEST_F(RegisterRunsTest, LeanAndFullPathsRecordTheSame) {
  struct Case {
    const char* name;
    std::vector<uint32_t> packets;
    bool writes = true;  // the packets write a register
    std::vector<uint32_t> then = {};  // a second setter's packets, when not empty
  };
  const Case cases[] = {
      {"consecutive registers", {Type0(0x2010, 3), 1, 2, 3}},
      {"six registers, all changed", {Type0(0x2010, 6), 1, 2, 3, 4, 5, 6}},
      {"eight registers, all changed", {Type0(0x2010, 8), 1, 2, 3, 4, 5, 6, 7, 8}},
      {"nine registers, all changed", {Type0(0x2010, 9), 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"five registers, none changed", {Type0(0x2010, 5), 0, 0, 0, 0, 0}, false},
      {"a viewport's six tracked registers", {Type0(0x210F, 6), 1, 2, 3, 4, 5, 6}},
      {"boolean constants", {Type0(0x4900, 4), 1, 2, 3, 4}},
      {"a setter whose packet goes on where the last setter's ended",
       {Type0(0x2010, 4), 1, 2, 3, 4},
       true,
       {Type0(0x2014, 4), 5, 6, 7, 8}},
      {"a setter whose packet starts a new run after the last setter's",
       {Type0(0x2010, 2), 1, 2},
       true,
       {Type0(0x2020, 2), 3, 4}},
      {"consecutive registers, some unchanged", {Type0(0x2010, 6), 0, 21, 0, 0, 22, 23}},
      {"a packet that goes on where the last one ended", {Type0(0x2010, 2), 1, 2, Type0(0x2012, 2), 3, 4}},
      {"a packet next to fetch constants", {Type0(0x47FE, 2), 31, 32, Type0(0x48C0, 2), 33, 34}},
      // Padding and a filler packet: two words, as one register packet is.
      {"a zero word, then a type-2 packet", {0, 0x80000000u}, false},
      {"one register written three times", {Type0(0x2010, 3, true), 4, 5, 6}},
      {"a type-1 packet", {0x40000000u | (0x0F << 11) | 0x0E, 7, 8}},
      {"fetch constants", {Type0(0x4806, 3), 0x11, 0x12, 0x13}},
      {"registers past the end are ignored", {Type0(0x5001, 4), 9, 10, 11, 12}},
      {"zero words and type-2 packets between", {0, Type0(0x2010, 1), 13, 0x80000000u, Type0(0x2011, 1), 14}},
      {"a type-3 packet among them", {Type0(0x2010, 1), 15, Type3(0x10, 1), 0, Type0(0x2012, 1), 16}},
      {"a packet cut by the write pointer", {Type0(0x2010, 1), 17, Type0(0x2020, 4), 18, 19}},
  };
  const uint32_t kSetter = 0x82FE1000;
  struct Seen {
    std::vector<uint32_t> mirror, draw_runs;
  };
  auto run = [&](const Case& c, bool lean) {
    rex::cvar::SetFlagByName("native_x_renderer_lean_setters", lean ? "true" : "false");
    testing_support::ResetInterceptionForTesting();
    renderer::ResetCaptureForTesting();
    renderer::Links().device_ready = true;
    renderer::Queue().Start(false, &fake::RecordCommand, nullptr);
    fake::Recorded().clear();
    StartCapture();
    fake::Table().Register(kSetter, &CallWrapper<kSetScissorRect, &EmitPackets>);
    Call(kDrawVertices, {device.address, 4, 0, 3});
    for (const std::vector<uint32_t>* packets : {&c.packets, &c.then}) {
      if (packets->empty()) continue;
      g_packets = *packets;
      ctx = PPCContext{};
      ctx.r[1].u64 = stack;
      ctx.r[3].u64 = device.address;
      fake::Table().Call(kSetter, ctx, guest.base);
    }
    Call(kDrawVertices, {device.address, 4, 0, 3});
    Seen seen;
    const uint32_t* mirror = testing_support::Tracker()->mirror();
    seen.mirror.assign(mirror, mirror + kRegisterCount);
    const RunWords& runs = fake::Recorded().back().register_writes;
    seen.draw_runs.assign(runs.begin(), runs.end());
    return seen;
  };
  for (const Case& c : cases) {
    const Seen full = run(c, false), lean = run(c, true);
    EXPECT_EQ(lean.mirror, full.mirror) << c.name;
    EXPECT_EQ(lean.draw_runs, full.draw_runs) << c.name;
    if (c.writes) {
      EXPECT_FALSE(lean.draw_runs.empty()) << c.name;
    }
  }
  rex::cvar::SetFlagByName("native_x_renderer_lean_setters", "true");
}

}  // namespace
