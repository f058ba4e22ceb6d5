// Widgets: button widths and looks, switches, progress-bar corners, text
// field limits in code points, and the glyph labels of each controller family.
#include <gtest/gtest.h>

#include "fsv/utf.h"
#include "harness.h"
#include "launcher/ui/widgets.h"

namespace launcher {
namespace {

using testing::Harness;

TEST(ToolkitWidgets, ButtonWidthsAddPaddingIconAndGap) {
  Harness h;
  FSV_NEED_FONTS(h);
  h.Frame([] {});
  ui::ButtonStyle st;
  st.padding = 24;
  st.icon_size = 18;
  st.gap = 8;
  const float label = ui::MeasureText(st.text, "Quit").x;
  struct Case {
    const char* name;
    int icon;
    const char* text;
    float scale, expected;
  } cases[] = {
      {"label only", 0, "Quit", 1, 48 + label},
      {"icon and label", ui::icon::kHeart, "Quit", 1, 48 + 18 + 8 + label},
      {"icon alone", ui::icon::kHeart, "", 1, 48 + 18},
      {"icon alone at 2", ui::icon::kHeart, "", 2, 2 * (48 + 18)},
  };
  for (const Case& c : cases) {
    ui::SetScale(c.scale);
    st.icon = c.icon;
    EXPECT_NEAR(ui::ButtonWidth(st, c.text), c.expected, 1e-3) << c.name;
  }
  ui::SetScale(1);
  // A button with only an icon draws it centred.
  st.icon = ui::icon::kHeart;
  float icon_x = -1;
  h.Frame([&] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ui::Button("##icon", ImVec2(100, 100), st, "", true, 200);
    icon_x = dl->VtxBuffer.back().pos.x;  // the icon image is drawn last: its left edge
  });
  EXPECT_NEAR(icon_x, 100 + (200 - 18) / 2.0f, 1.0f);
}

TEST(ToolkitWidgets, DisabledAndQuietButtonsNeverInteract) {
  Harness h;
  ui::ButtonStyle primary;
  ui::ButtonStyle quiet;
  quiet.variant = ui::kQuiet;
  EXPECT_EQ(ui::LookOf(ui::kPrimary, false, false).fill, 0xff2f2620u);
  EXPECT_EQ(ui::LookOf(ui::kPrimary, false, false).text, 0xff95867cu);
  EXPECT_EQ(ui::LookOf(ui::kSecondary, true, true).border, ui::Lighten(0xff42362e));
  EXPECT_EQ(ui::LookOf(ui::kSecondary, true, false).fill, 0u);
  bool disabled_pressed = false, quiet_pressed = false;
  ImGuiID quiet_id = 0;
  auto page = [&] {
    disabled_pressed |= ui::Button("##disabled", ImVec2(0, 0), primary, "Go", false, 200);
    quiet_id = ImGui::GetID("##quiet");
    quiet_pressed |= ui::Button("##quiet", ImVec2(0, 100), quiet, "Go", true, 200);
  };
  h.MouseAt(ImVec2(50, 20));
  h.Frame(page);
  h.MouseButton(true);
  h.Frame(page);
  h.MouseButton(false);
  h.Frame(page);
  h.MouseAt(ImVec2(50, 120));
  h.MouseButton(true);
  h.Frame(page);
  h.MouseButton(false);
  h.Frame(page);
  EXPECT_FALSE(disabled_pressed);
  EXPECT_FALSE(quiet_pressed);
  EXPECT_EQ(h.last_first(), 0u);  // neither can take the focus
}

TEST(ToolkitWidgets, SwitchesToggleAndAMixedSwitchTurnsOn) {
  Harness h;
  struct Case {
    bool value, mixed, expected;
  } cases[] = {{false, false, true}, {true, false, false}, {false, true, true}, {true, true, true}};
  for (const Case& c : cases) {
    bool value = c.value;
    float knob_x = -1;
    auto page = [&] {
      ImDrawList* dl = ImGui::GetWindowDrawList();
      ui::Switch("##switch", ImVec2(0, 0), value, true, c.mixed, true);
      knob_x = dl->VtxBuffer.back().pos.x;
    };
    h.MouseAt(ImVec2(20, 15));
    h.Frame(page);
    h.MouseButton(true);
    h.Frame(page);
    h.MouseButton(false);
    h.Frame(page);  // pressed: drawn with the new value in this frame
    EXPECT_EQ(value, c.expected) << c.value << c.mixed;
    EXPECT_GE(knob_x, value ? 26.4f : 4.4f) << c.value << c.mixed;
    EXPECT_LE(knob_x, value ? 47.6f : 25.6f) << c.value << c.mixed;
  }
  // Not navigable: keyboard navigation skips it, the mouse still works.
  bool v = false;
  h.Frame([&] { ui::Switch("##hidden", ImVec2(0, 0), v, true, false, false); });
  EXPECT_EQ(h.last_first(), 0u);
}

TEST(ToolkitWidgets, ProgressBarCorners) {
  Harness h;
  auto fill_vertices = [&](float fraction) {
    int n = 0;
    h.Frame([&] {
      ImDrawList* dl = ImGui::GetWindowDrawList();
      const int before = dl->VtxBuffer.Size;
      ui::ProgressBar(ImRect(0, 0, 200, 12), 0, 0xff2f2620, 0xff3ba9e0);
      const int track = dl->VtxBuffer.Size - before;
      ui::ProgressBar(ImRect(0, 0, 200, 12), fraction, 0xff2f2620, 0xff3ba9e0);
      n = dl->VtxBuffer.Size - before - 2 * track;
    });
    return n;
  };
  const int full = fill_vertices(1.0f);
  const int half = fill_vertices(0.5f);
  EXPECT_GT(full, 0);
  EXPECT_GT(half, 0);
  EXPECT_LT(half, full);  // rounded on the left only
  EXPECT_EQ(fill_vertices(0.9995f), full);
  EXPECT_EQ(fill_vertices(2.0f), full);
  EXPECT_EQ(fill_vertices(-1.0f), 0);
}

TEST(ToolkitWidgets, TextFieldsCountCodePoints) {
  struct Case {
    const char* text;
    size_t max;
    const char* kept;
  } cases[] = {
      {"abcdef", 3, "abc"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 3, "\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"a\xE2\x80\xA6\xF0\x9F\x8E\xB8z", 3, "a\xE2\x80\xA6\xF0\x9F\x8E\xB8"},
      {"ab", 3, "ab"},
      {"abc", 0, ""},
  };
  for (const Case& c : cases) {
    const std::string t = c.text;
    EXPECT_EQ(t.substr(0, ui::CodePointCut(t, c.max)), c.kept) << c.text;
  }

  // Typed into a real field: the limit holds whatever the bytes per letter.
  Harness h;
  std::string value;
  bool changed = false;
  auto page = [&] { changed |= ui::TextField("##name", ImRect(0, 0, 300, 48), value, 3, "Name"); };
  h.Frame([&] {
    ImGui::SetKeyboardFocusHere(0);
    page();
  });
  h.Frames(2, page);
  ImGui::GetIO().AddInputCharactersUTF8("\xC3\xA9\xE2\x80\xA6" "ab");
  h.Frames(2, page);
  EXPECT_TRUE(changed);
  EXPECT_EQ(value, "\xC3\xA9\xE2\x80\xA6" "a");

  // A value longer than the field's buffer is cut at a character boundary.
  std::string big;
  while (big.size() < 300) big += "\xC3\xA9";  // two bytes each: 255 would split one
  std::string edited = big;
  auto big_page = [&] { ui::TextField("##big", ImRect(0, 100, 300, 148), edited, 1000, ""); };
  // Clicked into (a click places the cursor without selecting the text).
  h.MouseAt(ImVec2(150, 124));
  h.Frame(big_page);
  h.MouseButton(true);
  h.Frame(big_page);
  h.MouseButton(false);
  h.Frames(2, big_page);
  EXPECT_EQ(edited, big);  // shown, not yet changed
  ImGui::GetIO().AddInputCharactersUTF8("x");
  h.Frames(2, big_page);
  ASSERT_LE(edited.size(), 255u);
  EXPECT_EQ(fsv::Utf8ToUtf16(edited).find(u'\uFFFD'), std::u16string::npos);
  const size_t x = edited.find('x');
  ASSERT_NE(x, std::string::npos);
  EXPECT_EQ(edited.substr(0, x) + edited.substr(x + 1), big.substr(0, 254));
}

TEST(ToolkitWidgets, GlyphLabelsPerControllerFamily) {
  Harness h;
  struct Case {
    int family;
    const char* view;
    int button;
    const char* label;
  } cases[] = {
      {ui::kFamilyXbox, "View", 0, "A"},       {ui::kFamilyXbox, "Back", 6, "Back"},
      {ui::kFamilyXbox, "View", 4, "LB"},      {ui::kFamilyPlayStation, "Create", 6, "Create"},
      {ui::kFamilyPlayStation, "Share", 5, "R1"}, {ui::kFamilyPlayStation, "Share", 0, ""},
      {ui::kFamilyNintendo, "\xE2\x88\x92", 0, "B"}, {ui::kFamilyNintendo, "x", 6, "\xE2\x88\x92"},
      {ui::kFamilyKeyboard, "View", 1, "Esc"}, {ui::kFamilyKeyboard, "View", 0, "Enter"},
      {ui::kFamilyKeyboard, "View", 6, "P"},
  };
  for (const Case& c : cases) {
    ui::SetControllerFamily(c.family, c.view);
    EXPECT_EQ(ui::GlyphLabel(c.button), c.label) << c.family << "/" << c.button;
  }
  h.Frame([] {});
  // Face buttons of pads are circles as wide as tall; key caps and pills fit their label.
  ui::SetControllerFamily(ui::kFamilyXbox, "View");
  EXPECT_FLOAT_EQ(ui::ButtonGlyphWidth(0, 22), 22);
  EXPECT_GE(ui::ButtonGlyphWidth(6, 22), 22);
  ui::SetControllerFamily(ui::kFamilyKeyboard, "View");
  const float esc = ui::MeasureText(ui::TextStyle{3, 10, 0}, "Esc").x;
  EXPECT_FLOAT_EQ(ui::ButtonGlyphWidth(1, 22), std::max(22.0f, 0.6f * 22 + esc));
  ui::SetControllerFamily(ui::kFamilyXbox, "View");
}

TEST(ToolkitWidgets, DashesRunOnAroundCorners) {
  Harness h;
  int lines = 0;
  h.Frame([&] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const int before = dl->VtxBuffer.Size;
    ui::DrawOutline(ImRect(0, 0, 100, 40), 0xffffffff, 0, 6, 4);
    lines = (dl->VtxBuffer.Size - before) / 4;  // one quad a dash piece
  });
  // The path is 99 + 39 + 99 + 39 = 276 long: 28 periods of 10, a dash
  // split at a corner counts twice, never restarting its pattern.
  EXPECT_GE(lines, 28);
  EXPECT_LE(lines, 32);
}

}  // namespace
}  // namespace launcher
