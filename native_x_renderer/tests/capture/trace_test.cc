// The call trace's dump of a frame, line by line.
#include <string>
#include <vector>

#include "capture_fixture.h"
#include "rex/cvar.h"

namespace {

using namespace native_x_renderer;

// Turns the call trace on, runs a few wrapped calls and compares the log with the expected text.
// Settings and log capture come before StartCapture, so that the line announcing the trace is
// caught as well. A Present that ends a frame starts a due dump for the next one, and the
// following Present closes a one-frame dump.
class TraceTest : public fake::CaptureFixture {
 protected:
  // Runs after a failed assertion too, so a broken test cannot leave the trace on for later ones.
  void TearDown() override {
    rex::cvar::SetFlagByName("native_x_renderer_trace", "false");
    rex::cvar::SetFlagByName("native_x_renderer_trace_dump_at", "0");
    rex::cvar::SetFlagByName("native_x_renderer_trace_interval", "300");
    rex::log::EndCapture();
  }
  // Keeps the trace's messages and the numbered call lines in logged order. Unrelated log output
  // would otherwise upset the line-by-line comparison.
  std::vector<std::string> TraceLines() {
    std::vector<std::string> out;
    for (const std::string& line : rex::log::CapturedLines()) {
      if (line.find("trace") != std::string::npos || line.find("[native_x_renderer] #") != std::string::npos) {
        out.push_back(line);
      }
    }
    return out;
  }
};

// An inner call is listed before the one that made it: ClearF is #0 and indented, and the Clear
// around it is #1.
TEST_F(TraceTest, DumpsTheFrameAfterTheDumpAtFrame) {
  ASSERT_TRUE(rex::cvar::SetFlagByName("native_x_renderer_trace", "true"));
  ASSERT_TRUE(rex::cvar::SetFlagByName("native_x_renderer_trace_dump_at", "2"));
  // With an interval of 0, no periodic summary line is expected among the dumped ones.
  ASSERT_TRUE(rex::cvar::SetFlagByName("native_x_renderer_trace_interval", "0"));
  rex::log::BeginCapture();
  StartCapture();
  Call(kPresent, {device.address, 0}, 0.0, 0x82000010);  // frame 1 ends: the dump of frame 2 starts
  uint32_t color = device.Alloc(16);
  // The words are the floats 1.0 and 0.5, the first and last of four components, so the dump shows
  // "1 0 0 0.5".
  guest.SetWord(color, 0x3F800000);
  guest.SetWord(color + 12, 0x3F000000);
  Call(kClear, {device.address, 0, 0, 0x21, color, 0, 3}, 1.0, 0x82000020);
  Call(kDrawVertices, {device.address, 4, 0, 3}, 0.0, 0x82000030);
  Call(kPresent, {device.address, 0}, 0.0, 0x82000040);
  std::vector<std::string> lines = TraceLines();
  const uint32_t dev = device.address;
  // Expected positions name the last word written, 4 bytes before the next free one. After frame
  // 1's two words, Clear's four words take the position from cb + 4 to cb + 20.
  const uint32_t cb = device.cb_start;
  auto hex = [](uint32_t v) { return fmt::format("{:#x}", v); };
  // Present's Swap wrote 2 words at frame 1; Clear's ClearF 4 words; the draw 2.
  const std::vector<std::string> expected = {
      "[native_x_renderer] trace on: summary every 0 frames, F9 (bind_native_x_renderer_trace) dumps 1 "
      "frame(s), automatic dump at frame 2",
      fmt::format("[native_x_renderer] trace: dumping frames 2..2 (device {}, render thread ", hex(dev)),
      "[native_x_renderer] trace frame 2 (engine+internal(i)+other threads(t)): DrawVertices=1 Clear=1 "
      "ClearF=0+1i Swap=0+1i Present=1",
      fmt::format("[native_x_renderer] #0   ClearF flags=0x21 rect=0x0 color={} z=1 stencil=0x3 [color 1 0 0 "
                  "0.5] -> {} from 0x82000020 < 0x82001234 cb {}..{}",
                  hex(color), hex(dev), hex(cb + 8 - 4), hex(cb + 24 - 4)),
      fmt::format("[native_x_renderer] #1 Clear count=0x0 rects=0x0 flags=0x21 color={} z=1 stencil=0x3 -> {} "
                  "from 0x82000020 < 0x82001234 cb {}..{}",
                  hex(color), hex(dev), hex(cb + 8 - 4), hex(cb + 24 - 4)),
      fmt::format("[native_x_renderer] #2 DrawVertices prim=0x4 startVertex=0x0 vertexCount=0x3 | vs=0x0 ps=0x0 "
                  "decl=0x0 ib=0x0 rt0=0x0 ds=0x0 surface=0x0 color=0x0 depth=0x0 pred=0x0 flags=0x00000000 -> "
                  "{} from 0x82000030 < 0x82001234 cb {}..{}",
                  hex(dev), hex(cb + 24 - 4), hex(cb + 32 - 4)),
      fmt::format("[native_x_renderer] #3   Swap frontBuffer=0x0 params=0x0 -> {} from 0x82000040 < 0x82001234 cb "
                  "{}..{}",
                  hex(dev), hex(cb + 32 - 4), hex(cb + 40 - 4)),
      fmt::format("[native_x_renderer] #4 Present params=0x0 -> {} from 0x82000040 < 0x82001234 cb {}..{}", hex(dev),
                  hex(cb + 32 - 4), hex(cb + 40 - 4)),
      "[native_x_renderer] trace: end of dumped frame 2 (5 calls)",
  };
  ASSERT_EQ(lines.size(), expected.size()) << fmt::format("{}", fmt::join(lines, "\n"));
  for (size_t i = 0; i < expected.size(); ++i) {
    // This line goes on with the render thread, which differs between runs, so its beginning alone
    // is compared.
    if (i == 1) {
      EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << lines[i];
    } else {
      EXPECT_EQ(lines[i], expected[i]);
    }
  }
}

// The huge setting is accepted as text but limited when used: frames 2 to 601 are 600 frames.
TEST_F(TraceTest, ADumpCoversAtMostSixHundredFrames) {
  ASSERT_TRUE(rex::cvar::SetFlagByName("native_x_renderer_trace", "true"));
  ASSERT_TRUE(rex::cvar::SetFlagByName("native_x_renderer_trace_dump_frames", "2000000000"));
  rex::log::BeginCapture();
  StartCapture();
  // The request alone starts nothing. The Present that ends frame 1 does, so the dump begins at
  // frame 2.
  trace::RequestDump();
  Call(kPresent, {device.address, 0});
  EXPECT_TRUE(rex::log::CapturedContains("[native_x_renderer] trace: dumping frames 2..601 (device"));
  // TearDown does not cover this setting, so it is put back here.
  rex::cvar::SetFlagByName("native_x_renderer_trace_dump_frames", "1");
}

}  // namespace
