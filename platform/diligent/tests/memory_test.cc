// Device memory sub-allocation on lavapipe: small resources share pages,
// freed ranges are used again, large resources and a page size of 0 get
// memory of their own, sub-allocated buffers keep their own contents, and no
// device memory outlives the device.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>

#include "../src/vk_internal.h"
#include "vulkan_test/vulkan_test.h"

using namespace Diligent;

namespace {

// Checks the device's paged memory by counting: a test takes a snapshot before an operation and
// another after it, then compares the two. Measure builds the snapshot from the device's
// statistics, MakeBuffers creates equal buffers that live as long as the returned vector, and
// ReleaseAll drops them and has their memory taken back. The last tests go below the statistics,
// to a count of live memory objects that can be read without a device and to the counter class
// itself.
struct Memory {
  Uint64 used = 0, allocated = 0;
  Uint32 allocations = 0;
};

// Adds the device-local and host-visible figures, so a test need not know which kind of memory a
// resource landed in. The allocation count arrives as a single number and needs no adding.
Memory Measure(IRenderDevice* device) {
  RefCntAutoPtr<IRenderDeviceVk> vk(device, IID_RenderDeviceVk);
  Uint64 dl_used = 0, dl_alloc = 0, hv_used = 0, hv_alloc = 0;
  Memory m;
  vk->GetMemoryStatistics(&dl_used, &dl_alloc, &hv_used, &hv_alloc, &m.allocations);
  m.used = dl_used + hv_used;
  m.allocated = dl_alloc + hv_alloc;
  return m;
}

// The buffers get no initial data. A failed creation is reported but still stored as a null
// pointer, so the vector has count entries either way.
std::vector<RefCntAutoPtr<IBuffer>> MakeBuffers(IRenderDevice* device, int count, Uint64 size,
                                                USAGE usage = USAGE_DEFAULT) {
  std::vector<RefCntAutoPtr<IBuffer>> out;
  BufferDesc d;
  d.Name = "small";
  d.Size = size;
  d.BindFlags = BIND_VERTEX_BUFFER;
  d.Usage = usage;
  if (usage == USAGE_DYNAMIC) d.CPUAccessFlags = CPU_ACCESS_WRITE;
  for (int i = 0; i < count; ++i) {
    RefCntAutoPtr<IBuffer> b;
    device->CreateBuffer(d, nullptr, &b);
    EXPECT_TRUE(b);
    out.push_back(b);
  }
  return out;
}

// The order matters: dropping the references only queues the Vulkan objects for release, the wait
// lets the GPU finish with them, and ReleaseStaleResources then gives their ranges back. Figures
// measured before the last step could still include them.
void ReleaseAll(IDeviceContext* context, IRenderDevice* device, std::vector<RefCntAutoPtr<IBuffer>>& buffers) {
  buffers.clear();
  context->WaitForIdle();
  device->ReleaseStaleResources(false);
}

class MemoryTest : public vulkan_test::VulkanTest {};

TEST_F(MemoryTest, SmallResourcesSharePagesAndFreedRangesAreUsedAgain) {
  const Memory before = Measure(device_);
  auto buffers = MakeBuffers(device_, 500, 256);
  const Memory full = Measure(device_);
  // 500 x 256 is 128,000 bytes, a small part of a page. The bound is an upper one because a page
  // that already exists may have room for them all.
  EXPECT_LE(full.allocations, before.allocations + 1) << "500 buffers of 256 bytes in one 16 MiB page";
  // A lower bound, since alignment may make a range larger than the size asked for.
  EXPECT_GE(full.used - before.used, 500u * 256u);
  EXPECT_LE(full.allocated - before.allocated, 16u << 20);

  ReleaseAll(context_, device_, buffers);
  const Memory empty = Measure(device_);
  EXPECT_EQ(empty.used, before.used) << "every range given back";
  EXPECT_EQ(empty.allocations, full.allocations) << "the emptied page stays as a spare";

  buffers = MakeBuffers(device_, 500, 256);
  const Memory again = Measure(device_);
  EXPECT_EQ(again.allocations, full.allocations) << "the same page serves them again";
  EXPECT_EQ(again.allocated, full.allocated);
  EXPECT_EQ(again.used, full.used);

  // Textures take pages of their own kind.
  std::vector<RefCntAutoPtr<ITexture>> textures;
  for (int i = 0; i < 20; ++i) {
    TextureDesc td;
    td.Type = RESOURCE_DIM_TEX_2D;
    td.Width = td.Height = 16;
    td.Format = TEX_FORMAT_RGBA8_UNORM;
    td.BindFlags = BIND_SHADER_RESOURCE;
    RefCntAutoPtr<ITexture> t;
    device_->CreateTexture(td, nullptr, &t);
    ASSERT_TRUE(t);
    textures.push_back(t);
  }
  EXPECT_EQ(Measure(device_).allocations, again.allocations + 1);

  // A resource above half a page has memory of its own, freed with it.
  auto large = MakeBuffers(device_, 1, 12u << 20);
  // At 12 MiB the buffer is over the 8 MiB that is half a page. The two allocations beyond the
  // earlier snapshot are the texture page and this buffer's own.
  const Memory with_large = Measure(device_);
  EXPECT_EQ(with_large.allocations, again.allocations + 2);
  ReleaseAll(context_, device_, large);
  // One extra allocation is left because the textures are still held and keep their page.
  EXPECT_EQ(Measure(device_).allocations, again.allocations + 1);
}

TEST_F(MemoryTest, SubAllocatedBuffersKeepTheirOwnContents) {
  auto buffers = MakeBuffers(device_, 8, 64, USAGE_DYNAMIC);
  BufferDesc rd;
  rd.Size = 64 * 8;
  rd.Usage = USAGE_STAGING;
  rd.CPUAccessFlags = CPU_ACCESS_READ;
  RefCntAutoPtr<IBuffer> readback;
  device_->CreateBuffer(rd, nullptr, &readback);
  ASSERT_TRUE(readback);
  for (int i = 0; i < 8; ++i) {
    void* p = nullptr;
    context_->MapBuffer(buffers[i], MAP_WRITE, MAP_FLAG_DISCARD, p);
    ASSERT_NE(p, nullptr);
    // Each buffer gets a value of its own, 0x10 to 0x17, so ranges that overlapped would show up
    // as a neighbour's value.
    std::memset(p, 0x10 + i, 64);
    context_->UnmapBuffer(buffers[i], MAP_WRITE);
  }
  for (int i = 0; i < 8; ++i)
    context_->CopyBuffer(buffers[i], 0, RESOURCE_STATE_TRANSITION_MODE_TRANSITION, readback, 64 * i, 64,
                         RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  // The map below does not wait, so the copies have to be finished here.
  context_->WaitForIdle();
  void* p = nullptr;
  context_->MapBuffer(readback, MAP_READ, MAP_FLAG_DO_NOT_WAIT, p);
  ASSERT_NE(p, nullptr);
  const uint8_t* bytes = static_cast<const uint8_t*>(p);
  // Byte 200, for example, lies in block 200 / 64 = 3 and must hold 0x13, the fill of buffer 3.
  for (int i = 0; i < 8 * 64; ++i) ASSERT_EQ(bytes[i], 0x10 + i / 64) << "byte " << i;
}

TEST(MemoryAllocation, APageSizeOfZeroGivesEveryResourceItsOwnAndNothingOutlivesTheDevice) {
  // Taken before either device exists, so the final comparison covers both scopes.
  const uint64_t live_before = LiveDeviceMemoryObjects();
  {
    EngineVkCreateInfo ci;
    ci.DeviceLocalMemoryPageSize = ci.HostVisibleMemoryPageSize = 0;
    RefCntAutoPtr<IRenderDevice> device;
    RefCntAutoPtr<IDeviceContext> context;
    ASSERT_TRUE(vulkan_test::CreateDevice(ci, device, context));
    const Memory before = Measure(device);
    auto buffers = MakeBuffers(device, 10, 256);
    EXPECT_EQ(Measure(device).allocations, before.allocations + 10);
    ReleaseAll(context, device, buffers);
    // Exact equality: without pages there is no spare to keep, unlike in the paged test.
    EXPECT_EQ(Measure(device).allocations, before.allocations);
  }
  {
    // Pages and resources left at destruction: the device gives all back.
    RefCntAutoPtr<IRenderDevice> device;
    RefCntAutoPtr<IDeviceContext> context;
    ASSERT_TRUE(vulkan_test::CreateDevice(EngineVkCreateInfo{}, device, context));
    auto buffers = MakeBuffers(device, 100, 1024);
    EXPECT_GT(LiveDeviceMemoryObjects(), live_before);
    // Neither a wait nor ReleaseStaleResources follows, so whatever is still queued is left for
    // the device's destruction at the end of the scope.
    buffers.clear();
    context = nullptr;
  }
  EXPECT_EQ(LiveDeviceMemoryObjects(), live_before);
}

// A release counted twice takes a count below zero: that is reported as a
// fault (which fails the test that caused it), and the statistics read 0
// instead of wrapping round to 18 exabytes.
TEST(MemoryCounterTest, AReleaseCountedTwiceIsAFaultAndReadsAsZero) {
  ASSERT_TRUE(vulkan_test::UseValidatedLavapipe());  // the layer's faults reach the test's handler
  MemoryCounter used;
  used.Add(4096, "bytes in use");
  EXPECT_EQ(used.Read(), 4096u);
  used.Add(-4096, "bytes in use");
  EXPECT_EQ(used.Read(), 0u);
  // The macro catches the expected failure, so this test passes only if the fault is reported with
  // that text.
  EXPECT_NONFATAL_FAILURE(used.Add(-4096, "bytes in use"), "device memory counted below zero (bytes in use -4096)");
  EXPECT_EQ(used.Read(), 0u);
  EXPECT_EQ(used.value(), -4096);
  // -4096 + 4096 is 0. Had the counter stored the clamped 0 instead of the negative value, this
  // would read 4096.
  used.Add(4096, "bytes in use");
  EXPECT_EQ(used.Read(), 0u) << "the count stays true to what was counted";
}

}  // namespace
