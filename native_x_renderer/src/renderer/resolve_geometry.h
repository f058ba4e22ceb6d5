// The arithmetic of a resolve: the destination texture's fetch constant, the
// source rectangle, the copy's size within both textures and its host
// rectangles. Plain functions of their arguments.
#pragma once
#include <cstdint>

#include "blit/blitter.h"
#include "renderer/command.h"

namespace native_x_renderer::renderer {

// The fields of a texture fetch constant (six words) a resolve and a
// read-back use.
struct ResolveFetch {
  uint32_t pitch = 0;  // in units of 32 texels
  bool tiled = false;
  uint32_t format = 0;
  uint32_t endian = 0;
  uint32_t address = 0;  // physical
  uint32_t width = 1, height = 1, depth = 1;
  uint32_t dimension = 0;  // 1 two-dimensional, 2 three-dimensional, 3 cube
  bool packed_mips = false;
  uint32_t swizzle = 0x688;
};
ResolveFetch ParseResolveFetch(const uint32_t words[6]);

// Guest pixels: origin and extent, extents never negative.
struct ResolveRect {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};
ResolveRect ResolveSourceRect(bool has_rect, const uint32_t rect[4], const GuestSurface& surface);

struct ResolveCopy {
  uint32_t source_x = 0, source_y = 0;
  uint32_t dest_x = 0, dest_y = 0;
  uint32_t width = 0, height = 0;
};
// The copy's size: the least of the rectangle's, the source's from the
// rectangle's origin and the texture's from the destination point.
ResolveCopy FitResolveCopy(const ResolveRect& rect, uint32_t source_width, uint32_t source_height,
                           uint32_t texture_width, uint32_t texture_height, uint32_t dest_x, uint32_t dest_y);

struct HostCopy {
  BlitSourceRect source;
  BlitTargetRect target;
};
// Host rectangles: each corner times its side's scale, rounded, clamped to
// each texture; a same-scale copy uses the smaller size for both.
HostCopy HostResolveRects(const ResolveCopy& copy, const float source_scale[2], const float target_scale[2],
                          bool scaled, uint32_t source_width, uint32_t source_height, uint32_t target_width,
                          uint32_t target_height);

}  // namespace native_x_renderer::renderer
