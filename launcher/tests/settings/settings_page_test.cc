// The Settings page drawn headless: the Game sub-page's rows, the reset
// shortcut saving in the same frame, the sidebar's Updates entry, and a
// language change switching the launcher's texts.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "../pages/shell_fixture.h"
#include "launcher/binding_labels.h"
#include "launcher/launcher_main.h"
#include "launcher/pages/settings_game_rows.h"
#include "launcher/pages/settings_page.h"
#include "launcher/pages/settings_row_list.h"
#include "launcher/ui/layout_record.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

using testing::ShellFixture;

// A file that cannot be opened gives an empty string, so the callers' searches for a key then fail
// instead of passing by accident.
std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SettingsPageFrame, ResetShortcutSavesInTheSameFrame) {
  ShellFixture f("settings_reset");
  RegisterSettingsPages(f.shell, *f.app, f.app->settings_page);
  // The toggle is set away from its default so that the reset has something to undo. It is changed
  // directly in the options, which counts as no save.
  f.app->options.game_toggles[0] = true;
  f.app->options.launcher_language = 0;
  f.shell.GoToPage(12, false);
  // The focused row, the sidebar ids and the row rectangles are filled in while the page is drawn,
  // so frames must run before any of them is read.
  f.Frames(3);
  EXPECT_EQ(f.app->page, 12);
  EXPECT_EQ(f.app->settings_page.focused_row_key, "launcher_language");
  EXPECT_NE(f.app->updates_page.settings_updates_entry, 0u);
  // Opening the page must not save; otherwise the count of 1 after the shortcut would prove
  // nothing.
  EXPECT_EQ(f.app->settings_page.save_count, 0);

  f.Tap(SDL_SCANCODE_F);
  f.Frames(2);
  EXPECT_FALSE(f.app->options.game_toggles[0]);
  EXPECT_EQ(f.app->settings_page.save_count, 1);
  // Only the key's presence is looked for, as proof that the file was written; the value itself
  // was checked in the options above.
  EXPECT_NE(ReadAll(f.app->options.path).find("fsvelvetine_skip_intro"), std::string::npos);
}

TEST(SettingsPageFrame, MoreInfoShowsTheFocusedRow) {
  ShellFixture f("settings_info");
  RegisterSettingsPages(f.shell, *f.app, f.app->settings_page);
  f.shell.GoToPage(12, false);
  f.Frames(3);
  // R asks about whichever row has the focus. On page 12 that is the language row from the start,
  // so no navigation is needed first.
  f.Tap(SDL_SCANCODE_R);
  f.Frames(2);
  EXPECT_TRUE(f.shell.info.open);
  EXPECT_EQ(f.shell.info.heading, "Launcher language");
}

}  // namespace
}  // namespace launcher

namespace launcher {
namespace {

// The pointer gets a frame of its own before the press, so the page has already seen it over the
// target when the button goes down. Press and release fall in separate frames, and the two frames
// after them let the change reach options and layout.
void Click(ShellFixture& f, ImVec2 p) {
  f.harness.MouseAt(p);
  f.Frame();
  f.harness.MouseButton(true);
  f.Frame();
  f.harness.MouseButton(false);
  f.Frames(2);
}

TEST(SettingsPageFrame, MousePressFlipsAToggleOnlyInsideItsSwitch) {
  ShellFixture f("settings_mouse");
  RegisterSettingsPages(f.shell, *f.app, f.app->settings_page);
  f.shell.GoToPage(10, false);  // Effects: Bloom, Depth of field
  f.Frames(3);
  // focused_row is indexed by sub-page, not by page: page 10 is sub-page 6, the number that
  // BuildSubPageRows takes for the same two rows further down. The second of these rows belongs to
  // game_toggles[3].
  auto& st = f.app->settings_page;
  ASSERT_EQ(st.row_rects.size(), 2u);
  const bool before = f.app->options.game_toggles[3];
  const ImRect second = st.row_rects[1];
  // Near the left edge lies the label, far from the switch at the right: the click may move the
  // focus but must neither flip nor save.
  Click(f, ImVec2(second.Min.x + 40, (second.Min.y + second.Max.y) / 2));
  EXPECT_EQ(st.focused_row[6], 1);
  EXPECT_EQ(f.app->options.game_toggles[3], before);
  EXPECT_EQ(st.save_count, 0);

  const ImRect r = st.row_rects[1];  // grown now that it has the focus
  const float ui_scale = ui::Scale();
  // The switch is reached from the row's right edge, 20 + 26 = 46 units in, times the scale. With
  // the edge at 900 and scale 1 the click lands at x = 854.
  Click(f, ImVec2(r.Max.x - 20 * ui_scale - 26 * ui_scale, (r.Min.y + r.Max.y) / 2));
  EXPECT_NE(f.app->options.game_toggles[3], before);
  EXPECT_EQ(st.save_count, 1);

  // The pointer resting on the lower half of the first row's switch: the
  // focus comes to that row, which grows while the one above shrinks, so the
  // switch moves up from under the pointer; the click still flips it.
  const ImRect first = st.row_rects[0];
  // A click on the first row's label side takes the focus back without flipping anything, so the
  // second row is small again when it is measured.
  Click(f, ImVec2(first.Min.x + 40, (first.Min.y + first.Max.y) / 2));
  ASSERT_EQ(st.focused_row[6], 0);
  f.Frames(20);  // the rows have grown and shrunk
  const bool second_before = f.app->options.game_toggles[3];
  const ImRect unfocused = st.row_rects[1];
  // 12 units below the middle is still inside an unfocused row, which is 48 high and so reaches 24
  // down. When the focus arrives, the row above shrinks from 86 to 48 and this one grows from 48
  // to 86: its top moves up by 38 while its bottom stays, so the pointer remains in the row.
  f.harness.MouseAt(
      ImVec2(unfocused.Max.x - 20 * ui_scale - 26 * ui_scale, (unfocused.Min.y + unfocused.Max.y) / 2 + 12 * ui_scale));
  f.Frames(20);
  ASSERT_EQ(st.focused_row[6], 1) << "the resting pointer moves the focus";
  // Click() is not used here because it would place the pointer anew; the press has to come from
  // where the pointer already rests.
  f.harness.MouseButton(true);
  f.Frame();
  f.harness.MouseButton(false);
  f.Frames(2);
  EXPECT_NE(f.app->options.game_toggles[3], second_before);
  EXPECT_EQ(st.save_count, 2);
}

}  // namespace
}  // namespace launcher

namespace launcher {
namespace {

TEST(SettingsPageFrame, SteppingTheLauncherLanguageSwitchesTextsAndSaves) {
  ShellFixture f("settings_language");
  RegisterSettingsPages(f.shell, *f.app, f.app->settings_page);
  f.app->options.launcher_language = 0;
  f.shell.GoToPage(12, false);
  f.Frames(3);
  ui::RequestFocus(f.app->settings_page.focused_row_widget, true);
  f.Frames(2);
  // Without this state the arrow keys navigate instead of stepping, as the next test shows with
  // Left.
  ui::SetActivation(f.app->settings_page.focused_row_widget);  // the stepping state
  f.Tap(SDL_SCANCODE_RIGHT);  // Automatic -> Deutsch
  f.Frames(3);
  // The options hold the choice and app->language the language in effect; both must follow. The
  // choices are not listed in the order of their values: one step from Automatic, 0, leads to
  // German, which the file stores as 3.
  EXPECT_EQ(f.app->options.launcher_language, kLanguageGerman);
  EXPECT_EQ(f.app->language, kLanguageGerman);
  EXPECT_GE(f.app->settings_page.save_count, 1);
  EXPECT_NE(ReadAll(f.app->options.path).find("launcher_language = 3"), std::string::npos);
}

}  // namespace
}  // namespace launcher

namespace launcher {
namespace {

TEST(SettingsPageFrame, LeftMoveFromARowGoesToTheSidebarEntry) {
  ShellFixture f("settings_left");
  RegisterSettingsPages(f.shell, *f.app, f.app->settings_page);
  f.shell.GoToPage(12, false);
  f.Frames(3);
  ui::RequestFocus(f.app->settings_page.focused_row_widget, true);
  f.Frames(2);
  // Left means something only from the row itself, so the test stops here if the focus did not
  // arrive.
  ASSERT_EQ(GImGui->NavId, f.app->settings_page.focused_row_widget);
  f.Tap(SDL_SCANCODE_LEFT);
  f.Frames(3);
  EXPECT_EQ(GImGui->NavId, f.app->settings_page.sidebar_item);
  EXPECT_EQ(f.app->page, 12);
  // The row was focused but not in its stepping state, so Left had to leave it rather than choose
  // another language.
  EXPECT_EQ(f.app->options.launcher_language, 0);  // nothing stepped
}

}  // namespace
}  // namespace launcher

namespace launcher {
namespace {

TEST(SettingsRowList, EasingTable) {
  struct Case {
    float t, e;
  } cases[] = {{0, 0}, {0.25f, 0.0625f}, {0.5f, 0.5f}, {0.75f, 0.9375f}, {1, 1}, {-1, 0}, {2, 1}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(EaseRow(c.t), c.e) << c.t;
}

// A scripted steady clock that moves with the frames.
struct RowClock {
  // In nanoseconds. The start is well above zero, so that a recorded time of 0 can stand for
  // "never" in the test below.
  int64_t now = 5'000'000'000;
  void Tick(int64_t ns) { now += ns; }
};

TEST(SettingsRowList, AMovingFocusAnimatesAndFramesStop100msAfterIt) {
  ShellFixture f("settings_animation");
  RegisterSettingsPages(f.shell, *f.app, f.app->settings_page);
  auto& st = f.app->settings_page;
  RowClock clock;
  // The page reads its time through this function, which lets the test compare redraw deadlines
  // exactly instead of within a tolerance.
  st.clock = [&clock] { return clock.now; };
  constexpr int64_t kFrame = 1'000'000'000 / 60;
  auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) {
      // The clock moves before the frame is drawn, so clock.now afterwards is still the time that
      // frame saw. The comparison with now + 100 ms below depends on this order.
      clock.Tick(kFrame);
      f.Frame();
    }
  };
  f.shell.GoToPage(10, false);  // Effects: two switch rows
  frames(3);
  ASSERT_EQ(st.row_rects.size(), 2u);
  const float s = ui::Scale();
  EXPECT_FLOAT_EQ(st.row_rects[0].GetHeight(), 86 * s) << "the focused row stands open";
  EXPECT_FLOAT_EQ(st.row_rects[1].GetHeight(), 48 * s);
  const int64_t settled = st.redraw_deadline_ns;
  // A deadline in the past is the resting state: the page asks for no further frames.
  EXPECT_LT(settled, clock.now) << "nothing moves: no frames are asked for";

  ui::RequestFocus(st.focused_row_widget, true);
  frames(2);
  f.Tap(SDL_SCANCODE_DOWN);
  // How many frames the key needs to move the focus is left open, up to three. Stopping as soon as
  // it has moved lets the loop below start with the animation.
  for (int i = 0; i < 3 && st.focused_row[6] != 1; ++i) frames(1);
  ASSERT_EQ(st.focused_row[6], 1);
  // Over 0.2 s the rows trade their looks; each frame asks for 100 ms more.
  float last = st.row_rects[1].GetHeight();
  int64_t last_moving = 0;
  // 16 frames are about 267 ms, enough for the 0.2 s animation, which takes 12, and for a few
  // still frames after it.
  for (int i = 0; i < 16; ++i) {
    frames(1);
    const float h = st.row_rects[1].GetHeight();
    // Equal heights are allowed because the row stands still once it is fully open; it must never
    // shrink on the way.
    EXPECT_GE(h, last);
    last = h;
    // The deadline equals now + 100 ms only if this very frame set it, so last_moving ends up as
    // the time of the last frame that still moved.
    if (st.redraw_deadline_ns == clock.now + 100'000'000) last_moving = clock.now;
  }
  EXPECT_FLOAT_EQ(st.row_rects[1].GetHeight(), 86 * s);
  EXPECT_FLOAT_EQ(st.row_rects[0].GetHeight(), 48 * s);
  ASSERT_GT(last_moving, 0);
  // clock.now - 16 * kFrame is the time at which the loop began, so the left side is how long the
  // rows kept moving. 0.2 s are 12 frames; 14 leaves two for rounding and the start.
  EXPECT_LE(last_moving - (clock.now - 16 * kFrame), 14 * kFrame) << "the animation lasts 0.2 s";
  // The loop may wait once the deadline passed, and not before.
  EXPECT_EQ(st.redraw_deadline_ns, last_moving + 100'000'000);
  // The three calls differ in one thing at a time: 1 ms before the deadline waiting is refused,
  // exactly on it waiting is allowed, and with 30 instead of 40 as the first argument it is
  // refused although the deadline is long past.
  EXPECT_FALSE(MayWaitForEvents(40, false, false, last_moving + 99'000'000, st.redraw_deadline_ns));
  EXPECT_TRUE(MayWaitForEvents(40, false, false, last_moving + 100'000'000, st.redraw_deadline_ns));
  EXPECT_FALSE(MayWaitForEvents(30, false, false, last_moving + 200'000'000, st.redraw_deadline_ns));

  // With the system's animations off, the new row opens in the same frame.
  ui::SetAnimationsSettingForTests(0);
  // The old deadline is kept for comparison: if it is unchanged after the move, the row opened
  // without asking for a single extra frame.
  const int64_t before = st.redraw_deadline_ns;
  f.Tap(SDL_SCANCODE_UP);
  for (int i = 0; i < 3 && st.focused_row[6] != 0; ++i) frames(1);
  EXPECT_EQ(st.focused_row[6], 0);
  EXPECT_FLOAT_EQ(st.row_rects[0].GetHeight(), 86 * s);
  EXPECT_EQ(st.redraw_deadline_ns, before);
  // The setting does not belong to the fixture, so it is put back here before other tests in the
  // same process draw their rows.
  ui::SetAnimationsSettingForTests(-1);
}

TEST(SettingsRowList, TheMouseTakesTheFocusAfterResting) {
  ShellFixture f("settings_hover");
  RegisterSettingsPages(f.shell, *f.app, f.app->settings_page);
  auto& st = f.app->settings_page;
  int64_t now = 1'000'000'000;
  // This clock stands still for the whole test, yet the focus moves in the end: the resting time
  // is counted from the frames, and st.clock only dates the redraw deadline.
  st.clock = [&now] { return now; };
  f.shell.GoToPage(10, false);
  f.Frames(3);
  const ImRect second = st.row_rects[1];
  // Two positions, two pixels apart with a frame between them, make a real movement over the row;
  // the candidate is checked only after the second.
  f.harness.MouseAt(ImVec2(second.Min.x + 60, second.GetCenter().y - 2));
  f.Frame();
  f.harness.MouseAt(ImVec2(second.Min.x + 60, second.GetCenter().y));
  f.Frame();  // the mouse moved onto the row: it becomes the candidate
  EXPECT_EQ(st.hover_candidate, 1);
  EXPECT_EQ(st.redraw_deadline_ns, now + 100'000'000) << "a waiting candidate keeps frames coming";
  // With the frame that made the row the candidate these are three frames, 3/60 = 0.05 s, short of
  // the 0.08 s needed. The three after them bring it to 6/60 = 0.1 s.
  f.Frames(2);  // 0.05 s
  EXPECT_EQ(st.focused_row[6], 0);
  f.Frames(3);  // past 0.08 s
  EXPECT_EQ(st.focused_row[6], 1);
  // -1 means no candidate: once the focus has been handed over, nothing is left waiting that could
  // ask for more frames.
  EXPECT_EQ(st.hover_candidate, -1);
}

TEST(SettingsPageFrame, DisplayGraphicsAndAudioRowsAndResets) {
  ShellFixture f("settings_system");
  RegisterSettingsPages(f.shell, *f.app, f.app->settings_page);
  auto& st = f.app->settings_page;
  // Each case changes one option of its page away from its default and names the default that the
  // reset must bring back: 60, 0 and 100.
  struct Case {
    int32_t page;
    const char* first_row;
    std::function<void(Options&)> change;
    std::function<bool(const Options&)> reset_done;
  } cases[] = {
      {8, "monitor", [](Options& o) { o.fsvelvetine_frame_rate = 144; },
       [](const Options& o) { return o.fsvelvetine_frame_rate == 60; }},
      {9, "renderer", [](Options& o) { o.native_x_renderer_antialiasing = 2; },
       [](const Options& o) { return o.native_x_renderer_antialiasing == 0; }},
      {11, "audio_output", [](Options& o) { o.audio_volume = 30; },
       [](const Options& o) { return o.audio_volume == 100; }},
  };
  for (const Case& c : cases) {
    f.shell.GoToPage(c.page, false);
    f.Frames(3);
    EXPECT_EQ(st.focused_row_key, c.first_row) << c.page;
    c.change(f.app->options);
    // All cases share one page state, so the save count runs on. It is read just before the key,
    // and each reset must add exactly one.
    const int saves = st.save_count;
    f.Tap(SDL_SCANCODE_F);
    f.Frames(2);
    EXPECT_TRUE(c.reset_done(f.app->options)) << c.page;
    EXPECT_EQ(st.save_count, saves + 1) << c.page;
  }
  // The audio page comes last, so its reset wrote the file as it is now.
  EXPECT_NE(ReadAll(f.app->options.path).find("audio_volume = 100"), std::string::npos);
}

TEST(SettingsGameRows, TextsComeFromTheLanguagesExtraTexts) {
  Options o;
  SettingsRowList list;
  // The rows are built directly, without a shell or a frame, so the texts depend on nothing but
  // the options and the language passed in.
  BuildSubPageRows(6, list, o, StringTable(kLanguageGerman), kLanguageGerman);
  ASSERT_EQ(list.rows.size(), 2u);
  // Labels lie two entries apart for each toggle and details one apart, so toggle 3 has its label
  // at offset 6 and its details at offset 3.
  EXPECT_EQ(list.rows[1].label, ExtraTexts(kLanguageGerman)[extra::kToggleLabel + 2 * 3]);
  EXPECT_EQ(list.rows[1].details, ExtraTexts(kLanguageGerman)[extra::kToggleDetails + 3]);
  // The highway style's choices have shown names of their own.
  EXPECT_EQ(SteppedChoiceText(3, 1, kLanguageItalian), "Scuro");
  EXPECT_EQ(SteppedChoiceText(0, 4, kLanguageItalian), "100 %");
}

TEST(SettingsGameRows, DebugKeysNameTheControlsOnThem) {
  Options o;
  o.debug_hotkeys = true;
  o.mnk_mode = true;
  // A control bound to a key that the debug hotkeys use as well: the summary of the last row must
  // name the key with the control on it, "F4 (Start)".
  o.keybinds[22] = "F4";
  SettingsRowList list;
  const TextTable& en = StringTable(kLanguageEnglish);
  BuildSubPageRows(3, list, o, en, kLanguageEnglish);
  ASSERT_FALSE(list.rows.empty());
  EXPECT_EQ(list.rows.back().summary, FormatText(en[text::kDebugKeysPressControls], 319, "F4 (Start)"));
  // The binding stays in place. With mnk_mode off it no longer counts, and the row goes back to
  // its plain summary.
  o.mnk_mode = false;
  SettingsRowList plain;
  BuildSubPageRows(3, plain, o, en, kLanguageEnglish);
  EXPECT_EQ(plain.rows.back().summary, en[text::kDebugKeysSummary]);
}

}  // namespace
}  // namespace launcher

namespace launcher {
namespace {

// Enter starts the stepping state as Space and A do; Escape then ends the
// stepping and nothing else: the page stays, no question opens.
TEST(SettingsPageFrame, EnterStartsSteppingAndEscapeOnlyEndsIt) {
  ShellFixture f("settings_enter");
  RegisterSettingsPages(f.shell, *f.app, f.app->settings_page);
  f.app->options.launcher_language = 0;
  f.shell.GoToPage(12, false);
  f.Frames(3);
  // The id is kept from before the keys are pressed, so the later checks can tell that the focus
  // is still on this same row and not merely on some row.
  const ImGuiID row = f.app->settings_page.focused_row_widget;
  ui::RequestFocus(row, true);
  f.Frames(2);
  ASSERT_EQ(GImGui->NavId, row);
  f.Tap(SDL_SCANCODE_RETURN);
  f.Frames(2);
  EXPECT_TRUE(ui::ActivationPending()) << "Enter pressed nothing";
  f.Tap(SDL_SCANCODE_RIGHT);
  f.Frames(3);
  EXPECT_EQ(f.app->options.launcher_language, kLanguageGerman);

  // Escape goes back one level per press: it first ends the stepping, then moves from the row to
  // the sidebar entry, and only then leaves for page 0. The checks after each press hold these
  // levels apart.
  f.Tap(SDL_SCANCODE_ESCAPE);
  f.Frames(3);
  EXPECT_FALSE(ui::ActivationPending());
  EXPECT_EQ(f.app->page, 12);
  EXPECT_EQ(GImGui->NavId, row);
  EXPECT_FALSE(f.shell.confirm.open);
  // Back from the rows then goes to the sidebar entry, and from there off the page.
  f.Tap(SDL_SCANCODE_ESCAPE);
  f.Frames(3);
  EXPECT_EQ(f.app->page, 12);
  EXPECT_EQ(GImGui->NavId, f.app->settings_page.sidebar_item);
  f.Tap(SDL_SCANCODE_ESCAPE);
  f.Frames(3);
  EXPECT_EQ(f.app->page, 0);
  // Even the last step, off the page, must not open a question.
  EXPECT_FALSE(f.shell.confirm.open);
}

// The footer says Enter changes the focused row: so it does while no ring
// shows (a keyboard player who came by the tabs), and Enter again ends it.
TEST(SettingsPageFrame, EnterWithoutARingChangesTheFocusedRow) {
  ShellFixture f("settings_enter_no_ring");
  RegisterSettingsPages(f.shell, *f.app, f.app->settings_page);
  f.app->options.launcher_language = 0;
  f.shell.GoToPage(12, false);
  f.Frames(3);
  // This is what sets the test apart from the one above: no RequestFocus was made, so the row has
  // the page's focus while the toolkit shows no ring. If a ring were visible, the test would only
  // repeat the other one.
  ASSERT_FALSE(ui::compat::NavCursorVisible());
  f.Tap(SDL_SCANCODE_RETURN);
  f.Frames(2);
  EXPECT_TRUE(ui::ActivationPending()) << "Enter pressed nothing";
  f.Tap(SDL_SCANCODE_RIGHT);
  f.Frames(3);
  EXPECT_EQ(f.app->options.launcher_language, kLanguageGerman);
  f.Tap(SDL_SCANCODE_RETURN);
  f.Frames(2);
  EXPECT_FALSE(ui::ActivationPending());
}

// A mouse-only player steps a choice row with its arrows.
TEST(SettingsPageFrame, TheMouseStepsAChoiceRowWithItsArrows) {
  ShellFixture f("settings_arrows");
  RegisterSettingsPages(f.shell, *f.app, f.app->settings_page);
  f.app->options.launcher_language = 0;
  f.shell.GoToPage(12, false);
  f.Frames(3);
  auto& st = f.app->settings_page;
  ASSERT_EQ(st.focused_row_key, "launcher_language");
  // Where the arrows are, from what the toolkit drew.
  auto arrow = [&](const char* name) {
    ui::LayoutRecord record;
    // Recording runs for one frame and is switched off before the local record goes away, so the
    // toolkit is not left with a pointer to a dead object.
    ui::RecordLayoutForTests(&record);
    f.Frame();
    ui::RecordLayoutForTests(nullptr);
    for (const ui::DrawnBox& b : record.boxes)
      if (b.name == name) return b.rect.GetCenter();
    // The lambda returns a value, which rules out a fatal assertion; it records the failure and
    // gives back the corner, where the click that follows should hit no arrow.
    ADD_FAILURE() << "no " << name << " arrow drawn";
    return ImVec2(0, 0);
  };
  // The arrow's place is looked up again for each click, since a step changes the language and
  // with it the texts on the page.
  Click(f, arrow("##next"));
  EXPECT_EQ(f.app->options.launcher_language, kLanguageGerman) << "the next arrow did not step";
  Click(f, arrow("##next"));
  // Which language follows German is left open; it only has to be another one, so that the step
  // back can be seen.
  EXPECT_NE(f.app->options.launcher_language, kLanguageGerman);
  Click(f, arrow("##prev"));
  EXPECT_EQ(f.app->options.launcher_language, kLanguageGerman) << "the previous arrow did not step back";
  EXPECT_EQ(st.focused_row_key, "launcher_language");
}

#ifdef FSV_HAVE_LAUNCHER_UPDATES
TEST(SettingsPageFrame, RightFromTheUpdatesEntryGoesToThePagesButton) {
  ShellFixture f("settings_updates_right");
  RegisterSettingsPages(f.shell, *f.app, f.app->settings_page);
  f.app->update_url = "https://updates.example/releases";
  // The check is replaced by one that does nothing, so the test does not depend on a network.
  f.app->updates_page.check_now = [] {};
  f.shell.GoToPage(14, false);
  f.Frames(3);
  ui::RequestFocus(f.app->updates_page.settings_updates_entry, true);
  f.Frames(2);
  ASSERT_EQ(GImGui->NavId, f.app->updates_page.settings_updates_entry);
  f.Tap(SDL_SCANCODE_RIGHT);
  f.Frames(4);
  EXPECT_EQ(GImGui->NavId, f.app->updates_page.first_control);
  EXPECT_EQ(f.shell.page_first_focus, f.app->updates_page.first_control);
  // Two ids of 0 would also compare equal, so this makes sure that the checks above matched a
  // control that was really drawn.
  EXPECT_NE(f.app->updates_page.first_control, 0u);
}
#endif

}  // namespace
}  // namespace launcher
