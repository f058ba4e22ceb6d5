// What the toolkit drew and where, for tests that check a page's layout:
// every text with its line box, the extent of its glyphs and the box it
// belongs to; every control, button glyph and icon; and the panels that
// pages open around what they draw inside them (a strip, a card, a tile).
// Nothing is kept unless a test asks for it; then everything drawn on the UI
// thread until it stops asking goes into its record.
#pragma once
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::ui {

enum class BoxKind : uint8_t {
  kPanel,    // an area texts and controls are laid out in (LayoutBox)
  kControl,  // a control's rectangle (every Interact call)
  kGlyph,    // a controller button's glyph
  kIcon,     // an icon's square
};

struct DrawnBox {
  ImRect rect;
  ImRect clip;      // the draw list's clip rectangle at the time
  BoxKind kind = BoxKind::kPanel;
  int parent = -1;  // the panel it was drawn in (index into the boxes), -1 none
  std::string name;
  bool covers = false;  // an opaque panel: what was drawn under it before is hidden
  int order = 0;        // drawing order among the record's texts and boxes
};

struct DrawnText {
  std::string text;
  ImRect rect;  // the line box
  ImRect ink;   // what the glyphs cover
  ImRect clip;
  uint32_t colour = 0;
  int box = -1;  // the panel it was drawn in, -1 none
  int order = 0;
};

// A control that keyboard and gamepad navigation can reach, by its Dear
// ImGui id and the name it was registered with.
struct DrawnControl {
  ImGuiID id = 0;
  std::string name;
  ImGuiID root = 0;  // the id of the top-level window (or popup) it is in
};

struct LayoutRecord {
  std::vector<DrawnText> texts;
  std::vector<DrawnBox> boxes;
  std::vector<DrawnControl> controls;
  void Clear() {
    texts.clear();
    boxes.clear();
    controls.clear();
  }
};

// Starts (or, with null, stops) recording into `record`.
void RecordLayoutForTests(LayoutRecord* record);
bool RecordingLayout();

// A panel: texts and controls drawn while it is open belong to it and must
// stay inside it. Open and closed on the same frame, nested as drawn. A
// panel that `covers` is opaque (a dialog's): what lies under it is hidden.
class LayoutBox {
 public:
  LayoutBox(const ImRect& rect, const char* name, bool covers = false);
  ~LayoutBox();
  LayoutBox(const LayoutBox&) = delete;
  LayoutBox& operator=(const LayoutBox&) = delete;

 private:
  bool open_ = false;
};

// Called by the toolkit as it draws.
void NoteDrawnBox(const ImRect& rect, BoxKind kind, const char* name = "");
void NoteDrawnText(DrawnText text);
void NoteFocusable(ImGuiID id, std::string_view name);

}  // namespace launcher::ui
