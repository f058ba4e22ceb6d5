// Resolved textures: on the console a resolve copies an EDRAM surface into
// guest memory, where the game reads it as a texture; here resolves run on
// the GPU into host textures found by the guest address the resolve wrote.
// Each resolve gives its texture a generation; the texture stays valid until
// guest memory under it changes: a CPU write invalidates it, an allocation or
// protection change only when the bytes differ from those it covered (one
// XXH3), and from then on draws read guest memory there. Textures unused for
// long are freed, oldest first, once they pass a byte budget (as the
// console's memory keeps a resolve until something writes there), and a
// draw that reads memory a freed or invalidated resolve had written is
// reported once per address.
//
// Threads: the renderer thread, except OnInvalidation, which the runtime calls
// on whichever thread changed guest memory; it only queues the range under
// the mutex, and the renderer thread applies the queue at its next look-up.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "Diligent/Interfaces.h"
#include "Diligent/Object.h"
#include "targets/render_targets.h"

namespace native_x_renderer {

class GuestMemory;

// Whether fetches of a guest texture format can be served by a resolved
// texture: every format whose blocks are one texel high (not block-compressed).
bool UncompressedTextureFormat(uint32_t guest_format);
// The host format a resolve of a guest texture format writes; unknown: none.
Diligent::TEXTURE_FORMAT ResolvedHostFormat(uint32_t guest_format);

struct ResolvedTextureKey {
  bool reduced = false;
  bool native = false;
  bool shadow = false;
  bool cube = false;  // a cube always has 6 slices
  uint32_t slices = 1;
  uint32_t height = 0;
  uint32_t width = 0;
  uint32_t format = 0;
  uint32_t address = 0;
  // By guest address first, so that every entry at one address is a neighbour.
  bool operator<(const ResolvedTextureKey& o) const;
  bool operator==(const ResolvedTextureKey& o) const = default;
};

struct ResolvedTexture {
  Diligent::RefCntAutoPtr<Diligent::ITexture> texture;  // 2D array or cube; none: unsupported or failed
  Diligent::ITextureView* sampling_view = nullptr;      // slice 0 as a 2D texture; none for a cube
  uint32_t host_width = 0;
  uint32_t host_height = 0;
  uint32_t slices = 1;
  uint32_t guest_width = 0;
  uint32_t guest_height = 0;
  uint32_t guest_format = 0;
  float scale[2] = {1.0f, 1.0f};
  bool shadow = false;
  bool native = false;
  bool reduced = false;
  uint16_t host_format = 0;
  bool cube = false;
  uint32_t address = 0;
  uint32_t length = 0;  // guest bytes; 0 until the first resolve is noted
  bool invalidated = false;
  bool marked = false;  // its pages are marked resolved in the mirror
  uint64_t generation = 0;  // the resolve counter at its last resolve; 0 before
  uint64_t last_use = 0;    // frame
  uint64_t last_resolve = 0;
  uint64_t data_hash = 0;  // of the guest memory under it when marked; 0 unknown
  bool read_packed = false;
  bool packed_written = false;
  Diligent::ITextureView* shader_resource_view = nullptr;  // all slices, or the cube
  Diligent::RefCntAutoPtr<Diligent::ITextureView> slice0_view;
  std::vector<Diligent::RefCntAutoPtr<Diligent::ITextureView>> slice_views;
  Diligent::RefCntAutoPtr<Diligent::ITexture> packed;
  Diligent::ITextureView* packed_shader_resource_view = nullptr;
  std::vector<Diligent::RefCntAutoPtr<Diligent::ITextureView>> packed_slice_views;

  // The render-target view of one slice, made on first use; null without a
  // texture or past the slices.
  Diligent::ITextureView* SliceTargetView(uint32_t slice);
  // The same for the RGBA8 packed companion, made on first use (not for cubes).
  Diligent::ITextureView* PackedTargetView(Diligent::IRenderDevice* device, uint32_t slice);
  uint64_t Bytes() const;
  uint64_t TextureOnlyBytes() const;
};

class ResolvedTextures {
 public:
  struct Freed {
    uint32_t count = 0;
    uint64_t bytes = 0;
  };
  struct Range {
    uint32_t first = 0;
    uint32_t last = 0;
    bool written_by_cpu = false;
  };

  ResolvedTextures() = default;
  ~ResolvedTextures();
  ResolvedTextures(const ResolvedTextures&) = delete;
  ResolvedTextures& operator=(const ResolvedTextures&) = delete;

  // Connects the mirror (or disconnects it, null): the invalidation callback
  // is registered with its guest memory while one is set.
  void SetGuestMemory(GuestMemory* mirror);
  // The runtime's physical-memory invalidation callback.
  static std::pair<uint32_t, uint32_t> OnInvalidation(void* context, uint32_t physical_address, uint32_t length,
                                                      bool exact_range);

  // The texture a resolve writes, created when missing; null for an
  // unsupported format (reported once) or a failed creation.
  ResolvedTexture* GetOrCreate(uint32_t address, uint32_t guest_format, uint32_t width, uint32_t height,
                               uint32_t slices, bool cube, bool shadow, bool native, bool reduced);
  // After a resolve wrote the texture: a new generation, its pages marked.
  void NoteResolved(ResolvedTexture* entry, uint32_t length);
  void ApplyInvalidations();
  // The newest valid texture at an address (an invalidated newest hides older ones).
  ResolvedTexture* FindAt(uint32_t address);
  ResolvedTexture* FindAtOfKind(uint32_t address, bool cube);
  // A fetch read guest memory at an address where no valid resolved texture lies.
  void NoteGuestRead(uint32_t address);
  uint8_t* GuestPointer(uint32_t address) const;
  uint64_t HashGuestData(const ResolvedTexture& entry) const;
  uint64_t MemoryBytes() const;
  // Once a frame; every 600th call frees unused textures beyond the budget.
  Freed FreeUnused(uint64_t max_age, uint64_t byte_budget);
  size_t count() const;

  Diligent::IRenderDevice* device = nullptr;
  float scale[2] = {1.0f, 1.0f};
  float shadow_scale[2] = {1.0f, 1.0f};
  float reduced_scale[2] = {1.0f, 1.0f};
  std::atomic<uint64_t> frame{0};
  // Taken and reset by the renderer core's statistics.
  uint64_t invalidated_count = 0;
  uint64_t kept_count = 0;
  uint64_t resolved_memory_reads = 0;

  uint64_t generation() const { return generation_; }
  bool has_pending() const { return pending_flag_.load(std::memory_order_acquire); }
  // The queued ranges, for tests.
  std::vector<Range> PendingForTesting();

 private:
  struct Record {
    uint32_t width = 0, height = 0, format = 0;
    uint64_t last_resolve = 0, event_frame = 0;
    bool freed = false;
    bool logged = false;
  };
  struct LogBudget {
    uint32_t written = 0;
    // False once 32 lines were written; the 32nd gets the suffix that says so.
    bool Take(const char*& suffix);
  };
  using Map = std::map<ResolvedTextureKey, ResolvedTexture>;

  void Invalidate(ResolvedTexture& entry, const Range& range, const char* reason);
  void UnmarkUncovered(uint32_t address, uint64_t length);
  void RecordEvent(const ResolvedTexture& entry, bool freed);
  ResolvedTexture* Newest(uint32_t address, int cube);
  const float* ScaleOf(bool shadow, bool native, bool reduced) const;

  Map entries_;
  uint64_t resolve_counter_ = 0;
  uint64_t generation_ = 0;
  GuestMemory* mirror_ = nullptr;
  void* callback_handle_ = nullptr;
  std::mutex mutex_;
  std::vector<Range> pending_;
  std::vector<Range> working_;
  std::atomic<bool> pending_flag_{false};
  LogBudget invalidated_log_, kept_log_, read_log_;
  std::map<uint32_t, Record> records_;
  TextureLimits limits_;
  Diligent::IRenderDevice* limits_device_ = nullptr;
};

}  // namespace native_x_renderer
