/*
 * Takes source text through glslang's parse, link and SPIR-V generation, each step running only if
 * the one before succeeded. The shader and program objects are local to the call, so concurrent
 * calls share just the one-time initialization. A successful call leaves `log` as it was.
 */
#include "fsv/glsl.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <mutex>

namespace fsv {

std::vector<uint32_t> CompileGlsl(GlslStage stage, std::string_view source, SpirvTarget target,
                                  std::string* log) {
  // glslang's process-wide state, made once and kept for the process.
  static std::once_flag once;
  std::call_once(once, [] { glslang::InitializeProcess(); });
  const EShLanguage language = stage == GlslStage::kVertex    ? EShLangVertex
                               : stage == GlslStage::kCompute ? EShLangCompute
                                                              : EShLangFragment;
  const bool vulkan12 = target == SpirvTarget::kVulkan12;
  // setStrings keeps the pointer and expects a terminating NUL, which a string_view need not have,
  // so this copy must outlive the parse.
  const std::string text(source);
  glslang::TShader shader(language);
  const char* strings[] = {text.c_str()};
  shader.setStrings(strings, 1);
  shader.setEnvInput(glslang::EShSourceGlsl, language, glslang::EShClientVulkan, 100);
  shader.setEnvClient(glslang::EShClientVulkan,
                      vulkan12 ? glslang::EShTargetVulkan_1_2 : glslang::EShTargetVulkan_1_1);
  shader.setEnvTarget(glslang::EShTargetSpv, vulkan12 ? glslang::EShTargetSpv_1_5 : glslang::EShTargetSpv_1_3);
  const EShMessages messages = EShMessages(EShMsgSpvRules | EShMsgVulkanRules);
  glslang::TShader::ForbidIncluder includer;
  // 450 applies only to a source without its own #version; the first false keeps it from
  // overriding a stated one.
  if (!shader.parse(GetDefaultResources(), 450, ENoProfile, false, false, messages, includer)) {
    if (log) *log = shader.getInfoLog();
    return {};
  }
  // Declared after the shader so that it is destroyed first: it refers to the shader without
  // owning it.
  glslang::TProgram program;
  program.addShader(&shader);
  if (!program.link(messages)) {
    if (log) *log = std::string("link: ") + program.getInfoLog();
    return {};
  }
  std::vector<uint32_t> words;
  glslang::GlslangToSpv(*program.getIntermediate(language), words);
  return words;
}

}  // namespace fsv
