// A guest shader whose translations are SPIR-V modules made by
// SpirvShaderTranslator.
#pragma once
#include "rex/graphics/shader.h"

namespace rex::graphics {

// Overrides the base shader's creation hook to supply its own translation type, leaving microcode,
// analysis results and the translation map to the base.
class SpirvShader : public Shader {
 public:
  class SpirvTranslation : public Translation {
   public:
    // Public, unlike the base constructor, because std::make_unique must reach it.
    SpirvTranslation(SpirvShader& shader, uint64_t modification) : Translation(shader, modification) {}
  };

  SpirvShader(ShaderType type, uint64_t ucode_data_hash, const uint32_t* dwords, size_t dword_count,
              std::endian source_endian = std::endian::big)
      : Shader(type, ucode_data_hash, dwords, dword_count, source_endian) {}

 protected:
  // The result starts untranslated, with no words, and holds a reference to this shader.
  std::unique_ptr<Translation> CreateTranslationInstance(uint64_t modification) override {
    return std::make_unique<SpirvTranslation>(*this, modification);
  }
};

}  // namespace rex::graphics
