// A depth target taking the words a colour target drew at the same EDRAM
// base: games restore a depth buffer by drawing its resolved copy as
// k_8_8_8_8 colour into the same EDRAM, where on the console the bits then
// are the depth. The host keeps depth and colour in separate textures, so
// before the depth is used its target is filled from those words: from the
// resolve they were read from when that is known, else by decoding the
// words themselves.
//
// Threads: the thread that executes commands; the copy may run later on the
// record thread with its own copies of the arguments.
#include <algorithm>
#include <cmath>

#include "record_queue.h"
#include "renderer/core.h"
#include "rex/logging.h"

namespace native_x_renderer::renderer {
namespace {

uint32_t KindOf(const RenderTarget& t) {
  if (t.reduced) return kTargetReduced;
  if (t.shadow) return kTargetShadow;
  if (t.native) return kTargetNative;
  return kTargetRenderScale;
}

// A rectangle of w x h guest pixels from the origin, in host pixels.
BlitTargetRect HostSize(uint32_t w, uint32_t h, const float scale[2]) {
  BlitTargetRect r;
  r.x = static_cast<int32_t>(std::floor(0.0 + 0.5));
  r.y = r.x;
  r.width = static_cast<uint32_t>(std::floor(w * double(scale[0]) + 0.5));
  r.height = static_cast<uint32_t>(std::floor(h * double(scale[1]) + 0.5));
  return r;
}

BlitSourceRect AsSource(const BlitTargetRect& r) {
  return {r.x, r.y, static_cast<int32_t>(r.width), static_cast<int32_t>(r.height)};
}

}  // namespace

void CarryColorIntoDepth(const GuestSurface& surface, RenderTarget* depth) {
  Globals& g = G();
  if (!depth || !depth->depth || !depth->target_view || !g.device) return;
  RenderTarget* colour = g.render_targets.FindColorForDepth(surface, KindOf(*depth), depth->write_stamp);
  if (!colour || !colour->shader_resource_view) return;
  uint32_t w = std::min(colour->guest_width, depth->guest_width);
  uint32_t h = std::min(colour->guest_height, depth->guest_height);
  ResolvedTexture* resolved =
      colour->source_resolve_address ? g.resolved_textures.FindAt(colour->source_resolve_address) : nullptr;
  const bool from_resolve = resolved && resolved->generation == colour->source_resolve_generation &&
                            resolved->sampling_view && !resolved->shadow;
  BlitKind kind;
  Diligent::ITextureView* from;
  Diligent::RefCntAutoPtr<Diligent::ITexture> hold_source;
  BlitSourceRect src;
  BlitOptions options;
  if (from_resolve) {
    w = std::min(w, resolved->guest_width);
    h = std::min(h, resolved->guest_height);
    kind = kDepthToDepth;
    from = resolved->sampling_view;
    hold_source = resolved->texture;
    src = AsSource(HostSize(w, h, resolved->scale));
  } else {
    kind = kPackedToDepth;
    from = colour->shader_resource_view;
    hold_source = colour->texture;
    src = AsSource(HostSize(w, h, colour->scale));
    options.depth_20e4 = depth->float_depth;
    options.tile_scale = colour->scale[0];
  }
  const BlitTargetRect dst = HostSize(w, h, depth->scale);
  if (src.width > 0 && src.height > 0 && dst.width > 0 && dst.height > 0) {
    Diligent::RefCntAutoPtr<Diligent::ITexture> hold_target = depth->texture;
    Diligent::ITextureView* to = depth->target_view;
    Blitter* blitter = &g.blitter;
    g.device->record_queue->Record(
        [hold_source, hold_target, from, to, kind, src, dst, options, blitter](Diligent::IDeviceContext* ctx) {
          blitter->Blit(ctx, from, kind, src, to, dst, options);
        });
  }
  depth->write_stamp = NextTargetStamp();
  ForgetTargetBinding();
  static bool logged[2] = {false, false};
  if (!logged[from_resolve]) {
    logged[from_resolve] = true;
    CORE_LOG_INFO(
        "[native_x_renderer] the {}x{} depth at EDRAM base {} takes the words a {}x{} k_8_8_8_8 color target drawn at "
        "the same base wrote: {} (D113)",
        depth->guest_width, depth->guest_height, SurfaceEdramBase(surface), colour->guest_width, colour->guest_height,
        from_resolve ? "the depth of the resolve those words were read from" : "the words' depth, tile halves swapped");
  }
}

}  // namespace native_x_renderer::renderer
