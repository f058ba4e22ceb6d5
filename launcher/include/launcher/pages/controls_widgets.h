// The row widgets of the Controls page and its keyboard section: a row
// label, a value cell's rectangle, the binding cell (what a control is bound
// to; pulsing while it waits for a new input), a switch row, the clear
// gesture and the navigation-focus test. Lengths at scale 1, rectangles in
// window pixels. UI thread only.
#pragma once
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "launcher/ui/text.h"

namespace launcher {


struct BindingCellLook {
  std::string text;
  int icon = 0;
  ui::Colour icon_colour = ui::colour::kTextPrimary;
  bool capturing = false;
  bool placeholder = false;
  bool interactive = true;
};

void RowLabel(const ImRect& row, ui::Colour dot, std::string_view label, float right_limit, bool shaded,
              bool focused);
// The widget is Dear ImGui's navigation item and the cursor shows.
bool IsNavFocused(ImGuiID id);
ImRect ValueCellRect(const ImRect& row, float width, float right_margin);
uint32_t BindingCell(std::string_view name, const ImRect& cell, const BindingCellLook& look);
bool SwitchRow(std::string_view name, const ImRect& row, std::string_view label, bool& value, bool enabled);
// Delete or Backspace (with repeat) or the clear action while focused; a
// right click while hovered.
bool ClearGesture(uint32_t interaction);

// The binding cell's text style and the width its text may take.
ui::TextStyle BindingCellTextStyle(const BindingCellLook& look);
float BindingCellTextRoom(const ImRect& cell, const BindingCellLook& look);

}  // namespace launcher
