// What a game's sprite hook is given before the 2D layer's motion is drawn
// for frame generation (so that generated frames move the 2D layer as it
// moves, not with the scene): one report per sprite of the frame. A game's
// renderer profile may name such a hook; it may change the positions and last
// positions it is pointed to (2 floats a vertex, the game's output pixels).
//
// Threads: called on the renderer thread, inside OverlayMotion::Draw.
#pragma once
#include <cstdint>

namespace native_x_renderer {

struct SpriteReport {
  uint64_t address = 0;
  uint32_t count = 0;
  float* positions = nullptr;
  float* last_positions = nullptr;
  bool matched = false;
};
using SpriteHook = void (*)(SpriteReport* reports, uint32_t count);

}  // namespace native_x_renderer
