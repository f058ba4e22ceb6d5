// The settings row list: focus, animation, drawing and input of the rows.
#include "launcher/pages/settings_row_list.h"

#include <algorithm>
#include <cmath>

#include "launcher/app.h"
#include "launcher/log.h"
#include "launcher/pages/page_shell.h"
#include "launcher/pages/settings_page.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/text.h"
#include "launcher/ui/widgets.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

// Draws a scrollable list of settings rows and handles their input, with one focused row that
// opens to show its summary and, where it has choices, arrows to step through them.
// DrawSettingsRows first settles the focus from the mouse or the navigation, then takes each row
// in turn: animation, input, value side, label and summary. Positions and wrapped line counts from
// one frame are kept in SettingsPageState and used in the next, so a change of height takes a
// further frame to settle. The value helpers return the left edge of what they drew, which limits
// the room for the label.
float S(float v) { return ui::Scaled(v); }

// Where one row lies this frame and what its value side needs.
struct RowFrame {
  // A reference into the caller's rows, so a RowFrame is good only while that row is being drawn.
  const SettingsRow& row;
  ImRect rect;
  // The right edge in screen coordinates, not a width; the value side is laid out leftwards from
  // here.
  float W;
  float cy;
  bool hovered;
};

// The selected choice's tag as a chip's text (first letter in capitals).
std::string ChipText(const SettingsRow& row, bool* highlighted) {
  *highlighted = false;
  // A locked row shows no chip, since its value text need not be the selected choice.
  if (row.locked || row.choice_tags.empty()) return {};
  // A tag list shorter than the choices repeats its last tag instead of being read past its end.
  const size_t i = std::min<size_t>(static_cast<size_t>(row.SelectedIndex()), row.choice_tags.size() - 1);
  std::string tag = row.choice_tags[i];
  // Only plain ASCII letters are changed, so the first byte of a longer UTF-8 character is left
  // intact.
  if (!tag.empty() && tag[0] >= 'a' && tag[0] <= 'z') tag[0] = static_cast<char>(tag[0] - 'a' + 'A');
  *highlighted = !row.tag_plain.empty() && !(i < row.tag_plain.size() && row.tag_plain[i]);
  return tag;
}

// Fades what was drawn since vertex `from` by multiplying its alpha.
void FadeSince(ImDrawList* dl, int from, float factor) {
  factor = std::clamp(factor, 0.0f, 1.0f);
  // Callers note the vertex count before drawing, and everything added since is faded, whatever
  // drew it. The top byte is the alpha, so 200 with a factor of 0.5 becomes 100 and the colour
  // bytes stay.
  for (int i = from; i < dl->VtxBuffer.Size; ++i) {
    ImU32& c = dl->VtxBuffer[i].col;
    const float a = static_cast<float>(c >> 24) * factor;
    c = (c & 0x00ffffffu) | (static_cast<ImU32>(std::lround(a)) << 24);
  }
}

void DrawPadlock(float left, float cy) {
  ui::DrawIcon(ui::icon::kPadlock, ImVec2(left, cy - S(9)), 18, ui::colour::kTextMuted, 1.8f, false);
}

// The value side of a row that is not expanded; returns its left edge.
float DrawRowValue(const RowFrame& f, bool bright) {
  const SettingsRow& row = f.row;
  bool highlighted = false;
  const std::string chip = ChipText(row, &highlighted);
  const float c = chip.empty() ? 0 : ui::ChipWidth(chip) + S(10);
  const ui::TextStyle style{2, bright ? 20.0f : 18.0f, 0};
  // The value may take half the row less 40 units, but at least 150, and the chip comes out of
  // that. A 600 unit row leaves 280, or 230 beside a chip that needs 50.
  const std::string v =
      ui::EllipsizeText(style, row.ValueText(), std::max((f.W - f.rect.Min.x - S(40)) * 0.5f, S(150)) - c);
  const float tw = v.empty() ? 0 : ui::MeasureText(style, v).x;
  const float left = f.W - S(20) - c - tw;
  ui::DrawText(style, ImVec2(left, f.cy - ui::LineHeight(style) / 2),
               row.locked ? ui::colour::kTextMuted : ui::colour::kTextPrimary, v);
  if (!chip.empty()) ui::Chip(ImVec2(left + tw + S(10), f.cy), chip, highlighted);
  if (row.locked) {
    // The padlock stands left of the value, so its left edge and not the text's is returned;
    // otherwise the label could run into it.
    DrawPadlock(left - S(8) - S(18), f.cy);
    return left - S(8) - S(18);
  }
  if (row.icon != 0) {
    const ui::Colour colour = row.icon == ui::icon::kCheck       ? ui::colour::kAccent
                              : bright || f.hovered ? ui::colour::kTextSecondary
                                                    : ui::colour::kTextTertiary;
    ui::DrawIcon(row.icon, ImVec2(left - S(10) - S(18), f.cy - S(9)), 18, colour, 1.8f, false);
    return left - S(10) - S(18);
  }
  return left;
}

// The focused look of a choice or action row: the value between its arrows,
// its dots and chip; blended with the collapsed look while e < 1.
float DrawExpandedValue(const RowFrame& f, float e, bool activated, int* step) {
  const SettingsRow& row = f.row;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  float collapsed_left = f.W;
  // Both looks are drawn on top of each other during the change: the collapsed one faded by 1 - e
  // and the open one by e.
  if (e < 1) {
    const int from = dl->VtxBuffer.Size;
    collapsed_left = DrawRowValue(f, false);
    FadeSince(dl, from, 1 - e);
  }
  const int from = dl->VtxBuffer.Size;
  bool highlighted = false;
  const std::string chip = ChipText(row, &highlighted);
  const float c = chip.empty() ? 0 : ui::ChipWidth(chip) + S(10);
  const ui::TextStyle style{2, 20, 0};
  const std::string v =
      ui::EllipsizeText(style, row.ValueText(), std::max((f.W - f.rect.Min.x - S(40)) * 0.45f, S(150)) - c);
  const float tw = v.empty() ? 0 : ui::MeasureText(style, v).x;
  const float next_left = f.W - S(20) - S(28);
  const float area_right = next_left - S(4);
  // The minimum of 150 keeps the arrows in place while stepping through short values; a longer
  // value with its chip widens the area.
  const float area_w = std::max(tw + c, S(150));
  const float area_left = area_right - area_w;
  const float prev_left = area_left - S(4) - S(28);
  // Beyond 12 choices the dots are dropped, and the text is then centred without the 11 units they
  // add to the block.
  const bool dots = row.choices.size() <= 12;
  const float lh = ui::LineHeight(style);
  const float top = f.cy - (lh + (dots ? S(5) + S(6) : 0)) / 2;
  const float text_left = area_left + (area_w - tw - c) / 2;
  ui::DrawText(style, ImVec2(text_left, top), ui::colour::kTextPrimary, v);
  if (!chip.empty()) ui::Chip(ImVec2(text_left + tw + S(10), top + lh / 2), chip, highlighted);
  if (dots) {
    const float n = static_cast<float>(row.choices.size());
    // Centre of the first dot, with 6 unit dots and gaps of 5. Three dots span 28, so they sit at
    // -11, 0 and +11 from the middle of the text, which is why dx grows by 11.
    float dx = text_left + tw / 2 - (n * S(6) + (n - 1) * S(5)) / 2 + S(3);
    for (size_t d = 0; d < row.choices.size(); ++d, dx += S(11))
      dl->AddCircleFilled(ImVec2(dx, top + lh + S(5) + S(3)), S(3),
                          static_cast<int32_t>(d) == row.SelectedIndex() ? ui::colour::kTextPrimary
                                                                          : ui::WithAlpha(ui::colour::kTextMuted, 0.6f),
                          12);
  }
  // The caller sets *step to 0 beforehand; it is written only when an arrow is pressed.
  if (ArrowButton("##prev", ImVec2(prev_left, f.cy - S(14)), true, activated)) *step = -1;
  if (ArrowButton("##next", ImVec2(next_left, f.cy - S(14)), false, activated)) *step = 1;
  if (e < 1) FadeSince(dl, from, e);
  // While the two looks overlap, the label has to stay clear of whichever reaches further left.
  return std::min(prev_left, collapsed_left);
}

}  // namespace

// A cubic curve that starts and ends slowly: 0.25 gives 0.0625, 0.5 gives 0.5 and 0.75 gives
// 0.9375. Both halves meet at 0.5, so there is no jump.
float EaseRow(float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  if (t < 0.5f) return 4 * t * t * t;
  const float u = 2 - 2 * t;
  return 1 - u * u * u / 2;
}

// Left out of navigation so that the keyboard focus stays on the row; the arrows themselves are
// for the mouse. The active flag changes the look, not the behaviour.
bool ArrowButton(std::string_view name, ImVec2 pos, bool left, bool active) {
  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  const ImRect rect(pos, ImVec2(pos.x + S(28), pos.y + S(28)));
  const uint32_t st = ui::Interact(name, rect, true);
  ImGui::PopItemFlag();
  const bool hovered = (st & ui::kHovered) != 0;
  if (hovered) ui::FillRect(rect, ui::WithAlpha(ui::colour::kWhite, 0.08f), 14);
  const ui::Colour idle = hovered ? ui::colour::kTextPrimary : ui::colour::kTextSecondary;
  ui::DrawIcon(left ? ui::icon::kChevronLeft : ui::icon::kChevronRight, ImVec2(pos.x + S(2), pos.y + S(2)), 24,
               active ? ui::colour::kAccent : idle, active ? 2.4f : 1.9f, false);
  return (st & ui::kPressed) != 0;
}

void DrawSettingsRows(App& app, PageShell& shell, SettingsPageState& state, std::vector<SettingsRow>& rows,
                      int32_t sub, const ImRect& area_rect, float width) {
  const ImGuiIO& io = ImGui::GetIO();
  // Focus tracking.
  int32_t& focused = state.focused_row[static_cast<size_t>(sub)];
  // The number of rows changes between frames, for instance when the quality row goes away with
  // upscaling, so the stored index may be past the end.
  focused = ClampFocusedRow(focused, rows.size());
  state.focused_row_key = rows.empty() ? std::string() : rows[static_cast<size_t>(focused)].id;
  // False after a skipped frame or a change of sub-page. The old rectangles then belong to other
  // rows and are dropped, and the animation jumps to its end state.
  const bool continues = ImGui::GetFrameCount() == state.last_frame + 1 && sub == state.last_sub_page;
  if (!continues) {
    state.row_rects.clear();
    state.hover_candidate = -1;
  }
  state.last_frame = ImGui::GetFrameCount();
  // The last kind of input decides who moves the focus. Navigation is tested second, so it wins if
  // both happen in one frame.
  if (io.MouseDelta.x != 0 || io.MouseDelta.y != 0) state.mouse_mode = true;
  if (ui::NavMoveDirection() != ImGuiDir_None || ui::ActivationPending() || ui::FocusRequestPending())
    state.mouse_mode = false;

  ui::BeginScrollArea("##settings_rows", area_rect);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float x = origin.x, W = x + width;
  ImGuiWindow* area = ImGui::GetCurrentWindow();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (state.mouse_mode) {
    const ImVec2 m = io.MousePos;
    int32_t hit = -1;
    // The rectangles are from the last frame and the rows from this one, so only the part both
    // have is searched.
    const size_t n = std::min(state.row_rects.size(), rows.size());
    if (ImGui::IsWindowHovered() && area->Rect().Contains(m))
      for (size_t k = 0; k < n && hit < 0; ++k)
        if (state.row_rects[k].Contains(m)) hit = static_cast<int32_t>(k);
    if (hit < 0) {
      state.hover_candidate = -1;
    } else if (hit != focused) {
      // The mouse resting on a row for a moment moves the focus there.
      if (hit == state.hover_candidate && ImGui::GetTime() - state.hover_since >= 0.08) {
        focused = hit;
        state.hover_candidate = -1;
      } else if (hit != state.hover_candidate) {
        // Moving on to another row restarts the wait, so crossing the list quickly does not open
        // the rows on the way.
        state.hover_candidate = hit;
        state.hover_since = ImGui::GetTime();
      }
    }
  } else {
    state.hover_candidate = -1;
    // A focus request still pending goes before the current navigation item, so the right row
    // opens without a frame's delay.
    ImGuiID follow = ui::PendingFocusId();
    if (follow == 0 && GImGui->NavWindow == area) follow = GImGui->NavId;
    for (size_t k = 0; k < rows.size() && follow != 0; ++k) {
      // Has to build the id exactly as the drawing loop does, from the row's id and then "##row",
      // or no row would ever match.
      ImGui::PushID(rows[k].id.c_str());
      const ImGuiID rid = ImGui::GetID("##row");
      ImGui::PopID();
      if (rid == follow) focused = static_cast<int32_t>(k);
    }
  }
  const bool animate = continues && ui::AnimationsOn();
  // A full opening or closing takes 0.2 seconds: at 60 frames a second a step is about 0.083, so
  // twelve frames.
  const float anim_step = io.DeltaTime / 0.2f;
  state.row_rects.resize(rows.size());

  std::vector<std::pair<ImGuiID, ImGuiID>> row_nav;
  bool moving = false;
  // Rounded to whole pixels so that thin lines stay sharp: a scale of 1.25 gives 1 and 1.5 gives
  // 2.
  const float hairline = std::floor(ui::Scale() + 0.5f);
  float y = origin.y;
  for (size_t k = 0; k < rows.size(); ++k) {
    SettingsRow& row = rows[k];
    const bool is_focused = static_cast<int32_t>(k) == focused;
    if (!row.heading.empty()) {
      const float ht = y + S(k == 0 ? 12 : 23);
      ui::DrawText({4, 18, 0}, ImVec2(x + S(20), ht), ui::colour::kTextTertiary, row.heading);
      const float line = std::round(ht + S(30));
      ui::FillRect(ImRect(x + S(20), line, W - S(20), line + hairline), ui::WithAlpha(ui::colour::kWhite, 0.14f), 0);
      y = line + S(2);
    }
    ImGui::PushID(row.id.c_str());
    const ImGuiID rid = ImGui::GetID("##row");
    // A row seen for the first time starts in its final state and does not animate into view. The
    // key is the widget id, so the animation stays with its row when others appear or vanish.
    float& t = state.row_animation.try_emplace(rid, is_focused ? 1.0f : 0.0f).first->second;
    if (animate)
      t = is_focused ? std::min(1.0f, t + anim_step) : std::max(0.0f, t - anim_step);
    else
      t = is_focused ? 1.0f : 0.0f;
    if (t > 0 && t < 1) moving = true;
    const float e = EaseRow(t);

    const float rect_top = y + S(4) * e;
    // The focused row opens for its label and summary, the summary's further
    // lines (wrapped last frame, at the room its value side left) included.
    const ui::TextStyle summary_style{0, 15, 0};
    const int extra_lines = state.summary_extra_lines[rid];
    // What the open row gains over its 48 units: 38 with a one-line summary, so 86 in total, plus
    // a line height for each further line.
    const float opened = S(38) + ui::LineHeight(summary_style) * static_cast<float>(extra_lines);
    const ImRect rect(row.indented ? x + S(38) : x, rect_top, W, rect_top + S(48) + opened * e);
    const float text_left = row.indented ? x + S(46) : rect.Min.x + S(20);
    // Kept for the mouse search of the next frame.
    state.row_rects[k] = rect;
    // The focused row's stepping arrows lie on it.
    const uint32_t st = ui::InteractById(rid, rect, true, true);
    row_nav.emplace_back(rid, rid);
    if (is_focused) {
      // The sidebar reads this id on Right, and the shell gets the same row as the page's first
      // focus.
      state.focused_row_widget = rid;
      shell.page_first_focus = rid;
    }
    const float cy = (rect.Min.y + rect.Max.y) / 2;
    const ImVec2 sw(W - S(20) - S(52), cy - S(15));
    // A switch takes the clicks of its row's whole height: the row grows when
  // the resting pointer gives it the focus (and the focused row above it
  // shrinks), which moves the switch up to half a row from under the pointer.
  const ImRect hit(ImVec2(sw.x - S(8), rect.Min.y), ImVec2(sw.x + S(60), rect.Max.y));
    const bool hovered = (st & ui::kHovered) != 0;

    // Input, before anything of the row is drawn.
    const bool activated = ui::TakeActivation(rid);
    const int result = ui::PendingActivationResult(rid);
    // The one way a value changes here. A step that StepRow refuses neither moves the focus nor
    // sets state.changed, so nothing is saved for it.
    auto step = [&](int d) {
      if (StepRow(row, d)) {
        focused = static_cast<int32_t>(k);
        state.changed = true;
      }
    };
    if (result != 0) {
      step(result);
    } else if ((st & ui::kFocused) && GImGui->NavWindow == area && !activated &&
               ui::NavMoveDirection() != ImGuiDir_None) {
      if (ui::NavMoveDirection() == ImGuiDir_Left) {
        ui::RequestFocus(state.sidebar_item, true);
        ui::CancelNavMove();
      } else if (ui::NavMoveDirection() == ImGuiDir_Right) {
        ui::CancelNavMove();
      }
    }
    // The footer's Enter is the focused row's, also while no ring shows.
    const bool enter = is_focused &&
                       !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) &&
                       ui::DefaultEnterPressed();
    // A row's own action comes first. By keyboard or gamepad a press flips a toggle, or switches
    // stepping on and off for other choices. By mouse it flips a toggle only on its switch;
    // elsewhere on the row it just moves the focus.
    if ((st & ui::kPressed) || enter) {
      if (row.on_press)
        row.on_press();
      else if (ui::NavigationActive()) {
        if (row.Steppable() && row.toggle)
          step(1);
        else if (row.Steppable())
          ui::SetActivation(activated ? 0 : rid);
      } else if (row.Steppable() && row.toggle && hit.Contains(io.MousePos)) {
        step(1);
      }
      focused = static_cast<int32_t>(k);
    }

    // Highlight; the rows that are not focused are parted by a hairline.
    if (is_focused && (st & ui::kFocused))
      ui::FocusRing(rect, 14);
    else if (e > 0)
      ui::FillRect(rect, ui::WithAlpha(ui::colour::kWhite, 0.06f * e), 14);
    if (e < 1) {
      if (hovered && !is_focused) ui::FillRect(rect, ui::WithAlpha(ui::colour::kWhite, 0.03f * (1 - e)), 8);
      ui::FillRect(ImRect(text_left, rect.Max.y - hairline, W, rect.Max.y), ui::WithAlpha(ui::colour::kHairline, 1 - e),
                   0);
    }

    // The value side.
    const RowFrame f{row, rect, W, cy, hovered};
    float value_left = W;
    if (row.toggle) {
      // A locked switch follows its value text and not the stored option, so a toggle locked as
      // Off is drawn off even if it is stored as on.
      const bool on = row.locked ? row.value_text == app.Text(text::kOn) : row.SelectedIndex() == 0;
      ui::DrawSwitch(sw, on, !row.locked, false, hovered && hit.Contains(io.MousePos));
      value_left = sw.x;
      if (row.locked) {
        value_left = sw.x - S(10) - S(18);
        DrawPadlock(value_left, cy);
      }
      bool highlighted = false;
      const std::string chip = ChipText(row, &highlighted);
      if (!chip.empty()) {
        value_left -= S(12) + ui::ChipWidth(chip);
        ui::Chip(ImVec2(value_left, cy), chip, highlighted);
      }
    } else if (e > 0 && row.Steppable()) {
      int d = 0;
      value_left = DrawExpandedValue(f, e, activated, &d);
      // Applied after the value has been drawn, so the new one shows from the next frame on.
      if (d != 0) step(d);
    } else {
      value_left = DrawRowValue(f, e >= 0.5f);
    }

    // Label and summary move from the row's middle to their focused places.
    const ui::TextStyle small{1, 18, 0}, large{2, 19, 0};
    // The text style cannot be blended, so it changes at the midpoint while the position moves
    // smoothly.
    const ui::TextStyle& ls = e < 0.5f ? small : large;
    const float label_w = std::max(value_left - S(24) - text_left, S(60));
    // With choice notes the summary describes the selected choice; a list that is too short
    // repeats its last note.
    const std::string& s =
        row.choice_notes.empty()
            ? row.summary
            : row.choice_notes[std::min<size_t>(static_cast<size_t>(row.SelectedIndex()), row.choice_notes.size() - 1)];
    // Three lines at most; a longer summary is cut at the end of the third.
    const std::vector<std::string> summary = ui::WrapLines(summary_style, s, label_w, 3);
    const int wrapped_extra = summary.size() > 1 ? static_cast<int>(summary.size()) - 1 : 0;
    // A row that changes its height draws once more at the new one.
    if (wrapped_extra != extra_lines) moving = true;
    // Used as extra_lines in the next frame. The wrap depends on value_left, which is known only
    // now, after the rectangle has been fixed.
    state.summary_extra_lines[rid] = wrapped_extra;
    const float summary_h = ui::LineHeight(summary_style) * static_cast<float>(std::max<size_t>(1, summary.size()));
    const float centre_top = cy - ui::LineHeight(small) / 2;
    const float open_top = cy - (ui::LineHeight(large) + S(3) + summary_h) / 2;
    // Closed, the label alone is centred in the row; open, label and summary are centred as one
    // block. In between, e blends the two positions.
    const float label_top = centre_top + (open_top - centre_top) * e;
    const ui::Colour lc = row.locked ? (e < 0.5f ? ui::colour::kTextMuted : ui::colour::kTextTertiary)
                                     : (e < 0.5f ? ui::colour::kTextSecondary : ui::colour::kTextPrimary);
    ui::DrawText(ls, ImVec2(text_left, label_top), lc, ui::EllipsizeText(ls, row.label, label_w));
    if (e > 0) {
      // While the row is opening, the summary can be taller than the room it has and would
      // otherwise spill over the next row.
      dl->PushClipRect(rect.Min, rect.Max, true);
      float sy = label_top + ui::LineHeight(ls) + S(3);
      for (const std::string& line : summary) {
        ui::DrawText(summary_style, ImVec2(text_left, sy), ui::WithAlpha(ui::colour::kTextTertiary, e), line);
        sy += ui::LineHeight(summary_style);
      }
      dl->PopClipRect();
    }
    if (row.indented) {
      const float lx = std::floor(x + S(27) + 0.5f);
      // Starts at y and not at the row's top, and ends where the next row begins, so the lines of
      // neighbouring indented rows join up.
      ui::FillRect(ImRect(lx, y, lx + hairline, rect.Max.y + S(4) * e), ui::WithAlpha(ui::colour::kWhite, 0.16f), 0);
    }
    y = rect.Max.y + S(4) * e;
    // The box is not part of the row's rectangle, so pointing at it does not focus the row.
    if (!row.note.empty()) {
      const ImRect box(x, y + S(6), W, y + S(58));
      ui::DrawOutline(box, ui::WithAlpha(ui::colour::kWhite, 0.16f), 12, 4, 3);
      const float mid = box.GetCenter().y;
      ui::DrawIcon(ui::icon::kInfo, ImVec2(x + S(20), mid - S(9)), 18, ui::colour::kTextTertiary, 1.75f, false);
      const ui::TextStyle note_style{0, 15, 0};
      ui::DrawText(note_style, ImVec2(x + S(48), mid - ui::LineHeight(note_style) / 2), ui::colour::kTextSecondary,
                   ui::EllipsizeText(note_style, row.note, W - S(20) - (x + S(48))));
      y = box.Max.y + S(5);
    }
    ImGui::PopID();
  }

  // Frames keep coming while a row moves or a hovered row waits.
  if (state.hover_candidate >= 0 || moving) {
    // The resting pointer sends no input of its own, so a redraw is asked for within 100 ms;
    // otherwise the 0.08 second wait could end unnoticed. The clock can be replaced through state.
    const int64_t now = state.clock ? state.clock() : SteadyNowNs();
    state.redraw_deadline_ns = now + 100'000'000;
  }
  ImGui::SetCursorScreenPos(origin);
  // The rows are placed at screen positions by hand, so an item of their total height tells the
  // scroll area how far it can scroll.
  ImGui::Dummy(ImVec2(W - x, std::max(y - origin.y, 1.0f)));
  shell.NavigateRows(row_nav);
  if (GImGui->NavWindow == area) shell.page_back_target = state.sidebar_item;
  ui::EndScrollArea();
  // Set last because the test for a continued page at the top compares against the previous call's
  // value.
  state.last_sub_page = sub;
}

}  // namespace launcher
