// The Controls page's row widgets.
#include "launcher/pages/controls_widgets.h"

#include <cmath>

#include "launcher/ui/icons.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/widgets.h"

namespace launcher {
namespace {

// Draws the rows and binding cells of the Controls page and reports what the player did with them.
// SwitchRow and BindingCell pass their rectangle to ui::Interact and draw from the bit mask it
// returns; SwitchRow lays its label out through RowLabel. BindingCell gives the mask back to its
// caller, and ClearGesture can then read a request to clear from such a mask. Nothing is stored
// here between frames: the look, the value and the rectangles come from the caller each time.
constexpr int kKeyDelete = 76;     // SDL_SCANCODE_DELETE
constexpr int kKeyBackspace = 42;  // SDL_SCANCODE_BACKSPACE

float S(float v) { return ui::Scaled(v); }

}  // namespace

void RowLabel(const ImRect& row, ui::Colour dot, std::string_view label, float right_limit, bool shaded,
              bool focused) {
  if (focused) {
    ui::FocusRing(row, 12);
  } else {
    if (shaded) ui::FillRect(row, ui::WithAlpha(ui::colour::kAccent, 0.08f), 12);
    // The hairline is a whole number of pixels and never vanishes: scale 1.5 gives 2, scale 0.4
    // rounds to 0 and is raised to 1.
    const float line = std::max(1.0f, std::floor(ui::Scale() + 0.5f));
    ui::FillRect(ImRect(row.Min.x, row.Max.y - line, row.Max.x, row.Max.y), ui::colour::kHairline, 0);
  }
  const float mid = (row.Min.y + row.Max.y) / 2;
  if (dot != 0)
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(row.Min.x + S(22), mid), S(6), dot, 24);
  const ui::TextStyle style{focused ? 2 : 1, 17, 0};
  const float left = row.Min.x + S(44);
  const std::string shown = ui::EllipsizeText(style, label, right_limit - left);
  ui::DrawText(style, ImVec2(left, mid - ui::LineHeight(style) / 2), focused ? ui::colour::kTextPrimary : ui::colour::kTextSecondary,
               shown);
}

// ImGui keeps NavId at 0 while nothing has the focus, so an id of 0 must not count as a match.
bool IsNavFocused(ImGuiID id) { return id != 0 && GImGui->NavId == id && ui::compat::NavCursorVisible(); }

ImRect ValueCellRect(const ImRect& row, float width, float right_margin) {
  const float right = row.Max.x - S(right_margin);
  const float mid = (row.Min.y + row.Max.y) / 2;
  return ImRect(right - S(width), mid - S(16), right, mid + S(16));
}

ui::TextStyle BindingCellTextStyle(const BindingCellLook& look) {
  // An empty slot uses the lighter style until capturing starts. Text measured outside BindingCell
  // needs this same style to match what is drawn.
  return ui::TextStyle{look.placeholder && !look.capturing ? 1 : 2, 15, 0};
}

// Gives the pixels left for text after 14 of padding on each side and the icon. At scale 1 a cell
// 160 wide with icon and text leaves 160 - 28 - 22 = 110.
float BindingCellTextRoom(const ImRect& cell, const BindingCellLook& look) {
  float room = cell.GetWidth() - S(28);
  if (look.icon != 0) room -= S(16) + (look.text.empty() ? 0 : S(6));
  return room;
}

uint32_t BindingCell(std::string_view name, const ImRect& cell, const BindingCellLook& look) {
  const uint32_t st = ui::Interact(name, cell, look.interactive);
  const bool hovered = (st & ui::kHovered) != 0;
  ui::Colour text_colour;
  if (look.capturing) {
    const double t = ImGui::GetTime();
    // The cosine runs through one cycle a second and moves alpha between 0.45 and 1.0.
    const float alpha = static_cast<float>(0.725 + 0.275 * std::cos(2 * 3.14159265358979 * t));
    ui::FillRect(cell, ui::WithAlpha(ui::colour::kAccent, alpha), 8);
    text_colour = ui::WithAlpha(ui::colour::kOnAccent, alpha);
  } else if (look.placeholder) {
    ui::DrawOutline(cell, hovered ? ui::colour::kTextMuted : ui::colour::kBorder, 8, 4, 3);
    text_colour = ui::colour::kTextMuted;
  } else {
    ui::Colour fill = ui::colour::kRaised;
    if (hovered && look.interactive) fill = ui::Lighten(fill);
    ui::FillRect(cell, fill, 8);
    ui::StrokeRect(cell, (st & ui::kFocused) ? ui::colour::kTextMuted : ui::colour::kFieldBorder, 8, 1);
    text_colour = look.interactive ? ui::colour::kTextPrimary : ui::colour::kTextTertiary;
  }
  const ui::TextStyle style = BindingCellTextStyle(look);
  const std::string text = ui::EllipsizeText(style, look.text, BindingCellTextRoom(cell, look));
  const float text_w = text.empty() ? 0 : ui::MeasureText(style, text).x;
  const float icon_w = look.icon != 0 ? S(16) : 0;
  const float gap = look.icon != 0 && !text.empty() ? S(6) : 0;
  const float mid = (cell.Min.y + cell.Max.y) / 2;
  // Text, gap and icon are centred as one group: 60 + 6 + 16 is 82 wide, so it starts 41 left of
  // the centre.
  const float left = (cell.Min.x + cell.Max.x) / 2 - (text_w + gap + icon_w) / 2;
  if (!text.empty()) ui::DrawText(style, ImVec2(left, mid - ui::LineHeight(style) / 2), text_colour, text);
  if (look.icon != 0) {
    const ui::Colour c = look.interactive && !look.capturing ? look.icon_colour : text_colour;
    ui::DrawIcon(look.icon, ImVec2(left + text_w + gap, mid - S(8)), 16, c, 2, false);
  }
  return st;
}

bool SwitchRow(std::string_view name, const ImRect& row, std::string_view label, bool& value, bool enabled) {
  const uint32_t st = ui::Interact(name, row, enabled);
  const bool focus = (st & ui::kFocused) != 0;
  const bool hovered = (st & ui::kHovered) != 0;
  const bool pressed = (st & ui::kPressed) != 0;
  if (hovered && !focus) ui::FillRect(row, ui::WithAlpha(ui::colour::kWhite, 0.03f), 12);
  const float mid = (row.Min.y + row.Max.y) / 2;
  const ImVec2 sw(row.Max.x - S(16) - S(52), mid - S(15));
  RowLabel(row, 0, label, sw.x - S(16), false, focus);
  // The value flips before the switch is drawn, so the new position shows in the frame of the
  // press.
  if (pressed) value = !value;
  ui::DrawSwitch(sw, value, enabled, false, hovered);
  return pressed;
}

// A focused control answers to Delete, Backspace or the X action and returns before the mouse
// test; the right click counts for one that is hovered without focus. Holding a key repeats the
// gesture, as the second argument allows.
bool ClearGesture(uint32_t interaction) {
  if (interaction & ui::kFocused) {
    if (ImGui::IsKeyPressed(kKeyDelete, true) || ImGui::IsKeyPressed(kKeyBackspace, true)) return true;
    if (ui::ShortcutPressed(ui::kActionX)) return true;
    return false;
  }
  return (interaction & ui::kHovered) && ImGui::IsMouseClicked(ImGuiMouseButton_Right);
}

}  // namespace launcher
