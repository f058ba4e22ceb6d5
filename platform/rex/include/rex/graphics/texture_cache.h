// The base of a backend's guest texture cache.
//
// It turns the 32 texture fetch constants of the register file into texture
// keys and bindings, keeps one host texture object (made by the subclass) per
// key, and decides when a texture's guest data must be loaded again: a
// texture watches the guest memory of its base level and of its mips through
// the shared memory's global watch, and a CPU write there marks that part
// outdated. Before a load it makes the part's guest memory current in the
// shared memory, then lets the subclass load it (or take it from a host
// resolve).
//
// Guest state is checked before anything is made: sizes in 64 bits against
// the 512 MiB of physical memory, and against the largest texture the host
// makes; a refused key is logged once.
//
// Host textures unused for a while are destroyed while the textures take
// more than "texture_cache_memory_limit_soft" MB, and beyond
// "texture_cache_memory_limit_hard" MB whatever their age, but only once the
// GPU finished the submissions that used them and while no binding holds them.
//
// Threads: everything on the thread that draws, but the global watch, which
// runs on any thread writing guest memory, with the global critical region
// held; the outdated marks are under that region.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "rex/graphics/register_file.h"
#include "rex/graphics/shared_memory.h"
#include "rex/graphics/texture_util.h"
#include "rex/graphics/xenos.h"

namespace rex::graphics {

class TextureCache {
 public:
  static constexpr uint32_t kBindingCount = 32;

  struct TextureKey {
    uint32_t base_page = 0;  // physical address >> 12 of the base level
    uint32_t mip_page = 0;   // of the mips; 0 without
    xenos::DataDimension dimension = xenos::DataDimension::k2DOrStacked;
    uint32_t width = 0, height = 0;
    uint32_t depth_or_array_size = 0;  // 3D depth, array layers, 6 for a cube
    uint32_t pitch = 0;                // 32-texel units
    uint32_t mip_max_level = 0;
    xenos::TextureFormat format = xenos::TextureFormat::k_1_REVERSE;
    xenos::Endian endianness = xenos::Endian::kNone;
    bool tiled = false;
    bool packed_mips = false;
    bool signed_separate = false;
    bool valid = false;

    bool operator==(const TextureKey&) const = default;
    uint32_t base_address() const { return base_page << 12; }
    uint32_t mip_address() const { return mip_page << 12; }
  };
  struct TextureKeyHash {
    size_t operator()(const TextureKey& key) const;
  };

  class Texture {
   public:
    virtual ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    TextureCache& cache() const { return cache_; }
    const TextureKey& key() const { return key_; }
    const texture_util::TextureGuestLayout& guest_layout() const { return layout_; }
    uint64_t GetHostMemoryUsage() const { return host_memory_usage_; }
    // The cache keeps the total of every texture's usage.
    void SetHostMemoryUsage(uint64_t bytes);
    // Notes a use in the current submission (for the destruction of unused
    // textures); a no-op without usage tracking.
    void MarkAsUsed();
    uint64_t last_usage_submission_index() const { return last_usage_submission_index_; }
    // Outdated parts: loaded again at the next request. Read under the
    // global critical region.
    bool base_outdated() const { return base_outdated_; }
    bool mips_outdated() const { return mips_outdated_; }

   protected:
    Texture(TextureCache& cache, const TextureKey& key, bool track_usage = true);

   private:
    friend class TextureCache;
    TextureCache& cache_;
    TextureKey key_;
    texture_util::TextureGuestLayout layout_;
    uint64_t host_memory_usage_ = 0;
    bool track_usage_;
    uint64_t last_usage_submission_index_ = 0;
    uint64_t last_usage_time_ = 0;  // steady clock, nanoseconds, at the frame of its last use
    // Intrusive least-recently-used list.
    Texture* used_previous_ = nullptr;
    Texture* used_next_ = nullptr;
    bool base_outdated_ = true, mips_outdated_ = true;
    // Watched physical ranges [start, end); empty when the part is absent.
    uint32_t base_start_ = 0, base_end_ = 0, mips_start_ = 0, mips_end_ = 0;
  };

  struct TextureBinding {
    TextureKey key;
    // The fetch's swizzle composed with the host format's: what the shader
    // applies (three bits per component, red first).
    uint32_t host_swizzle = 0;
    // The fetch's signs reordered by its swizzle, two bits per component.
    uint8_t swizzled_signs = 0;
    Texture* texture = nullptr;
    Texture* texture_signed = nullptr;
  };

  TextureCache(const RegisterFile& registers, SharedMemory& shared_memory, uint32_t draw_resolution_scale_x,
               uint32_t draw_resolution_scale_y);
  virtual ~TextureCache();
  TextureCache(const TextureCache&) = delete;
  TextureCache& operator=(const TextureCache&) = delete;

  // Drops every binding and every host texture (the bindings' change is
  // reported).
  virtual void ClearCache();
  // The newest submission the GPU finished: textures used up to it may go.
  virtual void CompletedSubmissionUpdated(uint64_t completed_submission_index);
  // The submission being recorded: uses are noted against it.
  virtual void BeginSubmission(uint64_t new_submission_index);
  // A frame begins: unused textures beyond the memory limits are destroyed.
  virtual void BeginFrame();
  virtual bool IsSignedVersionSeparateForFormat(TextureKey key) const { return false; }
  // Brings the bindings of the fetch constants in the mask up to date (those
  // marked stale are read again) and loads what their textures lack.
  virtual void PrepareUsedTextures(uint32_t used_texture_mask);
  virtual bool IsScaledResolveSupportedForFormat(TextureKey key) const { return false; }
  virtual bool EnsureScaledResolveMemoryCommitted(uint32_t start, uint32_t length) { return false; }
  // The host format's swizzle for a key (three bits per component).
  virtual uint32_t HostSwizzle(TextureKey key) const = 0;
  virtual uint32_t MaxWidthHeight(xenos::DataDimension dimension) const = 0;
  virtual uint32_t MaxDepthOrLayers(xenos::DataDimension dimension) const = 0;
  // A host texture for a key; null when it cannot be made (the binding then
  // has no texture until its fetch constant changes).
  virtual std::unique_ptr<Texture> CreateTexture(TextureKey key) = 0;
  // True when the requested parts came from a host resolve instead of guest
  // memory.
  virtual bool LoadedFromHostResolve(Texture& texture, bool load_base, bool load_mips) { return false; }
  // Loads the parts from the shared memory, which holds them; false when the
  // load could not be made (it is tried again at the next request).
  virtual bool LoadTextureDataFromResidentMemoryImpl(Texture& texture, bool load_base, bool load_mips) = 0;
  // Bindings whose key or texture changed (one bit per fetch constant).
  virtual void BindingsChanged(uint32_t changed_mask) {}

  // The fetch constant of a binding changed: it is read again at its next
  // request.
  void MarkBindingStale(uint32_t index) { stale_bindings_ |= 1u << index; }
  const TextureBinding& binding(uint32_t index) const { return bindings_[index]; }
  // The binding when its key is valid, else null.
  const TextureBinding* GetValidTextureBinding(uint32_t index) const {
    return index < kBindingCount && bindings_[index].key.valid ? &bindings_[index] : nullptr;
  }
  // Destroys every texture and forgets every binding; from the destructor
  // without reporting the change. A subclass whose textures use it calls
  // this (from_destructor true) in its own destructor, before it is gone.
  void DestroyAllTextures(bool from_destructor);

  // The key of a fetch constant's words, checked: invalid when the constant
  // is not a texture or its data could not be held (refusals logged once per
  // key).
  TextureKey KeyFromFetchConstant(const texture_util::TextureFetch& fetch);

  uint64_t current_submission_index() const { return current_submission_; }
  uint64_t completed_submission_index() const { return completed_submission_; }
  uint64_t host_memory_usage() const { return total_host_memory_; }
  size_t texture_count() const { return textures_.size(); }
  uint32_t draw_resolution_scale_x() const { return draw_resolution_scale_x_; }
  uint32_t draw_resolution_scale_y() const { return draw_resolution_scale_y_; }

 protected:
  const RegisterFile& registers_;
  SharedMemory& shared_memory_;

 private:
  static constexpr uint32_t kWatchBucketShift = 21;  // 2 MiB
  static constexpr uint32_t kWatchBucketCount = SharedMemory::kBufferSize >> kWatchBucketShift;

  static void GlobalWatchCallbackThunk(const std::unique_lock<std::recursive_mutex>& lock, void* context,
                                       uint32_t first, uint32_t last, bool invalidated_by_gpu);
  void OnGlobalWatch(uint32_t first, uint32_t last);
  Texture* FindOrCreateTexture(const TextureKey& key);
  void LoadTexture(Texture& texture);
  void DestroyTexture(Texture* texture);
  void WatchTexture(Texture& texture, bool watch);
  void LinkUsed(Texture& texture);
  void UnlinkUsed(Texture& texture);
  void RefuseOnce(const TextureKey& key, const char* reason);

  uint32_t draw_resolution_scale_x_, draw_resolution_scale_y_;
  TextureBinding bindings_[kBindingCount];
  uint32_t stale_bindings_ = 0xFFFFFFFFu;
  std::unordered_map<TextureKey, std::unique_ptr<Texture>, TextureKeyHash> textures_;
  std::unordered_set<TextureKey, TextureKeyHash> refused_keys_;
  std::vector<Texture*> watch_buckets_[kWatchBucketCount];
  void* global_watch_ = nullptr;
  Texture* used_first_ = nullptr;
  Texture* used_last_ = nullptr;
  uint64_t total_host_memory_ = 0;
  uint64_t current_submission_ = 1;
  uint64_t completed_submission_ = 0;
  uint64_t frame_time_ = 0;  // steady clock at the current frame's begin
};

}  // namespace rex::graphics
