// The controls every launcher page is made of, drawn on the current window's
// draw list: rectangles, dashed outlines, buttons in five looks, the on/off
// switch, chips, link buttons, progress bars, the one-line text field, scroll
// areas and the controller-button glyphs. Positions and rectangles are in
// pixels; the lengths a control adds are at scale 1. UI thread only.
#pragma once
#include <imgui.h>
#include <imgui_internal.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "launcher/ui/icons.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/layout_record.h"
#include "launcher/ui/text.h"

namespace launcher::ui {

enum ButtonVariant : int32_t { kPrimary = 0, kSecondary = 1, kDanger = 2, kWarning = 3, kQuiet = 4 };

struct ButtonStyle {
  int32_t variant = kPrimary;
  TextStyle text{2, 16, 0};
  float height = 48;
  float padding = 24;
  float rounding = 12;
  int32_t icon = 0;
  float icon_size = 18;
  float icon_stroke = 2;
  bool icon_filled = false;
  bool icon_after = false;
  float gap = 8;
};

struct ButtonLook {
  Colour fill = 0, border = 0, text = 0, icon = 0;  // 0: not drawn
};
ButtonLook LookOf(int32_t variant, bool enabled, bool hovered);

void FillRect(const ImRect& rect, Colour colour, float rounding, ImDrawFlags corners = 0);
void StrokeRect(const ImRect& rect, Colour colour, float rounding, float thickness);
void DrawOutline(const ImRect& rect, Colour colour, float rounding, float dash, float gap);

// The compact button of a page's header or footer (a Reset): 34 high, its
// text semibold 14, padding 16, rounding 10.
ButtonStyle CompactButtonStyle(int32_t variant);

float ButtonWidth(const ButtonStyle& style, std::string_view label);
bool Button(std::string_view id, ImVec2 pos, const ButtonStyle& style, std::string_view label,
            bool enabled = true, float width = 0);

void DrawSwitch(ImVec2 pos, bool on, bool enabled, bool mixed, bool hovered);
bool Switch(std::string_view id, ImVec2 pos, bool& value, bool enabled = true, bool mixed = false,
            bool navigable = true);

float ChipWidth(std::string_view label);
void Chip(ImVec2 pos, std::string_view label, bool highlighted);

bool LinkButton(std::string_view id, ImVec2 pos, std::string_view label, float size);

void ProgressBar(const ImRect& rect, float fraction, Colour track, Colour fill);

bool TextField(std::string_view id, const ImRect& rect, std::string& value, size_t max_characters,
               std::string_view placeholder);
// The text-field edit rule: `text` cut at the code point number max + 1.
size_t CodePointCut(std::string_view text, size_t max_characters);

void BeginScrollArea(std::string_view id, const ImRect& rect);
void EndScrollArea();

// Controller families and the glyphs of the navigation actions' buttons.
enum ControllerFamily : int { kFamilyXbox = 0, kFamilyPlayStation = 1, kFamilyNintendo = 2, kFamilyKeyboard = 3 };
void SetControllerFamily(int family, std::string_view view_text);
int ControllerFamilyNow();
// The label a glyph shows (empty for the PlayStation symbols, drawn as icons).
std::string GlyphLabel(int button);
float ButtonGlyphWidth(int button, float height);
void DrawButtonGlyph(int button, ImVec2 pos, float height, bool on_accent);

}  // namespace launcher::ui
