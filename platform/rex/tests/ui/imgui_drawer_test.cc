// The runtime's ImGui drawer: one ImGui frame of its dialogs handed to the
// immediate drawer (batches, draws, the font texture), and the drawer's
// hand-over from one immediate drawer to another.
#include <gtest/gtest.h>
#include <imgui/imgui.h>

#include <vector>

#include "rex/ui/imgui_dialog.h"
#include "rex/ui/immediate_drawer.h"
#include "rex/ui/presenter.h"
#include "rex/ui/ui_draw_context.h"

namespace {

using namespace rex::ui;

// Takes the place of a real immediate drawer and keeps what it is given, so the tests can inspect
// a frame without a GPU. ImGuiDrawer::Draw runs the dialogs and passes the resulting geometry here
// between Begin and End, while RectDialog supplies one rectangle of known size. The first test
// checks that geometry; the second follows the font texture and the presenter as drawers are
// swapped. Textures count themselves in and out, which shows when ImGuiDrawer lets go of them.
struct Recorder : ImmediateDrawer {
  struct Texture : ImmediateTexture {
    Texture(uint32_t w, uint32_t h, int* alive) : ImmediateTexture(w, h), alive(alive) { ++*alive; }
    ~Texture() override { --*alive; }
    int* alive;
  };
  std::unique_ptr<ImmediateTexture> CreateTexture(uint32_t w, uint32_t h, ImmediateTextureFilter, bool,
                                                  const uint8_t* data) override {
    ++textures_made;
    EXPECT_NE(data, nullptr);
    return std::make_unique<Texture>(w, h, &textures_alive);
  }
  void Begin(UIDrawContext& c, float w, float h) override {
    ImmediateDrawer::Begin(c, w, h);
    begins.push_back({w, h});
  }
  void BeginDrawBatch(const ImmediateDrawBatch& b) override { batches.push_back(b); }
  void Draw(const ImmediateDraw& d) override { draws.push_back(d); }
  void EndDrawBatch() override {}
  void End() override {
    ImmediateDrawer::End();
    ++ends;
  }
  int textures_made = 0, textures_alive = 0, ends = 0;
  std::vector<std::pair<float, float>> begins;
  std::vector<ImmediateDrawBatch> batches;
  std::vector<ImmediateDraw> draws;
};

// Fills a rectangle on the background draw list, as the menu bars do.
struct RectDialog : ImGuiDialog {
  using ImGuiDialog::ImGuiDialog;
  // The background list belongs to no window, so the rectangle arrives without any window
  // decoration around it.
  void OnDraw(ImGuiIO& io) override {
    ++drawn;
    display = io.DisplaySize;
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(10, 20), ImVec2(110, 220), 0xFF0000FFu);
  }
  int drawn = 0;
  ImVec2 display;
};

TEST(ImGuiDrawer, HandsTheDialogsFrameToTheImmediateDrawer) {
  ImGuiDrawer drawer;
  RectDialog dialog(&drawer);
  AppUIDrawContext context(nullptr, 1280, 720);
  // The dialog is already registered but no drawer is set, so this call must return before it runs
  // any dialog.
  drawer.Draw(context);
  EXPECT_EQ(dialog.drawn, 0) << "no immediate drawer: no frame";

  Recorder recorder;
  drawer.SetImmediateDrawer(&recorder);
  drawer.Draw(context);
  // The second frame separates what happens per frame, such as Begin and End, from what happens
  // once, such as making the font atlas.
  drawer.Draw(context);
  EXPECT_EQ(dialog.drawn, 2);
  EXPECT_EQ(dialog.display.x, 1280.0f);
  ASSERT_EQ(recorder.begins.size(), 2u);
  EXPECT_EQ(recorder.begins[0], std::make_pair(1280.0f, 720.0f));
  EXPECT_EQ(recorder.ends, 2);
  EXPECT_EQ(recorder.textures_made, 1) << "the font atlas is made once";
  ASSERT_FALSE(recorder.batches.empty());
  const ImmediateDrawBatch& b = recorder.batches.back();
  // A filled rectangle without rounding is four corners and two triangles, hence 4 vertices and 6
  // indices. The corners run from the top left round to the bottom right, so vertex 2 is (110,
  // 220).
  ASSERT_EQ(b.vertex_count, 4);
  ASSERT_EQ(b.index_count, 6);
  EXPECT_EQ(b.vertices[0].x, 10.0f);
  EXPECT_EQ(b.vertices[2].y, 220.0f);
  EXPECT_EQ(b.vertices[0].color, 0xFF0000FFu);
  const ImmediateDraw& d = recorder.draws.back();
  EXPECT_EQ(d.primitive_type, ImmediatePrimitiveType::kTriangles);
  EXPECT_EQ(d.count, 6u);
  EXPECT_NE(d.texture, nullptr) << "drawn with the font atlas (its white texel)";
  EXPECT_TRUE(d.scissor);
  // The dialog sets no clip rectangle of its own, so the scissor covers the whole 1280 by 720
  // display.
  EXPECT_EQ(d.scissor_right, 1280.0f);
  EXPECT_EQ(d.scissor_bottom, 720.0f);
}

TEST(ImGuiDrawer, ChangingOrDetachingTheImmediateDrawerRemakesItsTextures) {
  ImGuiDrawer drawer;
  RectDialog dialog(&drawer);
  AppUIDrawContext context(nullptr, 640, 480);
  Recorder first, second;
  struct P : Presenter {} presenter;
  // The presenter is set while no immediate drawer is in place, so ImGuiDrawer has to remember it
  // and hand it to the drawer that comes next.
  drawer.SetPresenter(&presenter);
  drawer.SetImmediateDrawer(&first);
  EXPECT_EQ(first.presenter(), &presenter);
  drawer.Draw(context);
  EXPECT_EQ(first.textures_alive, 1);
  drawer.SetPresenter(nullptr);
  EXPECT_EQ(first.presenter(), nullptr);
  drawer.SetImmediateDrawer(&second);
  // The release happens during the swap itself, not at the next Draw.
  EXPECT_EQ(first.textures_alive, 0) << "the old drawer's font texture is released";
  drawer.Draw(context);
  EXPECT_EQ(second.textures_made, 1);
  // Detaching a drawer that was already replaced must change nothing, so a late call for the old
  // one cannot remove its successor.
  drawer.DetachImmediateDrawer(&first);
  EXPECT_EQ(drawer.immediate_drawer(), &second) << "only the drawer in place is detached";
  drawer.DetachImmediateDrawer(&second);
  EXPECT_EQ(drawer.immediate_drawer(), nullptr);
  EXPECT_EQ(second.textures_alive, 0);
  drawer.Draw(context);
  // This last Draw has no drawer to go to, so the counts stand still: one finished frame on the
  // second drawer, and two dialog runs, one for each drawer.
  EXPECT_EQ(second.ends, 1);
  EXPECT_EQ(dialog.drawn, 2);
}

}  // namespace
