/*
 * Moves pixels between the tests and a Vulkan device. Textures are created from tightly packed
 * data or a colour function, drawn to by the code under test, then copied to a staging texture and
 * turned into float pixels, which tests compare by tolerance or save as PNG. The texture helpers
 * share the fixture's device and context, so SetUp has to run first. The refusing device stands in
 * front of that same device, makes chosen creations fail by name and counts the refusals. Log
 * capture starts before the base fixture's set-up and ends before its tear-down.
 */
#include "post_fixture.h"

#include <stb_image_write.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace post_test {

using namespace Diligent;

// Moves the exponent from a bias of 15 to one of 127 and the mantissa up by 13 bits: 0x3C00 has
// exponent 15, which becomes 127, so the result is 1.0.
float HalfToFloat(uint16_t h) {
  const uint32_t sign = uint32_t(h & 0x8000) << 16;
  uint32_t exponent = (h >> 10) & 0x1F;
  uint32_t mantissa = h & 0x3FF;
  uint32_t bits;
  if (exponent == 0) {
    if (mantissa == 0) {
      bits = sign;
    } else {
      // A subnormal half has no implicit leading one, while the same value as a float is normal.
      // The loop shifts until the top bit reaches 0x400: 0x0001 takes ten shifts, so e ends at 9
      // and the exponent field is 103, which is 2^-24.
      int e = -1;
      do {
        ++e;
        mantissa <<= 1;
      } while ((mantissa & 0x400) == 0);
      bits = sign | uint32_t(127 - 15 - e) << 23 | (mantissa & 0x3FF) << 13;
    }
  } else if (exponent == 31) {
    bits = sign | 0x7F800000u | mantissa << 13;
  } else {
    bits = sign | (exponent + 127 - 15) << 23 | mantissa << 13;
  }
  return std::bit_cast<float>(bits);
}

uint16_t FloatToHalf(float f) {
  const uint32_t u = std::bit_cast<uint32_t>(f);
  const uint16_t sign = uint16_t((u >> 16) & 0x8000);
  const int32_t exponent = int32_t((u >> 23) & 0xFF) - 127 + 15;
  uint32_t mantissa = u & 0x7FFFFF;
  // Values below 2^-14 become a zero with their sign, and no subnormal halves are produced. From
  // 65536 up, and for NaN, the next line returns infinity.
  if (exponent <= 0) return sign;
  if (exponent >= 31) return uint16_t(sign | 0x7C00);
  // Round to nearest even.
  uint32_t half = uint32_t(exponent) << 10 | mantissa >> 13;
  const uint32_t rest = mantissa & 0x1FFF;
  // 0x1000 is the halfway point of the 13 dropped bits. Adding one may carry out of the mantissa
  // into the exponent, which is still the right result: 65520 goes from 0x7BFF to 0x7C00,
  // infinity.
  if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) ++half;
  return uint16_t(sign | half);
}

bool WritePng(const std::string& name, const Picture& picture) {
  const std::filesystem::path folder = std::filesystem::path(FSV_BINARY_DIR) / "test-artifacts" / "renderer";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::vector<uint8_t> bytes(size_t(picture.width) * picture.height * 4);
  // Clamped first, since a rounded value above 255 would wrap round in the byte: 256 would become
  // 0. An input of 0.5 gives 127.5, rounded to 128.
  auto to8 = [](float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
  for (size_t i = 0; i < picture.pixels.size(); ++i) {
    bytes[i * 4 + 0] = to8(picture.pixels[i].r);
    bytes[i * 4 + 1] = to8(picture.pixels[i].g);
    bytes[i * 4 + 2] = to8(picture.pixels[i].b);
    bytes[i * 4 + 3] = to8(picture.pixels[i].a);
  }
  const std::string file = (folder / (name + ".png")).string();
  return stbi_write_png(file.c_str(), int(picture.width), int(picture.height), 4, bytes.data(),
                        int(picture.width * 4)) != 0;
}

int CountLogged(const std::string& line) {
  int n = 0;
  for (const auto& l : rex::log::CapturedLines())
    if (l == line) ++n;
  return n;
}

bool LoggedContaining(const std::string& needle) { return rex::log::CapturedContains(needle); }

// Red is the lowest byte, which on a little-endian machine is also the first in memory, so
// ReadBack can pass RGBA8 texels loaded as one integer. 0x8000FF00 gives {0, 1, 0, 0.502}.
Rgba Unpack(uint32_t abgr) {
  return {float(abgr & 0xFF) / 255.0f, float((abgr >> 8) & 0xFF) / 255.0f, float((abgr >> 16) & 0xFF) / 255.0f,
          float(abgr >> 24) / 255.0f};
}

::testing::AssertionResult Near(const Rgba& a, const Rgba& e, float tolerance) {
  // With a tolerance of 0 the values must be equal, and a NaN fails at any tolerance because its
  // comparisons are false.
  if (std::fabs(a.r - e.r) <= tolerance && std::fabs(a.g - e.g) <= tolerance && std::fabs(a.b - e.b) <= tolerance &&
      std::fabs(a.a - e.a) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got (" << a.r << ", " << a.g << ", " << a.b << ", " << a.a
                                       << "), expected (" << e.r << ", " << e.g << ", " << e.b << ", " << e.a
                                       << ") within " << tolerance;
}

void RefusingDevice::QueryInterface(const INTERFACE_ID& iid, IObject** out) {
  *out = nullptr;
  // Other interfaces yield null instead of being asked of the real device. The reference added
  // here belongs to the caller.
  if (iid == IID_RenderDevice || iid == IID_Unknown) {
    AddRef();
    *out = this;
  }
}

void RefusingDevice::CreateTexture(const TextureDesc& d, const TextureData* data, ITexture** out) {
  // An unset predicate refuses nothing. A missing name becomes an empty string, because a
  // std::string must not be built from null. The caller sees a null object, as after a failed
  // creation.
  if (refuse_texture && refuse_texture(d.Name ? d.Name : "")) {
    *out = nullptr;
    ++refused;
    return;
  }
  real_->CreateTexture(d, data, out);
}

void RefusingDevice::CreateGraphicsPipelineState(const GraphicsPipelineStateCreateInfo& ci, IPipelineState** out) {
  if (refuse_pipeline && refuse_pipeline(ci.PSODesc.Name ? ci.PSODesc.Name : "")) {
    *out = nullptr;
    ++refused;
    return;
  }
  real_->CreateGraphicsPipelineState(ci, out);
}

// Shares the predicate and the counter with the graphics pipelines, so a test tells the two kinds
// apart by name alone.
void RefusingDevice::CreateComputePipelineState(const ComputePipelineStateCreateInfo& ci, IPipelineState** out) {
  if (refuse_pipeline && refuse_pipeline(ci.PSODesc.Name ? ci.PSODesc.Name : "")) {
    *out = nullptr;
    ++refused;
    return;
  }
  real_->CreateComputePipelineState(ci, out);
}

RefCntAutoPtr<RefusingDevice> PostTest::MakeRefusingDevice() {
  return RefCntAutoPtr<RefusingDevice>(new RefusingDevice(device_));
}

void PostTest::SetUp() {
  rex::RegisterLogCategory("core");
  rex::log::BeginCapture();
  VulkanTest::SetUp();
}

void PostTest::TearDown() {
  rex::log::EndCapture();
  VulkanTest::TearDown();
}

RefCntAutoPtr<ITexture> PostTest::MakeTexture(uint32_t width, uint32_t height, TEXTURE_FORMAT format,
                                              const void* data, BIND_FLAGS bind, const char* name, uint32_t samples) {
  TextureDesc desc;
  desc.Name = name;
  desc.Type = RESOURCE_DIM_TEX_2D;
  desc.Width = width;
  desc.Height = height;
  desc.Format = format;
  desc.BindFlags = bind;
  desc.SampleCount = samples;
  desc.Usage = USAGE_DEFAULT;
  TextureSubResData sub;
  sub.pData = data;
  sub.Stride = uint64_t(width) * TexFormatBytes(format);
  TextureData init;
  init.pSubResources = &sub;
  init.NumSubresources = 1;
  RefCntAutoPtr<ITexture> texture;
  device_->CreateTexture(desc, data ? &init : nullptr, &texture);
  return texture;
}

RefCntAutoPtr<ITexture> PostTest::MakeRgba8(uint32_t width, uint32_t height,
                                            const std::function<uint32_t(uint32_t, uint32_t)>& colour,
                                            BIND_FLAGS bind) {
  std::vector<uint32_t> texels(size_t(width) * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) texels[size_t(y) * width + x] = colour(x, y);
  return MakeTexture(width, height, TEX_FORMAT_RGBA8_UNORM, texels.data(), bind, "test picture");
}

RefCntAutoPtr<ITexture> PostTest::MakeTarget(uint32_t width, uint32_t height, TEXTURE_FORMAT format,
                                             uint32_t samples) {
  return MakeTexture(width, height, format, nullptr, BIND_RENDER_TARGET | BIND_SHADER_RESOURCE, "test target",
                     samples);
}

void PostTest::Clear(ITexture* texture, float r, float g, float b, float a) {
  const float c[4] = {r, g, b, a};
  context_->ClearRenderTarget(texture->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), c,
                              RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
}

// Returns an empty picture of 0 x 0 pixels for a null texture, or when the staging texture or the
// mapping fails. The staging copy is single-sampled, so the source has to be as well.
Picture PostTest::ReadBack(ITexture* texture) {
  Picture out;
  if (!texture) return out;
  const TextureDesc& src = texture->GetDesc();
  TextureDesc desc;
  desc.Name = "test read-back";
  desc.Type = RESOURCE_DIM_TEX_2D;
  desc.Width = src.Width;
  desc.Height = src.Height;
  desc.Format = src.Format;
  desc.Usage = USAGE_STAGING;
  desc.CPUAccessFlags = CPU_ACCESS_READ;
  RefCntAutoPtr<ITexture> staging;
  device_->CreateTexture(desc, nullptr, &staging);
  if (!staging) return out;
  CopyTextureAttribs copy;
  copy.pSrcTexture = texture;
  copy.SrcTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
  copy.pDstTexture = staging;
  copy.DstTextureTransitionMode = RESOURCE_STATE_TRANSITION_MODE_TRANSITION;
  context_->CopyTexture(copy);
  // The copy has to be finished here, since the map below is told not to wait.
  context_->WaitForIdle();
  MappedTextureSubresource m;
  context_->MapTextureSubresource(staging, 0, 0, MAP_READ, MAP_FLAG_DO_NOT_WAIT, nullptr, m);
  if (!m.pData) return out;
  out.width = src.Width;
  out.height = src.Height;
  out.pixels.resize(size_t(src.Width) * src.Height);
  for (uint32_t y = 0; y < src.Height; ++y) {
    // The mapped rows may be padded, so the step is the reported stride and not width times texel
    // size.
    const uint8_t* row = static_cast<const uint8_t*>(m.pData) + y * m.Stride;
    for (uint32_t x = 0; x < src.Width; ++x) {
      Rgba& p = out.pixels[size_t(y) * src.Width + x];
      switch (src.Format) {
        case TEX_FORMAT_RGBA8_UNORM:
        case TEX_FORMAT_RGBA8_UNORM_SRGB: {
          uint32_t v;
          std::memcpy(&v, row + x * 4, 4);
          p = Unpack(v);
          break;
        }
        case TEX_FORMAT_BGRA8_UNORM: {
          uint32_t v;
          std::memcpy(&v, row + x * 4, 4);
          p = Unpack(v);
          // Blue comes first in memory, so Unpack has put it into r.
          std::swap(p.r, p.b);
          break;
        }
        case TEX_FORMAT_RGBA16_FLOAT: {
          uint16_t h[4];
          std::memcpy(h, row + x * 8, 8);
          p = {HalfToFloat(h[0]), HalfToFloat(h[1]), HalfToFloat(h[2]), HalfToFloat(h[3])};
          break;
        }
        case TEX_FORMAT_RGBA32_FLOAT: {
          float f[4];
          std::memcpy(f, row + x * 16, 16);
          p = {f[0], f[1], f[2], f[3]};
          break;
        }
        case TEX_FORMAT_R32_FLOAT:
        case TEX_FORMAT_D32_FLOAT: {
          float f;
          std::memcpy(&f, row + x * 4, 4);
          // A single channel goes into red, with alpha 1, so a depth d is compared as {d, 0, 0,
          // 1}.
          p = {f, 0, 0, 1};
          break;
        }
        case TEX_FORMAT_RG8_UNORM:
          p = {row[x * 2] / 255.0f, row[x * 2 + 1] / 255.0f, 0, 1};
          break;
        default:
          break;
      }
    }
  }
  context_->UnmapTextureSubresource(staging, 0, 0);
  return out;
}

}  // namespace post_test
