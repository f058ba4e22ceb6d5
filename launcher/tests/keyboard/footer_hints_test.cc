// The footer's Enter hint follows the focus, not only the page: it names
// what Enter does to the control under the ring (the footer said "Save"
// while an armed "Delete profile" waited for the Enter that deletes, and
// "Use profile" on the current profile, whose card opens its page).
#include <gtest/gtest.h>

#include "launcher/pages/profile_pages.h"
#include "launcher/strings.h"
#include "loop_fixture.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

using testing::Loop;

// A second profile, so that one can be deleted.
void AddSecondProfile(Loop& l) {
  profile_store::Store store = profile_store::ReadStore();
  store.CreateProfile("Bea", "owl", 1, "3.35.1");
  l.app->ReloadProfiles();
  l.Frames(3);
}

// The Profiles page with the ring on the current profile's card (its
// Enter opens the profile's page).
void ToCurrentProfileCard(Loop& l) {
  l.Tap(SDL_SCANCODE_P);
  for (int i = 0; i < 3 && l.EnterHint() != l.app->Text(text::kSeeMyProfile); ++i) l.Tap(SDL_SCANCODE_RIGHT);
}

void FocusByArrows(Loop& l, SDL_Scancode key, const std::string& control) {
  for (int i = 0; i < 10 && l.Focused() != control; ++i) l.Tap(key);
  ASSERT_EQ(l.Focused(), control);
}

TEST(KeyboardFooter, EnterHintNamesWhatEnterDoesToTheFocusedControl) {
  struct Case {
    const char* name;
    std::function<void(Loop&)> reach;  // by keys, from the Play page
    const char* control;               // then under the ring
    int hint;                          // the Enter hint's text
  } cases[] = {
      {"a header tab", [](Loop& l) { l.Taps(SDL_SCANCODE_UP, 2); }, "##tab", text::kOpen},
      {"the quit question's Cancel",
       [](Loop& l) {
         l.Tap(SDL_SCANCODE_ESCAPE);
         l.Tap(SDL_SCANCODE_LEFT);
       },
       "##confirm_cancel", text::kCancel},
      {"the current profile's card",
       [](Loop& l) {
         AddSecondProfile(l);
         ToCurrentProfileCard(l);
       },
       "##card", text::kSeeMyProfile},
      {"an armed Delete profile",
       [](Loop& l) {
         AddSecondProfile(l);
         ToCurrentProfileCard(l);
         l.Tap(SDL_SCANCODE_F);  // Edit
         ASSERT_EQ(l.app->page, 18);
         FocusByArrows(l, SDL_SCANCODE_DOWN, "##save_profile");
         FocusByArrows(l, SDL_SCANCODE_RIGHT, "##delete_profile");
         l.Tap(SDL_SCANCODE_RETURN);  // arms it
       },
       "##delete_profile", text::kPressAgainToDelete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loop l;
    ASSERT_TRUE(l.Start());
    c.reach(l);
    EXPECT_EQ(l.Focused(), c.control);
    const std::string hint = l.app->Text(c.hint);
    EXPECT_EQ(l.EnterHint(), hint);
    EXPECT_NE(l.FooterTexts().find("Enter|" + hint), std::string::npos) << l.FooterTexts();
  }
}

// Without a ring (a mouse player) Enter is the button under the cards:
// "See my profile" for the current profile, not "Use profile".
TEST(KeyboardFooter, WithoutARingTheHintNamesThePagesOwnEnter) {
  Loop l;
  ASSERT_TRUE(l.Start());
  AddSecondProfile(l);
  l.app->shell->GoToPage(15, false);
  l.Frames(3);
  ASSERT_EQ(l.Focused(), "");
  auto& chosen = l.app->profile_pages->selected_profile;
  chosen = l.app->profiles.current;
  l.Frames(2);
  EXPECT_EQ(l.EnterHint(), l.app->Text(text::kSeeMyProfile));
  l.Tap(SDL_SCANCODE_RETURN);
  EXPECT_EQ(l.app->page, 16) << "Enter opened the profile's page, as the hint said";
  l.app->shell->GoToPage(15, false);
  l.Frames(2);
  // Back on the page its focus is given a ring (the keys were used); the
  // mouse hides it again.
  ui::compat::SetNavCursorVisible(false);
  l.Frames(1);
  ASSERT_EQ(l.Focused(), "");
  for (const auto& p : l.app->profiles.profiles)
    if (p.id != l.app->profiles.current) chosen = p.id;
  l.Frames(2);
  EXPECT_EQ(l.EnterHint(), l.app->Text(text::kUseProfile));
  EXPECT_EQ(l.FooterTexts().find(l.app->Text(text::kEdit)), std::string::npos) << "X edits the current profile only";
}

// What the armed button's hint says is what the next Enter does.
TEST(KeyboardFooter, TheArmedDeleteDeletesOnTheEnterItsHintNames) {
  Loop l;
  ASSERT_TRUE(l.Start());
  AddSecondProfile(l);
  ASSERT_EQ(l.app->profiles.profiles.size(), 2u);
  ToCurrentProfileCard(l);
  l.Tap(SDL_SCANCODE_F);
  FocusByArrows(l, SDL_SCANCODE_DOWN, "##save_profile");
  FocusByArrows(l, SDL_SCANCODE_RIGHT, "##delete_profile");
  EXPECT_EQ(l.EnterHint(), l.app->Text(text::kDeleteProfile));
  l.Tap(SDL_SCANCODE_RETURN);
  EXPECT_EQ(l.EnterHint(), l.app->Text(text::kPressAgainToDelete));
  EXPECT_EQ(l.app->profiles.profiles.size(), 2u);
  l.Tap(SDL_SCANCODE_RETURN);
  EXPECT_EQ(profile_store::ReadStore().profiles.size(), 1u);
}

}  // namespace
}  // namespace launcher
