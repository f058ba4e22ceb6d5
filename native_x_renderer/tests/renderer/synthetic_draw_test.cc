// A frame with a real draw through the executor: the renderer's own draw path
// draws four coloured quadrants from guest vertices with microcode from the
// fixture assembler into a 64x64 surface; the surface is resolved, presented
// into the window (scaled ten times) and read back into guest memory for the
// game's lock. With the game's cameras widened, the view mark of its hooks
// draws at one scale on both axes; the executor's view state reaches the
// draw path's inputs.
#include <cstring>
#include <string>

#include "draw/draw_path.h"
#include "renderer/core.h"
#include "renderer/renderer.h"
#include "renderer_fixture.h"
#include "renderer_settings.h"
#include "rex/graphics/registers.h"
#include "../draw/quadrant_programs.h"
#include "ucode_test/ucode_fixture.h"
#include "fsv/xxh3.h"

namespace renderer_test {
namespace {

using namespace native_x_renderer;
namespace reg = rex::graphics::reg;

constexpr uint32_t kSize = 64;
constexpr uint32_t kVertexAddress = 0x200000;
constexpr uint32_t kTexture = 0x00400000;
constexpr float kColours[4][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}};
constexpr uint32_t kTexels[4] = {Rgba(255, 0, 0), Rgba(0, 255, 0), Rgba(0, 0, 255), Rgba(255, 255, 0)};
constexpr uint32_t kVertexCount = 24;

uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

StateTracker::Program Program(const std::string& name) {
  static const auto programs = ucode_test::Assemble(native_x_renderer::test::kQuadrantPrograms);
  StateTracker::Program p;
  p.microcode = programs.at(name).dwords;
  p.hash = fsv::Xxh3(p.microcode.data(), p.microcode.size() * 4);
  p.address = name == "vs" ? 0x300000 : 0x301000;
  return p;
}

// Quadrant q (0 top left ... 3 bottom right) as two triangles: position then
// colour, big-endian floats.
void WriteVertices(uint8_t* base) {
  for (uint32_t q = 0; q < 4; ++q) {
    const float x0 = (q % 2) ? 0.0f : -1.0f, y0 = (q / 2) ? 0.0f : 1.0f;
    const float corners[6][2] = {{x0, y0}, {x0 + 1, y0}, {x0, y0 - 1}, {x0 + 1, y0}, {x0 + 1, y0 - 1}, {x0, y0 - 1}};
    for (uint32_t v = 0; v < 6; ++v) {
      const float values[8] = {corners[v][0], corners[v][1], 0, 1, kColours[q][0], kColours[q][1], kColours[q][2],
                               kColours[q][3]};
      for (uint32_t k = 0; k < 8; ++k) {
        const uint32_t be = __builtin_bswap32(Bits(values[k]));
        std::memcpy(base + q * 6 * 32 + (v * 8 + k) * 4, &be, 4);
      }
    }
  }
}

void SetRegisters(rex::graphics::RegisterFile& r) {
  r[reg::RB_MODECONTROL] = 4;
  r[reg::RB_SURFACE_INFO] = kSize;
  r[reg::RB_COLOR_INFO] = 0;
  r[reg::RB_COLOR_MASK] = 0xF;
  r[reg::RB_BLENDCONTROL0] = 0x00010001;
  r[reg::PA_CL_VTE_CNTL] = 0x43F;
  r[reg::PA_CL_VPORT_XSCALE] = Bits(kSize / 2.0f);
  r[reg::PA_CL_VPORT_XOFFSET] = Bits(kSize / 2.0f);
  r[reg::PA_CL_VPORT_YSCALE] = Bits(-(kSize / 2.0f));
  r[reg::PA_CL_VPORT_YOFFSET] = Bits(kSize / 2.0f);
  r[reg::PA_CL_VPORT_ZSCALE] = Bits(1.0f);
  r[reg::PA_SC_WINDOW_SCISSOR_TL] = 0x80000000u;
  r[reg::PA_SC_WINDOW_SCISSOR_BR] = (kSize << 16) | kSize;
  r[reg::PA_SC_SCREEN_SCISSOR_BR] = (kSize << 16) | kSize;
  r[reg::SQ_PROGRAM_CNTL] = 2 | (1u << 8);
  r[reg::VGT_DRAW_INITIATOR] = 4 | (2u << 6) | (kVertexCount << 16);
  r[reg::VGT_MAX_VTX_INDX] = 0xFFFFFF;
  r[reg::SHADER_CONSTANT_FETCH_00_0 + 6] = kVertexAddress | 3;
  r[reg::SHADER_CONSTANT_FETCH_00_0 + 7] = ((kVertexCount * 8) << 2) | 2;
}

class SyntheticDrawTest : public RendererTest {
 protected:
  // One frame of the quadrants into `s`: cleared black, drawn, resolved and
  // presented, with `first` (when given) run before them.
  static void QuadrantsFrame(const GuestSurface& s, Command* first = nullptr) {
    const StateTracker::Program vs = Program("vs"), ps = Program("ps");
    Command clear = ClearCommand(s, 0, 0, 0);
    Command draw = DrawCommand(s);
    draw.vertex_program = &vs;
    draw.pixel_program = &ps;
    Command resolve = ResolveCommand(s, kTexture);
    Command present = PresentCommand(kTexture, kSize, kSize);
    if (first) renderer::RunCommand(*first);
    for (Command* c : {&clear, &draw, &resolve, &present}) renderer::RunCommand(*c);
  }
};

TEST_F(SyntheticDrawTest, ADrawOfTheRenderersDrawPathReachesTheWindowAndGuestMemory) {
  SetDrawPathFactory(nullptr);  // the renderer's own draw path
  ResolutionScaleSetting() = 1.0;
  FillScreenSetting() = false;
  WriteVertices(memory_.TranslatePhysical(kVertexAddress));
  std::memset(memory_.TranslatePhysical(kTexture), 0, kSize * kSize * 4);
  const bool started = StartRenderer(640, 640);
  ResolutionScaleSetting() = 0.0;
  FillScreenSetting() = true;
  ASSERT_TRUE(started);
  SetRegisters(*renderer::G().register_file);
  QuadrantsFrame(Surface(kSize, kSize));
  ASSERT_EQ(Presents(), 1);
  const WindowPicture& p = LastPicture();
  SavePicture("synthetic-draw-window", p);
  // 64x64 scaled ten times: each quadrant 320x320; sampled inside, away from
  // the bilinear edges.
  for (uint32_t q = 0; q < 4; ++q) {
    const uint32_t x = (q % 2) * 320 + 160, y = (q / 2) * 320 + 160;
    EXPECT_EQ(p.at(x, y), kTexels[q]) << "quadrant " << q;
  }

  Command read_back;
  read_back.type = kCommandReadBack;
  TextureFetch(read_back.texture_fetch, kTexture, kSize, kSize);
  read_back.sample_count_address = kTexture;
  renderer::RunCommand(read_back);
  const uint8_t* guest = memory_.TranslatePhysical(kTexture);
  WindowPicture g;
  g.width = g.height = kSize;
  g.texels.resize(kSize * kSize);
  std::memcpy(g.texels.data(), guest, kSize * kSize * 4);
  SavePicture("synthetic-draw-read-back", g);
  for (uint32_t q = 0; q < 4; ++q) {
    const uint32_t x = (q % 2) * 32 + 16, y = (q / 2) * 32 + 16;
    EXPECT_EQ(g.at(x, y), kTexels[q]) << "quadrant " << q << " in guest memory";
  }
}

// A window twice as wide as the game's 16:9 output, filled: the render scale
// is (2, 1) and the game's cameras are widened twice. A draw under the hooks'
// mark keeps the smaller scale on both axes, centred: the 64x64 quadrants
// cover the middle half of the 128x64 target, black on either side.
TEST_F(SyntheticDrawTest, UnderTheHooksMarkAWidenedTargetIsDrawnAtOneScaleOnBothAxes) {
  SetDrawPathFactory(nullptr);
  ResolutionScaleSetting() = 1.0;
  WriteVertices(memory_.TranslatePhysical(kVertexAddress));
  const bool started = StartRenderer(1280, 360);
  ResolutionScaleSetting() = 0.0;
  ASSERT_TRUE(started);
  ASSERT_EQ(renderer::CameraWidening(), 2.0);
  SetRegisters(*renderer::G().register_file);
  struct Case {
    const char* name;
    uint8_t mark;
    uint32_t left, middle_left, right;  // at x = 300, 550 and 950 of the window, the top half
  };
  // The 128x64 picture is letterboxed to 720x360 at x = 280.
  const Case cases[] = {
      {"the mark on", 1, Rgba(0, 0, 0), kTexels[0], Rgba(0, 0, 0)},
      {"the mark off", 0, kTexels[0], kTexels[0], kTexels[1]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Command mark;
    mark.type = kCommandJitterAllDraws;
    mark.type_flag = c.mark;
    QuadrantsFrame(Surface(kSize, kSize), &mark);
    const WindowPicture& p = LastPicture();
    SavePicture(std::string("hooks-mark-") + (c.mark ? "on" : "off"), p);
    EXPECT_EQ(p.at(300, 90), c.left);
    EXPECT_EQ(p.at(550, 90), c.middle_left);
    EXPECT_EQ(p.at(950, 90), c.right);
  }
}

TEST_F(SyntheticDrawTest, TheExecutorsViewStateReachesTheDrawPathsInputs) {
  SetDrawPathFactory(nullptr);
  ASSERT_TRUE(StartRenderer(640, 360));
  const DrawPath* path = AdaptedDrawPath(*renderer::G().draw_path);
  ASSERT_NE(path, nullptr) << "the renderer's own draw path";
  const GuestSurface s = Surface(kSize, kSize);
  struct Case {
    const char* name;
    bool view_continues;
  };
  // The second frame of a view drawn over two frames may start at a draw that only
  // tests depth.
  for (const Case& c : {Case{"a view continued from the last frame", true}, Case{"a frame of its own", false}}) {
    SCOPED_TRACE(c.name);
    renderer::G().executor.view_continues = c.view_continues;
    Command draw = DrawCommand(s);
    renderer::RunCommand(draw);
    EXPECT_EQ(path->camera_depth_test_only, c.view_continues);
  }
}

}  // namespace
}  // namespace renderer_test
