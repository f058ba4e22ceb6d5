/*
 * Carries the driver's pipeline cache from one run to the next. Stored bytes are given back only
 * if their header matches the identity taken from the present device; otherwise the caller gets an
 * empty vector and starts afresh. Saving writes the cache's data out whole. SaveSchedule decides
 * when: EndFrame tells whether a save is due, and Started notes the attempt.
 */
#include "draw/pipeline_cache_file.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "Diligent/Vulkan.h"
#include "fsv/file_write.h"
#include "rex/logging.h"

namespace native_x_renderer {

namespace {
constexpr size_t kHeaderOneSize = 32;  // VkPipelineCacheHeaderVersionOne
// The driver takes the cache's size as 32 bits; real caches stay far below
// this, so a larger file is not one of ours.
constexpr uint64_t kMaxCacheFileBytes = uint64_t{1} << 30;
// Copies the bytes because p need not be aligned for a 32-bit read.
uint32_t LoadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
}  // namespace

bool DevicePipelineCacheIdentity(Diligent::IRenderDevice* device, PipelineCacheIdentity& identity) {
  auto* vk = device ? dynamic_cast<Diligent::IRenderDeviceVk*>(device) : nullptr;
  if (!vk || !vk->GetVkPhysicalDevice()) return false;
  VkPhysicalDeviceProperties properties{};
  vkGetPhysicalDeviceProperties(vk->GetVkPhysicalDevice(), &properties);
  identity.vendor_id = properties.vendorID;
  identity.device_id = properties.deviceID;
  std::memcpy(identity.uuid, properties.pipelineCacheUUID, sizeof(identity.uuid));
  return true;
}

// Checks the length first, so that the fixed offsets below stay inside data: the last field, the
// UUID, takes bytes 16 to 31 of the 32. reason is written only on a mismatch.
bool PipelineCacheDataMatches(std::span<const uint8_t> data, const PipelineCacheIdentity& identity,
                              std::string* reason) {
  auto fail = [&](const char* why) {
    if (reason) *reason = why;
    return false;
  };
  if (data.size() < kHeaderOneSize) return fail("shorter than its header");
  uint32_t header_size = LoadU32(data.data());
  if (header_size < kHeaderOneSize || header_size > data.size()) return fail("a header length that does not fit");
  if (LoadU32(data.data() + 4) != VK_PIPELINE_CACHE_HEADER_VERSION_ONE) return fail("an unknown header version");
  if (LoadU32(data.data() + 8) != identity.vendor_id || LoadU32(data.data() + 12) != identity.device_id) {
    return fail("made on another GPU");
  }
  if (std::memcmp(data.data() + 16, identity.uuid, 16) != 0) return fail("made by another driver version");
  return true;
}

std::vector<uint8_t> ReadPipelineCacheFile(const std::filesystem::path& path, const PipelineCacheIdentity& identity) {
  std::vector<uint8_t> data;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return data;
  std::string error;
  if (!fsv::ReadFileWhole(path, data, kMaxCacheFileBytes, &error)) {
    CORE_LOG_WARN("[native_x_renderer] pipeline cache {} could not be read ({}); starting empty", path.string(),
                  error);
    return {};
  }
  // An empty file counts as no cache, without a warning.
  if (data.empty()) return data;
  std::string reason;
  if (!PipelineCacheDataMatches(data, identity, &reason)) {
    CORE_LOG_WARN("[native_x_renderer] pipeline cache {} discarded: {} ({} bytes); starting empty", path.string(),
                  reason, data.size());
    return {};
  }
  return data;
}

// Sets bytes only on success and error only on failure; either may be null.
bool SavePipelineCacheData(Diligent::IPipelineStateCache* cache, const std::filesystem::path& path,
                           uint64_t* bytes, std::string* error) {
  Diligent::RefCntAutoPtr<Diligent::IDataBlob> blob;
  cache->GetData(&blob);
  if (!blob) {
    if (error) *error = "the driver gave no data";
    return false;
  }
  size_t size = blob->GetSize();
  auto result = fsv::WriteFileWhole(path, std::string_view(static_cast<const char*>(blob->GetDataPtr(0)), size));
  if (!result) {
    if (error) *error = result.error;
    return false;
  }
  if (bytes) *bytes = size;
  return true;
}

bool SaveSchedule::EndFrame(bool failed, bool succeeded, bool stored_pending) {
  if (succeeded) failures_ = 0;
  if (failed) {
    // The failed save's pipelines are still unsaved; wait for quiet again.
    failures_ = std::min(failures_ + 1, 31u);
    pipelines_since_save_ = std::max(pipelines_since_save_, 1u);
    // The increment below makes the failed frame itself the first quiet one.
    quiet_frames_ = 0;
    // A count this high puts the save interval behind it, so the retry waits for quiet frames and
    // not for another full interval.
    frames_since_save_ = 0x80000000u;
  } else {
    ++frames_since_save_;
    // With nothing unsaved, no save is due and the quiet count stands still.
    if (pipelines_since_save_ == 0) return false;
  }
  ++quiet_frames_;
  return frames_since_save_ > kSaveInterval - 1 && quiet_frames_ > quiet_frames_wanted() - 1 && !stored_pending;
}

void SaveSchedule::Started(bool thread_started) {
  // Restarts the interval even if the thread did not start; the unsaved pipelines then stay
  // counted, so a save comes due again later.
  frames_since_save_ = 0;
  if (thread_started) pipelines_since_save_ = 0;
}

}  // namespace native_x_renderer
