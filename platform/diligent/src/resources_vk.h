// The layer's Vulkan resources: fences, buffers and their views, textures,
// their views and samplers, queries, and data blobs.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "device_vk.h"
#include "upload_ring_vk.h"

namespace Diligent {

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

}  // namespace Diligent
