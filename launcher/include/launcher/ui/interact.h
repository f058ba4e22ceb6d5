// The layer between the toolkit's own controls and Dear ImGui's item, mouse
// and keyboard/gamepad navigation: registering a control and reading its
// hovered/held/pressed/focused flags, focus requests by id, the first
// navigable control of a frame, the animated focus ring drawn last, the page
// fade, edit mode ("activation") of a focused row, and the named navigation
// actions. Process-wide state, UI thread only.
#pragma once
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "launcher/ui/text.h"

namespace launcher::ui {

// Interaction result: one flag per byte.
inline constexpr uint32_t kHovered = 1u << 0;
inline constexpr uint32_t kHeld = 1u << 8;
inline constexpr uint32_t kPressed = 1u << 16;
inline constexpr uint32_t kFocused = 1u << 24;

// Navigation actions.
enum Action : int {
  kActionConfirm = 0,
  kActionBack = 1,
  kActionX = 2,
  kActionY = 3,
  kActionPrevious = 4,
  kActionNext = 5,
  kActionView = 6,
};

// A control registered with `holds_controls` has smaller controls drawn over
// it later in the frame (a row's stepping arrows): while the mouse is over
// one of those, that one is hovered and pressed, not the control under it.
uint32_t InteractById(ImGuiID id, const ImRect& rect, bool interactive, bool holds_controls = false);
uint32_t Interact(std::string_view id, const ImRect& rect, bool interactive, bool holds_controls = false);

// Before the page: ages the pending focus request and arms the scan for the
// first navigable control. (The gamepad's pressed set advances once per
// frame in compat::NewFrame, which the dispatcher calls first.)
void BeginFrame();
ImGuiID EndFrame();
// The dispatcher's names for the same first-navigable scan.
inline void BeginFocusScan() { BeginFrame(); }
ImGuiID FirstFocusable();

void RequestFocus(ImGuiID id, bool show_cursor);
bool FocusRequestPending();
ImGuiID PendingFocusId();
// For controls drawn by Dear ImGui's own widgets (the text field): takes a
// pending request for `id` (showing the cursor when it asked to); the
// control then gives itself the keyboard focus.
bool TakeFocusRequest(ImGuiID id);
// The same controls note that they were drawn this frame, as Interact does
// for the toolkit's own; DrawnThisFrame tells whether a navigable control
// of that id was drawn since BeginFrame.
void NoteNavigable(ImGuiID id);
bool DrawnThisFrame(ImGuiID id);
// A text field was drawn this frame: while one shows, the letters of the
// shortcuts (F, R, Q, E, P) are typing, not shortcuts.
void NoteTextFieldShown();

void FocusRing(const ImRect& rect, float rounding);
void MarkFocused(const ImRect& rect, float rounding);
void DrawFocusRing();
inline void AdvanceFocusRing() { DrawFocusRing(); }

void StartPageFade();
void DrawPageFade(const ImRect& rect, Colour colour);
bool AnimationRunning();
bool AnimationsOn();
// Seam: the system's animation setting (the desktop's "reduce motion").
void SetAnimationsSettingForTests(int value);  // -1 real, 0 off, 1 on

void SetActivation(ImGuiID id);
bool TakeActivation(ImGuiID id);
bool ActivationPending();
int PendingActivationResult(ImGuiID id);

bool ShortcutPressed(int action);
// Enter (or the keypad's Enter) for the button that the footer names for
// Enter: pressed while one of `fields` was being edited (Enter ends the
// edit), or while no focus ring shows and nothing is being edited. While a
// ring shows on a control, Enter is that control's. Call after the fields.
bool DefaultEnterPressed(std::initializer_list<ImGuiID> fields = {});
// What Enter (the A button) does to the focused control, in the control's
// own words: a control under the focus ring names it while it draws (the
// toolkit's buttons name their label), and the footer drawn after it in the
// same frame, or the next one, tells it instead of the page's default. An
// empty label says Enter does nothing there (the footer then shows no
// Enter hint). Null when the focused control named nothing or no ring
// shows.
void NameEnterAction(std::string_view label);
// The same for the control `id`, when it is the focused one.
void NameEnterAction(ImGuiID id, std::string_view label);
const char* FocusedEnterAction();
bool AnyGamepadButtonHeld();
bool NavigationActive();

// Whether a keyboard/gamepad move up or down is being scored this frame and
// its direction (ImGuiDir_None otherwise); cancelling it.
ImGuiDir NavMoveDirection();
bool NavMoveFoundNothing();
void CancelNavMove();

// Tests: the ring as last drawn.
struct RingState {
  bool shown = false;
  ImGuiID id = 0;
  ImRect rect;
  float rounding = 0;
  bool animating = false;
};
RingState LastRing();
// Tests: the control last pressed (by any input) and the frame it was in.
struct LastPress {
  ImGuiID id = 0;
  int frame = -1;
};
LastPress LastPressedForTests();
void ResetInteractionForTests();

}  // namespace launcher::ui
