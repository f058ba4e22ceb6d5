/*
 * Keeps the drawer's list of dialogs, as plain pointers it does not own, under mutex_.
 */
#include "rex/ui/imgui_dialog.h"

#include <algorithm>

namespace rex::ui {

ImGuiDrawer::~ImGuiDrawer() {
  {
    // Dialogs that outlive their drawer must not reach back into it.
    std::lock_guard lock(mutex_);
    for (ImGuiDialog* d : dialogs_) d->drawer_ = nullptr;
    dialogs_.clear();
  }
  // Called after mutex_ is released: this takes draw_mutex_, and Draw takes mutex_ while holding
  // draw_mutex_, so nesting them the other way round could deadlock.
  DestroyImGui();
}

void ImGuiDrawer::AddDialog(ImGuiDialog* dialog) {
  std::lock_guard lock(mutex_);
  if (std::find(dialogs_.begin(), dialogs_.end(), dialog) == dialogs_.end()) dialogs_.push_back(dialog);
}

void ImGuiDrawer::RemoveDialog(ImGuiDialog* dialog) {
  std::lock_guard lock(mutex_);
  dialogs_.erase(std::remove(dialogs_.begin(), dialogs_.end(), dialog), dialogs_.end());
}

size_t ImGuiDrawer::dialog_count() const {
  std::lock_guard lock(mutex_);
  return dialogs_.size();
}


}  // namespace rex::ui
