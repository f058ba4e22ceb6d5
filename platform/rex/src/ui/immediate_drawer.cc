/*
 * Remembers the draw context and coordinate space for the draws between Begin and End; End clears
 * only the context pointer.
 */
#include "rex/ui/immediate_drawer.h"

#include "rex/ui/ui_draw_context.h"

namespace rex::ui {

void ImmediateDrawer::Begin(UIDrawContext& ui_draw_context, float coordinate_space_width,
                            float coordinate_space_height) {
  ui_draw_context_ = &ui_draw_context;
  coordinate_space_width_ = coordinate_space_width;
  coordinate_space_height_ = coordinate_space_height;
}

void ImmediateDrawer::End() { ui_draw_context_ = nullptr; }

}  // namespace rex::ui
