// One guest texture load as the GPU runs it: the texture-load compute shaders
// read the guest bytes from views of the guest memory mirror, untile and swap
// them (and decode block-compressed data where the host cannot sample it)
// into a staging buffer, then buffer-to-texture copies fill the host
// texture's levels and slices. A job holds its own references to the staging
// buffer, the views and the texture, so it may run later on the record stage
// whatever happens to them meanwhile.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Diligent/Interfaces.h"
#include "Diligent/Object.h"
#include "rex/graphics/texture_load.h"
#include "shaders/spirv_names.h"

namespace native_x_renderer {

using TextureLoadConstants = rex::graphics::TextureLoadConstants;

// The load shaders the renderer makes pipelines of, by the SDK's load-shader
// index (which indexes the load pipelines).
inline constexpr uint32_t kTextureLoadShaders[] = {
    rex::graphics::kLoadShader8bpb,
    rex::graphics::kLoadShader16bpb,
    rex::graphics::kLoadShader32bpb,
    rex::graphics::kLoadShader64bpb,
    rex::graphics::kLoadShader128bpb,
    rex::graphics::kLoadShaderR5G5B5A1ToB5G5R5A1,
    rex::graphics::kLoadShaderR5G6B5ToRGBA8,
    rex::graphics::kLoadShaderR5G5B6ToB5G6R5WithRBGASwizzle,
    rex::graphics::kLoadShaderR4G4B4A4ToRGBA8,
    rex::graphics::kLoadShaderGBGR8ToRGB8,
    rex::graphics::kLoadShaderBGRG8ToRGB8,
    rex::graphics::kLoadShaderR10G11B11ToRGBA16,
    rex::graphics::kLoadShaderR11G11B10ToRGBA16,
    rex::graphics::kLoadShaderDXT1ToRGBA8,
    rex::graphics::kLoadShaderDXT3ToRGBA8,
    rex::graphics::kLoadShaderDXT5ToRGBA8,
    rex::graphics::kLoadShaderDXNToRG8,
    rex::graphics::kLoadShaderDXT3A,
    rex::graphics::kLoadShaderDXT5AToR8,
    rex::graphics::kLoadShaderCTX1,
    rex::graphics::kLoadShaderDepthUnorm,
    rex::graphics::kLoadShaderDepthFloat,
};

// The names the shaders' three resources are given, so the GPU layer finds
// them: the staging buffer written, the guest bytes read, the constants.
const std::vector<SpirvResourceName>& TextureLoadResourceNames();

// A compute pipeline of one load shader and its binding's three variables
// (the variables belong to the binding).
struct TextureLoadPipeline {
  Diligent::RefCntAutoPtr<Diligent::IPipelineState> pipeline;
  Diligent::RefCntAutoPtr<Diligent::IShaderResourceBinding> binding;
  Diligent::IShaderResourceVariable* dest = nullptr;
  Diligent::IShaderResourceVariable* source = nullptr;
  Diligent::IShaderResourceVariable* constants = nullptr;
};

struct TextureLoadDispatch {
  uint8_t source = 0;  // 1: the base level's view; 0: the mips' view
  TextureLoadConstants constants{};
  uint32_t groups[3] = {};
};

struct TextureLoadCopy {
  uint32_t mip_level = 0;
  uint32_t array_slice = 0;
  uint32_t box[6] = {};  // X from, X to, Y from, Y to, Z from, Z to
  uint64_t source_offset = 0;
  uint64_t row_stride = 0;
  uint64_t depth_stride = 0;
};

struct TextureLoadJob {
  const TextureLoadPipeline* pipeline = nullptr;  // borrowed; lives as long as the cache
  Diligent::RefCntAutoPtr<Diligent::IBuffer> staging;
  Diligent::RefCntAutoPtr<Diligent::IBufferView> base_view;
  Diligent::RefCntAutoPtr<Diligent::IBufferView> mips_view;
  Diligent::RefCntAutoPtr<Diligent::ITexture> texture;
  std::vector<TextureLoadDispatch> dispatches;
  std::vector<TextureLoadCopy> copies;

  // Runs the dispatches, then the copies, on a context.
  void Run(Diligent::IDeviceContext* context) const;
};

}  // namespace native_x_renderer
