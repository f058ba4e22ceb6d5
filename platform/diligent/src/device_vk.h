// The layer's Vulkan render device, and the base of the objects it makes.
#pragma once
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "Diligent/ThreadPool.h"
#include "common_vk.h"
#include "memory_vk.h"

namespace Diligent {

class RenderDeviceVkImpl final : public ObjectBase<IRenderDeviceVk> {
 public:
  DILIGENT_QUERY_INTERFACE(IID_RenderDevice, IID_RenderDeviceVk)

  RenderDeviceVkImpl() = default;
  ~RenderDeviceVkImpl() override;

  // Set-up by the factory.
  bool Initialize(const EngineVkCreateInfo& ci);

  void CreateBuffer(const BufferDesc& Desc, const BufferData* pData, IBuffer** ppBuffer) override;
  void CreateTexture(const TextureDesc& Desc, const TextureData* pData, ITexture** ppTexture) override;
  void CreateSampler(const SamplerDesc& Desc, ISampler** ppSampler) override;
  void CreateShader(const ShaderCreateInfo& CI, IShader** ppShader, IDataBlob** ppCompilerOutput) override;
  void CreateGraphicsPipelineState(const GraphicsPipelineStateCreateInfo& CI, IPipelineState** ppPSO) override;
  void CreateComputePipelineState(const ComputePipelineStateCreateInfo& CI, IPipelineState** ppPSO) override;
  void CreatePipelineResourceSignature(const PipelineResourceSignatureDesc& Desc,
                                       IPipelineResourceSignature** ppSignature) override;
  void CreateFence(const FenceDesc& Desc, IFence** ppFence) override;
  void CreateQuery(const QueryDesc& Desc, IQuery** ppQuery) override;
  void CreatePipelineStateCache(const PipelineStateCacheCreateInfo& CI, IPipelineStateCache** ppCache) override;
  const RenderDeviceInfo& GetDeviceInfo() const override { return device_info_; }
  const GraphicsAdapterInfo& GetAdapterInfo() const override { return adapter_info_; }
  const TextureFormatInfo& GetTextureFormatInfo(TEXTURE_FORMAT Format) override {
    return GetTextureFormatInfoExt(Format);
  }
  const TextureFormatInfoExt& GetTextureFormatInfoExt(TEXTURE_FORMAT Format) override;
  void IdleGPU() override;
  void ReleaseStaleResources(bool ForceRelease) override;

  VkDevice GetVkDevice() override { return device_; }
  VkPhysicalDevice GetVkPhysicalDevice() override { return physical_device_; }
  VkInstance GetVkInstance() override { return instance_; }
  Uint32 GetVkVersion() override { return api_version_; }
  const DeviceFeaturesVk& GetDeviceFeaturesVk() const override { return features_vk_; }
  void GetMemoryStatistics(Uint64* pDeviceLocalUsed, Uint64* pDeviceLocalAllocated, Uint64* pHostVisibleUsed,
                           Uint64* pHostVisibleAllocated, Uint32* pPageCount) override;
  void GetPipelineLibraryStatistics(native_x_renderer::PipelineLibraryCounters& Counters) override;

  // Internal.
  VkQueue queue() const { return queue_; }
  uint32_t queue_family() const { return queue_family_; }
  std::mutex& queue_mutex() { return queue_mutex_; }
  const VkPhysicalDeviceProperties& properties() const { return properties_; }
  bool pipeline_library_requested() const { return pipeline_library_requested_; }
  bool occlusion_precise() const { return occlusion_precise_; }
  // Size of a standard chunk of a context's upload ring.
  VkDeviceSize dynamic_heap_page_size() const { return dynamic_heap_page_size_; }
  // Sampler features enabled on the device.
  bool mirror_clamp_to_edge() const { return mirror_clamp_to_edge_; }
  bool anisotropy() const { return anisotropy_; }

  bool AllocateMemory(const VkMemoryRequirements& req, VkMemoryPropertyFlags wanted, MemoryKind kind,
                      MemoryBlock& out) {
    return memory_.Allocate(req, wanted, kind, out);
  }
  void FreeMemory(MemoryBlock& block) { memory_.Free(block); }
  // Runs `release` once the GPU finished every submission recorded so far
  // (at once when no submission can still use the object). `release` holds
  // Vulkan handles only, never a counted object: every device object counts
  // the device, so one kept in the queue would keep the device alive.
  void SafeRelease(std::function<void()> release);

  void SetImmediateContext(DeviceContextVkImpl* ctx);
  // Strong reference to the immediate context, or null when it was released.
  RefCntAutoPtr<DeviceContextVkImpl> LockImmediateContext();
  // Completed and next submission values of the immediate context's queue.
  Uint64 CompletedSubmission();
  Uint64 NextSubmission();
  // Called by the context's destructor.
  void OnContextDestroyed(Uint64 last_value, VkSemaphore timeline);

  std::atomic<uint32_t> library_counters[5] = {};
  enum LibraryCounter { kPartsMade = 0, kPartsReused, kLinked, kReplaced, kWholeForWantOfParts };

  // The shader-compilation thread pool (null with no compile threads).
  IThreadPool* GetShaderCompilationThreadPool() override { return compile_pool_.RawPtr(); }
  // Whether pipelines may be linked from library parts: the extension and its
  // feature are on, drawing uses dynamic rendering, and there is a pool.
  bool pipeline_library_enabled() const { return pipeline_library_enabled_; }
  // The part of a kind (0 vertex input interface, 1 pre-rasterization
  // shaders, 2 fragment shader, 3 fragment output interface) for a key, made
  // by `factory` at the first request; null when that failed (never retried).
  VkPipeline FindOrCreatePipelinePart(uint32_t kind, const std::string& key, const std::function<VkPipeline()>& factory);
  // For tests: runs at the start of every compile on the thread pool.
  std::function<void(IPipelineState*)> before_compile_for_testing;
  // Names a Vulkan object for the validation layer's messages and for
  // debuggers, when the instance has the debug-utils extension (validation
  // turns it on); nothing otherwise.
  void SetObjectName(VkObjectType type, uint64_t handle, const std::string& name);
  // For tests: sees every name given, set before the objects are made.
  std::function<void(VkObjectType, uint64_t, const std::string&)> name_observer_for_testing;

 private:
  VkInstance instance_ = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
  PFN_vkSetDebugUtilsObjectNameEXT set_object_name_ = nullptr;
  VkPhysicalDevice physical_device_ = VK_NULL_HANDLE;
  VkDevice device_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  uint32_t queue_family_ = 0;
  uint32_t api_version_ = 0;
  std::mutex queue_mutex_;
  VkPhysicalDeviceProperties properties_{};
  VkPhysicalDeviceMemoryProperties memory_properties_{};
  RenderDeviceInfo device_info_;
  GraphicsAdapterInfo adapter_info_;
  DeviceFeaturesVk features_vk_;
  bool pipeline_library_requested_ = false;
  bool pipeline_library_enabled_ = false;
  bool occlusion_precise_ = false;
  VkDeviceSize dynamic_heap_page_size_ = 256u << 10;
  bool mirror_clamp_to_edge_ = false;
  bool anisotropy_ = false;
  RefCntAutoPtr<IThreadPool> compile_pool_;
  struct PipelinePart {
    std::mutex mutex;
    bool attempted = false;
    VkPipeline pipeline = VK_NULL_HANDLE;
  };
  std::mutex part_mutexes_[4];
  std::unordered_map<std::string, std::shared_ptr<PipelinePart>> parts_[4];

  std::mutex context_mutex_;
  DeviceContextVkImpl* context_ = nullptr;
  // After the context is gone: its timeline, to know when the GPU is done.
  VkSemaphore orphan_timeline_ = VK_NULL_HANDLE;
  Uint64 orphan_last_value_ = 0;

  std::mutex release_mutex_;
  std::deque<std::pair<Uint64, std::function<void()>>> release_queue_;

  // Format support, filled at the first question about each format.
  struct FormatSupport {
    std::once_flag once;
    TextureFormatInfoExt info;
  };
  FormatSupport format_support_[TEX_FORMAT_NUM_FORMATS];

  MemoryAllocatorVk memory_;
};

// Base of every device object: a strong reference to the device and a name.
template <typename Interface, typename DescType>
class DeviceObjectVk : public ObjectBase<Interface> {
 public:
  DeviceObjectVk(RenderDeviceVkImpl* device, const DescType& desc) : device_(device), desc_(desc) {
    if (desc.Name) {
      name_ = desc.Name;
    }
    desc_.Name = name_.c_str();
    static std::atomic<Int32> next_id{1};
    id_ = next_id++;
  }
  const DescType& GetDesc() const override { return desc_; }
  Int32 GetUniqueID() const override { return id_; }
  RenderDeviceVkImpl* device() const { return device_.RawPtr(); }

 protected:
  RefCntAutoPtr<RenderDeviceVkImpl> device_;
  DescType desc_;
  std::string name_;
  Int32 id_ = 0;
};

}  // namespace Diligent
