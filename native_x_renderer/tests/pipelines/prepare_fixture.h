// What the preparation's tests store: the fixture shader programs, the
// default modifications of the draw path, and 54 pipeline keys that differ
// only in state.
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Diligent/GraphicsTypes.h"
#include "rex/graphics/spirv_shader_translator.h"
#include "storage/pipeline_storage.h"
#include "../shaders/fixture_programs.h"

namespace native_x_renderer::test {

using namespace Diligent;

// The modifications the draw path asks for by default.
inline uint64_t VertexModification() {
  // Built on the first call and kept, because StateVariations asks for this value once for each of
  // its 54 pipelines.
  static const rex::graphics::SpirvShaderTranslator translator{rex::graphics::SpirvShaderTranslator::Features{}};
  return translator.GetDefaultVertexShaderModification(0);
}
inline uint64_t PixelModification() {
  static const rex::graphics::SpirvShaderTranslator translator{rex::graphics::SpirvShaderTranslator::Features{}};
  return translator.GetDefaultPixelShaderModification(0);
}

// Fields not set here keep PipelineKey's own defaults. Tests copy this key and change a field or
// two, so a change here moves all the keys derived from it.
inline PipelineKey BaseKey() {
  PipelineKey key;
  key.color_formats[0] = TEX_FORMAT_RGBA8_UNORM;
  key.color_target_count = 1;
  key.sample_count = 1;
  key.topology = PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  key.cull_mode = CULL_MODE_NONE;
  key.depth_function = COMPARISON_FUNC_ALWAYS;
  // Byte 7 of a target's blend row is the colour write mask; bytes 0 to 6, which StateVariations
  // fills, are the enable, then factors and operation for colour and for alpha.
  key.blend[0][7] = COLOR_MASK_ALL;
  return key;
}

// A null `ps` means no pixel shader and is recorded as zero in both pixel fields. `vs` has no such
// case.
inline StoredPipeline Pipeline(const char* vs, const char* ps, const PipelineKey& key) {
  StoredPipeline p;
  p.vertex_hash = HashOf(vs);
  p.vertex_modification = VertexModification();
  p.pixel_hash = ps ? HashOf(ps) : 0;
  p.pixel_modification = ps ? PixelModification() : 0;
  p.key = key;
  return p;
}

// 54 keys: three shader pairs (one without a pixel shader) under 18 states
// that leave the library parts' keys alone but for the blend.
inline std::vector<StoredPipeline> StateVariations() {
  std::vector<StoredPipeline> out;
  const std::pair<const char*, const char*> pairs[] = {{"fetching", "textured"}, {"flat", "plain"}, {"flat", nullptr}};
  // Blend changes fastest, then depth, cull and pair: 3 * 3 * 3 * 2 = 54. A key appended after
  // these has index 54, which the preparation test relies on.
  for (const auto& [vs, ps] : pairs)
    for (uint8_t cull : {CULL_MODE_NONE, CULL_MODE_FRONT, CULL_MODE_BACK})
      for (int depth = 0; depth < 3; ++depth)
        for (bool blend : {false, true}) {
          PipelineKey key = BaseKey();
          key.cull_mode = cull;
          key.front_counter_clockwise = cull == CULL_MODE_BACK;
          // Depth 0 keeps BaseKey's lack of a depth target; 1 tests and writes with LESS; 2 tests
          // with GREATER_EQUAL, writes nothing and adds a bias of 4.
          if (depth) {
            key.depth_format = TEX_FORMAT_D32_FLOAT;
            key.depth_test = 1;
            key.depth_write = depth == 1;
            key.depth_function = depth == 1 ? COMPARISON_FUNC_LESS : COMPARISON_FUNC_GREATER_EQUAL;
            key.depth_bias = depth == 2 ? 4 : 0;
          }
          if (blend) {
            uint8_t* b = key.blend[0];
            b[0] = 1;
            b[1] = BLEND_FACTOR_SRC_ALPHA;
            b[2] = BLEND_FACTOR_INV_SRC_ALPHA;
            b[3] = BLEND_OPERATION_ADD;
            b[4] = BLEND_FACTOR_ONE;
            b[5] = BLEND_FACTOR_ZERO;
            b[6] = BLEND_OPERATION_ADD;
          }
          out.push_back(Pipeline(vs, ps, key));
        }
  return out;
}

// Every program with its default translation, then `pipelines`.
inline void StoreAll(PipelineStorage& storage, const std::vector<StoredPipeline>& pipelines) {
  for (const auto& [name, program] : Programs()) {
    // The storage's type is 1 for pixel and 0 for vertex, the reverse of the kind byte in
    // Container.
    const uint8_t type = program.type == rex::graphics::ShaderType::kPixel ? 1 : 0;
    const uint64_t hash = fsv::Xxh3(program.dwords.data(), program.dwords.size() * 4);
    storage.AppendShader(type, hash, program.dwords.data(), static_cast<uint32_t>(program.dwords.size()));
    storage.AppendTranslation(type, hash, type ? PixelModification() : VertexModification());
  }
  for (const StoredPipeline& p : pipelines) storage.AppendPipeline(p);
}

}  // namespace native_x_renderer::test
