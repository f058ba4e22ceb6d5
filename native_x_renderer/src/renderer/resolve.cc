// Resolves: the console copies an EDRAM surface into a texture in guest
// memory; here the host target that stands for the surface is copied into the
// host texture that stands for the guest texture, with the console's
// multisampling, exponent bias and red/blue swap, then the resolve's clears
// run. The scene's resolve is also where the scene is antialiased.
//
// Threads: the thread that executes commands; the copies may run later on
// the record thread with their own copies of the arguments.
#include <algorithm>
#include <cmath>

#include "record_queue.h"
#include "renderer/capture.h"
#include "renderer/core.h"
#include "renderer/resolve_geometry.h"
#include "rex/graphics/texture_util.h"
#include "rex/graphics/xenos.h"
#include "rex/logging.h"

namespace native_x_renderer::renderer {
namespace {

using Diligent::ITextureView;

bool IsColourFloat10(uint32_t format) { return format == 3 || format == 12; }

// Multisample aliasing: a game may draw a surface single-sampled
// and resolve the same EDRAM through a surface declared with MSAA, whose
// samples on the console are the other surface's pixels. The newer of the two
// host targets is read, its rectangle multiplied by the sample factors.
struct AliasedRead {
  RenderTarget* target = nullptr;
  uint32_t factor[2] = {1, 1};
};

AliasedRead FindAliased(const GuestSurface& surface, RenderTarget* source, uint32_t fragments) {
  AliasedRead read;
  if (SurfaceMsaa(surface) == 0) return read;
  uint32_t h = 1, v = 1;
  RenderTarget* alias = G().render_targets.FindAliasedMsaa(surface, h, v);
  if (!alias || alias == source || alias->write_stamp <= source->write_stamp) return read;
  read.target = alias;
  read.factor[0] = h;
  read.factor[1] = v;
  const bool depth = source->depth;
  static bool logged[2] = {false, false};
  if (!logged[depth]) {
    logged[depth] = true;
    CORE_LOG_INFO(
        "[native_x_renderer] a {} resolve through a {}x{} surface with {}x MSAA reads the {}x{} target drawn at the "
        "same EDRAM (base {}): {} ({})",
        depth ? "depth" : "color", surface.width, surface.height, 1u << SurfaceMsaa(surface), alias->guest_width,
        alias->guest_height, SurfaceEdramBase(surface), depth ? "one sample of each pixel" : "its samples averaged",
        depth ? "D112" : "D95");
  }
  if (!depth && fragments != 0) {
    static bool warned = false;
    if (!warned) {
      warned = true;
      CORE_LOG_WARN("[native_x_renderer] a resolve of one sample through an aliased MSAA surface: averaged instead");
    }
  }
  return read;
}

// The packed companion of a depth resolve (kind 8): the depth and stencil as
// the console's memory holds them, for a texture read as colour bytes.
void CopyPackedDepth(RenderTarget* read, ResolvedTexture* texture, uint32_t slice, const HostCopy& host) {
  Globals& g = G();
  if (!read->shader_resource_view || !read->stencil_view) return;
  Diligent::ITextureView* packed = texture->PackedTargetView(g.device->device, slice);
  if (!packed) return;
  BlitOptions options;
  options.depth_20e4 = read->float_depth;
  options.stencil = read->stencil_view;
  Diligent::RefCntAutoPtr<Diligent::ITexture> hold_source = read->texture;
  Diligent::RefCntAutoPtr<Diligent::ITexture> hold_target = texture->packed;
  Diligent::RefCntAutoPtr<Diligent::ITextureView> hold_stencil = read->stencil_view;
  Diligent::ITextureView* from = read->shader_resource_view;
  Blitter* blitter = &g.blitter;
  const BlitSourceRect src = host.source;
  const BlitTargetRect dst = host.target;
  if (src.width > 0 && src.height > 0 && dst.width > 0 && dst.height > 0) {
    g.device->record_queue->Record([hold_source, hold_target, hold_stencil, from, packed, src, dst, options,
                                    blitter](Diligent::IDeviceContext* ctx) {
      blitter->Blit(ctx, from, kDepthStencilPacked, src, packed, dst, options);
    });
  }
  texture->packed_written = true;
}

void CopyIntoTexture(const Command& c, const GuestSurface& source_surface, RenderTarget* source,
                     const ResolveRect& rect, bool view_antialiased) {
  Globals& g = G();
  ExecutorState& e = g.executor;
  const StartState& s = Start();
  const Profile& p = *s.profile;
  const ResolveFetch fetch = ParseResolveFetch(c.texture_fetch);
  const uint32_t level = c.args[5];
  const uint32_t slice = c.args[6];
  if (!source || !c.has_texture || level != 0) {
    ++e.resolves_skipped;
    return;
  }
  if (source->depth) CarryColorIntoDepth(source_surface, source);
  if (fetch.dimension != 1 && fetch.dimension != 3) {
    static bool logged = false;
    if (!logged) {
      logged = true;
      CORE_LOG_WARN("[native_x_renderer] resolve to a texture of dimension {}: not supported yet", fetch.dimension);
    }
    ++e.resolves_skipped;
    return;
  }
  const bool cube = fetch.dimension == 3;
  const bool reduced_copy = s.pause_view && source->reduced && fetch.width == p.output_width &&
                            fetch.height == p.output_height;
  ResolvedTexture* texture =
      g.resolved_textures.GetOrCreate(fetch.address, fetch.format, fetch.width, fetch.height,
                                      cube ? 6 : fetch.depth, cube, source->shadow, source->native, reduced_copy);
  ITextureView* slice_view = texture ? texture->SliceTargetView(slice) : nullptr;
  if (!texture || !slice_view) {
    ++e.resolves_skipped;
    return;
  }
  // Guest rectangles: the copy's size fits the source's guest size and the
  // texture's from the destination point.
  const uint32_t dx = c.has_dest_point ? c.dest_point[0] : 0;
  const uint32_t dy = c.has_dest_point ? c.dest_point[1] : 0;
  const ResolveCopy copy = FitResolveCopy(rect, source->guest_width, source->guest_height, texture->guest_width,
                                          texture->guest_height, dx, dy);
  const uint32_t fragments = (c.args[1] >> 4) & 0xF;
  const AliasedRead alias = FindAliased(source_surface, source, fragments);
  RenderTarget* read = alias.target ? alias.target : source;
  const bool depth = source->depth;
  const bool multisampled = read->samples > 1;
  const bool scaled = alias.target || read->scale[0] != texture->scale[0] || read->scale[1] != texture->scale[1] ||
                      (read->reduced && !texture->reduced);
  if (scaled && multisampled) {
    ++e.resolves_skipped;
    return;
  }
  // An aliased target's pixels are the surface's samples: its scale per
  // guest pixel of the surface is its own times the factors.
  const float read_scale[2] = {read->scale[0] * float(alias.factor[0]), read->scale[1] * float(alias.factor[1])};
  const HostCopy host = HostResolveRects(copy, read_scale, texture->scale, scaled, read->host_width, read->host_height,
                                         texture->host_width, texture->host_height);
  BlitKind kind = scaled ? (depth ? kDepthScaled : kBox)
                         : (depth ? (multisampled ? kDepthMsaa : kDepth) : (multisampled ? kColorMsaa : kColor));
  BlitOptions options;
  options.samples = static_cast<int32_t>(read->samples);
  options.sample = fragments && !alias.target ? static_cast<int32_t>(__builtin_ctz(fragments)) : -1;
  options.swap_red_blue = (c.copy_dest_info >> 24) & 1;
  int32_t bias = static_cast<int32_t>((c.copy_dest_info >> 16) & 0x3F);
  if (bias & 0x20) bias -= 0x40;
  options.colour_factor = static_cast<float>(std::ldexp(1.0, bias));
  options.guest_float_target = !depth && IsColourFloat10(SurfaceFormat(source_surface));
  options.alpha_2bit = !s.full_alpha_resolves;
  options.depth_20e4 = depth && read->float_depth;
  if (host.source.width > 0 && host.source.height > 0 && host.target.width > 0 && host.target.height > 0) {
    Diligent::RefCntAutoPtr<Diligent::ITexture> hold_source = read->texture;
    Diligent::RefCntAutoPtr<Diligent::ITexture> hold_target = texture->texture;
    ITextureView* from = read->shader_resource_view;
    Blitter* blitter = &g.blitter;
    const BlitSourceRect src = host.source;
    const BlitTargetRect dst = host.target;
    g.device->record_queue->Record(
        [hold_source, hold_target, from, slice_view, kind, src, dst, options, blitter](Diligent::IDeviceContext* ctx) {
          blitter->Blit(ctx, from, kind, src, slice_view, dst, options);
        });
  }
  const bool output_sized = texture->guest_width == p.output_width && texture->guest_height == p.output_height;
  if (depth && !cube && !scaled && (reduced_copy || (s.pause_view && output_sized) || texture->read_packed)) {
    CopyPackedDepth(read, texture, slice, host);
  }
  KeepHudlessScene(c, *texture, slice);
  // Scene antialiasing, on the output-sized scene resolve; a reduced view
  // antialiased before it was scaled up is not antialiased again.
  if (view_antialiased) {
    e.scene_antialiased = true;
  } else if (s.scene_antialiasing_on && slice == 0 && c.scene_resolve && texture->guest_width == p.output_width &&
      texture->guest_height == p.output_height && (!p.antialias_once || !e.scene_antialiased) && texture->texture) {
    Diligent::RefCntAutoPtr<Diligent::ITexture> hold = texture->texture;
    Antialiasing* aa = &g.scene_antialiasing;
    PassScope pass(g.pass_timer, g.device->context, kPassAntialiasing);
    g.device->record_queue->Record(
        [hold, slice_view, aa](Diligent::IDeviceContext* ctx) { aa->Apply(ctx, hold, slice_view); });
    e.scene_antialiased = true;
  }
  ForgetTargetBinding();
  const auto layout = rex::graphics::texture_util::GetGuestTextureLayout(
      cube ? rex::graphics::xenos::DataDimension::kCube : rex::graphics::xenos::DataDimension::k2DOrStacked,
      fetch.pitch, fetch.width, fetch.height, cube ? 6 : fetch.depth, fetch.tiled,
      static_cast<rex::graphics::xenos::TextureFormat>(fetch.format), fetch.packed_mips, 0);
  const uint64_t size = layout.valid ? layout.base.level_data_extent_bytes + layout.mips_total_extent_bytes : 0;
  g.resolved_textures.NoteResolved(texture, static_cast<uint32_t>(std::min<uint64_t>(size, 0x20000000u)));
  ++e.resolves;
}

}  // namespace

void ExecuteResolve(const Command& c) {
  const GuestSurface source_surface = AdjustForTiling(c.surfaces[0]);
  // The profile's upscale point (where a game that marks no views ends its
  // main view) and the view's pause over two frames.
  const ResolveViewSteps view = ResolveAtViewEnd(c, source_surface);
  RenderTarget* source = TargetFor(source_surface, TargetUse::Cleared);
  Globals& g = G();
  if (g.pass_timer.on() && g.device) {
    const uint32_t w = source ? source->host_width : 0, h = source ? source->host_height : 0;
    g.pass_timer.Switch(g.device->context, g.pass_timer.Label(kPassResolve, w, h, 0, 0, 0));
  }
  const ResolveRect rect = ResolveSourceRect(c.has_source_rect, c.source_rect, source_surface);
  CopyIntoTexture(c, source_surface, source, rect, view.view_antialiased);
  // The resolve's clears, after the copy or after a skip.
  const uint32_t flags = c.args[1];
  int32_t clear_rect[4] = {static_cast<int32_t>(rect.x), static_cast<int32_t>(rect.y),
                           static_cast<int32_t>(rect.width), static_cast<int32_t>(rect.height)};
  if ((flags & 0x100) && c.has_color && source && !source->depth) {
    float colour[4];
    for (int i = 0; i < 4; ++i) std::memcpy(&colour[i], &c.color[i], sizeof(float));
    int32_t r[4] = {clear_rect[0], clear_rect[1], clear_rect[2], clear_rect[3]};
    ClearColor(source, r, colour);
  }
  if (flags & 0x200) {
    RenderTarget* depth = (flags & 7) == 4 ? source : TargetFor(AdjustForTiling(c.surfaces[4]), TargetUse::Cleared);
    if (depth && depth->depth) {
      int32_t r[4] = {clear_rect[0], clear_rect[1], clear_rect[2], clear_rect[3]};
      ClearDepthStencil(depth, r, true, c.z, true, static_cast<uint8_t>(c.depth_clear_low));
    }
  }
  PauseView(view.pause);
}

}  // namespace native_x_renderer::renderer
