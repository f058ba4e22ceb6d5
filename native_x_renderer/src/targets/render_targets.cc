/*
 * Keeps the host textures that stand in for guest colour and depth surfaces, made on demand and
 * found again by kind and surface description. Get tries a small cache, then the targets_ map, and
 * lets Create fill a new entry on a miss; the other lookups only search existing entries.
 * Initialize has to run first, because Create relies on the formats, scales and limits it sets.
 * FreeUnused advances use_counter_, the clock behind last_use, and erases targets that have gone
 * unused for long.
 */
#include "targets/render_targets.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "Diligent/GraphicsAccessories.h"
#include "Diligent/Vulkan.h"
#include "rex/logging.h"

namespace native_x_renderer {

using namespace Diligent;

namespace {

// Colour host formats by format class; unknown: not supported.
TEXTURE_FORMAT ColorHostFormat(uint32_t format_class) {
  // Formats 10 and 12 do not arrive from Create, as SurfaceFormatClass has turned them into 2 and
  // 3. Classes 0 to 2 share a host format but stay separate targets, since the class is in the
  // key.
  switch (format_class) {
    case 0:  // k_8_8_8_8
    case 1:  // k_8_8_8_8_GAMMA
    case 2:  // k_2_10_10_10 (and 10)
      return TEX_FORMAT_RGBA8_UNORM;
    case 3:  // k_2_10_10_10_FLOAT (and 12)
      return TEX_FORMAT_RGBA16_FLOAT;
    case 4:  // k_16_16
      return TEX_FORMAT_RG16_SNORM;
    case 5:  // k_16_16_16_16
      return TEX_FORMAT_RGBA16_SNORM;
    case 6:  // k_16_16_FLOAT
      return TEX_FORMAT_RG16_FLOAT;
    case 7:  // k_16_16_16_16_FLOAT
      return TEX_FORMAT_RGBA16_FLOAT;
    case 14:  // k_32_FLOAT
      return TEX_FORMAT_R32_FLOAT;
    case 15:  // k_32_32_FLOAT
      return TEX_FORMAT_RG32_FLOAT;
    default:
      return TEX_FORMAT_UNKNOWN;
  }
}

const char* KindSuffix(uint32_t kind) {
  switch (kind) {
    case kTargetReduced: return " reduced";
    case kTargetShadow: return " shadow";
    case kTargetNative: return " native";
    default: return "";
  }
}

}  // namespace

// Lets colour formats 10 and 2, or 12 and 3, share a target when the rest of the key matches.
// Depth formats are numbered separately and pass unchanged.
uint32_t SurfaceFormatClass(const GuestSurface& s) {
  const uint32_t format = SurfaceFormat(s);
  if (!s.depth) {
    if (format == 10) return 2;  // k_2_10_10_10_AS_10_10_10_10
    if (format == 12) return 3;  // k_2_10_10_10_FLOAT_AS_16_16_16_16
  }
  return format;
}

// The guest object is not in the key, so two objects with the same description get one target.
SurfaceKey::SurfaceKey(const GuestSurface& s)
    : height(s.height),
      width(s.width),
      format_class(SurfaceFormatClass(s)),
      msaa(SurfaceMsaa(s)),
      pitch(SurfacePitch(s)),
      edram_base(SurfaceEdramBase(s)),
      depth(s.depth ? 1u : 0u) {}

// Both flags are needed because Create binds depth targets for drawing and for shader reads.
bool DepthStencilD24S8Supported(IRenderDevice* device) {
  if (!device) return false;
  const TextureFormatInfoExt& info = device->GetTextureFormatInfoExt(TEX_FORMAT_D24_UNORM_S8_UINT);
  return (info.BindFlags & BIND_DEPTH_STENCIL) && (info.BindFlags & BIND_SHADER_RESOURCE);
}

// Sums the mips of one slice, then multiplies by slices and samples. A 1280x720 RGBA8 target with
// one mip gives 1280 * 720 * 4 = 3,686,400 bytes.
uint64_t TextureBytes(const TextureDesc& desc) {
  uint64_t bytes = 0;
  for (uint32_t mip = 0; mip < std::max(1u, desc.MipLevels); ++mip) bytes += GetMipLevelProperties(desc, mip).MipSize;
  switch (desc.Type) {
    case RESOURCE_DIM_TEX_1D_ARRAY:
    case RESOURCE_DIM_TEX_2D_ARRAY:
    case RESOURCE_DIM_TEX_CUBE:
    case RESOURCE_DIM_TEX_CUBE_ARRAY:
      bytes *= desc.ArraySize;
      break;
    default:
      break;
  }
  return bytes * std::max(1u, desc.SampleCount);
}

TextureLimits DeviceTextureLimits(IRenderDevice* device) {
  TextureLimits limits;
  RefCntAutoPtr<IRenderDeviceVk> vk(device, IID_RenderDeviceVk);
  if (!vk || !vk->GetVkPhysicalDevice()) return limits;
  VkPhysicalDeviceProperties properties{};
  vkGetPhysicalDeviceProperties(vk->GetVkPhysicalDevice(), &properties);
  limits.max_dimension = std::max(1u, properties.limits.maxImageDimension2D);
  limits.max_array_slices = std::max(1u, properties.limits.maxImageArrayLayers);
  return limits;
}

// Guest size 5 at scale 0.5 gives floor(2.5 + 0.5) = 3; guest size 0 gives 0, raised to 1. The
// upper clamp precedes the cast because converting a double beyond the uint32_t range is
// undefined.
uint32_t ScaledHostSize(uint32_t guest, float scale, uint32_t device_max) {
  const double size = std::floor(static_cast<double>(scale) * std::min(guest, kGuestSurfaceMaxDimension) + 0.5);
  // A NaN scale fails both comparisons and gives 1.
  if (!(size >= 1.0)) return 1;
  return static_cast<uint32_t>(std::min(size, static_cast<double>(std::max(1u, device_max))));
}

// Resets the reduced and shadow scales to the main one, so other values must be set afterwards.
// Existing targets keep the scale and format they were made with.
void RenderTargets::Initialize(IRenderDevice* render_device, float scale_x, float scale_y) {
  device = render_device;
  render_scale[0] = reduced_scale[0] = shadow_scale[0] = scale_x;
  render_scale[1] = reduced_scale[1] = shadow_scale[1] = scale_y;
  d24s8 = DepthStencilD24S8Supported(device);
  limits_ = DeviceTextureLimits(device);
  if (!d24s8) {
    CORE_LOG_INFO(
        "[native_x_renderer] the device has no D24_UNORM_S8_UINT depth targets: the guest's D24S8 depth is "
        "D32_FLOAT_S8X24_UINT (D103)");
  }
}

const float* RenderTargets::ScaleOf(uint32_t kind) const {
  static const float kNative[2] = {1.0f, 1.0f};
  switch (kind) {
    case kTargetReduced: return reduced_scale;
    case kTargetShadow: return shadow_scale;
    case kTargetNative: return kNative;
    default: return render_scale;
  }
}

// Renews last_use so that a target in use does not age out. The returned pointer leads into
// targets_ and is valid until FreeUnused erases the entry.
RenderTarget* RenderTargets::Get(const GuestSurface& surface, uint32_t kind) {
  if (surface.object == 0) return nullptr;
  const Key key{kind, SurfaceKey(surface)};
  for (CacheSlot& slot : cache_) {
    if (slot.target && slot.key == key) {
      slot.target->last_use = use_counter_;
      return slot.target;
    }
  }
  auto it = targets_.find(key);
  if (it != targets_.end()) {
    RenderTarget& t = it->second;
    t.last_use = use_counter_;
    if (!t.texture) return nullptr;
    cache_[next_slot_] = {key, &t};
    // Slots are replaced in turn, 0 to 3 and round again, regardless of their last use.
    next_slot_ = (next_slot_ + 1) % 4;
    return &t;
  }
  // The node stays, empty, when the target cannot be made: later requests
  // for the key return null without a message. The cache fills on hits only.
  RenderTarget& t = targets_[key];
  t.last_use = use_counter_;
  return Create(key, surface, t);
}

// Writes to `t` only once the texture exists, so after a failure t.texture stays null, which is
// what the lookups test.
RenderTarget* RenderTargets::Create(const Key& key, const GuestSurface& surface, RenderTarget& t) {
  const bool depth = surface.depth != 0;
  const uint32_t format_class = key.surface.format_class;
  TEXTURE_FORMAT format;
  if (depth) {
    // Class 1 is floating-point depth and takes the 32-bit format even where D24 is supported.
    format = format_class == 1 || !d24s8 ? TEX_FORMAT_D32_FLOAT_S8X24_UINT : TEX_FORMAT_D24_UNORM_S8_UINT;
  } else {
    format = ColorHostFormat(format_class);
    if (format == TEX_FORMAT_UNKNOWN) {
      CORE_LOG_WARN("[native_x_renderer] render target format {} not supported", format_class);
      return nullptr;
    }
  }
  const std::string name = fmt::format("RizoreZAzazided {}{}x{} base {}{}", depth ? "depth " : "color ", surface.width,
                                       surface.height, key.surface.edram_base, KindSuffix(key.kind));
  const float* scale = ScaleOf(key.kind);
  const uint32_t host_width = ScaledHostSize(surface.width, scale[0], limits_.max_dimension);
  const uint32_t host_height = ScaledHostSize(surface.height, scale[1], limits_.max_dimension);

  TextureDesc desc;
  desc.Name = name.c_str();
  desc.Type = RESOURCE_DIM_TEX_2D;
  desc.Width = host_width;
  desc.Height = host_height;
  desc.ArraySize = 1;
  desc.Format = format;
  desc.MipLevels = 1;
  // The guest's MSAA mode is not reproduced; it remains in the key and the log.
  desc.SampleCount = 1;
  desc.BindFlags = (depth ? BIND_DEPTH_STENCIL : BIND_RENDER_TARGET) | BIND_SHADER_RESOURCE;
  desc.Usage = USAGE_DEFAULT;
  desc.ClearValue.Format = TEX_FORMAT_UNKNOWN;
  desc.ClearValue.DepthStencil.Depth = 1.0f;
  desc.ClearValue.DepthStencil.Stencil = 0;
  desc.ImmediateContextMask = 1;
  RefCntAutoPtr<ITexture> texture;
  if (device) device->CreateTexture(desc, nullptr, &texture);
  if (!texture) {
    CORE_LOG_ERROR("[native_x_renderer] could not create the render target {}", name);
    return nullptr;
  }
  t.texture = texture;
  t.target_view = texture->GetDefaultView(depth ? TEXTURE_VIEW_DEPTH_STENCIL : TEXTURE_VIEW_RENDER_TARGET);
  t.shader_resource_view = texture->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
  if (depth) {
    // The default shader view of a depth-stencil texture reads depth, so stencil needs its own
    // view in a matching format.
    TextureViewDesc view;
    view.Name = "RizoreZAzazided stencil view";
    view.ViewType = TEXTURE_VIEW_SHADER_RESOURCE;
    view.Format = format == TEX_FORMAT_D32_FLOAT_S8X24_UINT ? TEX_FORMAT_X32_TYPELESS_G8X24_UINT
                                                            : TEX_FORMAT_X24_TYPELESS_G8_UINT;
    texture->CreateView(view, &t.stencil_view);
  }
  t.host_width = host_width;
  t.host_height = host_height;
  t.samples = 1;
  t.guest_width = surface.width;
  t.guest_height = surface.height;
  t.host_format = static_cast<uint16_t>(format);
  t.depth = depth;
  // Follows the guest format: D24S8 depth held in a D32 texture still has this false.
  t.float_depth = depth && format_class == 1;
  t.reduced = key.kind == kTargetReduced;
  t.shadow = key.kind == kTargetShadow;
  t.native = key.kind == kTargetNative;
  // Copied because ScaleOf returns a pointer to the current settings, which may change later.
  t.scale[0] = scale[0];
  t.scale[1] = scale[1];
  CORE_LOG_INFO("[native_x_renderer] new render target: {} (pitch {}, {}x MSAA in the guest, guest format {}; {}x{} on "
                "the host)",
                name, key.surface.pitch, 1u << key.surface.msaa, format_class, host_width, host_height);
  return &t;
}

// Does not renew last_use, so calling this alone does not keep a target from being freed.
RenderTarget* RenderTargets::Find(const GuestSurface& surface, uint32_t kind) {
  if (surface.object == 0) return nullptr;
  auto it = targets_.find(Key{kind, SurfaceKey(surface)});
  if (it == targets_.end() || !it->second.texture) return nullptr;
  return &it->second;
}

// Looks for a single-sample target over the same EDRAM, where an MSAA surface's samples appear as
// extra pixels: mode 1 doubles the height, higher modes both sides. A 4x surface of pitch 640
// matches a target of pitch 640 * 2 = 1280. Both factors are set even when nothing matches, but
// not when the surface is absent or has no MSAA.
RenderTarget* RenderTargets::FindAliasedMsaa(const GuestSurface& surface, uint32_t& horizontal, uint32_t& vertical) {
  const uint32_t msaa = SurfaceMsaa(surface);
  if (surface.object == 0 || msaa == 0) return nullptr;
  horizontal = msaa == 1 ? 1 : 2;
  vertical = 2;
  const SurfaceKey wanted(surface);
  RenderTarget* best = nullptr;
  for (auto& [key, t] : targets_) {
    if (!t.texture || key.kind == kTargetShadow) continue;
    const SurfaceKey& k = key.surface;
    if (k.depth != wanted.depth || k.edram_base != wanted.edram_base || k.format_class != wanted.format_class ||
        k.msaa != 0 || k.pitch != wanted.pitch * horizontal)
      continue;
    // The latest write wins, as it left the newest contents; on a tie the first one met stays.
    if (!best || t.write_stamp > best->write_stamp) best = &t;
  }
  if (best) best->last_use = use_counter_;
  return best;
}

// Finds the latest-written class 0 colour target at a depth surface's base and pitch, both without
// MSAA. A write_stamp equal to `after` is rejected, so only later writes count. Does not renew
// last_use.
RenderTarget* RenderTargets::FindColorForDepth(const GuestSurface& surface, uint32_t kind, uint64_t after) {
  if (surface.object == 0 || !surface.depth || SurfaceMsaa(surface) != 0) return nullptr;
  const uint32_t base = SurfaceEdramBase(surface), pitch = SurfacePitch(surface);
  RenderTarget* best = nullptr;
  for (auto& [key, t] : targets_) {
    const SurfaceKey& k = key.surface;
    if (key.kind != kind || k.depth || k.edram_base != base || k.pitch != pitch || k.msaa != 0 ||
        k.format_class != 0 || !t.texture || t.write_stamp <= after)
      continue;
    if (!best || t.write_stamp > best->write_stamp) best = &t;
  }
  return best;
}

uint64_t RenderTargets::MemoryBytes() const {
  uint64_t bytes = 0;
  for (const auto& [key, t] : targets_) {
    if (t.texture) bytes += TextureBytes(t.texture->GetDesc());
  }
  return bytes;
}

size_t RenderTargets::count() const {
  size_t n = 0;
  for (const auto& [key, t] : targets_) n += t.texture ? 1 : 0;
  return n;
}

// Age is counted in calls, and only each 600th call sweeps. With max_age 1000, a target last used
// at 100 survives the sweep at 600 (age 500) and goes at 1200 (age 1100).
RenderTargets::Freed RenderTargets::FreeUnused(uint64_t max_age) {
  Freed freed;
  ++use_counter_;
  if (use_counter_ % 600 != 0) return freed;
  for (auto it = targets_.begin(); it != targets_.end();) {
    RenderTarget& t = it->second;
    // Entries without a texture are kept, so Get goes on remembering that their creation failed.
    if (t.texture && use_counter_ - t.last_use > max_age) {
      ++freed.count;
      freed.bytes += TextureBytes(t.texture->GetDesc());
      it = targets_.erase(it);
    } else {
      ++it;
    }
  }
  if (freed.count) {
    // The slots hold raw pointers into targets_, so one left in place could lead to an erased
    // entry.
    for (CacheSlot& slot : cache_) slot = CacheSlot{};
  }
  return freed;
}

}  // namespace native_x_renderer
