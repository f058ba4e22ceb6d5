#include "glsl/compile_glsl.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <mutex>
#include <string>

#include "rex/logging.h"

namespace native_x_renderer {

std::vector<uint32_t> CompileGlsl(int stage, const char* source, const char* name) {
  // glslang's process-wide state, made once and kept for the process.
  static std::once_flag once;
  std::call_once(once, [] { glslang::InitializeProcess(); });
  if (!name) name = "";
  EShLanguage language = stage == kGlslVertex ? EShLangVertex : stage == kGlslCompute ? EShLangCompute : EShLangFragment;
  const std::string text = source ? source : "";
  glslang::TShader shader(language);
  const char* strings[] = {text.c_str()};
  shader.setStrings(strings, 1);
  shader.setEnvInput(glslang::EShSourceGlsl, language, glslang::EShClientVulkan, 100);
  shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_1);
  shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_3);
  const EShMessages messages = EShMessages(EShMsgSpvRules | EShMsgVulkanRules);
  glslang::TShader::ForbidIncluder includer;
  if (!shader.parse(GetDefaultResources(), 450, ENoProfile, false, false, messages, includer)) {
    CORE_LOG_ERROR("[native_x_renderer] GLSL {}: {}", name, shader.getInfoLog());
    return {};
  }
  glslang::TProgram program;
  program.addShader(&shader);
  if (!program.link(messages)) {
    CORE_LOG_ERROR("[native_x_renderer] GLSL {} (link): {}", name, program.getInfoLog());
    return {};
  }
  std::vector<uint32_t> words;
  glslang::GlslangToSpv(*program.getIntermediate(language), words);
  return words;
}

}  // namespace native_x_renderer
