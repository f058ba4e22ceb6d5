// The menu-bars dialog: an overlay dialog of the runtime's UI that draws two
// black side bars outside songs when the output is wider than 16:9 and
// fsvelvetine_menu_bars is on. The application only creates, owns and deletes
// it; the runtime's drawer calls its draw every frame.
#pragma once
#include "mods/mods_api.h"
#include "rex/ui/imgui_dialog.h"

namespace fsvelvetine {

// Whether the bars are to be drawn now (factor above 1, setting on, not in a song).
bool MenuBarsWanted();

// The two bars for a display of width x height: left [0, bar) and right
// [width - bar, width), both full height. bar is 0 when nothing is drawn.
struct MenuBars {
  float bar = 0.0f;
  float left_x0 = 0.0f, left_x1 = 0.0f;
  float right_x0 = 0.0f, right_x1 = 0.0f;
  float height = 0.0f;
};
MenuBars ComputeMenuBars(float width, float height);

class MenuBarsDialog : public rex::ui::ImGuiDialog {
 public:
  explicit MenuBarsDialog(rex::ui::ImGuiDrawer* drawer);
  ~MenuBarsDialog() override;

  void OnDraw(ImGuiIO& io) override;
};

}  // namespace fsvelvetine
