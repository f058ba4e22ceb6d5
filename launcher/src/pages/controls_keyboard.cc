// The keyboard-and-mouse section of the Controls page: keyboard play, one
// row of two key chips per control, the mouse camera and its sensitivity.
#include <algorithm>
#include <set>

#include "controls_draw.h"
#include "launcher/binding_labels.h"
#include "launcher/key_names.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/text.h"
#include "launcher/ui/widgets.h"
#include "strings/text_ids.h"

namespace launcher::controls {
namespace {

// Each frame, keyboard and mouse options are drawn top to bottom while a running y moves down, and
// every input is handled right where its widget is drawn. A press on a key chip only marks that
// control and slot as capturing in the shared page state, and the chip then shows the modifiers
// held so far. Edits go straight into the options and are saved once at the end. Reachable widgets
// are added to the page's row list, which the page uses for keyboard and gamepad movement after
// the section returns.
struct ControlRow {
  int control;
  const char* label;
  const char* glyph;
  uint32_t colour;
};

// Returns the line height plus a scaled gap of 6, which the caller adds to y to place the first
// row.
float GroupTitle(float x, float y, const char* title) {
  const ui::TextStyle style{2, 14, 0};
  ui::DrawText(style, ImVec2(x + S(16), y), ui::colour::kTextTertiary, title);
  return ui::LineHeight(style) + S(6);
}

// The text of a chip being captured: the held modifiers, then "…".
std::string CapturingText(const App& app, uint8_t held) {
  // With no modifier held the prompt shows. Otherwise the order is fixed whatever was pressed
  // first: Ctrl and then Shift still gives Shift + Ctrl + the ellipsis.
  if (held == 0) return app.Text(text::kPressAKey);
  std::string out;
  if (held & kModShift) out += std::string(app.Text(text::kKeyShift)) + " + ";
  if (held & kModCtrl) out += std::string(app.Text(text::kKeyCtrl)) + " + ";
  if (held & kModAlt) out += std::string(app.Text(text::kKeyAlt)) + " + ";
  return out + "\xE2\x80\xA6";
}

}  // namespace

float KeyboardMouseSection(Frame& f, ImVec2 pos, float width) {
  App& app = f.app;
  ControlsPageState& st = f.st;
  Options& o = app.options;
  bool changed = false;
  const float x = pos.x, right = pos.x + width;
  float y = pos.y;

  {
    const ImRect row(x, y, right, y + S(44));
    const ImGuiID id = ImGui::GetID("##mnk");
    if (SwitchRow("##mnk", row, app.Text(text::kPlayWithKeyboardAndMouse), o.mnk_mode, true)) changed = true;
    ui::NameEnterAction(id, app.Text(text::kChange));  // Enter flips the switch
    // Added directly rather than through RegisterRow, so first_row stays 0 and ControlsPage picks
    // the front row itself.
    st.rows.emplace_back(id, id);
    y += S(44);
  }

  // The label groups, then every control no group holds.
  std::vector<std::pair<const char*, std::vector<ControlRow>>> groups;
  std::set<int> held_by_groups;
  for (const BindingLabelGroup& g : KeyboardBindingLabels(app.language)) {
    std::vector<ControlRow> rows;
    for (const BindingLabel& l : g.labels) {
      // Only pointers to the texts are kept, so the label set's strings must stay alive until the
      // rows are drawn.
      rows.push_back({l.input, l.label, l.glyph, l.colour});
      held_by_groups.insert(l.input);
    }
    groups.emplace_back(g.title, std::move(rows));
  }
  std::vector<ControlRow> others;
  // The text ids from kControlMoveForward on must follow the order of the controls. The glyph is
  // an empty string, not null, because the drawing loop reads its first character.
  for (int c = 0; c < kKeybindCount; ++c)
    if (!held_by_groups.count(c)) others.push_back({c, app.Text(text::kControlMoveForward + c), "", 0});
  if (!others.empty()) groups.emplace_back(app.Text(text::kOtherControls), std::move(others));

  for (const auto& [title, rows] : groups) {
    y += S(16);
    y += GroupTitle(x, y, title);
    for (const ControlRow& r : rows) {
      // The control indexes o.keybinds below, so a label for an input outside the range gets no
      // row.
      if (r.control < 0 || r.control >= kKeybindCount) continue;
      const ImRect row(x, y, right, y + S(44));
      const float mid = y + S(22);
      // At scale 1 the chips span right-280 to right-152 and right-144 to right-16: 128 wide with
      // a gap of 8.
      const ImRect chips[2] = {ImRect(right - S(152) - S(128), mid - S(16), right - S(152), mid + S(16)),
                               ImRect(right - S(16) - S(128), mid - S(16), right - S(16), mid + S(16))};
      ImGuiID ids[2];
      // Both ids are needed before the chips are drawn, because the row label lights up when
      // either has focus. The PushID value must match the one used at BindingCell; control 3 gives
      // 6 and 7.
      for (int slot = 0; slot < 2; ++slot) {
        ImGui::PushID(r.control * 2 + slot);
        ids[slot] = ImGui::GetID("##slot");
        ImGui::PopID();
      }
      const bool captured_row = st.capture_control == r.control;
      RowLabel(row, r.glyph[0] == 0 && r.colour ? ui::ColourFromRgb(r.colour) : 0, r.label, chips[0].Min.x - S(16), captured_row,
               IsNavFocused(ids[0]) || IsNavFocused(ids[1]));
      std::string& keybind = o.keybinds[static_cast<size_t>(r.control)];
      // Split into a copy before the slots are drawn, so clearing the first slot leaves the second
      // one's text unchanged for this frame.
      const std::vector<std::string> entries = SplitKeybind(keybind);
      for (int slot = 0; slot < 2; ++slot) {
        const std::string entry = slot < static_cast<int>(entries.size()) ? entries[static_cast<size_t>(slot)] : "";
        const bool capturing = captured_row && st.capture_slot == slot;
        BindingCellLook look;
        if (capturing) {
          look.text = CapturingText(app, st.held_modifiers);
          look.capturing = true;
        } else if (entry.empty()) {
          look.text = app.Text(text::kUnassigned);
          look.placeholder = true;
        } else {
          const KeyDisplay d = KeyDisplayName(entry, app.texts);
          look.text = d.text;
          look.icon = d.icon;
          look.icon_colour = ui::colour::kTextPrimary;
        }
        ImGui::PushID(r.control * 2 + slot);
        const uint32_t bits = BindingCell("##slot", chips[slot], look);
        ImGui::PopID();
        if (bits & ui::kPressed) {
          // Pressing the chip that is capturing just cancels; pressing another one moves the
          // capture there. The flag was read before the cancel, so it still tells the two apart.
          CancelKeyCapture(st);
          if (!capturing) {
            st.capture_control = r.control;
            st.capture_slot = slot;
          }
        } else if (!capturing && !entry.empty() && ClearGesture(bits)) {
          keybind = SetKeybindSlot(keybind, slot, "");
          changed = true;
        }
      }
      st.rows.emplace_back(ids[0], ids[1]);
      y += S(44);
    }
  }

  y += S(16);
  y += GroupTitle(x, y, app.Text(text::kMouse));
  {
    const ImRect row(x, y, right, y + S(44));
    const ImGuiID id = ImGui::GetID("##mouse");
    if (SwitchRow("##mouse", row, app.Text(text::kCameraWithMouse), o.mnk_mouse, true)) changed = true;
    ui::NameEnterAction(id, app.Text(text::kChange));  // Enter flips the switch
    st.rows.emplace_back(id, id);
    y += S(44);
  }
  {
    const ImRect row(x, y, right, y + S(44));
    const float mid = y + S(22);
    const bool enabled = o.mnk_mouse;
    const ImRect chip(right - S(16) - S(160), mid - S(16), right - S(16), mid + S(16));
    const ImGuiID id = ImGui::GetID("##sensitivity");
    RowLabel(row, 0, app.Text(text::kMouseSensitivity), chip.Min.x - S(16), false, IsNavFocused(id));
    char value[32];
    std::snprintf(value, sizeof(value), "%.1f\xC3\x97", static_cast<double>(o.mnk_sensitivity));
    BindingCellLook look;
    look.text = value;
    look.interactive = enabled;
    const uint32_t bits = BindingCell("##sensitivity", chip, look);
    const ui::Colour chevron = enabled ? ui::colour::kTextSecondary : ui::colour::kTextMuted;
    ui::DrawIcon(ui::icon::kChevronLeft, ImVec2(chip.Min.x + S(8), mid - S(8)), 16, chevron, 2.2f, false);
    ui::DrawIcon(ui::icon::kChevronRight, ImVec2(chip.Max.x - S(8) - S(16), mid - S(8)), 16, chevron, 2.2f, false);
    if (enabled) {
      int step = 0;
      const ImGuiDir dir = ui::NavMoveDirection();
      // Left and Right change the value while the chip has focus. The move is cancelled so that
      // ControlsPage does not also take Left as the way back to the device card.
      if (GImGui->NavId == id && (dir == ImGuiDir_Left || dir == ImGuiDir_Right)) {
        step = dir == ImGuiDir_Left ? -1 : 1;
        ui::CancelNavMove();
      } else if (bits & ui::kPressed) {
        // A keyboard or gamepad press steps up; a click steps down on the left half and up on the
        // right, the exact centre included.
        step = ui::NavigationActive() ? 1 : (ImGui::GetIO().MousePos.x < chip.GetCenter().x ? -1 : 1);
      }
      if (step != 0) {
        o.mnk_sensitivity = StepSensitivity(o.mnk_sensitivity, step);
        changed = true;
      }
      // While the mouse camera is off the row is drawn but stays out of the navigation list.
      st.rows.emplace_back(id, id);
    }
    y += S(44);
  }
  if (changed) app.SaveOptionsNow();
  return y - pos.y;
}

}  // namespace launcher::controls
