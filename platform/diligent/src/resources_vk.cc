// Textures, their views, samplers, queries and the pipeline state cache.
#include <algorithm>

#include "context_vk.h"

namespace Diligent {

// ---------------------------------------------------------------- textures

TextureVkImpl::TextureVkImpl(RenderDeviceVkImpl* device, const TextureDesc& desc) : DeviceObjectVk(device, desc) {
  format_ = TexFormatToVkFormat(desc.Format);
  aspect_ = FormatAspect(desc.Format);
}

TextureVkImpl::TextureVkImpl(RenderDeviceVkImpl* device, const TextureDesc& desc, VkImage image)
    : DeviceObjectVk(device, desc), image_(image), owns_image_(false) {
  // Wraps an image made elsewhere: `owns_image_` is false, so the destructor leaves the image
  // alone. The aspect is color whatever the format, and default views are not made here.
  format_ = TexFormatToVkFormat(desc.Format);
  aspect_ = VK_IMAGE_ASPECT_COLOR_BIT;
}

// Lays the subresources out slice by slice, each slice with its mips from largest to smallest, and
// adds up sizes until the wanted one is reached. A 5x5 texture of 4 bytes per texel with 3 mips
// has rows of 20 bytes and 100 bytes in mip 0; mip 1 starts at 112, mip 2 at 128, and the total is
// 144.
Uint64 TextureVkImpl::StagingOffset(Uint32 mip, Uint32 slice, Uint64* row_pitch, Uint64* slice_pitch) const {
  Uint32 block = 1;
  Uint32 bytes = TexFormatBytes(desc_.Format, &block);
  Uint32 slices = desc_.Type == RESOURCE_DIM_TEX_3D ? 1 : desc_.ArraySize;
  Uint64 offset = 0;
  for (Uint32 s = 0; s < slices; ++s) {
    for (Uint32 m = 0; m < desc_.MipLevels; ++m) {
      Uint32 w = std::max(1u, desc_.Width >> m), h = std::max(1u, desc_.Height >> m);
      Uint32 d = desc_.Type == RESOURCE_DIM_TEX_3D ? std::max(1u, desc_.Depth >> m) : 1;
      // Sizes are counted in whole blocks, rounded up: a width of 6 with 4x4 blocks of 8 bytes
      // takes 2 blocks, so a row is 16 bytes. `h` then counts rows of blocks, not of texels.
      Uint64 row = Uint64((w + block - 1) / block) * bytes;
      Uint64 sp = row * ((h + block - 1) / block);
      if (s == slice && m == mip) {
        if (row_pitch) *row_pitch = row;
        if (slice_pitch) *slice_pitch = sp;
        return offset;
      }
      // Each subresource starts on a multiple of 16 bytes. The padding is in the offset alone; the
      // pitches handed out above are the tight ones.
      offset += (sp * d + 15) & ~Uint64(15);
    }
  }
  return offset;  // total size when asked past the end
}

// Settles the open fields of the description, then makes either a staging buffer or an image with
// its memory, default views and first contents. On failure, what was made so far stays in the
// members, and the destructor frees it when the caller releases the texture.
bool TextureVkImpl::Init(const TextureData* data) {
  if (format_ == VK_FORMAT_UNDEFINED || desc_.Width == 0) return false;
  // Zero mips asks for the full chain, one level more than the larger side can be halved: 256x64
  // gives 9. The result is stored in `desc_`, so later code sees the real count.
  if (desc_.MipLevels == 0) {
    Uint32 m = 1, s = std::max(desc_.Width, desc_.Height);
    while (s > 1) {
      s >>= 1;
      ++m;
    }
    desc_.MipLevels = m;
  }
  if (desc_.Height == 0) desc_.Height = 1;
  VkDevice dev = device_->GetVkDevice();
  if (desc_.Usage == USAGE_STAGING) {
    // A staging texture is linear memory the CPU maps; copies fill it.
    VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    // No subresource has these indices, so the call runs through to the total size. The mip count
    // and height must be settled by now, since the sum depends on both.
    bci.size = StagingOffset(desc_.MipLevels, desc_.ArraySize, nullptr, nullptr);
    bci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    if (vkCreateBuffer(dev, &bci, nullptr, &staging_buffer_) != VK_SUCCESS) return false;
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(dev, staging_buffer_, &req);
    // Cached memory is asked for first because it makes CPU reads fast; a device may not offer it
    // together with the other two properties, so the second try does without it.
    if (!device_->AllocateMemory(req,
                                 VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT |
                                     VK_MEMORY_PROPERTY_HOST_CACHED_BIT,
                                 MemoryKind::kLinear, block_) &&
        !device_->AllocateMemory(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                                 MemoryKind::kLinear, block_))
      return false;
    vkBindBufferMemory(dev, staging_buffer_, block_.memory, block_.offset);
    return true;
  }
  VkImageCreateInfo ici{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  switch (desc_.Type) {
    case RESOURCE_DIM_TEX_1D:
    case RESOURCE_DIM_TEX_1D_ARRAY: ici.imageType = VK_IMAGE_TYPE_1D; break;
    case RESOURCE_DIM_TEX_3D: ici.imageType = VK_IMAGE_TYPE_3D; break;
    default: ici.imageType = VK_IMAGE_TYPE_2D; break;
  }
  // A cube is a 2D image in Vulkan, and this flag is what allows cube views of it.
  if (desc_.Type == RESOURCE_DIM_TEX_CUBE || desc_.Type == RESOURCE_DIM_TEX_CUBE_ARRAY)
    ici.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
  // Typeless formats and views of another format of the same size.
  ici.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
  // Lets depth slices of a 3D image be viewed as 2D layers, which `TextureViewVkImpl::Init` does
  // for a 2D or 2D-array view of a 3D texture.
  if (ici.imageType == VK_IMAGE_TYPE_3D) ici.flags |= VK_IMAGE_CREATE_2D_ARRAY_COMPATIBLE_BIT;
  ici.format = format_;
  ici.extent = {desc_.Width, desc_.Height, ici.imageType == VK_IMAGE_TYPE_3D ? desc_.Depth : 1u};
  ici.mipLevels = desc_.MipLevels;
  // A 3D image has a single layer, its slices being in the extent's depth. For cubes `ArraySize`
  // is passed straight on, so it counts faces, 6 for one cube.
  ici.arrayLayers = ici.imageType == VK_IMAGE_TYPE_3D ? 1u : std::max(1u, desc_.ArraySize);
  // The sample count bits have the value of the count itself, so 4 samples become
  // `VK_SAMPLE_COUNT_4_BIT` by a cast.
  ici.samples = VkSampleCountFlagBits(std::max(1u, desc_.SampleCount));
  ici.tiling = VK_IMAGE_TILING_OPTIMAL;
  // Both transfer bits are set whatever the bind flags say, so the texture can be uploaded to and
  // copied.
  ici.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if (desc_.BindFlags & BIND_SHADER_RESOURCE) ici.usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if (desc_.BindFlags & BIND_RENDER_TARGET) ici.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  if (desc_.BindFlags & BIND_DEPTH_STENCIL) ici.usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  if (desc_.BindFlags & BIND_UNORDERED_ACCESS) ici.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
  if (desc_.BindFlags & BIND_INPUT_ATTACHMENT) ici.usage |= VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
  ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (vkCreateImage(dev, &ici, nullptr, &image_) != VK_SUCCESS) {
    image_ = VK_NULL_HANDLE;
    return false;
  }
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(dev, image_, &req);
  if (!device_->AllocateMemory(req, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, MemoryKind::kOptimal, block_)) return false;
  vkBindImageMemory(dev, image_, block_.memory, block_.offset);
  // The views come after the memory is bound, as Vulkan requires of an image before a view is made
  // of it.
  if (!CreateDefaultViews()) return false;
  if (data && data->pSubResources) {
    if (auto ctx = device_->LockImmediateContext()) {
      Uint32 slices = desc_.Type == RESOURCE_DIM_TEX_3D ? 1 : desc_.ArraySize;
      Uint32 i = 0;
      for (Uint32 s = 0; s < slices; ++s)
        for (Uint32 m = 0; m < desc_.MipLevels && i < data->NumSubresources; ++m, ++i) {
          Box box;
          box.MaxX = std::max(1u, desc_.Width >> m);
          box.MaxY = std::max(1u, desc_.Height >> m);
          box.MaxZ = desc_.Type == RESOURCE_DIM_TEX_3D ? std::max(1u, desc_.Depth >> m) : 1;
          ctx->UpdateTexture(this, m, s, box, data->pSubResources[i], RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                             RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        }
    }
  }
  return true;
}

bool TextureVkImpl::CreateDefaultViews() {
  auto make = [&](TEXTURE_VIEW_TYPE type) {
    TextureViewDesc vd;
    vd.ViewType = type;
    // A default view is owned by the texture through a `unique_ptr` and does not count it,
    // otherwise the texture would keep itself alive.
    auto v = std::make_unique<TextureViewVkImpl>(device_.RawPtr(), vd, this, true);
    if (!v->Init()) return false;
    default_views_[type] = std::move(v);
    return true;
  };
  // A view is made for each of these uses the bind flags name; for the others `GetDefaultView`
  // returns null.
  if ((desc_.BindFlags & BIND_SHADER_RESOURCE) && !make(TEXTURE_VIEW_SHADER_RESOURCE)) return false;
  if ((desc_.BindFlags & BIND_RENDER_TARGET) && !make(TEXTURE_VIEW_RENDER_TARGET)) return false;
  if ((desc_.BindFlags & BIND_DEPTH_STENCIL) && !make(TEXTURE_VIEW_DEPTH_STENCIL)) return false;
  if ((desc_.BindFlags & BIND_UNORDERED_ACCESS) && !make(TEXTURE_VIEW_UNORDERED_ACCESS)) return false;
  return true;
}

TextureVkImpl::~TextureVkImpl() {
  // The default views queue their image views for destruction as they go, so they are dropped
  // before the image is queued.
  for (auto& v : default_views_) v = nullptr;
  VkDevice dev = device_->GetVkDevice();
  RenderDeviceVkImpl* device = device_.RawPtr();
  VkImage image = owns_image_ ? image_ : VK_NULL_HANDLE;
  VkBuffer staging = staging_buffer_;
  MemoryBlock block = block_;
  if (!image && !staging && !block.memory) return;
  // The destruction waits in the device's queue because submitted work may still use the image.
  // The lambda holds copies of the handles and does not touch the texture, which is gone by the
  // time it runs. The memory is freed after the objects bound to it.
  device->SafeRelease([=]() mutable {
    if (image) vkDestroyImage(dev, image, nullptr);
    if (staging) vkDestroyBuffer(dev, staging, nullptr);
    device->FreeMemory(block);
  });
}

void TextureVkImpl::CreateView(const TextureViewDesc& vd, ITextureView** pp) {
  *pp = nullptr;
  // Unlike a default view, this one has a count of its own and holds a reference to the texture.
  auto* v = MakeObject<TextureViewVkImpl>(device_.RawPtr(), vd, this, false);
  if (!v->Init()) {
    v->Release();
    return;
  }
  *pp = v;
}

// The pointer is borrowed: no reference is added, and it is valid as long as the texture.
ITextureView* TextureVkImpl::GetDefaultView(TEXTURE_VIEW_TYPE t) {
  return t < TEXTURE_VIEW_NUM_VIEWS ? default_views_[t].get() : nullptr;
}

ReferenceCounterValueType TextureViewVkImpl::AddRef() {
  // A default view shares the texture's count, so a caller who holds the view holds the texture. A
  // count of its own reaching zero would delete an object the `unique_ptr` still owns.
  return is_default_ ? texture_->AddRef() : DeviceObjectVk::AddRef();
}

ReferenceCounterValueType TextureViewVkImpl::Release() {
  return is_default_ ? texture_->Release() : DeviceObjectVk::Release();
}

IReferenceCounters* TextureViewVkImpl::GetReferenceCounters() {
  return is_default_ ? texture_->GetReferenceCounters() : DeviceObjectVk::GetReferenceCounters();
}

TextureViewVkImpl::TextureViewVkImpl(RenderDeviceVkImpl* device, const TextureViewDesc& desc,
                                     TextureVkImpl* texture, bool is_default)
    : DeviceObjectVk(device, desc), texture_(texture), is_default_(is_default) {
  // Paired with the `Release` at the end of the destructor.
  if (!is_default_) texture_->AddRef();
}

bool TextureViewVkImpl::Init() {
  const TextureDesc& td = texture_->GetDesc();
  // Fills in what the caller left open and stores it in `desc_`, so the description read back is
  // the one in effect. A cube seen as a render target or depth buffer becomes a 2D array, its
  // faces being attached as layers.
  if (desc_.TextureDim == RESOURCE_DIM_UNDEFINED) {
    desc_.TextureDim = td.Type;
    if ((desc_.ViewType == TEXTURE_VIEW_RENDER_TARGET || desc_.ViewType == TEXTURE_VIEW_DEPTH_STENCIL) &&
        td.Type == RESOURCE_DIM_TEX_CUBE)
      desc_.TextureDim = RESOURCE_DIM_TEX_2D_ARRAY;
  }
  if (desc_.Format == TEX_FORMAT_UNKNOWN) desc_.Format = td.Format;
  // A typeless texture is viewed as its natural typed format.
  if (desc_.ViewType == TEXTURE_VIEW_SHADER_RESOURCE && desc_.Format == TEX_FORMAT_R32G8X24_TYPELESS)
    desc_.Format = TEX_FORMAT_R32_FLOAT_X8X24_TYPELESS;
  if (desc_.ViewType == TEXTURE_VIEW_SHADER_RESOURCE && desc_.Format == TEX_FORMAT_R24G8_TYPELESS)
    desc_.Format = TEX_FORMAT_R24_UNORM_X8_TYPELESS;
  // A shader view takes the mips from its first one to the last, the other kinds take one. With 10
  // mips and a first mip of 3 it gets 7; the `min` keeps the subtraction from wrapping below zero.
  if (desc_.NumMipLevels == 0)
    desc_.NumMipLevels = (desc_.ViewType == TEXTURE_VIEW_SHADER_RESOURCE)
                             ? td.MipLevels - std::min(desc_.MostDetailedMip, td.MipLevels)
                             : 1;
  // The layers of a 3D texture are its depth slices at the chosen mip: a depth of 32 at mip 2
  // leaves 8, and a first slice of 2 then gives 6 by default.
  Uint32 layers = td.Type == RESOURCE_DIM_TEX_3D ? std::max(1u, td.Depth >> desc_.MostDetailedMip) : td.ArraySize;
  if (desc_.NumArraySlices == 0) desc_.NumArraySlices = layers - std::min(desc_.FirstArraySlice, layers);
  // A staging texture has a buffer and no image, so it cannot be viewed.
  if (texture_->GetVkImage() == VK_NULL_HANDLE) return false;

  VkImageViewCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  ci.image = texture_->GetVkImage();
  switch (desc_.TextureDim) {
    case RESOURCE_DIM_TEX_1D: ci.viewType = VK_IMAGE_VIEW_TYPE_1D; break;
    case RESOURCE_DIM_TEX_1D_ARRAY: ci.viewType = VK_IMAGE_VIEW_TYPE_1D_ARRAY; break;
    case RESOURCE_DIM_TEX_2D_ARRAY: ci.viewType = VK_IMAGE_VIEW_TYPE_2D_ARRAY; break;
    case RESOURCE_DIM_TEX_3D: ci.viewType = VK_IMAGE_VIEW_TYPE_3D; break;
    case RESOURCE_DIM_TEX_CUBE: ci.viewType = VK_IMAGE_VIEW_TYPE_CUBE; break;
    case RESOURCE_DIM_TEX_CUBE_ARRAY: ci.viewType = VK_IMAGE_VIEW_TYPE_CUBE_ARRAY; break;
    default: ci.viewType = VK_IMAGE_VIEW_TYPE_2D; break;
  }
  // True when a 3D texture is viewed with another dimension. The slice range then selects depth
  // slices; a true 3D view must name layer 0 and a count of 1 and covers the whole depth.
  bool slices_of_3d = td.Type == RESOURCE_DIM_TEX_3D && desc_.TextureDim != RESOURCE_DIM_TEX_3D;
  ci.format = TexFormatToVkFormat(desc_.Format);
  ci.subresourceRange.aspectMask = FormatAspect(desc_.Format);
  // Depth-stencil attachments use both aspects; sampling views one.
  if (desc_.ViewType == TEXTURE_VIEW_DEPTH_STENCIL || desc_.ViewType == TEXTURE_VIEW_READ_ONLY_DEPTH_STENCIL)
    ci.subresourceRange.aspectMask = FormatAspect(td.Format);
  else if (ci.subresourceRange.aspectMask == (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT))
    ci.subresourceRange.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
  ci.subresourceRange.baseMipLevel = desc_.MostDetailedMip;
  ci.subresourceRange.levelCount = desc_.NumMipLevels;
  ci.subresourceRange.baseArrayLayer = td.Type == RESOURCE_DIM_TEX_3D && !slices_of_3d ? 0 : desc_.FirstArraySlice;
  ci.subresourceRange.layerCount = td.Type == RESOURCE_DIM_TEX_3D && !slices_of_3d ? 1 : desc_.NumArraySlices;
  // These view types take exactly one layer in Vulkan, while the default slice count above may be
  // the whole array: a 2D view of a 6-layer texture is cut to its first selected layer.
  if (ci.viewType == VK_IMAGE_VIEW_TYPE_2D || ci.viewType == VK_IMAGE_VIEW_TYPE_1D) ci.subresourceRange.layerCount = 1;
  if (desc_.ViewType == TEXTURE_VIEW_RENDER_TARGET && texture_->GetDesc().Format == TEX_FORMAT_A8_UNORM) {
  }
  // The image data of this format is read from the R component, so alpha is taken from there and
  // the color components read as zero.
  if (desc_.Format == TEX_FORMAT_A8_UNORM)
    ci.components = {VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_ZERO,
                     VK_COMPONENT_SWIZZLE_R};
  if (vkCreateImageView(device_->GetVkDevice(), &ci, nullptr, &view_) != VK_SUCCESS) {
    view_ = VK_NULL_HANDLE;
    return false;
  }
  return true;
}

// The size is that of the view's first mip, not of the texture: 256 wide at mip 2 is 64. It does
// not drop below 1, as small mips do not.
Uint32 TextureViewVkImpl::width() const { return std::max(1u, texture_->GetDesc().Width >> desc_.MostDetailedMip); }
Uint32 TextureViewVkImpl::height() const {
  return std::max(1u, texture_->GetDesc().Height >> desc_.MostDetailedMip);
}

TextureViewVkImpl::~TextureViewVkImpl() {
  if (view_) {
    VkDevice dev = device_->GetVkDevice();
    VkImageView v = view_;
    // Queued before the texture's reference is dropped below, since that may be the last one and
    // would queue the image itself; the view then comes ahead of its image.
    device_->SafeRelease([dev, v] { vkDestroyImageView(dev, v, nullptr); });
  }
  if (!is_default_) texture_->Release();
}

void RenderDeviceVkImpl::CreateTexture(const TextureDesc& desc, const TextureData* data, ITexture** pp) {
  *pp = nullptr;
  auto* t = MakeObject<TextureVkImpl>(this, desc);
  // `Init` may have changed the object's description, but the caller's `desc` is untouched. On
  // failure the release runs the destructor, which frees what `Init` had made.
  if (!t->Init(data)) {
    DILIGENT_ERROR(std::string("failed to create texture ") + (desc.Name ? desc.Name : ""));
    t->Release();
    return;
  }
  *pp = t;
}

// ---------------------------------------------------------------- samplers

namespace {
// Mirror once needs the device's samplerMirrorClampToEdge feature; without it
// the nearest mode, mirrored repeat, which agrees inside [-1, 2].
VkSamplerAddressMode AddressMode(TEXTURE_ADDRESS_MODE m, bool mirror_once) {
  switch (m) {
    case TEXTURE_ADDRESS_WRAP: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case TEXTURE_ADDRESS_MIRROR: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    case TEXTURE_ADDRESS_BORDER: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    case TEXTURE_ADDRESS_MIRROR_ONCE:
      return mirror_once ? VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE : VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    default: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  }
}
bool Linear(FILTER_TYPE f) {
  // Vulkan's core filters are just nearest and linear, so the anisotropic kinds count as linear
  // here and the anisotropy is switched on separately in the sampler's constructor.
  return f == FILTER_TYPE_LINEAR || f == FILTER_TYPE_ANISOTROPIC || f == FILTER_TYPE_COMPARISON_LINEAR ||
         f == FILTER_TYPE_COMPARISON_ANISOTROPIC || f == FILTER_TYPE_MINIMUM_LINEAR ||
         f == FILTER_TYPE_MAXIMUM_LINEAR;
}
}  // namespace

SamplerVkImpl::SamplerVkImpl(RenderDeviceVkImpl* device, const SamplerDesc& desc) : DeviceObjectVk(device, desc) {
  VkSamplerCreateInfo ci{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  ci.magFilter = Linear(desc.MagFilter) ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  ci.minFilter = Linear(desc.MinFilter) ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  ci.mipmapMode = Linear(desc.MipFilter) ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
  const bool mirror_once = device->mirror_clamp_to_edge();
  ci.addressModeU = AddressMode(desc.AddressU, mirror_once);
  ci.addressModeV = AddressMode(desc.AddressV, mirror_once);
  ci.addressModeW = AddressMode(desc.AddressW, mirror_once);
  ci.mipLodBias = desc.MipLODBias;
  // The minification filter alone decides on anisotropy. It also needs a maximum above 1 and the
  // device's support; otherwise the sampler falls back to plain linear filtering.
  bool aniso = desc.MinFilter == FILTER_TYPE_ANISOTROPIC || desc.MinFilter == FILTER_TYPE_COMPARISON_ANISOTROPIC;
  ci.anisotropyEnable = aniso && desc.MaxAnisotropy > 1 && device->anisotropy() ? VK_TRUE : VK_FALSE;
  // Kept between 1 and the device's limit: a request for 16 on a device that allows 8 gives 8.
  ci.maxAnisotropy = std::min<float>(float(std::max(1u, desc.MaxAnisotropy)),
                                     device->properties().limits.maxSamplerAnisotropy);
  // Relies on the comparison filters standing next to each other in the enum, from point to
  // anisotropic.
  bool cmp = desc.MinFilter >= FILTER_TYPE_COMPARISON_POINT && desc.MinFilter <= FILTER_TYPE_COMPARISON_ANISOTROPIC;
  ci.compareEnable = cmp ? VK_TRUE : VK_FALSE;
  ci.compareOp = ToVkCompareOp(desc.ComparisonFunc);
  ci.minLod = desc.MinLOD;
  ci.maxLod = desc.MaxLOD;
  // The border is picked from three fixed colors by two components, alpha and red. {1, 0, 0, 1}
  // gives opaque white, {0, 1, 1, 1} opaque black, and an alpha of 0.5 or less transparent black.
  ci.borderColor = desc.BorderColor[3] > 0.5f
                       ? (desc.BorderColor[0] > 0.5f ? VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE
                                                     : VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK)
                       : VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  ci.unnormalizedCoordinates = desc.UnnormalizedCoords ? VK_TRUE : VK_FALSE;
  // A constructor cannot return a failure, so a null handle stands for it and `CreateSampler`
  // checks for that.
  if (vkCreateSampler(device->GetVkDevice(), &ci, nullptr, &sampler_) != VK_SUCCESS) sampler_ = VK_NULL_HANDLE;
}

SamplerVkImpl::~SamplerVkImpl() {
  if (!sampler_) return;
  VkDevice dev = device_->GetVkDevice();
  VkSampler s = sampler_;
  // Submitted work may still sample through the handle, so it is destroyed through the device's
  // queue and captured by value.
  device_->SafeRelease([dev, s] { vkDestroySampler(dev, s, nullptr); });
}

void RenderDeviceVkImpl::CreateSampler(const SamplerDesc& desc, ISampler** pp) {
  *pp = nullptr;
  auto* s = MakeObject<SamplerVkImpl>(this, desc);
  if (!s->vk_sampler()) {
    s->Release();
    return;
  }
  *pp = s;
}

// ---------------------------------------------------------------- queries

QueryVkImpl::QueryVkImpl(RenderDeviceVkImpl* device, const QueryDesc& desc) : DeviceObjectVk(device, desc) {}

// Each query has a pool of its own. A duration is two timestamps, at slots 0 and 1; a type not
// handled here makes the creation fail.
bool QueryVkImpl::Init() {
  VkQueryPoolCreateInfo ci{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
  switch (desc_.Type) {
    case QUERY_TYPE_OCCLUSION:
    case QUERY_TYPE_BINARY_OCCLUSION:
      ci.queryType = VK_QUERY_TYPE_OCCLUSION;
      ci.queryCount = 1;
      break;
    case QUERY_TYPE_TIMESTAMP:
      ci.queryType = VK_QUERY_TYPE_TIMESTAMP;
      ci.queryCount = 1;
      break;
    case QUERY_TYPE_DURATION:
      ci.queryType = VK_QUERY_TYPE_TIMESTAMP;
      ci.queryCount = 2;
      break;
    default:
      return false;
  }
  return vkCreateQueryPool(device_->GetVkDevice(), &ci, nullptr, &pool_) == VK_SUCCESS;
}

QueryVkImpl::~QueryVkImpl() {
  if (!pool_) return;
  VkDevice dev = device_->GetVkDevice();
  VkQueryPool p = pool_;
  device_->SafeRelease([dev, p] { vkDestroyQueryPool(dev, p, nullptr); });
}

bool QueryVkImpl::GetData(void* data, Uint32 size, bool auto_invalidate) {
  // A result can be read only in state 2. Reading with `auto_invalidate` puts the state back to 0,
  // so a second read then returns false.
  if (state_ != 2) return false;
  // Results exist once the submission that ended the query has completed;
  // from then on waiting for them costs nothing (and some drivers, lavapipe
  // among them, hand out a stale zero without the wait flag).
  if (device_->CompletedSubmission() < end_submission_) return false;
  uint64_t values[2] = {};
  uint32_t count = desc_.Type == QUERY_TYPE_DURATION ? 2 : 1;
  VkResult r = vkGetQueryPoolResults(device_->GetVkDevice(), pool_, 0, count, sizeof(values), values,
                                     sizeof(uint64_t), VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
  if (r != VK_SUCCESS) return false;
  // `timestampPeriod` is the nanoseconds per tick, so this is ticks per second: a period of 10
  // gives 100,000,000. Counters and durations are handed out in ticks, to be divided by this
  // frequency.
  uint64_t freq = uint64_t(1e9 / double(device_->properties().limits.timestampPeriod));
  // `data` may be null to ask just whether the result is ready.
  if (data) {
    switch (desc_.Type) {
      case QUERY_TYPE_OCCLUSION:
        if (size >= sizeof(QueryDataOcclusion)) static_cast<QueryDataOcclusion*>(data)->NumSamples = values[0];
        break;
      case QUERY_TYPE_BINARY_OCCLUSION:
        if (size >= sizeof(QueryDataBinaryOcclusion))
          static_cast<QueryDataBinaryOcclusion*>(data)->AnySamplePassed = values[0] != 0;
        break;
      case QUERY_TYPE_TIMESTAMP:
        if (size >= sizeof(QueryDataTimestamp)) {
          static_cast<QueryDataTimestamp*>(data)->Counter = values[0];
          static_cast<QueryDataTimestamp*>(data)->Frequency = freq;
        }
        break;
      case QUERY_TYPE_DURATION:
        if (size >= sizeof(QueryDataDuration)) {
          // A second timestamp below the first gives 0 instead of a huge unsigned difference.
          static_cast<QueryDataDuration*>(data)->Duration = values[1] >= values[0] ? values[1] - values[0] : 0;
          static_cast<QueryDataDuration*>(data)->Frequency = freq;
        }
        break;
      default:
        break;
    }
  }
  if (auto_invalidate) state_ = 0;
  return true;
}

void RenderDeviceVkImpl::CreateQuery(const QueryDesc& desc, IQuery** pp) {
  *pp = nullptr;
  auto* q = MakeObject<QueryVkImpl>(this, desc);
  if (!q->Init()) {
    q->Release();
    return;
  }
  *pp = q;
}

// ---------------------------------------------------------------- pipeline state cache

PipelineStateCacheVkImpl::PipelineStateCacheVkImpl(RenderDeviceVkImpl* device, const PipelineStateCacheCreateInfo& ci)
    : DeviceObjectVk(device, ci.Desc) {
  VkPipelineCacheCreateInfo pci{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
  // The size is zeroed when there is no data, since Vulkan requires a valid pointer for a size
  // above zero.
  pci.initialDataSize = ci.pCacheData ? ci.CacheDataSize : 0;
  pci.pInitialData = ci.pCacheData;
  // A driver refuses data it does not recognise by ignoring it; if it still
  // fails, start empty.
  if (vkCreatePipelineCache(device->GetVkDevice(), &pci, nullptr, &cache_) != VK_SUCCESS) {
    pci.initialDataSize = 0;
    pci.pInitialData = nullptr;
    if (vkCreatePipelineCache(device->GetVkDevice(), &pci, nullptr, &cache_) != VK_SUCCESS) cache_ = VK_NULL_HANDLE;
  }
}

PipelineStateCacheVkImpl::~PipelineStateCacheVkImpl() {
  if (!cache_) return;
  VkDevice dev = device_->GetVkDevice();
  VkPipelineCache c = cache_;
  device_->SafeRelease([dev, c] { vkDestroyPipelineCache(dev, c, nullptr); });
}

void PipelineStateCacheVkImpl::GetData(IDataBlob** pp) {
  *pp = nullptr;
  size_t size = 0;
  // With a null buffer the call reports the size needed; the second call fills a blob of that
  // size.
  if (vkGetPipelineCacheData(device_->GetVkDevice(), cache_, &size, nullptr) != VK_SUCCESS) return;
  auto* blob = MakeObject<DataBlobImpl>(size);
  // A cache that grew between the two calls makes this one return `VK_INCOMPLETE`, which counts as
  // a failure here: the caller gets null, not a cut-off copy.
  if (vkGetPipelineCacheData(device_->GetVkDevice(), cache_, &size, blob->GetDataPtr(0)) != VK_SUCCESS) {
    blob->Release();
    return;
  }
  // The second call sets `size` to the bytes it wrote, which may be fewer than asked for, so the
  // blob is trimmed to them.
  blob->Resize(size);
  *pp = blob;
}

void RenderDeviceVkImpl::CreatePipelineStateCache(const PipelineStateCacheCreateInfo& ci, IPipelineStateCache** pp) {
  *pp = nullptr;
  auto* c = MakeObject<PipelineStateCacheVkImpl>(this, ci);
  // A null handle means that creation failed even with an empty cache.
  if (!c->vk_cache()) {
    c->Release();
    return;
  }
  *pp = c;
}

}  // namespace Diligent
