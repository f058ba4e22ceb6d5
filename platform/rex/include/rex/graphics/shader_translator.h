// The base of shader translators: turns an analysed guest shader into a host
// module for one modification (a 64-bit key of the host state the module is
// made for). Each translator object is used by one thread at a time; several
// translators may translate translations of the same shader at once.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "rex/graphics/shader.h"

namespace rex::graphics {

class ShaderTranslator {
 public:
  virtual ~ShaderTranslator() = default;

  // The modification a draw starts from before it sets its own fields.
  virtual uint64_t GetDefaultVertexShaderModification(
      uint32_t dynamic_register_count,
      Shader::HostVertexShaderType host_vertex_shader_type = Shader::HostVertexShaderType::kVertex) const = 0;
  virtual uint64_t GetDefaultPixelShaderModification(uint32_t dynamic_register_count) const = 0;

  // Translates the translation's shader (analysed, valid) for its
  // modification. True when the module was made: then the translation is
  // valid and holds its words. False with the reason in the translation's
  // errors(): the shader was not analysed or is invalid, or the modification
  // asks for what this translator does not make. Never throws for a bad
  // shader; a translation is marked translated either way.
  bool TranslateAnalyzedShader(Shader::Translation& translation);

 protected:
  virtual bool Translate(const Shader& shader, uint64_t modification, std::vector<uint32_t>& words,
                         std::string& error) = 0;
};

}  // namespace rex::graphics
