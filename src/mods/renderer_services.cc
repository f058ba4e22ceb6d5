// Least behaviour of the renderer's texture choices while the renderer does not
// provide them: nothing is bound, so the game's own textures stay.
#include "mods/renderer_services.h"

namespace native_x_renderer {

void SetTextureReplacement(uint64_t, const std::filesystem::path&, float) {}
void PreloadTextureReplacement(const std::filesystem::path&, float) {}

}  // namespace native_x_renderer
