// What the pictures-folder menu and the picture gallery share: their popup,
// the Back keys they read themselves, and the focus they hand back.
#pragma once
#include <imgui.h>
#include <imgui_internal.h>

namespace launcher {

class App;

// Begins a borderless, backgroundless modal popup over `rect` (opened on
// its first frame). Dear ImGui's own cancel never closes a modal popup, so
// the menu and the gallery decide themselves when Escape or B closes them
// (never on their first frame); a click outside closes them as it closes a
// plain popup. False when the popup is not shown.
bool BeginHighwayPopup(const char* name, bool first, const ImRect& rect);
// Escape or the gamepad's B, read as keys.
bool HighwayBackPressed();
// A click this frame outside `rect`.
bool ClickedOutside(const ImRect& rect);
// Whether a focus placed now shows its ring: the last input came from a
// gamepad or one is connected.
bool ShowFocusRing(const App& app);
// Gives the focus back to the row that opened the menu or the gallery.
void ReturnHighwayFocus(App& app);

}  // namespace launcher
