// The upscale point: the moment the game's main 3D view ends, once a frame.
// There the view, drawn at a reduced size or jittered, is handed to the
// temporal upscaler, shaded with ambient occlusion or scaled up with a
// filter; a view that the game spreads over two frames is paused there; and
// the reduced targets of the frame are copied into their render-scale
// counterparts (the copy flush).
//
// Threads: the thread that executes commands; the GPU work is recorded into
// the record queue (or run at once by its rules), except the upscaler, which
// works on the immediate context inside an ImmediateScope.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "ao/projection.h"
#include "renderer/command.h"
#include "upscaler/upscaler.h"

namespace native_x_renderer {
struct RenderTarget;
struct ResolvedTexture;
}

namespace native_x_renderer::renderer {

// Counters since the last statistics report.
struct UpscalePointCounters {
  uint32_t pauses = 0;
  uint32_t first_frame_views = 0;   // views processed in the first frame of a pause
  uint32_t second_frame_views = 0;  // ... and in the second
  uint32_t ao_applied = 0;
  uint32_t ao_without_camera = 0;
  uint32_t ao_saved_projection = 0;
  uint32_t scene_scalings = 0;
  uint32_t vote_frames = 0;
  uint32_t vote_winners = 0;
  uint64_t vote_offers = 0;
  uint64_t vote_votes = 0;
  // The camera vote's camera motion against the one the view hook's cameras
  // give, in output pixels, over the views where both were known.
  double vote_difference_sum = 0.0;
  double vote_difference_max = 0.0;
  uint32_t vote_views_compared = 0;
  uint32_t upscales = 0;
};

struct UpscalePointState {
  // Kept by PauseView for the resume at the next frame's upscale point.
  bool paused_view_had_targets = false;
  GuestSurface paused_view_depth_surface;
  // The last projection the draw path reported, reused in a frame whose view
  // reports none.
  bool saved_projection_valid = false;
  Projection saved_projection;
  float saved_depth_range[2] = {0.0f, 1.0f};
  // The upscaler's inputs for frame generation, and whether this frame's
  // upscale point filled them (read and cleared by the present).
  FrameGenerationInputs frame_generation_inputs;
  bool camera_mark = false;
  // When the last frame went through frame generation (steady clock, ns).
  uint64_t generation_frame_ns = 0;
  // The reduced view was antialiased before it was scaled (read by the
  // resolve at the upscale point, cleared at each present).
  bool view_antialiased = false;
  // Seeds the occlusion noise; only grows.
  uint32_t ao_frame_index = 0;
  // The (surface, reduced target) pairs since the last copy flush, one entry
  // per target.
  std::vector<std::pair<GuestSurface, RenderTarget*>> reduced_list;
  // The gathered screen positions of a 2D-layer draw (reused).
  std::vector<float> overlay_positions;
  bool ao_camera_logged = false;
  bool frame_generation_camera_logged = false;
  bool frame_generation_pause_warned = false;
  uint32_t resumed_views = 0;
  UpscalePointCounters counters;
};

// At the view's end: view mark 10 of a game that marks its views, or the
// resolve at the profile's upscale point.
void UpscaleScene();
// At the end of a resolve that pauses the view (a view the game draws over
// two frames); nothing unless `now`.
void PauseView(bool now);
// Copies the frame's reduced targets into their render-scale counterparts,
// except `keep` (may be null), which only takes a new use stamp.
void FlushReducedCopies(RenderTarget* keep);
// A reduced target the executor handed out: remembered for the copy flush.
void NoteReducedTarget(const GuestSurface& surface, RenderTarget* target);

// What the resolve asks of the upscale point before its copy: the pause and
// upscale-point tests for its source surface, the resume of a paused view
// and UpscaleScene at the upscale point.
struct ResolveViewSteps {
  bool pause = false;
  bool view_antialiased = false;  // the reduced view was antialiased: the scene resolve is not
};
ResolveViewSteps ResolveAtViewEnd(const Command& command, const GuestSurface& source);

// The scene resolve's copy for frame generation: the picture before the game
// draws its 2D layer over it, kept in the HUD-less scene for the present.
void KeepHudlessScene(const Command& command, ResolvedTexture& texture, uint32_t slice);

// The draw path's projection test for ambient occlusion: the camera is a
// plausible perspective projection.
bool ProjectionTest(const std::array<double, 16>& camera);

}  // namespace native_x_renderer::renderer
