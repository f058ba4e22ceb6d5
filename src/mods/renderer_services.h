// The texture choices of the native renderer that the highway-picture mod
// calls. The renderer is to define them; until it does, renderer_services.cc
// gives the least behaviour (no picture is bound).
//
// Any thread may call them.
#pragma once
#include <cstdint>
#include <filesystem>

namespace native_x_renderer {

// Binds a texture hash to a picture at a brightness (-1 automatic, 1 as it is,
// 0.1 up to 1 toward black); an empty path withdraws the choice.
void SetTextureReplacement(uint64_t texture_hash, const std::filesystem::path& image, float brightness);
// Has a picture decoded ahead at a brightness without binding it.
void PreloadTextureReplacement(const std::filesystem::path& image, float brightness);

}  // namespace native_x_renderer
