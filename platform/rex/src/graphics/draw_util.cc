/*
 * Turns raw guest register values into what a host draw needs: the depth, stencil and colour work
 * that still has an effect, whether a pixel shader must run, and the polygon offset, viewport and
 * scissor. The functions keep no state; each reads the RegisterFile and returns a value or fills
 * its out parameters. The normalized forms strip settings that change nothing, and
 * IsPixelShaderNeededWithRasterization bases its answer on them, so a change to the bits they keep
 * also changes which draws run a pixel shader.
 */
#include "rex/graphics/draw_util.h"

#include <algorithm>
#include <cmath>

namespace rex::graphics::draw_util {
namespace {

// The functions below accept mode 4 for colour and depth, and mode 5 for depth and stencil without
// colour.
uint32_t EdramMode(const RegisterFile& regs) { return regs[reg::RB_MODECONTROL] & 7; }

// Sign-extends a 15-bit field.
int32_t Signed15(uint32_t v) { return static_cast<int32_t>(v << 17) >> 17; }

// A stencil side does nothing when it always passes and either keeps
// everything or may write no bit.
bool StencilSideInert(uint32_t function, uint32_t fail, uint32_t pass, uint32_t depth_fail, uint32_t write_mask) {
  return function == 7 && ((fail == 0 && pass == 0 && depth_fail == 0) || write_mask == 0);
}

}  // namespace

// False rules pixels out, while true is only a maybe, since neither the scissor nor the vertices
// are looked at.
bool IsRasterizationPotentiallyDone(const RegisterFile& regs, bool primitive_polygonal) {
  const uint32_t mode = EdramMode(regs);
  if (mode != 4 && mode != 5) return false;
  // Culling applies to polygons only, and both cull bits must be set; with just one of them the
  // other side is still drawn.
  if (primitive_polygonal && (regs[reg::PA_SU_SC_MODE_CNTL] & 3) == 3) return false;
  return true;
}

// Bit 0 enables stencil, bit 1 the depth test, bit 2 depth writes, bits 4 to 6 hold the depth
// function, bit 7 enables separate back face stencil, and the stencil fields start at bit 8. Depth
// is reduced first, then stencil. For example, 0x72 (test on, always passes, no write) becomes 0,
// while 0x76 stays because it writes.
uint32_t GetNormalizedDepthControl(const RegisterFile& regs) {
  const uint32_t mode = EdramMode(regs);
  if (mode != 4 && mode != 5) return 0;
  uint32_t d = regs[reg::RB_DEPTHCONTROL];
  if (!(d & 2)) {
    d &= ~(4u | (7u << 4));  // no test: no writes either
  } else if (!(d & 4) && ((d >> 4) & 7) == 7) {
    d &= ~(2u | (7u << 4));  // always passes and writes nothing
  }
  // Stencil is switched off only when both sides are inert, as one enable bit serves both. The
  // write mask is bits 16 to 23 of each reference register.
  if (d & 1) {
    const uint32_t front_mask = (regs[reg::RB_STENCILREFMASK] >> 16) & 0xFF;
    const uint32_t back_mask = (regs[reg::RB_STENCILREFMASK_BF] >> 16) & 0xFF;
    const bool front = StencilSideInert((d >> 8) & 7, (d >> 11) & 7, (d >> 14) & 7, (d >> 17) & 7, front_mask);
    // Without bit 7 the back side has no state of its own, so its leftover fields must not keep
    // stencil alive.
    const bool back = !(d & 0x80) ||
                      StencilSideInert((d >> 20) & 7, (d >> 23) & 7, (d >> 26) & 7, (d >> 29) & 7, back_mask);
    if (front && back) d &= ~1u;
  }
  // Leaves bits 1 to 6, so the back face bit goes too and draws that differ only in unused stencil
  // fields normalize to the same value.
  if (!(d & 1)) d &= 0x7Fu & ~1u;  // no stencil: its fields go
  return d;
}

// Each target owns four bits, target i starting at bit 4i. With a register value of 0xFF and a
// shader that writes only target 1, the result is 0xF0.
uint32_t GetNormalizedColorMask(const RegisterFile& regs, uint32_t pixel_shader_writes_color_targets) {
  if (EdramMode(regs) != 4) return 0;
  uint32_t mask = 0;
  for (uint32_t i = 0; i < 4; ++i)
    if (pixel_shader_writes_color_targets & (1u << i)) mask |= regs[reg::RB_COLOR_MASK] & (0xFu << (4 * i));
  return mask;
}

bool IsPixelShaderNeededWithRasterization(const RegisterFile& regs, uint32_t writes_color_targets, bool writes_depth,
                                          bool kills_pixels, bool uses_memexport) {
  if (EdramMode(regs) != 4) return false;
  // Memory export has an effect even when no colour or depth is written, so it is tested before
  // the targets.
  if (uses_memexport) return true;
  const uint32_t colour = GetNormalizedColorMask(regs, writes_color_targets);
  if (colour) return true;
  const uint32_t depth = GetNormalizedDepthControl(regs);
  // The write bit survives normalization only with the depth test on, so a shader's depth output
  // does not count when the test is off.
  if (writes_depth && (depth & 4)) return true;
  const uint32_t control = regs[reg::RB_COLORCONTROL];
  // Function 7 always passes, so an enabled alpha test with it drops no pixel.
  const bool alpha_test = (control & 8) && (control & 7) != 7;
  const bool alpha_to_mask = (control & 0x10) != 0;
  // Pixels the shader drops change the depth and stencil the draw writes,
  // and the samples an occlusion query counts.
  if ((kills_pixels || alpha_test || alpha_to_mask) && (depth & 7)) return true;
  return false;
}

// Both outputs are zeroed first, so each early return means no offset. Only one pair comes back:
// with front faces not culled, the front pair stands for the whole draw. Other primitives have
// their own enable bit but read the front registers.
void GetPolygonOffset(const RegisterFile& regs, bool primitive_polygonal, float& scale, float& offset) {
  scale = offset = 0.0f;
  const uint32_t mode = regs[reg::PA_SU_SC_MODE_CNTL];
  uint32_t scale_register = 0, offset_register = 0;
  if (primitive_polygonal) {
    if (mode & 1) {  // front faces culled: the back faces' offset
      if (!(mode & (1u << 12))) return;
      scale_register = reg::PA_SU_POLY_OFFSET_BACK_SCALE;
      offset_register = reg::PA_SU_POLY_OFFSET_BACK_OFFSET;
    } else {
      if (!(mode & (1u << 11))) return;
      scale_register = reg::PA_SU_POLY_OFFSET_FRONT_SCALE;
      offset_register = reg::PA_SU_POLY_OFFSET_FRONT_OFFSET;
    }
  } else {
    if (!(mode & (1u << 13))) return;
    scale_register = reg::PA_SU_POLY_OFFSET_FRONT_SCALE;
    offset_register = reg::PA_SU_POLY_OFFSET_FRONT_OFFSET;
  }
  scale = regs.AsFloat(scale_register);
  // The register counts steps of a 24-bit depth, so 16777215 (2^24 - 1) becomes 1.0.
  offset = regs.AsFloat(offset_register) / 16777215.0f;
}

// Splits the guest's transform into a whole-pixel host rectangle and an NDC scale and offset. The
// rectangle is rounded outwards and cut to x_max and y_max, and the NDC part makes up the
// difference so that vertices land where the guest put them. A bottom-left origin changes only the
// sign of the Y terms.
void GetHostViewportInfo(const RegisterFile& regs, uint32_t draw_resolution_scale_x,
                         uint32_t draw_resolution_scale_y, bool origin_bottom_left, uint32_t x_max, uint32_t y_max,
                         bool allow_reverse_z, uint32_t normalized_depth_control, bool convert_z_to_float24,
                         bool full_float24_in_0_to_1, bool pixel_shader_writes_depth, ViewportInfo& out) {
  (void)normalized_depth_control;
  (void)convert_z_to_float24;
  (void)full_float24_in_0_to_1;
  out = {};
  const uint32_t vte = regs[reg::PA_CL_VTE_CNTL];
  double scale[3] = {1.0, 1.0, 1.0}, offset[3] = {0.0, 0.0, 0.0};
  const uint32_t scale_registers[3] = {reg::PA_CL_VPORT_XSCALE, reg::PA_CL_VPORT_YSCALE, reg::PA_CL_VPORT_ZSCALE};
  const uint32_t offset_registers[3] = {reg::PA_CL_VPORT_XOFFSET, reg::PA_CL_VPORT_YOFFSET,
                                        reg::PA_CL_VPORT_ZOFFSET};
  // Each axis has two enable bits, scale then offset: bits 0 and 1 for X, 2 and 3 for Y, 4 and 5
  // for Z. A disabled one keeps the identity value.
  for (int i = 0; i < 3; ++i) {
    if (vte & (1u << (2 * i))) scale[i] = regs.AsFloat(scale_registers[i]);
    if (vte & (2u << (2 * i))) offset[i] = regs.AsFloat(offset_registers[i]);
  }
  if (regs[reg::PA_SU_SC_MODE_CNTL] & (1u << 16)) {
    // Added before the resolution scale is applied, because the window offset is in guest pixels.
    const uint32_t window = regs[reg::PA_SC_WINDOW_OFFSET];
    offset[0] += Signed15(window & 0x7FFF);
    offset[1] += Signed15((window >> 16) & 0x7FFF);
  }
  // Direct3D 9 pixel centres lie on whole coordinates; the host's halfway.
  if (!(regs[reg::PA_SU_VTX_CNTL] & 1)) {
    offset[0] += 0.5;
    offset[1] += 0.5;
  }
  const double resolution[2] = {double(std::max(draw_resolution_scale_x, 1u)),
                                double(std::max(draw_resolution_scale_y, 1u))};
  const double limit[2] = {double(x_max), double(y_max)};
  for (int i = 0; i < 2; ++i) {
    const double s = scale[i] * resolution[i], o = offset[i] * resolution[i];
    // The guest's viewport, cut to the host's extent. Without the scale the
    // positions are already the guest's pixels: the whole extent, so the host
    // clips nothing the guest would draw.
    const bool scaled = vte & (1u << (2 * i));
    const double low = scaled ? std::max(0.0, std::floor(std::min(o - std::fabs(s), limit[i]))) : 0.0;
    const double high = scaled ? std::min(limit[i], std::ceil(std::max(o + std::fabs(s), 0.0))) : limit[i];
    // Written as a negated comparison so that NaN also ends up here. The axis gets no extent, and
    // the division by half below, which could be zero, is skipped.
    if (!(high > low) || !std::isfinite(s) || !std::isfinite(o)) {
      out.xy_offset[i] = 0;
      out.xy_extent[i] = 0;
      out.ndc_scale[i] = 1.0f;
      continue;
    }
    // With scale 320, offset 320.5 and a limit of 1280, low is 0 and high 641, so half and centre
    // are both 320.5; the NDC scale is 320 / 320.5 and the NDC offset 0.
    const double centre = (low + high) * 0.5, half = (high - low) * 0.5;
    const double sign = (i == 1 && origin_bottom_left) ? -1.0 : 1.0;
    out.xy_offset[i] = static_cast<int32_t>(low);
    out.xy_extent[i] = static_cast<uint32_t>(high - low);
    out.ndc_scale[i] = static_cast<float>(sign * s / half);
    out.ndc_offset[i] = static_cast<float>(sign * (o - centre) / half);
  }
  // Depth: guest depth = NDC z x scale + offset.
  const double zs = scale[2], zo = offset[2];
  // The guest depths at NDC z 0 and 1. They can serve as the host range directly only if both lie
  // in [0, 1] and the shader writes no depth of its own.
  const double z0 = zo, z1 = zo + zs;
  if (!pixel_shader_writes_depth && std::min(z0, z1) >= 0.0 && std::max(z0, z1) <= 1.0) {
    if (zs >= 0.0 || allow_reverse_z) {
      out.z_min = static_cast<float>(z0);
      out.z_max = static_cast<float>(z1);
      out.ndc_scale[2] = 1.0f;
      out.ndc_offset[2] = 0.0f;
    } else {
      // High to low without reverse ranges: flip NDC z instead.
      out.z_min = static_cast<float>(z1);
      // With scale -1 and offset 1 the range is 0 to 1 and z becomes 1 - z, so z 0.25 gives depth
      // 0.75, as the guest's transform does.
      out.z_max = static_cast<float>(z0);
      out.ndc_scale[2] = -1.0f;
      out.ndc_offset[2] = 1.0f;
    }
    return;
  }
  // The host range is [0, 1]: the guest's transform moves into NDC z, so the
  // depth the host writes is the guest's.
  out.z_min = 0.0f;
  out.z_max = 1.0f;
  out.ndc_scale[2] = static_cast<float>(zs);
  out.ndc_offset[2] = static_cast<float>(zo);
}

// Intersects the window scissor with the screen scissor and, on request, with the surface pitch.
// The window offset moves only the window scissor, and bit 31 of its top left register turns that
// off.
void GetScissor(const RegisterFile& regs, Scissor& out, bool clamp_to_surface_pitch) {
  const uint32_t tl = regs[reg::PA_SC_WINDOW_SCISSOR_TL], br = regs[reg::PA_SC_WINDOW_SCISSOR_BR];
  // Signed, so that a negative window offset can push an edge below 0 without wrapping; the edges
  // are clamped before the casts to unsigned.
  int64_t left = tl & 0x7FFF, top = (tl >> 16) & 0x7FFF;
  int64_t right = br & 0x7FFF, bottom = (br >> 16) & 0x7FFF;
  if (!(tl >> 31)) {
    const uint32_t window = regs[reg::PA_SC_WINDOW_OFFSET];
    const int32_t dx = Signed15(window & 0x7FFF), dy = Signed15((window >> 16) & 0x7FFF);
    left += dx, right += dx, top += dy, bottom += dy;
  }
  const uint32_t stl = regs[reg::PA_SC_SCREEN_SCISSOR_TL], sbr = regs[reg::PA_SC_SCREEN_SCISSOR_BR];
  left = std::max<int64_t>(left, stl & 0x7FFF);
  top = std::max<int64_t>(top, (stl >> 16) & 0x7FFF);
  right = std::min<int64_t>(right, sbr & 0x7FFF);
  bottom = std::min<int64_t>(bottom, (sbr >> 16) & 0x7FFF);
  if (clamp_to_surface_pitch) right = std::min<int64_t>(right, regs[reg::RB_SURFACE_INFO] & 0x3FFF);
  left = std::max<int64_t>(left, 0);
  top = std::max<int64_t>(top, 0);
  out.offset[0] = static_cast<uint32_t>(left);
  out.offset[1] = static_cast<uint32_t>(top);
  // Edges that cross, such as left 200 and right 100, give an empty extent instead of a huge
  // unsigned one.
  out.extent[0] = static_cast<uint32_t>(std::max<int64_t>(right - left, 0));
  out.extent[1] = static_cast<uint32_t>(std::max<int64_t>(bottom - top, 0));
}

}  // namespace rex::graphics::draw_util
