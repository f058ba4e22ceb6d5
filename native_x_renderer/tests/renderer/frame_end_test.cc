// The frame end frees what went unused: a resolved texture no frame used for
// a minute of frames goes at the next 600th frame, within the budget of
// native_x_renderer_resolved_memory_mb (0 here, so age alone decides).
#include "../fixtures/scoped_flag.h"
#include "renderer/core.h"
#include "renderer/renderer.h"
#include "renderer_fixture.h"

namespace renderer_test {
namespace {

using namespace native_x_renderer;

TEST_F(RendererTest, AResolvedTextureUnusedForAMinuteIsFreedAtTheNext600thFrame) {
  ScopedFlag budget("native_x_renderer_resolved_memory_mb", "0");
  ASSERT_TRUE(StartRenderer(64, 64));
  const GuestSurface s = Surface(64, 64);
  Command clear = ClearCommand(s, 1, 0, 0);
  Command resolve = ResolveCommand(s, 0x00400000);
  renderer::RunCommand(clear);
  renderer::RunCommand(resolve);
  ResolvedTextures& resolved = renderer::G().resolved_textures;
  ASSERT_EQ(resolved.count(), 1u);
  // Without presents a minute is 3600 frames: the texture, last used in
  // frame 0, is older than that at frame 3601 and freed at frame 4200.
  uint32_t frame = 0;
  while (resolved.count() != 0 && frame < 6000) {
    Command end = FrameEndCommand(++frame);
    renderer::RunCommand(end);
  }
  EXPECT_EQ(resolved.count(), 0u) << "never freed";
  EXPECT_EQ(frame, 4200u);
  EXPECT_TRUE(Logged("frame 4200: freed after a minute unused: 1 render targets (0 MB), 1 resolved textures"));
}

}  // namespace
}  // namespace renderer_test
