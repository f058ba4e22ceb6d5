// Internal classes of the Vulkan implementation of the GPU layer.
#pragma once
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Diligent/ThreadPool.h"
#include "Diligent/Vulkan.h"
#include "memory_vk.h"
#include "upload_ring_vk.h"

namespace Diligent {

// Reports through the factory's message callback (no-op without one).
void LogMessage(DEBUG_MESSAGE_SEVERITY severity, const std::string& message, const char* function);
#define DILIGENT_INFO(msg) ::Diligent::LogMessage(::Diligent::DEBUG_MESSAGE_SEVERITY_INFO, (msg), __func__)
#define DILIGENT_WARNING(msg) ::Diligent::LogMessage(::Diligent::DEBUG_MESSAGE_SEVERITY_WARNING, (msg), __func__)
#define DILIGENT_ERROR(msg) ::Diligent::LogMessage(::Diligent::DEBUG_MESSAGE_SEVERITY_ERROR, (msg), __func__)

// A fault of this layer's own bookkeeping (not the driver's): logged as an
// error and handed to the validation error handler, so that a test fails.
void ReportLayerFault(const std::string& message);

// The image layout of a texture state, the state of a layout, and the
// accesses a state stands for.
VkImageLayout LayoutForState(RESOURCE_STATE s);
RESOURCE_STATE StateForLayout(VkImageLayout l);
VkAccessFlags AccessForState(RESOURCE_STATE s);

class RenderDeviceVkImpl;
class DeviceContextVkImpl;

// Implements QueryInterface for an object whose interfaces are listed.
#define DILIGENT_QUERY_INTERFACE(...)                                              \
  void QueryInterface(const INTERFACE_ID& iid, IObject** pp) override {            \
    *pp = nullptr;                                                                 \
    const INTERFACE_ID ids[] = {IID_Unknown, __VA_ARGS__};                         \
    for (const auto& id : ids)                                                     \
      if (id == iid) {                                                             \
        *pp = this;                                                                \
        AddRef();                                                                  \
        return;                                                                    \
      }                                                                            \
  }

template <typename T, typename... Args>
T* MakeObject(Args&&... args) {
  T* p = new T(std::forward<Args>(args)...);
  p->AddRef();
  return p;
}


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

class FenceVkImpl final : public DeviceObjectVk<IFence, FenceDesc> {
 public:
  DILIGENT_QUERY_INTERFACE(IID_DeviceObject, IID_Fence)
  FenceVkImpl(RenderDeviceVkImpl* device, const FenceDesc& desc);
  ~FenceVkImpl() override;
  Uint64 GetCompletedValue() override;
  void Signal(Uint64 Value) override;
  void Wait(Uint64 Value) override;
  VkSemaphore semaphore() const { return semaphore_; }
  bool valid() const { return semaphore_ != VK_NULL_HANDLE; }

 private:
  VkSemaphore semaphore_ = VK_NULL_HANDLE;
};

class BufferVkImpl;
class BufferViewVkImpl final : public DeviceObjectVk<IBufferView, BufferViewDesc> {
 public:
  DILIGENT_QUERY_INTERFACE(IID_DeviceObject, IID_BufferView)
  BufferViewVkImpl(RenderDeviceVkImpl* device, const BufferViewDesc& desc, BufferVkImpl* buffer, bool is_default);
  ~BufferViewVkImpl() override;
  IBuffer* GetBuffer() const override;
  BufferVkImpl* buffer() const { return buffer_; }
  // The texel view Vulkan binds: a formatted view's own, or for a raw or
  // structured view one of 32-bit unsigned words, made at the first call.
  // Null, with one log line, when the device cannot make it.
  VkBufferView TexelView();
  // Whether the view can be bound as a uniform or storage buffer of that
  // descriptor type; logs the first refusal.
  bool CheckBufferBinding(VkDescriptorType type);

 private:
  BufferVkImpl* buffer_;  // strong unless this is one of the buffer's own default views
  bool is_default_;
  std::mutex mutex_;
  VkBufferView view_ = VK_NULL_HANDLE;
  uint64_t view_generation_ = 0;  // the buffer's storage the view was made over
  bool tried_ = false;
  std::atomic<bool> refusal_logged_{false};
  std::atomic<bool> texel_refusal_logged_{false};
};

class BufferVkImpl final : public DeviceObjectVk<IBuffer, BufferDesc> {
 public:
  DILIGENT_QUERY_INTERFACE(IID_DeviceObject, IID_Buffer)
  BufferVkImpl(RenderDeviceVkImpl* device, const BufferDesc& desc);
  ~BufferVkImpl() override;
  bool Init(const BufferData* data);
  void CreateView(const BufferViewDesc& ViewDesc, IBufferView** ppView) override;
  IBufferView* GetDefaultView(BUFFER_VIEW_TYPE ViewType) override;

  // Where the contents are now: a buffer of its own, or for a dynamic buffer
  // its current range of the context's upload ring (null before the first
  // map or bind). Commands add `base_offset()` to the offsets they are given.
  VkBuffer vk_buffer() const { return dynamic_ ? allocation_.buffer() : buffer_; }
  VkDeviceSize base_offset() const { return dynamic_ ? allocation_.offset : 0; }
  void* mapped() const { return dynamic_ ? allocation_.mapped() : block_.mapped; }
  bool host_visible() const { return dynamic_ || block_.host_visible; }
  // Replaces the storage by a fresh one (discard of a buffer the GPU may still read).
  bool Renew();
  void SetState(RESOURCE_STATE State) override { state_.store(State); }
  RESOURCE_STATE GetState() const override { return RESOURCE_STATE(state_.load()); }
  Uint64 last_use = 0;  // submission value of the last command using it
  uint64_t generation = 0;  // counts renewals, so bindings see the new storage

  // Dynamic buffers (USAGE_DYNAMIC) live in the upload ring (context thread).
  bool is_dynamic() const { return dynamic_; }
  bool has_allocation() const { return allocation_.chunk != nullptr; }
  UploadChunk* chunk() const { return allocation_.chunk.get(); }
  // The alignment every range of the buffer needs for the ways it binds.
  VkDeviceSize ring_alignment() const { return ring_alignment_; }
  // Makes `allocation` the buffer's contents, filled with nothing (a map
  // with discard writes it), the data given at creation (zeros without), or
  // the contents of the range it replaces.
  enum class Fill { kNothing, kInitial, kPrevious };
  void SetAllocation(UploadAllocation allocation, Fill fill);

 private:
  bool CreateStorage();
  VkBuffer buffer_ = VK_NULL_HANDLE;
  MemoryBlock block_;
  bool dynamic_ = false;
  UploadAllocation allocation_;
  VkDeviceSize ring_alignment_ = 16;
  std::vector<uint8_t> initial_;
  std::atomic<Uint32> state_{RESOURCE_STATE_UNDEFINED};
  RefCntAutoPtr<BufferViewVkImpl> default_srv_, default_uav_;
};

class TextureViewVkImpl;
class TextureVkImpl final : public DeviceObjectVk<ITextureVk, TextureDesc> {
 public:
  DILIGENT_QUERY_INTERFACE(IID_DeviceObject, IID_Texture, IID_TextureVk)
  TextureVkImpl(RenderDeviceVkImpl* device, const TextureDesc& desc);
  // A texture over an image owned elsewhere (swap chain).
  TextureVkImpl(RenderDeviceVkImpl* device, const TextureDesc& desc, VkImage image);
  ~TextureVkImpl() override;
  bool Init(const TextureData* data);
  void CreateView(const TextureViewDesc& ViewDesc, ITextureView** ppView) override;
  ITextureView* GetDefaultView(TEXTURE_VIEW_TYPE ViewType) override;
  VkImage GetVkImage() const override { return image_; }
  VkImageLayout GetLayout() const override { return VkImageLayout(layout_.load()); }
  // The layout and the state follow each other.
  void SetLayout(VkImageLayout Layout) override {
    layout_.store(Layout);
    state_.store(StateForLayout(Layout));
  }
  void SetState(RESOURCE_STATE State) override {
    state_.store(State);
    layout_.store(LayoutForState(State));
  }
  RESOURCE_STATE GetState() const override { return RESOURCE_STATE(state_.load()); }

  VkFormat vk_format() const { return format_; }
  VkImageAspectFlags aspect() const { return aspect_; }
  bool is_staging() const { return staging_buffer_ != VK_NULL_HANDLE; }
  VkBuffer staging_buffer() const { return staging_buffer_; }
  void* staging_mapped() const { return block_.mapped; }
  // Byte offset and row pitch of a subresource in a staging texture.
  Uint64 StagingOffset(Uint32 mip, Uint32 slice, Uint64* row_pitch, Uint64* slice_pitch) const;
  bool CreateDefaultViews();

 private:
  VkImage image_ = VK_NULL_HANDLE;
  bool owns_image_ = true;
  VkFormat format_ = VK_FORMAT_UNDEFINED;
  VkImageAspectFlags aspect_ = VK_IMAGE_ASPECT_COLOR_BIT;
  std::atomic<int32_t> layout_{VK_IMAGE_LAYOUT_UNDEFINED};
  std::atomic<Uint32> state_{RESOURCE_STATE_UNDEFINED};
  MemoryBlock block_;
  VkBuffer staging_buffer_ = VK_NULL_HANDLE;
  // Owned here and deleted with the texture (their counts are the texture's).
  std::unique_ptr<TextureViewVkImpl> default_views_[TEXTURE_VIEW_NUM_VIEWS];
};

class SamplerVkImpl final : public DeviceObjectVk<ISampler, SamplerDesc> {
 public:
  DILIGENT_QUERY_INTERFACE(IID_DeviceObject, IID_Sampler)
  SamplerVkImpl(RenderDeviceVkImpl* device, const SamplerDesc& desc);
  ~SamplerVkImpl() override;
  VkSampler vk_sampler() const { return sampler_; }

 private:
  VkSampler sampler_ = VK_NULL_HANDLE;
};

class TextureViewVkImpl final : public DeviceObjectVk<ITextureView, TextureViewDesc> {
 public:
  DILIGENT_QUERY_INTERFACE(IID_DeviceObject, IID_TextureView)
  // A default view is owned by its texture and shares its reference count,
  // as the engine's default views do: a reference to the view keeps the
  // texture (and so the view's image) alive, and a weak reference to the view
  // is one to the texture. Any other view holds a reference to its texture.
  TextureViewVkImpl(RenderDeviceVkImpl* device, const TextureViewDesc& desc, TextureVkImpl* texture,
                    bool is_default);
  ~TextureViewVkImpl() override;
  ReferenceCounterValueType AddRef() override;
  ReferenceCounterValueType Release() override;
  IReferenceCounters* GetReferenceCounters() override;
  bool Init();
  ITexture* GetTexture() const override { return texture_; }
  void SetSampler(ISampler* pSampler) override { sampler_ = pSampler; }
  ISampler* GetSampler() override { return sampler_.RawPtr(); }
  VkImageView vk_view() const { return view_; }
  TextureVkImpl* texture() const { return texture_; }
  Uint32 width() const;
  Uint32 height() const;

 private:
  TextureVkImpl* texture_;
  bool is_default_;
  VkImageView view_ = VK_NULL_HANDLE;
  RefCntAutoPtr<ISampler> sampler_;
};

// A resource a shader declares, found by walking its SPIR-V.
struct ShaderResourceVk {
  std::string name;
  uint32_t set = 0;
  uint32_t binding = 0;
  VkDescriptorType type = VK_DESCRIPTOR_TYPE_MAX_ENUM;
  uint32_t array_size = 1;
  bool push_constants = false;
  uint32_t push_constant_size = 0;
};

class ShaderVkImpl final : public DeviceObjectVk<IShader, ShaderDesc> {
 public:
  DILIGENT_QUERY_INTERFACE(IID_DeviceObject, IID_Shader)
  ShaderVkImpl(RenderDeviceVkImpl* device, const ShaderCreateInfo& ci);
  ~ShaderVkImpl() override;
  bool Init(const ShaderCreateInfo& ci);
  Uint32 GetResourceCount() const override { return Uint32(resources_.size()); }
  void GetResourceDesc(Uint32 Index, ShaderResourceDesc& ResourceDesc) const override;
  VkShaderModule module() const { return module_; }
  const std::string& entry() const { return entry_; }
  const std::vector<ShaderResourceVk>& resources() const { return resources_; }
  const std::vector<uint32_t>& words() const { return words_; }

 private:
  VkShaderModule module_ = VK_NULL_HANDLE;
  std::vector<uint32_t> words_;
  std::string entry_;
  std::vector<ShaderResourceVk> resources_;
};

// Vulkan stage bits of shader types.
VkShaderStageFlags StageFlags(SHADER_TYPE t);

// How every constant buffer is laid out and written: as a uniform buffer with
// a dynamic offset. The descriptor names the buffer's storage (for a dynamic
// buffer, its chunk of the upload ring) and each draw binds it at the offset
// of the buffer's current contents, so a constant buffer mapped with a
// discard before every draw costs a new offset, not a new descriptor set.
constexpr VkDescriptorType kConstantBufferDescriptor = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;

struct PipelineVariableVk;
// The descriptor set layout of the variables in one set (null on failure).
VkDescriptorSetLayout CreateSetLayout(VkDevice dev, const std::vector<PipelineVariableVk>& vars, uint32_t set);

// Reflection of descriptor resources from SPIR-V words.
std::vector<ShaderResourceVk> ReflectSpirvResources(const uint32_t* words, size_t count);

class PipelineStateVkImpl;
class ShaderResourceBindingVkImpl;

// A variable of a pipeline's layout.
struct PipelineVariableVk {
  SHADER_TYPE stages = SHADER_TYPE_UNKNOWN;
  std::string name;
  uint32_t set = 0, binding = 0;
  VkDescriptorType type = VK_DESCRIPTOR_TYPE_MAX_ENUM;
  uint32_t array_size = 1;
  bool push_constants = false;
  SHADER_RESOURCE_VARIABLE_TYPE var_type = SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
  VkSampler immutable_sampler = VK_NULL_HANDLE;
};

// The variables a binding holds and the descriptor sets they go to: sets
// first_set, first_set + 1, ... have the layouts listed.
struct ResourceLayoutVk {
  std::vector<PipelineVariableVk> variables;
  std::vector<VkDescriptorSetLayout> set_layouts;
  uint32_t first_set = 0;
};

class ShaderResourceVariableVkImpl final : public IShaderResourceVariable {
 public:
  // `version` is counted up whenever the variable takes another object.
  ShaderResourceVariableVkImpl(IObject* owner, uint32_t index, const PipelineVariableVk* var, uint64_t* version)
      : owner_(owner), index_(index), var_(var), version_(version), objects_(var->array_size) {}
  void QueryInterface(const INTERFACE_ID& iid, IObject** pp) override {
    *pp = nullptr;
    if (iid == IID_ShaderResourceVariable || iid == IID_Unknown) {
      *pp = this;
      AddRef();
    }
  }
  // Lifetime follows the binding that holds it.
  ReferenceCounterValueType AddRef() override { return owner_->AddRef(); }
  ReferenceCounterValueType Release() override { return owner_->Release(); }
  void Set(IDeviceObject* pObject, Uint32 Flags) override { SetArray(&pObject, 0, 1, Flags); }
  void SetArray(IDeviceObject* const* ppObjects, Uint32 FirstElement, Uint32 NumElements, Uint32 Flags) override;
  void SetInlineConstants(const void* pConstants, Uint32 FirstConstant, Uint32 NumConstants) override;
  SHADER_RESOURCE_VARIABLE_TYPE GetType() const override { return var_->var_type; }
  // The variable's place among its binding's variables of its (first)
  // stage: what GetVariableByIndex takes for that stage.
  Uint32 GetIndex() const override { return stage_index_; }
  void set_stage_index(uint32_t index) { stage_index_ = index; }
  IDeviceObject* Get(Uint32 ArrayIndex) const override {
    return ArrayIndex < objects_.size() ? objects_[ArrayIndex].RawPtr() : nullptr;
  }
  const PipelineVariableVk& var() const { return *var_; }
  const std::vector<RefCntAutoPtr<IDeviceObject>>& objects() const { return objects_; }
  std::vector<uint8_t> constants;

 private:
  IObject* owner_;
  uint32_t index_;
  uint32_t stage_index_ = 0;
  const PipelineVariableVk* var_;
  uint64_t* version_;
  std::vector<RefCntAutoPtr<IDeviceObject>> objects_;
};

// What a graphics pipeline's Vulkan creation needs, kept in one place that
// outlives the creation call: the asynchronous compile, the parts of a
// linked pipeline and its background whole compile all read it. Pointers in
// the Vulkan structures are set by `Build` into this object's own vectors.
struct WholePipelineData {
  std::string name;
  std::vector<SHADER_TYPE> stage_types;
  std::vector<VkPipelineShaderStageCreateInfo> stages;
  std::vector<std::string> entries;
  std::vector<std::vector<uint32_t>> words;  // each stage's SPIR-V as compiled
  std::vector<VkVertexInputAttributeDescription> attributes;
  std::vector<VkVertexInputBindingDescription> bindings;
  VkPipelineVertexInputStateCreateInfo vertex_input{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  VkPipelineInputAssemblyStateCreateInfo input_assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  VkPipelineRasterizationStateCreateInfo rasterization{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  VkSampleMask sample_mask = ~0u;
  VkPipelineDepthStencilStateCreateInfo depth_stencil{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  std::vector<VkPipelineColorBlendAttachmentState> blend_attachments;
  VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  std::vector<VkDynamicState> dynamic_states;
  VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  std::vector<VkFormat> color_formats;
  VkPipelineRenderingCreateInfo rendering{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  VkPipelineLayout layout = VK_NULL_HANDLE;
  RefCntAutoPtr<IPipelineStateCache> cache_object;  // keeps the cache alive
  VkPipelineCache cache = VK_NULL_HANDLE;
  // The shaders the stages were made from: a stage without a module of the
  // pipeline's own uses its shader's, which must outlive the compile.
  std::vector<RefCntAutoPtr<IShader>> shaders;
  // Facts the link-from-parts decision reads.
  bool has_input_layout = false;
  bool scissor_enabled = false;
  bool only_vertex_and_pixel = true;
  bool patch_list = false;
  // What the pipeline's layout is made of (its signatures' unique ids, or
  // its own variables) and the push-constant range; empty when the layout
  // cannot be told apart from others by its contents.
  std::string layout_identity;

  // Sets the pointers and fills `ci` for the whole pipeline.
  void Build(VkGraphicsPipelineCreateInfo& ci);
  const std::vector<uint32_t>* StageWords(SHADER_TYPE t) const;
};

class PipelineStateVkImpl final : public DeviceObjectVk<IPipelineState, PipelineStateDesc> {
 public:
  DILIGENT_QUERY_INTERFACE(IID_DeviceObject, IID_PipelineState)
  PipelineStateVkImpl(RenderDeviceVkImpl* device, const PipelineStateCreateInfo& ci);
  ~PipelineStateVkImpl() override;
  // The layout and the create state (synchronous), then the compile (at once
  // or on the device's thread pool).
  bool PrepareGraphics(const GraphicsPipelineStateCreateInfo& ci);
  bool PrepareCompute(const ComputePipelineStateCreateInfo& ci);
  // Compiles at once, or on the pool when the creation is asynchronous and
  // the device has one; false when a compile at once failed.
  bool StartCompile();
  bool InitializePipeline();

  const GraphicsPipelineDesc& GetGraphicsPipelineDesc() const override { return graphics_; }
  void CreateShaderResourceBinding(IShaderResourceBinding** ppSRB, bool InitStaticResources) override;
  IShaderResourceVariable* GetStaticVariableByName(SHADER_TYPE ShaderType, const Char* Name) override;
  Uint32 GetResourceSignatureCount() const override { return Uint32(signatures_.size()); }
  IPipelineResourceSignature* GetResourceSignature(Uint32 i) const override;
  PIPELINE_STATE_STATUS GetStatus(bool WaitForCompletion) override;

  // The handle in use: null while compiling or after a failure.
  VkPipeline vk_pipeline() const { return pipeline_.load(std::memory_order_acquire); }
  VkPipelineLayout layout() const { return layout_; }
  VkPipelineBindPoint bind_point() const {
    return desc_.PipelineType == PIPELINE_TYPE_COMPUTE ? VK_PIPELINE_BIND_POINT_COMPUTE
                                                       : VK_PIPELINE_BIND_POINT_GRAPHICS;
  }
  const std::vector<PipelineVariableVk>& variables() const { return own_.variables; }
  const ResourceLayoutVk& resource_layout() const { return own_; }
  uint32_t set_count() const { return uint32_t(all_layouts_.size()); }
  VkDescriptorSetLayout set_layout(uint32_t i) const { return i < all_layouts_.size() ? all_layouts_[i] : VK_NULL_HANDLE; }
  VkShaderStageFlags push_stages() const { return push_stages_; }
  uint32_t push_size() const { return push_size_; }
  const std::vector<uint32_t>& vertex_strides() const { return vertex_strides_; }
  ShaderResourceBindingVkImpl* static_binding() const { return static_srb_.RawPtr(); }

  // Pipelines linked from library parts (context thread): the linked handle
  // gives way to the whole pipeline once it is compiled; a linked pipeline
  // takes the states its parts left out as dynamic state at every bind.
  void SwapInWholePipeline();
  bool linked() const { return linked_.load(std::memory_order_acquire); }
  void SetLinkedDynamicState(VkCommandBuffer cmd) const;
  // For tests: the task compiling the pipeline, or the whole pipeline behind a
  // linked one (null when none is pending).
  IAsyncTask* pending_task() const;

 private:
  bool BuildLayout(const std::vector<std::pair<SHADER_TYPE, const ShaderVkImpl*>>& stages);
  // The pipeline layout: from the shaders' own resources, or from the
  // signatures (then the modules are patched to the signatures' places).
  bool MakePipelineLayout(const PipelineStateCreateInfo& ci,
                          std::vector<std::pair<SHADER_TYPE, const ShaderVkImpl*>>& stages,
                          std::vector<VkShaderModule>& modules, std::vector<std::vector<uint32_t>>* stage_words);
  // Links the pipeline from the device's parts; false when it cannot.
  bool LinkGraphicsPipeline();
  VkPipeline CreateWholeGraphics(WholePipelineData& data);
  void DropModules();

  GraphicsPipelineDesc graphics_;
  PSO_CREATE_FLAGS flags_ = PSO_CREATE_FLAG_NONE;
  ResourceLayoutVk own_;
  std::vector<RefCntAutoPtr<class PipelineResourceSignatureVkImpl>> signatures_;
  std::vector<VkDescriptorSetLayout> empty_layouts_;
  std::vector<VkDescriptorSetLayout> all_layouts_;  // the pipeline layout's, by set index
  std::vector<RefCntAutoPtr<ISampler>> immutable_samplers_;
  VkPipelineLayout layout_ = VK_NULL_HANDLE;
  std::atomic<VkPipeline> pipeline_{VK_NULL_HANDLE};
  std::atomic<Uint32> status_{PIPELINE_STATE_STATUS_UNINITIALIZED};
  VkShaderStageFlags push_stages_ = 0;
  uint32_t push_size_ = 0;
  std::vector<uint32_t> vertex_strides_;
  RefCntAutoPtr<ShaderResourceBindingVkImpl> static_srb_;

  // Creation state kept until the compile used it.
  std::shared_ptr<WholePipelineData> data_;
  std::vector<VkShaderModule> modules_;  // patched modules this pipeline owns
  VkComputePipelineCreateInfo compute_{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  std::string compute_entry_;
  RefCntAutoPtr<IPipelineStateCache> compute_cache_;
  RefCntAutoPtr<IShader> compute_shader_;  // its module serves the compile when the pipeline has none of its own
  RefCntAutoPtr<IAsyncTask> compile_task_;

  // Linked from parts.
  std::atomic<bool> linked_{false};
  VkPipelineRasterizationStateCreateInfo linked_rasterization_{};
  VkPipelineDepthStencilStateCreateInfo linked_depth_stencil_{};
  std::atomic<bool> whole_ready_{false};
  VkPipeline whole_ = VK_NULL_HANDLE;
  RefCntAutoPtr<IAsyncTask> whole_task_;
};

// A constant buffer of a written set, in the order its dynamic offset is
// given (binding, then array element): bound at each draw at the offset of its
// current contents; written again when its storage is another buffer.
struct ConstantPlaceVk {
  RefCntAutoPtr<BufferVkImpl> buffer;
  VkBuffer written = VK_NULL_HANDLE;
};

// The descriptor sets the immediate context wrote for a binding, and what
// they were written from.
struct WrittenSetsVk {
  // The submission they were allocated for: their pool is retired with that
  // submission and reset once the GPU finished it.
  uint64_t submission = 0;
  uint64_t version = 0, statics_version = 0;  // of the binding and its statics
  uint32_t first_set = 0;
  std::vector<VkDescriptorSet> sets;
  std::vector<VkDescriptorSetLayout> layouts;
  // Buffers other than constant buffers, with their generation then.
  std::vector<std::pair<BufferVkImpl*, uint64_t>> buffers;
  std::vector<std::vector<ConstantPlaceVk>> constants;  // one list per set
  bool refused = false;
};

class ShaderResourceBindingVkImpl final : public ObjectBase<IShaderResourceBinding> {
 public:
  DILIGENT_QUERY_INTERFACE(IID_ShaderResourceBinding)
  // `owner` (a pipeline or a signature) provides `layout`; it is counted unless
  // this binding is the owner's own holder of static resources.
  ShaderResourceBindingVkImpl(IObject* owner, const ResourceLayoutVk* layout, bool weak,
                              ShaderResourceBindingVkImpl* statics, IPipelineResourceSignature* signature);
  ~ShaderResourceBindingVkImpl() override;
  IShaderResourceVariable* GetVariableByName(SHADER_TYPE ShaderType, const Char* Name) override;
  Uint32 GetVariableCount(SHADER_TYPE ShaderType) const override;
  IShaderResourceVariable* GetVariableByIndex(SHADER_TYPE ShaderType, Uint32 Index) override;
  IPipelineResourceSignature* GetPipelineResourceSignature() const override { return signature_; }
  bool StaticResourcesInitialized() const override { return true; }
  const ResourceLayoutVk& layout() const { return *layout_; }
  ShaderResourceBindingVkImpl* statics() const { return statics_; }
  const std::vector<std::unique_ptr<ShaderResourceVariableVkImpl>>& vars() const { return vars_; }
  void CopyStatic(const ShaderResourceBindingVkImpl& from);
  // Counts the changes of its variables' objects.
  uint64_t version() const { return version_; }
  // What the immediate context last wrote for it (the context's own).
  std::shared_ptr<WrittenSetsVk> written;

 private:
  uint64_t version_ = 0;
  IObject* owner_;
  const ResourceLayoutVk* layout_;
  bool weak_;
  ShaderResourceBindingVkImpl* statics_;
  IPipelineResourceSignature* signature_;
  std::vector<std::unique_ptr<ShaderResourceVariableVkImpl>> vars_;
};

class PipelineResourceSignatureVkImpl final
    : public DeviceObjectVk<IPipelineResourceSignature, PipelineResourceSignatureDesc> {
 public:
  DILIGENT_QUERY_INTERFACE(IID_DeviceObject, IID_PipelineResourceSignature)
  PipelineResourceSignatureVkImpl(RenderDeviceVkImpl* device, const PipelineResourceSignatureDesc& desc);
  ~PipelineResourceSignatureVkImpl() override;
  bool Init(const PipelineResourceSignatureDesc& desc);
  void CreateShaderResourceBinding(IShaderResourceBinding** ppSRB, bool InitStaticResources) override;
  IShaderResourceVariable* GetStaticVariableByName(SHADER_TYPE ShaderType, const Char* Name) override;
  const ResourceLayoutVk& resource_layout() const { return layout_; }
  // The variable (place and type) of a resource a shader stage names, or null.
  const PipelineVariableVk* Find(SHADER_TYPE stage, const std::string& name) const;

 private:
  std::vector<std::string> names_;
  std::vector<PipelineResourceDesc> resources_;
  ResourceLayoutVk layout_;
  std::vector<RefCntAutoPtr<ISampler>> samplers_;
  RefCntAutoPtr<ShaderResourceBindingVkImpl> static_srb_;
};

class QueryVkImpl final : public DeviceObjectVk<IQuery, QueryDesc> {
 public:
  DILIGENT_QUERY_INTERFACE(IID_DeviceObject, IID_Query)
  QueryVkImpl(RenderDeviceVkImpl* device, const QueryDesc& desc);
  ~QueryVkImpl() override;
  bool Init();
  bool GetData(void* pData, Uint32 DataSize, bool AutoInvalidate) override;
  void Invalidate() override { state_ = 0; }
  VkQueryPool pool() const { return pool_; }
  int state_ = 0;  // 0 idle, 1 begun, 2 ended
  Uint64 end_submission_ = 0;  // the submission that holds the end

 private:
  VkQueryPool pool_ = VK_NULL_HANDLE;
};

class DataBlobImpl final : public ObjectBase<IDataBlob> {
 public:
  DILIGENT_QUERY_INTERFACE(IID_DataBlob)
  explicit DataBlobImpl(size_t size) : data_(size) {}
  size_t GetSize() const override { return data_.size(); }
  void* GetDataPtr(size_t offset) override { return data_.data() + offset; }
  void Resize(size_t n) override { data_.resize(n); }

 private:
  std::vector<uint8_t> data_;
};

class PipelineStateCacheVkImpl final : public DeviceObjectVk<IPipelineStateCache, PipelineStateCacheDesc> {
 public:
  DILIGENT_QUERY_INTERFACE(IID_DeviceObject, IID_PipelineStateCache)
  PipelineStateCacheVkImpl(RenderDeviceVkImpl* device, const PipelineStateCacheCreateInfo& ci);
  ~PipelineStateCacheVkImpl() override;
  void GetData(IDataBlob** ppBlob) override;
  VkPipelineCache vk_cache() const { return cache_; }

 private:
  VkPipelineCache cache_ = VK_NULL_HANDLE;
};

class DeviceContextVkImpl final : public ObjectBase<IDeviceContextVk>, public ICommandQueueVk {
 public:
  void QueryInterface(const INTERFACE_ID& iid, IObject** pp) override {
    *pp = nullptr;
    if (iid == IID_Unknown || iid == IID_DeviceContext || iid == IID_DeviceContextVk) {
      *pp = static_cast<IDeviceContextVk*>(this);
      AddRef();
    }
  }
  ReferenceCounterValueType AddRef() override { return ObjectBase<IDeviceContextVk>::AddRef(); }
  ReferenceCounterValueType Release() override { return ObjectBase<IDeviceContextVk>::Release(); }

  explicit DeviceContextVkImpl(RenderDeviceVkImpl* device);
  ~DeviceContextVkImpl() override;
  bool Init();

  void SetPipelineState(IPipelineState* pPipelineState) override;
  void CommitShaderResources(IShaderResourceBinding* pSRB, RESOURCE_STATE_TRANSITION_MODE Mode) override;
  void SetVertexBuffers(Uint32 StartSlot, Uint32 NumBuffersSet, IBuffer* const* ppBuffers, const Uint64* pOffsets,
                        RESOURCE_STATE_TRANSITION_MODE Mode, SET_VERTEX_BUFFERS_FLAGS Flags) override;
  void SetIndexBuffer(IBuffer* pIndexBuffer, Uint64 ByteOffset, RESOURCE_STATE_TRANSITION_MODE Mode) override;
  void SetViewports(Uint32 NumViewports, const Viewport* pViewports, Uint32 RTWidth, Uint32 RTHeight) override;
  void SetScissorRects(Uint32 NumRects, const Rect* pRects, Uint32 RTWidth, Uint32 RTHeight) override;
  void SetStencilRef(Uint32 StencilRef) override;
  void SetBlendFactors(const float* pBlendFactors) override;
  void SetRenderTargets(Uint32 NumRenderTargets, ITextureView* const* ppRenderTargets, ITextureView* pDepthStencil,
                        RESOURCE_STATE_TRANSITION_MODE Mode) override;
  void ClearRenderTarget(ITextureView* pView, const float* RGBA, RESOURCE_STATE_TRANSITION_MODE Mode) override;
  void ClearDepthStencil(ITextureView* pView, CLEAR_DEPTH_STENCIL_FLAGS ClearFlags, float fDepth, Uint8 Stencil,
                         RESOURCE_STATE_TRANSITION_MODE Mode) override;
  void Draw(const DrawAttribs& Attribs) override;
  void DrawIndexed(const DrawIndexedAttribs& Attribs) override;
  void DispatchCompute(const DispatchComputeAttribs& Attribs) override;
  void BeginQuery(IQuery* pQuery) override;
  void EndQuery(IQuery* pQuery) override;
  void EnqueueSignal(IFence* pFence, Uint64 Value) override;
  void Flush() override;
  void FinishFrame() override;
  void WaitForIdle() override;
  void UpdateBuffer(IBuffer* pBuffer, Uint64 Offset, Uint64 Size, const void* pData,
                    RESOURCE_STATE_TRANSITION_MODE Mode) override;
  void CopyBuffer(IBuffer* pSrcBuffer, Uint64 SrcOffset, RESOURCE_STATE_TRANSITION_MODE SrcMode, IBuffer* pDstBuffer,
                  Uint64 DstOffset, Uint64 Size, RESOURCE_STATE_TRANSITION_MODE DstMode) override;
  void MapBuffer(IBuffer* pBuffer, MAP_TYPE MapType, MAP_FLAGS MapFlags, void*& pMappedData) override;
  void UnmapBuffer(IBuffer* pBuffer, MAP_TYPE MapType) override;
  void UpdateTexture(ITexture* pTexture, Uint32 MipLevel, Uint32 Slice, const Box& DstBox,
                     const TextureSubResData& SubresData, RESOURCE_STATE_TRANSITION_MODE SrcBufferMode,
                     RESOURCE_STATE_TRANSITION_MODE TextureMode) override;
  void CopyTexture(const CopyTextureAttribs& CopyAttribs) override;
  void MapTextureSubresource(ITexture* pTexture, Uint32 MipLevel, Uint32 ArraySlice, MAP_TYPE MapType,
                             MAP_FLAGS MapFlags, const Box* pMapRegion, MappedTextureSubresource& MappedData) override;
  void UnmapTextureSubresource(ITexture* pTexture, Uint32 MipLevel, Uint32 ArraySlice) override;
  void TransitionResourceStates(Uint32 BarrierCount, const StateTransitionDesc* pResourceBarriers) override;
  void InvalidateState() override;
  ICommandQueue* LockCommandQueue() override;
  void UnlockCommandQueue() override;

  VkCommandBuffer GetVkCommandBuffer() override;
  void AddWaitSemaphore(VkSemaphore Semaphore, VkPipelineStageFlags Stages) override;
  void AddSignalSemaphore(VkSemaphore Semaphore) override;
  void TransitionImageLayout(ITexture* pTexture, VkImageLayout NewLayout) override;

  // ICommandQueueVk
  Uint64 GetNextFenceValue() const override { return next_value_.load(); }
  Uint64 GetCompletedFenceValue() override;
  VkQueue GetVkQueue() override;
  Uint32 GetQueueFamilyIndex() const override;

  // What the context did with the GPU's binding state, for tests and
  // benchmarks: descriptor sets allocated and written, pipelines bound, and
  // binds of descriptor sets (a run of sets counts once).
  struct BindingCounters {
    uint64_t sets_written = 0;
    uint64_t pipelines_bound = 0;
    uint64_t set_binds = 0;
  };
  BindingCounters binding_counters;

  // Unbinds every render target that is a view of `texture` (swap chain).
  void UnbindTexture(ITexture* texture);
  void EndRendering();
  VkSemaphore timeline() const { return timeline_; }
  bool rendering() const { return rendering_; }
  UploadRingVk& upload_ring() { return ring_; }
  // The next submission also waits until `semaphore`, a timeline, reaches
  // `value` (tests hold the GPU back with it).
  void AddTimelineWait(VkSemaphore semaphore, uint64_t value, VkPipelineStageFlags stages);

 private:
  void BeginRenderingIfNeeded();
  void BindPipelineIfNeeded();
  // Writes again what was committed for the pipeline's sets and no longer
  // holds; before rendering begins.
  void RecommitStale();
  void BindResources();
  void FlushGraphicsState();
  void Barrier();
  VkDescriptorPool AcquireDescriptorPool();
  void RecycleCompleted();
  // Marks a use by the submission being recorded; a dynamic buffer bound
  // before its first map gets a range (with its initial data) here, so call
  // this before reading the buffer's handle.
  void WriteUse(BufferVkImpl* b);
  // A fresh range of the upload ring for a dynamic buffer.
  bool RenewDynamic(BufferVkImpl* b, BufferVkImpl::Fill fill);
  // Records that a use in TRANSITION mode left the buffer in `required`
  // (unless its state already holds all of it).
  static void NoteBufferState(BufferVkImpl* b, RESOURCE_STATE required, RESOURCE_STATE_TRANSITION_MODE mode) {
    if (b && mode == RESOURCE_STATE_TRANSITION_MODE_TRANSITION && (b->GetState() & required) != required)
      b->SetState(required);
  }

  RefCntAutoPtr<RenderDeviceVkImpl> device_;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkCommandBuffer cmd_ = VK_NULL_HANDLE;
  VkSemaphore timeline_ = VK_NULL_HANDLE;
  std::atomic<Uint64> next_value_{1};
  std::vector<std::pair<Uint64, VkCommandBuffer>> in_flight_;
  std::vector<VkCommandBuffer> free_cmds_;
  std::vector<VkSemaphore> wait_semaphores_;
  std::vector<VkPipelineStageFlags> wait_stages_;
  std::vector<uint64_t> wait_values_;  // 0 for binary semaphores
  UploadRingVk ring_;
  std::vector<VkSemaphore> signal_semaphores_;
  std::vector<std::pair<RefCntAutoPtr<IFence>, Uint64>> fence_signals_;

  // Descriptor pools: the current one, those in flight, and free ones.
  VkDescriptorPool current_pool_ = VK_NULL_HANDLE;
  std::vector<std::pair<Uint64, VkDescriptorPool>> pools_in_flight_;
  std::vector<VkDescriptorPool> free_pools_;

  // Graphics state.
  RefCntAutoPtr<PipelineStateVkImpl> pso_;
  bool pso_bound_ = false;
  RefCntAutoPtr<TextureViewVkImpl> rtvs_[MAX_RENDER_TARGETS];
  Uint32 num_rtvs_ = 0;
  RefCntAutoPtr<TextureViewVkImpl> dsv_;
  bool rendering_ = false;
  Uint32 rt_width_ = 0, rt_height_ = 0;
  std::vector<VkViewport> viewports_;
  std::vector<VkRect2D> scissors_;
  Uint32 stencil_ref_ = 0;
  float blend_factors_[4] = {0, 0, 0, 0};
  RefCntAutoPtr<BufferVkImpl> vertex_buffers_[16];
  Uint64 vertex_offsets_[16] = {};
  Uint32 num_vertex_buffers_ = 0;
  bool vertex_buffers_dirty_ = false;
  RefCntAutoPtr<BufferVkImpl> index_buffer_;
  Uint64 index_offset_ = 0;
  // Descriptor sets committed, by set index, bound at the next draw or
  // dispatch with the pipeline then set; inline constants likewise.
  std::vector<VkDescriptorSet> committed_sets_;
  std::vector<VkDescriptorSetLayout> committed_layouts_;
  bool sets_dirty_ = false;
  std::vector<uint8_t> push_data_;
  bool push_dirty_ = false;
  // The bindings committed, by their first set: the sets written for them
  // (shared with the binding, which may be committed again and find them).
  // A binding with a resource the device could not bind is refused: draws
  // and dispatches with it are skipped rather than run with a hole.
  struct CommittedBinding {
    RefCntAutoPtr<IShaderResourceBinding> srb;
    std::shared_ptr<WrittenSetsVk> written;
  };
  // Whether what was written for `srb` still holds: the same submission, no
  // variable changed, no buffer given new storage (constant buffers marked as
  // used by this submission on the way).
  bool WrittenSetsHold(ShaderResourceBindingVkImpl* srb, const WrittenSetsVk& written);
  // The sets written that each set index is bound from, by set index.
  std::vector<std::shared_ptr<WrittenSetsVk>> set_owner_;
  std::vector<std::vector<uint32_t>> bound_offsets_;  // by set index, as last bound
  const std::vector<ConstantPlaceVk>& ConstantsOf(uint32_t set) const {
    return set_owner_[set]->constants[set - set_owner_[set]->first_set];
  }
  // Allocates and writes the descriptor sets of a binding.
  std::shared_ptr<WrittenSetsVk> WriteSets(ShaderResourceBindingVkImpl* srb, RESOURCE_STATE_TRANSITION_MODE mode,
                                           TextureViewVkImpl* placeholder_image);
  std::vector<uint32_t> offsets_;                           // scratch of one bind
  // The dynamic state set on the command buffer since the last pipeline bind.
  VkPipeline bound_pipeline_ = VK_NULL_HANDLE;
  bool viewport_dirty_ = true, scissor_dirty_ = true, stencil_dirty_ = true, blend_dirty_ = true;
  std::vector<VkRect2D> scissor_scratch_;
  void MarkDynamicStateDirty() { viewport_dirty_ = scissor_dirty_ = stencil_dirty_ = blend_dirty_ = true; }
  // True when the committed constant buffers of the bound sets moved since
  // they were bound (offsets_ then holds nothing of use).
  bool ConstantOffsetsChanged(uint32_t set_count);
  void RefuseBinding(WrittenSetsVk& binding, const std::string& why);
  // False (and the first skip logged) when a committed binding the pipeline
  // uses was refused.
  bool BindingsComplete();
  std::map<uint32_t, CommittedBinding> committed_bindings_;
  // Scratch of a descriptor write, kept for its storage (reserved whole
  // before each write, so the infos do not move while the writes point at them).
  std::vector<VkWriteDescriptorSet> writes_;
  std::vector<VkDescriptorBufferInfo> buffer_infos_;
  std::vector<VkDescriptorImageInfo> image_infos_;
  std::vector<VkBufferView> texel_views_;
  std::set<std::string> refusals_logged_;
  bool skip_logged_ = false;
  bool recommitting_ = false;
  std::mutex queue_lock_;
  // What an image or sampler place nothing is bound to is written with: a
  // black 1x1 texture and a default sampler, made at the first need.
  TextureViewVkImpl* PlaceholderImage();
  SamplerVkImpl* PlaceholderSampler();
  RefCntAutoPtr<ITexture> placeholder_texture_;
  RefCntAutoPtr<ISampler> placeholder_sampler_;
};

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
  ITextureView* GetDepthBufferDSV() override { return nullptr; }
  void SetMaximumFrameLatency(Uint32) override {}
  VkSwapchainKHR GetVkSwapChain() override { return swapchain_; }
  void SetPreferredPresentModes(const VkPresentModeKHR* pModes, Uint32 Count) override;
  Uint64 TakeBlockedTime() override { return blocked_ns_.exchange(0, std::memory_order_relaxed); }

  // Observers for tests and statistics.
  bool acquire_pending() const { return acquire_pending_; }
  bool image_acquired() const { return image_acquired_; }
  uint32_t frame_counter() const { return frame_counter_; }
  bool present_modes_changed() const { return present_modes_changed_; }
  VkPresentModeKHR present_mode() const { return present_mode_; }
  uint32_t recreate_count() const { return recreate_count_; }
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

  RefCntAutoPtr<RenderDeviceVkImpl> device_;
  SwapChainDesc desc_;
  NativeWindow window_;
  VkSurfaceKHR surface_ = VK_NULL_HANDLE;
  VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
  VkFormat vk_format_ = VK_FORMAT_UNDEFINED;
  std::vector<RefCntAutoPtr<TextureVkImpl>> back_buffers_;
  std::vector<bool> initialized_images_;
  std::vector<VkSemaphore> image_acquired_semaphores_;
  std::vector<VkSemaphore> draw_complete_semaphores_;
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
  VkPresentModeKHR present_mode_ = VK_PRESENT_MODE_FIFO_KHR;
  uint32_t recreate_count_ = 0;
  bool warned_interval_ = false;
  // Time blocked in presents and acquisitions, taken by TakeBlockedTime.
  std::atomic<uint64_t> blocked_ns_{0};
};

// The 0.2 ms sleep between acquisition polls, on this thread's own timer.
void SleepBetweenAcquireTries();

// Vulkan conversions.
VkCompareOp ToVkCompareOp(COMPARISON_FUNCTION f);
VkImageAspectFlags FormatAspect(TEXTURE_FORMAT f);
bool IsDepthFormat(TEXTURE_FORMAT f);

}  // namespace Diligent
