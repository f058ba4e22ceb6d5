// What a guest shader samples, as GPU-layer objects for one host draw: for
// each texture it reads a shader-resource view (a texture a resolve wrote, a
// guest texture of the guest texture cache, or a placeholder), for each
// sampler one made from the Xenos texture fetch constant, and the answers the
// draw's constants ask (the swizzle and signs a fetch's texels get, whether a
// fetch reads a resolve drawn at the render scale, which resolve a fetch
// reads). Every answer is cached per fetch constant under an epoch that grows
// whenever resolves, invalidations or the guest texture cache's bindings
// change, and at every frame end, so a draw that changes nothing costs
// comparisons only.
//
// The draw path owns one and calls it for every draw on the renderer thread.
#pragma once
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Diligent/Interfaces.h"
#include "Diligent/Object.h"
#include "rex/graphics/texture_util.h"

namespace native_x_renderer {

class GuestTextures;
class ResolvedTextures;
struct ResolvedTexture;

class TextureBindings {
 public:
  // How a view was chosen (the statistics' "resolved", "guest",
  // "placeholders" and "for the other dimension").
  enum Kind : uint8_t { kResolved = 0, kGuest = 1, kPlaceholder = 2, kOtherDimension = 3 };
  static constexpr uint32_t kKinds = 4;

  // What a full bind did that a draw reusing it must repeat.
  struct Notes {
    uint32_t counts[kKinds] = {};
    std::vector<uint32_t> pages;  // guest addresses whose reads are noted again
    uint32_t resolved_source = 0;
    void Clear();
  };

  struct SwizzleAndSigns {
    uint32_t swizzle = 0;  // four 3-bit selectors, x first: 0-3 R G B A, 4 constant 0, 5 constant 1
    uint8_t signs = 0;
  };

  using Fetch = rex::graphics::texture_util::TextureFetch;

  TextureBindings();
  ~TextureBindings();
  TextureBindings(const TextureBindings&) = delete;
  TextureBindings& operator=(const TextureBindings&) = delete;

  // Keeps the three objects and makes the placeholders and the default
  // sampler; false when any of them could not be made.
  bool Initialize(Diligent::IRenderDevice* device, ResolvedTextures* resolved, GuestTextures* guest);

  // The view for one texture binding word: fetch index (0-31), the fetch
  // instruction's dimension (0 1D, 1 2D, 2 3D or stacked, 3 cube) and
  // signedness. Never null once initialised.
  Diligent::ITextureView* View(uint32_t fetch_index, const Fetch& fetch, uint32_t dimension, bool is_signed);
  // The sampler for one sampler binding word. Never null once initialised:
  // where the device refused a sampler, the default sampler stands in.
  Diligent::ISampler* Sampler(const Fetch& fetch, uint32_t sampler_word, float bias);
  SwizzleAndSigns Swizzle(uint32_t fetch_index, const Fetch& fetch);
  bool ResolvedScaled(uint32_t fetch_index, const Fetch& fetch);
  // The resolved 1D/2D texture with a shader view the fetch would read, or
  // null (not cached).
  ResolvedTexture* ResolvedTextureFor(const Fetch& fetch);

  // Applies the resolves' invalidations and advances the epoch when the
  // resolves or the guest texture bindings changed.
  void Refresh();
  uint64_t epoch() const { return epoch_; }
  // anisotropic_override, read again whenever the registry changed.
  int32_t AnisotropicOverride();
  // Repeats a full bind's side effects for a draw that reuses it.
  void ApplyNotes(const Notes& notes);
  // The resolve the last bound fetches read; returned and cleared.
  uint32_t TakeResolvedSource();
  // Once a frame: every cached answer is worked out again at its next use.
  void EndFrame() { ++epoch_; }
  // The counts by kind since the last call, then zero.
  void TakeTotals(uint32_t out[kKinds]);

  // The notes of the current full bind (the host draw clears them before it
  // and copies them after it).
  Notes notes;

  Diligent::ISampler* default_sampler() const { return default_sampler_; }
  size_t sampler_count() const { return samplers_.size(); }

 private:
  struct ViewEntry {
    uint32_t words[6] = {};
    uint64_t epoch = 0;
    Diligent::ITextureView* view = nullptr;
    uint8_t kind = kPlaceholder;
    bool noted_read = false;
    uint32_t resolved_source = 0;
  };
  struct SwizzleEntry {
    uint32_t words[6] = {};
    uint64_t epoch = 0;
    SwizzleAndSigns value;
  };
  struct FlagEntry {
    uint32_t words[6] = {};
    uint64_t epoch = 0;
    bool value = false;
  };
  // The front cache's key: 36 bytes without padding, compared whole.
  struct FrontKey {
    uint32_t words[6] = {};
    uint32_t sampler_word = 0;  // packed-depth flag x 2^14 + the binding word's low 14 bits
    float bias = 0.0f;
    int32_t anisotropic_override = 0;
  };
  struct SamplerSlot {
    FrontKey key;
    Diligent::ISampler* sampler = nullptr;  // null: empty
  };

  template <typename Entry>
  bool Current(const Entry& entry, const Fetch& fetch) const;
  template <typename Entry>
  void Store(Entry& entry, const Fetch& fetch) const;
  void ChooseView(ViewEntry& entry, uint32_t fetch_index, const Fetch& fetch, uint32_t dimension, bool is_signed);
  bool PackedDepth(uint32_t fetch_index, const Fetch& fetch);
  Diligent::ISampler* CreateSampler(const Fetch& fetch, uint32_t sampler_word, float bias, bool packed_depth,
                                    int32_t anisotropic_override);
  Diligent::ITextureView* Placeholder(uint32_t dimension) const;

  ViewEntry views_[192];
  SwizzleEntry swizzles_[32];
  FlagEntry scaled_[32];
  FlagEntry packed_depth_[32];
  uint64_t epoch_ = 1;
  uint64_t resolved_generation_seen_ = 0;
  uint64_t binding_generation_seen_ = 0;
  uint32_t resolved_source_ = 0;
  SamplerSlot front_[128];

  Diligent::IRenderDevice* device_ = nullptr;
  ResolvedTextures* resolved_ = nullptr;
  GuestTextures* guest_ = nullptr;
  Diligent::RefCntAutoPtr<Diligent::ITexture> placeholder_2d_, placeholder_3d_, placeholder_cube_, placeholder_packed_;
  Diligent::ITextureView* view_2d_ = nullptr;
  Diligent::ITextureView* view_3d_ = nullptr;
  Diligent::ITextureView* view_cube_ = nullptr;
  Diligent::RefCntAutoPtr<Diligent::ISampler> default_sampler_;
  std::unordered_map<uint64_t, Diligent::RefCntAutoPtr<Diligent::ISampler>> samplers_;
  uint32_t totals_[kKinds] = {};
  uint64_t registry_changes_seen_ = ~uint64_t{0};
  int32_t anisotropic_override_ = -1;
};

// The sampler map's key of a sampler's settings (after filter resolution,
// the anisotropy clamp and the dimension's clamp modes).
struct SamplerSettings {
  uint32_t clamp[3] = {};  // Xenos clamp modes x, y, z
  uint32_t mag = 0, min = 0, mip = 0;
  uint32_t anisotropy = 0;  // 0 off, 1-5 for 1x to 16x
  uint32_t border = 0;
  uint32_t lowest_level = 0;
  float bias = 0.0f;
};
uint64_t SamplerKey(const SamplerSettings& s);
// The address mode of a Xenos clamp mode: the mirrored-once modes (3, 5, 7)
// mirror the texture once, then clamp.
Diligent::TEXTURE_ADDRESS_MODE AddressModeOf(uint32_t xenos_clamp);

}  // namespace native_x_renderer
