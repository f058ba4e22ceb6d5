// The motion of the game's 2D layer (sprites, text, menus drawn after the
// main view's upscale point) for frame generation. The upscaler's camera
// motion vectors do not cover that layer, so each of its draws is recorded
// as a sprite with its screen positions, matched with the same sprite of the
// last frame by key and nearest centroid, and, before the frame generator's
// prepare pass, the matched sprites' motion is drawn into the frame
// generation's motion vectors and the sprites are marked at the near plane
// in its depth.
//
// Positions are pixels of the game's output size, x to the right, y down.
//
// Threads: the renderer thread only (Track during draw execution, Draw and
// Reset at the present with the immediate context).
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "Diligent/Interfaces.h"
#include "overlay_motion/sprite_report.h"

namespace rex::memory {
class Memory;
}

namespace native_x_renderer {

class OverlayMotion {
 public:
  // Primitive types taken (the low 6 bits of the guest's primitive word).
  static constexpr uint32_t kTriangleList = 4;
  static constexpr uint32_t kQuadList = 13;
  // A sprite matches one of the last frame whose centroid lies nearer than
  // this (64 pixels, squared).
  static constexpr float kMatchDistanceSquared = 4096.0f;
  static constexpr uint64_t kMinVertexBufferBytes = 65536;

  struct Sprite {
    uint64_t key = 0;
    uint64_t address = 0;  // guest address of the draw's vertex data
    uint32_t primitive = 0;
    uint32_t first = 0;  // index of its first float in the frame's positions
    uint32_t count = 0;  // vertices
    float centroid_x = 0, centroid_y = 0;
    bool matched = false;
  };

  struct Frame {
    std::vector<Sprite> sprites;
    std::vector<float> positions;       // x, y per vertex
    std::vector<float> last_positions;  // where each vertex was in the last frame
    // The sprites by key: (key, sprite index) pairs, sorted by key and then
    // by index when the frame becomes the last one, so that a key's sprites
    // are found by a binary search in the order they were tracked. A sorted
    // table keeps its storage from frame to frame, where a hash map's nodes
    // would be allocated again for every sprite of every frame.
    std::vector<std::pair<uint64_t, uint32_t>> by_key;
    void Clear();
  };

  // What the game's sprite hook is given (sprite_report.h).
  using SpriteReport = native_x_renderer::SpriteReport;
  using SpriteHook = native_x_renderer::SpriteHook;

  struct Counters {
    uint32_t tracked = 0;
    uint32_t matched = 0;
  };

  OverlayMotion() = default;
  OverlayMotion(const OverlayMotion&) = delete;
  OverlayMotion& operator=(const OverlayMotion&) = delete;

  // Records one draw of the 2D layer in the current frame: `positions` holds
  // x and y of each of its `count` vertices. Only whole triangle lists and
  // quad lists are taken.
  void Track(uint64_t key, uint64_t address, uint32_t primitive, const float* positions, uint32_t count);

  // Draws the current frame's sprite motion into `motion` (RG16_FLOAT) and
  // their near-plane mark into `depth` (R32_FLOAT); `width` and `height` are
  // the game's output size. Then the other frame becomes current, empty. True
  // when something was drawn.
  bool Draw(Diligent::IRenderDevice* device, Diligent::IDeviceContext* context, Diligent::ITexture* motion,
            Diligent::ITexture* depth, uint32_t width, uint32_t height, SpriteHook hook);

  // Drops every tracked sprite of both frames, so nothing matches across a
  // present without frame-generation inputs.
  void Reset();

  Counters TakeCounters();
  const Frame& current() const { return frames_[current_]; }
  const Frame& last() const { return frames_[current_ ^ 1]; }
  bool failed() const { return failed_; }
  // The motion pass's vertices of the last Draw that built them (4 floats a
  // vertex: x, y, motion x, motion y in the game's pixels); empty again
  // after Draw returns.
  size_t vertex_buffer_bytes() const { return vertex_buffer_bytes_; }

  // Builds the motion pass's vertices of a frame: (x, y, last x - x,
  // last y - y) per vertex, quads split into the triangles 0, 1, 2 and 0, 2, 3.
  static void BuildVertices(const Frame& frame, std::vector<float>& out);

 private:
  bool MakePass(Diligent::IRenderDevice* device);

  Frame frames_[2];
  uint32_t current_ = 0;
  std::vector<SpriteReport> reports_;
  std::vector<float> vertices_;
  Diligent::RefCntAutoPtr<Diligent::IPipelineState> pipeline_;
  Diligent::RefCntAutoPtr<Diligent::IShaderResourceBinding> binding_;
  Diligent::RefCntAutoPtr<Diligent::IBuffer> vertex_buffer_;
  uint64_t vertex_buffer_bytes_ = 0;
  bool failed_ = false;
  Counters counters_;
};

// Reads the screen positions of a draw's vertices from guest memory: the
// first two big-endian 32-bit words of each vertex, `stride` bytes apart, as
// floats. False (and `out` empty) when the stride is below 8 bytes or the
// vertices reach outside guest memory.
bool ReadSpritePositions(const rex::memory::Memory& memory, uint32_t address, uint32_t stride, uint32_t count,
                         std::vector<float>& out);

}  // namespace native_x_renderer
