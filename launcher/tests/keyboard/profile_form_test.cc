// "Create profile" typed into through the real loop: the form opens with the
// keyboard in the name field, the letters that are shortcuts elsewhere (F, R,
// Q, E, P) are typing there and beside the field, and a form left with
// changes is found again as it was left. (The letters used to switch the
// page, losing the half-made profile, and the next Enter started the game.)
#include <gtest/gtest.h>

#include <fstream>

#include "launcher/pages/profile_pages.h"
#include "os/dialogs.h"
#include "strings/text_ids.h"
#include "loop_fixture.h"

namespace launcher {
namespace {

using testing::Loop;

TEST(ProfileForm, TypingANameStaysInTheFormAndALeftFormIsKept) {
  Loop l;
  ASSERT_TRUE(l.Start());
  ProfilePagesState& st = *l.app->profile_pages;
  l.Tap(SDL_SCANCODE_P);
  ASSERT_EQ(l.app->page, 15);
  l.Tap(SDL_SCANCODE_R);
  ASSERT_EQ(l.app->page, 18);
  EXPECT_EQ(l.NavFocus(), "##edit_name");
  EXPECT_NE(GImGui->ActiveId, 0u) << "the keyboard is not in the name field";

  l.Type("Fred Pique");
  EXPECT_EQ(st.editor_name, "Fred Pique");
  EXPECT_EQ(l.app->page, 18);
  // Out of the field, on the avatars: the letters still do nothing else.
  l.Tap(SDL_SCANCODE_DOWN);
  EXPECT_EQ(GImGui->ActiveId, 0u);
  for (SDL_Scancode k : {SDL_SCANCODE_Q, SDL_SCANCODE_E, SDL_SCANCODE_P, SDL_SCANCODE_F, SDL_SCANCODE_R}) {
    l.Tap(k);
    EXPECT_EQ(l.app->page, 18) << SDL_GetScancodeName(k);
  }
  EXPECT_EQ(l.app->play_request, kRequestNone);

  // Back leaves the form; opening it again shows what was typed.
  l.Tap(SDL_SCANCODE_ESCAPE);
  ASSERT_EQ(l.app->page, 15);
  l.Tap(SDL_SCANCODE_R);
  ASSERT_EQ(l.app->page, 18);
  EXPECT_EQ(st.editor_name, "Fred Pique");
  EXPECT_EQ(l.NavFocus(), "##edit_name");
  l.Tap(SDL_SCANCODE_RETURN);  // ends the field's edit: Create
  ASSERT_EQ(l.app->page, 15);
  ASSERT_EQ(l.app->profiles.profiles.size(), 2u);
  EXPECT_EQ(l.app->profiles.Current()->name, "Fred Pique");
  EXPECT_EQ(l.app->play_request, kRequestNone);

  // The next "Create profile" is a fresh one; Cancel drops what was typed.
  l.Tap(SDL_SCANCODE_R);
  EXPECT_EQ(st.editor_name, "");
  l.Type("Gone");
  l.Tap(SDL_SCANCODE_DOWN);
  for (int i = 0; i < 12 && l.Focused() != "##save_profile"; ++i) l.Tap(SDL_SCANCODE_DOWN);
  for (int i = 0; i < 4 && l.Focused() != "##cancel_profile"; ++i) l.Tap(SDL_SCANCODE_RIGHT);
  ASSERT_EQ(l.Focused(), "##cancel_profile");
  l.Tap(SDL_SCANCODE_RETURN);
  ASSERT_EQ(l.app->page, 15);
  l.Tap(SDL_SCANCODE_R);
  EXPECT_EQ(st.editor_name, "");
}

// Back pressed while the keyboard is still in a field leaves the form with
// what was typed there, in the name and in the motto alike: the field's edit
// ends without going back to the text it started with.
TEST(ProfileForm, BackFromInsideAFieldKeepsWhatWasTyped) {
  Loop l;
  ASSERT_TRUE(l.Start());
  ProfilePagesState& st = *l.app->profile_pages;
  l.Tap(SDL_SCANCODE_P);
  l.Tap(SDL_SCANCODE_R);
  ASSERT_EQ(l.app->page, 18);
  l.Type("Hal");
  ASSERT_NE(GImGui->ActiveId, 0u);
  l.Tap(SDL_SCANCODE_ESCAPE);
  EXPECT_EQ(st.editor_name, "Hal");
  ASSERT_EQ(l.app->page, 15);
  l.Tap(SDL_SCANCODE_R);
  ASSERT_EQ(l.app->page, 18);
  EXPECT_EQ(st.editor_name, "Hal");

  // The motto, reached with Tab from the name.
  l.Tap(SDL_SCANCODE_TAB);
  ASSERT_EQ(l.NavFocus(), "##edit_motto");
  l.Type("Go on");
  ASSERT_NE(GImGui->ActiveId, 0u);
  l.Tap(SDL_SCANCODE_ESCAPE);
  EXPECT_EQ(st.editor_motto, "Go on");
  ASSERT_EQ(l.app->page, 15);
  l.Tap(SDL_SCANCODE_R);
  EXPECT_EQ(st.editor_name, "Hal");
  EXPECT_EQ(st.editor_motto, "Go on");
  l.Tap(SDL_SCANCODE_RETURN);
  ASSERT_EQ(l.app->page, 15);
  ASSERT_EQ(l.app->profiles.profiles.size(), 2u);
  EXPECT_EQ(l.app->profiles.Current()->name, "Hal");
  EXPECT_EQ(l.app->profiles.Current()->motto, "Go on");
}

// A key being assigned on Controls takes a mouse click as its key; the name
// field of "Create profile" opened afterwards still takes what is typed.
// (The release of the Enter that started the assignment was the
// assignment's, and the interface went on as if Enter were held.)
TEST(ProfileForm, AKeyAssignedByAClickLeavesTheTypingToTheNameField) {
  Loop l;
  ASSERT_TRUE(l.Start());
  ProfilePagesState& st = *l.app->profile_pages;
  l.Taps(SDL_SCANCODE_E, 3);
  ASSERT_EQ(l.app->page, 7);
  l.Tap(SDL_SCANCODE_RIGHT);
  l.Tap(SDL_SCANCODE_DOWN);
  // Enter held over a few frames, as a finger does: the assignment starts
  // on its press and its release comes while the key is being assigned.
  Loop::Key(SDL_SCANCODE_RETURN, true);
  l.Frames(3);
  ASSERT_NE(l.app->controls.capture_control, -1) << "no key is being assigned";
  Loop::Key(SDL_SCANCODE_RETURN, false);
  l.Frames(2);
  l.Click(l.ControlWithText("##tab", "Play").GetCenter());
  ASSERT_EQ(l.app->controls.capture_control, -1);
  l.Tap(SDL_SCANCODE_P);
  l.Tap(SDL_SCANCODE_R);
  ASSERT_EQ(l.app->page, 18);
  // Half a second of the interface's clock, past the delay after which a
  // key held down repeats.
  for (const double from = ImGui::GetTime(); ImGui::GetTime() < from + 0.5;) l.Frame();
  EXPECT_FALSE(ImGui::GetIO().KeysDown[SDL_SCANCODE_RETURN]) << "Enter is still held for the interface";
  l.Type("Zq");
  EXPECT_EQ(st.editor_name, "Zq");
}

// "Upload photo" on "Create profile" gives a file that is no picture: the
// form says so, and the message goes once a built-in avatar is chosen.
TEST(ProfileForm, ABuiltInAvatarAfterAFailedPhotoTakesItsMessageAway) {
  Loop l;
  ASSERT_TRUE(l.Start());
  ProfilePagesState& st = *l.app->profile_pages;
  const std::filesystem::path bad = l.folder() / "bad.png";
  std::ofstream(bad) << "not a picture";
  const std::filesystem::path script = l.folder() / "chooser";
  std::ofstream(script) << "#!/bin/sh\necho '" << bad.string() << "'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  os::SetDialogProgramForTesting(script.string());
  l.Tap(SDL_SCANCODE_P);
  l.Tap(SDL_SCANCODE_R);
  ASSERT_EQ(l.app->page, 18);
  l.Type("Luz");
  l.Tap(SDL_SCANCODE_DOWN);  // the avatars
  l.Taps(SDL_SCANCODE_RIGHT, 6);  // "Upload photo", the last
  l.Tap(SDL_SCANCODE_RETURN);
  const std::string unreadable = l.app->Text(text::kImageCannotBeRead);
  for (int i = 0; i < 2000 && st.editor_message != unreadable; ++i) {
    l.Frame();
    SDL_Delay(5);
  }
  ASSERT_EQ(st.editor_message, unreadable);
  l.Frame();
  EXPECT_TRUE(l.DrewText(unreadable));
  l.Tap(SDL_SCANCODE_LEFT);
  l.Tap(SDL_SCANCODE_RETURN);
  EXPECT_EQ(st.editor_avatar, 4);
  EXPECT_EQ(st.editor_message, "");
  EXPECT_FALSE(l.DrewText(unreadable));
  os::CloseFileDialogs();
  os::SetDialogProgramForTesting("");
}

}  // namespace
}  // namespace launcher
