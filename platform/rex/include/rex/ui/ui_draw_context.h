// What a frame of the UI is drawn for: the presenter (or none) and the size
// of the image it is drawn into.
#pragma once
#include <cstdint>

namespace rex::ui {

class Presenter;

class UIDrawContext {
 public:
  UIDrawContext(Presenter* presenter, uint32_t render_target_width, uint32_t render_target_height)
      : presenter_(presenter), render_target_width_(render_target_width), render_target_height_(render_target_height) {}
  virtual ~UIDrawContext() = default;

  Presenter* presenter() const { return presenter_; }
  uint32_t render_target_width() const { return render_target_width_; }
  uint32_t render_target_height() const { return render_target_height_; }

 private:
  Presenter* presenter_;
  uint32_t render_target_width_;
  uint32_t render_target_height_;
};

// The context of the application's own UI frames.
class AppUIDrawContext : public UIDrawContext {
 public:
  using UIDrawContext::UIDrawContext;
};

}  // namespace rex::ui
