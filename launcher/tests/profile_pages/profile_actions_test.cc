// The profile pages' operations on a real store of the test's own, driven as
// the pages drive them, and the pages drawn on the headless Dear ImGui.
#include <gtest/gtest.h>

#include "launcher/ui/layout_record.h"
#include "os/message_box.h"
#include "../pages/screen_fixture.h"
#include "profile_pages_fixture.h"

namespace launcher_test {
namespace {

// Calls the profile pages' operations directly and compares three things: the store the app holds
// in memory, the state of the page or form, and what Disk() reads back. Start(n) adds n profiles
// to the test's store and builds the app, shell and page state; Frame() is needed only where
// drawing does the work, such as opening a window. A photo takes two steps: ChooseAvatarPhoto
// starts the dialog, then EditorTakePhoto or TakeChosenPhoto collects its answer. Saving in the
// editor reads the records again, so a pointer from Current() must be fetched anew afterwards.
TEST_F(ProfilePagesTest, UseProfileMakesItCurrentOnDiskAndClearsTheNotice) {
  Start(2);
  const std::string second = app->profiles.current;
  // With exactly two profiles, the one that is not current is found by elimination, whatever order
  // the store lists them in.
  const std::string first =
      app->profiles.profiles[0].id == second ? app->profiles.profiles[1].id : app->profiles.profiles[0].id;
  app->notice = "old";
  UseProfile(*app, first);
  EXPECT_EQ(app->profiles.current, first);
  EXPECT_TRUE(app->notice.empty());
  const profile_store::Store disk = Disk();
  EXPECT_EQ(disk.current, first);
  EXPECT_GT(disk.Find(first)->last_used, 0);

  // Read-only stores never change.
  MakeStoreReadOnly();
  // The app holds a copy of the store, so it must read it again to learn that the store has become
  // read-only.
  app->profiles = profile_store::ReadStore();
  UseProfile(*app, second);
  // The earlier switch was saved, so the copy read again has `first` as current, and the refused
  // call leaves it there.
  EXPECT_EQ(app->profiles.current, first);
}

TEST_F(ProfilePagesTest, OpeningTheEditorFillsItFromTheProfileOrForANewOne) {
  Start(3);
  // `cur` points into the app's own copy. The values set through it are not saved, which shows
  // that the editor is filled from memory.
  profile_store::Profile* cur = app->profiles.Current();
  cur->avatar = "photo";
  cur->motto = "hi";
  cur->color = 5;
  app->page = 16;
  // Leftovers of an earlier visit. Opening the editor must clear both, or a single press of Delete
  // would already remove the profile.
  state->editor_delete_armed = true;
  state->editor_message = "x";
  EditCurrentProfile(*app, *shell, *state);
  EXPECT_EQ(app->page, 18);
  EXPECT_EQ(shell->editor_return_page, 16);
  EXPECT_EQ(state->editor_profile_id, cur->id);
  // -1 stands for the profile's photo; the built-in avatars have numbers from 0 up, for example 2
  // for "robot" and 3 for "cat".
  EXPECT_EQ(state->editor_avatar, -1);
  EXPECT_EQ(state->editor_color, 5);
  EXPECT_EQ(state->editor_motto, "hi");
  EXPECT_FALSE(state->editor_delete_armed);
  EXPECT_TRUE(state->editor_message.empty());

  // The editor returns to the page it was opened from. The first opening left the page at 18, so
  // the test goes back to 15 before the second.
  app->page = 15;
  NewProfilePage(*app, *shell, *state);
  EXPECT_EQ(shell->editor_return_page, 15);
  EXPECT_TRUE(state->editor_profile_id.empty());
  EXPECT_EQ(state->editor_avatar, 4);
  // The colour offered to a new profile follows from how many exist: with three it is 3.
  EXPECT_EQ(state->editor_color, 3);  // three profiles
}

TEST_F(ProfilePagesTest, EditorSaveTrimsAndKeepsPageOnFailure) {
  Start(1);
  app->page = 15;
  EditCurrentProfile(*app, *shell, *state);
  state->editor_name = "  Grace  ";
  state->editor_motto = " Ship it ";
  state->editor_avatar = 2;
  state->editor_color = 4;
  // No photo was chosen, so there is no photo texture to hand over. A successful save goes back to
  // the page the editor was opened from, here 15.
  EditorSave(*app, *shell, *state, nullptr);
  EXPECT_EQ(app->page, 15);
  const profile_store::Store disk = Disk();
  ASSERT_NE(disk.Current(), nullptr);
  EXPECT_EQ(disk.Current()->name, "Grace");
  EXPECT_EQ(disk.Current()->motto, "Ship it");
  EXPECT_EQ(disk.Current()->avatar, "robot");
  EXPECT_EQ(disk.Current()->color, 4);

  // The photo without a readable picture falls back to the fox.
  EditCurrentProfile(*app, *shell, *state);
  // The profile has the robot from the save above, so a fox on disk proves a fixed fallback and
  // not the old avatar being kept.
  state->editor_avatar = -1;
  EditorSave(*app, *shell, *state, nullptr);
  EXPECT_EQ(Disk().Current()->avatar, "fox");

  // profile.toml cannot be written: the message names it and the page stays.
  EditCurrentProfile(*app, *shell, *state);
  const fs::path toml = app->profiles.Current()->folder / "profile.toml";
  fs::remove(toml);
  // A directory takes the file's name, and the entry inside keeps it from being removed as an
  // empty one. Unlike permission bits, this also stops a write when the tests run as root.
  fs::create_directories(toml / "blocker");
  state->editor_name = "Ada";
  EditorSave(*app, *shell, *state, nullptr);
  EXPECT_EQ(app->page, 18);
  EXPECT_EQ(state->editor_message, "The profile could not be saved: profile.toml");
  // The same message field serves other notices too, so the flag tells the page to show this one
  // as an error.
  EXPECT_TRUE(state->editor_message_is_error);
}

TEST_F(ProfilePagesTest, EditorPhotoIsWrittenAndTheCacheReadsItAgain) {
  Start(1);
  profile_store::Profile* p = app->profiles.Current();
  EditCurrentProfile(*app, *shell, *state);
  // Changed in memory only, after the editor was filled: the record claims a photo that the folder
  // does not have.
  p->avatar = "photo";
  // No avatar.png yet: no texture, and the failure is remembered.
  EXPECT_EQ(AvatarTexture(*state, *p), nullptr);
  EXPECT_EQ(state->avatar_textures.count(p->id), 1u);

  // The answer must be set before ChooseAvatarPhoto asks for it. The path then waits in the shared
  // pick until EditorTakePhoto collects it and reads the picture.
  DialogAnswers(Picture("me.png", true).string());
  ChooseAvatarPhoto(*state);
  EditorTakePhoto(*app, *state);
  EXPECT_EQ(state->editor_avatar, -1);
  EXPECT_EQ(state->editor_photo.width, 256);
  // Both are copied now because they are needed after the save, when `p` can no longer be
  // followed.
  const std::string id = p->id;
  const fs::path folder = p->folder;
  EditorSave(*app, *shell, *state, nullptr);  // the record is read again: `p` is gone
  EXPECT_TRUE(fs::is_regular_file(folder / "avatar.png"));
  EXPECT_EQ(Disk().Current()->avatar, "photo");
  EXPECT_EQ(app->profiles.Current()->avatar, "photo");
  EXPECT_EQ(state->avatar_textures.count(id), 0u);  // dropped: read again next time
  // The save used up the photo, so a later one cannot write the same pixels again.
  EXPECT_TRUE(state->editor_photo.pixels.empty());

  // An unreadable picture keeps the choice and says so.
  EditCurrentProfile(*app, *shell, *state);
  // A choice other than -1, so that a wrong switch to the photo would show.
  state->editor_avatar = 1;
  DialogAnswers(Picture("bad.png", false).string());
  ChooseAvatarPhoto(*state);
  EditorTakePhoto(*app, *state);
  EXPECT_EQ(state->editor_avatar, 1);
  EXPECT_EQ(state->editor_message, "That image could not be read.");

  // A cancelled dialog leaves nothing pending.
  state->editor_message.clear();
  // An empty path is how a cancelled dialog answers; it must not be taken for a picture that
  // failed to load, which would set the message again.
  DialogAnswers("");
  ChooseAvatarPhoto(*state);
  EditorTakePhoto(*app, *state);
  EXPECT_TRUE(state->editor_message.empty());
  EXPECT_EQ(state->photo_pick.use_count(), 1);  // every dialog's reference dropped
}

TEST_F(ProfilePagesTest, EditorCreatesANewProfileAndMakesItCurrent) {
  Start(1);
  app->page = 15;
  NewProfilePage(*app, *shell, *state);
  state->editor_name = " Newcomer ";
  state->editor_motto = "m";
  DialogAnswers(Picture("me.png", true).string());
  ChooseAvatarPhoto(*state);
  // The new profile has no folder yet, so the picture is held in the editor's state until the save
  // creates one.
  EditorTakePhoto(*app, *state);
  EditorSave(*app, *shell, *state, state->editor_photo_texture);
  EXPECT_EQ(app->page, 15);
  const profile_store::Store disk = Disk();
  ASSERT_EQ(disk.profiles.size(), 2u);
  ASSERT_NE(disk.Current(), nullptr);
  EXPECT_EQ(disk.Current()->name, "Newcomer");
  EXPECT_EQ(disk.Current()->motto, "m");
  EXPECT_EQ(disk.Current()->avatar, "photo");
  // The chosen card moves along with the current profile, so the Profiles page comes back with the
  // new one selected.
  EXPECT_EQ(state->selected_profile, disk.current);
}

TEST_F(ProfilePagesTest, DeleteNeedsTwoPressesAndTwoProfiles) {
  Start(1);
  EditCurrentProfile(*app, *shell, *state);
  // With one profile the press does not even arm the deletion, so a second press would find
  // nothing to confirm.
  EditorDelete(*app, *shell, *state);
  EXPECT_FALSE(state->editor_delete_armed);  // the only profile
  EXPECT_EQ(app->profiles.profiles.size(), 1u);

  // The objects go but the store on disk stays, so the Start(1) that follows adds a profile beside
  // the first.
  state.reset();
  shell.reset();
  app.reset();
  harness.reset();
  Start(1);  // now two
  const std::string gone = app->profiles.current;
  const std::string keep =
      app->profiles.profiles[0].id == gone ? app->profiles.profiles[1].id : app->profiles.profiles[0].id;
  const fs::path gone_folder = app->profiles.Current()->folder;
  app->page = 16;
  EditCurrentProfile(*app, *shell, *state);
  // The first press only arms: both profiles are still there. The second one deletes.
  EditorDelete(*app, *shell, *state);
  EXPECT_TRUE(state->editor_delete_armed);
  EXPECT_EQ(app->profiles.profiles.size(), 2u);
  EditorDelete(*app, *shell, *state);
  EXPECT_FALSE(state->editor_delete_armed);
  // Deleting leads to page 15 even though the editor was opened from 16, the page of the profile
  // that is now gone.
  EXPECT_EQ(app->page, 15);
  EXPECT_FALSE(fs::exists(gone_folder));
  // The folder is moved to the trash with its files, under the profile's id, and not erased.
  EXPECT_TRUE(fs::exists(base / "data" / "Trash" / "files" / gone / "profile.toml"));
  const profile_store::Store disk = Disk();
  EXPECT_EQ(disk.profiles.size(), 1u);
  // The remaining profile becomes current, so the store is not left pointing at a deleted id.
  EXPECT_EQ(disk.current, keep);
  EXPECT_EQ(disk.Find(gone), nullptr);
}

TEST_F(ProfilePagesTest, PinsAreAtMostThreeAndUnpinAlwaysWorks) {
  Start(1);
  // Each id is toggled once. Ids 1 to 3 fill the showcase, and the fourth is refused without
  // pushing out an older pin.
  for (int id = 1; id <= 4; ++id) TogglePin(*app, kTitleId, id);
  // A pin is the title id in upper-case hexadecimal, a colon and the achievement's id, kept in the
  // order of pinning.
  EXPECT_EQ(app->profiles.Current()->showcase, (std::vector<std::string>{"5D3A0C72:1", "5D3A0C72:2", "5D3A0C72:3"}));
  // Id 2 is pinned, so the same call removes it although the showcase is full; the other two keep
  // their order.
  TogglePin(*app, kTitleId, 2);
  EXPECT_EQ(app->profiles.Current()->showcase, (std::vector<std::string>{"5D3A0C72:1", "5D3A0C72:3"}));
  EXPECT_EQ(Disk().Current()->showcase, app->profiles.Current()->showcase);
}

TEST_F(ProfilePagesTest, FirstRunFormCreatesTheProfile) {
  Start(0);
  // A store without profiles asks for the form by itself. The mode is only the request: 1 is the
  // form, 2 the saves choice and 0 no window.
  ASSERT_EQ(app->profiles_window_mode, 1);
  ASSERT_TRUE(app->profile_form_first_run);
  // Drawing turns the request into an open window and fills the form with its defaults, so the
  // test sets its own values only after this frame.
  Frame();
  EXPECT_TRUE(app->profiles_window_opened);
  // A name of blanks creates nothing.
  state->form_name = "   ";
  EXPECT_FALSE(CreateProfileFromForm(*app, *state));
  // The two escaped bytes are one UTF-8 letter. Trimming must take the blanks and leave both bytes
  // whole.
  state->form_name = "  Zo\xC3\xAB ";
  state->form_avatar = 3;
  state->form_color = 2;
  EXPECT_TRUE(CreateProfileFromForm(*app, *state));
  EXPECT_EQ(app->profiles_window_mode, 0);
  const profile_store::Store disk = Disk();
  ASSERT_NE(disk.Current(), nullptr);
  EXPECT_EQ(disk.Current()->name, "Zo\xC3\xAB");
  EXPECT_EQ(disk.Current()->avatar, "cat");
  EXPECT_EQ(disk.Current()->color, 2);
  // Creating the profile resets only the mode; the window itself closes at the next frame.
  Frame();
  EXPECT_FALSE(app->profiles_window_opened);
}

TEST_F(ProfilePagesTest, FormPhotoIsWrittenAndABadPictureKeepsTheChoice) {
  Start(0);
  Frame();
  DialogAnswers(Picture("me.png", true).string());
  ChooseAvatarPhoto(*state);
  TakeChosenPhoto(*app, *state);
  // ASSERT, because without the photo the creation below would test a built-in avatar instead.
  ASSERT_EQ(state->form_avatar, -1);
  ASSERT_FALSE(state->form_photo.pixels.empty());
  state->form_name = "Ada";
  EXPECT_TRUE(CreateProfileFromForm(*app, *state));
  const profile_store::Store disk = Disk();
  EXPECT_EQ(disk.Current()->avatar, "photo");
  EXPECT_TRUE(fs::is_regular_file(disk.Current()->folder / "avatar.png"));

  // An unreadable picture: text 337 and the avatar choice stays.
  app->OpenProfileForm(false);
  Frame();
  // Set after the frame that opened the form, and different from the first avatar, so a reset
  // would be noticed.
  state->form_avatar = 2;
  DialogAnswers(Picture("bad.png", false).string());
  ChooseAvatarPhoto(*state);
  TakeChosenPhoto(*app, *state);
  EXPECT_EQ(state->form_avatar, 2);
  EXPECT_EQ(state->form_error, "That image could not be read.");
}

// The message of a photo that could not be read is about that choice: it goes
// once the player clicks another avatar, and a message of another kind stays.
TEST_F(ProfilePagesTest, ChoosingAnotherAvatarClearsThePhotosMessage) {
  Start(1);
  app->OpenProfileForm(false);
  Frame();
  Frame();
  ui::LayoutRecord record;
  // The record holds one frame only: it is cleared first, and the recorder is detached right after
  // because `record` is a local of this test.
  auto frame_recorded = [&] {
    record.Clear();
    ui::RecordLayoutForTests(&record);
    Frame();
    ui::RecordLayoutForTests(nullptr);
  };
  // The form's six tiles: the last controls of that name (the header's
  // avatar button, under the form, comes first).
  auto tile = [&](size_t i) {
    std::vector<ImRect> tiles;
    for (const ui::DrawnBox& b : record.boxes)
      if (b.kind == ui::BoxKind::kControl && b.name == "##avatar") tiles.push_back(b.rect);
    EXPECT_GE(tiles.size(), 6u);
    // With seven boxes recorded, 7 - 6 + i gives 1 to 6, which skips the header's button. With
    // fewer than six the subtraction would wrap around, so the click goes outside the window
    // instead.
    return tiles.size() >= 6 ? tiles[tiles.size() - 6 + i].GetCenter() : ImVec2(-1, -1);
  };
  // Moving, pressing and releasing get a frame each, so the tile is hovered before the press and
  // the release is seen separately. The last frame is recorded for tile() and shows().
  auto click = [&](ImVec2 at) {
    harness->MouseAt(at);
    Frame();
    harness->MouseButton(true);
    Frame();
    harness->MouseButton(false);
    frame_recorded();
  };
  auto shows = [&](const std::string& text) {
    for (const ui::DrawnText& t : record.texts)
      if (t.text == text) return true;
    return false;
  };
  const std::string unreadable = "That image could not be read.";
  // tile() reads the record, so a frame must be recorded before the first click.
  frame_recorded();
  DialogAnswers(Picture("bad.png", false).string());
  click(tile(5));  // "Upload photo"
  // The message is set while a frame is drawn, so one more frame makes sure that the recorded one
  // shows it.
  frame_recorded();
  // One click opens one dialog, even though several frames were drawn since.
  EXPECT_EQ(dialogs, 1);
  ASSERT_EQ(state->form_error, unreadable);
  EXPECT_TRUE(shows(unreadable));
  click(tile(3));
  frame_recorded();
  EXPECT_EQ(state->form_avatar, 3);
  EXPECT_EQ(state->form_error, "");
  EXPECT_FALSE(shows(unreadable));

  state->form_error = "The profile could not be saved: somewhere";
  click(tile(1));
  EXPECT_EQ(state->form_avatar, 1);
  EXPECT_EQ(state->form_error, "The profile could not be saved: somewhere");
}

TEST_F(ProfilePagesTest, CreatingWithoutAStoreFolderNamesTheRoot) {
  Start(0);
  Frame();
  // A file stands where the store's folder has to be, so the folder cannot be created.
  BlockWithFile(root / "profiles");
  state->form_name = "Ada";
  EXPECT_FALSE(CreateProfileFromForm(*app, *state));
  EXPECT_EQ(state->form_error, "The profile could not be saved: " + root.string());
  // The form stays open after the failure, so the player can try again.
  EXPECT_EQ(app->profiles_window_mode, 1);
}

TEST_F(ProfilePagesTest, OtherLaunchersStartOrShowAnError) {
  Start(1);
  std::vector<os::MessageBoxRecord> boxes;
  // The handler writes to a local vector, so it is removed at the end of the test; a later message
  // box would otherwise reach a vector that is gone.
  os::SetMessageBoxHandlerForTests([&](const os::MessageBoxRecord& r) {
    boxes.push_back(r);
    return true;
  });
  // This game's launcher is the one already running: it starts no other program and only asks to
  // play.
  ProfileGame own;
  own.is_this_game = true;
  OpenGameLauncher(*app, own);
  EXPECT_EQ(app->play_request, kRequestPlay);

  // Cleared, or the request of the first case would still stand when the failed start is checked.
  app->play_request = kRequestNone;
  ProfileGame gone;
  gone.entry.name = "Other Game";
  // Nothing exists at this path, so the start fails. The request stays at none, which keeps this
  // launcher open behind the error.
  gone.entry.launcher = base / "missing" / "launcher";
  OpenGameLauncher(*app, gone);
  EXPECT_EQ(app->play_request, kRequestNone);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, os::MessageBoxKind::kError);
  EXPECT_EQ(boxes[0].title, "FS Velvetine Launcher");
  EXPECT_EQ(boxes[0].text, "The launcher of Other Game could not be opened.");

  ProfileGame there;
  there.entry.name = "True";
  // A program that starts and ends at once. After a successful start this launcher asks to quit
  // and leaves the screen to the other one.
  there.entry.launcher = "/bin/true";
  OpenGameLauncher(*app, there);
  EXPECT_EQ(app->play_request, kRequestQuit);
  EXPECT_EQ(boxes.size(), 1u);
  os::SetMessageBoxHandlerForTests(nullptr);
}

TEST_F(ProfilePagesTest, AchievementIconsAreMadeOnceAndPixelsReleased) {
  Start(1);
  ProfileGame g;
  AchievementList l;
  Achievement a;
  // 4 x 4 pixels of 4 bytes each, 64 bytes in all, to match the width and height below.
  a.icon_pixels.assign(4 * 4 * 4, 255);
  a.icon_width = a.icon_height = 4;
  l.achievements.push_back(a);
  l.achievements.push_back(Achievement{});
  g.achievement_list = l;
  // One texture slot for each achievement, at the same index as in the list.
  g.achievement_icons.resize(2);
  // An index past the two entries gives no icon instead of reading beyond the list.
  EXPECT_EQ(ProfileAchievementIcon(*app, g, 5), nullptr);
  ProfileAchievementIcon(*app, g, 0);  // no graphics device here: no texture, pixels still go
  EXPECT_TRUE(g.achievement_list->achievements[0].icon_pixels.empty());
  EXPECT_EQ(ProfileAchievementIcon(*app, g, 1), nullptr);
  // The slots remain but the list is gone, so index 0 would pass a check of the slots alone.
  g.achievement_list.reset();
  EXPECT_EQ(ProfileAchievementIcon(*app, g, 0), nullptr);
}

// The store's copy of this game's list has no pictures beside it: the
// profile pages show the icons of the launcher's own list, as the
// Achievements page does (a real window: textures need a device).
TEST_F(ProfilePagesTest, ThisGamesIconsComeFromTheLaunchersOwnList) {
  launcher::testing::Screen screen;
  ASSERT_TRUE(screen.Open(320, 200)) << "no display: run the tests under xvfb-run";
  Start(1);
  AchievementList own;
  Achievement with_icon;
  with_icon.id = 7;
  with_icon.icon_pixels.assign(4 * 4 * 4, 200);
  with_icon.icon_width = with_icon.icon_height = 4;
  own.achievements.push_back(with_icon);
  app->achievement_list = own;
  app->achievement_icons.assign(1, nullptr);
  // The profile's copy has the same achievement, id 7, but no pixels: an icon can only come from
  // the app's list.
  ProfileGame g;
  AchievementList copy;
  Achievement bare;
  bare.id = 7;
  copy.achievements.push_back(bare);
  g.achievement_list = copy;
  g.achievement_icons.resize(1);
  EXPECT_EQ(ProfileAchievementIcon(*app, g, 0), nullptr) << "another game's list has only its own icons";
  g.is_this_game = true;
  void* icon = ProfileAchievementIcon(*app, g, 0);
  EXPECT_NE(icon, nullptr);
  // The same pointer: the page shares the app's texture and does not create a second one.
  EXPECT_EQ(icon, app->AchievementIcon(0));
  // Textures belong to the device of `screen`, so they are released while it is still open.
  app->ReleaseTextures();
}

TEST_F(ProfilePagesTest, PagesDrawAndLeaveWithoutACurrentProfile) {
  Start(2);
  // A game with achievements so every part of the pages draws.
  ProfileGame g;
  g.is_this_game = true;
  g.entry.title = kTitleId;
  g.entry.name = kGameTitle;
  g.entry.icon = kGameIcon;
  AchievementList l;
  for (int i = 0; i < 5; ++i) {
    Achievement a;
    a.id = i + 1;
    a.gamerscore = 10;
    a.label = "Achievement " + std::to_string(i);
    // The first two achievements are unlocked and the other three stay locked, so both kinds are
    // drawn.
    a.unlock_time = i < 2 ? 133000000000000000ull + i : 0;
    a.flags = i == 4 ? 0 : 8;
    l.achievements.push_back(a);
  }
  // The totals agree with the list: 2 unlocked make 2 x 10 = 20 points out of 5 x 10 = 50.
  l.unlocked = 2;
  l.unlocked_gamerscore = 20;
  l.gamerscore = 50;
  g.achievement_list = l;
  g.achievement_icons.resize(5);
  app->profile_games = {g};
  // Seven days: empty ones, one with a single second and one with two hours, the extremes a weekly
  // chart has to cope with.
  app->week_seconds = {0, 1, 7200, 0, 0, 0, 0};
  // A pin in lower case and one without a colon: the page must draw with either in the profile.
  app->profiles.Current()->showcase = {"5d3a0c72:1", "bogus"};
  const int pages[] = {15, 16, 17, 18};
  for (int pg : pages) {
    app->page = pg;
    if (pg == 16) shell->profile_section = 0;
    Frame();
    Frame();
    // A page leaves by changing app->page while it draws, so an unchanged number means that it
    // stayed.
    EXPECT_EQ(app->page, pg) << pg;
    if (pg == 16) {
      shell->profile_section = 1;
      Frame();
      EXPECT_EQ(app->page, 16);
    }
  }
  // No profile is current any more. Pages 15, 16 and 17 have nothing to show then and go to page
  // 0.
  app->profiles.current.clear();
  for (int pg : {15, 16, 17}) {
    app->page = pg;
    Frame();
    EXPECT_EQ(app->page, 0) << pg;
  }
}

}  // namespace
}  // namespace launcher_test

namespace launcher_test {
namespace {

// The default photo dialog runs the desktop's file chooser on a worker and
// hands its answer over through the shared pick.
TEST_F(ProfilePagesTest, DefaultDialogTakesTheChoosersAnswer) {
  Start(1);
  const fs::path picture = Picture("chosen.png", true);
  const fs::path bin = base / "bin";
  // A script named like the desktop's chooser, found first on PATH, prints the picture's path as
  // the chooser would.
  WriteText(bin / "zenity", "#!/bin/sh\necho '" + picture.string() + "'\n");
  // Without the execute permission the search through PATH would pass over the script.
  fs::permissions(bin / "zenity", fs::perms::owner_all);
  // Copied into a string, since the pointer from getenv may not outlive the setenv below.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  // Takes away the scripted dialog so that the default one runs.
  SetPhotoDialogForTests(nullptr);
  EXPECT_FALSE(PhotoDialogPending(*state));
  ChooseAvatarPhoto(*state);
  EXPECT_TRUE(PhotoDialogPending(*state));
  std::optional<std::string> got;
  // The worker answers in its own time: at most 500 waits of 10 ms, about five seconds, so a lost
  // answer fails the test instead of hanging it.
  for (int i = 0; i < 500 && !got; ++i) {
    got = TakePendingPhoto(*state->photo_pick);
    if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::setenv("PATH", old_path.c_str(), 1);
  // Checked only after PATH is restored: a failing ASSERT leaves the test at once, and later tests
  // would inherit the changed PATH.
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, picture.string());

  // A chooser that is cancelled (exit status 1) leaves nothing.
  WriteText(bin / "zenity", "#!/bin/sh\nexit 1\n");
  fs::permissions(bin / "zenity", fs::perms::owner_all);
  ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  ChooseAvatarPhoto(*state);
  // A cancelled chooser delivers no answer to wait for. The worker holds its own reference to the
  // pick, so a count of 1 tells that it has finished.
  for (int i = 0; i < 500 && state->photo_pick.use_count() > 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(state->photo_pick.use_count(), 1);
  EXPECT_FALSE(TakePendingPhoto(*state->photo_pick).has_value());
  EXPECT_FALSE(PhotoDialogPending(*state));
}

}  // namespace
}  // namespace launcher_test
