// The scrolling list of setting rows of the Settings and Mods pages: which
// row holds the focus (keyboard, gamepad, or the mouse after a short rest),
// the rows growing into their focused look and back, the value side of each
// kind of row, the stepping arrows, the note box, and the redraw deadline
// that keeps frames coming while anything of it moves. UI thread only.
#pragma once
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "launcher/pages/settings_rows.h"

namespace launcher {

class App;
class PageShell;
struct SettingsPageState;

// The eased animation value of a row: 4t³ up to a half, then the mirror.
float EaseRow(float t);

// One circular stepping arrow of a choice row; never a navigation target.
bool ArrowButton(std::string_view name, ImVec2 pos, bool left, bool active);

// Draws the rows of sub-page `sub` inside the scroll area "##settings_rows"
// of `area`, the rows `width` wide; sets the state's changed flag when a row
// changed its choice.
void DrawSettingsRows(App& app, PageShell& shell, SettingsPageState& state, std::vector<SettingsRow>& rows,
                      int32_t sub, const ImRect& area, float width);

}  // namespace launcher
