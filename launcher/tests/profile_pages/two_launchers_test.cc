// This launcher and another one on the same store: the other is a store
// record of the test's own, changing the folder while this launcher still
// shows what it read before.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os/message_box.h"
#include "profile_store/clock.h"
#include "profile_pages_fixture.h"

namespace launcher_test {
namespace {

struct TwoLaunchersTest : ProfilePagesTest {
  void Begin(int profiles) {
    Start(profiles);
    shown = app->profiles.current;
    other = app->profiles.profiles[0].id == shown ? app->profiles.profiles[1].id : app->profiles.profiles[0].id;
    elsewhere = profile_store::ReadStore();
  }
  void FocusBack() {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    app->HandleEvent(e);
  }
  std::string shown, other;          // the current profile this launcher shows, and the other one
  profile_store::Store elsewhere;    // the other launcher
};

// The other launcher runs in a process of its own: it renames the profile
// this launcher shows and makes the other one current. Play pressed here
// then plays as the profile on screen, and the rename stays.
TEST_F(TwoLaunchersTest, PlayStartsTheGameAsTheProfileShown) {
  Begin(2);
  // The launcher's own work ends before the fork, so that no thread of it
  // holds the allocator's lock that the child's first allocation would wait
  // for.
  app->WaitForTasks();
  const pid_t other_launcher = ::fork();
  ASSERT_GE(other_launcher, 0);
  if (other_launcher == 0) {
    profile_store::Store mine = profile_store::ReadStore();
    const bool ok = mine.ChangeProfile(shown, [](profile_store::Profile& p) { p.name = "Renamed"; }) &&
                    mine.MakeCurrent(other, "3.35.1");
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(other_launcher, &status, 0), other_launcher);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(profile_store::FindActiveProfile(user_data)->id, other) << "the other launcher switched";

  app->play_request = kRequestPlay;
  {
    profile_store::ScopedClockForTesting clock([] { return int64_t{4102444800}; });
    ASSERT_TRUE(app->ProfileStillCurrentBeforePlay());
    app->OnGameStarted();
  }
  const profile_store::Store disk = Disk();
  EXPECT_EQ(disk.current, shown);
  EXPECT_EQ(profile_store::FindActiveProfile(user_data)->id, shown) << "the game plays as the profile shown";
  EXPECT_EQ(disk.Find(shown)->name, "Renamed");
  EXPECT_EQ(disk.Find(shown)->last_used, 4102444800);
  EXPECT_EQ(app->play_time_folder, disk.Find(shown)->folder) << "and its time counts for it";
  app->OnGameEnded(0);
  app->WaitForTasks();
}

// When the profile shown cannot be the game's (the other launcher deleted
// it, or a newer launcher's store names another one), the game is not
// started and the player is told which profile it would have been.
TEST_F(TwoLaunchersTest, PlayStopsWithAMessageNamingBothProfiles) {
  struct Case {
    const char* what;
    void (*elsewhere)(TwoLaunchersTest& t);
    std::string why;
  } cases[] = {
      {"the profile shown was deleted",
       [](TwoLaunchersTest& t) { ASSERT_TRUE(t.elsewhere.DeleteProfile(t.shown, "3.35.1")); },
       "the profile is no longer there (another launcher deleted it)"},
      {"a newer launcher made the other one current",
       [](TwoLaunchersTest& t) {
         WriteText(t.root / "store.toml", "schema = 2\ncurrent = \"" + t.other + "\"\n");
       },
       "the profiles were saved by a newer launcher"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root);
    Begin(2);
    const std::string shown_name = app->profiles.Find(shown)->name;
    const std::string other_name = app->profiles.Find(other)->name;
    c.elsewhere(*this);
    std::vector<os::MessageBoxRecord> boxes;
    os::SetMessageBoxHandlerForTests([&](const os::MessageBoxRecord& r) {
      boxes.push_back(r);
      return true;
    });
    app->play_request = kRequestPlay;
    EXPECT_FALSE(app->ProfileStillCurrentBeforePlay());
    os::SetMessageBoxHandlerForTests(nullptr);
    EXPECT_EQ(app->play_request, kRequestNone);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "The game was not started: " + other_name + " is the current profile now, not " +
                                 shown_name + " (" + c.why + ").");
    EXPECT_EQ(app->page, 15);
    EXPECT_EQ(app->profiles.current, other) << "the launcher shows the profile the game would use";
    EXPECT_EQ(app->profile_pages->selected_profile, other);
    app->WaitForTasks();
  }
  // A newer launcher's store that names the profile shown: the game plays as it.
  fs::remove_all(root);
  Begin(2);
  WriteText(root / "store.toml", "schema = 2\ncurrent = \"" + shown + "\"\n");
  EXPECT_TRUE(app->ProfileStillCurrentBeforePlay());
  EXPECT_EQ(app->profiles.current, shown);
  app->WaitForTasks();
}

TEST_F(TwoLaunchersTest, FocusShowsTheOtherLaunchersChangesAndADeletedProfileStaysDeleted) {
  Begin(2);
  ASSERT_TRUE(elsewhere.ChangeProfile(other, [](profile_store::Profile& p) { p.name = "Renamed"; }));
  FocusBack();
  EXPECT_EQ(app->profiles.Find(other)->name, "Renamed");

  const fs::path folder = app->profiles.Current()->folder;
  ASSERT_TRUE(elsewhere.DeleteProfile(shown, "3.35.1"));
  // Play is pressed before this launcher saw the deletion: refused, and the
  // deleted profile does not come back.
  os::SetMessageBoxHandlerForTests([](const os::MessageBoxRecord&) { return true; });
  EXPECT_FALSE(app->ProfileStillCurrentBeforePlay());
  os::SetMessageBoxHandlerForTests(nullptr);
  // The game run all the same (as another launcher starts it) counts for
  // the profile it uses.
  app->OnGameStarted();
  EXPECT_FALSE(fs::exists(folder)) << "the deleted profile came back";
  EXPECT_EQ(app->profiles.current, other);
  EXPECT_EQ(app->profiles.Find(shown), nullptr);
  EXPECT_EQ(app->play_time_folder, Disk().Current()->folder) << "time counts for the profile the game uses";
  app->OnGameEnded(0);
  app->WaitForTasks();
}

TEST_F(TwoLaunchersTest, AFirstProfileMadeElsewhereEndsTheFirstRunForm) {
  Start(0);
  ASSERT_EQ(app->profiles_window_mode, 1);
  ASSERT_TRUE(app->profile_form_first_run);
  profile_store::Store elsewhere_now = profile_store::ReadStore();
  ASSERT_TRUE(elsewhere_now.CreateProfile("Ada", "fox", 0, "3.35.1"));
  FocusBack();
  EXPECT_EQ(app->profiles_window_mode, 0);
  EXPECT_EQ(app->profiles.current, elsewhere_now.current);
  EXPECT_TRUE(fs::exists(root / "games" / "5D3A0C72" / "game.toml")) << "this game is registered";
  app->WaitForTasks();
}

// A profile made current whose store.toml cannot be written: the player is
// told, and the launcher shows the profile the game will use.
TEST_F(TwoLaunchersTest, AFailedSwitchIsShownAndTheGamesProfileStaysOnScreen) {
  Begin(3);
  // Without a readable store.toml the game takes the oldest profile; the
  // player picks another one that is not current either.
  std::string oldest, chosen;
  for (const profile_store::Profile& p : app->profiles.profiles) {
    if (p.id == shown) continue;
    (oldest.empty() ? oldest : chosen) = p.id;
  }
  int64_t created = 1;
  for (const std::string& id : {oldest, chosen, shown})
    ASSERT_TRUE(elsewhere.ChangeProfile(id, [&](profile_store::Profile& p) { p.created = created++; }));
  FocusBack();
  std::vector<os::MessageBoxRecord> boxes;
  os::SetMessageBoxHandlerForTests([&](const os::MessageBoxRecord& r) {
    boxes.push_back(r);
    return true;
  });
  fs::remove(root / "store.toml");
  fs::create_directories(root / "store.toml" / "in the way");
  UseProfile(*app, chosen);
  os::SetMessageBoxHandlerForTests(nullptr);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "FS Velvetine Launcher");
  EXPECT_EQ(boxes[0].text.rfind("The profile could not be saved: store.toml could not be written (", 0), 0u)
      << boxes[0].text;
  const auto used = profile_store::FindActiveProfile(user_data);
  ASSERT_TRUE(used);
  EXPECT_EQ(used->id, oldest);
  EXPECT_EQ(app->profiles.current, oldest) << "the launcher shows the profile the game uses";
  app->WaitForTasks();
}

}  // namespace
}  // namespace launcher_test

namespace launcher_test {
namespace {

// Another launcher (or a disk fault) leaves a profile whose profile.toml
// cannot be read: it shows on the Profiles page as kept, can never be
// chosen, and the player is told where it is; a count of play time that
// could not be read is said on the Profile page.
TEST_F(TwoLaunchersTest, ADamagedProfileIsShownKeptAndNeverChosen) {
  Begin(2);
  const fs::path damaged = app->profiles.Find(other)->folder;
  WriteText(damaged / "profile.toml", "name = \"half");
  FocusBack();
  ASSERT_EQ(app->profiles.damaged.size(), 1u);
  EXPECT_EQ(app->profiles.damaged[0].folder, damaged);
  EXPECT_EQ(app->notice.rfind("A profile cannot be read (profile.toml is not valid TOML (line 1: ", 0), 0u)
      << app->notice;
  app->page = 15;
  Frame();
  // Across the whole row and back: the damaged card takes no focus and
  // is never selected or made current.
  for (int step = 0; step < 6; ++step) {
    harness->Tap(step < 3 ? 79 : 80);  // right, then left
    Frame();
    Frame();
    EXPECT_NE(state->selected_profile, other);
  }
  harness->Tap(40);  // Enter
  Frame();
  Frame();
  EXPECT_EQ(Disk().current, shown);
  EXPECT_EQ(ReadText(damaged / "profile.toml"), "name = \"half") << "kept as it is";

  ProfileGame g;
  g.entry.title = kTitleId;
  g.is_this_game = true;
  g.play_time_unreadable = app->profiles.Current()->folder / "games" / "5D3A0C72.toml.unreadable-1766400000";
  app->profile_games = {g};
  app->page = 16;
  Frame();
  Frame();
  EXPECT_EQ(app->page, 16);
  app->profile_games.clear();
  app->WaitForTasks();
}

}  // namespace
}  // namespace launcher_test
