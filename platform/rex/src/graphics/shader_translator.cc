/*
 * Runs one translation of an analysed shader and stores the words, the error text and the outcome
 * in the translation object, replacing what an earlier run left there.
 */
#include "rex/graphics/shader_translator.h"


namespace rex::graphics {

bool ShaderTranslator::TranslateAnalyzedShader(Shader::Translation& translation) {
  translation.spirv_words_.clear();
  translation.errors_.clear();
  translation.is_valid_ = false;
  const Shader& shader = translation.shader();
  bool ok = false;
  if (!shader.is_ucode_analyzed()) {
    translation.errors_ = "the shader was not analysed";
  } else if (!shader.is_valid()) {
    translation.errors_ = "the shader's analysis failed: " + shader.analysis_error();
  } else {
    ok = Translate(shader, translation.modification(), translation.spirv_words_, translation.errors_);
    if (!ok) translation.spirv_words_.clear();
  }
  translation.is_valid_ = ok;
  // Set after a failure too, so this flag means tried and is_valid_ means succeeded.
  translation.is_translated_ = true;
  return ok;
}

}  // namespace rex::graphics
