// The guest memory mirror: a GPU copy of the console's 512 MiB of physical
// memory in one buffer, "RizoreZAzazided guest memory", read by draws (vertex
// and index fetches at the guest physical address as byte offset), texture
// loads and the primitive processor. The base class keeps which pages the
// mirror holds current and asks the runtime to report the next CPU write to
// them; this class decides how invalid pages reach the buffer:
// - pages the game rewrites every frame are left unwatched (not protected
//   again after each upload, which would cost a write fault each time) and
//   compared at each use instead, against a CPU copy of what the mirror
//   holds where one is committed, else by an XXH3 hash; watched pages
//   that come back invalid are compared by hash, so bytes rewritten unchanged
//   are not uploaded again;
// - the comparisons of one upload pass run on check worker threads beside the
//   caller, whose own thread would otherwise compare every page;
// - a thread reads every guest page once when the mirror starts, so that
//   later copies (a screen's new textures) do not fault page by page.
//
// Threads: everything but the background threads runs on the renderer thread
// (the thread that runs the draw path); the buffer writes may be recorded and
// then run on the record thread. The runtime's invalidations reach the base
// class, and OnGlobalWatch, on whichever thread wrote guest memory.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "Diligent/Interfaces.h"
#include "Diligent/Object.h"
#include "rex/graphics/shared_memory.h"
#include "rex/memory.h"

namespace native_x_renderer {

class CheckWorkers;
class RecordQueue;

class GuestMemory : public rex::graphics::SharedMemory {
 public:
  static constexpr uint32_t kMirrorSize = 0x20000000;
  static constexpr uint32_t kCopyChunk = 0x10000;
  static constexpr uint8_t kRewriteLimit = 8;
  static constexpr uint32_t kParallelCheckThreshold = 48;
  static constexpr uint32_t kParallelCheckChunk = 8;

  enum PageState : uint8_t { kWatched = 0, kUnwatched = 1, kGpuData = 2 };
  enum PageFlags : uint8_t { kFlagTextureData = 1, kFlagResolved = 2 };
  enum CheckKind : uint8_t { kCheckSkip = 0, kCheckCopy = 1, kCheckHash = 2 };

  struct PageRecord {
    uint32_t last_rewrite = 0;     // frame + 1 of the last counted rewrite; 0 none
    uint32_t unwatched_since = 0;  // frame it was left unwatched, then of its last change
    uint32_t gpu_data_use = 0;     // frame + 1 at which it was last requested as texture data
    uint8_t rewrite_count = 0;
    uint8_t state = kWatched;
    uint8_t flags = 0;
  };

  struct PageCheck {
    uint32_t page = 0;
    uint8_t kind = kCheckSkip;
    uint8_t unchanged = 0;
  };

  // What the draw path reads and resets for its statistics.
  struct Counters {
    uint64_t bytes_uploaded = 0;
    uint64_t bytes_unchanged = 0;           // requested again, found unchanged
    uint64_t unwatched_bytes_compared = 0;  // of unwatched pages, at their use
    uint32_t uploads = 0;                   // taken per draw
    uint64_t uploads_in_all = 0;            // never reset
    uint64_t protections = 0;
    uint64_t protected_pages = 0;
    uint32_t highest_page_end = 0;  // pages: the mirror's extent
  };

  // A monotonic clock in nanoseconds.
  using Clock = uint64_t (*)();

  GuestMemory(rex::memory::Memory& memory, Diligent::IRenderDevice* device, RecordQueue& queue);
  ~GuestMemory() override;

  // Creates the tables, the mirror buffer, the global watch, the map-ahead
  // thread, the copy's reservation and the check workers. False when the
  // mirror buffer cannot be made (nothing else is made then).
  bool Initialize();
  // Once a frame: the frame number, the frame-rate-scaled windows and the
  // settings read at every frame end.
  void EndFrame();
  // Bytes the capture took with a draw, written into the mirror at a guest
  // physical address; false (nothing changed) outside the 512 MiB, for no
  // bytes, or when guest memory holds them already.
  bool WriteCaptured(uint32_t address, const void* data, uint32_t length);
  // Before anything reads the mirror: one transition after uploads.
  void MakeReadable();
  // The resolved textures' marks of the memory a resolve wrote.
  void MarkResolved(uint32_t address, uint32_t length);
  void UnmarkResolved(uint32_t address, uint32_t length);

  Diligent::IBuffer* buffer() const { return buffer_; }
  Diligent::IBufferView* shader_resource_view() const { return srv_; }
  Diligent::IBufferView* unordered_access_view() const { return uav_; }
  uint32_t check_thread_count() const;
  int32_t unwatched_page_count() const { return unwatched_page_count_; }
  uint64_t copy_committed_bytes() const { return committed_bytes_; }
  bool compare_with_copy() const { return compare_with_copy_; }
  uint32_t frame_number() const { return frame_number_; }
  uint32_t rewrite_window() const { return rewrite_window_; }
  uint32_t rewatch_window() const { return rewatch_window_; }
  bool mirror_readable() const { return mirror_readable_; }
  const PageRecord& page_record(uint32_t page) const { return records_[page]; }

  // Uploads ahead (the ranges of queued draws in one go): the draw path adds
  // one to the batch number and sets the flag before it hands a batch's
  // ranges to the batch request, and
  // clears the flag after; an unwatched page is compared once per batch.
  uint32_t ahead_batch_number = 0;
  bool in_ahead_batch = false;
  // Above 0 while the guest texture cache requests texture data.
  int32_t texture_request_depth = 0;

  Counters counters;
  std::atomic<uint64_t> copies_without_barrier{0};  // copies no earlier one overlapped
  std::atomic<uint64_t> cpu_invalidations{0};
  std::atomic<uint64_t> cpu_invalidated_pages{0};

  // Test seams: the clock of EndFrame, and a limit past which committing
  // the copy fails as an exhausted system would.
  void SetClockForTesting(Clock clock) { clock_ = clock; }
  void SetCopyCommitLimitForTesting(uint64_t bytes) { copy_commit_limit_ = bytes; }
  // Waits until the map-ahead thread has read every page.
  void JoinMapAheadForTesting() {
    if (map_ahead_thread_.joinable()) map_ahead_thread_.join();
  }

 protected:
  bool UploadRanges(const std::vector<std::pair<uint32_t, uint32_t>>& upload_page_ranges) override;

 private:
  bool CommitCopy(uint32_t page);
  void ReleaseCopy();
  void MapAhead();
  void WriteMirror(uint32_t offset, uint32_t length, const void* data);
  void WriteMirrorNow(Diligent::IDeviceContext* context, uint32_t offset, uint32_t length, const void* data);
  void UploadHashed(uint32_t first_page, uint32_t page_count);
  void UploadFromCopy(uint32_t first_page, uint32_t page_count);
  void CountUpload(uint32_t bytes);
  void ValidateRun(uint32_t first_page, uint32_t page_count, bool gpu_data);
  void WatchAgain(PageRecord& record, uint32_t page);
  void Check(PageCheck& check);
  const uint8_t* GuestPage(uint32_t page) const;
  bool CopyValid(uint32_t page) const { return (copy_valid_[page >> 6] >> (page & 63)) & 1; }
  void SetCopyValid(uint32_t page, bool valid);
  static void OnGlobalWatch(const std::unique_lock<std::recursive_mutex>& global_lock, void* context,
                            uint32_t address_first, uint32_t address_last, bool invalidated_by_gpu);

  Diligent::IRenderDevice* device_;
  RecordQueue& queue_;
  std::vector<PageRecord> records_;
  std::vector<PageCheck> checks_;
  std::unique_ptr<CheckWorkers> workers_;
  std::vector<uint32_t> ahead_stamps_;
  uint32_t frame_number_ = 0;
  uint32_t rewrite_window_ = 16;
  uint32_t rewatch_window_ = 120;
  double average_frame_ms_ = 16.666666666666668;
  uint64_t last_frame_end_ns_ = 0;
  bool unwatching_on_ = true;
  int32_t unwatched_page_count_ = 0;
  Diligent::RefCntAutoPtr<Diligent::IBuffer> buffer_;
  Diligent::IBufferView* srv_ = nullptr;
  Diligent::IBufferView* uav_ = nullptr;
  std::vector<uint64_t> page_hashes_;
  std::vector<uint8_t> hashing_scratch_;
  uint8_t* copy_base_ = nullptr;
  std::vector<uint64_t> committed_chunks_;
  uint64_t committed_bytes_ = 0;
  std::vector<uint64_t> copy_valid_;
  bool compare_with_copy_ = false;
  std::thread map_ahead_thread_;
  std::atomic<bool> stop_{false};
  // Touched by whichever thread runs the mirror writes (the record thread
  // while it records).
  std::vector<uint32_t> copy_generations_;
  uint32_t current_copy_generation_ = 1;
  bool mirror_readable_ = false;
  void* global_watch_ = nullptr;
  Clock clock_;
  uint64_t copy_commit_limit_ = ~uint64_t{0};
};

}  // namespace native_x_renderer
