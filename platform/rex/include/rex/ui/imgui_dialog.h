// Overlay dialogs drawn with Dear ImGui over the game's image.
//
// An `ImGuiDrawer` belongs to one window and keeps the dialogs that draw into
// it; the presenter calls `Draw` once per frame inside an ImGui frame. A dialog
// registers with its drawer when constructed and leaves it when destroyed, so
// owning a dialog is enough to have it drawn.
//
// Threads: dialogs are added, removed and drawn on the thread that presents
// (the UI thread or the renderer's); the list is under a lock, so adding or
// removing from another thread is safe, but a dialog must not be destroyed
// while it is being drawn.
#pragma once
#include <mutex>
#include <vector>

struct ImGuiIO;

namespace rex::ui {

class Window;
class ImGuiDialog;

class ImGuiDrawer {
 public:
  explicit ImGuiDrawer(Window* window = nullptr) : window_(window) {}
  ~ImGuiDrawer();
  ImGuiDrawer(const ImGuiDrawer&) = delete;
  ImGuiDrawer& operator=(const ImGuiDrawer&) = delete;

  Window* window() const { return window_; }

  void AddDialog(ImGuiDialog* dialog);
  void RemoveDialog(ImGuiDialog* dialog);
  size_t dialog_count() const;

  // Calls every dialog's OnDraw in the order they were added. The caller has
  // begun an ImGui frame and passes its IO.
  void Draw(ImGuiIO& io);

 private:
  Window* window_;
  mutable std::mutex mutex_;
  std::vector<ImGuiDialog*> dialogs_;
};

class ImGuiDialog {
 public:
  explicit ImGuiDialog(ImGuiDrawer* drawer) : drawer_(drawer) {
    if (drawer_) drawer_->AddDialog(this);
  }
  virtual ~ImGuiDialog() {
    if (drawer_) drawer_->RemoveDialog(this);
  }
  ImGuiDialog(const ImGuiDialog&) = delete;
  ImGuiDialog& operator=(const ImGuiDialog&) = delete;

  ImGuiDrawer* imgui_drawer() const { return drawer_; }

  // Draws the dialog for this frame.
  virtual void OnDraw(ImGuiIO& io) = 0;

 private:
  friend class ImGuiDrawer;
  ImGuiDrawer* drawer_;
};

}  // namespace rex::ui
