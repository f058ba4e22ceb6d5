/*
 * Turns the guest's texture fetch constants into host textures, one per distinct key, and reloads
 * their data after guest memory changes. PrepareUsedTextures drives this: it rebuilds stale
 * bindings, finds or creates their textures, then loads those marked outdated. The marks come from
 * a memory watch callback, so they and the watch buckets are accessed under the shared memory's
 * global critical region. BeginFrame trims the cache from the front of a least-recently-used list,
 * and needs the submission indices kept current to tell which textures the GPU has finished with.
 */
#include "rex/graphics/texture_cache.h"

#include <algorithm>
#include <chrono>

#include "rex/cvar_var.h"
#include "rex/graphics/texture_info.h"
#include "rex/logging.h"

namespace rex::graphics {
namespace {

rex::cvar::Var<int32_t> texture_cache_memory_limit_soft(
    "texture_cache_memory_limit_soft", "GPU",
    "Megabytes of host textures above which textures unused for texture_cache_memory_limit_soft_lifetime seconds "
    "are destroyed (they are loaded again from guest memory when a draw needs them)",
    384);
rex::cvar::Var<int32_t> texture_cache_memory_limit_soft_lifetime(
    "texture_cache_memory_limit_soft_lifetime", "GPU",
    "Seconds a host texture stays unused before the soft memory limit may destroy it", 30);
rex::cvar::Var<int32_t> texture_cache_memory_limit_hard(
    "texture_cache_memory_limit_hard", "GPU",
    "Megabytes of host textures above which the least recently used textures are destroyed whatever their age, "
    "once the GPU is done with them",
    768);

// The steady clock never runs backwards, so the unsigned age computed in BeginFrame can't wrap.
uint64_t SteadyNs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

constexpr uint64_t kPhysicalSize = 0x20000000ull;

}  // namespace

// The fields are packed into two words. Multiplying the second by a large odd constant carries its
// low bits upwards, and the final shift folds high bits back down, so that sizes also affect the
// low bits of the hash.
size_t TextureCache::TextureKeyHash::operator()(const TextureKey& k) const {
  uint64_t a = uint64_t{k.base_page} | (uint64_t{k.mip_page} << 20) | (uint64_t(k.format) << 40) |
               (uint64_t(k.endianness) << 46) | (uint64_t(k.dimension) << 48) | (uint64_t{k.tiled} << 50) |
               (uint64_t{k.packed_mips} << 51) | (uint64_t{k.mip_max_level} << 52) | (uint64_t{k.valid} << 56) |
               (uint64_t{k.signed_separate} << 57);
  uint64_t b = uint64_t{k.width} | (uint64_t{k.height} << 16) | (uint64_t{k.depth_or_array_size} << 32) |
               (uint64_t{k.pitch} << 48);
  a ^= b * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(a ^ (a >> 29));
}

TextureCache::Texture::Texture(TextureCache& cache, const TextureKey& key, bool track_usage)
    : cache_(cache), key_(key), track_usage_(track_usage) {
  // An invalid layout sets neither address range. The mip range is set only when there are both a
  // mip address and a level above 0. Ends are exclusive, and fit 32 bits for keys from
  // KeyFromFetchConstant, which refuses data past physical memory.
  layout_ = texture_util::GetGuestTextureLayout(key.dimension, key.pitch, key.width, key.height,
                                                key.depth_or_array_size, key.tiled, key.format, key.packed_mips,
                                                key.mip_max_level);
  if (layout_.valid) {
    base_start_ = key.base_address();
    base_end_ = static_cast<uint32_t>(base_start_ + layout_.base.level_data_extent_bytes);
    if (key.mip_page && layout_.max_level) {
      mips_start_ = key.mip_address();
      mips_end_ = static_cast<uint32_t>(mips_start_ + layout_.mips_total_extent_bytes);
    }
  }
  last_usage_submission_index_ = cache.current_submission_;
  last_usage_time_ = cache.frame_time_;
}

TextureCache::Texture::~Texture() { SetHostMemoryUsage(0); }

// Replaces this texture's share of the cache's total: going from 8 MiB to 12 MiB adds 4. The
// destructor passes 0, so the total follows the textures that are alive.
void TextureCache::Texture::SetHostMemoryUsage(uint64_t bytes) {
  cache_.total_host_memory_ = cache_.total_host_memory_ - host_memory_usage_ + bytes;
  host_memory_usage_ = bytes;
}

// Moving the texture to the tail keeps the list in order of last use, which lets BeginFrame stop
// at the first texture too recent to destroy. Without tracking, the stamps from construction stay.
void TextureCache::Texture::MarkAsUsed() {
  if (!track_usage_) return;
  last_usage_submission_index_ = cache_.current_submission_;
  last_usage_time_ = cache_.frame_time_;
  cache_.UnlinkUsed(*this);
  cache_.LinkUsed(*this);
}

TextureCache::TextureCache(const RegisterFile& registers, SharedMemory& shared_memory,
                           uint32_t draw_resolution_scale_x, uint32_t draw_resolution_scale_y)
    : registers_(registers),
      shared_memory_(shared_memory),
      draw_resolution_scale_x_(draw_resolution_scale_x),
      draw_resolution_scale_y_(draw_resolution_scale_y) {
  global_watch_ = shared_memory_.RegisterGlobalWatch(&GlobalWatchCallbackThunk, this);
  frame_time_ = SteadyNs();
}

TextureCache::~TextureCache() {
  DestroyAllTextures(true);
  if (global_watch_) shared_memory_.UnregisterGlobalWatch(global_watch_);
}

void TextureCache::LinkUsed(Texture& t) {
  t.used_previous_ = used_last_;
  t.used_next_ = nullptr;
  if (used_last_) used_last_->used_next_ = &t;
  else used_first_ = &t;
  used_last_ = &t;
}

// The comparisons with the list's ends matter for a texture that isn't linked: its null neighbours
// must not clear the head or tail.
void TextureCache::UnlinkUsed(Texture& t) {
  if (t.used_previous_) t.used_previous_->used_next_ = t.used_next_;
  else if (used_first_ == &t) used_first_ = t.used_next_;
  if (t.used_next_) t.used_next_->used_previous_ = t.used_previous_;
  else if (used_last_ == &t) used_last_ = t.used_previous_;
  t.used_previous_ = t.used_next_ = nullptr;
}

// Each bucket covers a fixed span of guest addresses. The base and mip ranges can share a bucket,
// hence the search before adding. Removal walks the same ranges, so they must not change while the
// texture is watched.
void TextureCache::WatchTexture(Texture& t, bool watch) {
  std::lock_guard lock(shared_memory_.global_critical_region());
  auto each_bucket = [&](uint32_t start, uint32_t end) {
    if (end <= start) return;
    for (uint32_t b = start >> kWatchBucketShift; b <= ((end - 1) >> kWatchBucketShift) && b < kWatchBucketCount;
         ++b) {
      auto& bucket = watch_buckets_[b];
      if (watch) {
        if (std::find(bucket.begin(), bucket.end(), &t) == bucket.end()) bucket.push_back(&t);
      } else {
        std::erase(bucket, &t);
      }
    }
  };
  each_bucket(t.base_start_, t.base_end_);
  each_bucket(t.mips_start_, t.mips_end_);
}

void TextureCache::GlobalWatchCallbackThunk(const std::unique_lock<std::recursive_mutex>&, void* context,
                                            uint32_t first, uint32_t last, bool) {
  static_cast<TextureCache*>(context)->OnGlobalWatch(first, last);
}

// Only marks textures; LoadTexture reloads them later. Here `last` is inclusive while the
// textures' ends are exclusive: a write starting at 0x2000 leaves a base range of 0x1000-0x2000
// alone. The exact test is needed because a bucket also holds textures the write doesn't touch.
void TextureCache::OnGlobalWatch(uint32_t first, uint32_t last) {
  // Runs with the global critical region held.
  for (uint32_t b = first >> kWatchBucketShift; b <= (last >> kWatchBucketShift) && b < kWatchBucketCount; ++b) {
    for (Texture* t : watch_buckets_[b]) {
      if (t->base_end_ > first && t->base_start_ <= last) t->base_outdated_ = true;
      if (t->mips_end_ > first && t->mips_start_ <= last) t->mips_outdated_ = true;
    }
  }
}

// The set of refused keys limits this to one warning per key, however often the same fetch
// constant is read.
void TextureCache::RefuseOnce(const TextureKey& key, const char* reason) {
  if (!refused_keys_.insert(key).second) return;
  const FormatInfo* info = FormatInfo::Get(key.format);
  REX_LOG_WARN("core", "texture at {:#x} ({}x{}x{}, {} levels, format {}) not made: {}", key.base_address(),
               key.width, key.height, key.depth_or_array_size, key.mip_max_level + 1, info ? info->name : "?",
               reason);
}

// Returns an invalid key for anything that can't become a texture, which PrepareUsedTextures turns
// into a binding without one.
TextureCache::TextureKey TextureCache::KeyFromFetchConstant(const texture_util::TextureFetch& fetch) {
  TextureKey key;
  if (fetch.type() != xenos::FetchConstantType::kTexture || fetch.base_page() == 0) return key;
  key.dimension = fetch.dimension();
  key.width = fetch.width();
  key.height = fetch.height();
  key.depth_or_array_size = fetch.depth();
  key.pitch = fetch.pitch();
  key.format = fetch.format();
  key.endianness = fetch.endianness();
  key.tiled = fetch.tiled();
  key.packed_mips = fetch.packed_mips();
  uint32_t lowest, highest;
  texture_util::GetMipLevels(fetch, lowest, highest);
  key.mip_max_level = highest;
  // Pages are 4 KiB. Keying by physical page lets guest addresses that map to the same memory
  // share one texture.
  key.base_page = memory::GuestToPhysical(fetch.base_page() << 12) >> 12;
  // Without levels above the base the mip address is unused, so it is zeroed; otherwise it could
  // split identical textures into separate keys.
  key.mip_page = fetch.mip_page() && highest ? memory::GuestToPhysical(fetch.mip_page() << 12) >> 12 : 0;
  key.signed_separate = false;
  key.valid = true;
  key.signed_separate = IsSignedVersionSeparateForFormat(key);
  // What the host can hold.
  if (key.width > MaxWidthHeight(key.dimension) || key.height > MaxWidthHeight(key.dimension) ||
      key.depth_or_array_size > MaxDepthOrLayers(key.dimension)) {
    RefuseOnce(key, "larger than the host's textures");
    return TextureKey{};
  }
  const auto layout = texture_util::GetGuestTextureLayout(key.dimension, key.pitch, key.width, key.height,
                                                         key.depth_or_array_size, key.tiled, key.format,
                                                         key.packed_mips, key.mip_max_level);
  if (!layout.valid) {
    RefuseOnce(key, "its size does not fit guest memory or its format cannot be laid out");
    return TextureKey{};
  }
  // Sizes from guest state in 64 bits against the 512 MiB of physical memory.
  if (uint64_t{key.base_address()} + layout.base.level_data_extent_bytes > kPhysicalSize ||
      (key.mip_page && uint64_t{key.mip_address()} + layout.mips_total_extent_bytes > kPhysicalSize)) {
    RefuseOnce(key, "its data would run past the end of physical memory");
    return TextureKey{};
  }
  return key;
}

// When creation fails nothing is stored, so a later call with this key tries again.
TextureCache::Texture* TextureCache::FindOrCreateTexture(const TextureKey& key) {
  if (auto it = textures_.find(key); it != textures_.end()) return it->second.get();
  std::unique_ptr<Texture> texture = CreateTexture(key);
  if (!texture) return nullptr;
  Texture* t = texture.get();
  LinkUsed(*t);
  WatchTexture(*t, true);
  textures_.emplace(key, std::move(texture));
  return t;
}

void TextureCache::PrepareUsedTextures(uint32_t used_texture_mask) {
  uint32_t changed = 0;
  for (uint32_t mask = used_texture_mask & stale_bindings_; mask; mask &= mask - 1) {
    const uint32_t i = static_cast<uint32_t>(__builtin_ctz(mask));
    texture_util::TextureFetch fetch;
    for (uint32_t w = 0; w < 6; ++w) fetch.words[w] = registers_[reg::SHADER_CONSTANT_FETCH_00_0 + 6 * i + w];
    TextureBinding binding;
    binding.key = KeyFromFetchConstant(fetch);
    if (binding.key.valid) {
      binding.host_swizzle = texture_util::ComposeSwizzle(fetch.swizzle(), HostSwizzle(binding.key));
      binding.swizzled_signs = texture_util::SwizzleSigns(fetch.swizzle(), fetch.signs());
    }
    TextureBinding& current = bindings_[i];
    // An unchanged binding is skipped, unless its key is valid but it has no texture: then
    // creation is tried again.
    if (binding.key == current.key && binding.host_swizzle == current.host_swizzle &&
        binding.swizzled_signs == current.swizzled_signs && (current.texture || !binding.key.valid))
      continue;
    if (binding.key.valid) binding.texture = FindOrCreateTexture(binding.key);
    current = binding;
    changed |= 1u << i;
  }
  // Slots outside the mask stay stale until a draw uses them.
  stale_bindings_ &= ~used_texture_mask;
  if (changed) BindingsChanged(changed);
  // This covers all used slots, not just the changed ones, because a memory write can outdate a
  // texture whose binding is the same.
  for (uint32_t mask = used_texture_mask; mask; mask &= mask - 1) {
    Texture* t = bindings_[__builtin_ctz(mask)].texture;
    if (t) LoadTexture(*t);
  }
}

void TextureCache::LoadTexture(Texture& t) {
  bool load_base, load_mips;
  {
    std::lock_guard lock(shared_memory_.global_critical_region());
    load_base = t.base_outdated_ && t.base_end_ > t.base_start_;
    load_mips = t.mips_outdated_ && t.mips_end_ > t.mips_start_;
    // Cleared before the memory is requested: a write after this point marks
    // the part again.
    if (load_base) t.base_outdated_ = false;
    if (load_mips) t.mips_outdated_ = false;
  }
  if (!load_base && !load_mips) return;
  bool ok = true;
  if (load_base) ok = shared_memory_.RequestRange(t.base_start_, t.base_end_ - t.base_start_);
  if (ok && load_mips) ok = shared_memory_.RequestRange(t.mips_start_, t.mips_end_ - t.mips_start_);
  if (ok) {
    // A host resolve copy, when there is one, takes the place of decoding guest memory.
    if (LoadedFromHostResolve(t, load_base, load_mips)) {
      REX_LOG_DEBUG("core", "texture at {:#x}: Loaded from a host resolve copy", t.key().base_address());
    } else {
      ok = LoadTextureDataFromResidentMemoryImpl(t, load_base, load_mips);
    }
  }
  // Both requested parts are marked again even if one had succeeded, so the next
  // PrepareUsedTextures that uses the texture retries them.
  if (!ok) {
    std::lock_guard lock(shared_memory_.global_critical_region());
    if (load_base) t.base_outdated_ = true;
    if (load_mips) t.mips_outdated_ = true;
  }
}

// The buckets and the list hold raw pointers, so both must let go before the erase frees the
// texture. Callers make sure no binding still points to it.
void TextureCache::DestroyTexture(Texture* t) {
  WatchTexture(*t, false);
  UnlinkUsed(*t);
  textures_.erase(t->key());
}

// Bindings, buckets and list are emptied before the textures are freed, so no pointer to them is
// left behind. Marking every slot stale makes the next draw read its fetch constants again.
void TextureCache::DestroyAllTextures(bool from_destructor) {
  uint32_t changed = 0;
  for (uint32_t i = 0; i < kBindingCount; ++i) {
    if (bindings_[i].texture || bindings_[i].key.valid) changed |= 1u << i;
    bindings_[i] = TextureBinding{};
  }
  stale_bindings_ = 0xFFFFFFFFu;
  {
    std::lock_guard lock(shared_memory_.global_critical_region());
    for (auto& bucket : watch_buckets_) bucket.clear();
  }
  used_first_ = used_last_ = nullptr;
  textures_.clear();
  if (!from_destructor && changed) BindingsChanged(changed);
}

void TextureCache::ClearCache() { DestroyAllTextures(false); }

// BeginFrame compares this index with the one each texture was last used in, so both must come
// from the same increasing sequence.
void TextureCache::CompletedSubmissionUpdated(uint64_t completed_submission_index) {
  completed_submission_ = completed_submission_index;
}

void TextureCache::BeginSubmission(uint64_t new_submission_index) { current_submission_ = new_submission_index; }

// Above the soft limit only textures past the lifetime go; above the hard limit age no longer
// matters. With 800 MiB in use and the default limits, the oldest go at any age until 768 MiB is
// reached, then only those unused for 30 seconds, down to 384. Negative settings count as 0.
void TextureCache::BeginFrame() {
  frame_time_ = SteadyNs();
  const uint64_t soft = uint64_t(std::max(*texture_cache_memory_limit_soft, 0)) << 20;
  const uint64_t hard = uint64_t(std::max(*texture_cache_memory_limit_hard, 0)) << 20;
  const uint64_t lifetime = uint64_t(std::max(*texture_cache_memory_limit_soft_lifetime, 0)) * 1000000000ull;
  // Oldest first; stop at the first texture that must stay for its age.
  Texture* t = used_first_;
  while (t && total_host_memory_ > soft) {
    Texture* next = t->used_next_;
    // The GPU may still read a texture of a submission it has not finished.
    if (t->last_usage_submission_index_ > completed_submission_) break;
    const bool old = frame_time_ - t->last_usage_time_ >= lifetime;
    if (!old && total_host_memory_ <= hard) break;
    bool bound = false;
    // A bound texture is passed over rather than ending the walk, as the binding's pointer would
    // dangle if it were destroyed.
    for (const TextureBinding& b : bindings_) bound = bound || b.texture == t || b.texture_signed == t;
    if (!bound) DestroyTexture(t);
    t = next;
  }
}

}  // namespace rex::graphics
