// Translation of Xenos shader microcode into SPIR-V for Vulkan.
//
// What a translated module declares (the renderer's pipelines and passes rely
// on these names, sets and bindings; the GPU layer reassigns sets and
// bindings by name):
//
// | set | binding | variable (block type)                              | contents |
// |-----|---------|----------------------------------------------------|----------|
// | 0   | 0       | "xe_uniform_system_constants" ("XeSystemConstants") | SystemConstants, 536 bytes |
// | 0   | 1       | "xe_uniform_bool_loop_constants" ("XeBoolLoopConstants") | 8 dwords of bools, 32 loop constants |
// | 0   | 2       | "xe_uniform_fetch_constants" ("XeFetchConstants")   | 32 fetch constant slots of 6 dwords |
// | 1   | 0 (vertex), 1 (pixel) | "xe_uniform_float_constants" ("XeFloatConstants") | the stage's used float constants, packed |
// | 1   | 2       | "XeSharedMemory"                                    | guest memory, uniform texel buffer of R32_UINT |
// | 2   | 0..     | vertex shader textures, then samplers               | |
// | 3   | 0..     | pixel shader textures, then samplers                | |
//
// The two stages' float constants take places of their own, so that a
// pipeline whose layout comes from its shaders keeps them apart; the other
// constant blocks hold the same data for both stages and share their places.
//
// Guest memory (vertex fetch, rectangle lists' indices) is read as 32-bit
// words through a uniform texel buffer of R32_UINT over the 512 MiB physical
// mirror: element i is the word at physical byte address 4 i. It is declared
// only by shaders that read it.
//
// The float-constant block has one member, an array of vec4 holding the
// constants the shader reads in ascending register order (all 256 when it
// indexes them dynamically). Every read of a constant block is an access
// chain with the block variable as its base followed by a load of the chain,
// and ids start above every small literal, so word-level rewriting passes can
// follow and duplicate them.
//
// Textures of a stage: the images at bindings 0 to n-1 in the order of the
// shader's texture_bindings(), named "xe_texture{fetch}_{2d|3d|cube}_{s|u}",
// then the samplers at bindings n to n+m-1 in the order of its
// sampler_bindings(), named "xe_sampler{fetch}_{mag}{min}{mip}" with one of
// "plbf" per filter and "_a0", nothing, or "_a{1 << (aniso - 1)}" for the
// anisotropic filter. 1D textures are read through 2D views (height 1);
// stacked textures through the 3D binding.
//
// Vertex shaders write the position through a gl_PerVertex block (member 0)
// and interpolator i at location i; pixel shaders read interpolator i at
// location i and write colour target i at location i.
//
// Host vertex shader types: kVertex runs the guest program once for the host
// vertex. kRectangleListAsTriangleStrip takes host vertex 4 r + k as corner k
// of rectangle r (the primitive processor's built-in indices draw corners
// 0, 1, 2 and 2, 1, 3): it runs the guest program for the rectangle's three
// guest vertices 3 r to 3 r + 2 (guest memory is then declared for their
// indices), makes corner 0 the one at the right angle, corners 1 and 2 the
// other two, and corner 3 their sum less corner 0, for every export.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "rex/graphics/shader_translator.h"

namespace rex::graphics {

class SpirvShaderTranslator : public ShaderTranslator {
 public:
  // What the device allows and how the console's arithmetic is followed.
  struct Features {
    // 0x10000 for SPIR-V 1.0, 0x10300 for 1.3, 0x10500 for 1.5 and so on.
    uint32_t spirv_version = 0x10000;
    // Recorded for the callers; guest memory is always read through a texel
    // buffer, whatever the storage-buffer limit.
    uint32_t max_storage_buffer_range = 128u << 20;
    // Multiplication as on the console: zero times anything (infinity and NaN
    // included) is zero, in mul, mad, the dot products and the scalar
    // products. Off: IEEE multiplication.
    bool multiply_zero_gives_zero = false;
    // Kills become OpDemoteToHelperInvocation (derivatives stay defined for
    // the rest of the quad); off: OpKill. Needs the device feature.
    bool demote_to_helper_invocation = false;
    // The device shades per sample: alpha to coverage on a one-sample target
    // is drawn as the console's 2x2 dither; off: alpha to coverage is ignored.
    bool sample_rate_shading = false;
  };

  // Construction switches, then the resolution scales:
  // - alpha_test: the pixel shader performs the alpha test of the system
  //   constants' flags against alpha_test_reference, and alpha to coverage
  //   where the features allow.
  // - gamma_render_targets: colour written to targets flagged as the
  //   console's gamma format is converted to its piecewise-linear gamma.
  // - depth_float24: depth the pixel shader writes is rounded to the console's
  //   24-bit float depth when the flags say the target has that format.
  // - draw_resolution_scale_x/y: whole-number scale of the host targets.
  // - render_scale_x/y: further float scale of the host targets; pixel
  //   positions are divided by both, and resolved textures at the render
  //   scale are addressed by it.
  // - render_scale_from_constants: take those scales from each draw's system
  //   constants (pixel_position_scale_reciprocal, texture_resolution_scale)
  //   instead.
  SpirvShaderTranslator(const Features& features, bool alpha_test = true, bool gamma_render_targets = true,
                        bool depth_float24 = false, uint32_t draw_resolution_scale_x = 1,
                        uint32_t draw_resolution_scale_y = 1, float render_scale_x = 1.0f,
                        float render_scale_y = 1.0f, bool render_scale_from_constants = false);

  const Features& features() const { return features_; }
  void set_render_scale(float x, float y) {
    render_scale_x_ = x;
    render_scale_y_ = y;
  }
  float render_scale_x() const { return render_scale_x_; }
  float render_scale_y() const { return render_scale_y_; }
  void set_render_scale_from_constants(bool on) { render_scale_from_constants_ = on; }
  bool render_scale_from_constants() const { return render_scale_from_constants_; }

  // Bit layouts of the modifications. Stored in pipeline storage files:
  // kModificationLayoutVersion changes whenever a layout does.
  static constexpr uint32_t kModificationLayoutVersion = 1;

  struct VertexShaderModification {
    uint32_t interpolator_mask = 0;     // bits 0-15: interpolators the pixel shader reads
    bool output_point_size = false;     // bit 16: write the point size
    uint32_t dynamic_register_count = 0;  // bits 17-24: register file size when addressed with aL
    uint32_t user_clip_plane_mode = 0;  // bits 30-31: PA_CL_CLIP_CNTL bits 14-15 (kept, not used)
    Shader::HostVertexShaderType host_vertex_shader_type = Shader::HostVertexShaderType::kVertex;  // bits 32-35
    // Bits 25-29 and 36-63 are zero.
    static VertexShaderModification Decode(uint64_t bits);
    uint64_t Encode() const;
  };

  struct PixelShaderModification {
    uint32_t interpolator_mask = 0;       // bits 0-15
    uint32_t centroid_mask = 0;           // bits 16-31: interpolators sampled at the centroid
    uint32_t dynamic_register_count = 0;  // bits 32-39
    // Bits 40-45: parameter generation into register param_gen_interpolator
    // (pixel position in xy; point coordinates in zw when param_gen_point).
    bool param_gen = false;
    uint32_t param_gen_interpolator = 0;
    bool param_gen_point = false;
    bool early_fragment_tests = false;    // bit 46
    // Bits 47-63 are zero.
    static PixelShaderModification Decode(uint64_t bits);
    uint64_t Encode() const;
  };

  uint64_t GetDefaultVertexShaderModification(
      uint32_t dynamic_register_count,
      Shader::HostVertexShaderType host_vertex_shader_type = Shader::HostVertexShaderType::kVertex) const override;
  uint64_t GetDefaultPixelShaderModification(uint32_t dynamic_register_count) const override;

  // The system constants block (XeSystemConstants), filled by the draw path.
  struct SystemConstants {
    uint32_t flags;
    uint32_t vertex_index_load_address;  // rectangle lists with the guest's indices
    uint32_t vertex_index_endian;
    uint32_t line_loop_closing_index;  // not read: converted loops hold their closing index
    int32_t vertex_base_index;
    uint32_t vertex_index_reset;
    uint32_t compute_memexport_vertex_count;
    float user_clip_planes[6][4];
    float ndc_scale[3];
    float point_vertex_diameter_min;
    float ndc_offset[3];
    float point_vertex_diameter_max;
    float point_constant_diameter[2];
    float point_screen_diameter_to_ndc_radius[2];
    uint32_t textures_resolution_scaled;
    uint32_t texture_swizzled_signs[8];
    uint32_t texture_swizzles[16];
    float alpha_test_reference;
    uint32_t alpha_to_mask;
    uint32_t edram_32bpp_tile_pitch_dwords_scaled;
    uint32_t edram_depth_base_dwords_scaled;
    float color_exp_bias[4];
    float edram_poly_offset_front_scale;
    float edram_poly_offset_back_scale;
    float edram_poly_offset_front_offset;
    float edram_poly_offset_back_offset;
    uint32_t edram_stencil_front[2];
    uint32_t edram_stencil_back[2];
    uint32_t edram_rt_base_dwords_scaled[4];
    uint32_t edram_rt_format_flags[4];
    float edram_rt_clamp[4][4];
    uint32_t edram_rt_keep_mask[4][2];
    uint32_t edram_rt_blend_factors_ops[4];
    float edram_blend_constant[4];
    uint32_t vertex_index_min;
    uint32_t vertex_index_max;
    float tessellation_factor_range_min;
    float tessellation_factor_range_max;
    float texture_resolution_scale[4];  // x, y, 1 / x, 1 / y
    float pixel_position_scale_reciprocal[2];
  };

  // Bits of SystemConstants::flags.
  enum SystemFlag : uint32_t {
    // The guest's indices: for the plain vertex shader the host index comes
    // from an index buffer in the guest's layout and is swapped by
    // vertex_index_endian; for rectangle lists the shader reads the guest's
    // index of each vertex at vertex_index_load_address and swaps it so. 16-bit
    // indices unless kSysFlagIndex32.
    kSysFlagVertexIndexGuestLayout = 1u << 1,
    kSysFlagIndex32 = 1u << 2,
    // A vertex whose index equals vertex_index_reset is dropped.
    kSysFlagPrimitiveReset = 1u << 3,
    kSysFlagXYDividedByW = 1u << 8,   // PA_CL_VTE_CNTL VTX_XY_FMT
    kSysFlagZDividedByW = 1u << 9,    // VTX_Z_FMT
    kSysFlagWNotReciprocal = 1u << 10,  // VTX_W0_FMT: the shader's w is 1/W
    kSysFlagPrimitivePolygonal = 1u << 11,
    kSysFlagPrimitiveLine = 1u << 12,
    kSysFlagMsaaSamplesShift = 13,    // 2 bits
    kSysFlagDepthFloat24 = 1u << 15,
    kSysFlagAlphaTestShift = 16,      // 3 bits: never, less, equal, less-equal, greater, not equal, greater-equal, always
    kSysFlagGammaTargetShift = 19,    // 4 bits, one per colour target
  };

  // Resource layout (see the table above).
  static constexpr uint32_t kSetConstants = 0;
  static constexpr uint32_t kBindingSystemConstants = 0;
  static constexpr uint32_t kBindingBoolLoopConstants = 1;
  static constexpr uint32_t kBindingFetchConstants = 2;
  static constexpr uint32_t kSetFloatConstantsAndMemory = 1;
  static constexpr uint32_t kBindingFloatConstantsVertex = 0;
  static constexpr uint32_t kBindingFloatConstantsPixel = 1;
  static constexpr uint32_t kBindingSharedMemory = 2;
  static constexpr uint32_t kSetTexturesVertex = 2;
  static constexpr uint32_t kSetTexturesPixel = 3;
  // Sizes of the constant blocks in bytes.
  static constexpr uint32_t kBoolLoopConstantsSize = 160;
  static constexpr uint32_t kFetchConstantsSize = 768;

  static std::string TextureBindingName(const TextureBinding& binding);
  static std::string SamplerBindingName(const SamplerBinding& binding);

 protected:
  bool Translate(const Shader& shader, uint64_t modification, std::vector<uint32_t>& words,
                 std::string& error) override;

 private:
  Features features_;
  bool alpha_test_;
  bool gamma_render_targets_;
  bool depth_float24_;
  uint32_t draw_resolution_scale_x_;
  uint32_t draw_resolution_scale_y_;
  float render_scale_x_;
  float render_scale_y_;
  bool render_scale_from_constants_;
};

static_assert(sizeof(SpirvShaderTranslator::SystemConstants) == 536);
static_assert(offsetof(SpirvShaderTranslator::SystemConstants, ndc_scale) == 124);
static_assert(offsetof(SpirvShaderTranslator::SystemConstants, point_vertex_diameter_min) == 136);
static_assert(offsetof(SpirvShaderTranslator::SystemConstants, ndc_offset) == 140);
static_assert(offsetof(SpirvShaderTranslator::SystemConstants, point_constant_diameter) == 156);
static_assert(offsetof(SpirvShaderTranslator::SystemConstants, textures_resolution_scaled) == 172);
static_assert(offsetof(SpirvShaderTranslator::SystemConstants, texture_swizzled_signs) == 176);
static_assert(offsetof(SpirvShaderTranslator::SystemConstants, texture_swizzles) == 208);
static_assert(offsetof(SpirvShaderTranslator::SystemConstants, alpha_test_reference) == 272);
static_assert(offsetof(SpirvShaderTranslator::SystemConstants, color_exp_bias) == 288);
static_assert(offsetof(SpirvShaderTranslator::SystemConstants, edram_blend_constant) == 480);
static_assert(offsetof(SpirvShaderTranslator::SystemConstants, vertex_index_min) == 496);
static_assert(offsetof(SpirvShaderTranslator::SystemConstants, texture_resolution_scale) == 512);
static_assert(offsetof(SpirvShaderTranslator::SystemConstants, pixel_position_scale_reciprocal) == 528);

}  // namespace rex::graphics
