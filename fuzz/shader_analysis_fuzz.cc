// Fuzz target of the shader microcode analysis and translation: the first
// byte picks the stage (bit 0: pixel), the rest is microcode in the guest's
// byte order. Every input must analyse or fail with a reason, and whatever
// analyses must translate or fail with a reason, without a fault.
// Seeds: programs made with tools/fixtures/ucode/xenos_asm.py, behind their
// stage byte.
#include <cstdint>
#include <cstring>
#include <vector>

#include "rex/graphics/spirv_shader.h"
#include "rex/graphics/spirv_shader_translator.h"
#include "rex/system/graphics_system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace rex::graphics;
  if (size < 1) return 0;
  const ShaderType type = data[0] & 1 ? ShaderType::kPixel : ShaderType::kVertex;
  std::vector<uint32_t> words((size - 1) / 4);
  if (!words.empty()) std::memcpy(words.data(), data + 1, words.size() * 4);
  SpirvShader shader(type, 0, words.data(), words.size());
  rex::string::StringBuffer buffer;
  ShaderConstantUsage usage;
  bool memexport = false;
  AnalyzeShaderConstantUsage(words.data(), words.size(), uint32_t(type), &usage, &memexport);
  if (!shader.AnalyzeUcode(buffer)) return 0;
  SpirvShaderTranslator::Features features;
  features.spirv_version = 0x10500;
  SpirvShaderTranslator translator(features);
  const uint64_t modification = type == ShaderType::kVertex
                                    ? translator.GetDefaultVertexShaderModification(64) | 0xFFFF
                                    : translator.GetDefaultPixelShaderModification(64) | 0xFFFF;
  translator.TranslateAnalyzedShader(*shader.GetOrCreateTranslation(modification));
  return 0;
}
