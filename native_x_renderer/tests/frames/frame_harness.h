// Whole frames as the game drives them: the fake guest device of the capture
// tests writes the PM4 packets the console's library would, the calls go
// through the game's wrappers into the capture, the executor and the
// renderer's own draw path, into a real window on validated lavapipe under
// Xvfb; the window's image is read back at each present and compared with
// the picture the frame must show.
//
// A frame: BeginFrame (targets, viewport and the default render states),
// clears, draws and resolves through the D3D calls, then Present, which
// resolves colour target 0 into the front buffer and presents it. The
// renderer runs on the test's thread (no renderer thread), so every command
// has run when a call returns.
//
// Pictures that differ from the expected one are written as PNG files
// (expected, got, and the difference) under the build folder's
// test-artifacts/renderer/.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "capture/fake_d3d.h"
#include "renderer_fixture.h"
#include "ucode_test/ucode_fixture.h"

namespace frames {

using Picture = renderer_test::WindowPicture;
using renderer_test::Rgba;

// One guest vertex: clip-space position, colour and texture coordinate, as
// big-endian floats in guest memory (12 dwords).
struct Vertex {
  float x = 0, y = 0, z = 0, w = 1;
  float r = 0, g = 0, b = 0, a = 1;
  float u = 0, v = 0, s = 0, t = 0;
};

// The two triangles of a rectangle in clip space ([-1, 1], y up), in one
// colour, its texture coordinates from (0, 0) at the top left to (1, 1).
std::vector<Vertex> Rectangle(float x0, float y0, float x1, float y1, const float rgba[4], float z = 0.0f);
// The rectangle of pixels [px0, px1) x [py0, py1) of a target of the frame's size.
std::vector<Vertex> PixelRectangle(uint32_t px0, uint32_t py0, uint32_t px1, uint32_t py1, const float rgba[4],
                                   float z = 0.0f);

inline constexpr float kBlue[4] = {0, 0, 1, 1};
inline constexpr float kRed[4] = {1, 0, 0, 1};
inline constexpr float kGreen[4] = {0, 1, 0, 1};
inline constexpr float kBlack[4] = {0, 0, 0, 1};

// Expected pictures.
Picture Filled(uint32_t width, uint32_t height, uint32_t rgba);
void FillRect(Picture& picture, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t rgba);
// The largest difference of one channel between two texels.
uint32_t ChannelDifference(uint32_t a, uint32_t b);

// The frame calls are public so that tables of frames can hold functions
// that draw them.
class FrameTest : public renderer_test::RendererTest {
 public:
  // The game's surfaces and the window: small, so that a frame takes
  // milliseconds on the software driver.
  static constexpr uint32_t kWidth = 128;
  static constexpr uint32_t kHeight = 96;

  // Guest texture formats (the fetch constant's format field).
  static constexpr uint32_t k_1_5_5_5 = 3;
  static constexpr uint32_t k_5_6_5 = 4;
  static constexpr uint32_t k_8_8_8_8 = 6;
  static constexpr uint32_t k_DXT1 = 18;

  // Opens the window at the surfaces' size and starts the interception and
  // the renderer with the game's profile.
  bool Start();

  // A D3D call through the wrapper at its guest address.
  void Call(uint8_t id, std::initializer_list<uint32_t> args, double f1 = 0.0);
  // Words copied into guest memory; their guest address.
  uint32_t Words(std::initializer_list<uint32_t> words);
  uint32_t FloatWords(std::initializer_list<float> values);

  // The fixture's programs: "vs" fetches position, colour and texture
  // coordinate (Vertex) from vertex fetch constant 95 and passes them on;
  // "colour" writes the colour, "texture" the texel of fetch constant 0 at
  // the texture coordinate (point sampled), "alpha" the colour with the
  // texel's alpha taken from the colour.
  const ucode_test::Program& Program(const std::string& name);
  // A guest shader object ({microcode address, dwords}) of the program.
  uint32_t Shader(const std::string& name);

  // A texture object whose fetch constant describes a 2D texture at the
  // guest physical `address` (4 KiB aligned): format, size, tiled or
  // linear, its endianness, pitch in texels.
  uint32_t TextureObject(uint32_t format, uint32_t address, uint32_t width, uint32_t height, bool tiled = false,
                         uint32_t endian = 0, uint32_t pitch = 0);
  // Physical guest memory of the device's scratch (4 KiB aligned).
  uint32_t GuestAlloc(uint32_t bytes, uint32_t alignment = 0x1000) {
    return device_->Alloc(bytes, alignment) & 0x1FFFFFFF;
  }
  uint8_t* Physical(uint32_t physical) { return memory_.TranslatePhysical(physical); }

  // The start of a frame: the command buffer rewound (the console's ring
  // wraps), colour target 0 (and the depth surface) bound, the viewport of
  // the whole surface, the programs "vs" and `pixel_program`, and the render
  // states of a plain opaque draw: no blending, no alpha test, no depth, no
  // culling.
  void BeginFrame(const std::string& pixel_program = "colour", bool with_depth = false);
  void SetPixelProgram(const std::string& name);
  // Clear of colour target 0 (and depth and stencil when asked).
  void Clear(const float rgba[4], bool depth = false, float z = 1.0f);
  // A draw of guest vertices through DrawVerticesUP (primitive 4: triangle
  // list, 6: triangle strip).
  void DrawUP(const std::vector<Vertex>& vertices, uint32_t primitive = 4);
  // An indexed draw (16-bit indices) of vertices in guest memory.
  void DrawIndexed(const std::vector<Vertex>& vertices, const std::vector<uint16_t>& indices, uint32_t primitive);
  // Fetch constant `slot` set to the texture object.
  void SetTexture(uint32_t slot, uint32_t texture_object);
  void SetRegister(uint32_t reg, uint32_t value) { device_->SetRegister(reg, value); }
  // Colour target 0 resolved into the texture object's memory.
  void Resolve(uint32_t texture_object);
  // Resolves colour target 0 into the front buffer and presents it; the
  // window's image read back before it was shown.
  const Picture& Present();

  // Compares with the expected picture: at most `tolerance` in any channel,
  // and at most `allowed` texels outside it. On a mismatch the pictures are
  // saved as "<name> expected", "<name> got" and "<name> diff".
  void ExpectPicture(const std::string& name, const Picture& got, const Picture& expected, uint32_t tolerance = 0,
                     uint32_t allowed = 0);

  using RendererTest::LastPicture;
  using RendererTest::Presents;

 protected:
  void SetUp() override;
  void TearDown() override;

  fake::Guest guest_{memory_};
  native_x_renderer::Profile profile_ = fake::GameProfile();
  std::unique_ptr<fake::Device> device_;
  uint32_t colour_surface_ = 0;
  uint32_t depth_surface_ = 0;
  uint32_t front_buffer_ = 0;  // texture object
  uint32_t front_buffer_address_ = 0;
  uint32_t frame_scratch_ = 0;  // scratch mark: what a frame allocates is given back at the next
  uint32_t stack_ = 0;
  PPCContext ctx_{};
};

// Scenes that more than one test draws, between BeginFrame and Present;
// each returns the picture it must leave.
// A blue clear with a red and a green rectangle.
Picture DrawRectangles(FrameTest& f);
// Two rectangles as one strip of 16-bit indices, restarted between them at
// the all-ones index, with back faces culled (a strip that went on through
// the reset index would turn the second rectangle's winding and cull it), on
// a blue clear.
Picture DrawRestartedStrips(FrameTest& f);

}  // namespace frames
