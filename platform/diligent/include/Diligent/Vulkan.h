// The Vulkan interfaces of the layer's device, context, swap chain and
// texture, and the factory that makes the Vulkan device.
#pragma once
#include <vulkan/vulkan.h>

#include "Diligent/Interfaces.h"
#include "Diligent/SuperResolution.h"

namespace native_x_renderer {
// Pipelines linked from graphics-pipeline-library parts, counted by the render
// device: parts made, parts reused, pipelines linked from parts, linked
// pipelines replaced by their whole pipeline, pipelines made whole for want of
// parts.
struct PipelineLibraryCounters {
  uint32_t parts_made = 0;
  uint32_t parts_reused = 0;
  uint32_t linked = 0;
  uint32_t replaced = 0;
  uint32_t whole_for_want_of_parts = 0;
};
}  // namespace native_x_renderer

namespace Diligent {

constexpr INTERFACE_ID IID_RenderDeviceVk = {0xAB8CF3A6, 0xD959, 0x41C1, {0xAE, 0x00, 0xA5, 0x8A, 0xE9, 0x82, 0x0E, 0x6A}};
constexpr INTERFACE_ID IID_SwapChainVk = {0x22A39881, 0x5EC5, 0x4A9C, {0x83, 0x95, 0x90, 0x21, 0x5F, 0x04, 0xA5, 0xCC}};
constexpr INTERFACE_ID IID_DeviceContextVk = {0x72AEB1BA, 0xC6AD, 0x42EC, {0x88, 0x11, 0x7E, 0xD9, 0xC7, 0x21, 0x76, 0xBB}};
constexpr INTERFACE_ID IID_TextureVk = {0x3BBE7F6F, 0x2E8F, 0x4D0D, {0x97, 0xDA, 0x2C, 0x8F, 0x14, 0x68, 0x2B, 0x28}};
constexpr INTERFACE_ID IID_CommandQueueVk = {0x9FBF582F, 0x3069, 0x41B9, {0xAC, 0x05, 0x34, 0x4D, 0x5A, 0xF5, 0xCE, 0x8C}};
constexpr INTERFACE_ID IID_EngineFactoryVk = {0xF554EEE4, 0x57C2, 0x4637, {0xA5, 0x08, 0x85, 0xBE, 0x80, 0xDC, 0x65, 0x7C}};

class IRenderDeviceVk : public IRenderDevice {
 public:
  virtual VkDevice GetVkDevice() = 0;
  virtual VkPhysicalDevice GetVkPhysicalDevice() = 0;
  virtual VkInstance GetVkInstance() = 0;
  virtual Uint32 GetVkVersion() = 0;
  // Vulkan features as the device was created with them.
  virtual const DeviceFeaturesVk& GetDeviceFeaturesVk() const = 0;
  // Memory of the device's allocator: bytes in use and bytes held in pages,
  // device-local and host-visible, and the number of pages. Each pointer may be null.
  virtual void GetMemoryStatistics(Uint64* pDeviceLocalUsed, Uint64* pDeviceLocalAllocated,
                                   Uint64* pHostVisibleUsed, Uint64* pHostVisibleAllocated,
                                   Uint32* pPageCount) = 0;
  virtual void GetPipelineLibraryStatistics(native_x_renderer::PipelineLibraryCounters& Counters) = 0;
};

class IDeviceContextVk : public IDeviceContext {
 public:
  // The command buffer being recorded (begun if none is).
  virtual VkCommandBuffer GetVkCommandBuffer() = 0;
  // The next submission waits for / signals these semaphores.
  virtual void AddWaitSemaphore(VkSemaphore Semaphore, VkPipelineStageFlags Stages) = 0;
  virtual void AddSignalSemaphore(VkSemaphore Semaphore) = 0;
  // Moves the texture into a layout (recording a barrier when it changes).
  virtual void TransitionImageLayout(class ITexture* pTexture, VkImageLayout NewLayout) = 0;
};

class ITextureVk : public ITexture {
 public:
  virtual VkImage GetVkImage() const = 0;
  virtual VkImageLayout GetLayout() const = 0;
  virtual void SetLayout(VkImageLayout Layout) = 0;
};

class ICommandQueueVk : public ICommandQueue {
 public:
  virtual VkQueue GetVkQueue() = 0;
  virtual Uint32 GetQueueFamilyIndex() const = 0;
};

class ISwapChainVk : public ISwapChain {
 public:
  virtual VkSwapchainKHR GetVkSwapChain() = 0;
  // Ordered present modes to try when the Vulkan swap chain is next made; a
  // null list (count 0) restores the engine's own choice. A changed list makes
  // the next present re-create the swap chain.
  virtual void SetPreferredPresentModes(const VkPresentModeKHR* pModes, Uint32 Count) = 0;
  // Nanoseconds the swap chain spent blocked since the last call, and back to
  // 0: in vkQueuePresentKHR, and waiting for the next image (for a frame in
  // flight to complete and for the image itself). Waiting, not work: the
  // caller's statistics count it apart from its CPU time.
  virtual Uint64 TakeBlockedTime() = 0;
};

// Where the swap chain blocks: in the queue's present, or for the next image.
enum class SwapChainWait { Present, Acquire };
// Makes the swap chain call `Hook` inside each of its blocking waits, within
// the time it counts as blocked (null: none). For tests, which make the wait
// as long as they need.
using SwapChainWaitHook = void (*)(SwapChainWait Wait);
void SetSwapChainWaitHookForTesting(SwapChainWaitHook Hook);

class IEngineFactoryVk : public IEngineFactory {
 public:
  virtual void CreateDeviceAndContextsVk(const EngineVkCreateInfo& EngineCI, IRenderDevice** ppDevice,
                                         IDeviceContext** ppContexts) = 0;
  virtual void CreateSwapChainVk(IRenderDevice* pDevice, IDeviceContext* pImmediateContext,
                                 const SwapChainDesc& SCDesc, const NativeWindow& Window,
                                 ISwapChain** ppSwapChain) = 0;
};

// The process's Vulkan engine factory (never null here: the loader is linked).
IEngineFactoryVk* GetEngineFactoryVk();

// Turns the Khronos validation layer on for every Vulkan instance and device
// this process makes from now on, whatever their create info says, and hands
// each validation error to `Handler` (on whichever thread the driver reports
// it) besides the message callback. False, and nothing changed, when the layer
// is not installed. For test programs; EngineCreateInfo::EnableValidation
// turns it on for one device.
using ValidationErrorHandler = void (*)(const Char* Message);
bool ForceValidationLayer(ValidationErrorHandler Handler);

// Texture format properties used by the layer and its callers.
VkFormat TexFormatToVkFormat(TEXTURE_FORMAT Format);
TEXTURE_FORMAT VkFormatToTexFormat(VkFormat Format);
// Bytes per texel (per 4x4 block for compressed formats) and block size.
Uint32 TexFormatBytes(TEXTURE_FORMAT Format, Uint32* pBlockSize = nullptr);

}  // namespace Diligent
