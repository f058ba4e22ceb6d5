// Test helper: a 2D texture of 4-byte texels made with its contents.
#pragma once
#include "Diligent/Vulkan.h"

namespace vulkan_test {

// `texels` holds width x height texels, row after row; null leaves the
// texture's contents undefined. Null when the device refused it.
inline Diligent::RefCntAutoPtr<Diligent::ITexture> MakeTexture(
    Diligent::IRenderDevice* device, Diligent::Uint32 width, Diligent::Uint32 height, const uint32_t* texels,
    Diligent::BIND_FLAGS bind = Diligent::BIND_SHADER_RESOURCE,
    Diligent::TEXTURE_FORMAT format = Diligent::TEX_FORMAT_RGBA8_UNORM) {
  using namespace Diligent;
  TextureDesc td;
  td.Name = "test texture";
  td.Type = RESOURCE_DIM_TEX_2D;
  td.Width = width;
  td.Height = height;
  td.Format = format;
  td.BindFlags = bind;
  TextureSubResData sub;
  sub.pData = texels;
  sub.Stride = Uint64{width} * 4;
  TextureData data;
  data.pSubResources = &sub;
  data.NumSubresources = 1;
  RefCntAutoPtr<ITexture> texture;
  device->CreateTexture(td, texels ? &data : nullptr, &texture);
  return texture;
}

}  // namespace vulkan_test
