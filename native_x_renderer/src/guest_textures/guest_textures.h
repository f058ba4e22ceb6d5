// The guest texture cache: the host side of the SDK's texture cache base.
// The base turns the fetch constants into texture keys and bindings, keeps
// one host texture per key and decides when guest data must be (re)loaded;
// this class supplies the guest-to-host format table, the host textures on
// the GPU layer, the size limits, the loads of guest data through the
// texture-load compute shaders (skipped while the data's hash is unchanged),
// the shortcut for textures a host resolve produced, and a binding generation
// that tells the texture bindings when bindings changed. It also finds each
// fetch constant's shader-resource view, with texture replacements (images
// a player or modder put in place of a texture, found by its hash)
// taking precedence, and keeps the counters of the draw path's statistics.
//
// The draw path owns one, made after the guest memory mirror; every call runs
// on the renderer thread, and loads may run later on the record stage.
#pragma once
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Diligent/Interfaces.h"
#include "Diligent/Object.h"
#include "guest_textures/host_formats.h"
#include "guest_textures/texture_hash.h"
#include "guest_textures/texture_load_job.h"
#include "rex/graphics/texture_cache.h"

namespace native_x_renderer {

class GuestMemory;
class RecordQueue;
class ResolvedTextures;
class TextureReplacements;

class GuestTextures : public rex::graphics::TextureCache {
 public:
  using HostFormat = GuestTextureHostFormat;

  class HostTexture : public Texture {
   public:
    HostTexture(GuestTextures& cache, const TextureKey& key, Diligent::RefCntAutoPtr<Diligent::ITexture> texture,
                uint64_t host_size, Diligent::TEXTURE_FORMAT unsigned_format, Diligent::TEXTURE_FORMAT signed_format);
    ~HostTexture() override;

    Diligent::ITexture* texture() const { return texture_; }
    Diligent::ITextureView* view() const { return view_; }
    Diligent::ITextureView* signed_view() const { return signed_view_; }

    // Hashes of the data last loaded, and the byte ranges of a packed mip
    // tail's small levels (worked out at the first mips hash).
    uint64_t base_hash = 0;
    bool base_hash_valid = false;
    uint64_t mips_hash = 0;
    bool mips_hash_valid = false;
    bool mip_tail_ranges_computed = false;
    MipByteRanges mip_tail_ranges;

   private:
    GuestTextures& owner_;
    uint64_t host_size_;
    Diligent::RefCntAutoPtr<Diligent::ITexture> texture_;
    // The unsigned view: the texture's default view, or a view of the
    // unsigned format where the default view of the typeless texture would
    // read something else (16-bit formats: half floats).
    Diligent::ITextureView* view_ = nullptr;
    Diligent::RefCntAutoPtr<Diligent::ITextureView> typed_view_;
    Diligent::RefCntAutoPtr<Diligent::ITextureView> signed_view_;
  };

  GuestTextures(const rex::graphics::RegisterFile& registers, GuestMemory& mirror, ResolvedTextures& resolved,
                Diligent::IRenderDevice* device, RecordQueue& queue);
  ~GuestTextures() override;

  // The load pipelines and the replacement set; always true.
  bool Initialize();
  // At the start and at every frame end: the submission being recorded (the
  // device's present count + 1) and the newest one the GPU finished.
  void BeginFrame(uint64_t submission, uint64_t completed);
  // Finds which fetch constants of the mask changed since they were last
  // seen, then lets the base bring their bindings and data up to date.
  void PrepareUsedTextures(uint32_t used_texture_mask) override;
  // The view of fetch constant `index`'s texture; wanted 2 for a 3D fetch, 3
  // for a cube, anything else for 1D or 2D. Null when there is no texture, or
  // (with `dimension_mismatch` set) when the texture has another dimension.
  Diligent::ITextureView* BindingView(uint32_t index, uint32_t wanted, bool is_signed, bool& dimension_mismatch);
  HostFormat HostFormatFor(const TextureKey& key) const;

  uint32_t HostSwizzle(TextureKey key) const override;
  uint32_t MaxWidthHeight(rex::graphics::xenos::DataDimension dimension) const override;
  uint32_t MaxDepthOrLayers(rex::graphics::xenos::DataDimension dimension) const override;
  std::unique_ptr<Texture> CreateTexture(TextureKey key) override;
  bool LoadedFromHostResolve(Texture& texture, bool load_base, bool load_mips) override;
  bool LoadTextureDataFromResidentMemoryImpl(Texture& texture, bool load_base, bool load_mips) override;
  void BindingsChanged(uint32_t changed_mask) override;

  // Builds one load and records it (or runs it at once); false when it
  // could not be made.
  bool RecordLoad(HostTexture& texture, bool load_base, bool load_mips);
  // A view of `count` bytes of the mirror from a guest physical address,
  // aligned for the shader's source unit; null past the mirror's end.
  Diligent::RefCntAutoPtr<Diligent::IBufferView> GuestMemoryView(uint32_t source_element_log2, uint32_t address,
                                                                 uint64_t count);
  // Staging bytes a whole load of the texture takes (every level).
  uint64_t StagingBytes(const TextureKey& key, const rex::graphics::texture_util::TextureGuestLayout& layout) const;

  bool bc_supported() const { return bc_supported_; }
  const TextureLoadPipeline& load_pipeline(uint32_t index) const { return pipelines_[index]; }
  Diligent::IBuffer* staging_buffer() const { return staging_; }
  uint64_t staging_capacity() const { return staging_capacity_; }
  uint64_t staging_limit() const { return staging_limit_; }
  TextureReplacements* replacements() const { return replacements_.get(); }

  // Test seam: called after the base made a texture's data current in the
  // mirror and before the data is hashed (where a guest CPU write can land).
  void SetBeforeHashForTesting(void (*hook)(void* context), void* context) {
    before_hash_ = hook;
    before_hash_context_ = context;
  }
  void SetStagingLimitForTesting(uint64_t bytes) { staging_limit_ = bytes; }

  // Read by the texture bindings: grows at every binding change and frame.
  uint64_t binding_generation = 1;
  // Read by the draw path's statistics; never reset.
  uint64_t texture_loads = 0;
  uint64_t bytes_loaded = 0;
  uint64_t loads_skipped = 0;
  uint64_t textures_not_created = 0;
  uint64_t textures_on_host = 0;
  uint64_t bytes_on_host = 0;

 private:
  struct HostLevel {
    uint64_t offset = 0;
    uint64_t slice_bytes = 0;
    uint32_t x_pitch = 0, y_pitch = 0;
  };
  void CreateLoadPipelines();
  bool EnsureStaging(uint64_t bytes);
  void RefuseOnce(const TextureKey& key, const char* what);

  GuestMemory& mirror_;
  ResolvedTextures& resolved_;
  Diligent::IRenderDevice* device_;
  RecordQueue& queue_;
  TextureLoadPipeline pipelines_[rex::graphics::kTextureLoadShaderCount];
  Diligent::RefCntAutoPtr<Diligent::IBuffer> staging_;
  uint64_t staging_capacity_ = 0;
  // The most one load may take: what one storage-buffer binding reaches and
  // what the shaders' 32-bit offsets address.
  uint64_t staging_limit_ = 0xFFFFFFFFu;
  bool bc_supported_ = false;
  uint32_t fetch_copies_[kBindingCount][6] = {};
  uint32_t fetch_copy_mask_ = 0;
  std::unordered_set<TextureKey, TextureKeyHash> refused_;
  std::unique_ptr<TextureReplacements> replacements_;
  void (*before_hash_)(void*) = nullptr;
  void* before_hash_context_ = nullptr;
};

}  // namespace native_x_renderer
