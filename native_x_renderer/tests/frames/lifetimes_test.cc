// What changes between frames, and what ends while work is under way: the
// renderer's per-frame settings changed between frames, the window resized
// between frames, and the renderer stopped while its pipelines compile. The
// right picture each frame, no validation message, no sanitizer report.
#include <SDL2/SDL.h>

#include <functional>
#include <string>
#include <thread>

#include "../fixtures/scoped_flag.h"
#include "frame_harness.h"
#include "renderer/renderer.h"
#include "renderer_settings.h"
#include "whole_compile_gate.h"

namespace frames {
namespace {

namespace nxr = native_x_renderer;

// Settings the renderer takes up at a frame's end: each change is made
// between two frames, and the frame after it must show its picture. The
// record thread's changes make the record stage start and stop its thread
// under drawing (run under ThreadSanitizer).
TEST_F(FrameTest, SettingsChangedBetweenFramesKeepThePicture) {
  ASSERT_TRUE(Start());
  struct Change {
    const char* name;
    std::function<void()> apply;
  };
  const Change changes[] = {
      {"as started", [] {}},
      {"the record thread on", [] { nxr::RecordThreadSetting() = true; }},
      {"recorded operations run every 3 commands", [] { nxr::RecordDelaySetting() = 3; }},
      {"no uploads ahead", [] { nxr::UploadAheadSetting() = 0; }},
      {"the present in two passes", [] { nxr::PresentOnePassSetting() = false; }},
      {"resolved textures without a budget", [] { nxr::ResolvedMemoryMbSetting() = 0; }},
      {"the record thread off again", [] { nxr::RecordThreadSetting() = false; }},
      {"run at once again", [] { nxr::RecordDelaySetting() = 0; }},
      {"the record thread on, then a textured frame", [] { nxr::RecordThreadSetting() = true; }},
  };
  const bool one_pass = nxr::PresentOnePassSetting().load();
  const int32_t upload_ahead = nxr::UploadAheadSetting().load(), budget = nxr::ResolvedMemoryMbSetting().load();
  const uint32_t resolved_address = GuestAlloc(kWidth * kHeight * 4);
  const uint32_t resolved = TextureObject(k_8_8_8_8, resolved_address, kWidth, kHeight);
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    c.apply();
    // Two frames after each change: the first ends with the change taken
    // up, the second is drawn under it. The second resolves its rectangles
    // and samples them, so that resolves and textures go through too.
    BeginFrame();
    Picture expected = DrawRectangles(*this);
    ExpectPicture(std::string(c.name) + " 1", Present(), expected);
    BeginFrame();
    expected = DrawRectangles(*this);
    Resolve(resolved);
    SetPixelProgram("texture");
    SetTexture(0, resolved);
    DrawUP(PixelRectangle(0, 0, kWidth, kHeight, kRed));
    ExpectPicture(std::string(c.name) + " 2", Present(), expected);
  }
  nxr::RecordThreadSetting() = false;
  nxr::PresentOnePassSetting() = one_pass;
  nxr::UploadAheadSetting() = upload_ahead;
  nxr::ResolvedMemoryMbSetting() = budget;
}

// The window resized between frames: the frame fills the new window as far
// as its shape allows (letterboxed, scaled by bilinear filtering), and
// exactly again at its own size.
TEST_F(FrameTest, TheWindowResizedBetweenFramesShowsTheWholeFrame) {
  ASSERT_TRUE(Start());
  auto resize = [this](uint32_t w, uint32_t h) {
    SDL_SetWindowSize(window_->native_handle(), int(w), int(h));
    SDL_PumpEvents();
  };
  BeginFrame();
  Picture expected = DrawRectangles(*this);
  ExpectPicture("before the resize", Present(), expected);

  // Twice the size: every texel a 2x2 block; the filtering blends only
  // across the rectangles' edges.
  resize(2 * kWidth, 2 * kHeight);
  BeginFrame();
  expected = DrawRectangles(*this);
  const Picture& doubled = Present();
  ASSERT_EQ(doubled.width, 2 * kWidth);
  ASSERT_EQ(doubled.height, 2 * kHeight);
  Picture big = Filled(2 * kWidth, 2 * kHeight, 0);
  for (uint32_t y = 0; y < 2 * kHeight; ++y)
    for (uint32_t x = 0; x < 2 * kWidth; ++x) big.texels[size_t(y) * big.width + x] = expected.at(x / 2, y / 2);
  // Each rectangle's edge rows and columns: two window pixels either side.
  ExpectPicture("twice the size", doubled, big, 0, 2 * 4 * (2 * (96 + 64) + 2 * (80 + 100)));

  // As wide as two frames and as high as one: the frame at its own size in
  // the middle, black bars beside it.
  resize(2 * kWidth, kHeight);
  BeginFrame();
  expected = DrawRectangles(*this);
  Picture letterboxed = Filled(2 * kWidth, kHeight, Rgba(0, 0, 0));
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) letterboxed.texels[size_t(y) * 2 * kWidth + kWidth / 2 + x] = expected.at(x, y);
  ExpectPicture("letterboxed", Present(), letterboxed);

  resize(kWidth, kHeight);
  BeginFrame();
  expected = DrawRectangles(*this);
  ExpectPicture("back to its size", Present(), expected);
}

// The renderer stopped while the whole compiles behind its linked pipelines
// wait: the pipelines go with everything they were made from (shaders,
// layouts) only once their compiles let go of them.
TEST_F(FrameTest, TheRendererStopsWhileItsPipelinesCompile) {
  ScopedFlag library("native_x_renderer_pipeline_library", "on");
  ASSERT_TRUE(Start());
  WholeCompileGate gate;
  BeginFrame();
  Picture expected = DrawRectangles(*this);
  ExpectPicture("rectangles linked", Present(), expected);
  BeginFrame();
  expected = DrawRestartedStrips(*this);
  ExpectPicture("strips linked", Present(), expected);
  ASSERT_GE(gate.held(), 1) << "a whole compile waits";
  // Stopping waits for the compile that runs; the gate opens meanwhile.
  std::thread stop([] { nxr::renderer::ResetForTesting(); });
  gate.Open();
  stop.join();
  gate.Forget();
}

}  // namespace
}  // namespace frames
