// The profile pages driven by scripted mouse, keyboard and gamepad input.
#include <gtest/gtest.h>

#include "profile_pages_fixture.h"

namespace launcher_test {
namespace {
using ui::compat::GamepadKey;

// Sends scripted clicks, keys and gamepad buttons to the drawn pages and checks where they lead,
// in the app, the shell, the page state and the store on disk. Input takes effect only while a
// page draws, so tests pick a page, draw it with Frame(), send the input and draw again. The card
// positions are computed here with the page's own layout figures, so a change of that layout has
// to be repeated in CardCentre.
struct ProfileInputTest : ProfilePagesTest {
  void Click(ImVec2 p) {
    harness->MouseAt(p);
    Frame();
    harness->MouseButton(true);
    Frame();
    harness->MouseButton(false);
    Frame();
  }
  void Pad(GamepadKey key) {
    // Press and release are both sent before the one frame, so each call counts as a single press
    // and leaves no button held.
    ui::compat::SetGamepadKey(key, true);
    ui::compat::SetGamepadKey(key, false);
    Frame();
  }
  // The centre of card i of the Profiles page (scale 1).
  ImVec2 CardCentre(size_t i) {
    const ImRect c = shell->content;
    // The Create card takes a place in the row too, except in a read-only store, which has none.
    const int n = static_cast<int>(app->profiles.profiles.size()) + (app->profiles.read_only ? 0 : 1);
    // The cards share the width left after 80 for the margins and 24 for each gap, up to 240 each.
    // For three cards in 1280: (1280 - 80 - 48) / 3 = 384, capped to 240, which makes a row of 768
    // centred in the content.
    const float w = std::min((c.GetWidth() - 80 - 24.0f * (n - 1)) / n, 240.0f);
    const float row = n * w + (n - 1) * 24.0f;
    const float left = (c.Min.x + c.Max.x) / 2 - row / 2;
    return ImVec2(left + i * (w + 24) + w / 2, c.Min.y + 156 + 145);
  }
  size_t IndexOf(const std::string& id) {
    for (size_t i = 0; i < app->profiles.profiles.size(); ++i)
      if (app->profiles.profiles[i].id == id) return i;
    return 99;
  }
};

TEST_F(ProfileInputTest, ClickingAnotherCardMakesItCurrentAndStays) {
  Start(2);
  app->page = 15;
  // The page is drawn once before the click, so that the shell's content area, which CardCentre
  // reads, is laid out.
  Frame();
  const std::string before = app->profiles.current;
  const size_t other = IndexOf(before) == 0 ? 1 : 0;
  const std::string other_id = app->profiles.profiles[other].id;
  Click(CardCentre(other));
  EXPECT_EQ(app->profiles.current, other_id);
  EXPECT_EQ(app->page, 15);
  EXPECT_EQ(Disk().current, other_id);

  // The current profile's card opens its page on the Summary.
  shell->profile_section = 1;
  Click(CardCentre(other));
  EXPECT_EQ(app->page, 16);
  EXPECT_EQ(shell->profile_section, 0);
}

TEST_F(ProfileInputTest, CreateCardOpensTheEditorForANewProfile) {
  Start(3);
  app->page = 15;
  Frame();
  // The three profiles are cards 0 to 2, so card 3 is the Create card.
  Click(CardCentre(3));
  EXPECT_EQ(app->page, 18);
  EXPECT_TRUE(state->editor_profile_id.empty());
  EXPECT_EQ(state->editor_avatar, 4);
  EXPECT_EQ(state->editor_color, 3);
}

TEST_F(ProfileInputTest, XEditsOnlyWithTheCurrentCardSelectedAndYCreates) {
  Start(2);
  app->page = 15;
  Frame();
  const std::string other = app->profiles.profiles[IndexOf(app->profiles.current) == 0 ? 1 : 0].id;
  // The selected card and the current profile are two things: the left face button edits only when
  // they are the same.
  state->selected_profile = other;
  Pad(GamepadKey::kFaceLeft);
  EXPECT_EQ(app->page, 15);
  state->selected_profile = app->profiles.current;
  Pad(GamepadKey::kFaceLeft);
  EXPECT_EQ(app->page, 18);
  EXPECT_EQ(state->editor_profile_id, app->profiles.current);
  EXPECT_EQ(shell->editor_return_page, 15);

  // Back from the editor, with a frame drawn so that the page is up again before the next button.
  app->page = 15;
  Frame();
  Pad(GamepadKey::kFaceUp);
  EXPECT_EQ(app->page, 18);
  EXPECT_TRUE(state->editor_profile_id.empty());
}

TEST_F(ProfileInputTest, ReadOnlyStoreShowsNoCreateCardAndIgnoresShortcuts) {
  Start(2);
  MakeStoreReadOnly();
  // The app's copy was read before the store changed, so it is read again to pick up the read-only
  // state.
  app->profiles = profile_store::ReadStore();
  ASSERT_TRUE(app->profiles.read_only);
  app->page = 15;
  Frame();
  Pad(GamepadKey::kFaceUp);
  Pad(GamepadKey::kFaceLeft);
  EXPECT_EQ(app->page, 15);
  // Another profile's card is disabled.
  const std::string current = app->profiles.current;
  const size_t other = IndexOf(current) == 0 ? 1 : 0;
  // With no Create card in the row the cards are placed differently; CardCentre allows for that,
  // so this click does land on the other profile's card.
  Click(CardCentre(other));
  EXPECT_EQ(app->profiles.current, current);
}

TEST_F(ProfileInputTest, ProfilePageEditsWithF) {
  Start(1);
  app->page = 16;
  Frame();
  harness->Tap(ui::compat::kKeyF);
  Frame();
  Frame();
  EXPECT_EQ(app->page, 18);
  EXPECT_EQ(shell->editor_return_page, 16);
}

TEST_F(ProfileInputTest, GamePageFilterCyclesWithTheLeftFaceButton) {
  Start(1);
  ProfileGame g;
  g.entry.title = kTitleId;
  g.entry.name = "Game";
  AchievementList l;
  Achievement a;
  a.id = 1;
  a.unlock_time = 1;
  l.achievements = {a};
  l.unlocked = 1;
  g.achievement_list = l;
  g.achievement_icons.resize(1);
  app->profile_games = {g};
  app->profile_game_index = 7;  // left over from a longer list
  app->page = 17;
  Frame();
  // Drawing brings an index beyond the one game in the list back to 0.
  EXPECT_EQ(app->profile_game_index, 0u);
  // Three filters in a circle: 0 goes to 1, then 2, then back to 0.
  const int seen[] = {1, 2, 0};
  for (int expected : seen) {
    Pad(GamepadKey::kFaceLeft);
    EXPECT_EQ(state->profile_game_filter, expected);
  }
  // The back button returns to My games.
  shell->profile_section = 0;
  Pad(GamepadKey::kFaceRight);
  EXPECT_EQ(app->page, 16);
  // The section was 0 before the press, so going back also chooses My games and does not merely
  // change the page.
  EXPECT_EQ(shell->profile_section, 1);
}

// The footer says Enter uses the chosen profile: it presses the button under
// the cards also while no focus ring shows.
TEST_F(ProfileInputTest, EnterWithoutARingUsesOrOpensTheChosenProfile) {
  Start(2);
  shell->GoToPage(15, true);
  Frame();
  Frame();
  // With a visible ring, Enter could press the focused item, and the test would prove nothing
  // about the case without one.
  ASSERT_FALSE(ui::compat::NavCursorVisible());
  const std::string other = app->profiles.profiles[IndexOf(app->profiles.current) == 0 ? 1 : 0].id;
  state->selected_profile = other;
  harness->Tap(ui::compat::kKeyEnter);
  Frame();
  Frame();
  EXPECT_EQ(app->profiles.current, other);
  EXPECT_EQ(Disk().current, other);
  // The chosen profile is now the current one, so the same key opens its page instead of
  // switching.
  state->selected_profile = other;
  harness->Tap(ui::compat::kKeyEnter);
  Frame();
  Frame();
  EXPECT_EQ(app->page, 16);
}

TEST_F(ProfileInputTest, EditorLeavesWhenTheCurrentProfileIsGoneAndRefillsWhenItChanged) {
  Start(2);
  app->page = 15;
  EditCurrentProfile(*app, *shell, *state);
  const std::string other = app->profiles.profiles[IndexOf(app->profiles.current) == 0 ? 1 : 0].id;
  Frame();
  EXPECT_EQ(app->page, 18);
  app->profiles.current = other;  // another launcher changed it
  Frame();
  EXPECT_EQ(app->page, 18);
  // The editor notices while drawing that its profile is no longer the current one, and loads the
  // new one instead of saving old fields into it.
  EXPECT_EQ(state->editor_profile_id, other);
  app->profiles.current.clear();
  Frame();
  // Without a current profile the editor goes to page 0, not to page 15 where it was opened.
  EXPECT_EQ(app->page, 0);
}

}  // namespace
}  // namespace launcher_test

namespace launcher_test {
namespace {

// Adds nothing to the fixture; it gives the tests of the profile windows a suite of their own.
struct ProfileWindowTest : ProfilePagesTest {};

TEST_F(ProfileWindowTest, EscapeClosesOnlyTheClosableForm) {
  Start(0);
  Frame();
  ASSERT_EQ(app->profiles_window_mode, 1);
  harness->Tap(ui::compat::kKeyEscape);
  Frame();
  Frame();
  EXPECT_EQ(app->profiles_window_mode, 1);  // the first-run form cannot be closed

  // Once a profile exists, the form can be opened as an ordinary one, which Escape may close.
  state->form_name = "Ada";
  ASSERT_TRUE(CreateProfileFromForm(*app, *state));
  // Lets the first form close, so that the next request opens a new window with fresh fields.
  Frame();
  app->OpenProfileForm(false);
  Frame();
  EXPECT_TRUE(state->form_name.empty());  // a fresh form without the default name
  EXPECT_TRUE(app->profiles_window_opened);
  harness->Tap(ui::compat::kKeyEscape);
  Frame();
  Frame();
  EXPECT_EQ(app->profiles_window_mode, 0);
  EXPECT_FALSE(app->profiles_window_opened);
}

// The footer says Enter creates the profile or saves it: Enter in the name
// field does, in the first-run form and in the editor, which both open with
// the keyboard in that field.
TEST_F(ProfileWindowTest, EnterFromTheNameFieldCreatesAndSaves) {
  Start(0);
  auto Frames = [&](int n) {
    for (int k = 0; k < n; ++k) Frame();
  };
  Frames(3);
  ASSERT_EQ(app->profiles_window_mode, 1);
  ASSERT_NE(GImGui->ActiveId, 0u);  // the keyboard focus is in the name field
  // The form opened with the account's name in the field; what is typed replaces it, so the store
  // ends up with this name alone.
  ImGui::GetIO().AddInputCharactersUTF8("Zo\xC3\xAB");
  // The typed text has to reach the field before Enter submits it.
  Frames(2);
  harness->Tap(ui::compat::kKeyEnter);
  Frames(2);
  ASSERT_EQ(Disk().profiles.size(), 1u);
  EXPECT_EQ(Disk().profiles[0].name, "Zo\xC3\xAB");
  // Checks only that the form is gone, not which mode comes after it.
  EXPECT_NE(app->profiles_window_mode, 1);

  app->page = 15;
  EditCurrentProfile(*app, *shell, *state);
  Frames(3);
  ASSERT_EQ(app->page, 18);
  ASSERT_NE(GImGui->ActiveId, 0u) << "the keyboard is in the name field";
  // The name stands selected: typing replaces it.
  ImGui::GetIO().AddInputCharactersUTF8("Renamed");
  Frames(2);
  EXPECT_EQ(state->editor_name, "Renamed");
  harness->Tap(ui::compat::kKeyEnter);
  Frames(2);
  EXPECT_EQ(Disk().profiles[0].name, "Renamed");
  EXPECT_NE(app->page, 18);
}

TEST_F(ProfileWindowTest, FirstRunFormStartsWithTheAccountsName) {
  Start(0);
  Frame();
  // Compared with the function's own result, because the account's name differs from one machine
  // to the next.
  EXPECT_EQ(state->form_name, SystemDefaultProfileName());
  EXPECT_EQ(state->form_avatar, 0);
  EXPECT_EQ(state->form_color, 0);
}

TEST_F(ProfileWindowTest, SavesChoiceClosesWithEitherButton) {
  Start(1);
  // Requests the saves choice by hand; with the window marked as not open, the next frame has to
  // open it.
  app->profiles_window_mode = 2;
  app->profiles_window_opened = false;
  Frame();
  EXPECT_TRUE(app->profiles_window_opened);
  ChooseSaves(*app, 0);
  EXPECT_EQ(app->profiles_window_mode, 0);
  Frame();
  EXPECT_FALSE(app->profiles_window_opened);
}

}  // namespace
}  // namespace launcher_test

namespace launcher_test {
namespace {

TEST_F(ProfilePagesTest, FooterHintsFollowTheWindowAndTheEditor) {
  Start(0);
  // Hints are compared by their text, looked up by number in the app's table, so the test does not
  // depend on the wording.
  const char* const* t = app->texts.data();
  auto has = [&](int kind, int text) {
    for (const Hint& h : shell->FooterHints())
      if (h.kind == kind && std::string(h.label) == t[text]) return true;
    return false;
  };
  EXPECT_FALSE(has(1, 251));  // the first-run form cannot be cancelled
  state->form_name = "Ada";
  ASSERT_TRUE(CreateProfileFromForm(*app, *state));
  app->page = 15;
  EditCurrentProfile(*app, *shell, *state);
  // The same key has two labels: one for an existing profile, another when the editor holds no
  // profile id and will create one.
  EXPECT_TRUE(has(0, 543));
  NewProfilePage(*app, *shell, *state);
  EXPECT_TRUE(has(0, 521));
}

}  // namespace
}  // namespace launcher_test
