#include "mods/menu_bars_dialog.h"

#include <dlfcn.h>
#include <imgui/imgui.h>

#include "mods/widescreen.h"

namespace fsvelvetine {

MenuBars ComputeMenuBars(float width, float height) {
  MenuBars bars;
  if (!MenuBarsWanted()) return bars;
  float bar = MenuBarWidth(AspectFactor(), width);
  if (bar <= 0.0f) return bars;
  bars.bar = bar;
  bars.left_x0 = 0.0f;
  bars.left_x1 = bar;
  bars.right_x0 = width - bar;
  bars.right_x1 = width;
  bars.height = height;
  return bars;
}

namespace {

// Dear ImGui lives inside the runtime, which owns its one context; the dialog
// draws through the runtime's copy rather than linking a second one (a second
// copy would have no current context). Found once by their exported names.
using BackgroundDrawListFn = ImDrawList* (*)();
using AddRectFilledFn = void (*)(ImDrawList*, const ImVec2&, const ImVec2&, ImU32, float, int);
struct RuntimeImGui {
  BackgroundDrawListFn background = nullptr;
  AddRectFilledFn add_rect_filled = nullptr;
};
const RuntimeImGui& FindRuntimeImGui() {
  static const RuntimeImGui found = [] {
    RuntimeImGui f;
    f.background = reinterpret_cast<BackgroundDrawListFn>(dlsym(RTLD_DEFAULT, "_ZN5ImGui21GetBackgroundDrawListEv"));
    f.add_rect_filled =
        reinterpret_cast<AddRectFilledFn>(dlsym(RTLD_DEFAULT, "_ZN10ImDrawList13AddRectFilledERK6ImVec2S2_jfi"));
    return f;
  }();
  return found;
}

}  // namespace

MenuBarsDialog::MenuBarsDialog(rex::ui::ImGuiDrawer* drawer) : rex::ui::ImGuiDialog(drawer) {}
MenuBarsDialog::~MenuBarsDialog() = default;

void MenuBarsDialog::OnDraw(ImGuiIO& io) {
  MenuBars bars = ComputeMenuBars(io.DisplaySize.x, io.DisplaySize.y);
  if (bars.bar <= 0.0f) return;
  const RuntimeImGui& imgui = FindRuntimeImGui();
  if (!imgui.background || !imgui.add_rect_filled) return;
  ImDrawList* list = imgui.background();
  if (!list) return;
  constexpr ImU32 kBlack = 0xFF000000u;
  imgui.add_rect_filled(list, ImVec2(bars.left_x0, 0.0f), ImVec2(bars.left_x1, bars.height), kBlack, 0.0f, 0);
  imgui.add_rect_filled(list, ImVec2(bars.right_x0, 0.0f), ImVec2(bars.right_x1, bars.height), kBlack, 0.0f, 0);
}

void MenuBarsDialogDeleter::operator()(MenuBarsDialog* dialog) const { delete dialog; }

MenuBarsDialogPtr CreateMenuBarsDialog(rex::ui::ImGuiDrawer* drawer) {
  if (!drawer) return nullptr;
  return MenuBarsDialogPtr(new MenuBarsDialog(drawer));
}

}  // namespace fsvelvetine
