/*
 * Checks, strips and hashes pipeline keys, and names the shader resources that go with them.
 * SanitizeStoredKey vets a key read from disk before a pipeline is described from it, and Stored
 * gives the form without shader handles. SharedSignatureResources lists the shared places under
 * names from SignatureBindingName, while FitsResourceSignature looks for the prefixes that the two
 * Translator functions write. Nothing here keeps state between calls.
 */
#include "pipelines/pipeline_key.h"

#include <fmt/format.h>

#include "Diligent/GraphicsTypes.h"
#include "fsv/xxh3.h"

namespace native_x_renderer {

PipelineKey PipelineKey::Stored() const {
  PipelineKey copy = *this;
  copy.vertex_shader = 0;
  copy.pixel_shader = 0;
  return copy;
}

// A freshly constructed key is refused, because sample count and topology must not be zero. The
// clamp stays in the key even when a later check returns false.
bool SanitizeStoredKey(PipelineKey& key) {
  using namespace Diligent;
  if (key.color_target_count > 4) key.color_target_count = 4;
  auto in = [](uint32_t v, uint32_t first, uint32_t last) { return v >= first && v <= last; };
  for (uint16_t format : key.color_formats)
    if (format >= TEX_FORMAT_NUM_FORMATS) return false;
  if (key.depth_format >= TEX_FORMAT_NUM_FORMATS) return false;
  const uint32_t samples = key.sample_count;
  // A power of two shares no bit with the number below it: 4 & 3 is 0 and passes, 6 & 5 is 4 and
  // fails.
  if (samples == 0 || samples > 64 || (samples & (samples - 1)) != 0) return false;
  if (!in(key.topology, PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, PRIMITIVE_TOPOLOGY_LINE_STRIP_ADJ)) return false;
  if (!in(key.cull_mode, CULL_MODE_NONE, CULL_MODE_BACK)) return false;
  if (key.depth_function > COMPARISON_FUNC_ALWAYS) return false;
  if (key.depth_test && key.depth_function == COMPARISON_FUNC_UNKNOWN) return false;
  if (key.stencil_test)
    for (const uint8_t* face : {key.front_stencil, key.back_stencil}) {
      for (int i = 0; i < 3; ++i)
        if (!in(face[i], STENCIL_OP_KEEP, STENCIL_OP_DECR_WRAP)) return false;
      if (!in(face[3], COMPARISON_FUNC_NEVER, COMPARISON_FUNC_ALWAYS)) return false;
    }
  // All four targets are checked, whatever the target count. The write mask comes before the
  // enable test because it applies with blending off too.
  for (const uint8_t* blend : key.blend) {
    if (blend[7] > COLOR_MASK_ALL) return false;
    if (!blend[0]) continue;
    for (int i : {1, 2, 4, 5})
      if (!in(blend[i], BLEND_FACTOR_ZERO, BLEND_FACTOR_INV_SRC1_ALPHA)) return false;
    for (int i : {3, 6})
      if (!in(blend[i], BLEND_OPERATION_ADD, BLEND_OPERATION_MAX)) return false;
  }
  return true;
}

// Covers the reserved bytes and both handles, as operator== does, so keys that compare equal also
// hash alike.
uint64_t HashPipelineKey(const PipelineKey& key) { return fsv::Xxh3(key.bytes(), sizeof(PipelineKey)); }

std::string SignatureBindingName(uint8_t stage, bool sampler, uint32_t index) {
  return fmt::format("xe_{}_{}{}", stage == 0 ? "vs" : "ps", sampler ? 's' : 't', index);
}

std::vector<SignatureResource> SharedSignatureResources(bool binding_cache) {
  using K = SignatureResource::Kind;
  using V = SignatureResource::Variable;
  const V places = binding_cache ? V::kMutable : V::kDynamic;
  std::vector<SignatureResource> out;
  // Five buffers in each of two stages, 8 + 8 vertex places and 32 + 16 pixel places: 10 + 16 + 48
  // = 74.
  out.reserve(74);
  for (uint8_t stage = 0; stage < 2; ++stage) {
    out.push_back({"XeSharedMemory", stage, K::kBufferSrv, V::kStatic});
    out.push_back({"XeSystemConstants", stage, K::kConstantBuffer, V::kStatic});
    out.push_back({"XeFloatConstants", stage, K::kConstantBuffer, V::kMutable});
    out.push_back({"XeBoolLoopConstants", stage, K::kConstantBuffer, V::kStatic});
    out.push_back({"XeFetchConstants", stage, K::kConstantBuffer, V::kStatic});
    const uint32_t textures = stage == 0 ? kSignatureVertexTextures : kSignaturePixelTextures;
    const uint32_t samplers = stage == 0 ? kSignatureVertexSamplers : kSignaturePixelSamplers;
    for (uint32_t i = 0; i < textures; ++i)
      out.push_back({SignatureBindingName(stage, false, i), stage, K::kTextureSrv, places});
    for (uint32_t i = 0; i < samplers; ++i)
      out.push_back({SignatureBindingName(stage, true, i), stage, K::kSampler, places});
  }
  return out;
}

bool FitsResourceSignature(const std::vector<std::string>& resource_names) {
  for (const std::string& name : resource_names) {
    if (name.size() < 10) continue;
    if (name.compare(0, 10, "xe_texture") == 0 || name.compare(0, 10, "xe_sampler") == 0) return false;
  }
  return true;
}

// Binding 195 has fetch 3, dimension 2 and the signed bit, giving "xe_texture3_3d_s". Dimensions 0
// and 1 both read as "2d".
std::string TranslatorTextureName(uint32_t binding) {
  const uint32_t fetch = binding & 31u;
  const uint32_t dimension = (binding >> 5) & 3u;
  const bool is_signed = (binding >> 7) & 1u;
  const char* dim = dimension == 2 ? "3d" : dimension == 3 ? "cube" : "2d";
  return fmt::format("xe_texture{}_{}{}", fetch, dim, is_signed ? "_s" : "_u");
}

std::string TranslatorSamplerName(uint32_t binding) {
  static constexpr char kFilters[] = "plbf";
  const uint32_t fetch = binding & 31u;
  const char mag = kFilters[(binding >> 5) & 3u];
  const char min = kFilters[(binding >> 7) & 3u];
  const char mip = kFilters[(binding >> 9) & 3u];
  const uint32_t aniso = (binding >> 11) & 7u;
  // Field 0 gives "_a0", 7 gives no suffix, and the rest a power of two: 3 becomes 1 << 2, "_a4".
  // Binding 6306 as a whole gives "xe_sampler2_llp_a4".
  std::string suffix;
  if (aniso == 0) suffix = "_a0";
  else if (aniso != 7) suffix = fmt::format("_a{}", 1u << (aniso - 1));
  return fmt::format("xe_sampler{}_{}{}{}{}", fetch, mag, min, mip, suffix);
}

}  // namespace native_x_renderer
