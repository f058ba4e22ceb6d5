// The pipeline key's register-decided bytes follow the registers: a key that
// missed a change would draw with a stale pipeline. Each table row sets the
// registers a game sets for one state and names the key bytes it must give.
#include "draw/pipeline_key_fill.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <memory>

#include "rex/graphics/registers.h"

namespace native_x_renderer {
namespace {

namespace rg = rex::graphics;
namespace reg = rex::graphics::reg;

// Set stores the raw dword at a register index and returns the object, so a case can chain its
// registers in one statement. The tests build a new Registers for each table row, so nothing one
// row sets can leak into the next.
struct Registers {
  std::unique_ptr<rg::RegisterFile> file = std::make_unique<rg::RegisterFile>();
  Registers& Set(uint32_t r, uint32_t v) {
    (*file)[r] = v;
    return *this;
  }
};

TEST(PipelineKeyFillTest, CullFrontFaceWireframeAndDepthClip) {
  struct Case {
    const char* name;
    // Bit 0 culls front faces, bit 1 culls back faces and bit 2 makes clockwise the front. With 3
    // both cull bits are set and the key still holds one mode, 3 for back. The line-list row (2 |
    // 4) drops the culling but keeps the winding, so front_ccw is 0 there too.
    uint32_t mode_cntl;
    bool polygonal, wireframe_fill, clip_disabled, depth_clamp;
    // The values are Diligent's own enum numbers: cull 1 is none, 2 front, 3 back. depth_clip
    // falls to 0 in one row alone, where the register disables clipping and the device can clamp
    // depth; without the clamp it stays 1.
    uint8_t cull, front_ccw, wireframe, depth_clip;
  } cases[] = {
      {"nothing culled, counter-clockwise front", 0, true, true, false, true, 1, 1, 0, 1},
      {"front culled, clockwise front", 1 | 4, true, true, false, true, 2, 0, 0, 1},
      {"back culled", 2, true, true, false, true, 3, 1, 0, 1},
      {"back wins over front", 3, true, true, false, true, 3, 1, 0, 1},
      {"a line list culls nothing whatever the register", 2 | 4, false, true, false, true, 1, 0, 0, 1},
      // Polygon mode 1 (bits 3-4): per-face types, front in bits 5-7, back 8-10.
      {"lines both faces", (1u << 3) | (1u << 5) | (1u << 8), true, true, false, true, 1, 1, 1, 1},
      {"points both faces", 1u << 3, true, true, false, true, 1, 1, 1, 1},
      {"triangles both faces", (1u << 3) | (2u << 5) | (2u << 8), true, true, false, true, 1, 1, 0, 1},
      {"back lines under solid front: the front type", (1u << 3) | (2u << 5) | (1u << 8), true, true, false, true, 1,
       1, 1, 1},
      {"front lines, back solid: the back takes the front's", (1u << 3) | (1u << 5) | (2u << 8), true, true, false,
       true, 1, 1, 1, 1},
      {"front culled: the back's lines alone", (1u << 3) | 1 | (2u << 5) | (1u << 8), true, true, false, true, 2, 1,
       1, 1},
      {"back culled: taken as the solid front", (1u << 3) | 2 | (2u << 5) | (1u << 8), true, true, false, true, 3, 1,
       0, 1},
      {"no wireframe fill on the device: solid", (1u << 3) | (1u << 5) | (1u << 8), true, false, false, true, 1, 1, 0,
       1},
      {"polygon mode 2 is not per face", (2u << 3) | (1u << 5) | (1u << 8), true, true, false, true, 1, 1, 0, 1},
      {"clip disabled with depth clamping", 0, true, true, true, true, 1, 1, 0, 0},
      {"clip disabled without depth clamping", 0, true, true, true, false, 1, 1, 0, 1},
  };
  for (const Case& c : cases) {
    Registers r;
    // Bit 16 of the clip control is the clip disable. Both registers are written even when the
    // value is 0, so a row never depends on what a new register file holds.
    r.Set(reg::PA_SU_SC_MODE_CNTL, c.mode_cntl).Set(reg::PA_CL_CLIP_CNTL, c.clip_disabled ? 1u << 16 : 0);
    KeyFillInputs in;
    in.polygonal = c.polygonal;
    in.wireframe_fill = c.wireframe_fill;
    in.depth_clamp = c.depth_clamp;
    PipelineKey key;
    // The return value is the stencil reference-and-mask register that the draw needs. These rows
    // ask for no stencil, so it must be 0.
    EXPECT_EQ(FillKeyFromRegisters(*r.file, in, key), 0u) << c.name;
    EXPECT_EQ(key.cull_mode, c.cull) << c.name;
    EXPECT_EQ(key.front_counter_clockwise, c.front_ccw) << c.name;
    EXPECT_EQ(key.wireframe, c.wireframe) << c.name;
    EXPECT_EQ(key.depth_clip, c.depth_clip) << c.name;
    EXPECT_EQ(key.depth_function, 8) << c.name << ": no depth target: always";
  }
}

TEST(PipelineKeyFillTest, DepthAndStencilFromTheNormalizedDepthControl) {
  // Front: function 8-10, fail 11-13, pass 14-16, depth fail 17-19; back at
  // 20-31 in the same order; bit 7 back-face stencil.
  auto ops = [](uint32_t base, uint32_t function, uint32_t fail, uint32_t pass, uint32_t depth_fail) {
    // Packs one face's four 3-bit fields. ops(8, 3, 1, 2, 4) puts function 3 at bit 8, fail 1 at
    // bit 11, pass 2 at bit 14 and depth fail 4 at bit 17. The key orders them fail, depth fail,
    // pass, function and adds one, which gives {2, 5, 3, 4}.
    return function << base | fail << (base + 3) | pass << (base + 6) | depth_fail << (base + 9);
  };
  // Low byte reference, next byte read mask, third byte write mask: the front has 0x11, 0x33 and
  // 0xFF, the back 0x44, 0x22 and 0xAA. No byte is the same in both, so a mask taken from the
  // wrong face fails the row.
  constexpr uint32_t kFront = 0x00FF3311, kBack = 0x00AA2244;  // reference-and-mask registers
  struct Case {
    const char* name;
    // In depth_control bit 0 is the stencil test, bit 1 the depth test, bit 2 the depth write and
    // bits 4-6 the function. Function 1 becomes 2 (less) in the key, again one more than the
    // register's value.
    uint32_t depth_control, mode_cntl;
    bool polygonal, depth_target;
    uint8_t test, write, function, stencil;
    std::array<uint8_t, 4> front, back;  // fail, depth fail, pass, function, each plus one
    // The whole register of the face whose masks apply. The key has one pair of masks for both
    // faces, so the back's register is chosen only when back-face stencil is on and front faces of
    // a polygon are culled. It is 0 when the stencil test is off.
    uint32_t ref_mask;
  } cases[] = {
      {"test and write, less", 2 | 4 | (1u << 4), 0, true, true, 1, 1, 2, 0, {}, {}, 0},
      {"write without test writes nothing", 4 | (3u << 4), 0, true, true, 0, 0, 8, 0, {}, {}, 0},
      {"no depth target: only the function, always", 2 | 4 | (1u << 4) | 1, 0, true, false, 0, 0, 8, 0, {}, {}, 0},
      {"front stencil for both faces", 1 | ops(8, 3, 1, 2, 4), 0, true, true, 0, 0, 8, 1, {2, 5, 3, 4}, {2, 5, 3, 4},
       kFront},
      {"back-face stencil", 1 | 0x80 | ops(8, 3, 1, 2, 4) | ops(20, 6, 7, 5, 0), 0, true, true, 0, 0, 8, 1,
       {2, 5, 3, 4}, {8, 1, 6, 7}, kFront},
      {"back-face stencil with front faces culled: the back's masks", 1 | 0x80 | ops(8, 3, 1, 2, 4) | ops(20, 6, 7, 5, 0),
       1, true, true, 0, 0, 8, 1, {2, 5, 3, 4}, {8, 1, 6, 7}, kBack},
      {"back-face stencil of lines: the front's", 1 | 0x80 | ops(8, 3, 1, 2, 4) | ops(20, 6, 7, 5, 0), 1, false, true,
       0, 0, 8, 1, {2, 5, 3, 4}, {2, 5, 3, 4}, kFront},
  };
  for (const Case& c : cases) {
    Registers r;
    r.Set(reg::PA_SU_SC_MODE_CNTL, c.mode_cntl).Set(reg::RB_STENCILREFMASK, kFront).Set(reg::RB_STENCILREFMASK_BF, kBack);
    KeyFillInputs in;
    in.polygonal = c.polygonal;
    in.depth_target = c.depth_target;
    // The depth control goes in through the inputs and not through the register file, because the
    // fill expects the value already normalized.
    in.depth_control = c.depth_control;
    PipelineKey key;
    EXPECT_EQ(FillKeyFromRegisters(*r.file, in, key), c.ref_mask) << c.name;
    EXPECT_EQ(key.depth_test, c.test) << c.name;
    EXPECT_EQ(key.depth_write, c.write) << c.name;
    EXPECT_EQ(key.depth_function, c.function) << c.name;
    EXPECT_EQ(key.stencil_test, c.stencil) << c.name;
    EXPECT_EQ(std::to_array(key.front_stencil), c.front) << c.name;
    EXPECT_EQ(std::to_array(key.back_stencil), c.back) << c.name;
    // The masks are bits 8-15 and 16-23 of the returned register, so kFront gives 0x33 and 0xFF.
    // With the stencil test off both must be 0, or keys that draw alike would differ.
    EXPECT_EQ(key.stencil_read_mask, c.stencil ? uint8_t(c.ref_mask >> 8) : 0) << c.name;
    EXPECT_EQ(key.stencil_write_mask, c.stencil ? uint8_t(c.ref_mask >> 16) : 0) << c.name;
  }
}

TEST(PipelineKeyFillTest, DepthBiasOfTheFaceDrawnInTheGuestsDepthFormat) {
  // The SDK's polygon offset: front (bit 11) or back (bit 12) enables; the
  // offset register counts the 24-bit depth's steps, so a register of
  // 16777215 is an offset of a whole depth range (1.0), 8388607.5 half of it.
  constexpr float kWhole = 16777215.0f, kHalf = 8388607.5f;
  struct Case {
    const char* name;
    uint32_t mode_cntl, depth_info;
    float front_offset, back_offset;
    float reference_scale;
    // Counted in steps of the host's depth. Half the range, 8388607.5, rounds up to 8388608. For
    // float depth a whole range is 2^21 * 8 = 16777216, one more than the unorm format's 16777215.
    // A reference scale of 2 leaves the bias alone.
    int32_t bias;
    // The register's scale is in sixteenths, so 2 becomes 0.125 and the back's 3 becomes 0.1875. A
    // reference scale of 2 doubles the front's to 0.25.
    float slope;  // front scale 2, back scale 3
  } cases[] = {
      {"front offset, 24-bit unorm", 1u << 11, 0, kWhole, kHalf, 1, 16777215, 2 * 0.0625f},
      {"negative offset", 1u << 11, 0, -kWhole, kHalf, 1, -16777215, 2 * 0.0625f},
      {"front faces culled: the back's", (1u << 12) | 1, 0, kWhole, kHalf, 1, 8388608, 3 * 0.0625f},
      {"24-bit float depth: 2^21 steps of 8", 1u << 11, 1u << 16, kWhole, kHalf, 1, 16777216, 2 * 0.0625f},
      {"the slope scales with the target", 1u << 11, 0, kWhole, kHalf, 2, 16777215, 2 * 0.0625f * 2},
      {"offset off", 0, 0, kWhole, kHalf, 1, 0, 0},
  };
  for (const Case& c : cases) {
    Registers r;
    // Front and back get different scales and offsets in every row, so the result shows which
    // face's pair was read.
    r.Set(reg::PA_SU_SC_MODE_CNTL, c.mode_cntl)
        .Set(reg::RB_DEPTH_INFO, c.depth_info)
        .Set(reg::PA_SU_POLY_OFFSET_FRONT_SCALE, std::bit_cast<uint32_t>(2.0f))
        .Set(reg::PA_SU_POLY_OFFSET_FRONT_OFFSET, std::bit_cast<uint32_t>(c.front_offset))
        .Set(reg::PA_SU_POLY_OFFSET_BACK_SCALE, std::bit_cast<uint32_t>(3.0f))
        .Set(reg::PA_SU_POLY_OFFSET_BACK_OFFSET, std::bit_cast<uint32_t>(c.back_offset));
    KeyFillInputs in;
    in.polygonal = true;
    in.depth_target = true;
    in.reference_scale = c.reference_scale;
    PipelineKey key;
    FillKeyFromRegisters(*r.file, in, key);
    EXPECT_EQ(key.depth_bias, c.bias) << c.name;
    EXPECT_FLOAT_EQ(key.slope_scaled_depth_bias, c.slope) << c.name;
  }
}

TEST(PipelineKeyFillTest, EachColourSlotBlendsByItsOwnRegister) {
  // Source colour 0-4, colour operation 5-7, destination colour 8-12, source
  // alpha 16-20, alpha operation 21-23, destination alpha 24-28.
  auto blend = [](uint32_t sc, uint32_t cop, uint32_t dc, uint32_t sa, uint32_t aop, uint32_t da) {
    return sc | cop << 5 | dc << 8 | sa << 16 | aop << 21 | da << 24;
  };
  using Slot = std::array<uint8_t, 8>;
  struct Case {
    const char* name;
    uint32_t control;
    uint8_t mask;
    // The bytes are enable, source colour, destination colour, colour operation, source alpha,
    // destination alpha, alpha operation and write mask, in Diligent's numbering. Factor 8 shows
    // the alpha rule: it is 9 (destination colour) in the colour part and 7 (destination alpha) in
    // the alpha part. Replacement zeroes everything but the mask, so different registers with that
    // meaning share one key.
    Slot slot;
  } cases[] = {
      {"one, zero: replacement, no blending", blend(1, 0, 0, 1, 0, 0), 0xF, {0, 0, 0, 0, 0, 0, 0, 0xF}},
      {"one, zero with an operation past reverse subtract: still replacement", blend(1, 6, 0, 1, 7, 0), 0x7,
       {0, 0, 0, 0, 0, 0, 0, 0x7}},
      {"alpha blending", blend(6, 0, 7, 1, 0, 0), 0xF, {1, 5, 6, 1, 2, 1, 1, 0xF}},
      {"colour factors read as alpha factors in the alpha slot", blend(4, 1, 5, 8, 2, 9), 0xF,
       {1, 3, 4, 2, 7, 8, 4, 0xF}},
      {"destination factors, max and reverse subtract", blend(8, 3, 11, 10, 4, 11), 0xF, {1, 9, 8, 5, 7, 8, 3, 0xF}},
      {"constant factors and saturate", blend(12, 0, 15, 16, 0, 13), 0xF, {1, 12, 13, 1, 11, 13, 1, 0xF}},
      {"an unlisted factor is zero", blend(20, 0, 1, 1, 0, 0), 0x1, {1, 1, 2, 1, 2, 1, 1, 0x1}},
  };
  for (const Case& c : cases) {
    Slot slot{};
    FillBlendSlot(c.control, c.mask, slot.data());
    EXPECT_EQ(slot, c.slot) << c.name;
  }

  // Four targets: each slot its register and its mask bits; a slot whose
  // mask is 0 (no target, or nothing written) stays zero.
  const uint32_t alpha = blend(6, 0, 7, 1, 0, 0), additive = blend(1, 0, 1, 1, 0, 1);
  Registers r;
  // Register 2 holds real blending although its target is unused, so the zero slot expected below
  // can come only from the mask.
  r.Set(reg::RB_BLENDCONTROL0, alpha).Set(reg::RB_BLENDCONTROL1, additive).Set(reg::RB_BLENDCONTROL2, alpha);
  r.Set(reg::RB_BLENDCONTROL3, additive);
  KeyFillInputs in;
  // Four bits a target, lowest target first: 0xF for slot 0, 0x3 for slot 1, nothing for slot 2
  // and 0x8 for slot 3, together 0x803F.
  in.color_mask = 0xF | 0x3 << 4 | 0x8 << 12;  // slot 2 unused
  PipelineKey key;
  FillKeyFromRegisters(*r.file, in, key);
  EXPECT_EQ(std::to_array(key.blend[0]), (Slot{1, 5, 6, 1, 2, 1, 1, 0xF}));
  EXPECT_EQ(std::to_array(key.blend[1]), (Slot{1, 2, 2, 1, 2, 2, 1, 0x3}));
  EXPECT_EQ(std::to_array(key.blend[2]), Slot{});
  EXPECT_EQ(std::to_array(key.blend[3]), (Slot{1, 2, 2, 1, 2, 2, 1, 0x8}));
}

}  // namespace
}  // namespace native_x_renderer
