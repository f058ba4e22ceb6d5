/*
 * Keeps the host-side textures for guest fetch constants and hands out the views that draws
 * sample. PrepareUsedTextures compares the constants with saved copies and marks changed bindings
 * stale before the base updates them; the base calls back into CreateTexture when it wants a
 * texture, and HostFormatFor picks its host format and load shader. BindingView then chooses
 * between a replacement, the signed view and the unsigned view. Initialize has to come before
 * textures are created, since CreateTexture declines a key whose load pipeline is missing. Each
 * HostTexture adds itself to the cache's counters and takes itself off again, so the cache must
 * outlive its textures.
 */
#include "guest_textures/guest_textures.h"

#include <fmt/format.h>

#include "Diligent/GraphicsAccessories.h"
#include "guest_memory/guest_memory.h"
#include "record_queue.h"
#include "rex/graphics/texture_info.h"
#include "rex/logging.h"
#include "targets/resolved_textures.h"
#include "texture_replacements/texture_replacements.h"

namespace native_x_renderer {

using namespace Diligent;
using rex::graphics::FormatInfo;
namespace xenos = rex::graphics::xenos;

namespace {

// The first register of the texture fetch constant block: six words per
// fetch constant.
constexpr uint32_t kFetchConstantRegisters = 0x4800;

bool DimensionFits(uint32_t wanted, xenos::DataDimension dimension) {
  if (wanted == 2) return dimension == xenos::DataDimension::k3D;
  if (wanted == 3) return dimension == xenos::DataDimension::kCube;
  // 1D shares the 2D case because CreateTexture builds 1D textures as 2D arrays of height 1.
  return dimension == xenos::DataDimension::k1D || dimension == xenos::DataDimension::k2DOrStacked;
}

}  // namespace

// Starts from the default view, which the texture owns, and replaces it when unsigned_format asks
// for a view of its own. TEX_FORMAT_UNKNOWN for either format means that no such view is made.
GuestTextures::HostTexture::HostTexture(GuestTextures& cache, const TextureKey& key,
                                        RefCntAutoPtr<ITexture> texture, uint64_t host_size,
                                        TEXTURE_FORMAT unsigned_format, TEXTURE_FORMAT signed_format)
    : Texture(cache, key, true), owner_(cache), host_size_(host_size), texture_(std::move(texture)) {
  view_ = texture_->GetDefaultView(TEXTURE_VIEW_SHADER_RESOURCE);
  auto make_view = [&](TEXTURE_FORMAT format, RefCntAutoPtr<ITextureView>& out) {
    TextureViewDesc desc;
    desc.ViewType = TEXTURE_VIEW_SHADER_RESOURCE;
    desc.Format = format;
    texture_->CreateView(desc, &out);
  };
  if (unsigned_format != TEX_FORMAT_UNKNOWN) {
    make_view(unsigned_format, typed_view_);
    // If the typed view could not be made, view_ stays on the default view rather than becoming
    // null.
    if (typed_view_) view_ = typed_view_;
  }
  if (signed_format != TEX_FORMAT_UNKNOWN) make_view(signed_format, signed_view_);
  SetHostMemoryUsage(host_size_);
  ++owner_.textures_on_host;
  owner_.bytes_on_host += host_size_;
}

GuestTextures::HostTexture::~HostTexture() {
  --owner_.textures_on_host;
  owner_.bytes_on_host -= host_size_;
  signed_view_.Release();
  typed_view_.Release();
  texture_.Release();
}

GuestTextures::GuestTextures(const rex::graphics::RegisterFile& registers, GuestMemory& mirror,
                             ResolvedTextures& resolved, IRenderDevice* device, RecordQueue& queue)
    : TextureCache(registers, mirror, 1, 1), mirror_(mirror), resolved_(resolved), device_(device), queue_(queue) {}

GuestTextures::~GuestTextures() {
  // Textures go first, while the counters that ~HostTexture updates still exist; the base's own
  // destructor runs after this class's members are gone.
  DestroyAllTextures(true);
  replacements_.reset();
  staging_.Release();
  for (TextureLoadPipeline& p : pipelines_) p = TextureLoadPipeline{};
}

bool GuestTextures::Initialize() {
  bc_supported_ = device_->GetDeviceInfo().Features.TextureCompressionBC == DEVICE_FEATURE_STATE_ENABLED;
  if (!bc_supported_)
    CORE_LOG_WARN("[native_x_renderer] no BC texture formats: compressed textures are decompressed");
  CreateLoadPipelines();
  replacements_ = std::make_unique<TextureReplacements>();
  replacements_->Initialize(device_);
  return true;
}

// Prefers the table's row and turns to the decoding row when the device lacks BC formats or the
// size is not a whole number of blocks. With 4x4 blocks a 32x32 DXT1 texture stays BC1 on a device
// that has it, while a 30x32 one (30 % 4 = 2) is decoded to RGBA8. CreateTexture and HostSwizzle
// both go through here, so a texture and its swizzle come from the same row.
GuestTextures::HostFormat GuestTextures::HostFormatFor(const TextureKey& key) const {
  const uint32_t format = uint32_t(key.format);
  const HostFormat& row = TableHostFormat(format);
  if (row.block_compressed) {
    const FormatInfo* info = FormatInfo::Get(format);
    const bool whole_blocks = info && key.width % info->block_width == 0 && key.height % info->block_height == 0;
    if (const HostFormat* decoding = DecodingHostFormat(format); decoding && (!bc_supported_ || !whole_blocks))
      return *decoding;
  }
  return row;
}

uint32_t GuestTextures::HostSwizzle(TextureKey key) const { return HostFormatFor(key).swizzle; }

uint32_t GuestTextures::MaxWidthHeight(xenos::DataDimension dimension) const {
  return dimension == xenos::DataDimension::k3D ? 2048 : 16384;
}

uint32_t GuestTextures::MaxDepthOrLayers(xenos::DataDimension dimension) const {
  return dimension == xenos::DataDimension::kCube ? 6 : 2048;
}

void GuestTextures::RefuseOnce(const TextureKey& key, const char* what) {
  // The set mutes repeated messages and does not block the key: CreateTexture runs its checks
  // again on the next request.
  if (!refused_.insert(key).second) return;
  const FormatInfo* info = FormatInfo::Get(key.format);
  CORE_LOG_ERROR("[native_x_renderer] texture at {:#x} ({}x{}x{}, {} mips, {}) not made: {}", key.base_address(),
                 key.width, key.height, key.depth_or_array_size, key.mip_max_level + 1, info ? info->name : "?",
                 what);
}

std::unique_ptr<rex::graphics::TextureCache::Texture> GuestTextures::CreateTexture(TextureKey key) {
  const HostFormat row = HostFormatFor(key);
  // The range check comes before the lookup because kTextureLoadShaderCount, the value for no
  // shader, is one past the end of pipelines_.
  if (row.host_format == TEX_FORMAT_UNKNOWN || row.load_shader >= rex::graphics::kTextureLoadShaderCount ||
      !pipelines_[row.load_shader].pipeline) {
    ++textures_not_created;
    return nullptr;
  }
  const auto layout = rex::graphics::texture_util::GetGuestTextureLayout(
      key.dimension, key.pitch, key.width, key.height, key.depth_or_array_size, key.tiled, key.format,
      key.packed_mips, key.mip_max_level);
  // A texture whose whole load would not fit one staging binding is never
  // made, rather than made and never filled.
  if (!layout.valid || StagingBytes(key, layout) > staging_limit_) {
    ++textures_not_created;
    // Rounds up to whole megabytes: 1,048,577 bytes give 2.
    RefuseOnce(key, fmt::format("its load would take {} MB of staging memory, more than the device binds at once",
                                (StagingBytes(key, layout) + 0xFFFFF) >> 20)
                        .c_str());
    return nullptr;
  }

  const std::string name = fmt::format("RizoreZAzazided texture {} format {}", key.base_address(), uint32_t(key.format));
  const TEXTURE_FORMAT typeless =
      row.signed_format != TEX_FORMAT_UNKNOWN ? TypelessHostFormat(row.host_format) : TEX_FORMAT_UNKNOWN;
  TextureDesc desc;
  // desc.Name points into the local string, which therefore has to stay alive until the device
  // call returns.
  desc.Name = name.c_str();
  desc.Type = key.dimension == xenos::DataDimension::k3D     ? RESOURCE_DIM_TEX_3D
              : key.dimension == xenos::DataDimension::kCube ? RESOURCE_DIM_TEX_CUBE
                                                             : RESOURCE_DIM_TEX_2D_ARRAY;
  desc.Width = key.width;
  desc.Height = key.dimension == xenos::DataDimension::k1D ? 1 : key.height;
  // ArraySize shares its storage with Depth in TextureDesc, so for a 3D texture this line sets the
  // depth.
  desc.ArraySize = key.dimension == xenos::DataDimension::kCube ? 6 : key.depth_or_array_size;
  desc.Format = typeless != TEX_FORMAT_UNKNOWN ? typeless : row.host_format;
  desc.MipLevels = key.mip_max_level + 1;
  desc.SampleCount = 1;
  desc.BindFlags = BIND_SHADER_RESOURCE;
  desc.Usage = USAGE_DEFAULT;
  desc.ImmediateContextMask = 1;
  RefCntAutoPtr<ITexture> texture;
  device_->CreateTexture(desc, nullptr, &texture);
  if (!texture) {
    // Logged once per key: the base asks again whenever the binding changes.
    if (refused_.insert(key).second)
      CORE_LOG_ERROR("[native_x_renderer] could not create {} ({}x{}x{}, {} mips)", name, key.width, key.height,
                     key.depth_or_array_size, desc.MipLevels);
    return nullptr;
  }
  uint64_t host_size = 0;
  for (uint32_t m = 0; m < desc.MipLevels; ++m) host_size += GetMipLevelProperties(desc, m).MipSize;
  // MipSize covers one array slice, with the depth of a 3D level already in it, so arrays and
  // cubes are multiplied here. A one-level 256x256 RGBA8 cube takes 262,144 * 6 = 1,572,864 bytes.
  if (desc.Type == RESOURCE_DIM_TEX_1D_ARRAY || desc.Type == RESOURCE_DIM_TEX_2D_ARRAY ||
      desc.Type == RESOURCE_DIM_TEX_CUBE || desc.Type == RESOURCE_DIM_TEX_CUBE_ARRAY)
    host_size *= desc.ArraySize;
  const bool own_view = typeless != TEX_FORMAT_UNKNOWN && !TypelessDefaultViewReads(row.host_format);
  return std::make_unique<HostTexture>(*this, key, std::move(texture), host_size,
                                       own_view ? row.host_format : TEX_FORMAT_UNKNOWN,
                                       typeless != TEX_FORMAT_UNKNOWN ? row.signed_format : TEX_FORMAT_UNKNOWN);
}

// The resolve is looked up by the base address, so a request without the base level is declined at
// once. Formats with blocks taller than one row are ruled out as well.
bool GuestTextures::LoadedFromHostResolve(Texture& texture, bool load_base, bool) {
  if (!load_base) return false;
  const FormatInfo* info = FormatInfo::Get(texture.key().format);
  return info && info->block_height == 1 && resolved_.FindAt(texture.key().base_address()) != nullptr;
}

void GuestTextures::PrepareUsedTextures(uint32_t used_texture_mask) {
  // The renderer replays the guest's register writes without telling the
  // base which fetch constants changed; comparing them with the copies is
  // how a change reaches it.
  for (uint32_t mask = used_texture_mask; mask; mask &= mask - 1) {
    const uint32_t i = uint32_t(__builtin_ctz(mask));
    // Constant 2, for example, starts at register 0x4800 + 12 = 0x480C. Mask bits must stay below
    // kBindingCount, the number of rows in fetch_copies_.
    const uint32_t* words = &registers_.values[kFetchConstantRegisters + 6 * i];
    // The copies start zeroed, so without this bit a constant that is all zeros when first seen
    // would pass for unchanged.
    const bool held = (fetch_copy_mask_ >> i) & 1;
    if (held && std::equal(words, words + 6, fetch_copies_[i])) continue;
    std::copy(words, words + 6, fetch_copies_[i]);
    fetch_copy_mask_ |= 1u << i;
    MarkBindingStale(i);
  }
  ++mirror_.texture_request_depth;
  TextureCache::PrepareUsedTextures(used_texture_mask);
  --mirror_.texture_request_depth;
}

void GuestTextures::BindingsChanged(uint32_t) { ++binding_generation; }

void GuestTextures::BeginFrame(uint64_t submission, uint64_t completed) {
  CompletedSubmissionUpdated(completed);
  BeginSubmission(submission);
  TextureCache::BeginFrame();
  ++binding_generation;
  if (replacements_) replacements_->BeginFrame();
}

ITextureView* GuestTextures::BindingView(uint32_t index, uint32_t wanted, bool is_signed, bool& dimension_mismatch) {
  dimension_mismatch = false;
  if (index >= kBindingCount) return nullptr;
  const TextureBinding& b = binding(index);
  if (!b.key.valid || !b.texture) return nullptr;
  if (!DimensionFits(wanted, b.key.dimension)) {
    dimension_mismatch = true;
    return nullptr;
  }
  auto* texture = static_cast<HostTexture*>(b.texture);
  // Marked before the replacement lookup, so the guest texture counts as used even when a
  // replacement is returned in its place.
  texture->MarkAsUsed();
  // A replacement wins exactly for plain 2D, single-layer, unswizzled
  // textures, matched by the hash of their base level.
  if (replacements_ && !is_signed && texture->base_hash_valid && b.key.depth_or_array_size == 1 &&
      b.key.dimension == xenos::DataDimension::k2DOrStacked && HostSwizzle(b.key) == host_swizzle::kRGBA) {
    if (ITextureView* replacement = replacements_->Find(texture->base_hash)) return replacement;
  }
  // Without a signed view, a signed fetch falls back to the unsigned one.
  if (is_signed && texture->signed_view()) return texture->signed_view();
  return texture->view();
}

}  // namespace native_x_renderer
