/*
 * Turns a resolve's raw arguments into the two rectangles the host blit needs, from the arguments
 * alone. ParseResolveFetch unpacks the destination texture; ResolveSourceRect, FitResolveCopy and
 * HostResolveRects then run in that order, each working on the previous result. Input that lies
 * outside a side shrinks to a zero extent instead of wrapping, and the caller has to skip the blit
 * for such an extent.
 */
#include "renderer/resolve_geometry.h"

#include <algorithm>
#include <cmath>

#include "renderer/capture.h"

namespace native_x_renderer::renderer {

ResolveFetch ParseResolveFetch(const uint32_t w[6]) {
  ResolveFetch f;
  f.pitch = (w[0] >> 22) & 0x1FF;
  f.tiled = (w[0] >> 31) & 1;
  f.format = w[1] & 0x3F;
  f.endian = (w[1] >> 6) & 3;
  f.address = FetchPhysicalBase(w[1]);
  // Sizes are stored minus one: a field of 1279 means 1280 texels.
  f.width = (w[2] & 0x1FFF) + 1;
  f.height = ((w[2] >> 13) & 0x1FFF) + 1;
  f.depth = ((w[2] >> 26) & 0x3F) + 1;
  f.swizzle = (w[3] >> 1) & 0xFFF;
  f.dimension = (w[5] >> 9) & 3;
  f.packed_mips = (w[5] >> 11) & 1;
  return f;
}

ResolveRect ResolveSourceRect(bool has_rect, const uint32_t rect[4], const GuestSurface& surface) {
  ResolveRect r;
  if (!has_rect) {
    r.width = surface.width;
    r.height = surface.height;
    return r;
  }
  r.x = rect[0];
  r.y = rect[1];
  // The rectangle holds left, top, right and bottom; an inverted one would wrap in the unsigned
  // subtraction.
  r.width = rect[2] > rect[0] ? rect[2] - rect[0] : 0;
  r.height = rect[3] > rect[1] ? rect[3] - rect[1] : 0;
  return r;
}

ResolveCopy FitResolveCopy(const ResolveRect& rect, uint32_t source_width, uint32_t source_height,
                           uint32_t texture_width, uint32_t texture_height, uint32_t dest_x, uint32_t dest_y) {
  auto room = [](uint32_t size, uint32_t from) { return size > from ? size - from : 0u; };
  ResolveCopy c;
  c.source_x = rect.x;
  c.source_y = rect.y;
  c.dest_x = dest_x;
  c.dest_y = dest_y;
  c.width = std::min({rect.width, room(source_width, rect.x), room(texture_width, dest_x)});
  c.height = std::min({rect.height, room(source_height, rect.y), room(texture_height, dest_y)});
  return c;
}

HostCopy HostResolveRects(const ResolveCopy& copy, const float source_scale[2], const float target_scale[2],
                          bool scaled, uint32_t source_width, uint32_t source_height, uint32_t target_width,
                          uint32_t target_height) {
  auto corner = [](double v, float s) { return static_cast<int64_t>(std::floor(v * s + 0.5)); };
  auto span = [&](uint32_t origin, uint32_t extent, float s, uint32_t limit, int32_t& out_origin) {
    // The size is the difference of rounded corners, so neighbours meet without gap or overlap: at
    // scale 1.5, origin 3 with extent 5 covers 5 to 12, and a rectangle from 8 starts at 12.
    const int64_t a = std::min<int64_t>(corner(origin, s), limit);
    const int64_t b = std::min<int64_t>(corner(double(origin) + extent, s), limit);
    out_origin = static_cast<int32_t>(a);
    return static_cast<uint32_t>(std::max<int64_t>(0, b - a));
  };
  HostCopy h;
  int32_t sx, sy, tx, ty;
  uint32_t sw = span(copy.source_x, copy.width, source_scale[0], source_width, sx);
  uint32_t sh = span(copy.source_y, copy.height, source_scale[1], source_height, sy);
  uint32_t tw = span(copy.dest_x, copy.width, target_scale[0], target_width, tx);
  uint32_t th = span(copy.dest_y, copy.height, target_scale[1], target_height, ty);
  if (!scaled) {
    // Different origins can round to different sizes: at scale 1.5 one guest pixel at 1 covers one
    // host pixel, at 0 it covers two.
    sw = tw = std::min(sw, tw);
    sh = th = std::min(sh, th);
  }
  h.source = {sx, sy, static_cast<int32_t>(sw), static_cast<int32_t>(sh)};
  h.target = {tx, ty, tw, th};
  return h;
}

}  // namespace native_x_renderer::renderer
