#include "draw/pipeline_key_fill.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "rex/graphics/draw_util.h"
#include "rex/graphics/registers.h"

namespace native_x_renderer {

namespace reg = rex::graphics::reg;
namespace du = rex::graphics::draw_util;

namespace {

// DiligentCore's BLEND_FACTOR of a guest blend factor, for colour and for
// alpha (where a colour factor reads its alpha), and BLEND_OPERATION of a
// guest blend operation.
constexpr uint8_t kColorFactor[17] = {1, 2, 1, 1, 3, 4, 5, 6, 9, 10, 7, 8, 12, 13, 12, 13, 11};
constexpr uint8_t kAlphaFactor[17] = {1, 2, 1, 1, 5, 6, 5, 6, 7, 8, 7, 8, 12, 13, 12, 13, 11};
constexpr uint8_t kBlendOperation[8] = {1, 2, 4, 5, 3, 1, 1, 1};

uint8_t ColorFactor(uint32_t guest) { return guest < 17 ? kColorFactor[guest] : 1; }
uint8_t AlphaFactor(uint32_t guest) { return guest < 17 ? kAlphaFactor[guest] : 1; }

}  // namespace

void FillBlendSlot(uint32_t blend_control, uint8_t write_mask, uint8_t slot[8]) {
  uint32_t src_color = blend_control & 0x1F, color_op = (blend_control >> 5) & 7;
  uint32_t dst_color = (blend_control >> 8) & 0x1F, src_alpha = (blend_control >> 16) & 0x1F;
  uint32_t alpha_op = (blend_control >> 21) & 7, dst_alpha = (blend_control >> 24) & 0x1F;
  auto plain = [](uint32_t op) { return op == 0 || op >= 5; };
  bool disabled = src_color == 1 && dst_color == 0 && plain(color_op) && src_alpha == 1 && dst_alpha == 0 &&
                  plain(alpha_op);
  std::memset(slot, 0, 8);
  slot[7] = write_mask;
  if (disabled) return;
  slot[0] = 1;
  slot[1] = ColorFactor(src_color);
  slot[2] = ColorFactor(dst_color);
  slot[3] = kBlendOperation[color_op];
  slot[4] = AlphaFactor(src_alpha);
  slot[5] = AlphaFactor(dst_alpha);
  slot[6] = kBlendOperation[alpha_op];
}

uint32_t FillKeyFromRegisters(const rex::graphics::RegisterFile& regs, const KeyFillInputs& in, PipelineKey& key) {
  const uint32_t mode_cntl = regs[reg::PA_SU_SC_MODE_CNTL];
  if (in.polygonal) {
    key.cull_mode = (mode_cntl & 2) ? 3 : (mode_cntl & 1) ? 2 : 1;
    key.front_counter_clockwise = (mode_cntl & 4) ? 0 : 1;
    if (((mode_cntl >> 3) & 3) == 1) {
      uint32_t front = (mode_cntl >> 5) & 7;
      if (front >= 2 || (mode_cntl & 1)) front = 2;
      uint32_t back = (mode_cntl >> 8) & 7;
      if (back > front || (mode_cntl & 2)) back = front;
      key.wireframe = back < 2 && in.wireframe_fill ? 1 : 0;
    }
  } else {
    key.cull_mode = 1;
  }
  key.depth_clip = ((regs[reg::PA_CL_CLIP_CNTL] >> 16) & 1) && in.depth_clamp ? 0 : 1;
  uint32_t stencil_ref_mask = 0;
  const uint32_t depth_control = in.depth_control;
  key.depth_function = 8;
  if (in.depth_target) {
    key.depth_test = (depth_control >> 1) & 1;
    key.depth_write = ((depth_control >> 2) & 1) & key.depth_test;
    key.depth_function = key.depth_test ? uint8_t(((depth_control >> 4) & 7) + 1) : 8;
    key.stencil_test = depth_control & 1;
    if (key.stencil_test) {
      const bool back_stencil = depth_control & 0x80;
      stencil_ref_mask = in.polygonal && back_stencil && (mode_cntl & 1) ? regs[reg::RB_STENCILREFMASK_BF]
                                                                         : regs[reg::RB_STENCILREFMASK];
      key.stencil_read_mask = uint8_t(stencil_ref_mask >> 8);
      key.stencil_write_mask = uint8_t(stencil_ref_mask >> 16);
      auto face = [&](uint32_t base, uint8_t out[4]) {
        out[0] = uint8_t(((depth_control >> (base + 3)) & 7) + 1);  // fail
        out[1] = uint8_t(((depth_control >> (base + 9)) & 7) + 1);  // depth fail
        out[2] = uint8_t(((depth_control >> (base + 6)) & 7) + 1);  // pass
        out[3] = uint8_t(((depth_control >> base) & 7) + 1);        // function
      };
      face(8, key.front_stencil);
      if (in.polygonal && back_stencil) {
        face(20, key.back_stencil);
      } else {
        std::memcpy(key.back_stencil, key.front_stencil, 4);
      }
    }
    float scale = 0, offset = 0;
    du::GetPolygonOffset(regs, in.polygonal, scale, offset);
    double bias = (regs[reg::RB_DEPTH_INFO] & (1u << 16)) ? std::ceil(std::fabs(offset) * 2097152.0) * 8.0
                                                         : std::ceil(std::fabs(offset) * 16777215.0);
    if (offset < 0) bias = -bias;
    key.depth_bias = int32_t(std::clamp(bias, -2147483648.0, 2147483647.0));
    key.slope_scaled_depth_bias = scale * 0.0625f * in.reference_scale;
  }
  static constexpr uint32_t kBlendControl[4] = {reg::RB_BLENDCONTROL0, reg::RB_BLENDCONTROL1, reg::RB_BLENDCONTROL2,
                                                reg::RB_BLENDCONTROL3};
  for (uint32_t i = 0; i < 4; ++i) {
    const uint8_t mask = uint8_t((in.color_mask >> (4 * i)) & 0xF);
    if (mask) FillBlendSlot(regs[kBlendControl[i]], mask, key.blend[i]);
  }
  return stencil_ref_mask;
}

}  // namespace native_x_renderer
