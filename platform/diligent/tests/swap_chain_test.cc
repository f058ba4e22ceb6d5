// The swap chain on an SDL2 window under Xvfb: present modes, the preferred
// list, deferred acquisition, frames in flight, resizing and minimising.
#include <SDL2/SDL.h>
#include <dirent.h>
#include <gtest/gtest.h>

#include <thread>

#include "../src/vk_internal.h"
#include "fixtures/glsl.h"
#include "fixtures/messages.h"
#include "vulkan_test/vulkan_test.h"

using namespace Diligent;

namespace {

// Drives a swap chain on a real 64 x 48 window and checks its inner state after each step. Each
// fixture test gets its own window, device, context and swap chain from SetUp, then uses
// swap_chain_ for the public calls and impl_ for the counters and flags behind them. Present
// signals the frame's fence value and moves the frame counter on; once V-Sync is settled it also
// leaves the next acquisition pending, and GetCurrentBackBufferRTV runs it. Some tests therefore
// present once or twice before they measure. The last test has no fixture and compares open file
// counts around a thread.
int OpenFileCount() {
  int n = 0;
  // The count takes in ".", ".." and the descriptor that opendir itself holds, so a single result
  // means little and callers compare two of them.
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

class SwapChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vulkan_test::UseValidatedLavapipe());
    // The X11 driver only (SDL would fall back to windows without a surface),
    // started once for the program: with the validation layer loaded, SDL's
    // X11 driver does not always start again after SDL_Quit in one process.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
      ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError() << " (run under xvfb-run)";
    }
    window_ = SDL_CreateWindow("swap chain test", 0, 0, 64, 48, SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    EngineVkCreateInfo ci;
    IDeviceContext* ctx = nullptr;
    GetEngineFactoryVk()->CreateDeviceAndContextsVk(ci, &device_, &ctx);
    // Attach takes over the reference the factory handed out through the raw pointer, without
    // adding another.
    context_.Attach(ctx);
    ASSERT_TRUE(device_ && context_);
    SwapChainDesc desc;
    desc.ColorBufferFormat = TEX_FORMAT_RGBA8_UNORM;
    desc.DepthBufferFormat = TEX_FORMAT_UNKNOWN;
    desc.BufferCount = 3;
    test_messages::Capture log;
    GetEngineFactoryVk()->CreateSwapChainVk(device_, context_, desc, NativeWindow(window_), &swap_chain_);
    ASSERT_TRUE(swap_chain_) << log.All();
    // Unchecked casts, which hold because the Vulkan factory made the object. The pointer owns no
    // reference, so it is valid just as long as swap_chain_ holds the chain.
    impl_ = static_cast<SwapChainVkImpl*>(static_cast<ISwapChainVk*>(swap_chain_.RawPtr()));
  }
  void TearDown() override {
    // The order matters: the chain goes before the device it was made on, and the window last
    // because the chain presents to it. The window is null if SetUp stopped early.
    swap_chain_ = nullptr;
    context_ = nullptr;
    device_ = nullptr;
    if (window_) SDL_DestroyWindow(window_);
  }
  // Runs once after the last test of the suite, which keeps the video driver up between tests as
  // SetUp expects.
  static void TearDownTestSuite() { SDL_Quit(); }

  void DrawFrame(float r) {
    // Asking for the view also runs an acquisition that the last Present deferred. A failed
    // assertion here leaves DrawFrame but not the calling test.
    ITextureView* rtv = swap_chain_->GetCurrentBackBufferRTV();
    ASSERT_NE(rtv, nullptr);
    const float c[4] = {r, 0.5f, 0.25f, 1};
    context_->ClearRenderTarget(rtv, c, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
  }

  std::vector<VkPresentModeKHR> SurfaceModes() {
    RefCntAutoPtr<IRenderDeviceVk> vk(device_, IID_RenderDeviceVk);
    uint32_t n = 0;
    // The first call asks for the count alone, and the second fills a vector of that size.
    vkGetPhysicalDeviceSurfacePresentModesKHR(vk->GetVkPhysicalDevice(), impl_->surface(), &n, nullptr);
    std::vector<VkPresentModeKHR> modes(n);
    vkGetPhysicalDeviceSurfacePresentModesKHR(vk->GetVkPhysicalDevice(), impl_->surface(), &n, modes.data());
    return modes;
  }

  SDL_Window* window_ = nullptr;
  RefCntAutoPtr<IRenderDevice> device_;
  RefCntAutoPtr<IDeviceContext> context_;
  RefCntAutoPtr<ISwapChain> swap_chain_;
  SwapChainVkImpl* impl_ = nullptr;
};

TEST_F(SwapChainTest, RgbaRequestFallsBackToTheSurfacesBgra) {
  EXPECT_EQ(swap_chain_->GetDesc().ColorBufferFormat, TEX_FORMAT_BGRA8_UNORM);
  EXPECT_EQ(swap_chain_->GetDesc().Width, 64u);
  EXPECT_EQ(swap_chain_->GetDesc().Height, 48u);
  EXPECT_TRUE(impl_->image_acquired()) << "the first image is acquired at construction";
  EXPECT_EQ(impl_->frame_counter(), 1u);
}

TEST_F(SwapChainTest, PresentsInEveryModeTheSurfaceOffers) {
  auto modes = SurfaceModes();
  ASSERT_FALSE(modes.empty());
  for (VkPresentModeKHR mode : modes) {
    swap_chain_->GetDesc();
    RefCntAutoPtr<ISwapChainVk> vk(swap_chain_, IID_SwapChainVk);
    ASSERT_TRUE(vk);
    vk->SetPreferredPresentModes(&mode, 1);
    for (int frame = 0; frame < 4; ++frame) {
      DrawFrame(frame * 0.25f);
      swap_chain_->Present(0);
    }
    EXPECT_EQ(impl_->present_mode(), mode) << "mode " << int(mode);
  }
  // The fence is signalled by the GPU, so its value is final only once the queue is idle. With 2
  // modes, 8 presents were made and the value must be at least 8.
  context_->WaitForIdle();
  EXPECT_GE(impl_->frame_complete_fence()->GetCompletedValue(), uint64_t(4 * modes.size()));
}

TEST_F(SwapChainTest, PreferredListOfUnofferedModesGivesFifo) {
  RefCntAutoPtr<ISwapChainVk> vk(swap_chain_, IID_SwapChainVk);
  // This test relies on the surface not offering the shared mode. FIFO is the one mode Vulkan
  // requires a surface to support, hence the fallback.
  const VkPresentModeKHR shared = VK_PRESENT_MODE_SHARED_DEMAND_REFRESH_KHR;
  vk->SetPreferredPresentModes(&shared, 1);
  DrawFrame(0);
  swap_chain_->Present(0);
  EXPECT_EQ(impl_->present_mode(), VK_PRESENT_MODE_FIFO_KHR);
}

TEST_F(SwapChainTest, SameListTwiceRecreatesOnce) {
  RefCntAutoPtr<ISwapChainVk> vk(swap_chain_, IID_SwapChainVk);
  // A first present at interval 0 settles the engine's own V-Sync state.
  swap_chain_->Present(0);
  // Taken after the settling present, so a re-creation caused by V-Sync is not counted against the
  // list.
  const uint32_t before = impl_->recreate_count();
  const VkPresentModeKHR list[] = {VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_FIFO_KHR};
  vk->SetPreferredPresentModes(list, 2);
  EXPECT_TRUE(impl_->present_modes_changed());
  swap_chain_->Present(0);
  EXPECT_FALSE(impl_->present_modes_changed());
  vk->SetPreferredPresentModes(list, 2);
  EXPECT_FALSE(impl_->present_modes_changed()) << "an equal list is no change";
  swap_chain_->Present(0);
  EXPECT_EQ(impl_->recreate_count(), before + 1);
  // An empty list differs from the stored two entries, so it counts as a change.
  vk->SetPreferredPresentModes(nullptr, 0);
  EXPECT_TRUE(impl_->present_modes_changed()) << "back to the engine's own choice";
}

TEST_F(SwapChainTest, AcquisitionWaitsUntilTheBackBufferIsAskedFor) {
  swap_chain_->Present(0);
  swap_chain_->Present(0);  // settles V-Sync off; from here presents defer
  EXPECT_TRUE(impl_->acquire_pending());
  EXPECT_FALSE(impl_->image_acquired());
  ASSERT_NE(swap_chain_->GetCurrentBackBufferRTV(), nullptr);
  EXPECT_FALSE(impl_->acquire_pending());
  EXPECT_TRUE(impl_->image_acquired());
  // A frame that never asks for its back buffer still presents an acquired image.
  swap_chain_->Present(0);
  // The image is still pending at this point, so the next Present has to acquire it, present it
  // and leave a new acquisition pending, all without a re-creation.
  const uint32_t recreated = impl_->recreate_count();
  swap_chain_->Present(0);
  EXPECT_EQ(impl_->recreate_count(), recreated) << "presented, not re-created for want of an image";
  EXPECT_TRUE(impl_->acquire_pending());
}

TEST_F(SwapChainTest, FramesInFlightAreBoundedByTheBufferCount) {
  const uint32_t buffers = swap_chain_->GetDesc().BufferCount;
  ASSERT_GE(buffers, 2u);
  for (uint32_t i = 0; i < buffers + 3; ++i) {
    DrawFrame(0.1f * i);
    swap_chain_->Present(0);
    // This call runs the deferred acquisition, which is where the wait for older frames happens;
    // without it the fence would be checked too early.
    swap_chain_->GetCurrentBackBufferRTV();
    const uint32_t counter = impl_->frame_counter();
    // The guard also keeps the unsigned subtraction below from wrapping. With 3 buffers and the
    // counter at 5, present 2 must be complete, leaving 3 and 4 in flight beside the coming 5.
    if (counter > buffers) {
      EXPECT_GE(impl_->frame_complete_fence()->GetCompletedValue(), uint64_t(counter - buffers))
          << "acquisition before present " << counter;
    }
  }
}

TEST_F(SwapChainTest, FollowsAWindowResize) {
  SDL_SetWindowSize(window_, 80, 40);
  SDL_PumpEvents();
  swap_chain_->Resize(80, 40);
  EXPECT_EQ(swap_chain_->GetDesc().Width, 80u);
  EXPECT_EQ(swap_chain_->GetDesc().Height, 40u);
  DrawFrame(1);
  swap_chain_->Present(0);
  ITextureView* rtv = swap_chain_->GetCurrentBackBufferRTV();
  ASSERT_NE(rtv, nullptr);
  // The description could change without new images, so the back buffer's own texture is measured
  // too.
  EXPECT_EQ(rtv->GetTexture()->GetDesc().Width, 80u);
}

// Each image's two semaphores carry their debug names, by the image's index,
// every time the swap chain is made (here again, after a resize).
TEST_F(SwapChainTest, EveryImagesSemaphoresAreNamed) {
  auto* device = static_cast<RenderDeviceVkImpl*>(device_.RawPtr<IRenderDeviceVk>());
  std::vector<std::string> names;
  device->name_observer_for_testing = [&](VkObjectType type, uint64_t handle, const std::string& name) {
    if (type == VK_OBJECT_TYPE_SEMAPHORE && handle) names.push_back(name);
  };
  SDL_SetWindowSize(window_, 80, 40);
  SDL_PumpEvents();
  swap_chain_->Resize(80, 40);
  // The observer captures the local vector by reference, so it must be gone before the test
  // returns.
  device->name_observer_for_testing = nullptr;
  const uint32_t n = swap_chain_->GetDesc().BufferCount;
  ASSERT_GE(n, 2u);
  std::vector<std::string> expected;
  for (uint32_t i = 0; i < n; ++i) {
    expected.push_back("Swap chain image acquired semaphore " + std::to_string(i));
    expected.push_back("Swap chain draw complete semaphore " + std::to_string(i));
  }
  // Comparing whole vectors checks the order and that no name comes twice: acquired 0, draw
  // complete 0, acquired 1 and so on.
  EXPECT_EQ(names, expected);
}

TEST_F(SwapChainTest, MinimisingRunsThePendingAcquisitionFirst) {
  swap_chain_->Present(0);
  swap_chain_->Present(0);
  ASSERT_TRUE(impl_->acquire_pending());
  swap_chain_->Resize(0, 0);
  EXPECT_FALSE(impl_->acquire_pending());
  EXPECT_TRUE(impl_->image_acquired()) << "the pending acquisition ran before the swap chain went to 0 x 0";
  EXPECT_TRUE(impl_->minimized());
  // While minimised, presents still signal the fence and keep the bound.
  const uint32_t counter = impl_->frame_counter();
  for (int i = 0; i < 5; ++i) swap_chain_->Present(0);
  EXPECT_EQ(impl_->frame_counter(), counter + 5);
  context_->WaitForIdle();
  EXPECT_EQ(impl_->frame_complete_fence()->GetCompletedValue(), uint64_t(counter + 4));
  swap_chain_->Resize(64, 48);
  EXPECT_FALSE(impl_->minimized());
  DrawFrame(0);
  swap_chain_->Present(0);
}

TEST(AcquireSleep, ThreadTimerIsClosedWhenTheThreadExits) {
  const int before = OpenFileCount();
  std::thread t([] {
    SleepBetweenAcquireTries();
    SleepBetweenAcquireTries();
  });
  // Join returns after the thread's thread-local objects are destroyed, so a timer kept in one is
  // closed before the second count.
  t.join();
  EXPECT_EQ(OpenFileCount(), before);
}

}  // namespace
