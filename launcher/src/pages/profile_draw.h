// Small drawing helpers the profile pages share (not part of the toolkit).
#pragma once
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdint>

#include "launcher/ui/text.h"
#include "launcher/ui/widgets.h"

namespace launcher::profile_draw {

inline ImDrawList* Dl() { return ImGui::GetWindowDrawList(); }
// A filled strip as thick as the scale rounded to whole pixels, white at 20/255.
inline float HairlineThickness() { return std::max(1.0f, ui::Round(ui::Scale())); }
inline void HairlineH(float x0, float x1, float y) {
  ui::FillRect(ImRect(x0, y, x1, y + HairlineThickness()), ui::colour::kHairline, 0);
}
inline void HairlineV(float x, float y0, float y1) {
  ui::FillRect(ImRect(x, y0, x + HairlineThickness(), y1), ui::colour::kHairline, 0);
}
// Text drawn with its line vertically centred on `cy`.
inline void TextCentredOn(const ui::TextStyle& st, float x, float cy, ui::Colour c, std::string_view t) {
  ui::DrawText(st, ImVec2(x, cy - ui::LineHeight(st) / 2), c, t);
}

}  // namespace launcher::profile_draw
