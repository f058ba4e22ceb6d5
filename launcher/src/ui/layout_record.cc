/*
 * Collects what the interface draws into a record supplied by the caller, and does nothing while
 * none is set. Each LayoutBox keeps its index on a stack for its lifetime, so boxes and texts
 * noted meanwhile name the innermost open panel as their parent. One counter numbers boxes and
 * texts together, which keeps their relative draw order.
 */
#include "launcher/ui/layout_record.h"

namespace launcher::ui {
namespace {

LayoutRecord* g_record = nullptr;
std::vector<int> g_open;  // the panels open now, innermost last
int g_order = 0;

ImRect CurrentClip() {
  if (!GImGui || !GImGui->CurrentWindow) return ImRect(-8192, -8192, 8192, 8192);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  return ImRect(dl->GetClipRectMin(), dl->GetClipRectMax());
}

int OpenPanel() { return g_open.empty() ? -1 : g_open.back(); }

}  // namespace

void RecordLayoutForTests(LayoutRecord* record) {
  g_record = record;
  g_open.clear();
  g_order = 0;
}

bool RecordingLayout() { return g_record != nullptr; }

LayoutBox::LayoutBox(const ImRect& rect, const char* name, bool covers) {
  if (!g_record) return;
  g_record->boxes.push_back(
      DrawnBox{rect, CurrentClip(), BoxKind::kPanel, OpenPanel(), name ? name : "", covers, g_order++});
  // An index stays right when a later push_back moves the vector's storage; a pointer would not.
  g_open.push_back(static_cast<int>(g_record->boxes.size()) - 1);
  open_ = true;
}

LayoutBox::~LayoutBox() {
  // Setting a new record empties the stack, so a box opened before that may find nothing to pop.
  if (open_ && !g_open.empty()) g_open.pop_back();
}

void NoteDrawnBox(const ImRect& rect, BoxKind kind, const char* name) {
  if (!g_record) return;
  g_record->boxes.push_back(DrawnBox{rect, CurrentClip(), kind, OpenPanel(), name ? name : "", false, g_order++});
}

void NoteDrawnText(DrawnText text) {
  if (!g_record) return;
  text.box = OpenPanel();
  text.order = g_order++;
  g_record->texts.push_back(std::move(text));
}

void NoteFocusable(ImGuiID id, std::string_view name) {
  if (!g_record || id == 0) return;
  const ImGuiWindow* w = GImGui->CurrentWindow;
  g_record->controls.push_back(DrawnControl{id, std::string(name), w ? w->RootWindow->ID : 0});
}

}  // namespace launcher::ui
