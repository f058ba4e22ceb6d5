// What the application's start-up calls of the game's fixes and mods.
//
// Threads: SetOutputSize and CreateMenuBarsDialog run on the application's
// (UI) thread; everything else of the mods runs from hooks on game threads.
#pragma once
#include <cstdint>
#include <memory>

namespace rex::ui {
class ImGuiDrawer;
}  // namespace rex::ui

namespace fsvelvetine {

// Recomputes the aspect factor of the widescreen fixes from the output size in
// pixels (0 x 0 while the window reports no size). Call it after the native
// renderer's initialisation and again whenever the output is resized.
void SetOutputSize(uint32_t width, uint32_t height);

// The dialog that draws black side bars over menus, loading screens and videos
// on outputs wider than 16:9 (an ImGui dialog of the runtime's UI). It
// registers with the drawer when made and unregisters when destroyed.
class MenuBarsDialog;
struct MenuBarsDialogDeleter {
  void operator()(MenuBarsDialog* dialog) const;
};
using MenuBarsDialogPtr = std::unique_ptr<MenuBarsDialog, MenuBarsDialogDeleter>;

// A new menu-bars dialog on the runtime's ImGui drawer; null when the drawer is
// null. The application keeps it as its one dialog and resets it at tear-down.
MenuBarsDialogPtr CreateMenuBarsDialog(rex::ui::ImGuiDrawer* drawer);

// The aspect factor in force (1.0: nothing widened).
double AspectFactor();

}  // namespace fsvelvetine
