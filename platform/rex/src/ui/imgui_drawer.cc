// The ImGui drawer's frames: its own Dear ImGui context, the dialogs' ImGui
// frame, and the frame's draw data handed to the immediate drawer.
#include <imgui/imgui.h>

#include <algorithm>

#include "rex/ui/imgui_dialog.h"
#include "rex/ui/immediate_drawer.h"
#include "rex/ui/ui_draw_context.h"

namespace rex::ui {

// Only the total size is checked here. Draw reinterprets the vertex array in place, so the fields
// must also agree in order and type.
static_assert(sizeof(ImDrawVert) == sizeof(ImmediateVertex), "ImGui's vertices are handed over as they are");
static_assert(sizeof(ImDrawIdx) == 2, "ImGui's indices are 16-bit");

// The presenter is remembered even when there is no immediate drawer yet; SetImmediateDrawer
// passes it on later.
void ImGuiDrawer::SetPresenter(Presenter* presenter) {
  std::lock_guard lock(draw_mutex_);
  presenter_ = presenter;
  if (immediate_drawer_) immediate_drawer_->SetPresenter(presenter);
}

void ImGuiDrawer::SetImmediateDrawer(ImmediateDrawer* drawer) {
  std::lock_guard lock(draw_mutex_);
  if (drawer == immediate_drawer_) return;
  // The order matters: the old drawer's textures go while it is still the current one, then it
  // leaves the presenter. The new drawer is told its presenter before OnEnterPresenter is called.
  DropTextures();
  if (immediate_drawer_) immediate_drawer_->OnLeavePresenter();
  immediate_drawer_ = drawer;
  if (immediate_drawer_) {
    immediate_drawer_->SetPresenter(presenter_);
    immediate_drawer_->OnEnterPresenter();
  }
}

ImmediateDrawer* ImGuiDrawer::immediate_drawer() const {
  std::lock_guard lock(draw_mutex_);
  return immediate_drawer_;
}

// Acts only if the given drawer is the current one, so a late call for a replaced drawer changes
// nothing. Unlike SetImmediateDrawer, it does not call OnLeavePresenter.
void ImGuiDrawer::DetachImmediateDrawer(ImmediateDrawer* drawer) {
  std::lock_guard lock(draw_mutex_);
  if (!drawer || drawer != immediate_drawer_) return;
  DropTextures();
  immediate_drawer_ = nullptr;
}

// Textures belong to the drawer that made them.
void ImGuiDrawer::DropTextures() {
  // Callers hold draw_mutex_. Clearing the pointer also makes the next Draw build the font texture
  // again with whichever drawer is then set.
  font_texture_.reset();
  if (imgui_) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(imgui_);
    // The font atlas would otherwise keep the address of the texture just released.
    ImGui::GetIO().Fonts->SetTexID(nullptr);
    ImGui::SetCurrentContext(previous);
  }
}

void ImGuiDrawer::DestroyImGui() {
  std::lock_guard lock(draw_mutex_);
  font_texture_.reset();
  if (imgui_) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::DestroyContext(imgui_);
    // If this context was the current one it no longer exists, so it must not be made current
    // again.
    if (previous != imgui_) ImGui::SetCurrentContext(previous);
    imgui_ = nullptr;
  }
}

void ImGuiDrawer::Draw(UIDrawContext& context) {
  // Held for the whole frame, including the dialogs' OnDraw calls, so another thread cannot swap
  // the drawer or its textures midway.
  std::lock_guard lock(draw_mutex_);
  if (!immediate_drawer_) return;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  if (!imgui_) {
    IMGUI_CHECKVERSION();
    imgui_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(imgui_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // the runtime keeps no ImGui settings file
    io.LogFilename = nullptr;
    last_frame_ = std::chrono::steady_clock::now();
  }
  ImGui::SetCurrentContext(imgui_);
  ImGuiIO& io = ImGui::GetIO();
  if (!font_texture_) {
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    font_texture_ = immediate_drawer_->CreateTexture(uint32_t(width), uint32_t(height),
                                                     ImmediateTextureFilter::kLinear, false, pixels);
    io.Fonts->SetTexID(static_cast<ImTextureID>(font_texture_.get()));
  }
  const auto now = std::chrono::steady_clock::now();
  // ImGui requires a positive time step, so frames that follow each other within 0.1 ms still
  // report 0.0001 s.
  io.DeltaTime = std::max(std::chrono::duration<float>(now - last_frame_).count(), 1e-4f);
  last_frame_ = now;
  const float width = float(context.render_target_width());
  const float height = float(context.render_target_height());
  io.DisplaySize = ImVec2(width, height);

  ImGui::NewFrame();
  // Works on a copy so that mutex_ is free during OnDraw and a dialog can add or remove dialogs
  // without upsetting the loop. One added meanwhile is first drawn in the next frame.
  std::vector<ImGuiDialog*> dialogs;
  {
    std::lock_guard dialogs_lock(mutex_);
    dialogs = dialogs_;
  }
  for (ImGuiDialog* d : dialogs) d->OnDraw(io);
  ImGui::Render();

  ImDrawData* data = ImGui::GetDrawData();
  immediate_drawer_->Begin(context, width, height);
  if (data) {
    for (int l = 0; l < data->CmdListsCount; ++l) {
      const ImDrawList* list = data->CmdLists[l];
      ImmediateDrawBatch batch;
      batch.vertices = reinterpret_cast<const ImmediateVertex*>(list->VtxBuffer.Data);
      batch.vertex_count = list->VtxBuffer.Size;
      batch.indices = list->IdxBuffer.Data;
      batch.index_count = list->IdxBuffer.Size;
      immediate_drawer_->BeginDrawBatch(batch);
      for (const ImDrawCmd& cmd : list->CmdBuffer) {
        // Such a command stands for a function call, not for triangles, and is skipped without
        // calling it.
        if (cmd.UserCallback) continue;
        ImmediateDraw draw;
        draw.primitive_type = ImmediatePrimitiveType::kTriangles;
        draw.count = cmd.ElemCount;
        draw.index_offset = cmd.IdxOffset;
        draw.base_vertex = int32_t(cmd.VtxOffset);
        draw.texture = static_cast<ImmediateTexture*>(cmd.TextureId);
        draw.scissor = true;
        // ClipRect holds left, top, right and bottom in ImGui's display space. Subtracting
        // DisplayPos makes them relative to the target: with a DisplayPos of 0,0 a left edge of 10
        // stays 10.
        draw.scissor_left = cmd.ClipRect.x - data->DisplayPos.x;
        draw.scissor_top = cmd.ClipRect.y - data->DisplayPos.y;
        draw.scissor_right = cmd.ClipRect.z - data->DisplayPos.x;
        draw.scissor_bottom = cmd.ClipRect.w - data->DisplayPos.y;
        immediate_drawer_->Draw(draw);
      }
      immediate_drawer_->EndDrawBatch();
    }
  }
  immediate_drawer_->End();
  if (previous != imgui_) ImGui::SetCurrentContext(previous);
}

}  // namespace rex::ui
