// The command executor: the command queue's run callback. Keeps the
// renderer's register file in step with the game's, makes the draw path's
// draws, clears and tiled passes into the host targets that stand for the
// guest surfaces, and hands resolves, presents, read-backs and frame ends to
// their own files.
//
// Threads: the thread that executes commands only.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "fsv/xxh3.h"
#include "record_queue.h"
#include "renderer/capture.h"
#include "renderer/core.h"
#include "renderer/graphics_link.h"
#include "renderer/renderer.h"
#include "renderer/upload_ahead.h"
#include "renderer_settings.h"
#include "rex/graphics/registers.h"
#include "rex/logging.h"
#include "state/state_tracker.h"

namespace native_x_renderer::renderer {
namespace {

using Diligent::ITextureView;

const Profile& P() { return *Start().profile; }

// Both sizes must match exactly, and an object of 0 stands for an unbound slot, which has no size
// to compare.
bool OutputSized(const GuestSurface& s) {
  return s.object != 0 && s.width == P().output_width && s.height == P().output_height;
}

// The surface is the output divided by a whole number: a reduced copy of the
// screen, kept at the game's resolution.
bool ReducedCopy(const GuestSurface& s) {
  // An output-sized surface is turned away first, so a caller can treat the two classes as
  // exclusive.
  if (!P().reduced_copies_unscaled || s.object == 0 || OutputSized(s)) return false;
  const int64_t w = s.width, h = s.height, W = P().output_width, H = P().output_height;
  // The zero test keeps the division below defined, and a surface larger than half the output on
  // either axis cannot be a reduction by 2 or more.
  if (w == 0 || h == 0 || 2 * w > W || 2 * h > H) return false;
  // The divisor is the height ratio rounded to the nearest whole number, and the width must then
  // agree with the same divisor. With a 1280x720 output, a 426x240 surface gives (720 + 120) / 240
  // = 3.
  const int64_t g = (H + h / 2) / h;
  if (g < 2) return false;
  const int64_t dw = w * g - W, dh = h * g - H;
  // Sizes that were rounded when divided still pass, because the product may miss the output by
  // less than the divisor. 426x240 at 3 gives 1278x720, off by -2 and 0, and is accepted; 320x240
  // is off by -320 in width and is not.
  return dw > -g && dw < g && dh > -g && dh < g;
}

// A guest rectangle (x, y, width, height) clipped to the target's guest size;
// written back.
void ClipRect(const RenderTarget& t, int32_t rect[4]) {
  // Works in 64 bits so that origin plus extent cannot overflow. On a 1280 wide target, x -10 with
  // width 100 becomes x 0 with width 90.
  const int64_t size[2] = {t.guest_width, t.guest_height};
  for (int axis = 0; axis < 2; ++axis) {
    int64_t origin = rect[axis];
    const int64_t extent = rect[axis + 2];
    origin = origin > size[axis] ? size[axis] : std::max<int64_t>(0, origin);
    // The far edge is taken from the unclipped origin; using the clipped one would shift the
    // rectangle instead of cutting off the part outside the target.
    int64_t far_edge = int64_t(rect[axis]) + extent;
    // Holding the far edge at or above the origin makes a rectangle that lies wholly outside come
    // out with extent 0, which the clears take as nothing to do.
    far_edge = far_edge > size[axis] ? size[axis] : std::max(far_edge, origin);
    rect[axis] = static_cast<int32_t>(origin);
    rect[axis + 2] = static_cast<int32_t>(far_edge - origin);
  }
}

// Scales the two edges rather than origin and size, so guest rectangles that touch still touch on
// the host. At scale 1.5, x 0 width 1 covers host 0 to 2 and x 1 width 1 covers 2 to 3, with no
// gap or overlap. The clears pass a rectangle that ClipRect has already cut.
BlitTargetRect HostRect(const RenderTarget& t, const int32_t rect[4]) {
  auto scaled = [](double v, float s) { return static_cast<int32_t>(std::floor(v * s + 0.5)); };
  const int32_t x0 = scaled(rect[0], t.scale[0]), y0 = scaled(rect[1], t.scale[1]);
  const int32_t x1 = std::min<int32_t>(scaled(double(rect[0]) + rect[2], t.scale[0]), int32_t(t.host_width));
  const int32_t y1 = std::min<int32_t>(scaled(double(rect[1]) + rect[3], t.scale[1]), int32_t(t.host_height));
  BlitTargetRect r;
  r.x = x0;
  r.y = y0;
  r.width = static_cast<uint32_t>(std::max(0, x1 - x0));
  r.height = static_cast<uint32_t>(std::max(0, y1 - y0));
  return r;
}

// Meant for a rectangle after ClipRect: one that was larger than the target then counts as whole
// too, and takes the plain clear instead of a blitter fill.
bool WholeTarget(const RenderTarget& t, const int32_t rect[4]) {
  return rect[0] == 0 && rect[1] == 0 && uint32_t(rect[2]) == t.guest_width && uint32_t(rect[3]) == t.guest_height;
}

// A clear's rectangle: the whole target, or (x1, y1) to (x2, y2) with the
// extents at least 0.
void ClearRect(const Command& c, const RenderTarget& t, int32_t rect[4]) {
  const ExecutorState& e = G().executor;
  // In a tiled pass a clear with type_flag set ignores its own rectangle and covers the full
  // target, which AdjustForTiling may have enlarged to the tiled area.
  if (!c.has_rect || (c.type_flag && e.tiling_active)) {
    rect[0] = rect[1] = 0;
    rect[2] = static_cast<int32_t>(t.guest_width);
    rect[3] = static_cast<int32_t>(t.guest_height);
    return;
  }
  // The command stores two corners while the result is origin and size: (100, 50) to (300, 150)
  // becomes 100, 50, 200, 100. The subtraction is done in 64 bits, and swapped corners give extent
  // 0, hence no clear.
  const int64_t x1 = c.rect[0], y1 = c.rect[1], x2 = c.rect[2], y2 = c.rect[3];
  rect[0] = static_cast<int32_t>(std::clamp<int64_t>(x1, INT32_MIN, INT32_MAX));
  rect[1] = static_cast<int32_t>(std::clamp<int64_t>(y1, INT32_MIN, INT32_MAX));
  rect[2] = static_cast<int32_t>(std::clamp<int64_t>(x2 - x1, 0, INT32_MAX));
  rect[3] = static_cast<int32_t>(std::clamp<int64_t>(y2 - y1, 0, INT32_MAX));
}

// The 2D layer's motion for frame generation: a draw after the
// upscale point whose vertices come inline is recorded as a sprite, with the
// first two words of each vertex (its screen position) as floats.
void TrackOverlaySprite(const Command& c, uint32_t initiator) {
  Globals& g = G();
  const StartState& s = Start();
  if (!s.frame_generation_on || s.swap_counting || !P().track_2d_layer || !g.executor.after_upscale_point ||
      c.copy_count != 1 || !c.vertex_program) {
    return;
  }
  // The upper 16 bits of the initiator hold the vertex count. It must not be 0, since the stride
  // is found by dividing by it.
  const uint32_t n = initiator >> 16;
  const InlineCopy& copy = c.copies[0];
  if (n == 0 || uint64_t(copy.offset) + copy.length > c.copy_data.size()) return;
  // The stride is derived from the data: 96 bytes for 4 vertices give 24. Rounding down keeps n
  // strides within the copy, and a stride of at least 8 leaves room for the two words read from
  // each vertex.
  const uint32_t stride = copy.length / n;
  if (stride <= 7) return;
  std::vector<float>& positions = g.upscale.overlay_positions;
  positions.resize(size_t(n) * 2);
  const uint8_t* data = c.copy_data.data() + copy.offset;
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t k = 0; k < 2; ++k) {
      uint32_t word;
      std::memcpy(&word, data + size_t(i) * stride + 4 * k, 4);
      // Guest words are big-endian, so the bytes are swapped as an integer before the bits are
      // stored as a float.
      word = __builtin_bswap32(word);
      std::memcpy(&positions[size_t(i) * 2 + k], &word, 4);
    }
  }
  const uint32_t primitive = initiator & 0x3F;
  // The sprite's identity is a hash over the raw bytes of this record, so no byte may be left
  // undefined. The explicit zero fills what would otherwise be tail padding, and the assertion
  // catches a change of layout. Two draws with the same shaders, count, stride and primitive get
  // the same key.
  struct Record {
    uint64_t vertex_hash, pixel_hash;
    uint32_t count, stride, primitive, zero;
  } record{c.vertex_program->hash, c.pixel_program ? c.pixel_program->hash : 0, n, stride, primitive, 0};
  static_assert(sizeof(Record) == 32);
  g.overlay_motion.Track(fsv::Xxh3(&record, sizeof(record)), c.vertex_program->hash, primitive, positions.data(), n);
}

// Works in a fixed order: find the host targets, fill the draw path's settings, draw, then read
// the report and move the view state on. The settings use the view state from before the draw;
// changes the report brings take effect from the next draw.
void ExecuteDraw(Command& c) {
  Globals& g = G();
  ExecutorState& e = g.executor;
  const StartState& s = Start();
  if (!g.draw_path || e.draw_path_failed) return;
  // Whether a colour slot is in use is needed before the first lookup, because TargetFor may enter
  // a depth surface drawn without colour in the list of shadow maps.
  bool any_colour = false;
  for (int i = 0; i < 4; ++i) any_colour |= c.surfaces[i].object != 0;
  RenderTarget* targets[5] = {};
  GuestSurface adjusted[5];
  for (int i = 0; i < 5; ++i) {
    adjusted[i] = AdjustForTiling(c.surfaces[i]);
    if (adjusted[i].object == 0) continue;
    targets[i] = TargetFor(adjusted[i], any_colour ? TargetUse::WithColour : TargetUse::DepthOnly);
  }
  if (targets[4]) CarryColorIntoDepth(adjusted[4], targets[4]);
  // Slots 0 to 3 are colour and slot 4 is depth, so the first bound colour target stands for the
  // pass and depth does so only when alone. It stays null when nothing is bound, which the code
  // below has to check.
  RenderTarget* main = nullptr;
  for (int i = 0; i < 5; ++i) {
    if (!targets[i]) continue;
    targets[i]->write_stamp = NextTargetStamp();
    if (!main) main = targets[i];
  }
  const rex::graphics::RegisterFile& regs = *g.register_file;
  const uint32_t initiator = regs[rex::graphics::reg::VGT_DRAW_INITIATOR];
  if (g.pass_timer.on() && main) {
    const bool rects = (initiator & 0x3F) == 8;  // a rectangle list
    const bool output_sized = main->guest_width == P().output_width && main->guest_height == P().output_height;
    uint8_t flags = 0;
    if (main->depth) flags |= kPassDepth;
    if (main->reduced) flags |= kPassReduced;
    if (main->shadow) flags |= kPassShadow;
    if (main->native) flags |= kPassNative;
    if (rects) flags |= kPassRects;
    if (e.in_view) flags |= kPassInView;
    if (e.after_upscale_point) flags |= kPassAfterView;
    // The pixel shader's hash joins the label just for rectangle draws at output size, which
    // separates full-size passes that would otherwise share a label; other draws use 0.
    const uint64_t hash = output_sized && rects && c.pixel_program ? c.pixel_program->hash : 0;
    g.pass_timer.Switch(g.device->context, g.pass_timer.Label(kPassDraws, main->host_width, main->host_height, flags,
                                                              hash, main->host_format));
    g.pass_timer.CountDraw();
  }
  // Steady passes: an offscreen target drawn in 17 frames in a row.
  bool steady = false;
  const uint32_t frame = FrameNumber();
  if (main && !(main->guest_width == P().output_width && main->guest_height == P().output_height)) {
    // Counts a frame once however many draws it holds. Gaps of up to 4 frames are tolerated: draws
    // in frames 10, 12 and 14 count 3, while the next one in frame 19 is 5 later and starts again
    // at 1.
    if (main->steady_frames == 0 || main->steady_last_frame != frame) {
      main->steady_frames = (main->steady_frames == 0 || frame - main->steady_last_frame > 4)
                                ? 1
                                : main->steady_frames + 1;
      main->steady_last_frame = frame;
    }
    steady = main->steady_frames >= 17 && SkipSteadyPassesSetting().load();
  }
  const bool view_processing =
      e.in_view && (s.upscaler_on || s.scene_scale_on || s.ao_on || s.mip_bias != 0.0f);
  DrawSettings& d = g.draw_path->settings;
  // Starts from the defaults so that no setting of the previous draw carries over into this one.
  d = DrawSettings{};
  // Waiting for a pipeline is requested for offscreen targets alone, and dropped once the pass
  // counts as steady.
  d.wait_for_pipeline = main && !(main->guest_width == P().output_width && main->guest_height == P().output_height) &&
                        WaitOffscreenPipelinesSetting().load() && !steady;
  d.steady_pass = steady;
  d.jitter_all_draws = e.jitter_all_draws;
  // With a profile upscale point, being in the view is not enough: jitter also needs view_seen.
  // Games that mark their views get it as soon as the view is open.
  d.give_jitter = s.upscaler_on && view_processing && (e.view_seen || !s.profile_upscale_point);
  if (d.give_jitter) {
    // Remembered beyond this draw, since late jitter below makes sense only if earlier draws were
    // given the same offset.
    e.jitter_given = true;
    d.jitter[0] = g.upscaler.jitter_x();
    d.jitter[1] = g.upscaler.jitter_y();
  }
  d.output_size[0] = P().output_width;
  d.output_size[1] = P().output_height;
  d.look_for_view_start = !e.in_view && s.profile_upscale_point && !e.view_done;
  d.previous_view = s.upscaler_on && e.view_seen;
  d.view_continues = e.view_continues;
  // After the upscale point, a draw is offered the jitter only when it uses the view's own depth
  // surface, whose contents were drawn with that offset.
  d.late_jitter = s.late_jitter && e.after_upscale_point && e.jitter_given && targets[4] &&
                  adjusted[4].object == e.view_depth_surface.object;
  d.object_motion = s.object_motion_on;
  d.offer_camera_vote =
      s.camera_vote_on || (s.profile_upscale_point && (s.scene_scale_on || s.mip_bias != 0.0f || s.ao_on));
  d.mip_bias = view_processing ? s.mip_bias : 0.0f;
  d.keep_view_depth = s.profile_upscale_point && s.ao_on;
  // Inline data: at most two copies, each within the command's copied bytes.
  InlineEntry entries[2];
  uint32_t entry_count = 0;
  const uint32_t copies = std::min<uint32_t>(c.copy_count, 2);
  for (uint32_t i = 0; i < copies; ++i) {
    const InlineCopy& copy = c.copies[i];
    // Added in 64 bits: offset 0xFFFFFFF0 plus length 0x20 would wrap to 0x10 in 32 bits and pass
    // the check.
    const uint64_t end = uint64_t(copy.offset) + copy.length;
    if (end > c.copy_data.size()) continue;  // a copy outside the command's data is dropped
    entries[entry_count++] = {copy.address, c.copy_data.data() + copy.offset, copy.length};
  }
  // Drops a source left from before, so that the value taken after Draw belongs to this draw.
  g.draw_path->TakeResolvedSource();
  d.uploaded_ahead = UploadedAhead(Queue().running_index());
  // A missing program is passed as an empty one, because Draw takes references and cannot be given
  // null.
  static const StateTracker::Program kEmpty{};
  // Saved before the report can open the view; the second-frame test below needs the state the
  // draw started in.
  const bool was_in_view = e.in_view;
  g.draw_path->Draw(c.vertex_program ? *c.vertex_program : kEmpty, c.pixel_program ? *c.pixel_program : kEmpty,
                    entries, entry_count, targets, e.tiling_active);
  DrawReport& report = g.draw_path->report;
  if (report.late_jittered) {
    ++e.late_jitter_draws;
    const uint32_t primitive = initiator & 0x3F;
    // The primitive type has six bits, 0 to 63, so one 64-bit word can remember which types were
    // already logged.
    const uint64_t bit = uint64_t(1) << primitive;
    if (!(e.late_jitter_logged_primitives & bit)) {
      e.late_jitter_logged_primitives |= bit;
      CORE_LOG_INFO(
          "[native_x_renderer] the first draw of primitive {:#x} given the view's jitter after the upscale point "
          "(D161): {} vertices, depth write {}",
          primitive, initiator >> 16, report.depth_write);
    }
  }
  // The resolved texture the draw read becomes the source of its colour
  // targets.
  const uint32_t source = g.draw_path->TakeResolvedSource();
  // When the draw read no resolved texture, or none is found at the address, the link is reset to
  // 0 so that a colour target does not keep the source of an older draw.
  ResolvedTexture* resolved = source ? g.resolved_textures.FindAt(source) : nullptr;
  for (int i = 0; i < 4; ++i) {
    if (!targets[i]) continue;
    targets[i]->source_resolve_address = resolved ? source : 0;
    targets[i]->source_resolve_generation = resolved ? resolved->generation : 0;
  }
  TrackOverlaySprite(c, initiator);
  // The view of a second frame (a view drawn over two frames) and what it
  // drew before it started.
  const bool second_frame = e.view_continues && s.pause_view && !was_in_view && !e.view_done;
  if (report.starts_view) {
    // The draw path leaves this flag set until its reader clears it; left alone, it would open the
    // view again at later draws.
    report.starts_view = false;
    e.in_view = true;
    // Targets of an earlier view must not pass for this one's. They stay null until a draw within
    // the view sets them below.
    e.view_colour_target = e.view_depth_target = nullptr;
    if (second_frame) ++(report.depth_write ? e.view_starts_writing_depth : e.view_starts_testing_depth);
  } else if (second_frame && report.is_3d && targets[0] && targets[4] && OutputSized(adjusted[0])) {
    ++e.second_frame_draws_before_view;
    if (e.second_frame_draws_logged < 3) {
      ++e.second_frame_draws_logged;
      CORE_LOG_INFO(
          "[native_x_renderer] a second frame's 3D draw into the scene before its view (D159, not jittered): "
          "primitive {:#x}, {} vertices, depth test {}, depth write {}",
          initiator & 0x3F, initiator >> 16, report.depth_test, report.depth_write);
    }
  }
  // view_processing was worked out before Draw, so the draw that opens the view does not record
  // its targets here; later draws in the view do, and the last one wins. A draw without depth
  // leaves the recorded depth as it was.
  if (view_processing && targets[0] && OutputSized(adjusted[0])) {
    e.view_colour_target = targets[0];
    e.view_colour_surface = adjusted[0];
    if (targets[4]) {
      e.view_depth_target = targets[4];
      e.view_depth_surface = adjusted[4];
    }
  }
}

void ExecuteClear(const Command& c) {
  Globals& g = G();
  ExecutorState& e = g.executor;
  if (g.pass_timer.on()) g.pass_timer.Switch(g.device->context, g.pass_timer.Label(kPassClears, 0, 0, 0, 0, 0));
  // Bits 0 to 3 choose the colour slots, 0x10 is depth and 0x20 is stencil.
  const uint32_t flags = c.args[1];
  float colour[4];
  for (int i = 0; i < 4; ++i) std::memcpy(&colour[i], &c.color[i], sizeof(float));
  for (int i = 0; i < 4; ++i) {
    if (!(flags & (1u << i))) continue;
    RenderTarget* t = TargetFor(AdjustForTiling(c.surfaces[i]), TargetUse::Cleared);
    if (!t || !c.has_color) continue;
    int32_t rect[4];
    ClearRect(c, *t, rect);
    ClearColor(t, rect, colour);
  }
  if (flags & 0x30) {
    // A clear of depth alone looks the surface up as DepthOnly, which can enter it as a new shadow
    // map. With colour bits set, the lookup recognises known shadow maps but adds none.
    const bool no_colour = (flags & 0xF) == 0;
    const GuestSurface depth = AdjustForTiling(c.surfaces[4]);
    RenderTarget* t = TargetFor(depth, no_colour ? TargetUse::DepthOnly : TargetUse::Cleared);
    if (t) {
      int32_t rect[4];
      ClearRect(c, *t, rect);
      // ClearDepthStencil clips its rectangle in place, so the second host copy needs one that has
      // not yet been cut to the first target.
      int32_t copy[4] = {rect[0], rect[1], rect[2], rect[3]};
      ClearDepthStencil(t, rect, flags & 0x10, c.z, flags & 0x20, static_cast<uint8_t>(c.args[5]));
      // Shadow maps cleared together: a depth surface drawn both as a shadow
      // map and with a colour target has two host copies, and the other one
      // gets the same clear.
      const SurfaceKey key(depth);
      if (Start().shadow_scale_on &&
          std::find(e.shadow_maps.begin(), e.shadow_maps.end(), key) != e.shadow_maps.end()) {
        // Mirrors the choice in TargetFor: the partner of a shadow target is the native or
        // render-scale one, depending on whether the render scale is below 1, and the partner of
        // those is the shadow target.
        const uint32_t other_kind = t->shadow ? (Start().render_scale_below_1 ? kTargetNative : kTargetRenderScale)
                                              : kTargetShadow;
        RenderTarget* other = g.render_targets.Find(depth, other_kind);
        if (other && other != t) {
          ClearDepthStencil(other, copy, flags & 0x10, c.z, flags & 0x20, static_cast<uint8_t>(c.args[5]));
          static bool logged = false;
          if (!logged) {
            logged = true;
            CORE_LOG_INFO(
                "[native_x_renderer] shadow map: the {}x{} depth surface at EDRAM base {} is also drawn into with a "
                "color target; its two host copies cleared together (D173)",
                depth.width, depth.height, SurfaceEdramBase(depth));
          }
        }
      }
    }
  }
  ++e.clears;
}

void ExecuteBeginTiling(const Command& c) {
  ExecutorState& e = G().executor;
  // From here until EndTiling, AdjustForTiling enlarges surfaces, so the area and tile size below
  // must be set before the next command looks up a target.
  e.tiling_active = true;
  e.tiled_area[0] = c.tile_extent[0];
  e.tiled_area[1] = c.tile_extent[1];
  e.tile_size[0] = c.args[0];
  e.tile_size[1] = c.args[1];
  if (e.tiled_area[0] != e.last_logged_area[0] || e.tiled_area[1] != e.last_logged_area[1]) {
    e.last_logged_area[0] = e.tiled_area[0];
    e.last_logged_area[1] = e.tiled_area[1];
    CORE_LOG_INFO("[native_x_renderer] a tiled pass of {} tiles: drawn once, into targets of {}x{}", c.tile_count,
                  e.tiled_area[0], e.tiled_area[1]);
  }
}

void ExecuteEndTiling(const Command& c) {
  ExecutorState& e = G().executor;
  if (c.type_flag) {
    static bool logged = false;
    if (!logged) {
      logged = true;
      CORE_LOG_INFO(
          "[native_x_renderer] EndTiling resolves the tiles into its destination: one copy of the tiled area (D167)");
    }
    // The flag falls after the resolve, so AdjustForTiling still gives the size of the tiled area
    // while it runs.
    ExecuteResolve(c);
  }
  e.tiling_active = false;
}

void ExecuteOcclusionQuery(const Command& c) {
  Globals& g = G();
  const StartState& s = Start();
  const ExecutorState& e = g.executor;
  const uint32_t flags = c.args[1];
  if (!(flags & 3) || !g.device) return;
  RecordQueue::ImmediateScope scope(*g.device->record_queue);
  // Bit 2 begins a query and wins if both bits are set; bit 1 alone ends it.
  if (flags & 2) {
    // Follows the same conditions as the reduced targets in TargetFor, so the divisor matches the
    // scale of what is being drawn. It is the number of host pixels per guest pixel: 1.5 by 1.5
    // gives 2.25.
    const float* scale = s.render_scale;
    if (s.reduced_targets) {
      if (e.continuing_view_reduced) scale = s.reduced_scale;
      else if (e.in_view) scale = s.pause_view ? s.render_scale : s.reduced_scale;
    }
    g.occlusion_queries.divisor = double(scale[0]) * double(scale[1]);
    g.occlusion_queries.Begin(g.device->context);
  } else {
    g.occlusion_queries.End(g.device->context, c.sample_count_address);
  }
}

void ExecuteViewMark(const Command& c) {
  ExecutorState& e = G().executor;
  const StartState& s = Start();
  switch (c.type) {
    case kCommandViewBegin:
      if (!s.profile_upscale_point) {
        // A begin without a matrix closes the view instead of opening one, and the last matrix is
        // then kept.
        e.in_view = c.view_matrix_present != 0;
        e.view_colour_target = e.view_depth_target = nullptr;
      }
      if (c.view_matrix_present) std::copy(c.view_matrix, c.view_matrix + 16, e.view_matrix);
      break;
    case kCommandViewEnd:
      // The upscale point of a game that marks its views; a profile's
      // upscale point is a resolve instead.
      if (!s.profile_upscale_point) {
        // Read before the call, so that view_done reflects the state in which the command found
        // the view.
        const bool was_in_view = e.in_view;
        UpscaleScene();
        if (was_in_view) e.view_done = true;
      }
      break;
    case kCommandJitterAllDraws:
      e.jitter_all_draws = s.camera_widening != 1.0 ? c.type_flag != 0 : false;
      break;
    default:
      break;
  }
}

// A guest occlusion query open while a command may submit the immediate
// context (a present, the frames waiting for their swaps, a read-back's wait):
// a Vulkan query cannot stay active from one command buffer into the next, so
// its host query ends before the command and a new one begins after it; the
// guest reads the sum.
class OpenQueryAcrossSubmits {
 public:
  // Does nothing unless a submit is possible and a query is open. The member takes the query's own
  // state after Suspend, so the destructor resumes just what was really suspended.
  explicit OpenQueryAcrossSubmits(bool submits) {
    OcclusionQueries& q = G().occlusion_queries;
    if (!submits || !q.query_open()) return;
    RecordQueue::ImmediateScope scope(*G().device->record_queue);
    q.Suspend(G().device->context);
    suspended_ = q.suspended();
  }
  ~OpenQueryAcrossSubmits() {
    // The device is tested again because the command that ran in between may have shut the
    // renderer down.
    if (!suspended_ || !G().device) return;
    RecordQueue::ImmediateScope scope(*G().device->record_queue);
    G().occlusion_queries.Resume(G().device->context);
  }
  OpenQueryAcrossSubmits(const OpenQueryAcrossSubmits&) = delete;
  OpenQueryAcrossSubmits& operator=(const OpenQueryAcrossSubmits&) = delete;

 private:
  bool suspended_ = false;
};

}  // namespace

// Stamps rise by one with each write, so of two targets the one with the larger stamp was written
// later.
uint64_t NextTargetStamp() { return ++G().executor.target_stamp; }

void ForgetTargetBinding() {
  if (G().draw_path) G().draw_path->ForgetTargetBinding();
}
void ResetDrawBindings() {
  if (G().draw_path) G().draw_path->ResetBindings();
}

GuestSurface AdjustForTiling(const GuestSurface& surface) {
  const ExecutorState& e = G().executor;
  GuestSurface s = surface;
  // With 1280x256 tiles and a 1280x720 area, a 1280x256 surface becomes 1280x720, while a 640x128
  // one is smaller than a tile and keeps its size. The maximum means a surface is never made
  // smaller.
  if (e.tiling_active && s.object != 0 && s.width >= e.tile_size[0] && s.height >= e.tile_size[1]) {
    s.width = std::max(s.width, e.tiled_area[0]);
    s.height = std::max(s.height, e.tiled_area[1]);
  }
  return s;
}

RenderTarget* TargetFor(const GuestSurface& surface, TargetUse use) {
  Globals& g = G();
  ExecutorState& e = g.executor;
  const StartState& s = Start();
  if (surface.object == 0) return nullptr;
  const bool output_sized = OutputSized(surface);
  bool reduced = false;
  if (s.reduced_targets) {
    // Reduced scale applies to output-sized surfaces alone, either in a continued view that is
    // reduced or within a view when pause_view is off.
    if (e.continuing_view_reduced) reduced = output_sized;
    else if (e.in_view && !s.pause_view) reduced = output_sized;
  }
  const bool reduced_copy = !output_sized && ReducedCopy(surface);
  bool shadow = false;
  // A depth surface drawn with colour is never looked up as a shadow map, even if it is in the
  // list. That is how one surface comes to have two host copies, which ExecuteClear keeps in step.
  if (!reduced_copy && s.shadow_scale_on && use != TargetUse::WithColour && surface.depth && !output_sized) {
    const SurfaceKey key(surface);
    if (std::find(e.shadow_maps.begin(), e.shadow_maps.end(), key) != e.shadow_maps.end()) {
      shadow = true;
    } else if (use == TargetUse::DepthOnly) {
      e.shadow_maps.push_back(key);
      shadow = true;
      CORE_LOG_INFO(
          "[native_x_renderer] shadow map: the {}x{} depth surface at EDRAM base {} (pitch {}), drawn with no color "
          "target, at the shadow scale {:.4f} (D92)",
          surface.width, surface.height, SurfaceEdramBase(surface), SurfacePitch(surface), s.shadow_scale[0]);
    }
  }
  // The kind picks which host copy of the surface is returned. Reduced is applied last but cannot
  // override a shadow map or reduced copy, since it needs an output-sized surface and those two
  // exclude it.
  uint32_t kind = kTargetRenderScale;
  if (reduced_copy && s.reduced_copies) kind = kTargetNative;
  else if (s.render_scale_below_1 && !output_sized && !shadow) kind = kTargetNative;
  else if (shadow) kind = kTargetShadow;
  if (reduced) kind = kTargetReduced;
  RenderTarget* target = g.render_targets.Get(surface, kind);
  if (reduced) NoteReducedTarget(surface, target);
  return target;
}

bool FillableTarget(const RenderTarget& target) {
  // Asked for partial clears alone; a whole multisampled target is cleared directly and does not
  // come here. The warning appears once per run.
  if (target.samples <= 1) return true;
  static bool logged = false;
  if (!logged) {
    logged = true;
    CORE_LOG_WARN("[native_x_renderer] a clear of part of a {}x{} target with {} samples was skipped: not supported",
                  target.guest_width, target.guest_height, target.samples);
  }
  return false;
}

void ClearColor(RenderTarget* t, int32_t rect[4], const float colour[4]) {
  Globals& g = G();
  if (!t || !t->target_view || t->depth || !g.device) return;
  ClipRect(*t, rect);
  RecordQueue& rq = *g.device->record_queue;
  // The work is recorded as a callback and may run after this function returns. The reference
  // keeps the texture alive until then, as the view is held by a plain pointer.
  Diligent::RefCntAutoPtr<Diligent::ITexture> hold = t->texture;
  ITextureView* view = t->target_view;
  // Wrapped in a struct so that the callback copies the four values; capturing the parameter would
  // copy just a pointer to the caller's array.
  struct Colour {
    float v[4];
  } c{{colour[0], colour[1], colour[2], colour[3]}};
  if (WholeTarget(*t, rect)) {
    rq.Record([hold, view, c](Diligent::IDeviceContext* ctx) {
      ITextureView* rtv[1] = {view};
      ctx->SetRenderTargets(1, rtv, nullptr, Diligent::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
      ctx->ClearRenderTarget(view, c.v, Diligent::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    });
  } else if (rect[2] > 0 && rect[3] > 0 && FillableTarget(*t)) {
    const BlitTargetRect r = HostRect(*t, rect);
    Blitter* blitter = &g.blitter;
    rq.Record([hold, view, c, r, blitter](Diligent::IDeviceContext* ctx) { blitter->FillColor(ctx, view, r, c.v); });
  } else {
    return;
  }
  // Reached only when something was recorded. The clear changes the bound targets behind the draw
  // path, so the next draw has to bind its own again.
  t->write_stamp = NextTargetStamp();
  ForgetTargetBinding();
}

void ClearDepthStencil(RenderTarget* t, int32_t rect[4], bool clear_depth, double depth, bool clear_stencil,
                       uint8_t stencil) {
  Globals& g = G();
  if (!t || !t->target_view || !t->depth || !g.device) return;
  ClipRect(*t, rect);
  RecordQueue& rq = *g.device->record_queue;
  Diligent::RefCntAutoPtr<Diligent::ITexture> hold = t->texture;
  ITextureView* view = t->target_view;
  const float d = static_cast<float>(depth);
  if (WholeTarget(*t, rect)) {
    // ExecuteClear calls with at least one of depth and stencil chosen; the part not chosen keeps
    // its contents.
    Diligent::CLEAR_DEPTH_STENCIL_FLAGS flags = Diligent::CLEAR_DEPTH_FLAG_NONE;
    if (clear_depth) flags = flags | Diligent::CLEAR_DEPTH_FLAG;
    if (clear_stencil) flags = flags | Diligent::CLEAR_STENCIL_FLAG;
    rq.Record([hold, view, flags, d, stencil](Diligent::IDeviceContext* ctx) {
      ctx->SetRenderTargets(0, nullptr, view, Diligent::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
      ctx->ClearDepthStencil(view, flags, d, stencil, Diligent::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    });
  } else if (rect[2] > 0 && rect[3] > 0 && FillableTarget(*t)) {
    const BlitTargetRect r = HostRect(*t, rect);
    Blitter* blitter = &g.blitter;
    rq.Record([hold, view, r, blitter, clear_depth, d, clear_stencil, stencil](Diligent::IDeviceContext* ctx) {
      blitter->FillDepthStencil(ctx, view, r, clear_depth, d, clear_stencil, stencil);
    });
  } else {
    return;
  }
  t->write_stamp = NextTargetStamp();
  ForgetTargetBinding();
}

void RunCommand(Command& c) {
  Globals& g = G();
  // After the renderer was shut down nothing runs.
  if (!g.device) return;
  ExecutorState& e = g.executor;
  const uint64_t start = NowNs();
  // The whole command is timed here: what it calls does not count itself.
  e.in_command = true;
  e.command_start_ns = start;
  // Must be built before the frame images are polled, since that may submit as well; it resumes
  // the query when the function returns.
  const OpenQueryAcrossSubmits query_pause(c.type == kCommandPresent || c.type == kCommandReadBack ||
                                           g.waiting_count > 0);
  // Frames waiting for their swaps are shown as soon as it is their time.
  if (g.waiting_count > 0) PollFrameImages(false, (++e.poll_calls % 16) == 0);
  if (g.draw_path) FinishUploadAheadAt(Queue().running_index());
  // Applied before the command runs, because ExecuteDraw reads its initiator from the register
  // file. This happens for other command types and skipped draws too, so later draws find the
  // right state.
  if (!c.register_writes.empty() && g.register_file) {
    ApplyRegisterWrites(c.register_writes.data(), c.register_writes.size(), g.register_file->values);
  }
  // A camera cut or the game's own reset: the upscaler starts its history
  // again at its next application.
  if (c.history_reset) g.upscaler.RequestReset();
  switch (c.type) {
    case kCommandDraw:
      ExecuteDraw(c);
      break;
    case kCommandClear:
      ExecuteClear(c);
      break;
    case kCommandResolve:
      ExecuteResolve(c);
      break;
    case kCommandBeginTiling:
      ExecuteBeginTiling(c);
      break;
    case kCommandEndTiling:
      ExecuteEndTiling(c);
      break;
    case kCommandOcclusionQuery:
      ExecuteOcclusionQuery(c);
      break;
    case kCommandPresent:
      ExecutePresent(c);
      break;
    case kCommandFrameEnd:
      ExecuteFrameEnd(c);
      break;
    case kCommandViewBegin:
    case kCommandViewEnd:
    case kCommandJitterAllDraws:
      ExecuteViewMark(c);
      break;
    case kCommandReadBack:
      ExecuteReadBack(c);
      break;
    default:
      break;
  }
  // The renderer's time is counted once per command, whatever its type (a
  // FrameEnd that ended the window left there what the ended window counted).
  e.executor_ns.fetch_add(NowNs() - start, std::memory_order_relaxed);
  e.in_command = false;
  // Checked again, as the command may have released the device since the test at the top.
  if (g.device && g.device->record_queue) g.device->record_queue->EndCommand();
}

}  // namespace native_x_renderer::renderer
