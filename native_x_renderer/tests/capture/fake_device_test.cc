// The fake guest device's scratch memory holds a whole frame's data: a
// 1280x720 front buffer and what follows it never overlap each other or
// memory allocated after the device, and running out stops the test with the
// sizes instead of handing out memory that is someone else's.
#include <gtest/gtest.h>

#include "fake_d3d.h"

namespace {

TEST(FakeDevice, AFrameOfScratchNeverOverlapsAndRunningOutStopsLoudly) {
  fake::Guest guest;
  const native_x_renderer::Profile profile = fake::GameProfile();
  fake::Device device(guest, profile);
  const uint32_t front_buffer_bytes = 1280 * 720 * 4;
  const uint32_t front_buffer = device.Alloc(front_buffer_bytes, 0x1000);
  const uint32_t vertices = device.Alloc(4096);
  const uint32_t after_device = guest.memory.AllocPhysical(0x1000);
  EXPECT_EQ(front_buffer % 0x1000, 0u);
  EXPECT_GE(vertices, front_buffer + front_buffer_bytes);
  EXPECT_GE(after_device, vertices + 4096) << "the scratch lent memory past its end";

  const uint32_t mark = device.ScratchMark();
  device.Alloc(1000);
  device.ReleaseScratch(mark);
  EXPECT_EQ(device.Alloc(16), vertices + 4096) << "scratch given back is lent again";

  EXPECT_DEATH(device.Alloc(fake::Device::kScratchBytes), "do not fit");
}

}  // namespace
