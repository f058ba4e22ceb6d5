/*
 * Compiles one stage of GLSL text to SPIR-V words for Vulkan 1.1 and logs the compiler's text when
 * no words come back.
 */
#include "glsl/compile_glsl.h"

#include <string>

#include "fsv/glsl.h"
#include "rex/logging.h"

namespace native_x_renderer {

std::vector<uint32_t> CompileGlsl(int stage, const char* source, const char* name) {
  const fsv::GlslStage s = stage == kGlslVertex    ? fsv::GlslStage::kVertex
                           : stage == kGlslCompute ? fsv::GlslStage::kCompute
                                                   : fsv::GlslStage::kFragment;
  std::string log;
  std::vector<uint32_t> words = fsv::CompileGlsl(s, source ? source : "", fsv::SpirvTarget::kVulkan11, &log);
  if (words.empty()) {
    // A log that starts with "link: " loses those six characters, and the message says "(link)"
    // before the text instead.
    const bool link = log.rfind("link: ", 0) == 0;
    CORE_LOG_ERROR("[native_x_renderer] GLSL {}{}: {}", name ? name : "", link ? " (link)" : "",
                   link ? log.substr(6) : log);
  }
  return words;
}

}  // namespace native_x_renderer
