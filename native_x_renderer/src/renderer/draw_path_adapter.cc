// The renderer's own DrawPath behind the executor's port: the per-draw
// settings and reports are copied field by field, the inline copies and the
// upload ranges converted.
#include <array>
#include <memory>
#include <span>

#include "draw/draw_path.h"
#include "renderer/core.h"
#include "renderer/draw_path_port.h"

namespace native_x_renderer {
namespace {

// Implements DrawPathPort by owning a DrawPath and translating each port call into that object's
// fields and methods. Initialize has to succeed first; after that a draw goes from the inherited
// settings into path_, through its Draw, and back out into the inherited report. Upload ranges
// pass through one shared scratch vector, and statistics are copied into the port's own structs.
// Several results are handed over once: reading them clears a flag or resets a vote held in path_,
// so the order of reading and clearing matters.
class DrawPathAdapter final : public DrawPathPort {
 public:
  bool Initialize(Device& device, rex::graphics::RegisterFile& registers, rex::memory::Memory& memory,
                  ResolvedTextures& resolved, const float (&render_scale)[2],
                  const std::filesystem::path& storage_base) override {
    // The constant tables are assigned only after this succeeds; a failure returns early and
    // leaves them untouched.
    if (!path_.Initialize(device, registers, memory, resolved, render_scale, storage_base)) return false;
    // The profile's shader-constant tables, which the draw path reads when it
    // sets constants.
    if (const Profile* p = renderer::Start().profile) {
      // Each table is a pointer with a count, passed as a half-open range: a count of 3 takes
      // elements 0 to 2. A null pointer skips the assignment, so the count beside it is not
      // consulted.
      if (p->texel_constants)
        path_.texture_size_constants.assign(p->texel_constants, p->texel_constants + p->texel_constant_count);
      if (p->texel_constant_ranges)
        path_.sample_offset_constants.assign(p->texel_constant_ranges,
                                             p->texel_constant_ranges + p->texel_constant_range_count);
    }
    return true;
  }

  // The caller fills settings before the call and reads report after it; both are members that the
  // next draw reuses, so a report must be read before then.
  void Draw(const StateTracker::Program& vertex, const StateTracker::Program& pixel, const InlineEntry* entries,
            uint32_t entry_count, RenderTarget* const targets[5], bool tiling) override {
    // path_ keeps these fields between draws, so they are all written again each time; one left
    // out would carry over the value of an earlier draw.
    const DrawSettings& s = settings;
    path_.uploaded_ahead = s.uploaded_ahead;
    // The game's hooks ask for its widened cameras' draws at one scale on
    // both axes (the view mark that jitters all draws).
    path_.uniform_scale_viewport = s.jitter_all_draws;
    path_.wait_for_pipelines = s.wait_for_pipeline;
    path_.steady_pass = s.steady_pass;
    path_.main_view_jitter = s.give_jitter;
    path_.jitter[0] = s.jitter[0];
    path_.jitter[1] = s.jitter[1];
    path_.output_size[0] = s.output_size[0];
    path_.output_size[1] = s.output_size[1];
    path_.jitter_after_upscale_wanted = s.late_jitter;
    path_.keep_motion_draws = s.object_motion;
    path_.keep_camera_constants = s.offer_camera_vote;
    path_.camera_search_wanted = s.look_for_view_start;
    path_.camera_adopt_jitter = s.previous_view;
    // The second frame of a view drawn over two frames may start at a draw that only
    // tests depth.
    path_.camera_depth_test_only = s.view_continues;
    path_.main_view_lod_bias = s.mip_bias;
    path_.projection_search_wanted = s.keep_view_depth;
    std::array<Copy, 2> copies{};
    // At most two inline copies are passed on: an entry_count of 3 gives n = 2 and the third entry
    // is not read. With 0 the span is empty and entries is not dereferenced, so it may be null.
    const uint32_t n = entry_count < 2 ? entry_count : 2;
    for (uint32_t i = 0; i < n; ++i) copies[i] = {entries[i].address, entries[i].data, entries[i].size};
    std::array<HostTarget*, 5> hosts{};
    // The pointers are converted one at a time because an array of one pointer type does not
    // convert to an array of another. A null target stays null and keeps its position.
    for (int i = 0; i < 5; ++i) hosts[i] = targets[i];
    path_.Draw(vertex, pixel, std::span<const Copy>(copies.data(), n), hosts, tiling);
    // These values are results of the draw just made, so they can be read only after path_.Draw
    // returns.
    report.late_jittered = path_.jitter_after_upscale_given;
    report.depth_test = path_.depth_tested;
    report.depth_write = path_.depth_written;
    report.is_3d = path_.camera_held;
    report.starts_view = path_.camera_found;
    // Cleared once it is reported, so that a view start found by this draw is not reported again
    // for a later one.
    path_.camera_found = false;
  }

  uint32_t TakeResolvedSource() override { return path_.TakeResolvedSource(); }
  void ForgetTargetBinding() override { path_.ForgetBoundState(); }
  void ResetBindings() override { path_.ForgetBoundState(); }
  void SetUploadAheadCallback(void (*callback)()) override { path_.upload_ahead_hook = callback; }

  // Appends to ranges without clearing it, so a caller can gather several draws into one batch.
  // Whatever was collected is appended even when the result is false.
  bool CollectUploadRanges(const StateTracker::Program& vertex, const rex::graphics::RegisterFile& registers,
                           std::vector<AheadRange>& ranges) override {
    scratch_.clear();
    const bool collected = path_.CollectUploadRanges(vertex, registers, scratch_);
    for (const UploadRange& r : scratch_) ranges.push_back({r.address, r.size});
    return collected;
  }
  // Reuses the scratch vector of CollectUploadRanges, overwriting its contents; the two calls must
  // therefore not run at the same time on one adapter.
  void UploadAhead(const std::vector<AheadRange>& ranges, uint32_t draws) override {
    scratch_.clear();
    for (const AheadRange& r : ranges) scratch_.push_back({r.address, r.size});
    path_.UploadAhead(scratch_, draws);
  }
  void FinishUploadAhead() override { path_.FinishUploadAhead(); }

  // The counters are taken from path_ once and copied by name, and many names differ between the
  // two structs: translations comes from shaders.jobs, binding_sets_kept from binding_sets_alive.
  // A counter added to both structs reaches the caller only through a line added here.
  DrawPathStatistics TakeStatistics() override {
    const DrawPath::Statistics d = path_.TakeStatistics();
    DrawPathStatistics s;
    s.draw_calls = d.draw_calls;
    s.drawn = d.drawn;
    s.without_targets = d.without_targets;
    s.failed = d.failed;
    s.waiting_for_pipeline = d.waiting_for_pipeline;
    s.waiting_for_translation = d.waiting_for_translations;
    s.bytes_copied = d.bytes_uploaded;
    s.buffer_copies = d.uploads;
    s.copies_without_barrier = d.copies_without_barrier;
    s.bytes_requested_unchanged = d.bytes_requested_unchanged;
    s.unwatched_bytes_compared = d.unwatched_bytes_compared;
    s.unwatched_pages = d.unwatched_pages;
    s.cpu_copy_bytes = d.committed_bytes;
    s.upload_ahead_batches = d.upload_ahead_batches;
    s.upload_ahead_draws = d.upload_ahead_draws;
    s.inline_restored = d.copies_written;
    for (int i = 0; i < 4; ++i) s.textures_by_kind[i] = d.views_by_kind[i];
    s.bindings_set = d.bindings_set;
    s.committed_draws = d.committed_draws;
    s.binding_sets_created = d.binding_sets_created;
    s.binding_sets_kept = d.binding_sets_alive;
    s.specialized_draws = d.drawn_specialized;
    s.shader_analyses = d.shaders.analyses;
    s.analysis_ms = d.shaders.analysis_ms;
    s.analysis_max_ms = d.shaders.longest_analysis_ms;
    s.pipelines_created = d.pipeline_creations;
    s.pipeline_ms = d.pipeline_total_ms;
    s.pipeline_max_ms = d.pipeline_largest_ms;
    s.translations = d.shaders.jobs;
    s.translation_ms = d.shaders.job_ms;
    s.translation_max_ms = d.shaders.longest_job_ms;
    s.waited_draws = d.waited_draws;
    s.wait_ms = d.wait_total_ms;
    s.wait_max_ms = d.wait_largest_ms;
    s.steady_passes_not_waiting = d.skipped_steady_passes;
    s.matched_with_last_frame = d.found_in_last_frame;
    s.moved = d.moved;
    s.motion_draws = d.motion_draws;
    s.moved_with_camera = d.moved_with_camera;
    return s;
  }
  DrawPathTotals Totals() const override {
    DrawPathTotals t;
    t.shaders = path_.ShaderCount();
    t.pipelines = path_.PipelineCount();
    t.specialized_shaders = path_.SpecializedShaderCount();
    t.specialized_pipelines = path_.SpecializedPipelineCount();
    t.guest_texture_loads = path_.GuestTextureLoads();
    t.guest_texture_load_bytes = path_.GuestTextureLoadBytes();
    t.guest_texture_loads_skipped = path_.GuestTextureLoadsSkipped();
    t.guest_textures_not_created = path_.GuestTexturesNotCreated();
    t.guest_textures_on_host = path_.GuestTexturesOnHost();
    t.guest_texture_bytes_on_host = path_.GuestTextureBytesOnHost();
    return t;
  }
  DrawPathGuestMemory TakeGuestMemoryStatistics() override {
    const DrawPath::GuestMemoryStatistics m = path_.TakeGuestMemoryStatistics();
    // Filled by position, so this order must follow the field order of DrawPathGuestMemory; a swap
    // of two fields of the same type would compile unnoticed.
    return {m.cpu_invalidations, m.cpu_invalidated_pages, m.protections, m.protected_pages, m.extent_bytes};
  }
  void EndFrame(bool view_continues) override { path_.EndFrame(view_continues); }

  // Ends one round of voting. The winner is read before the reset, which would otherwise discard
  // it. Without a winner both counts are returned as 0 and camera_known turns false, while
  // view_camera keeps its earlier matrix, so it is meaningful only together with camera_known.
  bool TakeCameraVote(std::array<double, 16>& winner, uint32_t& offers, uint32_t& votes) override {
    const bool found = path_.camera_vote.Winner(winner, offers, votes);
    if (!found) offers = votes = 0;
    path_.camera_vote.Reset();
    path_.camera_known = found;
    if (found) path_.view_camera = winner;
    return found;
  }
  void DrawMotionDraws(Diligent::ITextureView* target, Diligent::ITextureView* depth) override {
    path_.DrawMotionDraws(target, depth);
  }
  // Hands over a found projection once: the flag is cleared, so a second call returns false until
  // another is found. On false, neither output is written.
  bool TakeViewProjection(std::array<double, 16>& camera, float depth_range[2]) override {
    if (!path_.projection_found) return false;
    path_.projection_found = false;
    camera = path_.projection;
    depth_range[0] = path_.projection_depth_range[0];
    depth_range[1] = path_.projection_depth_range[1];
    return true;
  }
  void ViewDepthRange(float depth_range[2]) override {
    const float* r = path_.main_view_depth_range;
    // A range of 0 to 0 counts as not set and is replaced by 0 to 1. One nonzero end is enough to
    // keep both values, so 0 to 0.5 passes unchanged.
    const bool said = r[0] != 0.0f || r[1] != 0.0f;
    depth_range[0] = said ? r[0] : 0.0f;
    depth_range[1] = said ? r[1] : 1.0f;
  }
  // A matrix of sixteen zeros means that there is no camera. The output is overwritten before the
  // test, so the caller must go by the result and not expect its old matrix back on false.
  bool FirstDrawCamera(std::array<double, 16>& camera) override {
    camera = path_.camera;
    for (double v : camera) {
      if (v != 0.0) return true;
    }
    return false;
  }
  void SetProjectionTest(bool (*test)(const std::array<double, 16>& camera)) override { path_.projection_test = test; }
  const DrawPath& path() const { return path_; }

 private:
  DrawPath path_;
  std::vector<UploadRange> scratch_;  // reused: no allocation per batch once grown
};

}  // namespace

std::unique_ptr<DrawPathPort> MakeDrawPath() { return std::make_unique<DrawPathAdapter>(); }

// The cast is made on a pointer, so a port of another class gives null instead of an exception.
// The result points into the adapter and is valid only as long as the port lives.
const DrawPath* AdaptedDrawPath(const DrawPathPort& port) {
  const auto* adapter = dynamic_cast<const DrawPathAdapter*>(&port);
  return adapter ? &adapter->path() : nullptr;
}

}  // namespace native_x_renderer
