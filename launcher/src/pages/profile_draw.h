// Small drawing helpers the profile pages share (not part of the toolkit).
#pragma once
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdint>

#include "launcher/ui/icons.h"
#include "launcher/ui/text.h"
#include "launcher/ui/widgets.h"

namespace launcher::profile_draw {

// #RRGGBB (and an alpha) as the toolkit's 0xAABBGGRR.
constexpr ui::Colour Rgb(uint32_t rgb, uint32_t alpha = 255) {
  return (alpha << 24) | ((rgb & 0xff) << 16) | (rgb & 0xff00) | ((rgb >> 16) & 0xff);
}
inline ImDrawList* Dl() { return ImGui::GetWindowDrawList(); }
// A filled strip as thick as the scale rounded to whole pixels, white at 20/255.
inline float HairlineThickness() { return std::max(1.0f, ui::Round(ui::Scale())); }
inline void HairlineH(float x0, float x1, float y) {
  ui::FillRect(ImRect(x0, y, x1, y + HairlineThickness()), Rgb(0xFFFFFF, 20), 0);
}
inline void HairlineV(float x, float y0, float y1) {
  ui::FillRect(ImRect(x, y0, x + HairlineThickness(), y1), Rgb(0xFFFFFF, 20), 0);
}
// Text drawn with its line vertically centred on `cy`.
inline void TextCentredOn(const ui::TextStyle& st, float x, float cy, ui::Colour c, std::string_view t) {
  ui::DrawText(st, ImVec2(x, cy - ui::LineHeight(st) / 2), c, t);
}

// An achievement's icon tile: the picture (dimmed with a lock while locked),
// or a trophy placeholder without one.
inline void DrawAchievementTile(const ImRect& r, void* texture, bool unlocked, bool secret) {
  const float s = ui::Scale();
  const float rounding = 8 * s;
  const float icon = r.GetWidth() / s * 0.45f;
  const ImVec2 c((r.Min.x + r.Max.x) / 2, (r.Min.y + r.Max.y) / 2);
  if (texture && !secret) {
    ui::DrawRoundedPicture(texture, r, rounding);
    if (!unlocked) ui::FillRect(r, Rgb(0x0D1015, 150), rounding);
  } else {
    ui::FillRect(r, Rgb(0x20262F), rounding);
    if (unlocked) ui::DrawIcon(2, ImVec2(c.x - icon * s / 2, c.y - icon * s / 2), icon, Rgb(0xA3ACB9), 1.75f, false);
  }
  if (!unlocked) ui::DrawIcon(15, ImVec2(c.x - icon * s / 2, c.y - icon * s / 2), icon, Rgb(0xA3ACB9), 1.75f, false);
}

}  // namespace launcher::profile_draw
