// The overlay on lavapipe: recorded dialog frames drawn over an image with
// their textures, scissors and blending; what is dropped (other primitives,
// draws outside their batch, empty scissors); the newest frame only; and the
// hand-shake with the UI thread through the runtime's ImGui drawer, on a
// window under Xvfb.
#include <imgui/imgui.h>

#include <cstring>

#include "overlay/overlay.h"
#include "post_fixture.h"
#include "rex/runtime.h"
#include "rex/system/kernel_state.h"
#include "rex/ui/imgui_dialog.h"
#include "rex/ui/ui_draw_context.h"
#include "rex/ui/window.h"
#include "rex/ui/windowed_app_context.h"

namespace native_x_renderer {
namespace {

using namespace Diligent;
using post_test::Near;
using post_test::Picture;
using rex::ui::ImmediateDraw;
using rex::ui::ImmediateDrawBatch;
using rex::ui::ImmediateVertex;

// 0xAABBGGRR, as the vertices carry their colour.
constexpr uint32_t kRed = 0xFF0000FFu, kHalfGreen = 0x8000FF00u, kWhite = 0xFFFFFFFFu;

// The corners run from the top left round to the bottom left, and kQuadIndices counts on that
// order for its two triangles. u and v go from 0 to 1, so a texture covers the quad exactly once.
std::vector<ImmediateVertex> Quad(float x0, float y0, float x1, float y1, uint32_t colour) {
  return {{x0, y0, 0, 0, colour}, {x1, y0, 1, 0, colour}, {x1, y1, 1, 1, colour}, {x0, y1, 0, 1, colour}};
}
const uint16_t kQuadIndices[6] = {0, 1, 2, 0, 2, 3};

class OverlayTest : public post_test::PostTest {
 protected:
  void SetUp() override {
    PostTest::SetUp();
    ASSERT_TRUE(overlay_.Initialize(device_, TEX_FORMAT_RGBA8_UNORM));
  }
  // Records one frame of quads, each its own batch and draw.
  struct QuadDraw {
    std::vector<ImmediateVertex> vertices;
    ImmediateDraw draw;
  };
  // Goes through the full order of calls: Begin, then BeginDrawBatch, Draw and EndDrawBatch for
  // each quad, then End. The batches point into `quads`, which is gone when this returns, so a
  // later DrawInto depends on the frame holding vertices and indices of its own.
  void Record(float w, float h, std::vector<QuadDraw> quads) {
    rex::ui::AppUIDrawContext context(nullptr, uint32_t(w), uint32_t(h));
    overlay_.Begin(context, w, h);
    for (QuadDraw& q : quads) {
      ImmediateDrawBatch b;
      b.vertices = q.vertices.data();
      b.vertex_count = int32_t(q.vertices.size());
      b.indices = kQuadIndices;
      b.index_count = 6;
      overlay_.BeginDrawBatch(b);
      overlay_.Draw(q.draw);
      overlay_.EndDrawBatch();
    }
    overlay_.End();
  }
  static ImmediateDraw Triangles(rex::ui::ImmediateTexture* texture = nullptr) {
    ImmediateDraw d;
    d.count = 6;
    d.texture = texture;
    return d;
  }
  // The opaque black clear gives pixels that no draw reached a known value, {0, 0, 0, 1}, which
  // the tests can compare with a tolerance of 0.
  Picture DrawInto(uint32_t w, uint32_t h) {
    auto target = MakeTarget(w, h, TEX_FORMAT_RGBA8_UNORM);
    Clear(target, 0, 0, 0, 1);
    overlay_.DrawNewest(context_, target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), w, h);
    return ReadBack(target);
  }
  Overlay overlay_;
};

TEST_F(OverlayTest, QuadsAreBlendedOverTheImageWithTheirTextures) {
  const uint8_t two[8] = {255, 0, 0, 255, 0, 0, 255, 255};  // red, blue
  auto texture = overlay_.CreateTexture(2, 1, rex::ui::ImmediateTextureFilter::kLinear, false, two);
  Record(1280, 720, {{Quad(100, 100, 200, 150, kRed), Triangles()},
                     {Quad(300, 100, 400, 150, kHalfGreen), Triangles()},
                     {Quad(500, 100, 600, 150, kWhite), Triangles(texture.get())}});
  Picture p = DrawInto(1280, 720);
  post_test::WritePng("overlay_quads", p);
  EXPECT_TRUE(Near(p.at(150, 120), {1, 0, 0, 1}, 0.004f)) << "the default texture is opaque white";
  EXPECT_TRUE(Near(p.at(99, 120), {0, 0, 0, 1}, 0.0f)) << "left of the quad";
  EXPECT_TRUE(Near(p.at(150, 151), {0, 0, 0, 1}, 0.0f)) << "below the quad (the top-left corner is (0, 0))";
  // 0x80 is 128 of 255, about 0.502, so green over black lands within 0.01 of 0.5. The expected
  // alpha of 1 also pins down that blending leaves the target opaque.
  EXPECT_TRUE(Near(p.at(350, 120), {0, 0.5f, 0, 1}, 0.01f)) << "half alpha over black";
  // Pixel 505 has its centre at u = 5.5 / 100 = 0.055, left of the first texel's centre at 0.25.
  // Linear filtering gives pure red there only with a clamped border; wrapping would mix in about
  // 39 % blue.
  EXPECT_TRUE(Near(p.at(505, 120), {1, 0, 0, 1}, 0.01f)) << "u = 0: the texture's left texel";
  EXPECT_TRUE(Near(p.at(595, 120), {0, 0, 1, 1}, 0.01f)) << "u = 1: its right texel";
  EXPECT_EQ(overlay_.draws_issued(), 3u);
  // A present without a newer frame draws the same frame again.
  Picture again = DrawInto(1280, 720);
  EXPECT_TRUE(Near(again.at(150, 120), {1, 0, 0, 1}, 0.004f));
}

TEST_F(OverlayTest, OtherPrimitivesAndDrawsOutsideTheirBatchAreDropped) {
  ImmediateDraw lines = Triangles();
  lines.primitive_type = rex::ui::ImmediatePrimitiveType::kLines;
  ImmediateDraw past_indices = Triangles();
  past_indices.index_offset = 3;  // 3 + 6 > 6
  ImmediateDraw past_vertices = Triangles();
  past_vertices.base_vertex = 1;  // index 3 + 1 reaches vertex 4 of 4
  ImmediateDraw negative = Triangles();
  negative.base_vertex = -1;
  ImmediateDraw empty = Triangles();
  empty.count = 0;
  struct Foreign : rex::ui::ImmediateTexture {
    Foreign() : ImmediateTexture(1, 1) {}
  } foreign;
  // Each of the six unwanted quads would paint the whole target red, while the last covers only
  // the top left quarter. Pixel (50, 50) therefore stays black only if none of the six gets
  // through; at (10, 10) the white quad would hide them.
  Record(64, 64, {{Quad(0, 0, 64, 64, kRed), lines},
                  {Quad(0, 0, 64, 64, kRed), past_indices},
                  {Quad(0, 0, 64, 64, kRed), past_vertices},
                  {Quad(0, 0, 64, 64, kRed), negative},
                  {Quad(0, 0, 64, 64, kRed), empty},
                  {Quad(0, 0, 64, 64, kRed), Triangles(&foreign)},
                  {Quad(0, 0, 32, 32, kWhite), Triangles()}});
  Picture p = DrawInto(64, 64);
  EXPECT_EQ(overlay_.render_frame().draws.size(), 1u) << "only the last quad's draw is kept";
  EXPECT_TRUE(Near(p.at(10, 10), {1, 1, 1, 1}, 0.0f));
  EXPECT_TRUE(Near(p.at(50, 50), {0, 0, 0, 1}, 0.0f));
}

// A 16-bit index can name vertices 0 to 65535, so the indices made up for a batch that brings none
// stop at 65536 entries, although it has 70000 vertices.
TEST_F(OverlayTest, ABatchWithoutIndicesGetsAtMost65536) {
  std::vector<ImmediateVertex> many(70000, ImmediateVertex{0, 0, 0, 0, kRed});
  rex::ui::AppUIDrawContext context(nullptr, 64, 64);
  overlay_.Begin(context, 64, 64);
  ImmediateDrawBatch b;
  b.vertices = many.data();
  b.vertex_count = 70000;
  overlay_.BeginDrawBatch(b);
  ImmediateDraw d;
  // 65535 is 3 x 21845, the largest count of whole triangles that fits in the 65536 indices.
  d.count = 65535;
  overlay_.Draw(d);
  overlay_.EndDrawBatch();
  overlay_.End();
  // The picture is not looked at, as all the vertices lie on one point. The call makes the
  // recorded frame the render frame and fills the vertex buffer, both checked below.
  DrawInto(64, 64);
  const Overlay::Frame& f = overlay_.render_frame();
  ASSERT_EQ(f.indices.size(), 65536u);
  EXPECT_EQ(f.indices.back(), 65535);
  // A vertex takes 20 bytes: four floats for position and texture coordinates, and four bytes of
  // colour. Vertices beyond the reach of the indices are kept as well.
  EXPECT_EQ(f.vertices.size(), 70000u * 20);
  EXPECT_EQ(f.draws.size(), 1u);
  EXPECT_GE(overlay_.vertex_buffer_capacity(), 70000u * 20);
}

TEST_F(OverlayTest, ScissorsScaleWithTheTargetAndEmptyOnesSkipTheDraw) {
  ImmediateDraw clipped = Triangles();
  clipped.scissor = true;
  // The target is twice the recorded size, so the four edges become 20.5, 41.5, 201 and 400.5
  // before rounding outwards. Right and bottom are exclusive: the last pixel inside is (200, 400).
  clipped.scissor_left = 10.25f;
  clipped.scissor_top = 20.75f;
  clipped.scissor_right = 100.5f;
  clipped.scissor_bottom = 200.25f;
  ImmediateDraw outside = Triangles();
  outside.scissor = true;
  outside.scissor_left = 1300;
  outside.scissor_top = 0;
  outside.scissor_right = 1400;
  outside.scissor_bottom = 720;
  Record(1280, 720, {{Quad(0, 0, 1280, 720, kRed), clipped}, {Quad(0, 0, 1280, 720, kWhite), outside}});
  // Into 2560 x 1440: left and top round down (20, 41), right and bottom up
  // (201, 401).
  Picture p = DrawInto(2560, 1440);
  // The two red cases are the first and the last pixel inside; the others lie one pixel beyond the
  // left, top, right and bottom edges.
  struct Case {
    uint32_t x, y;
    bool red;
  } cases[] = {{20, 41, true}, {19, 100, false}, {100, 40, false}, {200, 400, true}, {201, 100, false}, {100, 401, false}};
  for (const Case& c : cases)
    EXPECT_TRUE(Near(p.at(c.x, c.y), c.red ? post_test::Rgba{1, 0, 0, 1} : post_test::Rgba{0, 0, 0, 1}, 0.0f))
        << c.x << "," << c.y;
  EXPECT_EQ(overlay_.draws_issued(), 1u) << "the scissor outside the space skips its draw";
}

TEST_F(OverlayTest, OnlyTheNewestPublishedFrameIsDrawn) {
  Record(64, 64, {{Quad(0, 0, 64, 64, kRed), Triangles()}});
  Record(64, 64, {{Quad(0, 0, 64, 64, kWhite), Triangles()}});
  EXPECT_TRUE(Near(DrawInto(64, 64).at(5, 5), {1, 1, 1, 1}, 0.0f));
  // White alone would prove little, since it would also cover the red quad if both frames were
  // drawn. The count of one draw shows that the first frame was passed over.
  EXPECT_EQ(overlay_.draws_issued(), 1u);
}

// The runtime's dialogs through the ImGui drawer, on the UI thread's turns.
struct Box : rex::ui::ImGuiDialog {
  using ImGuiDialog::ImGuiDialog;
  // The background list needs no ImGui window, so this opaque green rectangle is all that appears.
  // (80, 60) is well inside it and (20, 60) is left of it.
  void OnDraw(ImGuiIO&) override {
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(40, 30), ImVec2(120, 90), 0xFF00FF00u);
  }
};

// Present and the UI thread's turn run one after the other on the test's thread, so each step can
// be checked. A Present draws the newest frame and leaves a request, the next turn answers it by
// having the drawer record into the overlay, and the Present after that shows the result.
TEST_F(OverlayTest, ThePresentAsksTheUiThreadForFramesOfTheRuntimesDialogs) {
  rex::ui::WindowedAppContext app;
  ASSERT_TRUE(app.Initialize());
  rex::ui::Window window(app, "overlay test", 320, 180);
  std::string error;
  ASSERT_TRUE(window.Open(&error)) << error << " (run under xvfb-run)";
  rex::ui::ImGuiDrawer drawer(&window);
  rex::Runtime runtime("", "", "", "", "");
  runtime.AttachWindow(&window, &drawer);
  rex::system::KernelState kernel(nullptr);
  kernel.set_runtime(&runtime);
  rex::system::SetKernelState(&kernel);
  // Made after the drawer, so that it goes first: the runtime's drawer
  // outlives the renderer's overlay.
  Overlay overlay;
  ASSERT_TRUE(overlay.Initialize(device_, TEX_FORMAT_RGBA8_UNORM));
  const uint32_t w = window.width(), h = window.height();
  ASSERT_GT(w, 0u);
  auto target = MakeTarget(w, h, TEX_FORMAT_RGBA8_UNORM);
  ITextureView* rtv = target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET);
  auto present = [&] {
    Clear(target, 0, 0, 0, 1);
    overlay.Present(context_, rtv, w, h, &window);
    return ReadBack(target);
  };
  auto ui_turn = [&] { app.ExecutePendingFunctionsFromUIThread(); };
  {
    auto box = std::make_unique<Box>(&drawer);
    EXPECT_TRUE(Near(present().at(80, 60), {0, 0, 0, 1}, 0.0f)) << "nothing before the UI thread's turn";
    EXPECT_TRUE(overlay.attached());
    EXPECT_TRUE(post_test::LoggedContaining("the SDK's dialogs (ImGui) are drawn over RizoreZAzazided's frames"));
    ui_turn();
    EXPECT_EQ(drawer.immediate_drawer(), &overlay);
    EXPECT_TRUE(overlay.dialogs_shown());
    Picture p = present();
    post_test::WritePng("overlay_imgui_dialog", p);
    EXPECT_TRUE(Near(p.at(80, 60), {0, 1, 0, 1}, 0.0f));
    EXPECT_TRUE(Near(p.at(20, 60), {0, 0, 0, 1}, 0.0f));
  }
  // With no dialog the next request clears the shown flag and nothing is drawn.
  ui_turn();
  // The request came from the last Present inside the block, and by this turn the box was already
  // destroyed.
  EXPECT_FALSE(overlay.dialogs_shown());
  EXPECT_TRUE(Near(present().at(80, 60), {0, 0, 0, 1}, 0.0f));
  // A dialog opened again shows after one round trip.
  auto box = std::make_unique<Box>(&drawer);
  // Answers the request left by the Present just above, this time with the new box open.
  ui_turn();
  EXPECT_TRUE(Near(present().at(80, 60), {0, 1, 0, 1}, 0.0f));
  box.reset();
  // The global pointer refers to the local `kernel`, so it is cleared before that object is
  // destroyed.
  rex::system::SetKernelState(nullptr);
}

TEST_F(OverlayTest, AnOverlayThatGoesAwayLeavesTheDrawer) {
  rex::ui::WindowedAppContext app;
  ASSERT_TRUE(app.Initialize());
  rex::ui::Window window(app, "overlay test", 64, 64);
  ASSERT_TRUE(window.Open());
  rex::ui::ImGuiDrawer drawer(&window);
  Box box(&drawer);
  rex::Runtime runtime("", "", "", "", "");
  runtime.AttachWindow(&window, &drawer);
  rex::system::KernelState kernel(nullptr);
  kernel.set_runtime(&runtime);
  rex::system::SetKernelState(&kernel);
  auto target = MakeTarget(64, 64, TEX_FORMAT_RGBA8_UNORM);
  {
    Overlay overlay;
    ASSERT_TRUE(overlay.Initialize(device_, TEX_FORMAT_RGBA8_UNORM));
    overlay.Present(context_, target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), 64, 64, &window);
    app.ExecutePendingFunctionsFromUIThread();
    EXPECT_EQ(drawer.immediate_drawer(), &overlay);
    // Leaves one more request queued, so that the overlay is destroyed at the end of the block
    // while the UI thread still has work for it.
    overlay.Present(context_, target->GetDefaultView(TEXTURE_VIEW_RENDER_TARGET), 64, 64, &window);
  }
  // The overlay took itself out of the drawer on destruction; otherwise the drawer would keep a
  // pointer to a dead object.
  EXPECT_EQ(drawer.immediate_drawer(), nullptr);
  app.ExecutePendingFunctionsFromUIThread();  // the queued request finds no overlay
  {
    rex::ui::AppUIDrawContext c(nullptr, 64, 64);
    drawer.Draw(c);  // nothing to draw into, and nothing touched
  }
  rex::system::SetKernelState(nullptr);
}

}  // namespace
}  // namespace native_x_renderer
