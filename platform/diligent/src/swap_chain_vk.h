// The layer's Vulkan swap chain.
#pragma once
#include <atomic>
#include <vector>

#include "context_vk.h"

namespace Diligent {

// Construction and Init are separate steps, as Init can report failure through its result and a
// constructor cannot.
class SwapChainVkImpl final : public ObjectBase<ISwapChainVk> {
 public:
  DILIGENT_QUERY_INTERFACE(IID_SwapChain, IID_SwapChainVk)
  SwapChainVkImpl(RenderDeviceVkImpl* device, DeviceContextVkImpl* context, const SwapChainDesc& desc,
                  const NativeWindow& window);
  ~SwapChainVkImpl() override;
  bool Init();

  void Present(Uint32 SyncInterval) override;
  const SwapChainDesc& GetDesc() const override { return desc_; }
  void Resize(Uint32 NewWidth, Uint32 NewHeight, SURFACE_TRANSFORM NewTransform) override;
  ITextureView* GetCurrentBackBufferRTV() override;
  // The chain keeps colour back buffers only, so a caller that wants depth testing must bring its
  // own depth view.
  ITextureView* GetDepthBufferDSV() override { return nullptr; }
  // The requested latency is ignored.
  void SetMaximumFrameLatency(Uint32) override {}
  VkSwapchainKHR GetVkSwapChain() override { return swapchain_; }
  void SetPreferredPresentModes(const VkPresentModeKHR* pModes, Uint32 Count) override;
  // Reads and clears in one atomic step, so time added by another thread in between is not lost or
  // reported twice. With 3,000,000 ns gathered, one call returns that and an immediate second call
  // returns 0. Relaxed order is enough because the counter publishes no other data.
  Uint64 TakeBlockedTime() override { return blocked_ns_.exchange(0, std::memory_order_relaxed); }

  // Observers for tests and statistics.
  bool acquire_pending() const { return acquire_pending_; }
  bool image_acquired() const { return image_acquired_; }
  uint32_t frame_counter() const { return frame_counter_; }
  bool present_modes_changed() const { return present_modes_changed_; }
  VkPresentModeKHR present_mode() const { return present_mode_; }
  uint32_t recreate_count() const { return recreate_count_; }
  // The pointer is borrowed: it adds no reference, so it must not be used once this object drops
  // the fence.
  IFence* frame_complete_fence() const { return frame_complete_fence_.RawPtr(); }
  VkSurfaceKHR surface() const { return surface_; }
  bool minimized() const { return minimized_; }

 private:
  bool CreateSurface();
  bool CreateVkSwapChain();
  bool RecreateVkSwapChain();
  void ReleaseSwapChainResources(bool destroy_vk_swap_chain);
  VkResult AcquireNextImage(DeviceContextVkImpl* ctx);
  void AcquirePendingImage();
  void WaitFramesInFlight();

  // A strong reference, so the device outlives the chain's Vulkan objects.
  RefCntAutoPtr<RenderDeviceVkImpl> device_;
  SwapChainDesc desc_;
  NativeWindow window_;
  // Vulkan requires the swapchain to be destroyed before the surface it was created for.
  VkSurfaceKHR surface_ = VK_NULL_HANDLE;
  VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
  VkFormat vk_format_ = VK_FORMAT_UNDEFINED;
  std::vector<RefCntAutoPtr<TextureVkImpl>> back_buffers_;
  std::vector<bool> initialized_images_;
  std::vector<VkSemaphore> image_acquired_semaphores_;
  std::vector<VkSemaphore> draw_complete_semaphores_;
  // Kept apart from back_buffer_index_ because Vulkan takes the acquire semaphore before it tells
  // which image was acquired.
  uint32_t semaphore_index_ = 0;
  uint32_t back_buffer_index_ = 0;
  bool vsync_ = true;
  bool minimized_ = false;

  std::vector<VkPresentModeKHR> preferred_present_modes_;
  bool present_modes_changed_ = false;
  bool acquire_pending_ = false;
  bool image_acquired_ = false;
  uint32_t frame_counter_ = 1;
  RefCntAutoPtr<IFence> frame_complete_fence_;
  // FIFO is the one mode Vulkan requires wherever presentation is supported, so it is a valid
  // starting value.
  VkPresentModeKHR present_mode_ = VK_PRESENT_MODE_FIFO_KHR;
  uint32_t recreate_count_ = 0;
  bool warned_interval_ = false;
  // Time blocked in presents and acquisitions, taken by TakeBlockedTime.
  std::atomic<uint64_t> blocked_ns_{0};
};

// The 0.2 ms sleep between acquisition polls, on this thread's own timer.
void SleepBetweenAcquireTries();

}  // namespace Diligent
