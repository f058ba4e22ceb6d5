// Page dispatch: tab stepping, Back and parent pages, the footer hints,
// gamepad axis thresholds, shortcuts, and the dialogs' first frame.
#include <gtest/gtest.h>

#include "../install_page/test_support.h"
#include "launcher/strings.h"
#include "launcher/ui/layout_record.h"
#include "launcher/ui/widgets.h"
#include "os/shell.h"
#include "shell_fixture.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

using testing::ShellFixture;
using ui::compat::GamepadKey;

// The shown tabs run 0, 2, 3, 7, 8 and wrap at both ends. A page inside a tab steps from that tab:
// 4 belongs to 3, so +1 leads to 7, and 9 belongs to 8, so -1 leads to 7. Page 1 has no stop of
// its own but steps to its neighbours. Profile pages such as 15 and 18 lie outside the ring:
// forward enters at 0, and backward from 15 enters at 8.
TEST(PageDispatch, TabSteppingSkipsDlcAndWrapsFromProfilePages) {
  struct Case {
    int32_t page;
    int d;
    int32_t to;
  } cases[] = {
      {0, +1, 2}, {2, -1, 0}, {0, -1, 8}, {15, +1, 0}, {15, -1, 8}, {9, -1, 7},
      {9, +1, 0}, {4, +1, 7}, {1, +1, 2}, {1, -1, 0}, {7, +1, 8}, {18, +1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(StepTabTarget(c.page, c.d), c.to) << c.page << " " << c.d;
  EXPECT_EQ(TabGroup(5), 3);
  EXPECT_EQ(TabGroup(13), 8);
  EXPECT_EQ(TabGroup(16), kNoGroup);
  // A page without a tab group is its own fade group, while sub-pages share their tab's: 10 gives
  // 8.
  EXPECT_EQ(FadeGroup(16), 16);
  EXPECT_EQ(FadeGroup(10), 8);
  EXPECT_EQ(ParentPageOf(16, 0), 15);
  EXPECT_EQ(ParentPageOf(17, 0), 16);
  // The second argument is the page that opened the editor, and it decides the parent of page 18.
  EXPECT_EQ(ParentPageOf(18, 16), 16);
  EXPECT_EQ(ParentPageOf(12, 0), 0);
  // A number past the last page gets a placeholder name, so the lookup stays within the known
  // pages.
  EXPECT_STREQ(PageName(19), "?");
}

// The family selects the button set and the label names the View button, which can differ within
// one family: the three PlayStation types share family 1 but read Select, Share and Create. An
// unknown type is treated like an Xbox 360 pad.
TEST(PageDispatch, FamiliesFollowTheGamepadType) {
  struct Case {
    int type, family;
    const char* label;
  } cases[] = {
      {SDL_CONTROLLER_TYPE_PS3, 1, "Select"},   {SDL_CONTROLLER_TYPE_PS4, 1, "Share"},
      {SDL_CONTROLLER_TYPE_PS5, 1, "Create"},   {SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO, 2, "\xE2\x88\x92"},
      {SDL_CONTROLLER_TYPE_XBOXONE, 0, "View"}, {SDL_CONTROLLER_TYPE_XBOX360, 0, "Back"},
      {SDL_CONTROLLER_TYPE_UNKNOWN, 0, "Back"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FamilyForGamepadType(c.type).family, c.family) << c.type;
    EXPECT_STREQ(FamilyForGamepadType(c.type).view_label, c.label) << c.type;
  }
}

TEST(PageDispatch, FooterHintsTable) {
  const TextTable& t = StringTable(kLanguageEnglish);
  // Starts each case from a default HintState, lets the case change what it needs, and reduces the
  // hints to pairs of kind and label so that their order is compared as well.
  auto hints = [&](auto tweak) {
    HintState st;
    tweak(st);
    std::vector<std::pair<int, std::string>> out;
    for (const Hint& h : FooterHintsFor(st, t.data())) out.push_back({h.kind, h.label});
    return out;
  };
  using V = std::vector<std::pair<int, std::string>>;
  struct Case {
    const char* name;
    std::function<void(HintState&)> tweak;
    V expected;
  } cases[] = {
      {"play", [](HintState& s) { s.page = 0; }, V{{0, "Play"}, {6, "Profile"}, {1, "Quit"}}},
      {"play with update",
       [](HintState& s) {
         // Both flags are needed for the Update hint; the next case sets the second alone and gets
         // the plain Play hints.
         s.update_url_set = true;
         s.update_available = true;
       },
       V{{0, "Play"}, {6, "Profile"}, {3, "Update"}, {1, "Quit"}}},
      {"update without address", [](HintState& s) { s.update_available = true; },
       V{{0, "Play"}, {6, "Profile"}, {1, "Quit"}}},
      {"info sheet over the page",
       [](HintState& s) {
         // An open sheet hides the hints of whatever lies under it, so the gallery flag leaves no
         // trace in the result.
         s.info_sheet_open = true;
         s.highway_gallery_open = true;
       },
       V{{1, "Close"}}},
      {"a question over a sheet names its own keys",
       [](HintState& s) {
         // The question outranks the sheet: its action and Cancel replace the sheet's Close.
         s.info_sheet_open = true;
         s.confirm_open = true;
         s.confirm_action = "Open";
       },
       V{{0, "Open"}, {1, "Cancel"}}},
      {"confirm",
       [](HintState& s) {
         s.confirm_open = true;
         s.confirm_action = "Quit";
       },
       V{{0, "Quit"}, {1, "Cancel"}}},
      {"settings row", [](HintState& s) { s.page = 9; },
       V{{0, t[text::kChange]}, {2, t[text::kReset]}, {3, t[text::kMoreInfo]}, {1, t[text::kBack]}}},
      {"highway image row",
       [](HintState& s) {
         s.page = 3;
         s.focused_row = "highway_image";
       },
       V{{0, t[text::kChooseImage]}, {2, t[text::kReset]}, {3, t[text::kMoreInfo]}, {1, t[text::kBack]}}},
      {"value being changed",
       [](HintState& s) {
         // While a value is being changed, the page's own hints are replaced, Back among them,
         // because Back then ends the change and does not leave the page.
         s.page = 8;
         s.value_being_changed = true;
       },
       V{{8, t[text::kChangeValue]}, {0, t[text::kDone]}}},
      {"updates page, no result",
       [](HintState& s) {
         s.page = 14;
         s.update_url_set = true;
       },
       V{{0, t[text::kCheckForUpdates]}, {3, t[text::kReleaseNotes]}, {1, t[text::kBack]}}},
      {"updates page, no address", [](HintState& s) { s.page = 14; },
       V{{3, t[text::kReleaseNotes]}, {1, t[text::kBack]}}},
      {"install step 1, right image",
       [](HintState& s) {
         s.install_pending = true;
         s.install_step = 1;
         s.install_image_state = 2;
       },
       V{{0, t[text::kExtractAndInstall]}, {2, t[text::kBrowseForFile]}, {1, t[text::kInstallBack]}}},
      {"profiles window creating, must",
       [](HintState& s) {
         // No Back or Cancel is expected here: a profile that must be created cannot be dismissed.
         s.profiles_window_mode = 1;
         s.profile_must_be_created = true;
       },
       V{{0, t[text::kCreateThisProfile]}, {8, t[text::kChoose]}}},
      {"page above 18", [](HintState& s) { s.page = 40; }, V{{0, t[text::kSelect]}, {1, t[text::kBack]}}},
  };
  // The case name is printed on failure, since the pairs alone do not tell which state produced
  // them.
  for (const Case& c : cases) EXPECT_EQ(hints(c.tweak), c.expected) << c.name;
}

// Input is queued by Pad or Tap and takes effect in the frame that follows, so each press is
// followed by a frame before the page is checked.
TEST(PageDispatch, ShouldersStepTabsAndBackGoesToTheParent) {
  ShellFixture f("tabs");
  f.Frames(2);
  f.Pad(GamepadKey::kRightShoulder);
  f.Frame();
  EXPECT_EQ(f.app->page, 2);
  f.Tap(ui::compat::kKeyQ);
  f.Frame();
  EXPECT_EQ(f.app->page, 0);
  f.shell.GoToPage(12, false);
  f.Frame();
  f.Tap(ui::compat::kKeyEscape);
  f.Frame();
  EXPECT_EQ(f.app->page, 0);
  // On page 16 the shoulders flip the Profile page's section.
  f.shell.GoToPage(16, false);
  f.Frame();
  f.Pad(GamepadKey::kLeftShoulder);
  f.Frame();
  EXPECT_EQ(f.app->page, 16);
  EXPECT_EQ(f.shell.profile_section, 1);
  // Back on 17 shows 16 with its games; on 18 the page that opened the editor.
  f.shell.GoToPage(17, false);
  // Set to 0 on purpose: Back from page 17 has to switch the section to 1 itself, and a leftover 1
  // would hide a failure.
  f.shell.profile_section = 0;
  f.Frame();
  f.Pad(GamepadKey::kFaceRight);
  f.Frame();
  EXPECT_EQ(f.app->page, 16);
  EXPECT_EQ(f.shell.profile_section, 1);
  f.shell.editor_return_page = 15;
  f.shell.GoToPage(18, false);
  f.Frame();
  f.Pad(GamepadKey::kFaceRight);
  f.Frame();
  EXPECT_EQ(f.app->page, 15);
  // Back while a value is being changed only ends the change.
  f.shell.GoToPage(9, false);
  f.Frame();
  // Filled in by the page body below, because the id depends on the window and id stack at the
  // time of drawing. A frame must run before it can be focused.
  ImGuiID row = 0;
  f.shell.SetPage(9, [&](const ImRect& r) {
    row = ImGui::GetID("##row");
    ui::Interact("##row", ImRect(r.Min.x + 10, r.Min.y + 10, r.Min.x + 200, r.Min.y + 50), true);
  });
  f.Frame();
  ui::RequestFocus(row, true);
  f.Frames(2);
  // Marks the row as being changed. Escape must then use itself up on ending that state, so the
  // page stays 9 where it would otherwise move to the parent.
  ui::SetActivation(row);
  f.Tap(ui::compat::kKeyEscape);
  f.Frame();
  EXPECT_EQ(f.app->page, 9);
  EXPECT_FALSE(ui::ActivationPending());
}

TEST(PageDispatch, BackOnPlayAsksToQuitAndTheDialogIgnoresItsFirstFrame) {
  ShellFixture f("quit");
  f.Frames(2);
  f.Tap(ui::compat::kKeyEscape);
  f.Frame();
  ASSERT_TRUE(f.shell.confirm.open);
  EXPECT_EQ(f.shell.confirm.title, "Quit the launcher?");
  // The dialog's first frame: a press is ignored.
  f.Tap(ui::compat::kKeyEscape);
  f.Frame();
  EXPECT_TRUE(f.shell.confirm.open);
  EXPECT_TRUE(f.shell.confirm.shown_before);
  // Start does nothing while a popup is (or was) open.
  f.Pad(GamepadKey::kStart);
  f.Frame();
  EXPECT_EQ(f.app->play_request, kRequestNone);
  // A second request while one is open is dropped.
  f.shell.AskConfirm("Other", "", "Go", [] {});
  // The title shows which question survived; replacing it would also swap the action under a user
  // about to press it.
  EXPECT_EQ(f.shell.confirm.title, "Quit the launcher?");
  // The focus starts on the action: A presses it and the request is set.
  f.Pad(GamepadKey::kFaceDown);
  // Dear ImGui activates the focused button from this input, so it is held for one frame alongside
  // the pad key and then returned to 0, which ends the press.
  ImGui::GetIO().NavInputs[ImGuiNavInput_Activate] = 1.0f;
  f.Frame();
  ImGui::GetIO().NavInputs[ImGuiNavInput_Activate] = 0.0f;
  f.Frame();
  EXPECT_FALSE(f.shell.confirm.open);
  EXPECT_EQ(f.app->play_request, kRequestQuit);
}

// The question's hint says Enter: Enter presses its focused action.
TEST(PageDispatch, EnterPressesTheQuitQuestionsAction) {
  ShellFixture f("quit_enter");
  f.Frames(2);
  f.shell.AskQuit();
  // The dialog ignores presses in its first frame, so several frames pass before Enter is sent.
  f.Frames(3);
  ASSERT_TRUE(f.shell.confirm.open);
  f.Tap(ui::compat::kKeyEnter);
  f.Frames(2);
  EXPECT_FALSE(f.shell.confirm.open);
  EXPECT_EQ(f.app->play_request, kRequestQuit);
}

// Donate → Open on a desktop without a program for web addresses: the
// launcher says so, shows the address to copy and logs it; with one, nothing
// more is shown.
TEST(PageDispatch, DonateWithoutABrowserShowsTheAddress) {
  testing::LogCapture log("donate_without_browser");
  ShellFixture f("donate");
  f.shell.donation_page = "https://support.example/fsvelvetine/";
  f.Frames(2);
  struct Case {
    bool opens;
  } cases[] = {{false}, {true}};
  // The failing case runs first and has to close its information sheet at the end, or the sheet
  // would still be open when the second pass looks for the button.
  for (const Case& c : cases) {
    std::vector<std::string> asked;
    // The handler stands in for the desktop: it notes each address and reports success or failure
    // as the case asks. It refers to variables of this pass, so it is replaced in the next pass
    // and cleared after the loop.
    os::SetShellHandlerForTests([&](const std::string& target) {
      asked.push_back(target);
      return c.opens;
    });
    // Records a single frame to learn where the button was drawn, so the test does not depend on
    // fixed coordinates. Recording stops before the record goes out of scope.
    ui::LayoutRecord record;
    ui::RecordLayoutForTests(&record);
    f.Frame();
    ui::RecordLayoutForTests(nullptr);
    // Stays negative if no box matches, which the assertion below turns into a clear message.
    ImVec2 donate(-1, -1);
    for (const ui::DrawnBox& b : record.boxes)
      if (b.kind == ui::BoxKind::kControl && b.name == "##donate") donate = b.rect.GetCenter();
    ASSERT_GE(donate.x, 0) << "no donate button";
    // Press and release fall in separate frames so that the UI sees a full click; the further
    // frames carry the question past the one in which it ignores input.
    f.harness.MouseAt(donate);
    f.harness.MouseButton(true);
    f.Frame();
    f.harness.MouseButton(false);
    f.Frames(3);
    ASSERT_TRUE(f.shell.confirm.open) << c.opens;
    f.Tap(ui::compat::kKeyEnter);
    f.Frames(2);
    EXPECT_FALSE(f.shell.confirm.open);
    // Comparing the whole list also proves that the address was passed on exactly once.
    EXPECT_EQ(asked, std::vector<std::string>{"https://support.example/fsvelvetine/"});
    EXPECT_EQ(f.shell.info.open, !c.opens);
    if (c.opens) continue;
    EXPECT_EQ(f.shell.info.heading, "No browser could be opened");
    EXPECT_EQ(f.shell.info.lines, std::vector<std::string>{"https://support.example/fsvelvetine/"});
    EXPECT_TRUE(log.Contains("browser: https://support.example/fsvelvetine/ could not be opened")) << log.Text();
    f.Tap(ui::compat::kKeyEscape);
    f.Frames(2);
    EXPECT_FALSE(f.shell.info.open);
  }
  os::SetShellHandlerForTests(nullptr);
}

TEST(PageDispatch, EscapeClosesDialogsWithoutTheirAction) {
  ShellFixture f("escape");
  f.Frame();
  bool ran = false;
  f.shell.AskConfirm("Title", "Body", "Do it", [&] { ran = true; });
  f.Frames(2);
  f.Tap(ui::compat::kKeyEscape);
  f.Frame();
  EXPECT_FALSE(f.shell.confirm.open);
  EXPECT_FALSE(ran);
  f.shell.ShowInfoSheet("About", "Heading", "Intro", {"one", "two"});
  f.Frames(2);
  // A click on the footer does not close the sheet; on the dimmed page it does.
  f.harness.MouseAt(ImVec2(100, 740));
  f.harness.MouseButton(true);
  f.Frame();
  f.harness.MouseButton(false);
  f.Frame();
  EXPECT_TRUE(f.shell.info.open);
  f.harness.MouseAt(ImVec2(100, 300));
  f.harness.MouseButton(true);
  f.Frame();
  f.harness.MouseButton(false);
  f.Frame();
  EXPECT_FALSE(f.shell.info.open);
}

TEST(PageDispatch, ATextSheetKeepsItsTextAndShowsTheValidatorsError) {
  ShellFixture f("text_sheet");
  f.Frame();
  std::string accepted;
  // The callback returns an error text to keep the sheet open, or an empty string to accept. The
  // sheet starts with "ab", which is refused, so the first Enter shows the error and leaves the
  // text alone.
  f.shell.ShowTextSheet("Profile", "Name", "", "ab", "Name", 10, [&](const std::string& t) {
    if (t == "ab") return std::string("Too short");
    accepted = t;
    return std::string();
  });
  f.Frames(3);
  f.Tap(ui::compat::kKeyEnter);
  f.Frame();
  EXPECT_TRUE(f.shell.text_sheet.open);
  EXPECT_EQ(f.shell.text_sheet.error, "Too short");
  EXPECT_EQ(f.shell.text_sheet.text, "ab");
  // Gives the field time to take the focus back before characters arrive. Typing then clears the
  // error.
  f.Frames(2);
  ImGui::GetIO().AddInputCharactersUTF8("c");
  f.Frames(2);
  EXPECT_TRUE(f.shell.text_sheet.error.empty());
  f.Pad(GamepadKey::kFaceDown);
  f.Frame();
  EXPECT_FALSE(f.shell.text_sheet.open);
  EXPECT_EQ(accepted, "c");  // the refocused field had its text selected
}

TEST(PageDispatch, AxesPressBeyondTheThresholdAndKeysSetTheKeyboardFamily) {
  ShellFixture f("axes");
  // Sends one motion of axis 1 on controller 3 straight to the shell, without a frame.
  auto axis = [&](int value) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.which = 3;
    e.caxis.axis = 1;
    e.caxis.value = static_cast<Sint16>(value);
    f.shell.HandleEvent(e);
  };
  axis(0);  // the first motion only records
  // 16000 is the limit and does not count yet; 16001 does, in either direction.
  axis(16000);
  EXPECT_FALSE(f.shell.gamepad_input);
  axis(16001);
  EXPECT_TRUE(f.shell.gamepad_input);
  // Axis states are keyed by controller x 256 + axis, here 3 x 256 + 1 = 769.
  EXPECT_TRUE(f.shell.axes[3 * 256 + 1]);
  // Returning to rest releases the axis, so that the push the other way counts as a new press. The
  // flag is cleared by hand to show that this push sets it again.
  axis(0);
  f.shell.gamepad_input = false;
  axis(-16001);
  EXPECT_TRUE(f.shell.gamepad_input);
  SDL_Event click{};
  click.type = SDL_MOUSEBUTTONDOWN;
  // False means the click is not used up by the shell and still reaches the UI, although it has
  // already switched the hints to the keyboard family.
  EXPECT_FALSE(f.shell.HandleEvent(click));
  EXPECT_EQ(f.shell.family, ui::kFamilyKeyboard);
  EXPECT_TRUE(f.shell.family_fixed);
  EXPECT_FALSE(f.shell.gamepad_input);
  // Dropped files go to the install's step 1 or the DLC page, else are swallowed.
  std::string to_install, to_dlc;
  // Answers true from the start, yet the first drop goes nowhere: a pending install is needed as
  // well.
  f.shell.install_wants_image = [] { return true; };
  f.shell.drop_on_install = [&](const std::string& p) { to_install = p; };
  f.shell.drop_on_dlc = [&](const std::string& p) { to_dlc = p; };
  auto drop = [&](const char* path) {
    SDL_Event e{};
    e.type = SDL_DROPFILE;
    // SDL2 leaves freeing the dropped path to the receiver through SDL_free, so the copy must come
    // from SDL_strdup.
    e.drop.file = path ? SDL_strdup(path) : nullptr;
    return f.shell.HandleEvent(e);
  };
  EXPECT_TRUE(drop("/x/elsewhere.iso"));
  EXPECT_TRUE(to_install.empty() && to_dlc.empty());
  f.app->page = 1;
  EXPECT_TRUE(drop("/x/packages"));
  EXPECT_EQ(to_dlc, "/x/packages");
  f.app->install_pending = true;
  // Page 1 is still showing, so this also checks that a waiting install takes a dropped file ahead
  // of the DLC page.
  EXPECT_TRUE(drop("/x/game.iso"));
  EXPECT_EQ(to_install, "/x/game.iso");
  EXPECT_TRUE(drop(nullptr));
}

TEST(PageDispatch, FocusMovesIntoAPageThatOffersAControl) {
  ShellFixture f("focus");
  ImGuiID target = 0;
  f.shell.SetPage(2, [&](const ImRect& r) {
    target = ImGui::GetID("##first");
    ui::Interact("##first", ImRect(r.Min.x + 10, r.Min.y + 10, r.Min.x + 200, r.Min.y + 50), true);
  });
  f.Frame();
  f.shell.GoToPage(2, true);
  f.Frames(3);
  EXPECT_EQ(GImGui->NavId, target);
  EXPECT_FALSE(f.shell.focus_into_page);
  // A page with nothing focusable stops asking after 30 frames.
  f.shell.GoToPage(7, true);
  f.Frames(30);
  // The request is still alive after 30 frames and is dropped in the 31st.
  EXPECT_TRUE(f.shell.focus_into_page);
  f.Frame();
  EXPECT_FALSE(f.shell.focus_into_page);
}

}  // namespace
}  // namespace launcher

namespace launcher {
namespace {

TEST(PageFurniture, HeaderItemsAvatarAndLitTab) {
  testing::ShellFixture f("header");
  bool profile = false;
  // Reads the local by reference, so changing profile later changes the header from the next frame
  // on.
  f.shell.has_current_profile = [&] { return profile; };
  f.Frames(2);
  // Donate and the five shown tabs; Play is lit.
  ASSERT_EQ(f.shell.header_ids.size(), 6u);
  // Without a profile the ids are Donate followed by the tabs, so Play is at 1. The avatar shifts
  // them by one, which puts Settings at 6.
  EXPECT_EQ(f.shell.header_lit, f.shell.header_ids[1]);
  profile = true;
  f.shell.GoToPage(11, false);
  f.Frame();
  ASSERT_EQ(f.shell.header_ids.size(), 7u);  // the avatar first
  EXPECT_EQ(f.shell.header_lit, f.shell.header_ids[6]);  // Settings lights for its sub-pages
  f.shell.GoToPage(16, false);
  f.Frame();
  EXPECT_EQ(f.shell.header_lit, f.shell.header_ids[0]);  // on profile pages the avatar is lit
  // View opens the profiles when a profile exists.
  f.shell.GoToPage(0, false);
  f.Frame();
  f.Tap(ui::compat::kKeyP);
  f.Frame();
  EXPECT_EQ(f.app->page, 15);
}

TEST(PageFurniture, RowsMoveUpAndDownByColumn) {
  testing::ShellFixture f("rows");
  std::vector<std::pair<ImGuiID, ImGuiID>> rows;
  bool handled = false;
  f.shell.SetPage(8, [&](const ImRect& r) {
    // The page body runs once a frame, so the list is emptied first or it would grow with repeated
    // rows.
    rows.clear();
    for (int i = 0; i < 3; ++i) {
      ImGui::PushID(i);
      // Taken inside the same PushID as the controls below, since the row number is part of the
      // id; outside it the ids would match no control.
      const ImGuiID main_id = ImGui::GetID("##main"), alt_id = ImGui::GetID("##alt");
      ui::Interact("##main", ImRect(r.Min.x + 20, r.Min.y + 20 + 60 * i, r.Min.x + 300, r.Min.y + 60 + 60 * i), true);
      ui::Interact("##alt", ImRect(r.Min.x + 400, r.Min.y + 20 + 60 * i, r.Min.x + 500, r.Min.y + 60 + 60 * i), true);
      ImGui::PopID();
      rows.push_back({main_id, alt_id});
    }
    // NavigateRows reports a move in the frame that makes it, so the results are gathered over all
    // frames.
    handled |= f.shell.NavigateRows(rows);
  });
  f.shell.GoToPage(8, false);
  f.Frame();
  // Starts in the second column, so that a move which fell back to the first column would be
  // noticed.
  ui::RequestFocus(rows[0].second, true);
  f.Frames(2);
  ASSERT_EQ(GImGui->NavId, rows[0].second);
  f.Tap(81);  // down
  f.Frames(3);
  EXPECT_TRUE(handled);
  EXPECT_EQ(GImGui->NavId, rows[1].second);  // the same column of the next row
  f.Tap(82);  // up, twice: to row 0, then to the header's lit tab
  f.Frames(3);
  EXPECT_EQ(GImGui->NavId, rows[0].second);
  f.Tap(82);
  f.Frames(3);
  EXPECT_EQ(GImGui->NavId, f.shell.header_lit);
}

}  // namespace
}  // namespace launcher
