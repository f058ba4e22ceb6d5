// What the command executor asks of the draw path: the one object that turns a
// captured draw into a host draw. The executor makes it on the first Draw
// command through the factory that the draw path registers, hands it the
// per-draw settings before each draw and reads its report afterwards.
//
// Threads: every call comes from the thread that executes commands.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "rex/graphics/register_file.h"
#include "state/state_tracker.h"

namespace rex::memory {
class Memory;
}
namespace Diligent {
struct ITextureView;
}

namespace native_x_renderer {

class Device;
class ResolvedTextures;
struct RenderTarget;

// Settings the executor works out for each draw.
struct DrawSettings {
  bool uploaded_ahead = false;
  bool jitter_all_draws = false;
  bool wait_for_pipeline = false;
  bool steady_pass = false;
  bool give_jitter = false;
  float jitter[2] = {0.0f, 0.0f};
  uint32_t output_size[2] = {0, 0};
  bool late_jitter = false;
  bool look_for_view_start = false;
  bool previous_view = false;
  bool view_continues = false;
  bool object_motion = false;
  bool offer_camera_vote = false;
  float mip_bias = 0.0f;
  bool keep_view_depth = false;
};

// What the draw path says of the draw it just made.
struct DrawReport {
  bool late_jittered = false;
  bool depth_test = false;
  bool depth_write = false;
  bool is_3d = false;
  bool starts_view = false;  // cleared by the reader
};

// The data of an inline draw: guest address, host pointer, size.
struct InlineEntry {
  uint32_t address = 0;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};

// A guest memory range a queued draw will read.
struct AheadRange {
  uint32_t address = 0;  // guest physical
  uint32_t size = 0;
};

// The draw path's counts since the previous TakeStatistics (one frame).
struct DrawPathStatistics {
  uint64_t draw_calls = 0;
  uint64_t drawn = 0;
  uint64_t without_targets = 0;
  uint64_t failed = 0;
  uint64_t waiting_for_pipeline = 0;     // draws skipped while their pipeline compiled
  uint64_t waiting_for_translation = 0;  // draws skipped while a shader was translated
  uint64_t bytes_copied = 0;
  uint64_t buffer_copies = 0;
  uint64_t copies_without_barrier = 0;  // copies no earlier one overlapped
  uint64_t bytes_requested_unchanged = 0;
  uint64_t unwatched_bytes_compared = 0;
  uint64_t unwatched_pages = 0;  // pages rewritten every frame left unwatched, as now
  uint64_t cpu_copy_bytes = 0;   // the size of their copy on the CPU, compared at use, as now
  uint64_t upload_ahead_batches = 0;
  uint64_t upload_ahead_draws = 0;
  uint64_t inline_restored = 0;
  // Texture bindings by what they were bound to: resolved, guest, placeholder
  // and placeholder for the other dimension.
  uint64_t textures_by_kind[4] = {};
  uint64_t bindings_set = 0;
  uint64_t committed_draws = 0;
  uint64_t binding_sets_created = 0;
  uint64_t binding_sets_kept = 0;  // as now
  uint64_t specialized_draws = 0;  // drawn with a pixel shader specialized for their constants
  // Work on the render thread and on the translation workers.
  uint64_t shader_analyses = 0;
  double analysis_ms = 0, analysis_max_ms = 0;
  uint64_t pipelines_created = 0;
  double pipeline_ms = 0, pipeline_max_ms = 0;
  uint64_t translations = 0;
  double translation_ms = 0, translation_max_ms = 0;
  // Offscreen draws that waited for their pipeline, and draws of passes the
  // game draws frame after frame that did not.
  uint64_t waited_draws = 0;
  double wait_ms = 0, wait_max_ms = 0;
  uint64_t steady_passes_not_waiting = 0;
  // Object motion (draws that moved on their own) and the camera's motion.
  uint64_t matched_with_last_frame = 0;
  uint64_t moved = 0;
  uint64_t motion_draws = 0;
  uint64_t moved_with_camera = 0;
};

// Counts since the start, and what the draw path holds now.
struct DrawPathTotals {
  uint64_t shaders = 0, pipelines = 0;
  uint64_t specialized_shaders = 0, specialized_pipelines = 0;
  uint64_t guest_texture_loads = 0, guest_texture_load_bytes = 0;
  uint64_t guest_texture_loads_skipped = 0;  // data unchanged
  uint64_t guest_textures_not_created = 0;   // unsupported format
  uint64_t guest_textures_on_host = 0, guest_texture_bytes_on_host = 0;
};

// The guest-memory mirror's counts since the previous take.
struct DrawPathGuestMemory {
  uint64_t cpu_invalidations = 0;
  uint64_t cpu_invalidated_pages = 0;
  uint64_t protections = 0;
  uint64_t protected_pages = 0;
  uint64_t peak_bytes = 0;
};

class DrawPathPort {
 public:
  // A draw path that gave the resolved textures its guest memory mirror takes
  // it back here (the resolved textures outlive it).
  virtual ~DrawPathPort() = default;
  // False when any part cannot be made; the executor then skips every draw.
  virtual bool Initialize(Device& device, rex::graphics::RegisterFile& registers, rex::memory::Memory& memory,
                          ResolvedTextures& resolved, const float (&render_scale)[2],
                          const std::filesystem::path& storage_base) = 0;
  virtual void Draw(const StateTracker::Program& vertex, const StateTracker::Program& pixel,
                    const InlineEntry* entries, uint32_t entry_count, RenderTarget* const targets[5],
                    bool tiling) = 0;
  // The guest address of the resolved texture the last draw read (0: none),
  // then forgotten.
  virtual uint32_t TakeResolvedSource() = 0;
  // The next draw binds its targets again (after a blit, fill or copy).
  virtual void ForgetTargetBinding() = 0;
  // Every binding is set again at the next draw (after a present).
  virtual void ResetBindings() = 0;
  // Uploads ahead (the queued draws' ranges in one go): the draw path calls
  // `callback` when a draw needs the batch; the executor then collects the
  // ranges of the draws queued
  // behind it and hands them over in one go.
  virtual void SetUploadAheadCallback(void (*callback)()) = 0;
  virtual bool CollectUploadRanges(const StateTracker::Program& vertex, const rex::graphics::RegisterFile& registers,
                                   std::vector<AheadRange>& ranges) = 0;
  virtual void UploadAhead(const std::vector<AheadRange>& ranges, uint32_t draws) = 0;
  virtual void FinishUploadAhead() = 0;
  virtual DrawPathStatistics TakeStatistics() = 0;
  virtual DrawPathTotals Totals() const { return {}; }
  virtual DrawPathGuestMemory TakeGuestMemoryStatistics() { return {}; }
  virtual void EndFrame(bool view_continues) = 0;

  // ---- At the upscale point (a draw path without them finds no camera) ----
  // The camera vote's winner: its mean reprojection, the offers counted and
  // its votes. The vote is reset and the draw path keeps whether there was a
  // winner and which, for the motion draws. False: no winner.
  virtual bool TakeCameraVote(std::array<double, 16>& winner, uint32_t& offers, uint32_t& votes) {
    (void)winner;
    offers = votes = 0;
    return false;
  }
  // Redraws the draws kept for object motion into `target`, depth-tested
  // against `depth`.
  virtual void DrawMotionDraws(Diligent::ITextureView* target, Diligent::ITextureView* depth) {
    (void)target;
    (void)depth;
  }
  // The projection the view's draws showed (accepted by the projection
  // test) and its depth range, then forgotten. False: none this view.
  virtual bool TakeViewProjection(std::array<double, 16>& camera, float depth_range[2]) {
    (void)camera;
    (void)depth_range;
    return false;
  }
  // The depth range of the view's jittered draws; 0 to 1 when none said.
  virtual void ViewDepthRange(float depth_range[2]) {
    depth_range[0] = 0.0f;
    depth_range[1] = 1.0f;
  }
  // The camera of the view's first draw (profile upscale point). False: none.
  virtual bool FirstDrawCamera(std::array<double, 16>& camera) {
    (void)camera;
    return false;
  }
  // Installs the test a draw's camera must pass to be the view's projection.
  virtual void SetProjectionTest(bool (*test)(const std::array<double, 16>& camera)) { (void)test; }

  DrawSettings settings;
  DrawReport report;
};

using DrawPathFactory = std::unique_ptr<DrawPathPort> (*)();
// How the draw path is made: the renderer's own DrawPath unless another
// factory was set (tests); a factory that gives null stands for a draw path
// that cannot be made.
void SetDrawPathFactory(DrawPathFactory factory);
DrawPathFactory GetDrawPathFactory();
// The renderer's own DrawPath behind the port.
std::unique_ptr<DrawPathPort> MakeDrawPath();
class DrawPath;
// The DrawPath inside a port MakeDrawPath made, null for any other port
// (tests read the per-draw inputs the port gave it).
const DrawPath* AdaptedDrawPath(const DrawPathPort& port);

}  // namespace native_x_renderer
