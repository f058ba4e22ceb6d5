// What a draw's registers mean for a host draw: whether it rasterizes
// anything, whether its pixel shader matters, its depth and stencil state and
// colour mask with the cases that do nothing taken out, its polygon offset,
// and the host viewport and scissor.
//
// Threads: pure functions of the register file.
#pragma once
#include <cstdint>

#include "rex/graphics/register_file.h"

namespace rex::graphics::draw_util {

// False when nothing the draw does can reach a target: the edram mode draws
// neither colour nor depth (RB_MODECONTROL not 4 or 5), or a polygonal
// primitive with both faces culled.
bool IsRasterizationPotentiallyDone(const RegisterFile& regs, bool primitive_polygonal);

// RB_DEPTHCONTROL with what has no effect cleared: depth writes without the
// depth test, a depth test that always passes and writes nothing, stencil that
// always passes and changes nothing (every operation keep, or a write mask of
// 0); 0 when the edram mode draws no depth (not 4 or 5). Bits as the register:
// 0 stencil, 1 depth test, 2 depth write, 4-6 depth function, 7 back-face
// stencil, 8-19 front stencil (function, fail, pass, depth-fail), 20-31 back.
uint32_t GetNormalizedDepthControl(const RegisterFile& regs);

// RB_COLOR_MASK (4 bits per target) for the targets the pixel shader writes
// (bit i of the argument for target i); 0 outside edram mode 4.
uint32_t GetNormalizedColorMask(const RegisterFile& regs, uint32_t pixel_shader_writes_color_targets);

// Whether the pixel shader has to run when the draw rasterizes: it writes a
// colour that reaches a target, writes depth that is kept, kills pixels (or
// the alpha test or alpha to coverage does) while depth or stencil is tested
// or written (the samples an occlusion query counts change), or exports
// memory.
bool IsPixelShaderNeededWithRasterization(const RegisterFile& regs, uint32_t writes_color_targets, bool writes_depth,
                                          bool kills_pixels, bool uses_memexport);

// The polygon offset a draw gets: the front one (PA_SU_SC_MODE_CNTL bit 11)
// for polygons unless front faces are culled, then the back one (bit 12);
// for points and lines the front values when bit 13 enables them. scale is
// the register's (1/16 pixel units); offset is in units of the whole depth
// range (the register counts 24-bit depth steps). Zero when not enabled.
void GetPolygonOffset(const RegisterFile& regs, bool primitive_polygonal, float& scale, float& offset);

struct ViewportInfo {
  // The host viewport, in host pixels.
  int32_t xy_offset[2];
  uint32_t xy_extent[2];
  float z_min, z_max;
  // Host NDC = guest NDC x scale + offset: maps the guest's viewport into
  // the host one, which may be cut to the target.
  float ndc_scale[3];
  float ndc_offset[3];
};

// The host viewport for the guest's viewport registers (PA_CL_VTE_CNTL,
// PA_CL_VPORT_*, the window offset and the pixel centre convention), scaled
// by the draw resolution scale and cut to [0, x_max] x [0, y_max]; an axis
// without the viewport scale (positions in guest pixels) gets the whole
// extent.
// origin_bottom_left: the host's NDC y points up (y = -1 is the viewport's
// bottom); otherwise it points down. allow_reverse_z: the depth range may run
// from high to low. A depth range outside [0, 1], and any range when the
// pixel shader writes depth, is folded into the NDC z scale and offset.
// convert_z_to_float24 and full_float24_in_0_to_1 are accepted for a host that
// emulates 24-bit float depth and have no effect here.
void GetHostViewportInfo(const RegisterFile& regs, uint32_t draw_resolution_scale_x,
                         uint32_t draw_resolution_scale_y, bool origin_bottom_left, uint32_t x_max, uint32_t y_max,
                         bool allow_reverse_z, uint32_t normalized_depth_control, bool convert_z_to_float24,
                         bool full_float24_in_0_to_1, bool pixel_shader_writes_depth, ViewportInfo& viewport_info_out);

struct Scissor {
  uint32_t offset[2];
  uint32_t extent[2];
};

// The window scissor (moved by the window offset unless its bit 31 says
// not) cut by the screen scissor, and by the surface pitch when asked.
void GetScissor(const RegisterFile& regs, Scissor& scissor_out, bool clamp_to_surface_pitch = true);

}  // namespace rex::graphics::draw_util
