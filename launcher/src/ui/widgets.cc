/*
 * Draws the launcher's controls into the current Dear ImGui window: buttons, switches, chips,
 * links, progress bars, text fields, scroll areas and controller button glyphs. Positions and
 * rectangles come in as screen pixels, while heights, paddings and roundings come in unscaled and
 * are multiplied by Scale() here. A clickable control works out its rectangle, passes it to
 * Interact, draws itself from the flags that come back and returns whether it was pressed, so
 * input and drawing happen in the same call. The glyph functions share the controller family and
 * view text kept by SetControllerFamily.
 */
#include "launcher/ui/widgets.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fsv/utf.h"
#include "launcher/ui/layout_record.h"

namespace launcher::ui {
namespace {

int g_family = kFamilyXbox;
// Stands in wherever the label table in GlyphLabel holds a null entry.
std::string g_view_text = "View";

// Rounds the edges, not the size, so two rectangles that share an edge still meet on the same
// pixel after snapping. The width can therefore differ by a pixel from the one asked for.
ImRect Snapped(const ImRect& r) {
  return ImRect(Round(r.Min.x), Round(r.Min.y), Round(r.Max.x), Round(r.Max.y));
}

ImDrawList* List() { return ImGui::GetWindowDrawList(); }

TextStyle GlyphStyle(float height) { return TextStyle{3, std::round(0.46f * height), 0}; }

struct TextFieldLimit {
  size_t max_characters;
};

// Runs inside InputTextWithHint after an edit and enforces the limit by deleting the end of the
// text. Typing into the middle of a full field therefore pushes out its last character. UserData
// points at a local of TextField, which is enough because the callback is not used after that
// call.
int TextFieldCallback(ImGuiInputTextCallbackData* data) {
  const auto* limit = static_cast<const TextFieldLimit*>(data->UserData);
  const size_t cut = CodePointCut(std::string_view(data->Buf, static_cast<size_t>(data->BufTextLen)),
                                  limit->max_characters);
  if (cut < static_cast<size_t>(data->BufTextLen))
    data->DeleteChars(static_cast<int>(cut), data->BufTextLen - static_cast<int>(cut));
  return 0;
}

}  // namespace

// A fill or border of 0 means "do not draw it", and Button tests for that. A disabled button looks
// like a quiet one whatever its variant.
ButtonLook LookOf(int32_t variant, bool enabled, bool hovered) {
  ButtonLook look;
  if (!enabled || variant == kQuiet) {
    look = {colour::kRaised, 0, colour::kTextMuted, colour::kTextMuted};
  } else {
    switch (variant) {
      case kPrimary: look = {colour::kAccent, 0, colour::kOnAccent, colour::kOnAccent}; break;
      case kSecondary: look = {0, colour::kBorder, colour::kTextSecondary, colour::kTextTertiary}; break;
      case kDanger: look = {0, colour::kDangerBorder, colour::kDanger, colour::kDanger}; break;
      case kWarning: look = {0, colour::kWarningBorder, colour::kTextSecondary, colour::kWarning}; break;
      default: look = {colour::kRaised, 0, colour::kTextMuted, colour::kTextMuted}; break;
    }
  }
  if (hovered) {
    // A zero has to stay zero here: lightening it could turn "no fill" into a visible colour.
    if (look.fill) look.fill = Lighten(look.fill);
    if (look.border) look.border = Lighten(look.border);
    look.text = Lighten(look.text);
    look.icon = Lighten(look.icon);
  }
  return look;
}

void FillRect(const ImRect& rect, Colour colour, float rounding, ImDrawFlags corners) {
  const ImRect r = Snapped(rect);
  List()->AddRectFilled(r.Min, r.Max, colour, rounding * Scale(), corners);
}

// The thickness becomes a whole number of pixels, at least 1. Dear ImGui centres a stroke on its
// path, so the path moves in by i to keep a thicker border from growing outwards. At scale 1.5 a
// thickness of 1 gives t = floor(2.0) = 2 and i = 0.5. The corner radius shrinks by the same i and
// stops at 0.
void StrokeRect(const ImRect& rect, Colour colour, float rounding, float thickness) {
  const float s = Scale();
  const float t = std::max(1.0f, std::floor(thickness * s + 0.5f));
  const float i = t / 2 - 0.5f;
  const ImRect r = Snapped(rect);
  List()->AddRect(ImVec2(r.Min.x + i, r.Min.y + i), ImVec2(r.Max.x - i - 1, r.Max.y - i - 1), colour,
                  std::max(0.0f, rounding * s - i), ImDrawFlags_RoundCornersAll, t);
}

// Dear ImGui has no dashed stroke, so the rounded rectangle is built as a path, its points are
// taken out, and each segment is walked and drawn as short lines. Dash and gap are unscaled
// lengths.
void DrawOutline(const ImRect& rect, Colour colour, float rounding, float dash, float gap) {
  const float s = Scale();
  ImDrawList* dl = List();
  const ImRect r = Snapped(rect);
  dl->PathRect(ImVec2(r.Min.x + 0.5f, r.Min.y + 0.5f), ImVec2(r.Max.x - 0.5f, r.Max.y - 0.5f), rounding * s,
               ImDrawFlags_RoundCornersAll);
  ImVector<ImVec2> points;
  // The points must leave the draw list before the dashes are drawn, because AddLine uses the same
  // path buffer and clears it.
  points.swap(dl->_Path);
  dl->PathClear();
  if (points.Size < 2) return;
  points.push_back(points[0]);
  const float period = (dash + gap) * s;
  const float dash_px = dash * s;
  const float thickness = std::max(1.0f, std::floor(s + 0.5f));
  // Written as a negation so that a NaN period also returns; fmod below needs a positive period.
  if (!(period > 0)) return;
  // Length of the segments already walked. It carries the pattern round the corners: with dash 6,
  // gap 4 and scale 1, a 13 px segment ends at phase 3, so the next one starts with the remaining
  // 3 px of that dash.
  float total = 0;
  for (int k = 0; k + 1 < points.Size; ++k) {
    const ImVec2 a = points[k], b = points[k + 1];
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float len = std::sqrt(dx * dx + dy * dy);
    float m = 0;
    // A segment of zero length never enters the loop, which keeps the divisions by len below
    // valid.
    while (m < len) {
      const float phase = std::fmod(total + m, period);
      float l;
      if (phase < dash_px) {
        l = std::min(len - m, dash_px - phase);
        const ImVec2 p0(a.x + dx * (m / len), a.y + dy * (m / len));
        const ImVec2 p1(a.x + dx * ((m + l) / len), a.y + dy * ((m + l) / len));
        dl->AddLine(p0, p1, colour, thickness);
      } else {
        l = std::min(len - m, period - phase);
      }
      // The minimum step keeps the loop moving when rounding leaves a remainder of zero at the end
      // of a dash or gap.
      m += std::max(0.01f, l);
    }
    total += len;
  }
}

ButtonStyle CompactButtonStyle(int32_t variant) {
  ButtonStyle style;
  style.variant = variant;
  style.text = {2, 14, 0};
  style.height = 34;
  style.padding = 16;
  style.rounding = 10;
  return style;
}

// Returns scaled pixels, and Button uses it when no width is given. At scale 1, padding 16 and a
// 50 px label give 82; an icon of 16 with a gap of 8 makes it 106. Without a label the gap is left
// out.
float ButtonWidth(const ButtonStyle& style, std::string_view label) {
  const float s = Scale();
  float w = 2 * style.padding * s + MeasureText(style.text, label).x;
  if (style.icon != 0) {
    w += style.icon_size * s;
    if (!label.empty()) w += style.gap * s;
  }
  return w;
}

// A width of zero or less means the natural width; a larger one leaves the content centred in the
// extra room. A quiet button is passed to Interact as disabled. The look is chosen after Interact,
// so a hover shows in the same frame.
bool Button(std::string_view id, ImVec2 pos, const ButtonStyle& style, std::string_view label, bool enabled,
            float width) {
  const float s = Scale();
  if (width <= 0) width = ButtonWidth(style, label);
  const ImRect rect(pos, ImVec2(pos.x + width, pos.y + style.height * s));
  const uint32_t r = Interact(id, rect, enabled && style.variant != kQuiet);
  const ButtonLook look = LookOf(style.variant, enabled, (r & kHovered) != 0);
  if (look.fill) FillRect(rect, look.fill, style.rounding);
  if (look.border) StrokeRect(rect, look.border, style.rounding, 1);
  const float label_w = MeasureText(style.text, label).x;
  float content = label_w;
  if (style.icon != 0) content += style.icon_size * s + (label.empty() ? 0 : style.gap * s);
  // Left edge of icon and label taken as one block: width 120 with 80 px of content starts 20 px
  // in.
  float x = rect.Min.x + (width - content) / 2;
  const float icon_top = rect.Min.y + (rect.GetHeight() - style.icon_size * s) / 2;
  if (style.icon != 0 && !style.icon_after) {
    DrawIcon(style.icon, ImVec2(x, icon_top), style.icon_size, look.icon, style.icon_stroke, style.icon_filled);
    x += (style.icon_size + style.gap) * s;
  }
  DrawText(style.text, ImVec2(x, rect.Min.y), look.text, label, rect.GetHeight());
  if (style.icon != 0 && style.icon_after)
    DrawIcon(style.icon, ImVec2(x + label_w + style.gap * s, icon_top), style.icon_size, look.icon,
             style.icon_stroke, style.icon_filled);
  if (r & kFocused) {
    MarkFocused(rect, style.rounding);
    // An icon-only button has no label to offer as the name of the action.
    if (!label.empty()) NameEnterAction(label);
  }
  return (r & kPressed) != 0;
}

// Only draws; Switch handles the input. Mixed wins over on, and a disabled switch looks the same
// whatever its value.
void DrawSwitch(ImVec2 pos, bool on, bool enabled, bool mixed, bool hovered) {
  const float s = Scale();
  const bool looking_on = on && !mixed;
  Colour track, knob, border;
  if (enabled) {
    track = looking_on ? colour::kAccent : colour::kRaised;
    if (hovered) track = Lighten(track);
    knob = mixed ? colour::kTextTertiary : on ? colour::kOnAccent : colour::kTextMuted;
    border = looking_on ? colour::kAccent : colour::kBorder;
  } else {
    track = colour::kSurface;
    knob = colour::kSwitchKnobDisabled;
    border = colour::kHairline;
  }
  const ImRect rect(pos, ImVec2(pos.x + 52 * s, pos.y + 30 * s));
  FillRect(rect, track, 15);
  StrokeRect(rect, border, 15, 1);
  // Unscaled left edge of the 20 wide knob in the 52 wide track: 5 when off, 27 when on (27 + 20
  // leaves 5 on the right), and 16 when mixed, which is the middle.
  const float left = !enabled ? 5 : looking_on ? 27 : mixed ? 16 : 5;
  const ImRect k(ImVec2(pos.x + left * s, pos.y + 5 * s), ImVec2(pos.x + (left + 20) * s, pos.y + 25 * s));
  FillRect(k, knob, 10);
}

// Writes the new value before drawing, so the knob moves in the frame of the press. Pressing a
// mixed switch settles it to on rather than inverting value, and it is drawn as settled at once;
// the caller has to clear its own mixed state.
bool Switch(std::string_view id, ImVec2 pos, bool& value, bool enabled, bool mixed, bool navigable) {
  const float s = Scale();
  const ImRect rect(pos, ImVec2(pos.x + 52 * s, pos.y + 30 * s));
  // The flag has to be in force while Interact adds the item, and the pop must follow under the
  // same condition. It keeps keyboard and controller navigation off the switch while the mouse
  // still works.
  if (!navigable) ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  const uint32_t r = Interact(id, rect, enabled);
  if (!navigable) ImGui::PopItemFlag();
  const bool pressed = (r & kPressed) != 0;
  if (pressed) value = mixed ? true : !value;
  DrawSwitch(pos, value, enabled, mixed && !pressed, (r & kHovered) != 0);
  if (r & kFocused) MarkFocused(rect, 15);
  return pressed;
}

// The 20 is the 10 of padding that Chip leaves on either side of the label.
float ChipWidth(std::string_view label) { return MeasureText(TextStyle{2, 12, 0}, label).x + 20 * Scale(); }

// pos is the left end at mid-height, not the top corner: at scale 1 a pos.y of 100 covers 88 to
// 112.
void Chip(ImVec2 pos, std::string_view label, bool highlighted) {
  const float s = Scale();
  const float w = ChipWidth(label);
  NoteDrawnBox(ImRect(pos.x, pos.y - 12 * s, pos.x + w, pos.y + 12 * s), BoxKind::kControl, "chip");
  FillRect(ImRect(pos.x, pos.y - 12 * s, pos.x + w, pos.y + 12 * s), colour::kRaised, 12);
  DrawText(TextStyle{2, 12, 0}, ImVec2(pos.x + 10 * s, pos.y - 12 * s),
           highlighted ? colour::kHighlight : colour::kTextTertiary, label, 24 * s);
}

// The clickable area covers the label, a gap of 4 and the arrow, which is 0.95 of the text size.
// For size 20 at scale 1 and a 60 px label that is 60 + 4 + 19 = 83 px wide.
bool LinkButton(std::string_view id, ImVec2 pos, std::string_view label, float size) {
  const float s = Scale();
  const TextStyle style{2, size, 0};
  const float w = MeasureText(style, label).x;
  const ImRect rect(pos, ImVec2(pos.x + w + 4 * s + 0.95f * size * s, pos.y + 1.424f * size * s));
  const uint32_t r = Interact(id, rect, true);
  const Colour c = (r & kHovered) ? colour::kTextPrimary : colour::kTextSecondary;
  DrawText(style, pos, c, label);
  const float line = LineHeight(style);
  DrawIcon(icon::kArrowRight, ImVec2(pos.x + w + 4 * s, pos.y + (line - 0.95f * size * s) / 2 + 0.5f * s), 0.95f * size,
           c, 2.2f, false);
  if (r & kFocused) {
    // The focus mark is wider than the clickable area, so it does not touch the text.
    MarkFocused(ImRect(rect.Min.x - 6 * s, rect.Min.y - 4 * s, rect.Max.x + 6 * s, rect.Max.y + 4 * s), 8);
    if (!label.empty()) NameEnterAction(label);
  }
  return (r & kPressed) != 0;
}

// The track is drawn even at zero progress. Over a 200 px bar a fraction of 0.25 fills 50 px, and
// the end is rounded to a whole pixel.
void ProgressBar(const ImRect& rect, float fraction, Colour track, Colour fill) {
  const ImRect r = Snapped(rect);
  const float radius = r.GetHeight() / 2;
  ImDrawList* dl = List();
  dl->AddRectFilled(r.Min, r.Max, track, radius);
  fraction = std::clamp(fraction, 0.0f, 1.0f);
  // std::clamp lets a NaN through, and this form of the test stops it as well.
  if (!(fraction > 0)) return;
  const float right = Round(r.Min.x + r.GetWidth() * fraction);
  // The moving end stays square until the bar is as good as full, then takes the round shape of
  // the track.
  dl->AddRectFilled(r.Min, ImVec2(right, r.Max.y), fill, radius,
                    fraction >= 0.999f ? ImDrawFlags_RoundCornersAll : ImDrawFlags_RoundCornersLeft);
}

// Returns the byte offset at which to cut so that at most max_characters code points remain,
// without splitting one. Bytes of the form 10xxxxxx continue a character and are not counted. For
// "aéb" (4 bytes) and a limit of 2, the two bytes of é count once and the result is 3, which keeps
// "aé". Text within the limit gives its full size.
size_t CodePointCut(std::string_view text, size_t max_characters) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) continue;
    if (count == max_characters) return i;
    ++count;
  }
  return text.size();
}

// Draws its own frame, then lays a transparent Dear ImGui input over it. The input edits a local
// copy, and value changes only when this returns true. max_characters is applied on an edit, so a
// longer value is shown as it is until then.
bool TextField(std::string_view id, const ImRect& rect, std::string& value, size_t max_characters,
               std::string_view placeholder) {
  ImGuiContext& g = *GImGui;
  const float s = Scale();
  const std::string label(id);
  const ImGuiID item_id = ImGui::GetID(label.c_str());
  // Read before the input runs, because the input may give up the active state during its call;
  // the Escape test below compares the two moments.
  const bool editing_before = g.ActiveId == item_id;
  const bool hovered = ImGui::IsMouseHoveringRect(rect.Min, rect.Max);
  FillRect(rect, colour::kRaised, 12);
  StrokeRect(rect, hovered && !editing_before ? colour::kTextMuted : colour::kFieldBorder, 12, 1);
  ImFont* font = compat::FontFor(1, 16 * s * 1.326f);
  ImGui::PushFont(font);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, ImGui::GetStyle().FramePadding.y));
  // The frame and the navigation highlight are made invisible since FillRect, StrokeRect and
  // FocusRing draw them instead. The pops at the end must match these seven colours and the one
  // style variable.
  ImGui::PushStyleColor(ImGuiCol_FrameBg, 0u);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, 0u);
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, 0u);
  ImGui::PushStyleColor(ImGuiCol_Text, colour::kTextPrimary);
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, colour::kTextMuted);
  ImGui::PushStyleColor(ImGuiCol_TextSelectedBg, colour::kTextSelection);
  ImGui::PushStyleColor(ImGuiCol_NavHighlight, 0u);
  // Depends on the current font and padding, so it must come after both pushes. It centres the
  // input vertically in rect.
  const float frame_h = ImGui::GetFrameHeight();
  ImGui::SetCursorScreenPos(ImVec2(Round(rect.Min.x + 14 * s), Round(rect.Min.y + (rect.GetHeight() - frame_h) / 2)));
  ImGui::SetNextItemWidth(rect.GetWidth() - 28 * s);
  // Holds 255 bytes of text and the terminator, so this size also bounds the input, whatever
  // max_characters allows.
  char buffer[256];
  const std::string_view shown = fsv::Utf8Prefix(value, sizeof(buffer) - 1);
  std::memcpy(buffer, shown.data(), shown.size());
  buffer[shown.size()] = '\0';
  TextFieldLimit limit{max_characters};
  const std::string hint(placeholder);
  compat::NoteGlyphs(buffer);
  compat::NoteGlyphs(hint);
  // A focus asked for the field puts the keyboard into it: typing goes in
  // at once (Dear ImGui gives it the focus on the next frame).
  if (TakeFocusRequest(item_id)) ImGui::SetKeyboardFocusHere();
  const bool edited = ImGui::InputTextWithHint(label.c_str(), hint.c_str(), buffer, sizeof(buffer),
                                               ImGuiInputTextFlags_CallbackEdit, &TextFieldCallback, &limit);
  // Must be read straight after the input, before another item replaces it.
  const ImGuiID input_id = g.LastItemData.ID;
  if (RecordingLayout()) NoteFocusable(input_id, label);
  NoteNavigable(input_id);
  NoteTextFieldShown();
  ImGui::PopStyleColor(7);
  ImGui::PopStyleVar();
  ImGui::PopFont();
  const bool nav_focused = g.NavId == input_id && compat::NavCursorVisible();
  if (editing_before || nav_focused) FocusRing(rect, 12);
  // Escape ends the edit; Dear ImGui would also put back the text the edit
  // started with, and what the player typed would go with the form it is
  // leaving. The text as typed stays (a sheet's Cancel drops it anyway).
  const bool reverted = editing_before && g.ActiveId != item_id && compat::KeyPressed(compat::kKeyEscape);
  if (edited && !reverted) value = buffer;
  return edited && !reverted;
}

// Pair each call with EndScrollArea. The styles pushed here stay in force for the content too, so
// items inside have no spacing unless the caller sets it. NavFlattened lets navigation cross
// between the area and its parent window.
void BeginScrollArea(std::string_view id, const ImRect& rect) {
  const float s = Scale();
  ImGui::SetCursorScreenPos(rect.Min);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 8 * s);
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarRounding, 4 * s);
  // 1.86 has no scroll bar padding setting; the child's padding stands in.
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, colour::kScrollTrack);
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, colour::kScrollGrab);
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabHovered, colour::kTextTertiary);
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabActive, colour::kTextSecondary);
  const std::string name(id);
  ImGui::BeginChild(name.c_str(), rect.GetSize(), false, ImGuiWindowFlags_NavFlattened | ImGuiWindowFlags_NoBackground);
}

// EndChild is due whatever BeginChild returned. The counts must match the four colours and five
// variables pushed by BeginScrollArea.
void EndScrollArea() {
  ImGui::EndChild();
  ImGui::PopStyleColor(4);
  ImGui::PopStyleVar(5);
}

void SetControllerFamily(int family, std::string_view view_text) {
  g_family = family;
  g_view_text = std::string(view_text);
}

int ControllerFamilyNow() { return g_family; }

// Rows are families and columns are buttons 0 to 6. A null entry takes the view text, while an
// empty one stays empty. Row 3 with button 0 gives "Enter"; an index out of range gives an empty
// string.
std::string GlyphLabel(int button) {
  static const char* const kLabels[4][7] = {
      {"A", "B", "X", "Y", "LB", "RB", nullptr},
      {"", "", "", "", "L1", "R1", nullptr},
      {"B", "A", "Y", "X", "L", "R", "\xE2\x88\x92"},
      {"Enter", "Esc", "F", "R", "Q", "E", "P"},
  };
  if (button < 0 || button > 6 || g_family < 0 || g_family > 3) return "";
  const char* label = kLabels[g_family][button];
  return label ? label : g_view_text;
}

// Buttons 0 to 3 of families up to 2 are circles, as wide as high. Others grow with their label
// but never get narrower than high: at height 24 and scale 1, a 30 px label gives 14.4 + 30 =
// 44.4, and an 8 px one gives 24.
float ButtonGlyphWidth(int button, float height) {
  const float s = Scale();
  if (button >= 0 && button <= 3 && g_family <= 2) return height * s;
  const float w = MeasureText(GlyphStyle(height), GlyphLabel(button)).x;
  return std::max(height * s, 0.6f * height * s + w);
}

// Picks one of three shapes: a circle for buttons 0 to 3 of families up to 2, a pill for their
// other buttons, and a key cap for the remaining family. on_accent swaps the colours so that the
// glyph stands out on an accent fill. The width comes from ButtonGlyphWidth, so layout and drawing
// agree.
void DrawButtonGlyph(int button, ImVec2 pos, float height, bool on_accent) {
  const float s = Scale();
  const float w = ButtonGlyphWidth(button, height);
  const ImRect rect(pos, ImVec2(pos.x + w, pos.y + height * s));
  NoteDrawnBox(rect, BoxKind::kGlyph, "glyph");
  const TextStyle style = GlyphStyle(height);
  const std::string label = GlyphLabel(button);
  auto centred_label = [&](Colour c) {
    const float lw = MeasureText(style, label).x;
    DrawText(style, ImVec2(rect.Min.x + (w - lw) / 2, rect.Min.y), c, label, height * s);
  };
  ImDrawList* dl = List();
  if (g_family <= 2 && button >= 0 && button <= 3) {
    const ImVec2 centre = rect.GetCenter();
    dl->AddCircleFilled(centre, height * s / 2, on_accent ? colour::kOnAccent : colour::kRaised, 32);
    if (g_family == kFamilyPlayStation) {
      static constexpr int kIcons[4] = {icon::kCrossSymbol, icon::kCircleSymbol, icon::kSquareSymbol,
                                        icon::kTriangleSymbol};
      // Cross, circle, square and triangle in the controller's own colours.
      static constexpr Colour kColours[4] = {colour::kLightBlue, colour::kDanger, colour::kPink, colour::kSuccess};
      // Unscaled, as DrawIcon takes it; the offsets that centre the symbol are scaled separately.
      const float size = 0.52f * height;
      DrawIcon(kIcons[button], ImVec2(centre.x - size * s / 2, centre.y - size * s / 2), size, kColours[button],
               height >= 24 ? 2.4f : 2.8f, false);
      return;
    }
    // A, B, X and Y in the controller's own colours.
    static constexpr Colour kLetters[4] = {colour::kSuccess, colour::kDanger, colour::kBlue, colour::kHighlight};
    const Colour c = g_family == kFamilyXbox ? kLetters[button] : on_accent ? colour::kAccent : colour::kTextPrimary;
    centred_label(c);
    return;
  }
  if (g_family <= 2) {
    FillRect(rect, on_accent ? colour::kOnAccent : colour::kRaised, height / 2);
    centred_label(on_accent ? colour::kAccent : colour::kTextTertiary);
    return;
  }
  // Scaled here because it goes straight to the draw list, whereas FillRect above scales the
  // rounding itself.
  const float rounding = 0.25f * height * s;
  const ImRect r = Snapped(rect);
  dl->AddRectFilled(r.Min, r.Max, on_accent ? colour::kOnAccent : colour::kKeyFill, rounding);
  const float t = std::max(1.0f, std::round(s));
  const float i = t / 2 - 0.5f;
  dl->AddRect(ImVec2(r.Min.x + i, r.Min.y + i), ImVec2(r.Max.x - i - 1, r.Max.y - i - 1),
              on_accent ? colour::kOnAccent : colour::kKeyBorder, std::max(0.0f, rounding - i),
              ImDrawFlags_RoundCornersAll, t);
  centred_label(on_accent ? colour::kAccent : colour::kTextPrimary);
}

}  // namespace launcher::ui
