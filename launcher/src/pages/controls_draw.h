// What the Controls page's sections share while they draw one frame.
#pragma once
#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/app.h"
#include "launcher/pages/controls_page.h"
#include "launcher/pages/controls_widgets.h"
#include "launcher/pages/page_shell.h"

namespace launcher::controls {

struct Frame {
  App& app;
  PageShell& shell;
  ControlsPageState& st;
};

// A row the keyboard or gamepad can reach: the page's first row when none is
// yet, and a pair at the end of the row list.
void RegisterRow(ControlsPageState& st, ImGuiID first, ImGuiID second);

// The sections of the mapping area; each returns the height it used.
float ControllerMappingSection(Frame& f, ImVec2 pos, float width, JoystickId id, int gamepad_type,
                               int joystick_type);
float CalibrationRow(Frame& f, ImVec2 pos, float width, JoystickId id, int joystick_type, int kind);
float KeyboardMouseSection(Frame& f, ImVec2 pos, float width);

inline float S(float v) { return ui::Scaled(v); }

}  // namespace launcher::controls
