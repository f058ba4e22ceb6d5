// Overlay dialogs drawn with Dear ImGui over the game's image.
//
// An `ImGuiDrawer` belongs to one window and keeps the dialogs that draw into
// it. `Draw` runs one ImGui frame of every dialog (in the order they were
// added) and hands the frame's geometry to the immediate drawer: Begin, one
// batch per draw list with a draw per command, End. A dialog registers with
// its drawer when constructed and leaves it when destroyed, so owning a dialog
// is enough to have it drawn.
//
// Threads: Draw, SetPresenter and SetImmediateDrawer on the UI thread. The
// dialog list is under a lock, so adding or removing from another thread is
// safe, but a dialog must not be destroyed while it is being drawn.
// DetachImmediateDrawer may be called from any thread: it waits for a frame
// being drawn to end.
#pragma once
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "rex/ui/immediate_drawer.h"

struct ImGuiIO;
struct ImGuiContext;

namespace rex::ui {

class Window;
class ImGuiDialog;
class Presenter;
class UIDrawContext;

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
  bool HasDialogs() const { return dialog_count() != 0; }

  // The presenter that shows the frames (none when another owner shows them).
  void SetPresenter(Presenter* presenter);
  Presenter* presenter() const { return presenter_; }
  // Where the frames' geometry goes; its textures (the font atlas) are made
  // again when it changes.
  void SetImmediateDrawer(ImmediateDrawer* drawer);
  ImmediateDrawer* immediate_drawer() const;
  // Takes `drawer` out when it is the immediate drawer (a drawer about to be
  // destroyed calls it), after a frame being drawn with it has ended.
  void DetachImmediateDrawer(ImmediateDrawer* drawer);

  // One ImGui frame of every dialog, drawn into the immediate drawer in a
  // coordinate space of the context's render-target size. Nothing without an
  // immediate drawer.
  void Draw(UIDrawContext& context);

 private:
  void DropTextures();
  void DestroyImGui();

  Window* window_;
  mutable std::mutex mutex_;
  std::vector<ImGuiDialog*> dialogs_;
  Presenter* presenter_ = nullptr;
  // Held while a frame is drawn and while the immediate drawer changes.
  mutable std::mutex draw_mutex_;
  ImmediateDrawer* immediate_drawer_ = nullptr;
  ImGuiContext* imgui_ = nullptr;
  std::unique_ptr<ImmediateTexture> font_texture_;
  std::chrono::steady_clock::time_point last_frame_{};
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
