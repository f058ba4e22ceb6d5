// Buffers and their views. A view of a raw or structured buffer binds as a
// storage buffer, or as a texel buffer of 32-bit unsigned words (made at its
// first bind as one), so that a buffer too large for the device's storage
// buffer range, the guest memory mirror among them, is still readable.
#include <algorithm>

#include "context_vk.h"

namespace Diligent {

// ---------------------------------------------------------------- buffers

BufferVkImpl::BufferVkImpl(RenderDeviceVkImpl* device, const BufferDesc& desc) : DeviceObjectVk(device, desc) {}

// Makes the Vulkan buffer that desc_ describes and binds memory to it, for both Init and Renew. It
// overwrites buffer_ and block_, so a caller with storage to keep must save both first. On failure
// buffer_ is null and the new handle is already destroyed. Raising the generation is left to the
// caller.
bool BufferVkImpl::CreateStorage() {
  VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  // Vulkan refuses a size of zero, and sizes of 1 to 3 bytes are raised to one 32-bit word.
  // desc_.Size keeps what was asked for, and the range checks in CreateView go by that.
  bci.size = std::max<Uint64>(desc_.Size, 4);
  // Transfer usage is given whatever the bind flags are: a buffer may have none of the flags
  // below, and Vulkan requires at least one usage bit.
  bci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  if (desc_.BindFlags & BIND_VERTEX_BUFFER) bci.usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  if (desc_.BindFlags & BIND_INDEX_BUFFER) bci.usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
  if (desc_.BindFlags & BIND_UNIFORM_BUFFER) bci.usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
  // Every shader-visible buffer may be bound as a storage or a texel buffer.
  if (desc_.BindFlags & BIND_SHADER_RESOURCE)
    bci.usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
  if (desc_.BindFlags & BIND_UNORDERED_ACCESS)
    bci.usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT;
  if (desc_.BindFlags & BIND_INDIRECT_DRAW_ARGS) bci.usage |= VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
  bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VkDevice dev = device_->GetVkDevice();
  if (vkCreateBuffer(dev, &bci, nullptr, &buffer_) != VK_SUCCESS) {
    buffer_ = VK_NULL_HANDLE;
    return false;
  }
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(dev, buffer_, &req);
  VkMemoryPropertyFlags flags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  // The host-visible flags replace the device-local one instead of adding to it. Coherent memory
  // lets CPU writes reach the GPU without an explicit flush.
  if (desc_.Usage == USAGE_DYNAMIC || desc_.Usage == USAGE_STAGING || desc_.Usage == USAGE_UNIFIED ||
      desc_.CPUAccessFlags != CPU_ACCESS_NONE)
    flags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  // No command has used the new buffer yet, so it is destroyed at once and not through
  // SafeRelease.
  if (!device_->AllocateMemory(req, flags, MemoryKind::kLinear, block_)) {
    vkDestroyBuffer(dev, buffer_, nullptr);
    buffer_ = VK_NULL_HANDLE;
    return false;
  }
  vkBindBufferMemory(dev, buffer_, block_.memory, block_.offset);
  return true;
}

// Returns false for a size of zero or when storage cannot be made, and CreateBuffer then drops the
// object. A dynamic buffer succeeds here without a Vulkan buffer and gets its first range through
// SetAllocation.
bool BufferVkImpl::Init(const BufferData* data) {
  if (desc_.Size == 0) return false;
  dynamic_ = desc_.Usage == USAGE_DYNAMIC;
  if (dynamic_) {
    // No storage of its own: every map with discard takes a range of the
    // context's upload ring, aligned for each way the buffer may bind.
    const VkPhysicalDeviceLimits& limits = device_->properties().limits;
    // The largest of the alignments serves them all, because Vulkan's offset alignments are powers
    // of two. With limits of 256 for uniform, 64 for storage and 16 for texel buffers, a buffer
    // bound in all three ways gets 256.
    ring_alignment_ = 16;
    if (desc_.BindFlags & BIND_UNIFORM_BUFFER)
      ring_alignment_ = std::max<VkDeviceSize>(ring_alignment_, limits.minUniformBufferOffsetAlignment);
    if (desc_.BindFlags & (BIND_SHADER_RESOURCE | BIND_UNORDERED_ACCESS))
      ring_alignment_ = std::max({ring_alignment_, VkDeviceSize(limits.minStorageBufferOffsetAlignment),
                                  VkDeviceSize(limits.minTexelBufferOffsetAlignment)});
    // The bytes are kept on the CPU until SetAllocation copies them into a range. For a buffer of
    // 64 bytes, 100 given bytes are cut to 64, while 16 given bytes are kept as 16 and
    // SetAllocation zeroes the other 48.
    if (data && data->pData && data->DataSize) {
      const Uint8* bytes = static_cast<const Uint8*>(data->pData);
      initial_.assign(bytes, bytes + std::min(data->DataSize, desc_.Size));
    }
  } else if (!CreateStorage()) {
    return false;
  }
  if (!dynamic_ && data && data->pData && data->DataSize) {
    Uint64 n = std::min(data->DataSize, desc_.Size);
    // Mapped memory is written directly, which needs no synchronization as the GPU has not seen
    // this buffer yet. Memory without a mapping is filled by a command of the immediate context,
    // which is locked for that time.
    if (block_.mapped) {
      std::memcpy(block_.mapped, data->pData, n);
    } else if (auto ctx = device_->LockImmediateContext()) {
      ctx->UpdateBuffer(this, 0, n, data->pData, RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    }
  }
  // Default views cover the whole buffer; formatted ones need a format, so
  // they are made by CreateView only.
  if (desc_.Mode == BUFFER_MODE_STRUCTURED || desc_.Mode == BUFFER_MODE_RAW) {
    BufferViewDesc vd;
    vd.ByteWidth = desc_.Size;
    if (desc_.BindFlags & BIND_SHADER_RESOURCE) {
      vd.ViewType = BUFFER_VIEW_SHADER_RESOURCE;
      // The last argument marks a view the buffer owns. Such a view does not count a reference on
      // the buffer, since the two would otherwise keep each other alive.
      default_srv_.Attach(MakeObject<BufferViewVkImpl>(device_.RawPtr(), vd, this, true));
    }
    if (desc_.BindFlags & BIND_UNORDERED_ACCESS) {
      vd.ViewType = BUFFER_VIEW_UNORDERED_ACCESS;
      default_uav_.Attach(MakeObject<BufferViewVkImpl>(device_.RawPtr(), vd, this, true));
    }
  }
  return true;
}

// Gives the buffer new storage while submitted commands may still read the old one. The old
// contents are not copied. If no storage can be made, the old handle and block are put back and
// the generation stays, so existing views and descriptors remain valid.
bool BufferVkImpl::Renew() {
  VkDevice dev = device_->GetVkDevice();
  VkBuffer old = buffer_;
  MemoryBlock old_block = block_;
  RenderDeviceVkImpl* device = device_.RawPtr();
  block_ = MemoryBlock{};
  if (!CreateStorage()) {
    buffer_ = old;
    block_ = old_block;
    return false;
  }
  // The GPU may still be using the old storage, so its destruction is deferred. The lambda holds
  // copies of the handles and not `this`, as the buffer itself may be gone when it runs.
  device->SafeRelease([dev, old, old_block, device]() mutable {
    vkDestroyBuffer(dev, old, nullptr);
    device->FreeMemory(old_block);
  });
  // The new generation is what tells TexelView to make its view again and WrittenSetsHold to
  // reject sets that name the old storage.
  ++generation;
  return true;
}

// Moves a dynamic buffer to another range of the upload ring. The new chunk is pinned before the
// old one is unpinned, so when both ranges lie in the same chunk its count does not drop to zero
// in between. An allocation without a chunk just lets go of the current range.
void BufferVkImpl::SetAllocation(UploadAllocation allocation, Fill fill) {
  if (allocation.chunk) {
    allocation.chunk->pins.fetch_add(1, std::memory_order_acq_rel);
    // The previous contents can be copied because the old chunk is still pinned here. On a first
    // map there is no old range, so kPrevious falls through to zeros and the initial data. With
    // kNothing the range keeps whatever bytes it had, and the caller has to write what it needs.
    if (fill == Fill::kPrevious && allocation_.chunk) {
      std::memcpy(allocation.mapped(), allocation_.mapped(), desc_.Size);
    } else if (fill != Fill::kNothing) {
      std::memset(allocation.mapped(), 0, desc_.Size);
      if (!initial_.empty()) std::memcpy(allocation.mapped(), initial_.data(), initial_.size());
    }
  }
  if (allocation_.chunk) allocation_.chunk->pins.fetch_sub(1, std::memory_order_acq_rel);
  allocation_ = std::move(allocation);
  // Counted even when the chunk stays the same: storage and texel descriptors contain the offset
  // of the range and are outdated by any move.
  ++generation;
}

BufferVkImpl::~BufferVkImpl() {
  default_srv_ = nullptr;
  default_uav_ = nullptr;
  // The ring keeps the chunk until the GPU finished the commands that read it.
  if (allocation_.chunk) allocation_.chunk->pins.fetch_sub(1, std::memory_order_acq_rel);
  // Buffers that did not get storage from CreateStorage, such as dynamic ones, have nothing more
  // to release.
  if (!buffer_) return;
  VkDevice dev = device_->GetVkDevice();
  VkBuffer b = buffer_;
  MemoryBlock block = block_;
  RenderDeviceVkImpl* device = device_.RawPtr();
  // The device drains its release queue before it goes, so a plain pointer is safe.
  device->SafeRelease([dev, b, block, device]() mutable {
    vkDestroyBuffer(dev, b, nullptr);
    device->FreeMemory(block);
  });
}

namespace {

// Picks a format by component type and count, the count less one being the index: four normalized
// 8-bit components give R8G8B8A8_UNORM. Three components of 8 or 16 bits give VK_FORMAT_UNDEFINED,
// which TexelViewRefusal reports. IsNormalized has no effect on the 32-bit types.
VkFormat BufferFormatToVk(const BufferFormat& f) {
  const Uint8 n = f.NumComponents;
  if (n < 1 || n > 4) return VK_FORMAT_UNDEFINED;
  switch (f.ValueType) {
    case VT_UINT32: {
      static const VkFormat v[] = {VK_FORMAT_R32_UINT, VK_FORMAT_R32G32_UINT, VK_FORMAT_R32G32B32_UINT,
                                   VK_FORMAT_R32G32B32A32_UINT};
      return v[n - 1];
    }
    case VT_INT32: {
      static const VkFormat v[] = {VK_FORMAT_R32_SINT, VK_FORMAT_R32G32_SINT, VK_FORMAT_R32G32B32_SINT,
                                   VK_FORMAT_R32G32B32A32_SINT};
      return v[n - 1];
    }
    case VT_FLOAT32: {
      static const VkFormat v[] = {VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32B32_SFLOAT,
                                   VK_FORMAT_R32G32B32A32_SFLOAT};
      return v[n - 1];
    }
    case VT_UINT16: {
      static const VkFormat v[] = {VK_FORMAT_R16_UINT, VK_FORMAT_R16G16_UINT, VK_FORMAT_UNDEFINED,
                                   VK_FORMAT_R16G16B16A16_UINT};
      static const VkFormat u[] = {VK_FORMAT_R16_UNORM, VK_FORMAT_R16G16_UNORM, VK_FORMAT_UNDEFINED,
                                   VK_FORMAT_R16G16B16A16_UNORM};
      return f.IsNormalized ? u[n - 1] : v[n - 1];
    }
    case VT_UINT8: {
      static const VkFormat v[] = {VK_FORMAT_R8_UINT, VK_FORMAT_R8G8_UINT, VK_FORMAT_UNDEFINED,
                                   VK_FORMAT_R8G8B8A8_UINT};
      static const VkFormat u[] = {VK_FORMAT_R8_UNORM, VK_FORMAT_R8G8_UNORM, VK_FORMAT_UNDEFINED,
                                   VK_FORMAT_R8G8B8A8_UNORM};
      return f.IsNormalized ? u[n - 1] : v[n - 1];
    }
    default:
      return VK_FORMAT_UNDEFINED;
  }
}

// Bytes of one texel. The default of 4 covers R32, R16G16 and R8G8B8A8, so a format of another
// size added to BufferFormatToVk needs a case here too, or texel counts and view ranges come out
// wrong.
Uint32 BufferFormatBytes(VkFormat f) {
  switch (f) {
    case VK_FORMAT_R8_UINT:
    case VK_FORMAT_R8_UNORM: return 1;
    case VK_FORMAT_R8G8_UINT:
    case VK_FORMAT_R8G8_UNORM:
    case VK_FORMAT_R16_UINT:
    case VK_FORMAT_R16_UNORM: return 2;
    case VK_FORMAT_R32G32_UINT:
    case VK_FORMAT_R32G32_SINT:
    case VK_FORMAT_R32G32_SFLOAT:
    case VK_FORMAT_R16G16B16A16_UINT:
    case VK_FORMAT_R16G16B16A16_UNORM: return 8;
    case VK_FORMAT_R32G32B32_UINT:
    case VK_FORMAT_R32G32B32_SINT:
    case VK_FORMAT_R32G32B32_SFLOAT: return 12;
    case VK_FORMAT_R32G32B32A32_UINT:
    case VK_FORMAT_R32G32B32A32_SINT:
    case VK_FORMAT_R32G32B32A32_SFLOAT: return 16;
    default: return 4;
  }
}

// Whole mebibytes are shortened for messages: 134217728 gives "128 MiB", while 1000 gives "1000
// bytes".
std::string MiB(Uint64 bytes) {
  return bytes % (1u << 20) == 0 ? std::to_string(bytes >> 20) + " MiB" : std::to_string(bytes) + " bytes";
}

}  // namespace

// Why the device cannot bind `width` bytes at `offset` as a texel buffer of
// `format` for `view_type` (empty when it can).
std::string TexelViewRefusal(RenderDeviceVkImpl* device, VkFormat format, BUFFER_VIEW_TYPE view_type, Uint64 offset,
                             Uint64 width) {
  const VkPhysicalDeviceLimits& limits = device->properties().limits;
  // Checked first, as the property query and the texel size below need a real format.
  if (format == VK_FORMAT_UNDEFINED) return "its format has no Vulkan texel format";
  VkFormatProperties fp{};
  vkGetPhysicalDeviceFormatProperties(device->GetVkPhysicalDevice(), format, &fp);
  const VkFormatFeatureFlags need = view_type == BUFFER_VIEW_UNORDERED_ACCESS
                                        ? VK_FORMAT_FEATURE_STORAGE_TEXEL_BUFFER_BIT
                                        : VK_FORMAT_FEATURE_UNIFORM_TEXEL_BUFFER_BIT;
  if (!(fp.bufferFeatures & need)) return "the device has no texel buffers of its format";
  // The maximum with 1 keeps the modulo from dividing by zero. With an alignment of 16, an offset
  // of 24 leaves 8 and is refused. The offset is relative to the buffer; a dynamic buffer's base
  // in the ring is aligned separately through ring_alignment_.
  if (offset % std::max<VkDeviceSize>(1, limits.minTexelBufferOffsetAlignment) != 0)
    return "its offset " + std::to_string(offset) + " is not a multiple of the device's texel buffer alignment of " +
           std::to_string(limits.minTexelBufferOffsetAlignment);
  // A trailing part of a texel is not counted. A view of 1 MiB as 32-bit words has 262144 texels,
  // too many for a device whose limit is 65536.
  const Uint64 texels = width / BufferFormatBytes(format);
  if (texels > limits.maxTexelBufferElements)
    return "its " + std::to_string(texels) + " texels are above the device's limit of " +
           std::to_string(limits.maxTexelBufferElements);
  return {};
}

void BufferVkImpl::CreateView(const BufferViewDesc& vd, IBufferView** pp) {
  *pp = nullptr;
  BufferViewDesc d = vd;
  const std::string name = desc_.Name ? desc_.Name : "";
  // The width is compared with what is left after the offset, so that no sum can overflow. In a
  // buffer of 256 bytes, a view at 192 has 64 left and a width of 128 is refused. The first test
  // keeps the subtraction from wrapping.
  if (d.ByteOffset > desc_.Size || (d.ByteWidth != 0 && d.ByteWidth > desc_.Size - d.ByteOffset)) {
    DILIGENT_ERROR("a view of buffer '" + name + "' at " + std::to_string(d.ByteOffset) + " of " +
                   std::to_string(d.ByteWidth) + " bytes passes its end (" + std::to_string(desc_.Size) + " bytes)");
    return;
  }
  if (d.ByteWidth == 0) d.ByteWidth = desc_.Size - d.ByteOffset;
  const VkPhysicalDeviceLimits& limits = device_->properties().limits;
  std::string why;
  if (desc_.Mode == BUFFER_MODE_FORMATTED) {
    why = TexelViewRefusal(device_.RawPtr(), BufferFormatToVk(d.Format), d.ViewType, d.ByteOffset, d.ByteWidth);
  } else {
    // Raw and structured views bind as storage buffers or as word texel buffers.
    const bool as_storage = d.ByteOffset % std::max<VkDeviceSize>(1, limits.minStorageBufferOffsetAlignment) == 0 &&
                            d.ByteWidth <= limits.maxStorageBufferRange;
    const std::string texel = TexelViewRefusal(device_.RawPtr(), VK_FORMAT_R32_UINT, d.ViewType, d.ByteOffset,
                                               d.ByteWidth);
    // One usable way is enough here. Which of the two a shader uses is known at the bind, where
    // CheckBufferBinding or TexelView tests that way alone.
    if (!as_storage && !texel.empty()) why = texel + ", and it cannot be a storage buffer either";
  }
  if (!why.empty()) {
    DILIGENT_ERROR("the device cannot bind the view of buffer '" + name + "' at " + std::to_string(d.ByteOffset) +
                   " of " + MiB(d.ByteWidth) + ": " + why);
    return;
  }
  auto* v = MakeObject<BufferViewVkImpl>(device_.RawPtr(), d, this, false);
  // A dynamic buffer has no storage before its first map: its view is made
  // at the first bind, over the range it has then.
  if (desc_.Mode == BUFFER_MODE_FORMATTED && !dynamic_ && !v->TexelView()) {
    // Drops the single reference from MakeObject, which destroys the view and returns its
    // reference on the buffer. TexelView has logged the reason.
    v->Release();
    return;
  }
  *pp = v;
}

// The pointer is borrowed, without a new reference. It is null for formatted buffers and for a
// kind of view the bind flags do not allow, so callers have to test it.
IBufferView* BufferVkImpl::GetDefaultView(BUFFER_VIEW_TYPE t) {
  if (t == BUFFER_VIEW_SHADER_RESOURCE) return default_srv_.RawPtr();
  if (t == BUFFER_VIEW_UNORDERED_ACCESS) return default_uav_.RawPtr();
  return nullptr;
}

void RenderDeviceVkImpl::CreateBuffer(const BufferDesc& desc, const BufferData* data, IBuffer** pp) {
  *pp = nullptr;
  auto* b = MakeObject<BufferVkImpl>(this, desc);
  // On success the reference from MakeObject passes to the caller. On failure Release destroys the
  // object, whose destructor copes with a null buffer_.
  if (!b->Init(data)) {
    DILIGENT_ERROR(std::string("failed to create buffer ") + (desc.Name ? desc.Name : ""));
    b->Release();
    return;
  }
  *pp = b;
}

// ---------------------------------------------------------------- views

BufferViewVkImpl::BufferViewVkImpl(RenderDeviceVkImpl* device, const BufferViewDesc& desc, BufferVkImpl* buffer,
                                   bool is_default)
    : DeviceObjectVk(device, desc), buffer_(buffer), is_default_(is_default) {
  if (!is_default_) buffer_->AddRef();
}

// Makes the Vulkan view at its first use and keeps it for as long as the buffer's generation stays
// the same. The mutex guards the cached view, its generation and tried_ together. Null means that
// there is no storage yet or that the view could not be made.
VkBufferView BufferViewVkImpl::TexelView() {
  std::lock_guard lock(mutex_);
  if (view_generation_ != buffer_->generation) {
    // The buffer has new storage since: the view is made again over it.
    if (view_) {
      VkDevice dev = device_->GetVkDevice();
      VkBufferView v = view_;
      // Descriptor sets already submitted may still refer to the old view, so it is destroyed
      // later.
      device_->SafeRelease([dev, v] { vkDestroyBufferView(dev, v, nullptr); });
      view_ = VK_NULL_HANDLE;
    }
    view_generation_ = buffer_->generation;
    tried_ = false;
  }
  // tried_ remembers a failure, so that the same storage is not tried again at each bind; a new
  // generation clears it.
  if (view_ || tried_) return view_;
  if (!buffer_->vk_buffer()) return VK_NULL_HANDLE;  // a dynamic buffer neither mapped nor bound yet
  tried_ = true;
  const bool formatted = buffer_->GetDesc().Mode == BUFFER_MODE_FORMATTED;
  VkFormat fmt = formatted ? BufferFormatToVk(desc_.Format) : VK_FORMAT_R32_UINT;
  const std::string why = TexelViewRefusal(device_.RawPtr(), fmt, desc_.ViewType, desc_.ByteOffset, desc_.ByteWidth);
  if (!why.empty()) {
    // Logged once, though a dynamic buffer asks again after every map.
    if (!texel_refusal_logged_.exchange(true))
      DILIGENT_ERROR(std::string("the device cannot bind the view of buffer '") + buffer_->GetDesc().Name + "' at " +
                     std::to_string(desc_.ByteOffset) + " of " + MiB(desc_.ByteWidth) + " as a texel buffer: " + why);
    return VK_NULL_HANDLE;
  }
  VkBufferViewCreateInfo ci{VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO};
  ci.buffer = buffer_->vk_buffer();
  ci.format = fmt;
  // Both offsets count: a buffer based at 4096 in the ring with a view at 256 starts at 4352. The
  // base is fixed in the view, which is why a moved buffer needs a new one.
  ci.offset = buffer_->base_offset() + desc_.ByteOffset;
  // Whole texels only.
  ci.range = desc_.ByteWidth / BufferFormatBytes(fmt) * BufferFormatBytes(fmt);
  if (vkCreateBufferView(device_->GetVkDevice(), &ci, nullptr, &view_) != VK_SUCCESS) {
    view_ = VK_NULL_HANDLE;
    DILIGENT_ERROR(std::string("could not make a texel view of buffer '") + buffer_->GetDesc().Name + "'");
  }
  return view_;
}

// Tells whether the view fits a uniform or storage buffer descriptor. With a storage limit of 128
// MiB, a view of 256 MiB is refused here although it may still bind as a texel buffer.
bool BufferViewVkImpl::CheckBufferBinding(VkDescriptorType type) {
  const VkPhysicalDeviceLimits& limits = device_->properties().limits;
  const bool uniform = type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER || type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
  const Uint64 max_range = uniform ? limits.maxUniformBufferRange : limits.maxStorageBufferRange;
  const Uint64 alignment =
      std::max<Uint64>(1, uniform ? limits.minUniformBufferOffsetAlignment : limits.minStorageBufferOffsetAlignment);
  if (desc_.ByteWidth <= max_range && desc_.ByteOffset % alignment == 0) return true;
  // exchange returns the earlier value, so one caller logs even when several threads get here
  // together.
  if (!refusal_logged_.exchange(true))
    DILIGENT_ERROR(std::string("the device cannot bind the view of buffer '") + buffer_->GetDesc().Name + "' at " +
                   std::to_string(desc_.ByteOffset) + " of " + MiB(desc_.ByteWidth) + " as a " +
                   (uniform ? "uniform" : "storage") + " buffer: its limit is " + MiB(max_range) +
                   " at multiples of " + std::to_string(alignment) +
                   " bytes (a shader can read it as a texel buffer of 32-bit words instead)");
  return false;
}

BufferViewVkImpl::~BufferViewVkImpl() {
  if (view_) {
    VkDevice dev = device_->GetVkDevice();
    VkBufferView v = view_;
    device_->SafeRelease([dev, v] { vkDestroyBufferView(dev, v, nullptr); });
  }
  // Matches the constructor: a view that took a reference on the buffer gives it back, after its
  // own use of the buffer is over.
  if (!is_default_) buffer_->Release();
}

IBuffer* BufferViewVkImpl::GetBuffer() const { return buffer_; }

}  // namespace Diligent
