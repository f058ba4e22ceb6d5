// What the pictures-folder menu and the picture gallery share: their popup,
// the Back keys they read themselves, and the focus they hand back.
#pragma once
#include <imgui.h>
#include <imgui_internal.h>

namespace launcher {

class App;

// Begins a borderless, backgroundless popup of exactly `rect` (opened on
// its first frame). False when it is not shown: Dear ImGui closed it (a
// click outside, or its own cancel key) or it was never opened.
bool BeginHighwayPopup(const char* name, bool first, const ImRect& rect);
// Escape or the gamepad's B, read as keys.
bool HighwayBackPressed();
// Whether a focus placed now shows its ring: the last input came from a
// gamepad or one is connected.
bool ShowFocusRing(const App& app);
// Gives the focus back to the row that opened the menu or the gallery, which
// closed in this frame.
void ReturnHighwayFocus(App& app);
// Whether the menu or the gallery closed in this frame: the key that closed
// it (Enter, A) is then not also the row's.
bool HighwayPopupClosedThisFrame(const App& app);

}  // namespace launcher
