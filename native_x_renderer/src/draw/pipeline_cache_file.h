// The ".vkcache" file: the Vulkan driver's compiled pipelines kept across
// runs, exactly the bytes the pipeline-state cache gives, written whole on a
// thread of its own and handed back to the driver at the next start. A driver
// is supposed to ignore data it does not recognise, but not every driver is
// careful with it, so the data is checked here first: the header Vulkan puts
// at its start (its length, version one, the vendor, the device and the
// driver's cache UUID) must name this device, else the file is discarded.
//
// When the cache is saved is SaveSchedule's business: 600 frames after the
// last new pipeline, at most once every 18000 frames, never while stored
// pipelines are still being made, and after a failure again later, waiting
// twice as long after each further failure.
//
// Threads: ReadPipelineCacheFile and SaveSchedule on the renderer thread;
// SavePipelineCacheData on the saver thread.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "Diligent/Interfaces.h"

namespace native_x_renderer {

// What the header of a device's pipeline cache data must say.
struct PipelineCacheIdentity {
  uint32_t vendor_id = 0;
  uint32_t device_id = 0;
  uint8_t uuid[16] = {};
};
// The identity of the device behind a render device; false when the device
// is not a Vulkan one.
bool DevicePipelineCacheIdentity(Diligent::IRenderDevice* device, PipelineCacheIdentity& identity);

// Whether `data` begins with a version-one header naming the device, and is
// at least as long as the header says. `reason` says what did not match.
bool PipelineCacheDataMatches(std::span<const uint8_t> data, const PipelineCacheIdentity& identity,
                              std::string* reason);

// The file's bytes when they are usable for this device; none (and a log
// line naming the reason) when the file is damaged or from another device or
// driver. A missing file gives none without a log line.
std::vector<uint8_t> ReadPipelineCacheFile(const std::filesystem::path& path, const PipelineCacheIdentity& identity);

// One save: the cache's data written whole over `path`. False with the reason
// when the cache gave no data or the file could not be written; an earlier
// file is then left as it was.
bool SavePipelineCacheData(Diligent::IPipelineStateCache* cache, const std::filesystem::path& path,
                           uint64_t* bytes, std::string* error);

class SaveSchedule {
 public:
  static constexpr uint32_t kQuietFrames = 600;
  static constexpr uint32_t kSaveInterval = 18000;
  static constexpr uint32_t kMaxBackOffShift = 5;

  // A pipeline created by a draw (or a motion pipeline): counts and resets
  // the quiet frames. A specialized variant counts without resetting them.
  void PipelineCreated(bool resets_quiet_frames) {
    ++pipelines_since_save_;
    if (resets_quiet_frames) quiet_frames_ = 0;
  }
  // Once per frame. `failed`: the last save failed (read and cleared by the
  // caller); `succeeded`: one succeeded since. True when a save should start
  // now; the caller then calls Started.
  bool EndFrame(bool failed, bool succeeded, bool stored_pending);
  // The save decided on started (or could not start because one still runs):
  // the interval begins again.
  void Started(bool thread_started);
  uint32_t pipelines_since_save() const { return pipelines_since_save_; }
  uint32_t quiet_frames() const { return quiet_frames_; }
  uint32_t frames_since_save() const { return frames_since_save_; }
  uint32_t failures() const { return failures_; }
  // Quiet frames wanted before the next save: 600, doubled per failure in a row.
  uint32_t quiet_frames_wanted() const { return kQuietFrames << std::min(failures_, kMaxBackOffShift); }

 private:
  uint32_t pipelines_since_save_ = 0;
  uint32_t quiet_frames_ = 0;
  uint32_t frames_since_save_ = 0x7FFFFFFF;  // the first save is not held back
  uint32_t failures_ = 0;
};

}  // namespace native_x_renderer
