// The pipeline key's bytes that the draw's registers decide: culling, front
// face, wireframe, depth clip, the depth and stencil tests, the depth biases
// and each colour slot's blending. The host draw fills the rest (shaders,
// targets, topology) and calls this once per draw on the renderer thread.
#pragma once
#include <cstdint>

#include "pipelines/pipeline_key.h"
#include "rex/graphics/register_file.h"

namespace native_x_renderer {

// What the key depends on besides the registers.
struct KeyFillInputs {
  bool polygonal = false;
  // A depth target is used: the depth and stencil bytes are filled only then.
  bool depth_target = false;
  // The SDK's normalized RB_DEPTHCONTROL and colour mask (the bits of slots
  // without a target cleared).
  uint32_t depth_control = 0;
  uint32_t color_mask = 0;
  // Device features: polygons drawn as lines, depth clamping.
  bool wireframe_fill = false;
  bool depth_clamp = false;
  // The larger of the reference target's two scale factors (the first colour
  // slot used, else the depth target).
  float reference_scale = 1.0f;
};

// Fills those bytes of `key`; returns the stencil reference-and-mask register
// the draw uses (its bits 0-7 are the stencil reference), 0 without stencil.
uint32_t FillKeyFromRegisters(const rex::graphics::RegisterFile& regs, const KeyFillInputs& in, PipelineKey& key);

// The blend bytes of one colour slot of a pipeline key from its
// RB_BLENDCONTROL register and write mask: all factor and operation bytes 0
// when the register asks for plain replacement.
void FillBlendSlot(uint32_t blend_control, uint8_t write_mask, uint8_t slot[8]);

}  // namespace native_x_renderer
