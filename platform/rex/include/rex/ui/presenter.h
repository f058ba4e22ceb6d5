// What draws a window's image. The GPU emulation has one; the native renderer
// takes the window over and hands the emulation's back when it cannot start.
#pragma once

namespace rex::ui {

class Presenter {
 public:
  virtual ~Presenter() = default;
};

}  // namespace rex::ui
