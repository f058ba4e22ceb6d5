// The draw path's settings (category "RizoreZAzazided"), registered at static
// initialisation and unregistered at exit. The draw path reads the draw log
// at every draw, alpha to coverage and the scale in constants once at its
// initialisation, and the texel offset constants the first time a draw needs
// them; the pipeline preparation reads the scale in constants at its start.
//
// Threads: the registry writes them and any thread reads them (atomics; the
// string under a lock, read as a copy).
#pragma once
#include <cstdint>
#include <string>

namespace native_x_renderer {

// native_x_renderer_draw_log: the number of draws to log (0: none).
int32_t DrawLogCount();
// native_x_renderer_alpha_to_coverage as stored ("auto", "blend", "dither" or
// any other text, which acts as "auto").
std::string AlphaToCoverageSetting();
// What the draw path takes from it: blend on surfaces the game draws with
// MSAA unless the value is "dither"; blend everywhere when it is "blend".
struct AlphaToCoverageMode {
  bool blend_on_msaa_surfaces = true;
  bool blend_always = false;
};
AlphaToCoverageMode AlphaToCoverageModeOf(const std::string& value);
// native_x_renderer_texel_offset_constants: sample offsets in texels divided
// by the factor the host draws a texture larger by.
bool TexelOffsetConstantsEnabled();
// native_x_renderer_scale_in_constants: the translated shaders read the
// render scale from each draw's constants (one translation for every scale).
bool ScaleInConstantsEnabled();

}  // namespace native_x_renderer
