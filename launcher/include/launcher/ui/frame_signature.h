// A frame's picture in one number: what Dear ImGui's draw data would put on
// the screen (vertices, indices, clip rectangles, textures, the display's
// size). Two frames with the same signature show the same picture, so the
// main loop need not draw and present the second one.
#pragma once
#include <imgui.h>

#include <cstdint>

namespace launcher::ui {

uint64_t FrameSignature(const ImDrawData& data);

}  // namespace launcher::ui
