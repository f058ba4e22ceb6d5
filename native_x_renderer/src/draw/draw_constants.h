// What a draw writes into the constant buffers every game pipeline reads:
// the translator's system constants block, filled from the draw's registers,
// its primitive processing and its host viewport; and the two corrections of
// the float constants for textures the host draws larger than the game
// (a texture's size and its reciprocal, and sample offsets in texels).
//
// Pure functions over plain inputs, so the rules can be checked as tables.
// Threads: any (the draw path calls them on the renderer thread).
#pragma once
#include <cstdint>
#include <string>

#include "rex/graphics/draw_util.h"
#include "rex/graphics/primitive_processor.h"
#include "rex/graphics/register_file.h"
#include "rex/graphics/spirv_shader_translator.h"

namespace native_x_renderer {

using SystemConstants = rex::graphics::SpirvShaderTranslator::SystemConstants;

// One fetch constant's texture as the bindings describe it.
struct TextureConstants {
  uint8_t signs = 0;
  uint16_t swizzle = 0;  // 12 bits
  bool resolution_scaled = false;
};

struct SystemConstantsInput {
  const rex::graphics::RegisterFile* registers = nullptr;
  const rex::graphics::PrimitiveProcessor::ProcessingResult* processing = nullptr;
  const rex::graphics::draw_util::ViewportInfo* viewport = nullptr;
  bool polygonal = false;
  uint32_t used_texture_mask = 0;
  bool alpha_to_coverage_blend = false;  // alpha to coverage drawn as blending
  bool depth_tested_and_written = false;
  float target_scale[2] = {1.0f, 1.0f};  // the reference target's
  float render_scale[2] = {1.0f, 1.0f};
  // When the last binding set is reused, the texture members keep their values.
  bool binding_set_reused = false;
  // The 32 fetch constants' textures; read only for those in the used mask,
  // and only when the binding set is not reused.
  const TextureConstants* textures = nullptr;
};

// Rewrites the members a draw sets; the others keep their last values.
void FillSystemConstants(const SystemConstantsInput& input, SystemConstants& image);

// 2 to the power of the signed 6-bit exponent bias in bits 20-25 of a colour
// info register, as float bits.
uint32_t ColorExponentBiasBits(uint32_t color_info);

// The sizes of a texture the host draws at another size than the game.
struct TextureSizes {
  uint32_t guest_width = 0;
  uint32_t guest_height = 0;
  uint32_t host_width = 0;
  uint32_t host_height = 0;
};

// A texture-size constant (the shader scales its coordinates by it, so it
// must be the size the host draws the texture at): true, with the constant
// rewritten to the host size, when its four floats are (width, height,
// 1 / width, 1 / height) of the guest size, each within 1e-5 of the expected
// value relatively.
bool ReplaceTextureSizeConstant(float constant[4], const TextureSizes& sizes);

// A range of `count` constants (four floats each) that may hold sample
// offsets in texels of the guest texture (a filter's taps, which must stay
// the same fraction of the texture when the host draws it larger). True,
// with every value divided by the factor the host is larger by, when at
// least one is not 0 and
// each is a whole number of texels (within 0.001) of at most 8.5 across
// either dimension. `factor` gets the divisor.
bool ScaleSampleOffsets(float* values, uint32_t count, const TextureSizes& sizes, float* factor);

}  // namespace native_x_renderer
