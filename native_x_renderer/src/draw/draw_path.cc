// The draw path's life: creation of its parts, the stored pipelines of
// earlier runs, the driver's pipeline cache file, the lookup caches, the frame
// end and the statistics. The host draw itself is in host_draw.cc, the
// motion draws in motion_draws.cc.
#include "draw/draw_path.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>

#include "device/device.h"
#include "draw/draw_settings.h"
#include "draw/record_ops.h"
#include "guest_memory/guest_memory.h"
#include "guest_textures/guest_textures.h"
#include "primitives/primitives.h"
#include "record_queue.h"
#include "rex/logging.h"
#include "rex/memory.h"
#include "rex/thread.h"
#include "targets/render_targets.h"
#include "targets/resolved_textures.h"

namespace native_x_renderer {

namespace rg = rex::graphics;
namespace reg = rex::graphics::reg;

namespace {

int64_t MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The buffer is dynamic and written by the CPU, so it is created without initial data. Context
// mask 1 limits it to the first immediate context. The result is null when creation fails, which
// Initialize checks.
Diligent::RefCntAutoPtr<Diligent::IBuffer> CreateConstantBuffer(Diligent::IRenderDevice* device, const char* name,
                                                                 uint32_t size) {
  Diligent::BufferDesc desc;
  desc.Name = name;
  desc.Size = size;
  desc.BindFlags = Diligent::BIND_UNIFORM_BUFFER;
  desc.Usage = Diligent::USAGE_DYNAMIC;
  desc.CPUAccessFlags = Diligent::CPU_ACCESS_WRITE;
  desc.ImmediateContextMask = 1;
  Diligent::RefCntAutoPtr<Diligent::IBuffer> buffer;
  device->CreateBuffer(desc, nullptr, &buffer);
  return buffer;
}

}  // namespace

DrawPath::DrawPath() = default;

// Tears down in order of dependence: the saver thread, then recorded work, then users before what
// they use. Each part is tested for null, so it also works after an Initialize that stopped
// halfway.
DrawPath::~DrawPath() {
  // The saver's thread writes to this object's flags, so it must have ended before any member
  // goes.
  JoinSaver();
  // Recorded operations point at buffers, views and pipelines freed below.
  if (device_ && device_->record_queue) device_->record_queue->Flush();
  // The resolved textures are not owned here and were given a raw pointer to guest_memory_ in
  // Initialize; it is withdrawn before that memory is freed.
  if (resolved_ && guest_memory_) resolved_->SetGuestMemory(nullptr);
  binding_entries_.clear();
  motion_draws_.clear();
  motion_store_.clear();
  motion_constants_buffer_.Release();
  fetch_constants_buffer_.Release();
  bool_loop_constants_buffer_.Release();
  system_constants_buffer_.Release();
  stored_.clear();
  // The shader cache holds a raw pointer to the storage, so it is detached first.
  if (shader_cache_) shader_cache_->SetStorage(nullptr);
  storage_.reset();
  texture_bindings_.reset();
  snapshot_ = {};
  last_pipeline_ = nullptr;
  // The pipelines before the shaders they were made from.
  pipeline_cache_.reset();
  motion_pixel_shader_.Release();
  pipeline_state_cache_.Release();
  shader_cache_.reset();
  primitives_.reset();
  guest_textures_.reset();
  // Last, because primitives_ and guest_textures_ were built on a reference to it.
  guest_memory_.reset();
}

// Creates the parts in the order they need each other: guest memory first, then the primitives and
// textures that read it, the constant buffers, and the pipeline cache that is handed all of them.
// The first failure returns false and leaves the earlier parts to the destructor. The device,
// registers, memory and resolved textures are kept by address and must outlive this object.
bool DrawPath::Initialize(Device& device, rg::RegisterFile& registers, rex::memory::Memory& memory,
                          ResolvedTextures& resolved, const float (&render_scale)[2],
                          const std::filesystem::path& storage_base) {
  device_ = &device;
  registers_ = &registers;
  render_scale_ = render_scale;
  memory_ = &memory;
  resolved_ = &resolved;
  if (device.record_queue) device.record_queue->Flush();
  Diligent::IRenderDevice* render_device = device.device;
  if (!render_device || !device.record_queue) return false;
  RecordQueue& queue = *device.record_queue;

  guest_memory_ = std::make_unique<GuestMemory>(memory, render_device, queue);
  if (!guest_memory_->Initialize()) return false;
  resolved.SetGuestMemory(guest_memory_.get());

  primitives_ = std::make_unique<Primitives>(registers, memory, *guest_memory_, render_device, queue);
  if (!primitives_->Initialize()) {
    CORE_LOG_ERROR("[native_x_renderer] could not initialize primitive processing");
    return false;
  }

  shader_cache_ = std::make_unique<ShaderCache>();
  if (!shader_cache_->Initialize(render_device, render_scale_[0], render_scale_[1], ScaleInConstantsEnabled(), 0)) {
    return false;
  }

  guest_textures_ = std::make_unique<GuestTextures>(registers, *guest_memory_, resolved, render_device, queue);
  if (!guest_textures_->Initialize()) return false;
  // Opens the first frame; from then on EndFrame opens each following one with the same pair of
  // numbers. The new frame is one past the presents counted so far, and the fence value tells
  // which frames the GPU has finished.
  guest_textures_->BeginFrame(device.present_commands.load() + 1,
                              device.frame_fence ? device.frame_fence->GetCompletedValue() : 0);

  texture_bindings_ = std::make_unique<TextureBindings>();
  if (!texture_bindings_->Initialize(render_device, &resolved, guest_textures_.get())) return false;

  system_constants_buffer_ =
      CreateConstantBuffer(render_device, "RizoreZAzazided system constants", sizeof(SystemConstants));
  bool_loop_constants_buffer_ = CreateConstantBuffer(render_device, "RizoreZAzazided bool/loop constants",
                                                     rg::SpirvShaderTranslator::kBoolLoopConstantsSize);
  fetch_constants_buffer_ = CreateConstantBuffer(render_device, "RizoreZAzazided fetch constants",
                                                 rg::SpirvShaderTranslator::kFetchConstantsSize);
  motion_constants_buffer_ = CreateConstantBuffer(render_device, "RizoreZAzazided motion constants", 16);
  if (!system_constants_buffer_ || !bool_loop_constants_buffer_ || !fetch_constants_buffer_ ||
      !motion_constants_buffer_) {
    return false;
  }

  pipeline_cache_ = std::make_unique<PipelineCache>();
  PipelineCache::SharedResources shared;
  shared.shared_memory = guest_memory_->shader_resource_view();
  shared.system_constants = system_constants_buffer_;
  shared.bool_loop_constants = bool_loop_constants_buffer_;
  shared.fetch_constants = fetch_constants_buffer_;
  shared.motion_constants = motion_constants_buffer_;
  pipeline_cache_->Initialize(render_device, shared, device.pipeline_library);

  // With an empty base nothing is read from disk, and storage_path_ stays empty, which also makes
  // SavePipelineCache decline.
  if (!storage_base.empty()) OpenStorage(storage_base);

  AlphaToCoverageMode mode = AlphaToCoverageModeOf(AlphaToCoverageSetting());
  alpha_to_coverage_blend_on_msaa = mode.blend_on_msaa_surfaces;
  alpha_to_coverage_blend_always = mode.blend_always;
  const char* text = alpha_to_coverage_blend_always ? "blended by alpha, depth where alpha >= 0.5 (D69)"
                     : alpha_to_coverage_blend_on_msaa
                         ? "blended by alpha on surfaces with MSAA in the game (D69), the shader's 2x2 dither at 1x "
                           "as on the console (D114)"
                         : "the shader's 2x2 dither, as at 1x on the console";
  CORE_LOG_INFO("[native_x_renderer] alpha to coverage: {}", text);
  texel_offset_constants_ = TexelOffsetConstantsEnabled();
  return true;
}

// Reads what earlier runs left and starts it again. The order matters: shaders are registered
// first, because translations find them by hash, and pipelines need both. Only requests are made
// here; PrepareStored creates the pipelines later, in portions.
void DrawPath::OpenStorage(const std::filesystem::path& base) {
  storage_path_ = base;
  // Appends instead of replacing an extension, so a base of "game.a" gives "game.a.vkcache" and,
  // below, "game.a.pipelines".
  storage_path_ += ".vkcache";
  Diligent::IRenderDevice* render_device = device_->device;
  PipelineCacheIdentity identity;
  std::vector<uint8_t> blob;
  // Without an identity for the device no data is read, and the driver's cache starts empty.
  if (DevicePipelineCacheIdentity(render_device, identity)) blob = ReadPipelineCacheFile(storage_path_, identity);

  Diligent::PipelineStateCacheCreateInfo info;
  info.Desc.Name = "RizoreZAzazided pipeline cache";
  info.Desc.Mode = 3;  // load and store
  info.Desc.Flags = 0;
  info.pCacheData = blob.empty() ? nullptr : blob.data();
  info.CacheDataSize = uint32_t(blob.size());
  render_device->CreatePipelineStateCache(info, &pipeline_state_cache_);
  pipeline_cache_->SetPipelineStateCache(pipeline_state_cache_);

  storage_ = std::make_unique<PipelineStorage>();
  std::vector<StoredShader> shaders;
  std::vector<StoredTranslation> translations;
  std::vector<StoredPipeline> pipelines;
  std::filesystem::path storage_file = base;
  storage_file += ".pipelines";
  // When the storage can't be opened, this run goes on without it, but the driver's pipeline cache
  // set up above stays in use.
  if (!storage_->Open(storage_file, &shaders, &translations, &pipelines)) {
    storage_.reset();
    return;
  }
  for (const StoredShader& shader : shaders) {
    shader_cache_->GetByMicrocode(shader.type, shader.words.data(), uint32_t(shader.words.size()));
  }
  bool pending = false;
  for (const StoredTranslation& translation : translations) {
    if (auto* shader = shader_cache_->Find(translation.type, translation.hash)) {
      // The answer is not awaited: pending is only there to satisfy the call, and PrepareStored
      // asks again for each pipeline.
      shader_cache_->RequestTranslation(shader, translation.modification, &pending);
    }
  }
  const bool d24s8 = DepthStencilD24S8Supported(render_device);
  uint32_t damaged = 0;
  for (const StoredPipeline& record : pipelines) {
    auto* vertex = shader_cache_->Find(0, record.vertex_hash);
    auto* pixel = record.pixel_hash ? shader_cache_->Find(1, record.pixel_hash) : nullptr;
    // A record is dropped when its shader is not among those known. A pixel hash of 0 means the
    // pipeline has no pixel shader, which is not a reason to drop it.
    if (!vertex || (record.pixel_hash && !pixel)) continue;
    StoredItem item;
    item.vertex_shader = vertex;
    item.vertex_modification = record.vertex_modification;
    item.pixel_shader = pixel;
    item.pixel_modification = record.pixel_modification;
    item.key = record.key.Stored();
    // A key from disk is checked before a pipeline is described from it.
    if (!SanitizeStoredKey(item.key)) {
      ++damaged;
      continue;
    }
    // The stored format may be one this device does not support, so D24S8 is exchanged for D32
    // with S8 before the key is used.
    if (!d24s8 && item.key.depth_format == Diligent::TEX_FORMAT_D24_UNORM_S8_UINT) {
      item.key.depth_format = Diligent::TEX_FORMAT_D32_FLOAT_S8X24_UINT;
    }
    shader_cache_->RequestTranslation(vertex, item.vertex_modification, &pending);
    if (pixel) shader_cache_->RequestTranslation(pixel, item.pixel_modification, &pending);
    stored_.push_back(item);
  }
  if (damaged)
    CORE_LOG_WARN("[native_x_renderer] pipeline storage: {} stored pipelines with damaged keys skipped", damaged);
  // Attached only after the replay, so that the requests made above are not handed to the storage
  // they came from.
  shader_cache_->SetStorage(storage_.get());
  // Kept for the message PrepareStored writes when the list has run empty, as stored_ itself
  // shrinks along the way.
  stored_read_ = uint32_t(stored_.size());
  storage_opened_ns_ = MonotonicNs();
  CORE_LOG_INFO(
      "[native_x_renderer] pipeline storage {}: {} shaders, {} translations and {} pipelines from earlier runs; "
      "pipeline cache {} KB",
      storage_file.string(), shaders.size(), translations.size(), pipelines.size(), blob.size() / 1024);
}

// Creates stored pipelines whose translations are ready, at most 64 a call, so that a long list is
// spread over several frame ends. With 200 ready it takes four calls: 64, 64, 64 and 8.
void DrawPath::PrepareStored() {
  if (stored_.empty() || !shader_cache_ || !pipeline_cache_) return;
  uint32_t created = 0;
  size_t i = 0;
  while (i < stored_.size() && created < 64) {
    StoredItem& item = stored_[i];
    bool vertex_pending = false, pixel_pending = false;
    Diligent::IShader* vertex =
        shader_cache_->RequestTranslation(item.vertex_shader, item.vertex_modification, &vertex_pending);
    Diligent::IShader* pixel = nullptr;
    if (item.pixel_shader) {
      pixel = shader_cache_->RequestTranslation(item.pixel_shader, item.pixel_modification, &pixel_pending);
    }
    if (vertex_pending || pixel_pending) {
      // Still being translated: it stays in the list, and the next call looks at it again.
      ++i;
      continue;
    }
    // Copied out before the last item overwrites its place. The index does not advance, because
    // the moved item now sits at i and has not been looked at. The list's order is not kept.
    StoredItem taken = item;
    item = stored_.back();
    stored_.pop_back();
    // A translation that is neither pending nor there has failed, and its pipeline is dropped
    // without counting towards the 64. A null pixel shader is fine only when the record names
    // none.
    if (vertex && (pixel || !taken.pixel_shader)) {
      // The key identifies shaders by their address in this run, so these two members can be
      // filled in only once the translations exist.
      taken.key.vertex_shader = reinterpret_cast<uint64_t>(vertex);
      taken.key.pixel_shader = reinterpret_cast<uint64_t>(pixel);
      pipeline_cache_->Get(taken.key, taken.vertex_shader, taken.pixel_shader, nullptr, 0);
      ++created;
    }
  }
  // Reached with an empty list just once, since later calls return at the top.
  if (stored_.empty()) {
    CORE_LOG_INFO(
        "[native_x_renderer] pipeline storage: the {} stored pipelines created in {:.0f} ms after the first draw "
        "(their compilation continues on DiligentCore's threads); {} pipelines with the resource signature, {} "
        "with their own layout (D131)",
        stored_read_, double(MonotonicNs() - storage_opened_ns_) / 1e6, pipeline_cache_->on_signature_count(), pipeline_cache_->own_layout_count());
  }
}

// Starts writing the driver's pipeline cache on a thread of its own and returns whether that
// thread started, not whether the save worked. The outcome comes back through save_succeeded_ or
// save_failed_, which EndFrame collects. Only one save runs at a time.
bool DrawPath::SavePipelineCache() {
  if (!pipeline_state_cache_ || storage_path_.empty() || save_running_.load(std::memory_order_acquire)) {
    return false;
  }
  // A finished thread is still joinable until joined, and assigning to a joinable std::thread
  // terminates the program. The running flag is already clear, so this hardly waits.
  JoinSaver();
  // Set before the thread exists. Set afterwards, it could overwrite the clearing by a quick
  // thread and block every later save.
  save_running_.store(true, std::memory_order_release);
  // The thread gets its own reference, so the cache object lives until the save is done.
  Diligent::RefCntAutoPtr<Diligent::IPipelineStateCache> cache(pipeline_state_cache_);
  std::filesystem::path path = storage_path_;
  // Read here and passed by value, so the saver's thread never touches the schedule.
  uint32_t pipelines = save_schedule_.pipelines_since_save();
  try {
    saver_ = std::thread([this, cache = std::move(cache), path = std::move(path), pipelines]() mutable {
      rex::thread::set_current_thread_name("RizoreZAzazided pipeline cache saver");
      int64_t start = MonotonicNs();
      uint64_t bytes = 0;
      std::string error;
      if (SavePipelineCacheData(cache, path, &bytes, &error)) {
        CORE_LOG_INFO("[native_x_renderer] pipeline cache saved: {} KB, {} new pipelines, in {:.0f} ms on its own "
                      "thread",
                      bytes / 1024, pipelines, double(MonotonicNs() - start) / 1e6);
        save_succeeded_.store(true, std::memory_order_release);
      } else {
        // Said once per run; later failures retry quietly, further apart.
        if (!save_failure_logged_.exchange(true)) {
          CORE_LOG_WARN("[native_x_renderer] pipeline cache {} could not be saved: {}; trying again later",
                        path.string(), error);
        }
        save_failed_.store(true, std::memory_order_release);
      }
      cache.Release();
      // Cleared last, after the outcome is stored and the reference released; the acquire load at
      // the top of SavePipelineCache then sees both.
      save_running_.store(false, std::memory_order_release);
    });
  } catch (const std::system_error& e) {
    // Nothing half set: no thread, no running flag; the lambda's copy of the
    // cache reference went with the failed construction.
    save_running_.store(false, std::memory_order_release);
    CORE_LOG_WARN("[native_x_renderer] the pipeline cache saver could not start: {}", e.what());
    return false;
  }
  return true;
}

void DrawPath::JoinSaver() {
  if (saver_.joinable()) saver_.join();
}

// A table of 256 slots in front of the shader cache. The slot comes from the low byte of hash plus
// type: a hash ending in 0x41 with type 1 uses slot 0x42. Hash and type are compared in full, so a
// collision only costs the slower lookup and replaces the slot. Failures are not remembered here.
rg::SpirvShader* DrawPath::FindShader(uint32_t type, const StateTracker::Program& program, bool* failed) {
  if (failed) *failed = false;
  ShaderSlot& slot = shader_slots_[(program.hash + type) & 0xFF];
  if (slot.shader && slot.hash == program.hash && slot.type == type) return slot.shader;
  rg::SpirvShader* shader = shader_cache_->Get(type, program.microcode.data(), uint32_t(program.microcode.size()),
                                               program.hash, failed);
  if (!shader) return nullptr;
  slot = {program.hash, type, shader};
  return shader;
}

Diligent::IShader* DrawPath::FindTranslation(rg::SpirvShader* shader, uint64_t modification, bool* pending) {
  // Pointer and modification are mixed, and the higher bits folded down, because the low bits of
  // an aligned pointer hardly vary and would crowd few of the 1024 slots.
  uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(shader)) ^ (modification * 0x9E3779B97F4A7C15ull);
  TranslationSlot& slot = translation_slots_[((h >> 29) ^ h) & 1023];
  if (slot.host_shader && slot.shader == shader && slot.modification == modification) {
    *pending = false;
    return slot.host_shader;
  }
  Diligent::IShader* host = shader_cache_->RequestTranslation(shader, modification, pending);
  // Only a finished translation is kept; a pending or failed one is asked for again on the next
  // call.
  if (host) slot = {shader, modification, host};
  return host;
}

// Decodes the two-word vertex fetch constant of a slot. A low word of 0x10000003 is a vertex fetch
// (low bits 3) at 0x10000000, and a high word of 0x100 gives 256 bytes. A range at 0x1FFFFF00 of
// 0x200 bytes would end past 0x20000000 and is reported as not in memory, as is an empty one.
VertexFetchRange ReadVertexFetch(const rg::RegisterFile& registers, uint32_t slot) {
  VertexFetchRange r;
  uint32_t low = registers[reg::SHADER_CONSTANT_FETCH_00_0 + 2 * slot];
  uint32_t high = registers[reg::SHADER_CONSTANT_FETCH_00_0 + 2 * slot + 1];
  r.vertex = (low & 3) == 3;
  r.address = low & 0xFFFFFFFC;
  r.size = high & 0x03FFFFFC;
  // Physical memory is 512 MiB; the sum is taken in 64 bits.
  r.in_memory = r.vertex && low < 0x20000000 && r.size != 0 && uint64_t(r.address) + r.size <= 0x20000000;
  return r;
}

// Appends the memory a coming draw will read, its vertex buffers and its index buffer, to ranges
// without clearing it. It only looks the shader up and creates nothing, so false means the shader
// is not known yet. True can also mean that no range was added.
bool DrawPath::CollectUploadRanges(const StateTracker::Program& vertex_program, const rg::RegisterFile& snapshot,
                                   std::vector<UploadRange>& ranges) {
  if (vertex_program.microcode.empty() || !shader_cache_) return false;
  rg::SpirvShader* shader = nullptr;
  const ShaderSlot& slot = shader_slots_[vertex_program.hash & 0xFF];
  if (slot.shader && slot.hash == vertex_program.hash && slot.type == 0) {
    shader = slot.shader;
  } else {
    shader = shader_cache_->Find(0, vertex_program.hash);
  }
  if (!shader) return false;
  const auto& map = shader->constant_register_map();
  for (uint32_t word = 0; word < 3; ++word) {
    for (uint32_t bits = map.vertex_fetch_bitmap[word]; bits; bits &= bits - 1) {
      // Bit 3 of word 1 is fetch slot 35. The registers come from the given snapshot, not from the
      // live ones.
      VertexFetchRange r = ReadVertexFetch(snapshot, word * 32 + uint32_t(std::countr_zero(bits)));
      if (r.in_memory) ranges.push_back({r.address, r.size});
    }
  }
  uint32_t initiator = snapshot[reg::VGT_DRAW_INITIATOR];
  uint32_t count = initiator >> 16;
  // Indices are read from memory only when bits 6 and 7 are 0. Bit 11 selects four bytes an index
  // instead of two, so 300 short indices are 600 bytes. The base is rounded down to a whole index:
  // 0x10000002 becomes 0x10000000 for four-byte ones.
  if (((initiator >> 6) & 3) == 0 && count != 0) {
    uint32_t shift = (initiator & (1u << 11)) ? 2 : 1;
    uint64_t size = uint64_t(count) << shift;
    uint32_t dma_base = snapshot[reg::VGT_DMA_BASE];
    uint32_t base = dma_base & ~((1u << shift) - 1);
    if (dma_base <= 0x1FFFFFFF && uint64_t(base) + size <= 0x20000000) ranges.push_back({base, uint32_t(size)});
  }
  return true;
}

// Opens a batch of uploads made ahead of their draws. The batch number and flag are set even when
// there is nothing to upload, so FinishUploadAhead has to follow in either case; the statistics
// count only batches with ranges.
void DrawPath::UploadAhead(const std::vector<UploadRange>& ranges, uint32_t draws) {
  if (!guest_memory_) return;
  ++guest_memory_->ahead_batch_number;
  guest_memory_->in_ahead_batch = true;
  if (ranges.empty()) return;
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  pairs.reserve(ranges.size());
  for (const UploadRange& r : ranges) pairs.emplace_back(r.address, r.size);
  guest_memory_->RequestRanges(pairs);
  ++statistics_.upload_ahead_batches;
  statistics_.upload_ahead_draws += draws;
}

void DrawPath::FinishUploadAhead() {
  if (guest_memory_) guest_memory_->in_ahead_batch = false;
}

// Closes the frame for each part in turn: stored pipelines, the periodic cache save, memory,
// textures, bindings and motion, and last the release of what has not been used for long. The
// parts are tested for null because Initialize may have failed.
void DrawPath::EndFrame(bool view_paused) {
  PrepareStored();
  if (storage_) storage_->Flush();
  // Exchanged with false so that the schedule hears of each finished save once.
  bool failed = save_failed_.exchange(false, std::memory_order_acq_rel);
  bool succeeded = save_succeeded_.exchange(false, std::memory_order_acq_rel);
  // The schedule is also told whether stored pipelines are still waiting, and then whether the
  // saver's thread really started.
  if (save_schedule_.EndFrame(failed, succeeded, !stored_.empty())) save_schedule_.Started(SavePipelineCache());
  if (primitives_) primitives_->EndFrame();
  if (guest_memory_) guest_memory_->EndFrame();
  if (guest_textures_ && device_) {
    guest_textures_->BeginFrame(device_->present_commands.load() + 1,
                                device_->frame_fence ? device_->frame_fence->GetCompletedValue() : 0);
  }
  if (texture_bindings_) texture_bindings_->EndFrame();
  // While the view is paused the object motion's frame is left open, but the frame's motion draws
  // are cleared all the same.
  if (!view_paused) object_motion_.EndFrame();
  motion_draws_.clear();
  motion_store_.clear();

  if (!pipeline_cache_ || !device_) return;
  uint64_t frame = device_->present_commands.load();
  // Recorded commits may name the sets about to be dropped, and recorded
  // draws commit the pipelines' own bindings: they run first, but only when
  // something is let go of, so that the record thread's present of this
  // frame goes on while the next frame's commands are made.
  RecordQueue* queue = device_->record_queue.get();
  PipelineCache::FrameEndRelease release = pipeline_cache_->ReleaseAtFrameEnd(frame, [queue] {
    if (queue) queue->Flush();
  });
  // Both may point at a set that was just dropped. A later set could get the same address and be
  // taken for the one already committed.
  if (release.over_limit_dropped || release.released.binding_sets) {
    last_committed_ = nullptr;
    snapshot_.set = nullptr;
  }
  if (release.over_limit_dropped && !logged_binding_sets_dropped_) {
    logged_binding_sets_dropped_ = true;
    CORE_LOG_WARN(
        "[native_x_renderer] frame {}: over 16384 binding sets kept; {} not used in 8 frames dropped (D111, logged "
        "once)",
        frame, release.over_limit_dropped);
  }
  if (release.periodic && (release.released.pipelines || release.released.binding_sets)) {
    CORE_LOG_INFO(
        "[native_x_renderer] frame {}: {} pipelines not drawn in 600 frames let go of their textures, {} binding "
        "sets not used in 600 frames dropped (D111); {} textures only they held freed ({} MB)",
        frame, release.released.pipelines, release.released.binding_sets, release.released.textures,
        release.released.bytes >> 20);
  }
}

// Gathers the parts' counters into one record, returns it and starts again from zero. Members that
// the draw path also counts itself are added to; those owned by a single part are assigned.
DrawPath::Statistics DrawPath::TakeStatistics() {
  if (pipeline_cache_) {
    PipelineCache::Statistics p = pipeline_cache_->TakeStatistics();
    statistics_.bindings_set += p.variables_written;
    statistics_.pipeline_creations = p.created;
    statistics_.pipeline_total_ms = p.total_ms;
    statistics_.pipeline_largest_ms = p.largest_ms;
    statistics_.binding_sets_alive = pipeline_cache_->binding_sets_alive();
  }
  if (texture_bindings_) texture_bindings_->TakeTotals(statistics_.views_by_kind);
  if (guest_memory_) {
    // Read and reset in one atomic step, so a count added by another thread in between is not
    // lost.
    statistics_.copies_without_barrier +=
        uint32_t(guest_memory_->copies_without_barrier.exchange(0, std::memory_order_acq_rel));
    // A count below 0 is held at 0, since the conversion to unsigned would turn it into a huge
    // number.
    statistics_.unwatched_pages = uint32_t(std::max(guest_memory_->unwatched_page_count(), 0));
    statistics_.committed_bytes = guest_memory_->copy_committed_bytes();
  }
  if (shader_cache_) statistics_.shaders = shader_cache_->TakeStatistics();
  statistics_.found_in_last_frame = object_motion_.TakeFoundInLastFrame();
  statistics_.moved = object_motion_.TakeMoved();
  Statistics taken = statistics_;
  statistics_ = Statistics{};
  return taken;
}

DrawPath::GuestMemoryStatistics DrawPath::TakeGuestMemoryStatistics() {
  GuestMemoryStatistics s;
  if (!guest_memory_) return s;
  s.cpu_invalidations = guest_memory_->cpu_invalidations.exchange(0, std::memory_order_acq_rel);
  s.cpu_invalidated_pages = guest_memory_->cpu_invalidated_pages.exchange(0, std::memory_order_acq_rel);
  s.protections = std::exchange(guest_memory_->counters.protections, 0);
  s.protected_pages = std::exchange(guest_memory_->counters.protected_pages, 0);
  // Pages are turned into bytes: with 4 KiB pages, an end at page 256 is 1 MiB. Unlike the
  // counters above, this mark is not reset by reading.
  s.extent_bytes = uint64_t(guest_memory_->counters.highest_page_end) << guest_memory_->page_size_log2();
  return s;
}

// This and the getters below read without resetting, unlike the Take functions, and give 0 while
// their part does not exist.
uint64_t DrawPath::ShaderCount() const { return shader_cache_ ? shader_cache_->ShaderCount() : 0; }
uint64_t DrawPath::PipelineCount() const { return pipeline_cache_ ? pipeline_cache_->pipeline_count() : 0; }
uint64_t DrawPath::SpecializedShaderCount() const {
  return shader_cache_ ? shader_cache_->SpecializedRequestCount() : 0;
}
uint64_t DrawPath::SpecializedPipelineCount() const {
  return pipeline_cache_ ? pipeline_cache_->variant_count() : 0;
}
uint64_t DrawPath::GuestTextureLoads() const { return guest_textures_ ? guest_textures_->texture_loads : 0; }
uint64_t DrawPath::GuestTextureLoadBytes() const { return guest_textures_ ? guest_textures_->bytes_loaded : 0; }
uint64_t DrawPath::GuestTextureLoadsSkipped() const { return guest_textures_ ? guest_textures_->loads_skipped : 0; }
uint64_t DrawPath::GuestTexturesNotCreated() const {
  return guest_textures_ ? guest_textures_->textures_not_created : 0;
}
uint64_t DrawPath::GuestTexturesOnHost() const { return guest_textures_ ? guest_textures_->textures_on_host : 0; }
uint64_t DrawPath::GuestTextureBytesOnHost() const { return guest_textures_ ? guest_textures_->bytes_on_host : 0; }

// Reading clears it, so a second call gives 0 until another source is noted.
uint32_t DrawPath::TakeResolvedSource() { return std::exchange(resolved_source_, 0); }

// Drops what is remembered as bound to the context: targets, viewport and scissor, committed set
// and pipeline state. It is needed once other code has changed those bindings, as the remembered
// values would no longer describe the context. Nothing is unbound or released.
void DrawPath::ForgetBoundState() {
  bound_targets_valid_ = false;
  viewport_scissor_valid_ = false;
  last_committed_ = nullptr;
  last_state_set_ = nullptr;
}

}  // namespace native_x_renderer
