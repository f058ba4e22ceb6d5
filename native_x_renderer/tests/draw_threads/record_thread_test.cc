// The draw path with the record thread on: the renderer thread makes each
// draw while the record thread runs the operations recorded for the one
// before, so what a recorded operation reads must be what was bound for its
// own draw. Built with ThreadSanitizer in CI (a thread suite), where reading
// the renderer thread's live bindings from the record thread is reported.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../draw/draw_path_fixture.h"
#include "fsv_test/gate.h"
#include "rex/logging.h"

namespace native_x_renderer {
namespace {

using namespace draw_test;
namespace reg = rex::graphics::reg;

TEST_F(DrawPathTest, DrawsRecordedForTheRecordThreadShowTheTexturesBoundForThem) {
  // Off, each pipeline keeps its own bound textures, rebound for the next
  // draw while the record thread commits the last one; on, each texture
  // takes a binding set of its own.
  struct Case {
    const char* name;
    const char* binding_cache;
    uint32_t DrawPath::Statistics::*per_change;  // counts a rebinding of the texture
  };
  const Case cases[] = {
      {"a pipeline's own bindings", "false", &DrawPath::Statistics::bindings_set},
      {"binding sets", "true", &DrawPath::Statistics::committed_draws},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedFlag bindings("native_x_renderer_binding_cache", c.binding_cache);
    ScopedFlag generic("native_x_renderer_specialize", "false");
    for (uint32_t q = 0; q < 4; ++q) WriteQuadrant(q, nullptr);
    constexpr uint32_t kSecondTexture = 0x500000, kTint = 0x00400000;
    WriteTexture(0, kSecondTexture, kTint);
    std::array<uint32_t, 6> second;
    for (uint32_t i = 0; i < 6; ++i) second[i] = (*registers_)[reg::SHADER_CONSTANT_FETCH_00_0 + i];
    WriteTexture(0);
    std::array<uint32_t, 6> first;
    for (uint32_t i = 0; i < 6; ++i) first[i] = (*registers_)[reg::SHADER_CONSTANT_FETCH_00_0 + i];
    const StateTracker::Program textured = ProgramOf("ps_textured");
    path_ = MakePath();
    DrawWith(*path_, textured);  // shaders and pipeline made before the thread starts
    path_->TakeStatistics();
    RecordQueue& queue = *device_.record_queue;
    queue.SetThread(true);
    constexpr uint32_t kDraws = 64;
    for (uint32_t i = 0; i < kDraws; ++i) {
      const std::array<uint32_t, 6>& fetch = (i & 1) ? second : first;
      for (uint32_t k = 0; k < 6; ++k) (*registers_)[reg::SHADER_CONSTANT_FETCH_00_0 + k] = fetch[k];
      DrawWith(*path_, textured);
      queue.Kick();  // the record thread runs this draw while the next one is made
    }
    queue.SetThread(false);
    DrawPath::Statistics s = path_->TakeStatistics();
    EXPECT_EQ(s.drawn, kDraws);
    EXPECT_GE(s.*c.per_change, kDraws - 1) << "each draw takes the other texture";
    // The last draw took the second texture.
    ExpectPixels(ReadTarget(std::string("draw_path_record_thread_") + c.binding_cache), c.name,
                 [](uint32_t x, uint32_t y) { return TexturedPixel(x, y) ^ kTint; });
    path_.reset();
  }
}

// An operation held on the record thread until the test opens its gate.
struct HeldOperation {
  fsvtest::Gate gate;
  std::atomic<bool> finished{false}, timed_out{false};

  void Record(RecordQueue& queue) {
    queue.Record([this](Diligent::IDeviceContext*) {
      // Never let go by a frame end that waits for it: goes on after a
      // while, so that the test fails rather than hangs.
      timed_out = !gate.ArriveWithin(std::chrono::seconds(20));
      finished = true;
    });
    queue.Kick();
  }
};

TEST_F(DrawPathTest, TheFrameEndWaitsForTheRecordThreadOnlyWhenItDropsBindingSets) {
  ScopedFlag bindings("native_x_renderer_binding_cache", "true");
  for (uint32_t q = 0; q < 4; ++q) WriteQuadrant(q, nullptr);
  WriteTexture(0);
  const StateTracker::Program textured = ProgramOf("ps_textured");
  path_ = MakePath();
  device_.present_commands = 1;
  DrawWith(*path_, textured);  // its binding set, last used in frame 1
  RecordQueue& queue = *device_.record_queue;
  queue.SetThread(true);

  // A frame end that lets go of nothing goes on while the record thread is
  // still busy with the frame.
  {
    HeldOperation held;
    DrawWith(*path_, textured);
    held.Record(queue);
    device_.present_commands = 2;
    path_->EndFrame(false);
    EXPECT_FALSE(held.finished) << "the frame end waited for the record thread";
    held.gate.Open();
    queue.Flush();
    EXPECT_FALSE(held.timed_out);
  }
  // The 600th frame after the set's last use drops it: the commit recorded
  // for it runs first (a commit run after would read a freed set, which the
  // sanitizer builds report).
  {
    HeldOperation held;
    DrawWith(*path_, textured);
    queue.Kick();
    held.Record(queue);
    std::thread opener([&held] {
      held.gate.WaitForArrivals(1);
      held.gate.Open();
    });
    device_.present_commands = 1200;
    rex::log::BeginCapture();
    path_->EndFrame(false);
    EXPECT_TRUE(held.finished) << "the set was dropped while the record thread had work to do";
    EXPECT_TRUE(rex::log::CapturedContains("1 binding sets not used in 600 frames dropped"));
    rex::log::EndCapture();
    opener.join();
    EXPECT_FALSE(held.timed_out);
  }
  queue.SetThread(false);
  path_.reset();
}

}  // namespace
}  // namespace native_x_renderer
