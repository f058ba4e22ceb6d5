#include "launcher/ui/interact.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "launcher/ui/layout_record.h"

namespace launcher::ui {
namespace {

struct FocusRequest {
  ImGuiID id = 0;
  bool show_cursor = false;
  int frames = 0;
};

struct RingMark {
  bool marked = false;
  ImGuiID id = 0;
  ImRect rect;
  float rounding = 0;
  ImRect clip;
};

struct RingDrawn {
  bool shown = false;
  ImGuiID id = 0;
  ImRect rect;
  float rounding = 0;
  ImRect clip;
  double time = 0;
};

struct RingAnimation {
  bool running = false;
  ImRect rect;
  float rounding = 0;
  ImRect clip;
  double start = 0;
};

struct State {
  FocusRequest request;
  bool first_armed = false;
  ImGuiID first_id = 0;
  ImGuiID last_first_id = 0;
  ImGuiID activation = 0;
  RingMark mark;
  RingDrawn drawn;
  RingAnimation anim;
  double fade_start = -1;
  bool animations_cached = true;
  double animations_read = -10;
  int animations_override = -1;
  ImGuiID last_nav_id = 0;
  ImGuiWindow* last_nav_window = nullptr;
  bool last_cursor_visible = false;
  // The frame whose Enter a control or a page's default button took: one
  // press of Enter acts once, also when the focus moves on in that frame.
  int enter_taken_frame = -1;
  // The focused control's own name for what Enter does to it.
  ImGuiID enter_action_id = 0;
  int enter_action_frame = -1;
  std::string enter_action;
  // The navigable controls drawn since the frame began, so the dispatcher
  // can tell whether the focus is still on one of them.
  std::vector<ImGuiID> drawn_ids;
  // The last frame a text field was drawn in: while one shows, letters are
  // the field's, never shortcuts.
  int text_field_frame = -10;
  // The last control pressed, for tests: its id and frame.
  ImGuiID pressed_id = 0;
  int pressed_frame = -1;
};
State g;

double Now() { return ImGui::GetTime(); }

// The system's animation setting. This desktop layer has no such setting to
// read, so a read counts as on, as a failed read does.
bool ReadAnimationSetting() {
  if (g.animations_override >= 0) return g.animations_override != 0;
  return true;
}

void Mark(const ImRect& rect, float rounding) {
  ImGuiContext& c = *GImGui;
  g.mark.marked = true;
  g.mark.id = c.NavId;
  g.mark.rect = rect;
  g.mark.rounding = rounding;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec4 cr = dl->_ClipRectStack.Size > 0 ? dl->_ClipRectStack.back()
                                                : ImVec4(-8192, -8192, 8192, 8192);
  g.mark.clip = ImRect(cr.x, cr.y, cr.z, cr.w);
}

// Clears an activation whose control no longer has the navigation focus.
void CheckActivation() {
  if (g.activation != 0 && g.activation != GImGui->NavId) g.activation = 0;
}

// Whether a window lies under the top-most open popup: a control there is
// not given the focus, which stays in what is open (Dear ImGui's modal block
// holds the mouse and its own navigation only; a focus set by id passes it).
bool BehindPopup(ImGuiWindow* window) {
  const ImGuiContext& c = *GImGui;
  for (int n = c.OpenPopupStack.Size - 1; n >= 0; --n) {
    ImGuiWindow* popup = c.OpenPopupStack[n].Window;
    if (popup == nullptr || !(popup->Active || popup->WasActive)) continue;
    return !ImGui::IsWindowChildOf(window, popup, true);
  }
  return false;
}

ImRect Lerp(const ImRect& a, const ImRect& b, float t) {
  return ImRect(ImLerp(a.Min, b.Min, t), ImLerp(a.Max, b.Max, t));
}

}  // namespace

namespace {

uint32_t InteractNamed(ImGuiID id, const ImRect& rect, bool interactive, bool holds_controls,
                       std::string_view name) {
  ImGuiContext& c = *GImGui;
  if (RecordingLayout()) NoteDrawnBox(rect, BoxKind::kControl, std::string(name).c_str());
  if (!interactive) {
    ImGui::ItemAdd(rect, 0);
    return 0;
  }
  if (RecordingLayout() && (c.CurrentItemFlags & ImGuiItemFlags_NoNav) == 0) NoteFocusable(id, name);
  if (g.first_armed && g.first_id == 0 && (c.CurrentItemFlags & ImGuiItemFlags_NoNav) == 0)
    g.first_id = id;
  g.drawn_ids.push_back(id);
  const bool visible = ImGui::ItemAdd(rect, id);
  ImGuiWindow* window = c.CurrentWindow;
  if (g.request.id != 0 && g.request.id == id && (c.ActiveId == 0 || c.ActiveId == id) && !BehindPopup(window)) {
    const bool show = g.request.show_cursor;
    g.request = FocusRequest{};
    ImGui::SetFocusID(id, window);
    if (show) compat::SetNavCursorVisible(true);
    ImGui::ScrollToRect(window, rect, ImGuiScrollFlags_KeepVisibleEdgeY);
  }
  if (!visible) return 0;
  bool hovered = false, held = false;
  bool pressed =
      ImGui::ButtonBehavior(rect, id, &hovered, &held, holds_controls ? ImGuiButtonFlags_AllowItemOverlap : 0);
  // Lets the controls drawn over it take the mouse.
  if (holds_controls) ImGui::SetItemAllowOverlap();
  using compat::GamepadKey;
  if (pressed &&
      (compat::GamepadKeyDown(GamepadKey::kFaceUp) || compat::GamepadKeyDown(GamepadKey::kFaceLeft)) &&
      !compat::GamepadKeyDown(GamepadKey::kFaceDown))
    pressed = false;
  const bool focused = c.NavId == id && compat::NavCursorVisible() && c.NavWindow != nullptr &&
                       (c.NavWindow == window || c.NavWindow->RootWindowForNav == window->RootWindowForNav);
  // Dear ImGui activates with Space (and the gamepad's A) only; the hints
  // say Enter, so Enter presses the focused control too.
  if (!pressed && focused && c.ActiveId == 0 && !c.IO.WantTextInput &&
      (compat::KeyPressed(compat::kKeyEnter) || compat::KeyPressed(compat::kKeyKeypadEnter))) {
    pressed = true;
    g.enter_taken_frame = ImGui::GetFrameCount();
  }
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (pressed) {
    g.pressed_id = id;
    g.pressed_frame = ImGui::GetFrameCount();
  }
  return (hovered ? kHovered : 0) | (held ? kHeld : 0) | (pressed ? kPressed : 0) | (focused ? kFocused : 0);
}

}  // namespace

uint32_t InteractById(ImGuiID id, const ImRect& rect, bool interactive, bool holds_controls) {
  return InteractNamed(id, rect, interactive, holds_controls, "");
}

uint32_t Interact(std::string_view id, const ImRect& rect, bool interactive, bool holds_controls) {
  return InteractNamed(ImGui::GetID(id.data(), id.data() + id.size()), rect, interactive, holds_controls, id);
}

void BeginFrame() {
  // Dear ImGui's own cancel input (Escape, B) clears the navigation focus in
  // NewFrame, or moves it out of a scroll area to the area itself. Back is
  // the launcher's own (it ends an edit first, then goes to the page's back
  // target, then leaves the page), so the focused control keeps the focus:
  // the page still sees it inside its list and names its back target.
  ImGuiContext& c = *GImGui;
  if (g.last_nav_id != 0 && c.NavId != g.last_nav_id && g.last_nav_window && c.ActiveId == 0 &&
      (g.last_nav_window->Flags & ImGuiWindowFlags_Popup) == 0 &&
      ImGui::IsNavInputTest(ImGuiNavInput_Cancel, ImGuiInputReadMode_Pressed)) {
    ImGui::SetFocusID(g.last_nav_id, g.last_nav_window);
    compat::SetNavCursorVisible(g.last_cursor_visible);
  }
  if (g.request.id != 0 && GImGui->ActiveId == 0) {
    if (++g.request.frames >= 4) g.request = FocusRequest{};
  }
  g.first_armed = true;
  g.first_id = 0;
  g.drawn_ids.clear();
}

ImGuiID EndFrame() {
  g.first_armed = false;
  g.last_first_id = g.first_id;
  return g.first_id;
}

ImGuiID FirstFocusable() { return g.first_armed ? g.first_id : g.last_first_id; }

void RequestFocus(ImGuiID id, bool show_cursor) { g.request = FocusRequest{id, show_cursor, 0}; }

bool TakeFocusRequest(ImGuiID id) {
  if (id == 0 || g.request.id != id || (GImGui->ActiveId != 0 && GImGui->ActiveId != id)) return false;
  const bool show = g.request.show_cursor;
  g.request = FocusRequest{};
  if (show) compat::SetNavCursorVisible(true);
  return true;
}

void NoteNavigable(ImGuiID id) { g.drawn_ids.push_back(id); }

bool DrawnThisFrame(ImGuiID id) {
  return id != 0 && std::find(g.drawn_ids.begin(), g.drawn_ids.end(), id) != g.drawn_ids.end();
}

void NoteTextFieldShown() { g.text_field_frame = ImGui::GetFrameCount(); }
bool FocusRequestPending() { return g.request.id != 0; }
ImGuiID PendingFocusId() { return g.request.id; }

void FocusRing(const ImRect& rect, float rounding) {
  const float s = Scale();
  const ImRect r(Round(rect.Min.x), Round(rect.Min.y), Round(rect.Max.x), Round(rect.Max.y));
  ImGui::GetWindowDrawList()->AddRectFilled(r.Min, r.Max, colour::kFocusFill, rounding * s);
  Mark(ImRect(rect.Min.x + s, rect.Min.y + s, rect.Max.x - s, rect.Max.y - s),
       std::max(0.0f, rounding * s - s));
}

void MarkFocused(const ImRect& rect, float rounding) {
  const float s = Scale();
  const float grow = 4 * s;
  Mark(ImRect(rect.Min.x - grow, rect.Min.y - grow, rect.Max.x + grow, rect.Max.y + grow),
       rounding * s + grow);
}

void DrawFocusRing() {
  const double now = Now();
  g.last_nav_id = GImGui->NavId;
  g.last_nav_window = GImGui->NavWindow;
  g.last_cursor_visible = compat::NavCursorVisible();
  if (!g.mark.marked) {
    g.drawn.shown = false;
    g.anim.running = false;
    return;
  }
  const RingMark mark = g.mark;
  g.mark.marked = false;
  if (g.drawn.shown && mark.id != g.drawn.id && now - g.drawn.time < 0.25 && AnimationsOn()) {
    g.anim = RingAnimation{true, g.drawn.rect, g.drawn.rounding, g.drawn.clip, now};
  }
  ImRect rect = mark.rect;
  float rounding = mark.rounding;
  ImRect clip = mark.clip;
  if (g.anim.running) {
    const double p = (now - g.anim.start) / 0.12;
    if (p >= 0.99999997) {
      g.anim.running = false;
    } else {
      const double q = 1.0 - std::max(0.0, p);
      const float e = static_cast<float>(1.0 - q * q * q);
      rect = Lerp(g.anim.rect, mark.rect, e);
      rounding = g.anim.rounding + (mark.rounding - g.anim.rounding) * e;
      clip = g.anim.clip;
      clip.Add(mark.clip);
    }
  }
  ImDrawList* dl = ImGui::GetForegroundDrawList();
  dl->PushClipRect(clip.Min, clip.Max, false);
  const float s = Scale();
  dl->AddRect(ImVec2(Round(rect.Min.x), Round(rect.Min.y)), ImVec2(Round(rect.Max.x), Round(rect.Max.y)),
              colour::kFocusRing, rounding, ImDrawFlags_RoundCornersAll,
              std::max(1.0f, std::floor(2 * s + 0.5f)));
  dl->PopClipRect();
  g.drawn = RingDrawn{true, mark.id, rect, rounding, clip, now};
}

void StartPageFade() { g.fade_start = AnimationsOn() ? Now() : -1; }

void DrawPageFade(const ImRect& rect, Colour c) {
  if (g.fade_start < 0) return;
  const double p = (Now() - g.fade_start) / 0.16;
  if (p >= 0.99999997) {
    g.fade_start = -1;
    return;
  }
  const double q = 1.0 - std::max(0.0, p);
  const float alpha = static_cast<float>(c >> 24) * static_cast<float>(q * q * q);
  const Colour faded = (c & 0x00ffffffu) | (static_cast<Colour>(std::lround(alpha)) << 24);
  ImDrawList* dl = ImGui::GetForegroundDrawList();
  dl->PushClipRect(rect.Min, rect.Max, false);
  dl->AddRectFilled(rect.Min, rect.Max, faded, 0.0f);
  dl->PopClipRect();
}

bool AnimationRunning() { return g.fade_start >= 0 || g.anim.running; }

bool AnimationsOn() {
  const double now = GImGui ? Now() : 0;
  if (now - g.animations_read > 1.0 || g.animations_override >= 0) {
    g.animations_cached = ReadAnimationSetting();
    g.animations_read = now;
  }
  return g.animations_cached;
}

void SetAnimationsSettingForTests(int value) {
  g.animations_override = value;
  g.animations_read = -10;
}

void SetActivation(ImGuiID id) { g.activation = id; }

bool TakeActivation(ImGuiID id) {
  CheckActivation();
  return id != 0 && g.activation == id;
}

bool ActivationPending() {
  CheckActivation();
  return g.activation != 0;
}

int PendingActivationResult(ImGuiID id) {
  CheckActivation();
  if (id == 0 || g.activation != id || !GImGui->NavMoveSubmitted) return 0;
  const ImGuiDir dir = GImGui->NavMoveDir;
  ImGui::NavMoveRequestCancel();
  return dir == ImGuiDir_Left ? -1 : dir == ImGuiDir_Right ? 1 : 0;
}

bool ShortcutPressed(int action) {
  using compat::GamepadKey;
  static constexpr GamepadKey kPad[7] = {GamepadKey::kFaceDown,     GamepadKey::kFaceRight,
                                         GamepadKey::kFaceLeft,     GamepadKey::kFaceUp,
                                         GamepadKey::kLeftShoulder, GamepadKey::kRightShoulder,
                                         GamepadKey::kBack};
  static constexpr int kKey[7] = {compat::kKeyEnter, compat::kKeyEscape, compat::kKeyF, compat::kKeyR,
                                  compat::kKeyQ,     compat::kKeyE,      compat::kKeyP};
  if (action < 0 || action > 6) return false;
  if (compat::GamepadKeyPressed(kPad[action])) return true;
  if (action != kActionBack && ImGui::GetIO().WantTextInput) return false;
  // A letter typed while a text field shows (a form, a sheet) is meant for
  // the field, also when the focus is beside it.
  if (action >= kActionX && ImGui::GetFrameCount() - g.text_field_frame <= 1) return false;
  return compat::KeyPressed(kKey[action]);
}

bool DefaultEnterPressed(std::initializer_list<ImGuiID> fields) {
  if (!compat::KeyPressed(compat::kKeyEnter) && !compat::KeyPressed(compat::kKeyKeypadEnter)) return false;
  if (g.enter_taken_frame == ImGui::GetFrameCount()) return false;
  const ImGuiContext& c = *GImGui;
  bool take = false;
  for (ImGuiID field : fields) take |= field != 0 && c.ActiveIdPreviousFrame == field;
  take = take || (!compat::NavCursorVisible() && c.ActiveId == 0 && c.ActiveIdPreviousFrame == 0);
  if (take) g.enter_taken_frame = ImGui::GetFrameCount();
  return take;
}

void NameEnterAction(std::string_view label) {
  g.enter_action_id = GImGui->NavId;
  g.enter_action_frame = ImGui::GetFrameCount();
  g.enter_action.assign(label.data(), label.size());
}

void NameEnterAction(ImGuiID id, std::string_view label) {
  if (id != 0 && id == GImGui->NavId) NameEnterAction(label);
}

const char* FocusedEnterAction() {
  const ImGuiContext& c = *GImGui;
  if (g.enter_action_id == 0 || g.enter_action_id != c.NavId || !compat::NavCursorVisible() ||
      ImGui::GetFrameCount() - g.enter_action_frame > 1)
    return nullptr;
  return g.enter_action.c_str();
}

bool AnyGamepadButtonHeld() {
  using compat::GamepadKey;
  for (int k = 0; k < static_cast<int>(GamepadKey::kCount); ++k)
    if (compat::GamepadKeyDown(static_cast<GamepadKey>(k))) return true;
  return false;
}

bool NavigationActive() {
  const ImGuiIO& io = ImGui::GetIO();
  // A mouse press is reported on the frame its button is released, when the
  // button is already up: the release counts as the mouse's too.
  return !(io.MouseClicked[0] || io.MouseDown[0] || io.MouseReleased[0]);
}

ImGuiDir NavMoveDirection() {
  const ImGuiContext& c = *GImGui;
  return c.NavMoveSubmitted ? c.NavMoveDir : ImGuiDir_None;
}

bool NavMoveFoundNothing() {
  const ImGuiContext& c = *GImGui;
  return c.NavMoveScoringItems && c.NavMoveResultLocal.ID == 0 && c.NavMoveResultOther.ID == 0 &&
         c.NavMoveResultLocalVisible.ID == 0;
}

void CancelNavMove() { ImGui::NavMoveRequestCancel(); }

LastPress LastPressedForTests() { return LastPress{g.pressed_id, g.pressed_frame}; }

RingState LastRing() { return RingState{g.drawn.shown, g.drawn.id, g.drawn.rect, g.drawn.rounding, g.anim.running}; }

void ResetInteractionForTests() {
  const int override_value = g.animations_override;
  g = State{};
  g.animations_override = override_value;
}

}  // namespace launcher::ui
