#include "draw/texture_bindings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "guest_textures/guest_textures.h"
#include "rex/cvar.h"
#include "rex/graphics/texture_info.h"
#include "targets/resolved_textures.h"

namespace native_x_renderer {

using namespace Diligent;
using rex::graphics::FormatInfo;
namespace texture_util = rex::graphics::texture_util;
namespace xenos = rex::graphics::xenos;

namespace {

constexpr uint32_t kFormat8888 = 6;
constexpr uint32_t kFormat24_8 = 22;
constexpr uint32_t kFormat24_8Float = 23;
constexpr uint32_t kSwizzleZeros = 0x924;  // 0, 0, 0, 0

bool DepthFormat(uint32_t guest_format) { return guest_format == kFormat24_8 || guest_format == kFormat24_8Float; }
uint32_t GuestAddress(const TextureBindings::Fetch& fetch) { return fetch.words[1] & ~0xFFFu; }
uint32_t FormatOf(const TextureBindings::Fetch& fetch) { return fetch.words[1] & 0x3F; }
bool IsTexture(const TextureBindings::Fetch& fetch) { return (fetch.words[0] & 3) == 2; }
// Blocks one texel high: every format but the 4x4 block-compressed ones.
bool OneTexelHigh(uint32_t guest_format) {
  const FormatInfo* info = FormatInfo::Get(guest_format);
  return info && info->block_height == 1;
}
// The view a resolved texture is sampled through: the whole 2D array or
// cube, as the translated shaders declare 1D/2D textures as 2D arrays (a 1D
// or 2D fetch reads layer 0, which is slice 0).
ITextureView* ShaderView(const ResolvedTexture& r) { return r.shader_resource_view; }

uint32_t HostSwizzleOfResolve(uint16_t host_format) {
  switch (TEXTURE_FORMAT(host_format)) {
    case TEX_FORMAT_RG32_FLOAT:
    case TEX_FORMAT_RG16_FLOAT:
    case TEX_FORMAT_RG16_UNORM:
    case TEX_FORMAT_RG8_UNORM: return 0x248;  // R, G, G, G
    case TEX_FORMAT_R32_FLOAT:
    case TEX_FORMAT_R16_FLOAT:
    case TEX_FORMAT_R16_UNORM:
    case TEX_FORMAT_R8_UNORM: return 0;  // R, R, R, R
    default: return 0x688;  // R, G, B, A
  }
}

RefCntAutoPtr<ITexture> MakePlaceholder(IRenderDevice* device, const char* name, RESOURCE_DIMENSION type,
                                        uint32_t texel) {
  TextureDesc desc;
  desc.Name = name;
  desc.Type = type;
  desc.Width = desc.Height = 1;
  desc.ArraySize = type == RESOURCE_DIM_TEX_CUBE ? 6 : 1;
  desc.Format = TEX_FORMAT_RGBA8_UNORM;
  desc.MipLevels = 1;
  desc.SampleCount = 1;
  desc.Usage = USAGE_IMMUTABLE;
  desc.BindFlags = BIND_SHADER_RESOURCE;
  TextureSubResData faces[6];
  for (TextureSubResData& f : faces) {
    f.pData = &texel;
    f.Stride = 4;
    f.DepthStride = 4;
  }
  TextureData data;
  data.pSubResources = faces;
  data.NumSubresources = type == RESOURCE_DIM_TEX_CUBE ? 6 : 1;
  RefCntAutoPtr<ITexture> texture;
  device->CreateTexture(desc, &data, &texture);
  return texture;
}

}  // namespace

void TextureBindings::Notes::Clear() {
  std::fill(std::begin(counts), std::end(counts), 0u);
  pages.clear();
  resolved_source = 0;
}

uint64_t SamplerKey(const SamplerSettings& s) {
  const int32_t bias = int32_t(std::lround(s.bias * 256.0f));  // halves away from zero
  return uint64_t(s.clamp[0] & 7) | uint64_t(s.clamp[1] & 7) << 3 | uint64_t(s.clamp[2] & 7) << 6 |
         uint64_t(s.mag & 3) << 9 | uint64_t(s.min & 3) << 11 | uint64_t(s.mip & 3) << 13 |
         uint64_t(s.anisotropy & 7) << 15 | uint64_t(s.border & 3) << 18 | uint64_t(s.lowest_level & 15) << 20 |
         uint64_t(uint16_t(bias)) << 24;
}

TEXTURE_ADDRESS_MODE AddressModeOf(uint32_t xenos_clamp) {
  switch (xenos::ClampMode(xenos_clamp)) {
    case xenos::ClampMode::kRepeat: return TEXTURE_ADDRESS_WRAP;
    case xenos::ClampMode::kMirroredRepeat: return TEXTURE_ADDRESS_MIRROR;
    // Mirrored once about the origin, then clamped (to the edge, halfway or
    // the border: the host has the edge form only).
    case xenos::ClampMode::kMirrorClampToEdge:
    case xenos::ClampMode::kMirrorClampToHalfway:
    case xenos::ClampMode::kMirrorClampToBorder: return TEXTURE_ADDRESS_MIRROR_ONCE;
    case xenos::ClampMode::kClampToBorder: return TEXTURE_ADDRESS_BORDER;
    default: return TEXTURE_ADDRESS_CLAMP;
  }
}

TextureBindings::TextureBindings() = default;

TextureBindings::~TextureBindings() {
  samplers_.clear();
  default_sampler_.Release();
  placeholder_2d_.Release();
  placeholder_3d_.Release();
  placeholder_cube_.Release();
  placeholder_packed_.Release();
}

bool TextureBindings::Initialize(IRenderDevice* device, ResolvedTextures* resolved, GuestTextures* guest) {
  device_ = device;
  resolved_ = resolved;
  guest_ = guest;
  placeholder_2d_ = MakePlaceholder(device, "RizoreZAzazided placeholder 2D", RESOURCE_DIM_TEX_2D_ARRAY, 0xFFFFFFFFu);
  placeholder_3d_ = MakePlaceholder(device, "RizoreZAzazided placeholder 3D", RESOURCE_DIM_TEX_3D, 0xFFFFFFFFu);
  placeholder_cube_ = MakePlaceholder(device, "RizoreZAzazided placeholder cube", RESOURCE_DIM_TEX_CUBE, 0xFFFFFFFFu);
  placeholder_packed_ =
      MakePlaceholder(device, "RizoreZAzazided placeholder packed", RESOURCE_DIM_TEX_2D_ARRAY, 0x00000000u);
  if (!placeholder_2d_ || !placeholder_3d_ || !placeholder_cube_ || !placeholder_packed_) return false;
  view_2d_ = placeholder_2d_->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
  view_3d_ = placeholder_3d_->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
  view_cube_ = placeholder_cube_->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
  // What a draw binds where the device refused a sampler: a null sampler
  // would leave the draw's descriptor unwritten.
  SamplerDesc desc;
  desc.Name = "RizoreZAzazided default sampler";
  desc.MinFilter = desc.MagFilter = desc.MipFilter = FILTER_TYPE_LINEAR;
  desc.AddressU = desc.AddressV = desc.AddressW = TEXTURE_ADDRESS_WRAP;
  desc.ComparisonFunc = COMPARISON_FUNC_NEVER;
  device->CreateSampler(desc, &default_sampler_);
  return default_sampler_ != nullptr;
}

template <typename Entry>
bool TextureBindings::Current(const Entry& entry, const Fetch& fetch) const {
  return entry.epoch == epoch_ && std::memcmp(entry.words, fetch.words, sizeof(entry.words)) == 0;
}

template <typename Entry>
void TextureBindings::Store(Entry& entry, const Fetch& fetch) const {
  std::memcpy(entry.words, fetch.words, sizeof(entry.words));
  entry.epoch = epoch_;
}

void TextureBindings::Refresh() {
  resolved_->ApplyInvalidations();
  const uint64_t resolved = resolved_->generation();
  const uint64_t bindings = guest_->binding_generation;
  if (resolved != resolved_generation_seen_ || bindings != binding_generation_seen_) {
    resolved_generation_seen_ = resolved;
    binding_generation_seen_ = bindings;
    ++epoch_;
  }
}

int32_t TextureBindings::AnisotropicOverride() {
  const uint64_t changes = rex::cvar::ChangeCount();
  if (changes != registry_changes_seen_) {
    registry_changes_seen_ = changes;
    anisotropic_override_ = rex::cvar::Query<int32_t>("anisotropic_override").value_or(-1);
  }
  return anisotropic_override_;
}

ITextureView* TextureBindings::Placeholder(uint32_t dimension) const {
  return dimension == 2 ? view_3d_ : dimension == 3 ? view_cube_ : view_2d_;
}

void TextureBindings::ChooseView(ViewEntry& entry, uint32_t fetch_index, const Fetch& fetch, uint32_t dimension,
                                 bool is_signed) {
  entry.noted_read = false;
  entry.resolved_source = 0;
  const uint32_t address = GuestAddress(fetch), format = FormatOf(fetch);
  if (dimension != 2 && IsTexture(fetch) && OneTexelHigh(format)) {
    ResolvedTexture* r = resolved_->FindAtOfKind(address, dimension == 3);
    if (!r) {
      resolved_->NoteGuestRead(address);
      entry.noted_read = true;
    } else if (dimension <= 1 && format == kFormat8888 && DepthFormat(r->guest_format)) {
      // A depth resolve read as colour bytes: its packed companion, once the
      // resolves made it.
      r->read_packed = true;
      r->last_use = resolved_->frame;
      if (r->packed_shader_resource_view) {
        entry.view = r->packed_shader_resource_view;
        entry.kind = kResolved;
        entry.resolved_source = r->address;
      } else {
        entry.view = placeholder_packed_->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
        entry.kind = kPlaceholder;
      }
      return;
    } else if (r->cube == (dimension == 3) && ShaderView(*r)) {
      r->last_use = resolved_->frame;
      entry.view = ShaderView(*r);
      entry.kind = kResolved;
      return;
    }
  }
  bool mismatch = false;
  entry.view = guest_->BindingView(fetch_index, dimension, is_signed, mismatch);
  if (entry.view) {
    entry.kind = kGuest;
  } else {
    entry.kind = mismatch ? kOtherDimension : kPlaceholder;
    entry.view = Placeholder(dimension);
  }
}

ITextureView* TextureBindings::View(uint32_t fetch_index, const Fetch& fetch, uint32_t dimension, bool is_signed) {
  fetch_index &= 31;
  dimension &= 3;
  Refresh();
  const uint32_t dimension_class = dimension == 2 ? 1 : dimension == 3 ? 2 : 0;
  ViewEntry& entry = views_[(fetch_index * 3 + dimension_class) * 2 + (is_signed ? 1 : 0)];
  const uint32_t address = GuestAddress(fetch);
  if (Current(entry, fetch)) {
    if (entry.noted_read) resolved_->NoteGuestRead(address);
  } else {
    ChooseView(entry, fetch_index, fetch, dimension, is_signed);
    Store(entry, fetch);
  }
  if (entry.noted_read) notes.pages.push_back(address);
  if (entry.resolved_source) resolved_source_ = notes.resolved_source = entry.resolved_source;
  const uint32_t kind = std::min<uint32_t>(entry.kind, kOtherDimension);
  ++totals_[kind];
  ++notes.counts[kind];
  return entry.view;
}

TextureBindings::SwizzleAndSigns TextureBindings::Swizzle(uint32_t fetch_index, const Fetch& fetch) {
  fetch_index &= 31;
  Refresh();
  SwizzleEntry& entry = swizzles_[fetch_index];
  if (Current(entry, fetch)) return entry.value;
  Store(entry, fetch);
  const uint32_t dimension = uint32_t(fetch.dimension()), format = FormatOf(fetch);
  if (dimension != 2 && IsTexture(fetch) && OneTexelHigh(format)) {
    if (ResolvedTexture* r = resolved_->FindAtOfKind(GuestAddress(fetch), dimension == 3)) {
      uint32_t host = ~0u;
      if (dimension <= 1 && format == kFormat8888 && DepthFormat(r->guest_format))
        host = 0x688;
      else if (r->cube == (dimension == 3) && ShaderView(*r))
        host = HostSwizzleOfResolve(r->host_format);
      if (host != ~0u) {
        entry.value.swizzle = texture_util::ComposeSwizzle(fetch.swizzle(), host);
        entry.value.signs = texture_util::SwizzleSigns(fetch.swizzle(), fetch.signs());
        return entry.value;
      }
    }
  }
  if (const auto* binding = guest_->GetValidTextureBinding(fetch_index)) {
    entry.value.swizzle = binding->host_swizzle;
    entry.value.signs = binding->swizzled_signs;
  } else {
    entry.value.swizzle = kSwizzleZeros;
    entry.value.signs = 0;
  }
  return entry.value;
}

bool TextureBindings::ResolvedScaled(uint32_t fetch_index, const Fetch& fetch) {
  const uint32_t dimension = uint32_t(fetch.dimension());
  if (dimension >= 2 || !IsTexture(fetch) || !OneTexelHigh(FormatOf(fetch))) return false;
  fetch_index &= 31;
  Refresh();
  FlagEntry& entry = scaled_[fetch_index];
  if (Current(entry, fetch)) return entry.value;
  Store(entry, fetch);
  ResolvedTexture* r = resolved_->FindAtOfKind(GuestAddress(fetch), false);
  entry.value = r && ShaderView(*r) && !r->native;
  return entry.value;
}

ResolvedTexture* TextureBindings::ResolvedTextureFor(const Fetch& fetch) {
  const uint32_t dimension = uint32_t(fetch.dimension());
  if (dimension >= 2 || !IsTexture(fetch) || !OneTexelHigh(FormatOf(fetch))) return nullptr;
  ResolvedTexture* r = resolved_->FindAtOfKind(GuestAddress(fetch), false);
  return r && ShaderView(*r) ? r : nullptr;
}

bool TextureBindings::PackedDepth(uint32_t fetch_index, const Fetch& fetch) {
  if (FormatOf(fetch) != kFormat8888 || fetch.dimension() != xenos::DataDimension::k2DOrStacked || !IsTexture(fetch))
    return false;
  Refresh();
  FlagEntry& entry = packed_depth_[fetch_index & 31];
  if (Current(entry, fetch)) return entry.value;
  Store(entry, fetch);
  ResolvedTexture* r = resolved_->FindAtOfKind(GuestAddress(fetch), false);
  entry.value = r && DepthFormat(r->guest_format);
  return entry.value;
}

ISampler* TextureBindings::Sampler(const Fetch& fetch, uint32_t sampler_word, float bias) {
  const bool packed = PackedDepth(sampler_word & 31, fetch);
  FrontKey key;
  std::memcpy(key.words, fetch.words, sizeof(key.words));
  key.sampler_word = (packed ? 1u << 14 : 0u) + (sampler_word & 0x3FFF);
  key.bias = bias;
  key.anisotropic_override = anisotropic_override_;
  static_assert(sizeof(FrontKey) == 36, "the front cache compares its key whole");
  SamplerSlot& slot = front_[uint32_t(key.sampler_word * 0x9E3779B1u) >> 25];
  if (slot.sampler && std::memcmp(&slot.key, &key, sizeof(key)) == 0) return slot.sampler;
  ISampler* sampler = CreateSampler(fetch, sampler_word, bias, packed, key.anisotropic_override);
  slot.key = key;
  slot.sampler = sampler ? sampler : default_sampler_.RawPtr();
  return slot.sampler;
}

ISampler* TextureBindings::CreateSampler(const Fetch& fetch, uint32_t sampler_word, float bias, bool packed_depth,
                                         int32_t anisotropic_override) {
  uint32_t mag = (sampler_word >> 5) & 3, min = (sampler_word >> 7) & 3, mip = (sampler_word >> 9) & 3;
  uint32_t level = (sampler_word >> 11) & 7;
  if (mag == 3) mag = uint32_t(fetch.mag_filter());
  if (min == 3) min = uint32_t(fetch.min_filter());
  if (mip == 3) mip = uint32_t(fetch.mip_filter());
  if (level == 7) level = fetch.aniso_filter();
  if (packed_depth) mag = min = mip = level = 0;
  uint32_t lowest, highest;
  texture_util::GetMipLevels(fetch, lowest, highest);
  if (anisotropic_override >= 0 && anisotropic_override <= 5 && mag == 1 && min == 1 && mip <= 1 && highest > lowest)
    level = uint32_t(anisotropic_override);
  level = std::min(level, 5u);
  const uint32_t asked = level;
  const uint32_t device_max = std::max(device_->GetAdapterInfo().Sampler.MaxAnisotropy, 1u);
  while (level > 0 && (1u << (level - 1)) > device_max) --level;
  if (level < 2) level = asked != 0 ? 1 : 0;

  SamplerSettings s;
  xenos::ClampMode x, y, z;
  texture_util::GetClampModes(fetch, x, y, z);
  s.clamp[0] = uint32_t(x);
  s.clamp[1] = uint32_t(y);
  s.clamp[2] = uint32_t(z);
  s.mag = mag;
  s.min = min;
  s.mip = mip;
  s.anisotropy = level;
  s.border = fetch.border_color();
  s.lowest_level = lowest;
  s.bias = bias;
  const uint64_t key = SamplerKey(s);
  if (auto it = samplers_.find(key); it != samplers_.end()) return it->second;

  SamplerDesc desc;
  desc.Name = "RizoreZAzazided sampler";
  if (level >= 1) {
    desc.MinFilter = desc.MagFilter = desc.MipFilter = FILTER_TYPE_ANISOTROPIC;
    desc.MaxAnisotropy = 1u << (level - 1);
  } else {
    desc.MinFilter = min == 1 ? FILTER_TYPE_LINEAR : FILTER_TYPE_POINT;
    desc.MagFilter = mag == 1 ? FILTER_TYPE_LINEAR : FILTER_TYPE_POINT;
    desc.MipFilter = mip == 1 ? FILTER_TYPE_LINEAR : FILTER_TYPE_POINT;
    desc.MaxAnisotropy = 0;
  }
  desc.AddressU = AddressModeOf(s.clamp[0]);
  desc.AddressV = AddressModeOf(s.clamp[1]);
  desc.AddressW = AddressModeOf(s.clamp[2]);
  desc.ComparisonFunc = COMPARISON_FUNC_NEVER;
  desc.MipLODBias = bias;
  const float border = s.border == 1 ? 1.0f : 0.0f;
  std::fill(std::begin(desc.BorderColor), std::end(desc.BorderColor), border);
  desc.MinLOD = float(lowest);
  desc.MaxLOD = mip == 2 ? float(lowest) + 0.25f : 1000.0f;
  RefCntAutoPtr<ISampler> sampler;
  device_->CreateSampler(desc, &sampler);
  // Kept also when null: the same settings are not tried again.
  return samplers_.emplace(key, std::move(sampler)).first->second;
}

void TextureBindings::ApplyNotes(const Notes& applied) {
  for (uint32_t k = 0; k < kKinds; ++k) totals_[k] += applied.counts[k];
  for (uint32_t page : applied.pages) resolved_->NoteGuestRead(page);
  if (applied.resolved_source) resolved_source_ = applied.resolved_source;
}

uint32_t TextureBindings::TakeResolvedSource() {
  const uint32_t source = resolved_source_;
  resolved_source_ = 0;
  return source;
}

void TextureBindings::TakeTotals(uint32_t out[kKinds]) {
  for (uint32_t k = 0; k < kKinds; ++k) {
    out[k] = totals_[k];
    totals_[k] = 0;
  }
}

}  // namespace native_x_renderer
