/*
 * Turns a draw's register values, primitive processing result and viewport into the system
 * constants block, and adjusts shader float constants for textures the host draws at another size.
 * FillSystemConstants builds the flag word first, because later members depend on it, and leaves
 * some members untouched when the draw does not need them, so the same block must be passed from
 * draw to draw. The two texture corrections check all their values before writing, so a refused
 * constant is left as it was.
 */
#include "draw/draw_constants.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "rex/graphics/registers.h"

namespace native_x_renderer {

namespace rg = rex::graphics;
namespace reg = rex::graphics::reg;
using Translator = rg::SpirvShaderTranslator;

uint32_t ColorExponentBiasBits(uint32_t color_info) {
  // The 6-bit field moved to bits 23-28, its sign copied into 29-31: the
  // exponent of a float with the bias added to 127. Unsigned throughout; the
  // sum wraps for negative biases as the two's complement form asks.
  uint32_t field = (color_info >> 20) & 0x3F;
  uint32_t extended = field << 23;
  if (field & 0x20) extended |= 0xE0000000u;
  // A field of 0x3F (-1) extends to 0xFF800000, and the sum wraps to 0x3F000000, which is 0.5. A
  // field of 2 gives 0x40800000, which is 4.0.
  return (extended & 0xFF800000u) + 0x3F800000u;
}

void FillSystemConstants(const SystemConstantsInput& in, SystemConstants& c) {
  const rg::RegisterFile& regs = *in.registers;
  const auto& processing = *in.processing;
  const uint32_t draw_initiator = regs[reg::VGT_DRAW_INITIATOR];
  const uint32_t primitive = draw_initiator & 0x3F;
  const bool tessellated = (regs[reg::VGT_OUTPUT_PATH_CNTL] & 3) == 1;

  uint32_t flags = 0;
  const uint32_t index_type = processing.index_buffer_type;
  if (index_type == rg::PrimitiveProcessor::kGuestDMA || index_type == rg::PrimitiveProcessor::kHostConverted ||
      index_type == rg::PrimitiveProcessor::kHostBuiltinForDMA) {
    flags |= Translator::kSysFlagVertexIndexGuestLayout;
    if (draw_initiator & (1u << 11)) flags |= Translator::kSysFlagIndex32;
    uint32_t vs_type = uint32_t(processing.host_vertex_shader_type);
    // Types 9 and 10 go without the reset flag, and vertex_index_reset below then becomes 0 as
    // well.
    if (processing.host_primitive_reset_enabled && vs_type != 9 && vs_type != 10) {
      flags |= Translator::kSysFlagPrimitiveReset;
    }
    c.vertex_index_load_address = processing.guest_index_base;
  }
  // Bits 8 to 10 are copied without a shift, so the flag word must keep the same three positions
  // for them.
  flags |= regs[reg::PA_CL_VTE_CNTL] & 0x700;
  if (in.polygonal) flags |= Translator::kSysFlagPrimitivePolygonal;
  if (primitive == 2 || primitive == 3 || primitive == 12 || primitive == 21 || (primitive == 16 && tessellated)) {
    flags |= Translator::kSysFlagPrimitiveLine;
  }
  // RB_SURFACE_INFO's sample count is cleared for the draw: the MSAA bits stay 0.
  if (regs[reg::RB_DEPTH_INFO] & (1u << 16)) flags |= Translator::kSysFlagDepthFloat24;

  const uint32_t color_control = regs[reg::RB_COLORCONTROL];
  // With bit 3 clear the function is 7 whatever the low bits hold: 0x0C gives 4, 0x04 gives 7.
  uint32_t alpha_function = (color_control & 8) ? (color_control & 7) : 7;
  float alpha_reference = regs.AsFloat(reg::RB_ALPHA_REF);
  if (in.alpha_to_coverage_blend && in.depth_tested_and_written) {
    // Alpha to coverage drawn as blending: an alpha test at 0.5 keeps depth
    // off the faint edge, which coverage would have left uncovered.
    if (alpha_function == 7) {
      alpha_function = 6;
      alpha_reference = 0.5f;
    } else if (alpha_function == 4 || alpha_function == 6) {
      // A stricter threshold of the game survives: 0.7 stays, 0.2 is raised to 0.5.
      alpha_reference = std::fmax(0.5f, alpha_reference);
    }
  }
  flags |= alpha_function << Translator::kSysFlagAlphaTestShift;
  static constexpr uint32_t kColorInfo[4] = {reg::RB_COLOR_INFO, reg::RB_COLOR1_INFO, reg::RB_COLOR2_INFO,
                                             reg::RB_COLOR3_INFO};
  for (uint32_t i = 0; i < 4; ++i) {
    uint32_t info = regs[kColorInfo[i]];
    if (((info >> 16) & 0xF) == 1) flags |= 1u << (Translator::kSysFlagGammaTargetShift + i);
    c.color_exp_bias[i] = std::bit_cast<float>(ColorExponentBiasBits(info));
  }
  c.flags = flags;
  c.vertex_index_endian = uint32_t(processing.host_shader_index_endian);
  c.line_loop_closing_index = processing.line_loop_closing_index;
  c.vertex_base_index = int32_t(regs[reg::VGT_INDX_OFFSET]);
  // Depends on the finished flags. Only 24 bits of the index are kept, so 0xFFFFFFFF becomes
  // 0xFFFFFF.
  c.vertex_index_reset =
      (flags & Translator::kSysFlagPrimitiveReset) ? regs[reg::VGT_MULTI_PRIM_IB_RESET_INDX] & 0xFFFFFF : 0;
  c.compute_memexport_vertex_count = 0;

  const auto& viewport = *in.viewport;
  for (int k = 0; k < 3; ++k) {
    c.ndc_scale[k] = viewport.ndc_scale[k];
    c.ndc_offset[k] = viewport.ndc_offset[k];
  }
  if (primitive == uint32_t(rg::xenos::PrimitiveType::kPointList)) {
    uint32_t minmax = regs[reg::PA_SU_POINT_MINMAX];
    uint32_t size = regs[reg::PA_SU_POINT_SIZE];
    // Both registers pack two 16-bit values in steps of an eighth: a raw 16 gives 2.0. The size
    // register's high half goes to element 0 and its low half to element 1.
    c.point_vertex_diameter_min = float(minmax & 0xFFFF) * 0.125f;
    c.point_vertex_diameter_max = float(minmax >> 16) * 0.125f;
    c.point_constant_diameter[0] = float(size >> 16) * 0.125f;
    c.point_constant_diameter[1] = float(size & 0xFFFF) * 0.125f;
    // The extent is raised to at least 1 so that an empty viewport does not divide by zero.
    c.point_screen_diameter_to_ndc_radius[0] = 1.0f / float(std::max<uint32_t>(viewport.xy_extent[0], 1));
    c.point_screen_diameter_to_ndc_radius[1] = 1.0f / float(std::max<uint32_t>(viewport.xy_extent[1], 1));
  }

  if (!in.binding_set_reused) {
    c.textures_resolution_scaled = 0;
    const bool scaled = in.render_scale[0] != 1.0f || in.render_scale[1] != 1.0f;
    uint8_t* signs = reinterpret_cast<uint8_t*>(c.texture_swizzled_signs);
    // Each pass clears the lowest set bit, so a mask of 0b1010 visits textures 1 and 3. Entries
    // outside the mask keep their old signs and swizzles.
    for (uint32_t mask = in.used_texture_mask; mask; mask &= mask - 1) {
      uint32_t i = uint32_t(std::countr_zero(mask));
      const TextureConstants& t = in.textures[i];
      signs[i] = t.signs;
      uint32_t& word = c.texture_swizzles[i / 2];
      // Two 12-bit swizzles share a word: texture 5 goes to word 2, bits 12 to 23, and the other
      // half is preserved.
      uint32_t shift = 12 * (i % 2);
      word = (word & ~(0xFFFu << shift)) | (uint32_t(t.swizzle & 0xFFF) << shift);
      if (scaled && t.resolution_scaled) c.textures_resolution_scaled |= 1u << i;
    }
  }

  c.alpha_test_reference = alpha_reference;
  // Bit 8 marks the mask as on even when the top byte is 0: 0x1B000010 gives 0x11B. It is 0 when
  // blending stands in for coverage, so the two are not applied together.
  c.alpha_to_mask = ((color_control & 0x10) && !in.alpha_to_coverage_blend) ? ((color_control >> 24) | 0x100) : 0;
  c.vertex_index_min = regs[reg::VGT_MIN_VTX_INDX];
  c.vertex_index_max = regs[reg::VGT_MAX_VTX_INDX];
  c.tessellation_factor_range_min = regs.AsFloat(reg::VGT_HOS_MIN_TESS_LEVEL) + 1.0f;
  c.tessellation_factor_range_max = regs.AsFloat(reg::VGT_HOS_MAX_TESS_LEVEL) + 1.0f;
  c.texture_resolution_scale[0] = in.render_scale[0];
  c.texture_resolution_scale[1] = in.render_scale[1];
  c.texture_resolution_scale[2] = 1.0f / in.render_scale[0];
  c.texture_resolution_scale[3] = 1.0f / in.render_scale[1];
  c.pixel_position_scale_reciprocal[0] = 1.0f / in.target_scale[0];
  c.pixel_position_scale_reciprocal[1] = 1.0f / in.target_scale[1];
}

bool ReplaceTextureSizeConstant(float constant[4], const TextureSizes& s) {
  if (s.guest_width == 0 || s.guest_height == 0) return false;
  if (s.host_width == s.guest_width && s.host_height == s.guest_height) return false;
  const double expected[4] = {double(s.guest_width), double(s.guest_height), 1.0 / s.guest_width,
                              1.0 / s.guest_height};
  for (int k = 0; k < 4; ++k) {
    // Written as a negated "within" test so that a NaN counts as a mismatch.
    if (!(std::fabs(double(constant[k]) - expected[k]) <= 1e-5 * expected[k])) return false;
  }
  constant[0] = float(s.host_width);
  constant[1] = float(s.host_height);
  constant[2] = 1.0f / float(s.host_width);
  constant[3] = 1.0f / float(s.host_height);
  return true;
}

namespace {
bool WholeTexels(double t) {
  // The tolerance grows with the offset: 0.001 up to one texel, 0.008 at eight.
  return std::fabs(t) <= 8.5 && std::fabs(t - std::round(t)) <= 0.001 * std::fmax(std::fabs(t), 1.0);
}
}  // namespace

bool ScaleSampleOffsets(float* values, uint32_t count, const TextureSizes& s, float* factor) {
  if (s.guest_width == 0 || s.guest_height == 0) return false;
  if (s.host_width <= s.guest_width && s.host_height <= s.guest_height) return false;
  bool any = false;
  for (uint32_t k = 0; k < count * 4; ++k) {
    double v = values[k];
    if (!std::isfinite(v)) return false;
    if (v != 0) any = true;
    // Which dimension a value belongs to is not known here, so fitting either one is enough.
    if (!WholeTexels(v * s.guest_width) && !WholeTexels(v * s.guest_height)) return false;
  }
  if (!any) return false;
  // The smaller ratio is used for all values. For 640x360 drawn at 1280x720 it is 2, and an offset
  // of 2/640 = 0.003125 becomes 0.0015625, again the same fraction of the larger texture as one
  // guest texel's half step.
  float f = std::min(float(s.host_width) / float(s.guest_width), float(s.host_height) / float(s.guest_height));
  for (uint32_t k = 0; k < count * 4; ++k) values[k] /= f;
  if (factor) *factor = f;
  return true;
}

}  // namespace native_x_renderer
