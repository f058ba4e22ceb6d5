// The upscale point, the view pause and the copy flush (see upscale_point.h).
#include "renderer/upscale_point.h"

#include <algorithm>
#include <cmath>

#include "record_queue.h"
#include "renderer/core.h"
#include "rex/logging.h"

namespace native_x_renderer::renderer {
namespace {

using Diligent::ITexture;
using Diligent::ITextureView;
using Diligent::RefCntAutoPtr;

// Degrees per radian, 180 / pi, for the angles in the log lines.
constexpr double kDegrees = 57.29578;

// Dereferenced without a test, so the start state must hold a profile before anything here runs.
const Profile& P() { return *Start().profile; }

// With pause view on, a view processed by a stage counts for the first or
// the second frame of its pause.
void CountPauseFrameView() {
  Globals& g = G();
  if (!Start().pause_view) return;
  if (g.executor.view_continues) ++g.upscale.counters.second_frame_views;
  else ++g.upscale.counters.first_frame_views;
}

// The camera vote's winner, handed back to the draw path (which keeps it for
// the motion draws) and counted. False: no draw path or no winner.
bool TakeVote(std::array<double, 16>& winner) {
  Globals& g = G();
  if (!g.draw_path) return false;
  uint32_t offers = 0, votes = 0;
  const bool found = g.draw_path->TakeCameraVote(winner, offers, votes);
  UpscalePointCounters& n = g.upscale.counters;
  // Offers are added with or without a winner, votes only with one, so vote_votes over
  // vote_winners is the mean support of a winner.
  ++n.vote_frames;
  n.vote_offers += offers;
  if (found) {
    ++n.vote_winners;
    n.vote_votes += votes;
  }
  return found;
}

bool SameHostSize(const RenderTarget& a, const RenderTarget& b) {
  return a.host_width == b.host_width && a.host_height == b.host_height;
}

// Ambient occlusion of the view, into the view's colour target.
void ApplyAmbientOcclusion(RenderTarget* colour, RenderTarget* depth) {
  Globals& g = G();
  const StartState& s = Start();
  ExecutorState& e = g.executor;
  UpscalePointState& u = g.upscale;
  // The callers pass the view's targets untested, so null ends here. The pass reads colour and
  // depth together, which is why both must be single-sampled and of one host size.
  if (!s.ao_on || !colour || !depth || !colour->target_view || !colour->shader_resource_view ||
      !depth->shader_resource_view || colour->samples > 1 || depth->samples > 1 || !SameHostSize(*colour, *depth)) {
    return;
  }
  Projection projection;
  float range[2] = {0.0f, 1.0f};
  const char* from = nullptr;
  // At the profile's upscale point the camera comes from the view's own draws, with the last good
  // one as the fallback; otherwise it comes from the matrix in the executor state. A view with no
  // usable camera is counted and gets no occlusion.
  if (s.profile_upscale_point) {
    std::array<double, 16> camera{};
    float reported[2] = {0.0f, 1.0f};
    if (g.draw_path && g.draw_path->TakeViewProjection(camera, reported) &&
        ExtractProjection(camera.data(), projection)) {
      range[0] = reported[0];
      range[1] = reported[1];
      // The projection and its depth range are saved as a pair, so that the fallback below does
      // not mix one view's projection with another view's range.
      u.saved_projection = projection;
      u.saved_depth_range[0] = range[0];
      u.saved_depth_range[1] = range[1];
      u.saved_projection_valid = true;
    } else if (u.saved_projection_valid) {
      projection = u.saved_projection;
      range[0] = u.saved_depth_range[0];
      range[1] = u.saved_depth_range[1];
      ++u.counters.ao_saved_projection;
    } else {
      ++u.counters.ao_without_camera;
      return;
    }
    from = "the view's draws";
  } else {
    double m[16];
    for (int i = 0; i < 16; ++i) m[i] = e.view_matrix[i];
    if (!ExtractProjection(m, projection)) {
      ++u.counters.ao_without_camera;
      return;
    }
    // Without a draw path the range stays at the 0 to 1 set above.
    if (g.draw_path) g.draw_path->ViewDepthRange(range);
    from = "the view hook's matrix";
  }
  if (!u.ao_camera_logged) {
    u.ao_camera_logged = true;
    CORE_LOG_INFO(
        "[native_x_renderer] ambient occlusion: the camera from {}: near {:.3f}, far {:.1f}, fields of view {:.1f} x "
        "{:.1f} degrees{}, depth range {:.2f}-{:.2f}; at {}x{} (D178)",
        from, projection.near, projection.far, 2.0 * std::atan(projection.tan_half_fov_x) * kDegrees,
        2.0 * std::atan(projection.tan_half_fov_y) * kDegrees, projection.reversed ? ", reversed depth" : "", range[0],
        range[1], colour->host_width, colour->host_height);
  }
  // Shared ownership: the recorded pass captures this pointer, so the targets outlive a later
  // replacement, for instance after a change of size.
  std::shared_ptr<const AmbientOcclusion::Targets> targets =
      g.ambient_occlusion.TargetsFor(colour->host_width, colour->host_height);
  if (!targets) return;
  PassScope pass(g.pass_timer, g.device->context, kPassAmbientOcclusion);
  AmbientOcclusion* ao = &g.ambient_occlusion;
  // The pass may run later on the record thread. The view pointers below are raw and hold nothing,
  // so the textures are referenced here and captured with them.
  RefCntAutoPtr<ITexture> hold_colour = colour->texture;
  RefCntAutoPtr<ITexture> hold_depth = depth->texture;
  ITextureView* target = colour->target_view;
  ITextureView* scene = colour->shader_resource_view;
  ITextureView* depth_view = depth->shader_resource_view;
  // Taken on the executing thread and captured by value, so each recorded pass keeps its own
  // number.
  const uint32_t counter = ++u.ao_frame_index;
  const bool temporal = s.upscaler_on;
  const float low = range[0], high = range[1];
  g.device->record_queue->Record([ao, targets, hold_colour, hold_depth, target, scene, depth_view, projection, low,
                                  high, counter, temporal](Diligent::IDeviceContext* ctx) {
    ao->Apply(ctx, targets.get(), target, scene, depth_view, projection, low, high, counter, temporal);
  });
  ++u.counters.ao_applied;
  // Upscale and ScaleScene count the view themselves; counting it here as well while one of them
  // is on would count it twice.
  if (!s.upscaler_on && !s.scene_scale_on) CountPauseFrameView();
  ForgetTargetBinding();
}

// The temporal upscaler into the view's render-scale target. True when it
// applied.
bool Upscale(RenderTarget* colour, RenderTarget* depth) {
  Globals& g = G();
  const StartState& s = Start();
  ExecutorState& e = g.executor;
  UpscalePointState& u = g.upscale;
  // A reduced view is written to the render-scale target of the same surface. A view that is not
  // reduced is both the input and the output.
  RenderTarget* output = colour->reduced ? g.render_targets.Get(e.view_colour_surface, kTargetRenderScale) : colour;
  if (!output || !output->texture) return false;
  std::array<double, 16> winner{};
  const bool camera = s.camera_vote_on && TakeVote(winner);
  float range[2] = {0.0f, 1.0f};
  if (g.draw_path) g.draw_path->ViewDepthRange(range);
  ITextureView* depth_dsv = depth->target_view;
  PassTimer* timer = &g.pass_timer;
  DrawPathPort* path = g.draw_path.get();
  Diligent::IDeviceContext* immediate = g.device->context;
  // Passed to the upscaler as a callback that draws into the motion target it is given, against
  // the view's own depth target. The draw path may be absent, in which case an empty callback is
  // passed instead.
  auto motion_draws = [timer, path, depth_dsv, immediate](ITextureView* motion_target) {
    if (!path) return;
    PassScope pass(*timer, immediate, kPassMotionDraws);
    path->DrawMotionDraws(motion_target, depth_dsv);
  };
  bool applied = false;
  {
    // This work goes straight to the immediate context instead of into a recorded lambda, because
    // the code below needs the result at once. The inner block ends both scopes before the
    // bookkeeping starts.
    RecordQueue::ImmediateScope scope(*g.device->record_queue);
    PassScope pass(g.pass_timer, immediate, kPassUpscaler);
    applied = g.upscaler.Apply(immediate, colour->texture, depth->texture, depth->shader_resource_view,
                               output->texture, e.view_matrix, range[0], range[1],
                               path ? Upscaler::MotionDraws(motion_draws) : Upscaler::MotionDraws(),
                               camera ? winner.data() : nullptr);
  }
  // On failure the output gets no new stamp and the caller keeps nothing, so FlushReducedCopies
  // treats the view's colour like any other reduced target.
  if (!applied) return false;
  ++u.counters.upscales;
  g.pass_timer.MarkHeavy();  // the pass timer reports upscaled frames apart from the others
  // With the view hook's cameras the upscaler measured how far the vote's
  // winner moves the picture from the motion those cameras give (negative:
  // not measured, as at the first view after a gap).
  const double difference = g.upscaler.camera_motion_pixels();
  // At the profile's upscale point there is no hook camera to compare with. The sum over
  // vote_views_compared gives the mean difference.
  if (camera && !s.profile_upscale_point && difference >= 0.0) {
    u.counters.vote_difference_sum += difference;
    u.counters.vote_difference_max = std::max(u.counters.vote_difference_max, difference);
    ++u.counters.vote_views_compared;
  }
  CountPauseFrameView();
  // Stamps order the writes to targets; the new one marks the output as written after the reduced
  // target it was made from.
  output->write_stamp = NextTargetStamp();
  const FrameGenerationInputs& inputs = g.upscaler.frame_generation_inputs();
  if (s.frame_generation_on && inputs.depth) {
    u.frame_generation_inputs = inputs;
    u.camera_mark = true;
    std::array<double, 16> first{};
    // At the profile's point the camera fields are replaced by those of the view's first draw. The
    // reference below is to the copy in the shared state, so the upscaler's own inputs stay as
    // they are.
    if (s.profile_upscale_point && g.draw_path && g.draw_path->FirstDrawCamera(first)) {
      float m[16];
      for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(first[i]);
      FrameGenerationInputs& f = u.frame_generation_inputs;
      if (ProjectionParameters(m, f.camera_near, f.camera_far, f.fov_y) && !u.frame_generation_camera_logged) {
        u.frame_generation_camera_logged = true;
        CORE_LOG_INFO(
            "[native_x_renderer] frame generation: the camera from the view's first draw: near {:.3f}, far {:.1f}, "
            "vertical field of view {:.1f} degrees (D124)",
            f.camera_near, f.camera_far, f.fov_y * kDegrees);
      }
    }
  }
  return true;
}

// The reduced view scaled up into its render-scale target (the scene
// scale), after the
// reduced-view antialiasing when that is on. True when it was recorded.
bool ScaleScene(RenderTarget* colour) {
  Globals& g = G();
  ExecutorState& e = g.executor;
  UpscalePointState& u = g.upscale;
  // False from here or from the next test means nothing was recorded, and the caller then leaves
  // the copy to FlushReducedCopies.
  if (!colour->reduced || colour->samples > 1 || !colour->shader_resource_view) return false;
  RenderTarget* full = g.render_targets.Get(e.view_colour_surface, kTargetRenderScale);
  if (!full || !full->target_view || full->reduced) return false;
  const bool antialias = g.reduced_antialiasing.mode() != 0;
  RefCntAutoPtr<ITexture> hold_reduced = colour->texture;
  RefCntAutoPtr<ITexture> hold_full = full->texture;
  ITextureView* reduced_target = colour->target_view;
  ITextureView* reduced_view = colour->shader_resource_view;
  ITextureView* full_target = full->target_view;
  const uint32_t w = colour->host_width, h = colour->host_height;
  const BlitTargetRect rect{0, 0, full->host_width, full->host_height};
  Antialiasing* aa = &g.reduced_antialiasing;
  Scaling* scaling = &g.view_scaling;
  Blitter* blitter = &g.blitter;
  // Antialiasing works in place on the reduced target and must come before the scaling that reads
  // it, so both are in one recorded step. If the scaler declines, a plain scaled blit fills the
  // target. A [=] capture takes just the names the body uses: the mention of hold_full at its end
  // is what keeps that texture referenced.
  g.device->record_queue->Record([=](Diligent::IDeviceContext* ctx) {
    if (antialias) aa->Apply(ctx, hold_reduced, reduced_target);
    if (!scaling->Apply(ctx, *blitter, reduced_view, w, h, full_target, rect)) {
      const BlitSourceRect source{0, 0, int32_t(w), int32_t(h)};
      blitter->Blit(ctx, reduced_view, kScaled, source, full_target, rect, BlitOptions{});
    }
    (void)hold_full;
  });
  full->write_stamp = NextTargetStamp();
  ++u.counters.scene_scalings;
  // Read by ResolveAtViewEnd, which passes it on so that the resolve does not antialias the scene
  // a second time.
  u.view_antialiased = antialias;
  CountPauseFrameView();
  ForgetTargetBinding();
  return true;
}

}  // namespace

void KeepHudlessScene(const Command& c, ResolvedTexture& texture, uint32_t slice) {
  Globals& g = G();
  const Profile& p = P();
  // Only the first slice of a scene resolve at the profile's output size is kept; a profile that
  // tracks the 2D layer does not use this copy.
  if (!Start().frame_generation_on || p.track_2d_layer || slice != 0 || !c.scene_resolve ||
      texture.guest_width != p.output_width || texture.guest_height != p.output_height || !texture.texture ||
      !texture.sampling_view || !g.device) {
    return;
  }
  const Diligent::TextureDesc& d = texture.texture->GetDesc();
  if (g.hudless_scene) {
    const Diligent::TextureDesc& h = g.hudless_scene->GetDesc();
    // Dropping the reference here is fine for copies already recorded, since each holds its own.
    // The next block makes a texture that matches.
    if (h.Width != d.Width || h.Height != d.Height || h.Format != d.Format) g.hudless_scene.Release();
  }
  if (!g.hudless_scene) {
    g.hudless_scene = MakeColourTexture("RizoreZAzazided HUD-less scene", d.Width, d.Height, d.Format);
    if (!g.hudless_scene) return;  // absent for this frame
  }
  RefCntAutoPtr<ITexture> hold = g.hudless_scene;
  RefCntAutoPtr<ITexture> hold_source = texture.texture;
  ITextureView* from = texture.sampling_view;
  ITextureView* to = g.hudless_scene->GetDefaultView(Diligent::TEXTURE_VIEW_RENDER_TARGET);
  // Both rectangles are the texture's full host size, so the copy is pixel for pixel.
  const BlitSourceRect source{0, 0, int32_t(d.Width), int32_t(d.Height)};
  const BlitTargetRect target{0, 0, d.Width, d.Height};
  Blitter* blitter = &g.blitter;
  g.device->record_queue->Record([hold, hold_source, from, to, source, target, blitter](Diligent::IDeviceContext* ctx) {
    blitter->Blit(ctx, from, kColor, source, to, target, BlitOptions{});
  });
  // Set once the copy is recorded, not once it has run; the returns above leave the flag as it
  // was.
  g.executor.hudless_ready = true;
}

// Tells whether a camera matrix yields a projection; the projection itself is discarded.
bool ProjectionTest(const std::array<double, 16>& camera) {
  Projection p;
  return ExtractProjection(camera.data(), p);
}

// Lists a reduced target once, under the first surface it came with, until FlushReducedCopies
// empties the list. The list holds raw pointers, so a target must live until then.
void NoteReducedTarget(const GuestSurface& surface, RenderTarget* target) {
  if (!target) return;
  auto& list = G().upscale.reduced_list;
  for (const auto& entry : list) {
    if (entry.second == target) return;
  }
  list.emplace_back(surface, target);
}

void UpscaleScene() {
  Globals& g = G();
  ExecutorState& e = g.executor;
  const StartState& s = Start();
  if (!e.in_view || !g.device) return;
  // Cleared before any work, so a second call for the same view returns at the test above.
  e.in_view = false;
  e.after_upscale_point = true;
  RenderTarget* colour = e.view_colour_target;
  RenderTarget* depth = e.view_depth_target;
  // The view is consistent when it was drawn into reduced targets, or when
  // there are none. A view drawn at the render scale while reduced targets
  // are on (its start was missed) is neither upscaled nor scaled; the draw
  // path still gets the camera vote's winner.
  const bool consistent = !s.reduced_targets || (colour && colour->reduced);
  if (!consistent && s.camera_vote_on) {
    std::array<double, 16> winner{};
    TakeVote(winner);
  }
  // Occlusion goes into the view's colour before either stage below reads it, so it is upscaled or
  // scaled with the scene. It does not depend on the view being consistent.
  ApplyAmbientOcclusion(colour, depth);
  RenderTarget* keep = nullptr;
  const bool query_open = s.occlusion_queries_on && g.occlusion_queries.query_open();
  // An open occlusion query rules out the upscaler for this view; the scene scale may then take
  // the other branch if it is on.
  if (s.upscaler_on && consistent && colour && depth && depth->shader_resource_view && !query_open) {
    if (Upscale(colour, depth)) keep = colour;
    ForgetTargetBinding();
  } else if (s.scene_scale_on && consistent && colour) {
    if (ScaleScene(colour)) keep = colour;
  }
  // The flush comes last and is told which target a stage has already brought to full size; a
  // plain copy of that one would overwrite the stage's result.
  FlushReducedCopies(keep);
  e.view_depth_target = nullptr;
  e.view_colour_target = nullptr;
}

void PauseView(bool now) {
  if (!now) return;
  Globals& g = G();
  ExecutorState& e = g.executor;
  const StartState& s = Start();
  UpscalePointState& u = g.upscale;
  // This and the next two lines save what the resets below destroy, so they must stay ahead of
  // them. ResolveAtViewEnd uses the saved depth surface and the had-targets flag to take the view
  // up again.
  e.pause_continues = s.reduced_targets ? e.continuing_view_reduced : false;
  u.paused_view_had_targets = e.in_view && e.view_colour_target && e.view_depth_target;
  u.paused_view_depth_surface = e.view_depth_surface;
  e.paused = true;
  e.in_view = false;
  e.view_colour_target = e.view_depth_target = nullptr;
  e.view_done = true;
  e.continuing_view_reduced = false;
  // No stage has run on the paused view, so no target is kept back and its reduced colour is
  // copied like the rest.
  FlushReducedCopies(nullptr);
  ++u.counters.pauses;
  if (s.frame_generation_on && !u.frame_generation_pause_warned) {
    u.frame_generation_pause_warned = true;
    CORE_LOG_WARN(
        "[native_x_renderer] frame generation with the view over two frames (D159): the first frame of each pair has "
        "no view to give it, so FidelityFX starts again at every pair and generates no frame; turn the game's split "
        "off for frame generation");
  }
}

// Brings the render-scale targets up to date with the listed reduced ones, then empties the list.
// A target passed as keep is restamped but not copied, as its full-size content is already in
// place.
void FlushReducedCopies(RenderTarget* keep) {
  Globals& g = G();
  UpscalePointState& u = g.upscale;
  auto& list = u.reduced_list;
  if (list.empty()) return;
  // The sort also keeps the targets' relative age: reduced stamps 12 and 9 are handled as 9, then
  // 12, and their full targets get fresh stamps in that same order.
  const bool pause_view = Start().pause_view;
  if (pause_view) {
    // Oldest first, so that the newest content is copied last.
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.second->write_stamp < b.second->write_stamp; });
  }
  for (const auto& [surface, reduced] : list) {
    RenderTarget* full = g.render_targets.Get(surface, kTargetRenderScale);
    if (reduced == keep) {
      if (full) full->write_stamp = NextTargetStamp();
      continue;
    }
    // A target skipped here is not tried again, because the whole list is cleared after the loop.
    if (!full || reduced->samples > 1 || !full->target_view || !reduced->shader_resource_view || !g.device) continue;
    RefCntAutoPtr<ITexture> hold_reduced = reduced->texture;
    RefCntAutoPtr<ITexture> hold_full = full->texture;
    ITextureView* from = reduced->shader_resource_view;
    ITextureView* to = full->target_view;
    // Depth has to be written through a depth blit. Both rectangles cover their whole texture, so
    // 1280x720 stretched to 1920x1080 is a factor of 1.5 each way.
    const BlitKind kind = reduced->depth ? kDepthToDepth : kScaled;
    const BlitSourceRect source{0, 0, int32_t(reduced->host_width), int32_t(reduced->host_height)};
    const BlitTargetRect target{0, 0, full->host_width, full->host_height};
    Blitter* blitter = &g.blitter;
    g.device->record_queue->Record(
        [hold_reduced, hold_full, from, to, kind, source, target, blitter](Diligent::IDeviceContext* ctx) {
          blitter->Blit(ctx, from, kind, source, to, target, BlitOptions{});
        });
    full->write_stamp = NextTargetStamp();
    if (pause_view) {
      // CarryColorIntoDepth uses these two fields to find the resolve a colour target's words were
      // read from. Without them it would decode the full target's words instead of taking that
      // resolve's depth.
      full->source_resolve_address = reduced->source_resolve_address;
      full->source_resolve_generation = reduced->source_resolve_generation;
    }
  }
  list.clear();
  ForgetTargetBinding();
}

// Decides whether a resolve ends the view, and runs the upscale point if so. ExecuteResolve calls
// it before it looks up the source target, so the copy reads the upscaled or scaled result. The
// returned steps tell it whether to skip scene antialiasing and whether to pause the view.
ResolveViewSteps ResolveAtViewEnd(const Command& c, const GuestSurface& source) {
  ResolveViewSteps steps;
  Globals& g = G();
  ExecutorState& e = g.executor;
  const StartState& s = Start();
  UpscalePointState& u = g.upscale;
  const Profile& p = P();
  // Only a colour surface of exactly the output size, resolved from the profile's call site,
  // qualifies. A caller of 0 means the profile names no such site.
  if (source.object == 0 || source.depth || source.width != p.output_width || source.height != p.output_height ||
      p.upscale_resolve_caller == 0 || c.return_address != p.upscale_resolve_caller) {
    return steps;
  }
  // Only reported here: ExecuteResolve pauses after its copy and clears, which still belong to the
  // view. A pausing resolve is not an upscale point, so the view waits for its second frame.
  steps.pause = s.pause_view && c.caller_return_address == p.pause_resolve_caller;
  const bool upscale_point = s.profile_upscale_point && !steps.pause &&
                             (p.upscale_resolve_caller2 == 0 || p.upscale_resolve_caller2 == c.caller_return_address);
  if (!upscale_point) return steps;
  // The second frame of a paused view: the view is taken up again.
  if (e.view_continues && u.paused_view_had_targets && !e.in_view && !e.view_done) {
    e.view_colour_target = TargetFor(source, TargetUse::Cleared);
    e.view_colour_surface = source;
    e.view_depth_target = TargetFor(u.paused_view_depth_surface, TargetUse::Cleared);
    e.view_depth_surface = u.paused_view_depth_surface;
    // The game may have restored the depth by drawing it as colour at the same EDRAM base, so
    // those words are moved into the depth target before occlusion or the upscaler reads it.
    if (e.view_depth_target) CarryColorIntoDepth(e.view_depth_surface, e.view_depth_target);
    // With either target absent the view stays closed, and the block below does not run.
    if (e.view_depth_target && e.view_colour_target) {
      e.in_view = true;
      ++u.resumed_views;
    }
  }
  if (e.in_view) {
    UpscaleScene();
    e.view_done = true;
    e.continuing_view_reduced = false;
    // Handed over once and then cleared, so that a later resolve is not taken for antialiased
    // because of this view.
    steps.view_antialiased = u.view_antialiased;
    u.view_antialiased = false;
  }
  return steps;
}

}  // namespace native_x_renderer::renderer
