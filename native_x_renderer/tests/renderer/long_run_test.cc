// A long run of the renderer core in a real window: thousands of frames of a
// clear, a draw, resolves to several addresses and a present, the resolves
// then moving to fewer addresses. The renderer's own memory counters and the
// process's resident memory stay flat after warm-up, and the resolved
// textures left unused are freed past their budget once they have been unused
// for the minimum age (3,600 frames): checked by the counters, frame by frame,
// not by time.
#include <gtest/gtest.h>

#include <atomic>

#include "../../../platform/diligent/src/vk_internal.h"
#include "fsv_test/resident_memory.h"
#include "renderer/core.h"
#include "renderer/renderer.h"
#include "renderer_fixture.h"
#include "renderer_settings.h"

namespace renderer_test {
namespace {

using namespace native_x_renderer;

// The renderer's clock, 60 frames a second: the frame end's age of "a minute
// unused" is then its minimum, 3,600 frames, however fast the run goes.
std::atomic<uint64_t> g_now{1};
uint64_t SixtyFramesASecond() { return g_now.load(); }

struct Counters {
  size_t resolved = 0, targets = 0;
  uint64_t resolved_bytes = 0, target_bytes = 0;
  Diligent::Uint64 device_local = 0, host_visible = 0;
  uint64_t ring_bytes = 0;
  uint64_t resident = 0;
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
  c.resident = fsvtest::HeldBytes();
  return c;
}

TEST_F(RendererTest, ALongRunHoldsItsMemoryAndFreesResolvesUnusedPastTheirBudget) {
  // 256x256 RGBA8 resolves take 256 KiB each: four fit in the 1 MiB budget.
  struct Budget {
    int32_t previous = ResolvedMemoryMbSetting().exchange(1);
    ~Budget() { ResolvedMemoryMbSetting() = previous; }
  } budget;
  ASSERT_TRUE(StartRenderer(160, 90));
  renderer::SetPresentObserverForTesting(nullptr);  // no read-back: the run's own memory only
  renderer::SetClockForTesting(&SixtyFramesASecond);
  const GuestSurface s = Surface(256, 256);
  constexpr uint32_t kBase = 0x01000000, kStride = 0x00100000;
  constexpr uint32_t kAddresses = 10;  // resolved to in turn until kMoved, then only the last two
  constexpr uint32_t kWarmUp = 200, kMoved = 590, kFrames = 4210;
  Counters warm;
  uint32_t freed_at = 0;
  for (uint32_t f = 1; f <= kFrames; ++f) {
    const uint32_t slot = f <= kMoved ? f % kAddresses : kAddresses - 1 - f % 2;
    const uint32_t address = kBase + slot * kStride;
    Command clear = ClearCommand(s, float(f % 7) / 7.0f, 0.5f, 0.25f);
    Command draw = DrawCommand(s);
    Command resolve = ResolveCommand(s, address);
    Command present = PresentCommand(address, 256, 256);
    Command end = FrameEndCommand(f);
    for (Command* c : {&clear, &draw, &resolve, &present, &end}) renderer::RunCommand(*c);
    g_now += 16666667;
    const Counters now = Take();
    if (f == kWarmUp) warm = now;
    if (!freed_at && f > kWarmUp && now.resolved < kAddresses) freed_at = f;
    if (!freed_at && f > kWarmUp) {
      // Flat until the free: the same textures and targets, the same memory.
      ASSERT_EQ(now.resolved, warm.resolved) << "frame " << f;
      ASSERT_EQ(now.resolved_bytes, warm.resolved_bytes) << "frame " << f;
      ASSERT_EQ(now.targets, warm.targets) << "frame " << f;
      ASSERT_EQ(now.device_local, warm.device_local) << "frame " << f;
      ASSERT_EQ(now.host_visible, warm.host_visible) << "frame " << f;
      ASSERT_EQ(now.ring_bytes, warm.ring_bytes) << "frame " << f;
    }
  }
  const Counters last = Take();
  EXPECT_EQ(warm.resolved, kAddresses);
  // Resident memory after thousands of frames: within a few MB of the warm
  // run (a per-frame hold of a few hundred KB would be a GB).
  EXPECT_LT(last.resident, warm.resident + (24u << 20))
      << "grew by " << (last.resident - warm.resident) / 1024 << " KB after warm-up";
  // The eight left at frame 590 are unused for more than 3,600 frames by
  // frame 4,200, the frame end's check of every 600th frame: it frees them
  // down to the budget, keeping the two still in use.
  EXPECT_GE(freed_at, kMoved + 3600) << "freed before their minimum age";
  EXPECT_NE(freed_at, 0u) << "resolved textures unused past their budget were never freed";
  EXPECT_LE(last.resolved, 4u);
  EXPECT_GE(last.resolved, 2u) << "the two in use are kept";
  EXPECT_LE(last.resolved_bytes, uint64_t(1) << 20);
}

}  // namespace
}  // namespace renderer_test
