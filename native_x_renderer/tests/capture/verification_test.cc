// The draw verification over synthetic frames: the tracker's rebuilt state of
// every draw against the emulation's command processor executing the same
// command buffer.
#include <string>
#include <vector>

#include "capture_fixture.h"
#include "rex/cvar.h"
#include "fsv/xxh3.h"
#include "observer/observer_state.h"
#include "rex/graphics/command_processor.h"

namespace {

using namespace native_x_renderer;

// The programs read every constant: the comparison covers all of them.
bool ReadsEverything(const uint32_t*, size_t, uint32_t, rex::graphics::ShaderConstantUsage* usage, bool* memexport) {
  std::memset(usage, 0xFF, sizeof(*usage));
  // The byte fill has set this field too, so it goes back to zero; the rest of the struct stays
  // all ones and reads as used.
  usage->dynamic_float_index = 0;
  *memexport = false;
  return true;
}

// A render-target setter whose device copy of RB_COLOR_INFO disagrees with
// the packet it writes.
void InconsistentSetter(PPCContext&, uint8_t*) {
  // The device copy gets 0x111 while the packet, one value for register 0x2001, carries 0x222. The
  // rebuilt state comes from the first and the command processor executes the second, so the
  // report has one known disagreement to show.
  fake::D3D::dev->g.SetWord(fake::D3D::dev->address + 0x2884, 0x111);
  fake::D3D::dev->Emit({fake::Type0(0x2001, 1), 0x222});
}

class VerificationTest : public fake::CaptureFixture {
 protected:
  void TearDown() override {
    rex::cvar::SetFlagByName("native_x_renderer_verify", "false");
    rex::cvar::SetFlagByName("native_x_renderer_verify_at", "0");
    rex::log::EndCapture();
  }
  std::vector<std::string> Reports() {
    std::vector<std::string> out;
    for (const std::string& line : rex::log::CapturedLines()) {
      if (line.rfind("[native_x_renderer] verify", 0) == 0) out.push_back(line);
    }
    return out;
  }
  // Ends one frame with a present, after an optional single draw. The frame numbers in the tests
  // count these presents, so adding or removing one shifts which frame is verified and when the
  // report appears.
  void Frame(bool draw) {
    if (draw) Call(kDrawVertices, {device.address, 4, 0, 3});
    Call(kPresent, {device.address, 0});
  }
  rex::graphics::XenosGraphicsSystem gs{guest.base};
};

// Frame 1 draws once, frame 2 is verified with two draws, frames 3 to 9 draw once each and frame
// 10 brings the report. That gives "before: 1, after: 7" around 2 matched packets. The
// inconsistent setter sits between the two draws of frame 2, so the first draw matches and the
// second does not: 1 of 2, or 50.0 %.
TEST_F(VerificationTest, ReportOfAVerifiedFrame) {
  ASSERT_TRUE(rex::cvar::SetFlagByName("native_x_renderer_verify", "true"));
  ASSERT_TRUE(rex::cvar::SetFlagByName("native_x_renderer_verify_at", "2"));
  gs.command_processor().set_usage_analyzer(&ReadsEverything);
  rex::log::BeginCapture();
  testing_support::InitializeForTesting(profile, &gs, false);
  Frame(true);  // frame 1: before the verified frame
  // Frame 2, verified.
  uint32_t constants = device.Alloc(16);
  guest.SetWords(constants, {0x3F800000, 0x40000000, 0x40400000, 0x40800000});
  Call(kSetVertexShaderConstantF, {device.address, 2, constants, 1});
  uint32_t code = device.Alloc(16);
  guest.SetWords(code, {0x1, 0x2, 0x3});
  uint32_t shader = device.Alloc(8);
  // The shader object holds the microcode's address, cut to its low 29 bits, and its length in
  // words. Three words are 12 bytes, the length hashed for the vs= and ps= texts at the end.
  guest.SetWords(shader, {code & 0x1FFFFFFF, 3});
  Call(kSetVertexShader, {device.address, shader});
  Call(kSetPixelShader, {device.address, shader});
  Call(kDrawIndexedVertices, {device.address, 4, 0, 0, 6});
  const uint32_t kLie = 0x82FC0000;
  fake::Table().Register(kLie, &CallWrapper<kSetRenderTarget, &InconsistentSetter>);
  // This call goes to an address instead of one of the ids that Call takes, so its context is set
  // up by hand. By the PowerPC calling convention r1 is the stack pointer and r3 the first
  // argument, here the device.
  ctx = PPCContext{};
  ctx.r[1].u64 = stack;
  ctx.r[3].u64 = device.address;
  fake::Table().Call(kLie, ctx, guest.base);
  Call(kDrawVertices, {device.address, 4, 0, 3});
  Call(kPresent, {device.address, 0});
  for (int f = 3; f <= 9; ++f) Frame(true);
  // The command processor executes everything the game wrote so far.
  gs.command_processor().ExecuteNow(device.cb_start, device.WritePointer());
  // Nothing is drawn here, so the packet counts stay as they are. The execution above has to come
  // before this present, because it gives the report its GPU side.
  Frame(false);  // frame 10: the report

  std::vector<std::string> lines = Reports();
  ASSERT_GE(lines.size(), 19u) << fmt::format("{}", fmt::join(lines, "\n"));
  auto has = [&lines](const std::string& text) {
    for (const std::string& l : lines) {
      if (l == text) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("[native_x_renderer] verify on: F10 (bind_native_x_renderer_verify) verifies 1 frame(s), "
                  "automatically from frame 2"));
  EXPECT_TRUE(has("[native_x_renderer] verify: capturing frames 2..2"));
  EXPECT_TRUE(has("[native_x_renderer] verify: frames 2..2: CPU draw calls 2: DrawIndexedVertices=1 "
                  "DrawVertices=1; executions per call: 1x:2"));
  EXPECT_TRUE(has("[native_x_renderer] verify: GPU draw packets of the verified frames 2 (the GPU finished "
                  "them; before: 1, after: 7): 2 matched to a D3D draw call; 1 of 2 draw calls fully match the "
                  "rebuilt state (50.0 %); 0 packets not matched; shaders without analysis: 0"));
  EXPECT_TRUE(has("[native_x_renderer] verify: unmatched draw packets by the call that wrote them: none"));
  EXPECT_TRUE(has("[native_x_renderer] verify: draw packets from buffers outside the command buffer ring: 0"));
  EXPECT_TRUE(has("[native_x_renderer] verify: render state mismatches:\n    RB_COLOR_INFO(2001) x1 (e.g. #1 "
                  "cpu=0x111 gpu=0x222)"));
  EXPECT_TRUE(has("[native_x_renderer] verify: VS float constant mismatches (512 compared): none"));
  EXPECT_TRUE(has("[native_x_renderer] verify: vertex program mismatches (tracker's microcode vs the command "
                  "processor's): 0 draws, 0 with an inline program; tracker/CP hashes: none"));
  EXPECT_TRUE(has("[native_x_renderer] verify: SQ_VS_CONST / SQ_PS_CONST seen: (VS 0x0, PS 0x0)"));
  EXPECT_TRUE(has("[native_x_renderer] verify: shaders with memexport: none"));
  EXPECT_TRUE(has("[native_x_renderer] verify:   first mismatch of #1 DrawVertices (frame 2) "
                  "vs=" + fmt::format("{:016x}", fsv::Xxh3(guest.Host(code), 12, 0)) + " ps=" +
                  fmt::format("{:016x}", fsv::Xxh3(guest.Host(code), 12, 0)) +
                  ": RB_COLOR_INFO(2001) cpu=0x111 gpu=0x222"));
}

// Draws ten frames without running the command processor, so the report has a CPU side and no GPU
// side. It must still come, with zero draw packets and 0.0 % for 0 of 0 draws.
TEST_F(VerificationTest, NothingExecutedGivesTheEmptyReport) {
  ASSERT_TRUE(rex::cvar::SetFlagByName("native_x_renderer_verify", "true"));
  ASSERT_TRUE(rex::cvar::SetFlagByName("native_x_renderer_verify_at", "2"));
  rex::log::BeginCapture();
  testing_support::InitializeForTesting(profile, &gs, false);
  for (int f = 1; f <= 10; ++f) Frame(true);
  std::vector<std::string> lines = Reports();
  auto has = [&lines](const std::string& text) {
    for (const std::string& l : lines) {
      if (l == text) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("[native_x_renderer] verify: GPU draw packets of the verified frames 0 (the GPU did NOT "
                  "finish them; before: 0, after: 0): 0 matched to a D3D draw call; 0 of 0 draw calls fully "
                  "match the rebuilt state (0.0 %); 0 packets not matched; shaders without analysis: 0"));
  // Frame 2 holds one draw call with no execution found for it, so "0x:1" reads as one call
  // executed zero times.
  EXPECT_TRUE(has("[native_x_renderer] verify: frames 2..2: CPU draw calls 1: DrawVertices=1; executions per "
                  "call: 0x:1"));
  EXPECT_TRUE(has("[native_x_renderer] verify: SQ_VS_CONST / SQ_PS_CONST seen:"));
  EXPECT_TRUE(has("[native_x_renderer] verify: registers that differ between executions of the same packet "
                  "(tiles): none"));
}

// A graphics system reduced to its answer to SetDrawObserver. It keeps neither the callback nor
// its argument, so no draw is reported through it; refuse_ makes it act like a system that takes
// no observers.
class CountingObserver : public rex::system::IGraphicsSystem {
 public:
  rex::ui::Presenter* presenter() override { return nullptr; }
  bool SetDrawObserver(DrawObserver, void*) override { return refuse_ ? false : true; }
  bool refuse_ = false;
};

// The setting asks for 100000 frames. The "verify on" line repeats that number unchanged, while
// the captured range is cut to 16 frames: 2 + 16 - 1 = 17. Before that, the refusing graphics
// system must leave its own line in the log.
TEST_F(VerificationTest, AVerificationCoversAtMostSixteenFramesAndNeedsTheObserver) {
  ASSERT_TRUE(rex::cvar::SetFlagByName("native_x_renderer_verify", "true"));
  ASSERT_TRUE(rex::cvar::SetFlagByName("native_x_renderer_verify_at", "2"));
  ASSERT_TRUE(rex::cvar::SetFlagByName("native_x_renderer_verify_frames", "100000"));
  rex::log::BeginCapture();
  CountingObserver refusing;
  refusing.refuse_ = true;
  testing_support::InitializeForTesting(profile, &refusing, false);
  Frame(false);
  EXPECT_TRUE(rex::log::CapturedContains(
      "verify: the graphics system has no draw observer (SDK patch missing?)"));
  // The observer and the interception both keep state from the first initialization. It is cleared
  // so that the second one starts afresh with the accepting graphics system.
  observer::ResetForTesting();
  testing_support::ResetInterceptionForTesting();
  CountingObserver counting;
  testing_support::InitializeForTesting(profile, &counting, false);
  Frame(false);
  EXPECT_TRUE(rex::log::CapturedContains("verify on: F10 (bind_native_x_renderer_verify) verifies 100000 frame(s)"));
  EXPECT_TRUE(rex::log::CapturedContains("verify: capturing frames 2..17"));
  // TearDown does not restore this setting, so the test puts it back to one frame itself.
  rex::cvar::SetFlagByName("native_x_renderer_verify_frames", "1");
}

TEST(VerificationGroups, LimitAndRegisterNames) {
  observer::Group group;
  // Entry k has count k + 1, CPU value 0x10 + k, GPU value 0x20 + k and draw number k. The largest
  // count is printed first, so the text starts with k = 13: x14, #13, 0x1d, 0x2d. Of the 14
  // entries 12 are printed, which leaves "2 more".
  for (uint32_t k = 0; k < 14; ++k) group[k] = {k + 1, 0x10 + k, 0x20 + k, k};
  std::string text = observer::FormatGroup(group, 12, [](uint32_t k) { return fmt::format("vfetch{}", k); });
  EXPECT_EQ(text.rfind("\n    vfetch13 x14 (e.g. #13 cpu=0x1d gpu=0x2d)", 0), 0u);
  EXPECT_NE(text.find("\n    ... 2 more"), std::string::npos);
  EXPECT_EQ(observer::FormatGroup({}, 8, nullptr), " none");
  EXPECT_EQ(observer::RegisterName(0x21FC), "VGT_DRAW_INITIATOR(21FC)");
  EXPECT_EQ(observer::RegisterName(0x1F), "001F");
  EXPECT_EQ(observer::RegisterName(0x12345), "12345");
}

}  // namespace
