// The draw path with the record thread on: the renderer thread makes each
// draw while the record thread runs the operations recorded for the one
// before, so what a recorded operation reads must be what was bound for its
// own draw. Built with ThreadSanitizer in CI (a thread suite), where reading
// the renderer thread's live bindings from the record thread is reported.
#include <gtest/gtest.h>

#include "../draw/draw_path_fixture.h"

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

}  // namespace
}  // namespace native_x_renderer
