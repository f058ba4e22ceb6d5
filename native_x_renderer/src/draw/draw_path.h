// The draw path: the one object that turns the renderer's captured draws
// into host draws. It owns the guest-resource caches (guest memory mirror,
// primitive processing, guest textures), the shader and pipeline caches, the
// texture and sampler bindings, the four constant buffers every game
// pipeline reads, the pipeline storage of earlier runs and the driver's
// pipeline cache, and the per-draw caches that let consecutive draws skip
// work. It also finds the main view's camera (the camera vote), keeps the
// draws of objects that move on their own (object motion) and draws them
// again into the upscaler's motion vectors.
//
// The renderer core makes it on the first Draw command, sets the per-draw
// inputs below before each Draw and reads the reports after it.
//
// Threads: the renderer thread, except the pipeline cache's saver thread,
// which touches only its own arguments, the pipeline-state cache and the two
// save flags.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "Diligent/Interfaces.h"
#include "Diligent/Object.h"
#include "draw/draw_constants.h"
#include "draw/pipeline_cache_file.h"
#include "draw/pipeline_key_fill.h"
#include "draw/texture_bindings.h"
#include "motion/camera_vote.h"
#include "motion/object_motion.h"
#include "pipelines/pipeline_cache.h"
#include "pipelines/pipeline_key.h"
#include "profile.h"
#include "rex/graphics/register_file.h"
#include "rex/graphics/spirv_shader_translator.h"
#include "shaders/shader_cache.h"
#include "state/state_tracker.h"
#include "storage/pipeline_storage.h"

namespace rex::graphics {
class SpirvShader;
}
namespace rex::memory {
class Memory;
}

namespace native_x_renderer {

class Device;
class GuestMemory;
class GuestTextures;
class Primitives;
class ResolvedTextures;
struct RenderTarget;

// A host target a draw renders into.
using HostTarget = RenderTarget;

// Inline vertex data a draw carries: bytes the game wrote into its command
// buffer, to be written into the guest memory mirror before the draw.
struct Copy {
  uint32_t address = 0;  // guest physical
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
};

// A guest range a queued draw reads, for uploads ahead (the ranges of the
// draws queued behind one uploaded in one go, so that the copies break the
// render pass once).
struct UploadRange {
  uint32_t address = 0;  // guest physical
  uint32_t size = 0;
};

// Vertex fetch constant `slot` (0-95): whether it describes vertex data, its
// address and size, and whether that range lies inside physical memory.
struct VertexFetchRange {
  bool vertex = false;
  bool in_memory = false;
  uint32_t address = 0;
  uint32_t size = 0;
};
VertexFetchRange ReadVertexFetch(const rex::graphics::RegisterFile& registers, uint32_t slot);


class DrawPath {
 public:
  // The per-frame counters, in the order the statistics lines use them.
  struct Statistics {
    uint32_t draw_calls = 0;
    uint32_t drawn = 0;
    uint32_t without_targets = 0;
    uint32_t failed = 0;
    uint32_t waiting_for_translations = 0;
    uint32_t waiting_for_pipeline = 0;
    uint32_t waited_draws = 0;
    double wait_total_ms = 0;
    double wait_largest_ms = 0;
    uint32_t skipped_steady_passes = 0;
    // Resolved, guest, placeholder, placeholder for the other dimension.
    uint32_t views_by_kind[4] = {};
    uint32_t uploads = 0;
    uint32_t copies_without_barrier = 0;
    uint32_t bindings_set = 0;
    uint32_t committed_draws = 0;
    uint32_t binding_sets_created = 0;
    uint32_t binding_sets_alive = 0;  // snapshot
    uint32_t copies_written = 0;
    uint32_t found_in_last_frame = 0;
    uint32_t moved = 0;
    uint32_t motion_draws = 0;
    uint32_t moved_with_camera = 0;
    uint64_t bytes_uploaded = 0;
    uint64_t bytes_requested_unchanged = 0;
    uint64_t unwatched_bytes_compared = 0;
    uint32_t unwatched_pages = 0;  // snapshot
    uint64_t committed_bytes = 0;  // snapshot
    uint32_t upload_ahead_batches = 0;
    uint32_t upload_ahead_draws = 0;
    uint32_t specialized_draws = 0;
    uint32_t drawn_specialized = 0;
    ShaderCache::Statistics shaders;
    uint32_t pipeline_creations = 0;
    double pipeline_total_ms = 0;
    double pipeline_largest_ms = 0;
  };

  struct GuestMemoryStatistics {
    uint64_t cpu_invalidations = 0;
    uint64_t cpu_invalidated_pages = 0;
    uint64_t protections = 0;
    uint64_t protected_pages = 0;
    uint64_t extent_bytes = 0;
  };

  // A stored pipeline waiting for its translations.
  struct StoredItem {
    rex::graphics::SpirvShader* vertex_shader = nullptr;
    uint64_t vertex_modification = 0;
    rex::graphics::SpirvShader* pixel_shader = nullptr;
    uint64_t pixel_modification = 0;
    PipelineKey key;
  };

  using UploadAheadHook = void (*)();

  DrawPath();
  // Joins the saver thread, flushes the record queue (recorded operations
  // point at what is freed here), unhooks the resolved textures and frees the
  // parts in reverse order of creation.
  ~DrawPath();
  DrawPath(const DrawPath&) = delete;
  DrawPath& operator=(const DrawPath&) = delete;

  // Creates the parts; false when the draw path cannot draw (the parts made
  // so far are left to the destructor). `render_scale` is kept by reference.
  bool Initialize(Device& device, rex::graphics::RegisterFile& registers, rex::memory::Memory& memory,
                  ResolvedTextures& resolved, const float (&render_scale)[2],
                  const std::filesystem::path& storage_base);
  // Loads the driver's pipeline cache and the pipeline storage of `base`.
  void OpenStorage(const std::filesystem::path& base);
  // Creates up to 64 stored pipelines whose translations are ready.
  void PrepareStored();
  // Starts the saver thread unless one runs or there is nothing to save to.
  bool SavePipelineCache();

  // One captured draw.
  void Draw(const StateTracker::Program& vertex_program, const StateTracker::Program& pixel_program,
            std::span<const Copy> copies, const std::array<HostTarget*, 5>& targets, bool tiled_pass);
  bool DrawInternal(const StateTracker::Program& vertex_program, const StateTracker::Program& pixel_program,
                    std::span<const Copy> copies, const std::array<HostTarget*, 5>& targets, bool tiled_pass);

  // Uploads ahead, between commands: the ranges the queued draws read,
  // uploaded in one go.
  bool CollectUploadRanges(const StateTracker::Program& vertex_program, const rex::graphics::RegisterFile& snapshot,
                           std::vector<UploadRange>& ranges);
  void UploadAhead(const std::vector<UploadRange>& ranges, uint32_t draws);
  void FinishUploadAhead();

  // Object motion: draws of objects that moved on their own, drawn again
  // into the upscaler's motion vectors.
  void KeepMotionDraw(rex::graphics::SpirvShader* vertex_shader, uint64_t vertex_modification,
                      const PipelineKey& key, const float* last_values, const Diligent::Viewport& viewport,
                      const Diligent::Rect& scissor, Diligent::IBuffer* index_buffer, uint64_t index_offset,
                      uint8_t index_type, uint32_t count, const Matrix4* reprojection);
  uint32_t DrawMotionDraws(Diligent::ITextureView* target, Diligent::ITextureView* depth);

  // Frame end and statistics.
  void EndFrame(bool view_paused);
  Statistics TakeStatistics();
  GuestMemoryStatistics TakeGuestMemoryStatistics();
  uint64_t ShaderCount() const;
  uint64_t PipelineCount() const;
  uint64_t SpecializedShaderCount() const;
  uint64_t SpecializedPipelineCount() const;
  uint64_t GuestTextureLoads() const;
  uint64_t GuestTextureLoadBytes() const;
  uint64_t GuestTextureLoadsSkipped() const;
  uint64_t GuestTexturesNotCreated() const;
  uint64_t GuestTexturesOnHost() const;
  uint64_t GuestTextureBytesOnHost() const;
  // The guest address of the resolved texture the last draw read (0: none), cleared.
  uint32_t TakeResolvedSource();
  // Forgets the bound render targets, viewport, scissor, committed binding and
  // pipeline state, so that the next draw sets them again (after the renderer
  // core drew, filled or copied into targets itself, or freed targets).
  void ForgetBoundState();

  // Lookups through the per-draw caches.
  rex::graphics::SpirvShader* FindShader(uint32_t type, const StateTracker::Program& program, bool* failed);
  Diligent::IShader* FindTranslation(rex::graphics::SpirvShader* shader, uint64_t modification, bool* pending);
  Diligent::IPipelineState* SpecializedPipeline(PipelineCache::Pipeline* pipeline, const PipelineKey& key,
                                                rex::graphics::SpirvShader* pixel_shader, uint64_t pixel_modification);

  // ---- Inputs the renderer core sets before each Draw ----
  bool uploaded_ahead = false;
  // For a target whose two scale factors differ, draw with the smaller on both axes, centred.
  bool uniform_scale_viewport = false;
  // The draw is offscreen and may wait for its shaders and pipeline (a
  // skipped offscreen draw would leave a texture the frame reads wrong).
  bool wait_for_pipelines = false;
  // The draw belongs to a pass the game draws frame after frame: it does not
  // wait for its pipeline (its target keeps what the pass drew before).
  bool steady_pass = false;
  // The draw is of the main 3D view and takes the view's sub-pixel jitter
  // (the upscaler's jitter is given to it).
  bool main_view_jitter = false;
  float jitter[2] = {};  // host pixels
  uint32_t output_size[2] = {};
  // Draws after the upscale point into the view's depth get the jitter too,
  // so that their depth test meets the jittered depth.
  bool jitter_after_upscale_wanted = false;
  // Object motion on; keep the vertex float constants for the camera vote
  // (the reprojection most of the view's draws agree on is the camera's motion).
  bool keep_motion_draws = false;
  bool keep_camera_constants = false;
  // Camera search (the start of the main view found from its draws): wanted, the value
  // main_view_jitter takes when the camera is found (jitter all draws of the
  // view from then on), and whether depth-test-only draws count.
  bool camera_search_wanted = false;
  bool camera_adopt_jitter = false;
  bool camera_depth_test_only = false;
  // The texture LOD bias of targets of the output size (main view).
  float main_view_lod_bias = 0.0f;
  // Projection search for ambient occlusion: the camera of a draw into the
  // output-sized target is kept when projection_test (the ambient occlusion's
  // projection extraction, installed with it) accepts it.
  bool projection_search_wanted = false;
  bool (*projection_test)(const Matrix4& camera) = nullptr;

  // ---- Reports the renderer core reads after each Draw ----
  bool jitter_after_upscale_given = false;
  bool depth_tested = false;
  bool depth_written = false;
  bool camera_held = false;  // the draw's vertex constants held a camera (a 3D draw)
  bool camera_found = false;  // this draw started the view; cleared by the reader
  Matrix4 camera{};            // the camera of the view's first draw
  float camera_depth_range[2] = {};
  bool projection_found = false;
  Matrix4 projection{};
  float projection_depth_range[2] = {};
  // Written when a draw takes the jitter.
  float main_view_depth_range[2] = {};
  float main_view_target_scale[2] = {};

  // ---- Set by the renderer core at the upscale point ----
  bool camera_known = false;
  Matrix4 view_camera{};
  CameraVote camera_vote;

  // ---- Set once after Initialize ----
  UploadAheadHook upload_ahead_hook = nullptr;
  std::vector<TexelConstant> texture_size_constants;
  std::vector<TexelConstantRange> sample_offset_constants;

  // Alpha to coverage drawn as blending, from native_x_renderer_alpha_to_coverage.
  bool alpha_to_coverage_blend_on_msaa = true;
  bool alpha_to_coverage_blend_always = false;

  // Parts, for the renderer core and the tests.
  GuestMemory* guest_memory() const { return guest_memory_.get(); }
  Primitives* primitives() const { return primitives_.get(); }
  ShaderCache* shader_cache() const { return shader_cache_.get(); }
  PipelineCache* pipeline_cache() const { return pipeline_cache_.get(); }
  GuestTextures* guest_textures() const { return guest_textures_.get(); }
  TextureBindings* texture_bindings() const { return texture_bindings_.get(); }
  PipelineStorage* storage() const { return storage_.get(); }
  Diligent::IPipelineStateCache* pipeline_state_cache() const { return pipeline_state_cache_; }
  const std::filesystem::path& storage_path() const { return storage_path_; }
  const std::vector<StoredItem>& stored_pipelines() const { return stored_; }
  const SaveSchedule& save_schedule() const { return save_schedule_; }
  bool save_running() const { return save_running_.load(std::memory_order_acquire); }
  // Waits for a saver thread started earlier (tests, and before a new one).
  void JoinSaver();
  ObjectMotion& object_motion() { return object_motion_; }
  const SystemConstants& system_constants() const { return system_constants_; }
  Diligent::IBuffer* system_constants_buffer() const { return system_constants_buffer_; }

 private:
  struct ShaderSlot {
    uint64_t hash = 0;
    uint32_t type = 0;
    rex::graphics::SpirvShader* shader = nullptr;
  };
  struct TranslationSlot {
    rex::graphics::SpirvShader* shader = nullptr;
    uint64_t modification = 0;
    Diligent::IShader* host_shader = nullptr;
  };
  struct MotionDraw {
    PipelineCache::Pipeline* pipeline = nullptr;
    uint64_t offset = 0;
    uint32_t size = 0;
    Diligent::Viewport viewport{};
    Diligent::Rect scissor{};
    Diligent::IBuffer* index_buffer = nullptr;
    uint64_t index_offset = 0;
    uint8_t index_type = 0;
    uint32_t count = 0;
    bool has_camera = false;
    Matrix4 camera{};
  };
  struct BindingSnapshot {
    PipelineCache::Pipeline* pipeline = nullptr;
    PipelineCache::BindingSet* set = nullptr;
    uint64_t epoch = 0;
    uint32_t used_textures = 0;
    float lod_bias = 0.0f;
    int32_t anisotropy = 0;
    uint32_t fetch[32][6] = {};
  };

  void UploadConstants(PipelineCache::Pipeline* pipeline, rex::graphics::SpirvShader* vertex_shader,
                       rex::graphics::SpirvShader* pixel_shader);
  void WriteFloatConstants(uint32_t stage, rex::graphics::SpirvShader* shader, Diligent::IBuffer* buffer);
  void LogProgram(const char* stage, const StateTracker::Program& program);
  void PipelineCreated(bool resets_quiet_frames) { save_schedule_.PipelineCreated(resets_quiet_frames); }

  Device* device_ = nullptr;
  rex::graphics::RegisterFile* registers_ = nullptr;
  const float* render_scale_ = kUnitScale;
  static constexpr float kUnitScale[2] = {1.0f, 1.0f};
  rex::memory::Memory* memory_ = nullptr;
  ResolvedTextures* resolved_ = nullptr;
  std::unique_ptr<GuestMemory> guest_memory_;
  std::unique_ptr<GuestTextures> guest_textures_;
  std::unique_ptr<Primitives> primitives_;
  std::unique_ptr<ShaderCache> shader_cache_;
  std::unique_ptr<PipelineCache> pipeline_cache_;

  PipelineKey last_key_;
  PipelineCache::Pipeline* last_pipeline_ = nullptr;
  Diligent::IPipelineState* last_state_set_ = nullptr;
  BindingSnapshot snapshot_;
  TextureBindings::Notes snapshot_notes_;

  std::unique_ptr<TextureBindings> texture_bindings_;

  std::unique_ptr<PipelineStorage> storage_;
  std::vector<StoredItem> stored_;
  uint32_t stored_read_ = 0;
  int64_t storage_opened_ns_ = 0;
  Diligent::RefCntAutoPtr<Diligent::IPipelineStateCache> pipeline_state_cache_;
  std::filesystem::path storage_path_;
  SaveSchedule save_schedule_;
  std::thread saver_;
  std::atomic<bool> save_running_{false};
  std::atomic<bool> save_failed_{false};
  std::atomic<bool> save_succeeded_{false};
  std::atomic<bool> save_failure_logged_{false};

  Diligent::RefCntAutoPtr<Diligent::IBuffer> system_constants_buffer_;
  Diligent::RefCntAutoPtr<Diligent::IBuffer> bool_loop_constants_buffer_;
  Diligent::RefCntAutoPtr<Diligent::IBuffer> fetch_constants_buffer_;

  ObjectMotion object_motion_;

  Diligent::RefCntAutoPtr<Diligent::IShader> motion_pixel_shader_;
  bool motion_pixel_shader_failed_ = false;
  std::vector<MotionDraw> motion_draws_;
  std::vector<uint8_t> motion_store_;
  Diligent::RefCntAutoPtr<Diligent::IBuffer> motion_constants_buffer_;

  std::vector<float> vertex_constant_values_;
  std::vector<uint8_t> vertex_constant_registers_;

  SystemConstants system_constants_{};

  Diligent::ITextureView* bound_colors_[4] = {};
  Diligent::ITextureView* bound_depth_ = nullptr;
  uint32_t bound_color_count_ = 0;
  bool bound_targets_valid_ = false;
  const void* last_committed_ = nullptr;

  std::vector<Diligent::IDeviceObject*> binding_entries_;

  ShaderSlot shader_slots_[256] = {};
  TranslationSlot translation_slots_[1024] = {};

  Diligent::Viewport viewport_cache_{};
  Diligent::Rect scissor_cache_{};
  bool viewport_scissor_valid_ = false;

  // What the three shared constant buffers were given last, and the frame
  // (-1: none, or someone else wrote them since).
  SystemConstants uploaded_system_constants_{};
  uint32_t bool_loop_image_[40] = {};
  uint32_t uploaded_fetch_constants_[rex::graphics::SpirvShaderTranslator::kFetchConstantsSize / 4] = {};
  int64_t shared_uploads_frame_ = -1;

  Statistics statistics_;
  uint32_t resolved_source_ = 0;
  uint32_t game_surface_info_ = 0;  // RB_SURFACE_INFO as the game set it, before Draw cleared its MSAA bits
  std::vector<uint32_t> specialization_values_;
  bool texel_offset_constants_ = false;

  // Warnings logged once per run.
  bool logged_vertex_memexport_ = false;
  bool logged_pixel_memexport_ = false;
  bool logged_processing_failed_ = false;
  bool logged_host_primitive_ = false;
  bool logged_sample_counts_ = false;
  bool logged_scales_ = false;
  bool logged_pipeline_failed_ = false;
  bool logged_texture_size_ = false;
  bool logged_sample_offsets_ = false;
  bool logged_not_offsets_ = false;
  bool logged_binding_sets_dropped_ = false;
  uint32_t draws_logged_ = 0;
};

}  // namespace native_x_renderer
