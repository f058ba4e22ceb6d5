/*
 * Keeps a GPU buffer in step with the console's physical memory, page by page. UploadRanges takes
 * runs of stale pages, decides how each is tracked, validates those not left unwatched, compares
 * them on the worker threads and writes the changed ones through WriteMirror, which runs at once
 * or is recorded. Page hashes and the CPU copy's valid bits describe what the mirror holds, so a
 * path that writes the mirror updates or clears both. EndFrame advances the frame number and the
 * windows that page states are timed by. Initialize must succeed before the page methods are used.
 */
#include "guest_memory/guest_memory.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "draw/int_setting.h"
#include "fsv/xxh3.h"
#include "guest_memory/check_workers.h"
#include "record_queue.h"
#include "rex/cvar_var.h"
#include "rex/logging.h"
#include "rex/thread.h"

namespace native_x_renderer {
namespace {

using namespace Diligent;

rex::cvar::Var<bool> unwatch_rewritten(
    "native_x_renderer_unwatch_rewritten", "RizoreZAzazided",
    "Guest memory pages the game rewrites every frame are compared by hash at each use instead of being watched for "
    "writes (D97)",
    true);
rex::cvar::Var<bool> map_guest_memory(
    "native_x_renderer_map_guest_memory", "RizoreZAzazided",
    "Every guest memory page read once on a thread of its own when the draw path starts, so that the renderer's "
    "copies of new data (a screen's textures) do not map each page as they read it (D108)",
    true);
rex::cvar::Var<bool> compare_unwatched(
    "native_x_renderer_compare_unwatched", "RizoreZAzazided",
    "Pages left unwatched (D97) are compared with a copy of what the mirror holds, kept on the CPU, instead of by "
    "hash (D110)",
    true);
IntSetting memory_check_threads(
    "native_x_renderer_memory_check_threads", "RizoreZAzazided",
    "Threads that compare and copy the guest memory pages a batch of draws needs, with the renderer's (D150): -1 from "
    "the processor's threads (none below 8, up to 3), 0 none",
    -1);

constexpr uint32_t kMiB = 1u << 20;

uint64_t MonotonicNs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Reads our own memory through the kernel, so that a page without access
// fails the call instead of faulting.
bool ReadOwnMemory(const uint8_t* from, void* to, size_t size) {
  iovec local{to, size};
  iovec remote{const_cast<uint8_t*>(from), size};
  // A transfer cut short by an unreadable page returns fewer bytes than asked, which counts as
  // failure just like -1.
  return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

}  // namespace

GuestMemory::GuestMemory(rex::memory::Memory& memory, IRenderDevice* device, RecordQueue& queue)
    : SharedMemory(memory), device_(device), queue_(queue), clock_(&MonotonicNs) {}

GuestMemory::~GuestMemory() {
  // The watch goes first, so that no callback stays registered with a pointer to a destroyed
  // object; then the mapping thread is told to stop and joined, since it reads members of this
  // object.
  if (global_watch_) UnregisterGlobalWatch(global_watch_);
  global_watch_ = nullptr;
  stop_.store(true, std::memory_order_relaxed);
  if (map_ahead_thread_.joinable()) map_ahead_thread_.join();
  // Recorded mirror writes point at this object and its buffer.
  queue_.Flush();
  ReleaseCopy();
  records_.clear();
  page_hashes_.clear();
  ahead_stamps_.clear();
  copy_generations_.clear();
  srv_ = uav_ = nullptr;
  buffer_.Release();
  workers_.reset();
}

uint32_t GuestMemory::check_thread_count() const { return workers_ ? workers_->thread_count() : 0; }

bool GuestMemory::Initialize() {
  if (!InitializeCommon()) return false;
  const uint32_t pages = page_count();
  page_hashes_.assign(pages, 0);
  records_.assign(pages, PageRecord{});
  ahead_stamps_.assign(pages, 0);
  copy_generations_.assign(pages, 0);

  BufferDesc desc;
  desc.Name = "RizoreZAzazided guest memory";
  desc.Size = kMirrorSize;
  desc.BindFlags = BIND_INDEX_BUFFER | BIND_SHADER_RESOURCE | BIND_UNORDERED_ACCESS;
  desc.Usage = USAGE_DEFAULT;
  desc.CPUAccessFlags = CPU_ACCESS_NONE;
  desc.Mode = BUFFER_MODE_RAW;
  desc.ElementByteStride = 0;
  desc.ImmediateContextMask = 1;
  if (device_) device_->CreateBuffer(desc, nullptr, &buffer_);
  if (!buffer_) {
    CORE_LOG_ERROR("[native_x_renderer] could not create the {} MB guest memory buffer", kMirrorSize / kMiB);
    return false;
  }
  srv_ = buffer_->GetDefaultView(BUFFER_VIEW_SHADER_RESOURCE);
  uav_ = buffer_->GetDefaultView(BUFFER_VIEW_UNORDERED_ACCESS);

  global_watch_ = RegisterGlobalWatch(&OnGlobalWatch, this);

  if (*map_guest_memory) {
    stop_.store(false, std::memory_order_relaxed);
    map_ahead_thread_ = std::thread([this] { MapAhead(); });
  }

  // Address space only: chunks are committed where unwatched pages lie.
  void* reserved = ::mmap(nullptr, kMirrorSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reserved == MAP_FAILED) {
    CORE_LOG_WARN("[native_x_renderer] could not reserve {} MB for the unwatched pages' copy: they are compared by hash",
                  kMirrorSize / kMiB);
    copy_base_ = nullptr;
  } else {
    copy_base_ = static_cast<uint8_t*>(reserved);
  }
  // One bit for each 64 KiB chunk: 512 MiB holds 8192 of them, in 128 words.
  committed_chunks_.assign(kMirrorSize / kCopyChunk / 64, 0);
  committed_bytes_ = 0;
  copy_valid_.assign((pages + 63) / 64, 0);
  compare_with_copy_ = copy_base_ && *compare_unwatched;

  // hardware_concurrency may return 0 when the count is unknown; it is raised to 1, which gives no
  // workers under the automatic setting.
  const uint32_t threads =
      CheckThreadCount(*memory_check_threads, std::max(1u, std::thread::hardware_concurrency()));
  workers_ = std::make_unique<CheckWorkers>(threads);
  CORE_LOG_INFO("[native_x_renderer] guest memory: {} threads check the pages of a batch of draws with the renderer's "
                "(D150)",
                threads);
  return true;
}

const uint8_t* GuestMemory::GuestPage(uint32_t page) const {
  return memory().physical_membase() + ((page << page_size_log2()) & (kMirrorSize - 1));
}

void GuestMemory::SetCopyValid(uint32_t page, bool valid) {
  // Sixty-four pages share a word (page 70 is bit 6 of word 1), so this must not be called from
  // Check, where two workers could lose each other's bits.
  const uint64_t bit = uint64_t{1} << (page & 63);
  if (valid) copy_valid_[page >> 6] |= bit;
  else copy_valid_[page >> 6] &= ~bit;
}

void GuestMemory::ValidateRun(uint32_t first_page, uint32_t page_count, bool gpu_data) {
  const uint32_t shift = page_size_log2();
  MakeRangeValid(first_page << shift, page_count << shift, gpu_data);
  ++counters.protections;
  counters.protected_pages += page_count;
}

// The page must be kUnwatched, since the count goes down without a test. With its rewrite fields
// cleared it needs eight counted rewrites again before it is left unwatched, and the copy is
// dropped because a watched page is compared by hash.
void GuestMemory::WatchAgain(PageRecord& record, uint32_t page) {
  --unwatched_page_count_;
  record.rewrite_count = 0;
  record.state = kWatched;
  record.last_rewrite = 0;
  SetCopyValid(page, false);
}

bool GuestMemory::UploadRanges(const std::vector<std::pair<uint32_t, uint32_t>>& runs) {
  const uint32_t shift = page_size_log2();
  const uint32_t page_bytes = 1u << shift;

  // 1. Classify the pages and validate (protect) every run of them that is
  // not left unwatched, before any of their bytes is read.
  for (auto [first, count] : runs) {
    counters.highest_page_end = std::max(counters.highest_page_end, first + count);
    uint32_t open_start = 0, open_length = 0;
    bool open_gpu = false;
    for (uint32_t p = first; p < first + count; ++p) {
      PageRecord& r = records_[p];
      bool unwatched_now = false;
      // Pages marked by MarkResolved keep their state until UnmarkResolved: they are neither
      // counted as rewritten nor left unwatched.
      if (!(r.flags & kFlagResolved)) {
        if (texture_request_depth <= 0 && unwatching_on_) {
          if (r.state == kUnwatched) {
            unwatched_now = true;
          } else if (r.state == kGpuData && frame_number_ - r.gpu_data_use + 1 <= rewrite_window_) {
            // Texture data used within the window: not a rewrite.
          } else {
            // last_rewrite holds the frame plus one, so this difference plus one is the number of
            // frames since then. With a window of 16, a rewrite counted in frame 100 (stored as
            // 101) is continued up to frame 116 and starts over at 1 in frame 117.
            if (r.last_rewrite == 0 || frame_number_ - r.last_rewrite + 1 > rewrite_window_) {
              r.rewrite_count = 1;
            } else if (r.rewrite_count < 255) {
              ++r.rewrite_count;
            }
            r.last_rewrite = frame_number_ + 1;
            if (r.rewrite_count >= kRewriteLimit) {
              r.state = kUnwatched;
              r.flags = 0;
              r.unwatched_since = frame_number_;
              ++unwatched_page_count_;
              unwatched_now = true;
            }
          }
        } else {
          if (r.state == kUnwatched) {
            WatchAgain(r, p);
            Invalidate(p << shift, page_bytes, true);
          }
          if (texture_request_depth > 0) {
            r.state = kGpuData;
            r.flags |= kFlagTextureData;
            r.gpu_data_use = frame_number_ + 1;
          }
        }
      }
      const bool gpu = r.state == kGpuData;
      // ValidateRun takes one gpu_data value for a whole run, so a change of kind ends it. Watched
      // pages 10 and 11, unwatched page 12 and texture page 13 give the runs (10, 2, false) and
      // (13, 1, true).
      if (open_length && (unwatched_now || gpu != open_gpu)) {
        ValidateRun(open_start, open_length, open_gpu);
        open_length = 0;
      }
      // An unwatched page is left out of the validated runs, so it stays invalid and comes back
      // here at its next request.
      if (!unwatched_now) {
        if (!open_length) {
          open_start = p;
          open_gpu = gpu;
        }
        ++open_length;
      }
    }
    if (open_length) ValidateRun(open_start, open_length, open_gpu);
  }

  // 2. The check list: unwatched pages against the copy where it can be
  // committed, every other page by hash; an unwatched page is compared once
  // per uploads-ahead batch.
  checks_.clear();
  const bool copy_at_start = compare_with_copy_;
  bool copy_ok = compare_with_copy_;
  for (auto [first, count] : runs) {
    for (uint32_t p = first; p < first + count; ++p) {
      const bool unwatched = records_[p].state == kUnwatched;
      if (unwatched) {
        if (in_ahead_batch && ahead_stamps_[p] == ahead_batch_number) {
          checks_.push_back({p, kCheckSkip, 0});
          continue;
        }
        // Stamped outside a batch too; the batch number grows before the next batch starts, so
        // such a stamp does not make that batch skip the page.
        ahead_stamps_[p] = ahead_batch_number;
        if (copy_ok) copy_ok = CommitCopy(p);
      }
      checks_.push_back({p, static_cast<uint8_t>(unwatched && copy_ok ? kCheckCopy : kCheckHash), 0});
    }
  }
  if (copy_at_start && !copy_ok) {
    // A commit failed and the copy is gone: compare those pages by hash.
    for (PageCheck& c : checks_) {
      if (c.kind == kCheckCopy) c.kind = kCheckHash;
    }
  }

  // 3. The checks, on the workers for long lists.
  auto job = [this](uint32_t begin, uint32_t end) {
    for (uint32_t i = begin; i < end; ++i) Check(checks_[i]);
  };
  const uint32_t check_count = static_cast<uint32_t>(checks_.size());
  if (check_count < kParallelCheckThreshold || !workers_) {
    job(0, check_count);
  } else {
    workers_->Run(check_count, kParallelCheckChunk, CheckWorkers::Job(job));
  }

  // 4. Upload the changed pages, contiguous pages of one source together.
  uint32_t run_start = 0, run_length = 0;
  bool run_from_copy = false;
  auto upload_run = [&] {
    if (!run_length) return;
    if (run_from_copy) UploadFromCopy(run_start, run_length);
    else UploadHashed(run_start, run_length);
    run_length = 0;
  };
  for (const PageCheck& c : checks_) {
    // A run becomes one mirror write, so its pages must be contiguous and of one source. If pages
    // 5, 7 and 8 changed and 6 did not, all checked by hash, page 5 is uploaded alone and then 7
    // and 8 together.
    if (run_length && c.page != run_start + run_length) upload_run();
    if (c.kind == kCheckSkip) {
      upload_run();
      continue;
    }
    PageRecord& r = records_[c.page];
    if (r.state == kUnwatched) {
      counters.unwatched_bytes_compared += page_bytes;
      if (!c.unchanged) {
        // Each change restarts the rewatch time. With a window of 120, a page last changed in
        // frame 100 is watched again at the first unchanged compare from frame 220 on.
        r.unwatched_since = frame_number_;
      } else if (frame_number_ - r.unwatched_since >= rewatch_window_) {
        // Unchanged for the rewatch window: watched again, and validated and
        // protected at its next request.
        WatchAgain(r, c.page);
      }
    }
    if (!c.unchanged) {
      const bool from_copy = c.kind == kCheckCopy;
      if (run_length && run_from_copy != from_copy) upload_run();
      if (!run_length) {
        run_start = c.page;
        run_from_copy = from_copy;
      }
      ++run_length;
    } else {
      counters.bytes_unchanged += page_bytes;
      upload_run();
    }
  }
  upload_run();
  return true;
}

void GuestMemory::Check(PageCheck& c) {
  const size_t page_bytes = size_t{1} << page_size_log2();
  const uint8_t* guest = GuestPage(c.page);
  if (c.kind == kCheckHash) {
    // Zero stands for no known hash and forces an upload; pages start with it, and UploadFromCopy
    // and WriteCaptured put it back.
    const uint64_t hash = page_hashes_[c.page];
    c.unchanged = hash != 0 && hash == fsv::Xxh3(guest, page_bytes);
  } else if (c.kind == kCheckCopy) {
    uint8_t* copy = copy_base_ + (size_t{c.page} << page_size_log2());
    if (CopyValid(c.page)) {
      c.unchanged = std::memcmp(guest, copy, page_bytes) == 0;
      // The copy takes the new bytes here and UploadFromCopy sends them from the copy, so copy and
      // mirror agree even if the game writes the page meanwhile.
      if (!c.unchanged) std::memcpy(copy, guest, page_bytes);
    } else {
      c.unchanged = 0;
      std::memcpy(copy, guest, page_bytes);
    }
  }
}

void GuestMemory::CountUpload(uint32_t bytes) {
  counters.bytes_uploaded += bytes;
  ++counters.uploads;
  ++counters.uploads_in_all;
  mirror_readable_ = false;
}

void GuestMemory::UploadFromCopy(uint32_t first_page, uint32_t count) {
  const uint32_t shift = page_size_log2();
  WriteMirror(first_page << shift, count << shift, copy_base_ + (size_t{first_page} << shift));
  for (uint32_t p = first_page; p < first_page + count; ++p) {
    SetCopyValid(p, true);
    // The old hash no longer describes the mirror. Left in place, a later check by hash could
    // match it and hold back bytes that the mirror lacks.
    page_hashes_[p] = 0;
  }
  CountUpload(count << shift);
}

void GuestMemory::UploadHashed(uint32_t first_page, uint32_t count) {
  const uint32_t shift = page_size_log2();
  const size_t page_bytes = size_t{1} << shift;
  hashing_scratch_.resize(size_t{count} << shift);
  // The bytes are taken once, then hashed and uploaded from the scratch buffer. Hashing guest
  // memory directly could store a hash for bytes other than the uploaded ones if the game wrote in
  // between.
  std::memcpy(hashing_scratch_.data(), GuestPage(first_page), hashing_scratch_.size());
  for (uint32_t i = 0; i < count; ++i) {
    page_hashes_[first_page + i] = fsv::Xxh3(hashing_scratch_.data() + i * page_bytes, page_bytes);
    SetCopyValid(first_page + i, false);
  }
  WriteMirror(first_page << shift, count << shift, hashing_scratch_.data());
  CountUpload(count << shift);
}

void GuestMemory::WriteMirror(uint32_t offset, uint32_t length, const void* data) {
  if (queue_.recording() && !RecordQueue::OnRecordThread()) {
    // The recorded command may run after the scratch buffer is reused or the CPU copy has changed,
    // so it uses the pointer CopyData returns and not data.
    const void* copy = queue_.CopyData(data, length);
    queue_.Record(
        [this, offset, length, copy](IDeviceContext* context) { WriteMirrorNow(context, offset, length, copy); });
    return;
  }
  WriteMirrorNow(queue_.context(), offset, length, data);
}

void GuestMemory::WriteMirrorNow(IDeviceContext* context, uint32_t offset, uint32_t length, const void* data) {
  if (!context || length == 0) return;
  const uint32_t shift = page_size_log2();
  const uint32_t first = offset >> shift;
  const uint32_t last = static_cast<uint32_t>((uint64_t{offset} + length - 1) >> shift);
  // A barrier only where the copy may overlap one before it (copies into
  // distinct pages need none between them): when the
  // buffer left the copy state, or a page was written in this generation.
  bool barrier = buffer_->GetState() != RESOURCE_STATE_COPY_DEST;
  // Say a barrier has raised the generation to 2 and page 3 is stamped 2. While the buffer stays
  // in the copy state, a first write to page 4 finds an older stamp and needs no barrier. A second
  // write to page 3 finds 2 and gets one; the generation becomes 3, which outdates the earlier
  // stamps without clearing the table.
  for (uint32_t p = first; !barrier && p <= last; ++p) barrier = copy_generations_[p] == current_copy_generation_;
  if (barrier) ++current_copy_generation_;
  else copies_without_barrier.fetch_add(1, std::memory_order_relaxed);
  for (uint32_t p = first; p <= last; ++p) copy_generations_[p] = current_copy_generation_;
  context->UpdateBuffer(buffer_, offset, length, data,
                        barrier ? RESOURCE_STATE_TRANSITION_MODE_TRANSITION : RESOURCE_STATE_TRANSITION_MODE_NONE);
}

void GuestMemory::MakeReadable() {
  if (mirror_readable_ || !buffer_) return;
  // The command holds a plain pointer, which is enough because the destructor flushes the queue
  // before it releases the buffer.
  IBuffer* buffer = buffer_;
  queue_.Record([buffer](IDeviceContext* context) {
    StateTransitionDesc readable(buffer, RESOURCE_STATE_UNKNOWN,
                                 RESOURCE_STATE_SHADER_RESOURCE | RESOURCE_STATE_INDEX_BUFFER,
                                 STATE_TRANSITION_FLAG_UPDATE_STATE);
    readable.TransitionType = STATE_TRANSITION_TYPE_IMMEDIATE;
    if (context) context->TransitionResourceStates(1, &readable);
  });
  mirror_readable_ = true;
}

bool GuestMemory::CommitCopy(uint32_t page) {
  // Memory is committed in chunks of 64 KiB. With 4 KiB pages, page 40 starts at 0x28000 and lies
  // in chunk 2, which is bit 2 of word 0.
  const uint32_t chunk = (page << page_size_log2()) >> 16;
  if ((committed_chunks_[chunk >> 6] >> (chunk & 63)) & 1) return true;
  if (copy_base_ && committed_bytes_ + kCopyChunk <= copy_commit_limit_ &&
      ::mprotect(copy_base_ + size_t{chunk} * kCopyChunk, kCopyChunk, PROT_READ | PROT_WRITE) == 0) {
    committed_chunks_[chunk >> 6] |= uint64_t{1} << (chunk & 63);
    committed_bytes_ += kCopyChunk;
    return true;
  }
  CORE_LOG_WARN(
      "[native_x_renderer] could not commit memory for the unwatched pages' copy: they are compared by hash from now "
      "on");
  ReleaseCopy();
  compare_with_copy_ = false;
  return false;
}

void GuestMemory::ReleaseCopy() {
  if (copy_base_) ::munmap(copy_base_, kMirrorSize);
  copy_base_ = nullptr;
  committed_bytes_ = 0;
  std::fill(committed_chunks_.begin(), committed_chunks_.end(), 0);
}

void GuestMemory::EndFrame() {
  ++frame_number_;
  unwatching_on_ = *unwatch_rewritten;
  const uint64_t now = clock_();
  if (last_frame_end_ns_ != 0) {
    const double dt = static_cast<double>(now - last_frame_end_ns_) / 1e6;
    // Each frame moves the average by 1/64 of its difference from it. Frames of 100 ms and longer
    // are left out, so one long pause does not shift the windows.
    if (dt > 0 && dt < 100) average_frame_ms_ += (dt - average_frame_ms_) * 0.015625;
  }
  last_frame_end_ns_ = now;
  // The windows stay near 267 ms and 2 s above 60 frames a second, and are 16
  // and 120 frames at 60 and below.
  constexpr double kFrame60 = 16.666666666666668;
  // At an average of 8.33 ms the scale is 2, for windows of 32 and 240 frames; at 33.3 ms it would
  // be 0.5 and is held at 1.
  const double scale = std::clamp(kFrame60 / average_frame_ms_, 1.0, kFrame60);
  rewrite_window_ = static_cast<uint32_t>(std::lround(16 * scale));
  rewatch_window_ = static_cast<uint32_t>(std::lround(120 * scale));
  compare_with_copy_ = copy_base_ && *compare_unwatched;
}

bool GuestMemory::WriteCaptured(uint32_t address, const void* data, uint32_t length) {
  // The room left is compared with length, because adding address and length could overflow 32
  // bits. Address 0x1FFFF000 leaves 0x1000 bytes, so a length of 0x2000 is refused.
  if (address > kMirrorSize - 1 || length == 0 || kMirrorSize - address < length) return false;
  if (std::memcmp(memory().physical_membase() + address, data, length) == 0) return false;
  WriteMirror(address, length, data);
  CountUpload(length);
  const uint32_t shift = page_size_log2();
  const uint32_t last = static_cast<uint32_t>((uint64_t{address} + length - 1) >> shift);
  for (uint32_t p = address >> shift; p <= last; ++p) {
    // The mirror now differs from guest memory, so neither the hash nor the copy describes it, and
    // a cleared stamp lets the page be compared again within the current batch.
    page_hashes_[p] = 0;
    SetCopyValid(p, false);
    ahead_stamps_[p] = 0;
  }
  // The next request of these pages uploads what guest memory holds.
  Invalidate(address, length, true);
  return true;
}

void GuestMemory::MarkResolved(uint32_t address, uint32_t length) {
  if (address >= kMirrorSize || length == 0) return;
  const uint32_t shift = page_size_log2();
  // The end is worked out in 64 bits and cut to the last byte of the 512 MiB, so a range that runs
  // past it still marks the pages up to there.
  const uint32_t last = std::min<uint64_t>(uint64_t{address} + length - 1, kMirrorSize - 1) >> shift;
  for (uint32_t p = address >> shift; p <= last; ++p) {
    PageRecord& r = records_[p];
    if (r.state == kUnwatched) --unwatched_page_count_;
    r.rewrite_count = 0;
    r.state = kGpuData;
    r.last_rewrite = 0;
    r.flags |= kFlagResolved;
    SetCopyValid(p, false);
  }
  MakeRangeValid(address, length, true);
}

void GuestMemory::UnmarkResolved(uint32_t address, uint32_t length) {
  if (address >= kMirrorSize || length == 0) return;
  const uint32_t shift = page_size_log2();
  const uint32_t last = std::min<uint64_t>(uint64_t{address} + length - 1, kMirrorSize - 1) >> shift;
  for (uint32_t p = address >> shift; p <= last; ++p) {
    PageRecord& r = records_[p];
    r.flags &= static_cast<uint8_t>(~kFlagResolved);
    // A page that texture requests also marked keeps kFlagTextureData and stays kGpuData; only one
    // with no flag left returns to the watch, with its rewrite history cleared.
    if (r.state == kGpuData && r.flags == 0) {
      r.rewrite_count = 0;
      r.state = kWatched;
      r.last_rewrite = 0;
    }
  }
}

void GuestMemory::OnGlobalWatch(const std::unique_lock<std::recursive_mutex>&, void* context, uint32_t first,
                                uint32_t last, bool invalidated_by_gpu) {
  if (invalidated_by_gpu || last < first) return;
  auto* self = static_cast<GuestMemory*>(context);
  // This can run on whichever thread wrote guest memory, so it touches only the atomic counters
  // and leaves the page records alone.
  self->cpu_invalidations.fetch_add(1, std::memory_order_relaxed);
  self->cpu_invalidated_pages.fetch_add(((last - first) >> self->page_size_log2()) + 1, std::memory_order_relaxed);
}

void GuestMemory::MapAhead() {
  rex::thread::set_current_thread_name("RizoreZAzazided guest memory mapping");
  const pid_t tid = ::gettid();
  // getpriority may return -1 as a real value, so errno, cleared before the call, tells failure
  // from success.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (errno == 0) ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice + 1);
  const uint64_t start = MonotonicNs();
  std::vector<uint8_t> block(kCopyChunk, 0);
  const uint8_t* base = memory().physical_membase();
  uint64_t failed_steps = 0;
  for (uint64_t offset = 0; offset < kMirrorSize && !stop_.load(std::memory_order_relaxed); offset += kCopyChunk) {
    if (ReadOwnMemory(base + offset, block.data(), kCopyChunk)) continue;
    // One page without access fails the whole block, so its 4 KiB steps are tried one by one. A
    // single byte is enough to touch each page, and the readable ones around the failing page are
    // still mapped.
    for (uint64_t step = 0; step < kCopyChunk; step += 4096) {
      if (!ReadOwnMemory(base + offset + step, block.data(), 1)) ++failed_steps;
    }
  }
  const double ms = static_cast<double>(MonotonicNs() - start) / 1e6;
  CORE_LOG_INFO("[native_x_renderer] guest memory mapped ahead in {:.0f} ms ({} pages without access) (D108)", ms,
                failed_steps);
}

}  // namespace native_x_renderer
