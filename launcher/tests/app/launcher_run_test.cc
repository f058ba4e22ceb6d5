// Runs the real launcher program on a display of its own: it opens its window,
// draws, idles, starts a stand-in game, and closes in order with exit code 0.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "run_support.h"

namespace {

using namespace launcher_run;

uint64_t FramesDrawn(const std::string& text) {
  const std::string key = "closing: ";
  const size_t at = text.find(" frames drawn");
  if (at == std::string::npos) return 0;
  size_t start = text.rfind(key, at);
  return std::stoull(text.substr(start + key.size(), at - start - key.size()));
}

TEST(LauncherRun, StartsDrawsIdlesAndClosesInOrder) {
  PrivateDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb did not start (the xvfb package: tools/install_deps.sh)";
  Folder f("run");
  os::Process p;
  ASSERT_TRUE(p.Start(f.path / "FS Velvetine Launcher", {"--fullscreen", "--launcher_x=1"}));
  ASSERT_TRUE(WaitForLine(f, "page: Play", 20000)) << f.Log();
  // Idle: after the first frames the loop waits for events, drawing at most
  // about four frames a second.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ::kill(static_cast<pid_t>(p.id()), SIGTERM);  // SDL turns it into a quit event
  ASSERT_EQ(p.Wait(20000), os::WaitResult::kExited);
  uint32_t code = 99;
  ASSERT_TRUE(p.ExitCode(&code));
  EXPECT_EQ(code, 0u);
  const std::string log = f.Log();
  // The first frame is presented into the window already on the screen (as
  // the X server tells), so it is the first the player sees.
  ExpectInOrder(log, {"FS Velvetine Launcher 3.35.1", "folder: ", "arguments: --fullscreen --launcher_x=1",
                      "window ", "OpenGL 3: ", "controllers at the start: ", "page: Play",
                      "first frame presented ", " ms after the start, the window on screen\n",
                      "closing: the system asked", "] closing\n", "options saved",
                      "frames drawn", "closing: ImGui and OpenGL done", "] closed\n"});
  const uint64_t frames = FramesDrawn(log);
  EXPECT_GT(frames, 0u);
  EXPECT_LT(frames, 31u + 4u * 8u) << "the idle launcher kept drawing";
  // The window state went into the options at closing.
  std::string options;
  ASSERT_TRUE(fsv::ReadFileWhole(f.path / "fsvelvetine_options.toml", options));
  EXPECT_NE(options.find("launcher_ui_width = "), std::string::npos);
  EXPECT_NE(options.find("launcher_check_updates = false"), std::string::npos);
}

// A damaged options file: the launcher says so, starts with the defaults and
// closes without writing over it (no option was changed).
TEST(LauncherRun, LeavesADamagedOptionsFileAsItIs) {
  PrivateDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb did not start (the xvfb package: tools/install_deps.sh)";
  Folder f("damaged");
  const std::string damaged = "launcher_check_updates = false\nlauncher_ui_fullscreen = fal";
  ASSERT_TRUE(fsv::WriteFileWhole(f.path / "fsvelvetine_options.toml", damaged));
  os::Process p;
  ASSERT_TRUE(p.Start(f.path / "FS Velvetine Launcher", {}));
  ASSERT_TRUE(WaitForLine(f, "page: ", 20000)) << f.Log();
  ::kill(static_cast<pid_t>(p.id()), SIGTERM);
  ASSERT_EQ(p.Wait(20000), os::WaitResult::kExited);
  ExpectInOrder(f.Log(), {"fsvelvetine_options.toml cannot be used (", "): the defaults are used", "] closing\n",
                          "options not saved: the damaged file stays as it is", "] closed\n"});
  std::string text;
  ASSERT_TRUE(fsv::ReadFileWhole(f.path / "fsvelvetine_options.toml", text));
  EXPECT_EQ(text, damaged);
}

TEST(LauncherRun, PlaysTheGameAndComesBack) {
  PrivateDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb did not start (the xvfb package: tools/install_deps.sh)";
  Folder f("play");
  std::filesystem::copy_file(FSV_TEST_GAME, f.path / "FSVelvetineRecomp");
  ::setenv("FSV_FAKE_GAME_OUT", (f.path / "game.txt").c_str(), 1);
  ::setenv("FSV_FAKE_GAME_MODE", "exit:3", 1);
  os::Process p;
  // With the game's files and a profile in place the launcher opens on the
  // Play page.
  f.AddGameData();
  ASSERT_FALSE(UseStoreWithProfile(f.path / "store").empty());
  ASSERT_TRUE(p.Start(f.path / "FS Velvetine Launcher", {"--fullscreen", "a b"}));
  ASSERT_TRUE(WaitForLine(f, "page: Play", 20000)) << f.Log();
  ASSERT_TRUE(PressReturnUntil(f, "Play: starting")) << f.Log();
  ASSERT_TRUE(WaitForLine(f, "controllers after the game: ", 20000)) << f.Log();

  // Killing the launcher while the game runs ends the game too.
  ::setenv("FSV_FAKE_GAME_MODE", "sleep:30000", 1);
  std::filesystem::remove(f.path / "game.txt");
  // The environment of the running launcher is fixed; this second run needs
  // a launcher started with the new mode.
  ::kill(static_cast<pid_t>(p.id()), SIGTERM);
  ASSERT_EQ(p.Wait(20000), os::WaitResult::kExited);
  const std::string log = f.Log();
  ExpectInOrder(log, {"Play: starting " + (f.path / "FSVelvetineRecomp").string() + " --fullscreen \"a b\"",
                      "the game runs (process ", "the game exited (code 0x00000003) after ",
                      "OpenGL 3: the swap chain made again (back from the game)", "back: ",
                      "controllers after the game: ", "closing: the system asked", "] closed\n"});
  std::ifstream game(f.path / "game.txt");
  (void)game;
  // The first run's logs go aside, so that the waits below read the second
  // run's log and not lines the first one wrote.
  std::filesystem::rename(f.path / "logs", f.path / "logs_first_run");

  os::Process p2;
  ASSERT_TRUE(p2.Start(f.path / "FS Velvetine Launcher", {}));
  ASSERT_TRUE(WaitForLine(f, "page: Play", 20000));
  ASSERT_TRUE(PressReturnUntil(f, "Play: starting")) << f.Log();
  ASSERT_TRUE(WaitForLine(f, "the game runs (process ", 20000)) << f.Log();
  // The game this launcher started, as its log names it: a Return pressed
  // twice in the first run may have started a game after its return too, and
  // that one's file may still be the last written.
  const std::string run2 = f.Log();
  const size_t at = run2.rfind("the game runs (process ");
  const pid_t game_pid = std::atoi(run2.c_str() + at + std::strlen("the game runs (process "));
  ASSERT_GT(game_pid, 0);
  ASSERT_EQ(::kill(game_pid, 0), 0);
  p2.Kill();
  p2.Wait(10000);
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    std::ifstream stat("/proc/" + std::to_string(game_pid) + "/stat");
    std::string line;
    gone = !std::getline(stat, line) || line.find(") Z") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the game outlived the killed launcher";
  ::unsetenv("TAMBERLOW_RECOMPS_DIR");
  ::unsetenv("FSV_FAKE_GAME_OUT");
  ::unsetenv("FSV_FAKE_GAME_MODE");
}


// A key pressed and released within one frame reaches the page: E (the
// next tab) taps from the Play page to Achievements.
TEST(LauncherRun, AKeyTappedWithinOneFrameActs) {
  PrivateDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb did not start (the xvfb package: tools/install_deps.sh)";
  Folder f("tap");
  f.AddGameData();
  ASSERT_FALSE(UseStoreWithProfile(f.path / "store").empty());
  os::Process p;
  ASSERT_TRUE(p.Start(f.path / "FS Velvetine Launcher", {}));
  ASSERT_TRUE(WaitForLine(f, "page: Play", 20000)) << f.Log();
  EXPECT_TRUE(PressKeyUntil(f, XK_e, 0, "page: Achievements")) << f.Log();
  ::kill(static_cast<pid_t>(p.id()), SIGTERM);
  ASSERT_EQ(p.Wait(20000), os::WaitResult::kExited);
  ::unsetenv("TAMBERLOW_RECOMPS_DIR");
}

// With the game's data and a profile in a store of the test's own, the real
// launcher registers its game, has the main program write the achievement
// list, and marks the profile used when the game starts.
TEST(LauncherRun, RegistersItsGameAndMarksTheProfileUsed) {
  PrivateDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb did not start (the xvfb package: tools/install_deps.sh)";
  Folder f("profiles");
  f.AddGame("exit:0");
  const std::filesystem::path root = f.path / "store";
  const std::string id = UseStoreWithProfile(root);
  ASSERT_FALSE(id.empty());

  os::Process p;
  ASSERT_TRUE(p.Start(f.path / "FS Velvetine Launcher", {}));
  ASSERT_TRUE(WaitForLine(f, "page: Play", 20000)) << f.Log();
  // No achievement list anywhere: the main program is asked to write it,
  // once the first frame is on screen and the game is registered.
  ASSERT_TRUE(WaitForLine(f, "achievements: the list written", 20000)) << f.Log();
  ExpectInOrder(f.Log(), {"first frame presented ", "achievements: the game writes their list (process "});
  std::string game_toml;
  ASSERT_TRUE(fsv::ReadFileWhole(root / "games" / "5D3A0C72" / "game.toml", game_toml));
  EXPECT_NE(game_toml.find("launcher = \"" + (f.path / "FS Velvetine Launcher").string() + "\"\n"),
            std::string::npos)
      << game_toml;
  std::string cache_run;
  fsv::ReadFileWhole(f.path / "game.txt", cache_run);
  EXPECT_NE(cache_run.find("arg=--achievements_cache_only=true\n"), std::string::npos) << cache_run;

  ASSERT_TRUE(PressReturnUntil(f, "Play: starting")) << f.Log();
  ASSERT_TRUE(WaitForLine(f, "controllers after the game: ", 20000)) << f.Log();
  const profile_store::Store after = profile_store::ReadStore();
  ASSERT_NE(after.Find(id), nullptr);
  EXPECT_GT(after.Find(id)->last_used, 5);
  ::kill(static_cast<pid_t>(p.id()), SIGTERM);
  ASSERT_EQ(p.Wait(20000), os::WaitResult::kExited);
  uint32_t code = 99;
  ASSERT_TRUE(p.ExitCode(&code));
  EXPECT_EQ(code, 0u);
  ::unsetenv("TAMBERLOW_RECOMPS_DIR");
  ::unsetenv("FSV_FAKE_GAME_OUT");
  ::unsetenv("FSV_FAKE_GAME_MODE");
}

// Another launcher makes another profile current while this one shows its
// Play page: the start re-reads the store and, rather than start the game
// with a profile the window does not show, shows that profile's card.
// Another launcher makes another profile current while this one shows Ada:
// Play here starts the game as Ada, made current again under the store's
// lock, and the other launcher's choice does not decide whose game it is.
TEST(LauncherRun, PlayStartsTheGameAsTheProfileShownAfterAnotherLauncherSwitched) {
  PrivateDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb did not start (the xvfb package: tools/install_deps.sh)";
  Folder f("two-launchers");
  f.AddGame("exit:0");
  ::setenv("TAMBERLOW_RECOMPS_DIR", (f.path / "store").c_str(), 1);
  profile_store::Store elsewhere = profile_store::ReadStore();
  ASSERT_TRUE(elsewhere.CreateProfile("Bo", "owl", 1, "3.35.1"));
  const std::string bo = elsewhere.current;
  ASSERT_TRUE(elsewhere.CreateProfile("Ada", "fox", 0, "3.35.1"));
  const std::string ada = elsewhere.current;

  os::Process p;
  ASSERT_TRUE(p.Start(f.path / "FS Velvetine Launcher", {}));
  ASSERT_TRUE(WaitForLine(f, "page: Play", 20000)) << f.Log();
  // Changed once the window has the focus (which reads the store again).
  ASSERT_TRUE(WaitForLine(f, "focus back", 20000)) << f.Log();
  ASSERT_TRUE(elsewhere.MakeCurrent(bo, "3.35.1"));
  ASSERT_TRUE(PressReturnUntil(f, "Play: starting")) << f.Log();
  ASSERT_TRUE(WaitForLine(f, "the game exited", 20000)) << f.Log();
  const std::string log = f.Log();
  EXPECT_EQ(log.find("Play: not started"), std::string::npos) << log;
  EXPECT_EQ(profile_store::ReadStore().current, ada) << "the game ran as the profile on screen";
  ::kill(static_cast<pid_t>(p.id()), SIGTERM);
  ASSERT_EQ(p.Wait(20000), os::WaitResult::kExited);
  ::unsetenv("TAMBERLOW_RECOMPS_DIR");
  ::unsetenv("FSV_FAKE_GAME_OUT");
  ::unsetenv("FSV_FAKE_GAME_MODE");
}

}  // namespace
