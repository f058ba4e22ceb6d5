// A long run of whole frames through the game's D3D calls: thousands of
// frames, each a clear, a textured rectangle of one of several guest textures
// (rewritten by the CPU now and then, so that they load again), a resolve to
// one of several addresses and a present; after a while the frames keep to
// fewer textures and resolve addresses. After warm-up the renderer's own
// memory counters and what the process holds stay flat, and the resolved
// textures left unused are freed past their budget once they have been unused
// for the minimum age (3,600 frames): checked by the counters, frame by
// frame, not by time.
#include <atomic>
#include <cstring>

#include "../../../platform/diligent/src/vk_internal.h"
#include "frame_harness.h"
#include "fsv_test/resident_memory.h"
#include "renderer/core.h"
#include "renderer/renderer.h"
#include "renderer_settings.h"

namespace frames {
namespace {

using namespace native_x_renderer;

// The renderer's clock at 60 frames a second: the frame end's age of "a
// minute unused" is then its minimum, 3,600 frames, however fast the run.
std::atomic<uint64_t> g_now{1};
uint64_t SixtyFramesASecond() { return g_now.load(); }

struct Counters {
  size_t resolved = 0, targets = 0;
  uint64_t resolved_bytes = 0, target_bytes = 0;
  Diligent::Uint64 device_local = 0, host_visible = 0;
  uint64_t ring_bytes = 0;
  uint64_t held = 0;
};

Counters Take() {
  renderer::Globals& g = renderer::G();
  Counters c;
  c.resolved = g.resolved_textures.count();
  c.resolved_bytes = g.resolved_textures.MemoryBytes();
  c.targets = g.render_targets.count();
  c.target_bytes = g.render_targets.MemoryBytes();
  Diligent::RefCntAutoPtr<Diligent::IRenderDeviceVk> device(g.device->device, Diligent::IID_RenderDeviceVk);
  Diligent::Uint64 allocated = 0;
  Diligent::Uint32 pages = 0;
  device->GetMemoryStatistics(&c.device_local, &allocated, &c.host_visible, &allocated, &pages);
  Diligent::RefCntAutoPtr<Diligent::IDeviceContextVk> context(g.device->context, Diligent::IID_DeviceContextVk);
  c.ring_bytes = static_cast<Diligent::DeviceContextVkImpl*>(context.RawPtr())->upload_ring().statistics().bytes;
  c.held = fsvtest::HeldBytes();
  return c;
}

TEST_F(FrameTest, ALongRunHoldsItsMemoryAndFreesResolvesUnusedPastTheirBudget) {
  // No budget: every resolved texture unused for the minimum age goes.
  struct Budget {
    int32_t previous = ResolvedMemoryMbSetting().exchange(0);
    ~Budget() { ResolvedMemoryMbSetting() = previous; }
  } budget;
  ASSERT_TRUE(Start());
  renderer::SetClockForTesting(&SixtyFramesASecond);
  renderer::SetPresentObserverForTesting(nullptr);  // no read-back: the run's own memory only
  constexpr uint32_t kTextures = 4, kResolves = 6;
  constexpr uint32_t kTexels = 16, kTextureBytes = kTexels * kTexels * 4;
  uint32_t textures[kTextures], texture_memory[kTextures], resolves[kResolves];
  for (uint32_t t = 0; t < kTextures; ++t) {
    texture_memory[t] = GuestAlloc(kTextureBytes);
    std::memset(Physical(texture_memory[t]), int(0x30 * t + 0x20), kTextureBytes);
    textures[t] = TextureObject(k_8_8_8_8, texture_memory[t], kTexels, kTexels);
  }
  for (uint32_t r = 0; r < kResolves; ++r) {
    resolves[r] = TextureObject(k_8_8_8_8, GuestAlloc(kWidth * kHeight * 4), kWidth, kHeight);
  }
  // Until kMoved every texture and resolve address in turn, then the last
  // texture and resolve address only; the frame's own present resolves into
  // the front buffer too.
  constexpr uint32_t kWarmUp = 200, kMoved = 590, kFrames = 4210;
  constexpr uint64_t kSlack = 4u << 20;
  Counters warm;
  uint32_t freed_at = 0;
  for (uint32_t f = 1; f <= kFrames; ++f) {
    const uint32_t texture = f <= kMoved ? f % kTextures : kTextures - 1;
    const uint32_t resolve = f <= kMoved ? f % kResolves : kResolves - 1;
    // The CPU rewrites a texel of the texture now and then: it loads again.
    if (f % 64 == 0) Physical(texture_memory[texture])[0] ^= 0xFF;
    BeginFrame("texture");
    SetTexture(0, textures[texture]);
    Clear(kBlack);
    DrawUP(PixelRectangle(8, 8, kWidth - 8, kHeight - 8, kBlue));
    Resolve(resolves[resolve]);
    Resolve(front_buffer_);
    Call(kPresent, {device_->address, front_buffer_});
    g_now += 16666667;
    const Counters now = Take();
    if (f == kWarmUp) warm = now;
    if (f <= kWarmUp) continue;
    if (!freed_at && now.resolved < warm.resolved) freed_at = f;
    if (!freed_at) {
      // Flat until the free: the same textures and targets; the device's
      // memory within a few chunks of the upload ring, which grows a chunk
      // when the GPU falls behind and gives it back after idle frames.
      ASSERT_EQ(now.resolved, warm.resolved) << "frame " << f;
      ASSERT_EQ(now.resolved_bytes, warm.resolved_bytes) << "frame " << f;
      ASSERT_EQ(now.targets, warm.targets) << "frame " << f;
      ASSERT_EQ(now.target_bytes, warm.target_bytes) << "frame " << f;
      ASSERT_LE(now.device_local, warm.device_local + kSlack) << "frame " << f;
      ASSERT_LE(now.host_visible, warm.host_visible + kSlack) << "frame " << f;
      ASSERT_LE(now.ring_bytes, warm.ring_bytes + kSlack) << "frame " << f;
    }
  }
  const Counters last = Take();
  // Held memory after thousands of frames: within a few MB of the warm run
  // (a per-frame hold of a few hundred KB would be a GB).
  EXPECT_LT(last.held, warm.held + (24u << 20)) << "grew by " << (last.held - warm.held) / 1024 << " KB after warm-up";
  // The five resolve addresses left at frame 590 are unused for more than
  // 3,600 frames by frame 4,200, the frame end's check of every 600th frame:
  // it frees them, keeping the two still in use (the last address and the
  // front buffer).
  EXPECT_EQ(warm.resolved, kResolves + 1u);
  EXPECT_NE(freed_at, 0u) << "resolved textures unused past their budget were never freed";
  EXPECT_GE(freed_at, kMoved + 3600) << "freed before their minimum age";
  EXPECT_EQ(last.resolved, 2u);
}

}  // namespace
}  // namespace frames
