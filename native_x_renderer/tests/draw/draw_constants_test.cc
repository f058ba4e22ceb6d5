/*
 * Checks the constants a draw hands to its translated shaders, by writing guest register values by
 * hand and comparing the results exactly. The first four tests go through a fixture that owns the
 * registers and the other inputs; each fill reads them and writes into one image that lives as
 * long as the fixture. That persistence matters where a test fills twice, since some members must
 * survive the second fill. The last two tests need no registers: they pass four-float shader
 * constants to functions that rewrite them in place when a texture is larger on the host than in
 * the guest.
 */
#include "draw/draw_constants.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>

#include "rex/graphics/registers.h"

namespace native_x_renderer {
namespace {

namespace rg = rex::graphics;
namespace reg = rex::graphics::reg;
using Translator = rg::SpirvShaderTranslator;
using Processing = rg::PrimitiveProcessor::ProcessingResult;

// The input holds raw pointers into this object's own members, so a copied or moved fixture would
// still read the old one. Tests construct it in place and change the members directly, and the
// next Fill() sees the change.
struct Fixture {
  std::unique_ptr<rg::RegisterFile> regs = std::make_unique<rg::RegisterFile>();
  Processing processing;
  rg::draw_util::ViewportInfo viewport{};
  TextureConstants textures[32] = {};
  SystemConstants image{};
  SystemConstantsInput input;
  Fixture() {
    regs->values[reg::VGT_DRAW_INITIATOR] = 4;  // triangle list
    viewport.xy_extent[0] = 1280;
    viewport.xy_extent[1] = 720;
    input.registers = regs.get();
    input.processing = &processing;
    input.viewport = &viewport;
    input.textures = textures;
  }
  // The image is not cleared first, so whatever a fill leaves alone keeps its value from the fill
  // before.
  void Fill() { FillSystemConstants(input, image); }
};

TEST(DrawConstantsTest, FlagsAndIndexMembers) {
  struct Case {
    const char* name;
    // The low bits choose the primitive (3 line strip, 4 triangle list, 12 line loop) and bit 11
    // chooses 32-bit indices.
    uint32_t draw_initiator;
    // Cast straight to ProcessedIndexBufferType, so these rows depend on the numeric order of that
    // enum.
    uint32_t index_type;
    bool reset;
    uint32_t vs_type;
    uint32_t depth_info;
    uint32_t vte;
    bool polygonal;
    uint32_t expected_flags;  // without the alpha-test bits (always: 7)
    uint32_t expected_reset;
  };
  const uint32_t index = Translator::kSysFlagVertexIndexGuestLayout;
  const uint32_t i32 = Translator::kSysFlagIndex32;
  const uint32_t reset = Translator::kSysFlagPrimitiveReset;
  const Case cases[] = {
      {"auto indices", 4, 0, false, 0, 0, 0, true, Translator::kSysFlagPrimitivePolygonal, 0},
      {"guest 16-bit indices", 4, 1, false, 0, 0, 0, false, index, 0},
      {"guest 32-bit indices with reset", 4 | (1u << 11), 1, true, 0, 0, 0, false, index | i32 | reset, 0xABCDEF},
      {"converted indices", 4, 2, false, 0, 0, 0, false, index, 0},
      {"built-in for auto indices: not the guest's", 4 | (1u << 11), 3, true, 0, 0, 0, false, 0, 0},
      {"built-in for DMA", 4, 4, false, 0, 0, 0, false, index, 0},
      {"reset not with vertex shader type 9", 4, 1, true, 9, 0, 0, false, index, 0},
      {"line strip", 3, 0, false, 0, 0, 0, false, Translator::kSysFlagPrimitiveLine, 0},
      {"line loop", 12, 0, false, 0, 0, 0, false, Translator::kSysFlagPrimitiveLine, 0},
      {"24-bit float depth", 4, 0, false, 0, 1u << 16, 0, false, Translator::kSysFlagDepthFloat24, 0},
      {"viewport formats", 4, 0, false, 0, 0, 0x73F, false, 0x700, 0},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.regs->values[reg::VGT_DRAW_INITIATOR] = c.draw_initiator;
    f.regs->values[reg::RB_DEPTH_INFO] = c.depth_info;
    f.regs->values[reg::PA_CL_VTE_CNTL] = c.vte;
    // The top byte is set on purpose: only the low 24 bits may reach the image, so 0xFFABCDEF is
    // expected as 0xABCDEF.
    f.regs->values[reg::VGT_MULTI_PRIM_IB_RESET_INDX] = 0xFFABCDEF;
    f.processing.index_buffer_type = rg::PrimitiveProcessor::ProcessedIndexBufferType(c.index_type);
    f.processing.host_primitive_reset_enabled = c.reset;
    f.processing.host_vertex_shader_type = rg::HostVertexShaderType(c.vs_type);
    // Set for every row, so the address check also proves that the base is left out, as 0, when
    // the guest's index layout is not in use.
    f.processing.guest_index_base = 0x1230;
    f.input.polygonal = c.polygonal;
    f.Fill();
    EXPECT_EQ(f.image.flags & ~(7u << Translator::kSysFlagAlphaTestShift), c.expected_flags) << c.name;
    EXPECT_EQ(f.image.vertex_index_reset, c.expected_reset) << c.name;
    EXPECT_EQ(f.image.vertex_index_load_address, (c.expected_flags & index) ? 0x1230u : 0u) << c.name;
  }
}

TEST(DrawConstantsTest, AlphaTestAndAlphaToMask) {
  struct Case {
    const char* name;
    // Bits 0 to 2 are the compare function, bit 3 (8) enables the alpha test, bit 4 (0x10) enables
    // alpha to mask and the top byte holds its dither offsets. Without bit 3 the function is taken
    // as 7, always.
    uint32_t color_control;
    float reference;
    bool a2c_blend;
    bool depth_written;
    uint32_t function;
    float expected_reference;
    // The dither byte moves to the bottom with bit 8 set above it: 0xE4 gives 0x1E4. It is 0 in
    // the rows with blended coverage, although their alpha to mask bit is set.
    uint32_t alpha_to_mask;
  };
  const Case cases[] = {
      {"no alpha test: always", 0, 0.25f, false, false, 7, 0.25f, 0},
      {"less", 8 | 1, 0.25f, false, false, 1, 0.25f, 0},
      {"less stays less with blended coverage", 8 | 1 | 0x10, 0.25f, true, true, 1, 0.25f, 0},
      {"always becomes greater-equal 0.5", 0x10, 0.25f, true, true, 6, 0.5f, 0},
      {"greater raised to 0.5", 8 | 4 | 0x10, 0.25f, true, true, 4, 0.5f, 0},
      {"greater above 0.5 kept", 8 | 4 | 0x10, 0.75f, true, true, 4, 0.75f, 0},
      {"no depth written: unchanged", 0x10, 0.25f, true, false, 7, 0.25f, 0},
      {"alpha to mask with dither", 0x10 | (0xE4u << 24), 0.0f, false, false, 7, 0.0f, 0x1E4},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.regs->values[reg::RB_COLORCONTROL] = c.color_control;
    // The register holds the float's bit pattern, not a converted integer.
    f.regs->values[reg::RB_ALPHA_REF] = std::bit_cast<uint32_t>(c.reference);
    f.input.alpha_to_coverage_blend = c.a2c_blend;
    f.input.depth_tested_and_written = c.depth_written;
    f.Fill();
    EXPECT_EQ((f.image.flags >> Translator::kSysFlagAlphaTestShift) & 7, c.function) << c.name;
    EXPECT_EQ(f.image.alpha_test_reference, c.expected_reference) << c.name;
    EXPECT_EQ(f.image.alpha_to_mask, c.alpha_to_mask) << c.name;
  }
}

TEST(DrawConstantsTest, ColorExponentBiasAndGammaTargets) {
  struct Case {
    int32_t bias;
    float expected;
  };
  // The bias is a signed six-bit field, so 31 and -32 are its two ends. The result is 2 to the
  // power of the bias, which a float holds exactly, so plain equality is enough.
  for (Case c : {Case{0, 1.0f}, Case{1, 2.0f}, Case{-1, 0.5f}, Case{31, 2147483648.0f}, Case{-32, 0x1p-32f}}) {
    // The mask keeps the six two's complement bits: -1 becomes 0x3F and -32 becomes 0x20. Without
    // it the sign bits would spill over the field's neighbours.
    uint32_t info = (uint32_t(c.bias) & 0x3F) << 20;
    EXPECT_EQ(std::bit_cast<float>(ColorExponentBiasBits(info)), c.expected) << c.bias;
  }
  Fixture f;
  f.regs->values[reg::RB_COLOR_INFO] = (1u << 16) | (2u << 20);     // gamma, x4
  f.regs->values[reg::RB_COLOR2_INFO] = (1u << 16) | (0x3Fu << 20);  // gamma, x0.5
  f.regs->values[reg::RB_COLOR3_INFO] = 2u << 16;                    // not gamma
  f.Fill();
  // One bit per target: targets 0 and 2 are gamma, giving 0b0101. Target 3 has another format and
  // stays clear.
  EXPECT_EQ((f.image.flags >> Translator::kSysFlagGammaTargetShift) & 0xF, 0x5u);
  EXPECT_EQ(f.image.color_exp_bias[0], 4.0f);
  // Target 1's register is never written here, so this relies on a new register file reading as 0,
  // a bias of 0 and a factor of 1.
  EXPECT_EQ(f.image.color_exp_bias[1], 1.0f);
  EXPECT_EQ(f.image.color_exp_bias[2], 0.5f);
}

TEST(DrawConstantsTest, PointsTexturesAndScales) {
  Fixture f;
  // A triangle draw after a point draw keeps the point members.
  f.regs->values[reg::VGT_DRAW_INITIATOR] = 1;
  // Minimum in the low half, maximum in the high half, as radii in sixteenths of a pixel. The
  // image holds diameters, so each is divided by 8: 8 gives 1.0 and 64 gives 8.0.
  f.regs->values[reg::PA_SU_POINT_MINMAX] = (64u << 16) | 8u;
  // The high half goes to element 0 and the low half to element 1, again divided by 8: 16 gives
  // 2.0 and 24 gives 3.0.
  f.regs->values[reg::PA_SU_POINT_SIZE] = (16u << 16) | 24u;
  // The radius factor is 1 / extent, so a zero extent would otherwise divide by zero.
  f.viewport.xy_extent[0] = 0;  // taken as 1
  f.input.used_texture_mask = 0b1011;
  f.textures[0] = {0x11, 0x688, true};
  f.textures[1] = {0x22, 0xFAC, false};
  f.textures[3] = {0x33, 0x123, true};
  f.textures[2] = {0x44, 0x777, true};  // not used
  f.input.render_scale[0] = 2.0f;
  f.input.render_scale[1] = 2.0f;
  f.input.target_scale[0] = 4.0f;
  f.input.target_scale[1] = 0.5f;
  f.Fill();
  EXPECT_EQ(f.image.point_vertex_diameter_min, 1.0f);
  EXPECT_EQ(f.image.point_vertex_diameter_max, 8.0f);
  EXPECT_EQ(f.image.point_constant_diameter[0], 2.0f);
  EXPECT_EQ(f.image.point_constant_diameter[1], 3.0f);
  EXPECT_EQ(f.image.point_screen_diameter_to_ndc_radius[0], 1.0f);
  EXPECT_EQ(f.image.point_screen_diameter_to_ndc_radius[1], 1.0f / 720);
  // Points into the image itself, one byte per texture, so the checks after later fills read the
  // new contents through it.
  const uint8_t* signs = reinterpret_cast<const uint8_t*>(f.image.texture_swizzled_signs);
  EXPECT_EQ(signs[0], 0x11);
  EXPECT_EQ(signs[1], 0x22);
  EXPECT_EQ(signs[2], 0);
  EXPECT_EQ(signs[3], 0x33);
  // Two 12-bit swizzles share a word, the even texture in the low bits and the odd one from bit
  // 12. In the next word texture 2 is unused, so its half stays 0.
  EXPECT_EQ(f.image.texture_swizzles[0], 0x688u | (0xFACu << 12));
  EXPECT_EQ(f.image.texture_swizzles[1], 0x123u << 12);
  EXPECT_EQ(f.image.textures_resolution_scaled, 0b1001u);
  EXPECT_EQ(f.image.texture_resolution_scale[2], 0.5f);
  // Comes from the target scale, not the render scale: 1 / 4 and 1 / 0.5.
  EXPECT_EQ(f.image.pixel_position_scale_reciprocal[0], 0.25f);
  EXPECT_EQ(f.image.pixel_position_scale_reciprocal[1], 2.0f);

  f.regs->values[reg::VGT_DRAW_INITIATOR] = 4;
  // Zeroed so that recomputing the point members would show: the maximum would become 0 instead of
  // staying 8.
  f.regs->values[reg::PA_SU_POINT_MINMAX] = 0;
  // A reused binding set keeps the texture members even when the inputs say otherwise.
  f.input.binding_set_reused = true;
  // Names only texture 2, so a refill would change both the scaled mask and signs[2].
  f.input.used_texture_mask = 0b100;
  f.Fill();
  EXPECT_EQ(f.image.point_vertex_diameter_max, 8.0f);
  EXPECT_EQ(f.image.textures_resolution_scaled, 0b1001u);
  EXPECT_EQ(signs[2], 0);
  // At the render scale 1 nothing counts as scaled.
  f.input.binding_set_reused = false;
  // The mask still names texture 2, which is flagged as scaled. Its sign byte now arrives, proving
  // that the members were rebuilt, while its scaled bit stays clear.
  f.input.render_scale[0] = f.input.render_scale[1] = 1.0f;
  f.Fill();
  EXPECT_EQ(f.image.textures_resolution_scaled, 0u);
  EXPECT_EQ(signs[2], 0x44);
}

TEST(DrawConstantsTest, TextureSizeConstants) {
  // Guest width and height, then host width and height. A constant matches when it holds the
  // guest's width, height and both reciprocals.
  TextureSizes sizes{256, 128, 512, 256};
  struct Case {
    const char* name;
    float constant[4];
    bool replaced;
  };
  const Case cases[] = {
      {"exact", {256, 128, 1 / 256.0f, 1 / 128.0f}, true},
      {"within 1e-5", {256.001f, 128, 1 / 256.0f, 1 / 128.0f}, true},
      {"one percent off", {258.56f, 128, 1 / 256.0f, 1 / 128.0f}, false},
      {"reciprocals missing", {256, 128, 0, 0}, false},
  };
  for (const Case& c : cases) {
    float v[4];
    // The function edits its argument in place, so each row works on a copy and keeps the original
    // for comparison.
    std::memcpy(v, c.constant, sizeof(v));
    EXPECT_EQ(ReplaceTextureSizeConstant(v, sizes), c.replaced) << c.name;
    if (c.replaced) {
      EXPECT_EQ(v[0], 512.0f) << c.name;
      EXPECT_EQ(v[3], 1 / 256.0f) << c.name;
    } else {
      // A refused constant must keep its exact bytes, so this compares memory rather than values.
      EXPECT_EQ(std::memcmp(v, c.constant, sizeof(v)), 0) << c.name;
    }
  }
  float same[4] = {256, 128, 1 / 256.0f, 1 / 128.0f};
  // The constant matches, but equal guest and host sizes leave nothing to replace, so the answer
  // is false.
  EXPECT_FALSE(ReplaceTextureSizeConstant(same, TextureSizes{256, 128, 256, 128}));
}

TEST(DrawConstantsTest, SampleOffsetsInTexels) {
  TextureSizes sizes{256, 128, 512, 384};  // factor min(2, 3) = 2
  struct Case {
    const char* name;
    float values[4];
    bool scaled;
  };
  const Case cases[] = {
      {"whole texels across", {1 / 256.0f, -1 / 256.0f, 2 / 256.0f, 0}, true},
      {"whole texels down", {1 / 128.0f, 0, -3 / 128.0f, 0}, true},
      {"half texels", {1.5f / 256.0f, 0, 0, 0}, false},
      {"all zero", {0, 0, 0, 0}, false},
      {"too far", {9 / 256.0f, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    float v[4];
    std::memcpy(v, c.values, sizeof(v));
    // Starts at a value no accepted row expects, so the check below proves that the call wrote the
    // factor.
    float factor = 0;
    EXPECT_EQ(ScaleSampleOffsets(v, 1, sizes, &factor), c.scaled) << c.name;
    if (c.scaled) {
      EXPECT_EQ(factor, 2.0f) << c.name;
      // Dividing by the factor keeps the offset at the same number of texels on the host: 1 / 256
      // becomes 1 / 512, one texel of the 512 wide texture.
      EXPECT_EQ(v[0], c.values[0] / 2) << c.name;
    } else {
      EXPECT_EQ(std::memcmp(v, c.values, sizeof(v)), 0) << c.name;
    }
  }
  float v[4] = {1 / 256.0f, 0, 0, 0};
  // Whole-texel offsets are still refused when the host size equals the guest size, and the factor
  // pointer may be null here.
  EXPECT_FALSE(ScaleSampleOffsets(v, 1, TextureSizes{256, 128, 256, 128}, nullptr));
}

}  // namespace
}  // namespace native_x_renderer
