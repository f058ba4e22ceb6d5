// Draw utilities: tables of register states and what they mean for the host
// draw; the viewport is checked by mapping guest points through it.
#include "rex/graphics/draw_util.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace {

using namespace rex::graphics;
using namespace rex::graphics::draw_util;

// Fills a register file from a table row, calls one draw utility on it and compares the result
// with the values in the same row. F turns a float into the bits a register holds, and each row's
// name is printed when its check fails. The viewport and depth tests also push sample points
// through the returned scale, offset and range, because several splits between these can be right
// as long as the final position is the guest's.
uint32_t F(float v) { return std::bit_cast<uint32_t>(v); }

TEST(DrawUtil, RasterizationAndPixelShaderNeed) {
  struct Case {
    const char* name;
    uint32_t mode, cull;
    bool polygonal;
    bool rasterizes;
  } cases[] = {
      {"colour and depth", 4, 0, true, true},   {"depth only", 5, 0, true, true},
      {"copy", 6, 0, true, false},              {"both faces culled", 4, 3, true, false},
      {"lines ignore culling", 4, 3, false, true}, {"back culled", 4, 2, true, true},
  };
  // Cull value 3 drops both faces, which leaves a polygonal draw nothing to rasterize; for lines
  // the same value has no effect. Mode 6 is out whatever the culling.
  for (const Case& c : cases) {
    RegisterFile r;
    r[reg::RB_MODECONTROL] = c.mode;
    r[reg::PA_SU_SC_MODE_CNTL] = c.cull;
    EXPECT_EQ(IsRasterizationPotentiallyDone(r, c.polygonal), c.rasterizes) << c.name;
  }
  // The colour mask has four bits per target, so 0xF0 enables target 1 and a shader writing target
  // 0 (writes = 1) has no effect. In the depth control, 0x2 is the test and 0x4 the write. In the
  // colour control, 0x8 enables the alpha test and the low three bits choose its function: 4 can
  // discard pixels, 7 always passes and so needs no shader.
  struct Need {
    const char* name;
    uint32_t color_mask, depth_control, color_control;
    uint32_t writes;
    bool writes_depth, kills, memexport;
    bool needed;
  } needs[] = {
      {"writes a masked-in target", 0xF, 0, 0, 1, false, false, false, true},
      {"target masked off", 0xF0, 0, 0, 1, false, false, false, false},
      {"writes depth that is kept", 0, 0x6 | (2u << 4), 0, 0, true, false, false, true},
      {"writes depth, depth writes off", 0, 0x2 | (2u << 4), 0, 0, true, false, false, false},
      {"kills with depth on", 0, 0x2 | (2u << 4), 0, 0, false, true, false, true},
      {"alpha test with depth on", 0, 0x2 | (2u << 4), 0x8 | 4, 0, false, false, false, true},
      {"alpha test always", 0, 0x2 | (2u << 4), 0x8 | 7, 0, false, false, false, false},
      {"kills with nothing written", 0, 0, 0, 0, false, true, false, false},
      {"memory export", 0, 0, 0, 0, false, false, true, true},
  };
  for (const Need& n : needs) {
    RegisterFile r;
    r[reg::RB_MODECONTROL] = 4;
    r[reg::RB_COLOR_MASK] = n.color_mask;
    r[reg::RB_DEPTHCONTROL] = n.depth_control;
    r[reg::RB_COLORCONTROL] = n.color_control;
    EXPECT_EQ(IsPixelShaderNeededWithRasterization(r, n.writes, n.writes_depth, n.kills, n.memexport), n.needed)
        << n.name;
  }
}

TEST(DrawUtil, NormalizedDepthControlAndColorMask) {
  const uint32_t kLess = 1u << 4, kAlways = 7u << 4;
  // Stencil: front function always, fail keep, pass replace (2), depth-fail keep.
  const uint32_t kStencilReplace = 1u | (7u << 8) | (2u << 14);
  const uint32_t kStencilInert = 1u | (7u << 8);
  // Normalizing removes state that cannot change the outcome, so equal behaviour gives equal
  // values. A depth write without the test (0x4) becomes 0, and so does an always-passing test
  // that writes nothing, while the same test with writing stays. An inert stencil loses its enable
  // bit and its function too: kStencilInert | 0x2 | kLess comes back as 0x2 | kLess.
  struct Case {
    const char* name;
    uint32_t mode, depth_control, write_mask;
    uint32_t expected;
  } cases[] = {
      {"test and write", 4, 0x6 | kLess, 0xFF, 0x6 | kLess},
      {"write without test is nothing", 4, 0x4 | kLess, 0xFF, 0},
      {"always passing test, no write", 5, 0x2 | kAlways, 0xFF, 0},
      {"always passing test with write", 5, 0x6 | kAlways, 0xFF, 0x6 | kAlways},
      {"stencil that replaces", 4, kStencilReplace, 0xFF, kStencilReplace},
      {"stencil that replaces with write mask 0", 4, kStencilReplace, 0, 0},
      {"stencil that keeps", 4, kStencilInert | (0x2 | kLess), 0xFF, 0x2 | kLess},
      {"copy mode", 6, 0x6 | kLess, 0xFF, 0},
  };
  for (const Case& c : cases) {
    RegisterFile r;
    r[reg::RB_MODECONTROL] = c.mode;
    r[reg::RB_DEPTHCONTROL] = c.depth_control;
    // The stencil write mask sits in bits 16 to 23; with a mask of 0 a replacing stencil changes
    // nothing and is dropped.
    r[reg::RB_STENCILREFMASK] = c.write_mask << 16;
    EXPECT_EQ(GetNormalizedDepthControl(r), c.expected) << c.name;
  }
  // Back-face stencil that does something keeps stencil on.
  RegisterFile r;
  r[reg::RB_MODECONTROL] = 4;
  // The front face is inert here. What keeps stencil on is the back face, enabled by 0x80, with
  // its own operation at bit 26 and its own write mask register.
  r[reg::RB_DEPTHCONTROL] = kStencilInert | 0x80 | (7u << 20) | (3u << 26);
  r[reg::RB_STENCILREFMASK_BF] = 0xFFu << 16;
  EXPECT_EQ(GetNormalizedDepthControl(r), kStencilInert | 0x80 | (7u << 20) | (3u << 26));
  // Colour mask: only the targets the shader writes.
  r[reg::RB_COLOR_MASK] = 0x7F3F;
  // 0b0101 stands for targets 0 and 2, which keeps the nibbles 0x0F0F; the 3 of target 1 and the 7
  // of target 3 go.
  EXPECT_EQ(GetNormalizedColorMask(r, 0b0101), 0x0F0Fu & 0x7F3Fu);
  r[reg::RB_MODECONTROL] = 5;
  EXPECT_EQ(GetNormalizedColorMask(r, 0xF), 0u);
}

TEST(DrawUtil, PolygonOffset) {
  // In the mode register bit 0 culls the front, bits 11 and 12 switch the offset on for front and
  // back, and bit 13 for points and lines. With the front culled the back values 3 and 32 apply,
  // or zero if the back switch is off. Lines use the front values.
  struct Case {
    const char* name;
    uint32_t mode_cntl;
    bool polygonal;
    float scale, offset;
  } cases[] = {
      {"front", 1u << 11, true, 2.0f, 16.0f},
      {"front culled: back", (1u << 12) | 1u, true, 3.0f, 32.0f},
      {"front culled, back off", (1u << 11) | 1u, true, 0.0f, 0.0f},
      {"lines with the point/line switch", 1u << 13, false, 2.0f, 16.0f},
      {"lines without it", 1u << 11, false, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    RegisterFile r;
    r[reg::PA_SU_SC_MODE_CNTL] = c.mode_cntl;
    r[reg::PA_SU_POLY_OFFSET_FRONT_SCALE] = F(2.0f);
    r[reg::PA_SU_POLY_OFFSET_FRONT_OFFSET] = F(16.0f);
    r[reg::PA_SU_POLY_OFFSET_BACK_SCALE] = F(3.0f);
    r[reg::PA_SU_POLY_OFFSET_BACK_OFFSET] = F(32.0f);
    // Left unset on purpose: the rows expecting 0 show that the function writes both outputs even
    // when no offset applies.
    float scale, offset;
    GetPolygonOffset(r, c.polygonal, scale, offset);
    EXPECT_FLOAT_EQ(scale, c.scale) << c.name;
    // The offset in units of the depth range: the register counts 24-bit steps.
    EXPECT_NEAR(offset * 16777215.0f, c.offset, 1e-3) << c.name;
  }
}

TEST(DrawUtil, HostViewportMapsGuestPointsWhereTheGuestPutsThem) {
  // The expected rectangle is the guest's, cut to the host's limits. For "half off the left edge"
  // x runs from 100 - 200 = -100 to 300, so the host gets 0 to 300. With vtx_cntl 0 everything
  // moves by half a pixel: 0.5 to 1280.5 touches 1281 columns.
  struct Case {
    const char* name;
    float x_scale, x_offset, y_scale, y_offset, z_scale, z_offset;
    uint32_t vte, window_offset, vtx_cntl;
    uint32_t resolution;
    bool bottom_left;
    uint32_t x_max, y_max;
    // Expected host viewport.
    int32_t x, y;
    uint32_t w, h;
  } cases[] = {
      {"full screen, Direct3D centres", 640, 640, -360, 360, 1, 0, 0x3F, 0, 0, 1, false, 16384, 16384, 0, 0, 1281, 721},
      {"full screen, halfway centres", 640, 640, -360, 360, 1, 0, 0x3F, 0, 1, 1, false, 16384, 16384, 0, 0, 1280, 720},
      {"twice the resolution", 640, 640, -360, 360, 1, 0, 0x3F, 0, 1, 2, false, 16384, 16384, 0, 0, 2560, 1440},
      {"half off the left edge", 200, 100, -100, 100, 1, 0, 0x3F, 0, 1, 1, false, 16384, 16384, 0, 0, 300, 200},
      {"past the largest extent", 8000, 8000, -100, 100, 1, 0, 0x3F, 0, 1, 1, false, 4096, 4096, 0, 0, 4096, 200},
      {"window offset", 100, 100, -100, 100, 1, 0, 0x3F, 20u | (10u << 16), 1, 1, false, 16384, 16384, 20, 10,
       200, 200},
      {"origin at the bottom", 640, 640, -360, 360, 1, 0, 0x3F, 0, 1, 1, true, 16384, 16384, 0, 0, 1280, 720},
      {"positions in pixels (no viewport scale)", 0, 0, 0, 0, 1, 0, 0x30, 0, 1, 1, false, 2048, 1024, 0, 0, 2048,
       1024},
  };
  for (const Case& c : cases) {
    RegisterFile r;
    r[reg::PA_CL_VPORT_XSCALE] = F(c.x_scale);
    r[reg::PA_CL_VPORT_XOFFSET] = F(c.x_offset);
    r[reg::PA_CL_VPORT_YSCALE] = F(c.y_scale);
    r[reg::PA_CL_VPORT_YOFFSET] = F(c.y_offset);
    r[reg::PA_CL_VPORT_ZSCALE] = F(c.z_scale);
    r[reg::PA_CL_VPORT_ZOFFSET] = F(c.z_offset);
    r[reg::PA_CL_VTE_CNTL] = c.vte;
    r[reg::PA_SC_WINDOW_OFFSET] = c.window_offset;
    r[reg::PA_SU_SC_MODE_CNTL] = c.window_offset ? 1u << 16 : 0;
    r[reg::PA_SU_VTX_CNTL] = c.vtx_cntl;
    ViewportInfo v;
    GetHostViewportInfo(r, c.resolution, c.resolution, c.bottom_left, c.x_max, c.y_max, true, 0, false, false, false,
                        v);
    EXPECT_EQ(v.xy_offset[0], c.x) << c.name;
    EXPECT_EQ(v.xy_offset[1], c.y) << c.name;
    EXPECT_EQ(v.xy_extent[0], c.w) << c.name;
    EXPECT_EQ(v.xy_extent[1], c.h) << c.name;
    // Guest points land on the guest's pixels (scaled), with the pixel centre
    // convention's half pixel.
    const double centre = (c.vtx_cntl & 1) ? 0.0 : 0.5;
    // Points outside the cut rectangle must map correctly too. In "half off the left edge" nx = -1
    // is guest x -100, which in a 300 wide viewport needs a host NDC of about -1.67; a scale of
    // 4/3 and an offset of -1/3 give that.
    for (double nx : {-1.0, -0.25, 0.5, 1.0}) {
      // With the x scale bit clear the vertex position is already in pixels, so the input and the
      // expected guest position are the same number.
      const double guest_x = (c.vte & 1) ? nx * c.x_scale + c.x_offset : nx * 100;
      const double gx = (c.vte & 1) ? nx : nx * 100;
      const double host_ndc = gx * v.ndc_scale[0] + v.ndc_offset[0];
      const double host = v.xy_offset[0] + (host_ndc + 1) * 0.5 * v.xy_extent[0];
      const double window = c.window_offset ? (c.window_offset & 0x7FFF) : 0;
      EXPECT_NEAR(host, (guest_x + window + centre) * c.resolution, 1e-3) << c.name << " x " << nx;
    }
    for (double ny : {-1.0, 0.0, 0.75}) {
      // The row with positions in pixels has no y scale, so its y is checked through the viewport
      // rectangle alone.
      if (!(c.vte & 4)) break;
      const double guest_y = ny * c.y_scale + c.y_offset;
      const double host_ndc = ny * v.ndc_scale[1] + v.ndc_offset[1];
      // With the origin at the bottom, host NDC +1 is the top edge. For ny = 0.75 on the full
      // screen guest y is 90, an eighth from the top, so host NDC must be 0.75 here and -0.75 with
      // the origin at the top.
      const double from_top = c.bottom_left ? (1 - host_ndc) * 0.5 : (host_ndc + 1) * 0.5;
      const double host = v.xy_offset[1] + from_top * v.xy_extent[1];
      const double window = c.window_offset ? ((c.window_offset >> 16) & 0x7FFF) : 0;
      EXPECT_NEAR(host, (guest_y + window + centre) * c.resolution, 1e-3) << c.name << " y " << ny;
    }
  }
}

TEST(DrawUtil, HostDepthRange) {
  // The range stays within 0 to 1. What it cannot express, such as a scale of 2 or a reversal that
  // is not allowed, has to go into the NDC scale and offset instead.
  struct Case {
    const char* name;
    float z_scale, z_offset;
    bool reverse_allowed, shader_writes_depth;
    float z_min, z_max;
  } cases[] = {
      {"0 to 1", 1, 0, true, false, 0, 1},
      {"0.2 to 0.8", 0.6f, 0.2f, true, false, 0.2f, 0.8f},
      {"reversed", -1, 1, true, false, 1, 0},
      {"reversed, not allowed", -1, 1, false, false, 0, 1},
      {"past 1", 2, 0, true, false, 0, 1},
      {"shader writes depth", 0.5f, 0.25f, true, true, 0, 1},
  };
  for (const Case& c : cases) {
    RegisterFile r;
    r[reg::PA_CL_VPORT_ZSCALE] = F(c.z_scale);
    r[reg::PA_CL_VPORT_ZOFFSET] = F(c.z_offset);
    r[reg::PA_CL_VTE_CNTL] = 0x3F;
    // Gives x and y a viewport that is not empty, so that depth is what the row tests.
    r[reg::PA_CL_VPORT_XSCALE] = F(10);
    r[reg::PA_CL_VPORT_YSCALE] = F(10);
    ViewportInfo v;
    GetHostViewportInfo(r, 1, 1, false, 100, 100, c.reverse_allowed, 0, false, false, c.shader_writes_depth, v);
    EXPECT_FLOAT_EQ(v.z_min, c.z_min) << c.name;
    EXPECT_FLOAT_EQ(v.z_max, c.z_max) << c.name;
    // Whatever the split, the host depth of a guest NDC z is the guest's.
    for (float z : {0.0f, 0.3f, 1.0f}) {
      // With z_scale 2 the range is 0 to 1, so z = 0.3 must become host NDC 0.6. With 0.2 to 0.8
      // the range does the work and z passes through unchanged, giving 0.38.
      const float host_ndc = z * v.ndc_scale[2] + v.ndc_offset[2];
      const float host_depth = v.z_min + host_ndc * (v.z_max - v.z_min);
      EXPECT_NEAR(host_depth, z * c.z_scale + c.z_offset, 1e-6) << c.name << " z " << z;
    }
  }
}

TEST(DrawUtil, Scissor) {
  // Corners hold x in the low half and y in the high half, and the bottom right is exclusive: 110
  // - 10 = 100 wide. Window offsets are signed 15-bit values, so 0x7FFE is -2 and moves y from 20
  // to 18. Bit 31 of the top left corner switches the offset off. In the last row 0x7FF0 is -16,
  // which moves 0 to 10 wholly below zero; the width must then be 0, not a wrapped negative
  // number.
  struct Case {
    const char* name;
    uint32_t tl, br, window_offset, screen_tl, screen_br, surface_pitch;
    bool clamp_to_pitch;
    uint32_t x, y, w, h;
  } cases[] = {
      {"window scissor", 10u | (20u << 16), 110u | (220u << 16), 0, 0, 0x20002000u, 4096, true, 10, 20, 100, 200},
      {"moved by the window offset", 10u | (20u << 16), 110u | (220u << 16), 5u | (0x7FFEu << 16), 0, 0x20002000u,
       4096, true, 15, 18, 100, 200},
      {"window offset disabled", (1u << 31) | 10u, 110u | (220u << 16), 5u, 0, 0x20002000u, 4096, true, 10, 0, 100,
       220},
      {"cut by the screen scissor", 0, 1280u | (720u << 16), 0, 100u | (50u << 16), 640u | (360u << 16), 4096, true,
       100, 50, 540, 310},
      {"cut at the surface pitch", 0, 1280u | (720u << 16), 0, 0, 0x20002000u, 640, true, 0, 0, 640, 720},
      {"tiled pass: not cut at the pitch", 1u << 31, 0x20002000u, 0, 0, 0x20002000u, 640, false, 0, 0, 8192, 8192},
      {"negative offset leaves an empty scissor", 0, 10u | (10u << 16), 0x7FF0u, 0, 0x20002000u, 4096, true, 0, 0, 0,
       10},
  };
  for (const Case& c : cases) {
    RegisterFile r;
    r[reg::PA_SC_WINDOW_SCISSOR_TL] = c.tl;
    r[reg::PA_SC_WINDOW_SCISSOR_BR] = c.br;
    r[reg::PA_SC_WINDOW_OFFSET] = c.window_offset;
    r[reg::PA_SC_SCREEN_SCISSOR_TL] = c.screen_tl;
    r[reg::PA_SC_SCREEN_SCISSOR_BR] = c.screen_br;
    r[reg::RB_SURFACE_INFO] = c.surface_pitch;
    Scissor s;
    GetScissor(r, s, c.clamp_to_pitch);
    EXPECT_EQ(s.offset[0], c.x) << c.name;
    EXPECT_EQ(s.offset[1], c.y) << c.name;
    EXPECT_EQ(s.extent[0], c.w) << c.name;
    EXPECT_EQ(s.extent[1], c.h) << c.name;
  }
}

}  // namespace
