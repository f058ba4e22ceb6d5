// Host render targets for the guest's EDRAM surfaces. The console draws into
// EDRAM, where a surface is a base, a pitch, a format and a multisample mode;
// RenderTargets keeps one host texture, with the views to draw into it and to
// sample it, for each distinct surface description and kind (render scale,
// reduced, shadow scale, native). Also here: the surface key, the depth format
// test and the byte size of a texture, which other units use.
//
// Threads: the renderer thread; nothing here is locked.
#pragma once
#include <compare>
#include <cstdint>
#include <map>
#include <utility>

#include "Diligent/Interfaces.h"
#include "Diligent/Object.h"
#include "renderer/command.h"

namespace native_x_renderer {

// Kinds of host target, chosen by the caller.
enum RenderTargetKind : uint32_t {
  kTargetRenderScale = 0,
  kTargetReduced = 1,  // the reduced targets of a view drawn over two frames
  kTargetShadow = 2,   // depth surfaces drawn with no colour target: shadow maps, at the shadow scale
  kTargetNative = 3,   // reduced copies of the screen at the game's resolution
};

// The largest surface the console's GPU draws or samples, per dimension; a
// surface object that claims more is taken at this size.
inline constexpr uint32_t kGuestSurfaceMaxDimension = 8192;

// The fields of GuestSurface's words.
inline uint32_t SurfacePitch(const GuestSurface& s) { return s.surface_info & 0x3FFF; }
inline uint32_t SurfaceMsaa(const GuestSurface& s) { return (s.surface_info >> 16) & 3; }
inline uint32_t SurfaceEdramBase(const GuestSurface& s) { return s.format_info & 0xFFF; }
inline uint32_t SurfaceFormat(const GuestSurface& s) { return (s.format_info >> 16) & 0xF; }
// The format field, with a colour surface's 10 and 12 (the 2_10_10_10 formats
// seen as 16-bit ones) counted as 2 and 3.
uint32_t SurfaceFormatClass(const GuestSurface& s);

// Two surfaces share a host target exactly when their keys (and kinds) are equal.
struct SurfaceKey {
  uint32_t height = 0;
  uint32_t width = 0;
  uint32_t format_class = 0;
  uint32_t msaa = 0;  // 0 one sample, 1 two, 2 four
  uint32_t pitch = 0;
  uint32_t edram_base = 0;
  uint32_t depth = 0;
  SurfaceKey() = default;
  explicit SurfaceKey(const GuestSurface& surface);
  auto operator<=>(const SurfaceKey&) const = default;
};

// Whether the device takes D24_UNORM_S8_UINT as a depth target it can also sample.
bool DepthStencilD24S8Supported(Diligent::IRenderDevice* device);
// Bytes of a texture: every mip level, times the slices of an array or cube,
// times the samples.
uint64_t TextureBytes(const Diligent::TextureDesc& desc);

// The device's limits on 2D textures (the Vulkan defaults' minimum when the
// device cannot say).
struct TextureLimits {
  uint32_t max_dimension = 4096;
  uint32_t max_array_slices = 256;
};
TextureLimits DeviceTextureLimits(Diligent::IRenderDevice* device);
// The host size of a guest dimension at a scale: rounded, at least 1, at most
// the device's limit; the guest size is taken at most at the console's.
uint32_t ScaledHostSize(uint32_t guest, float scale, uint32_t device_max);

struct RenderTarget {
  Diligent::RefCntAutoPtr<Diligent::ITexture> texture;  // none: unsupported, or creation failed
  Diligent::ITextureView* target_view = nullptr;        // render-target view, or depth-stencil view
  Diligent::ITextureView* shader_resource_view = nullptr;
  Diligent::RefCntAutoPtr<Diligent::ITextureView> stencil_view;  // depth targets
  uint32_t host_width = 0;
  uint32_t host_height = 0;
  uint32_t samples = 1;  // host targets are single-sampled
  uint32_t guest_width = 0;
  uint32_t guest_height = 0;
  uint16_t host_format = 0;
  bool depth = false;
  bool float_depth = false;  // depth in the guest's 24-bit float format
  bool reduced = false;
  bool shadow = false;
  bool native = false;
  float scale[2] = {1.0f, 1.0f};
  uint64_t last_use = 0;     // the use counter when last asked for
  uint64_t write_stamp = 0;  // the renderer core's count when it last drew here; 0 never
  // Steady-pass tracking of the renderer core: the last frame drawn and the
  // consecutive frames drawn.
  uint32_t steady_last_frame = 0;
  uint32_t steady_frames = 0;
  // The resolve whose texture a draw into this target read last (address 0: none).
  uint32_t source_resolve_address = 0;
  uint64_t source_resolve_generation = 0;
};

class RenderTargets {
 public:
  struct Key {
    uint32_t kind = 0;
    SurfaceKey surface;
    auto operator<=>(const Key&) const = default;
  };
  struct Freed {
    uint32_t count = 0;
    uint64_t bytes = 0;
  };

  // Keeps the device, sets all three scale pairs to the render scale and
  // chooses the depth format the guest's D24S8 takes.
  void Initialize(Diligent::IRenderDevice* device, float scale_x, float scale_y);

  // The host target of a surface and kind, created when missing; null for no
  // surface, an unsupported format or a failed creation (reported once per key).
  RenderTarget* Get(const GuestSurface& surface, uint32_t kind);
  // As Get, without creating, and without changing the last use.
  RenderTarget* Find(const GuestSurface& surface, uint32_t kind);
  // For a surface declared with multisampling: the newest single-sampled
  // target (not shadow-scale) holding the same EDRAM area; the factors become
  // 1 by 2 for two samples and 2 by 2 for four.
  RenderTarget* FindAliasedMsaa(const GuestSurface& surface, uint32_t& horizontal, uint32_t& vertical);
  // For a single-sampled depth surface: the newest k_8_8_8_8 colour target of
  // the kind at the same base and pitch drawn after `after` (a depth buffer
  // restored by drawing its copy as colour).
  RenderTarget* FindColorForDepth(const GuestSurface& surface, uint32_t kind, uint64_t after);
  uint64_t MemoryBytes() const;
  // Once a frame; every 600th call frees the targets unused for more than
  // `max_age` calls.
  Freed FreeUnused(uint64_t max_age);
  size_t count() const;
  uint64_t use_counter() const { return use_counter_; }

  Diligent::IRenderDevice* device = nullptr;
  bool d24s8 = false;
  float render_scale[2] = {1.0f, 1.0f};
  float reduced_scale[2] = {1.0f, 1.0f};
  float shadow_scale[2] = {1.0f, 1.0f};

 private:
  struct CacheSlot {
    Key key;
    RenderTarget* target = nullptr;
  };
  RenderTarget* Create(const Key& key, const GuestSurface& surface, RenderTarget& target);
  const float* ScaleOf(uint32_t kind) const;

  std::map<Key, RenderTarget> targets_;
  CacheSlot cache_[4];
  uint32_t next_slot_ = 0;
  uint64_t use_counter_ = 0;
  TextureLimits limits_;
};

}  // namespace native_x_renderer
