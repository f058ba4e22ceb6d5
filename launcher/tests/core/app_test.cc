#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "../../../tools/fixtures/updates/test_server.h"

#include "fsv_test/temp_folder.h"
#include "launcher/app.h"
#include "os/displays.h"
#include "os/message_box.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

struct AppFixture : ::testing::Test {
  Options MakeOptions() {
    Options o;
    o.launcher_check_updates = false;  // never reach the network
    o.path = dir / "fsvelvetine_options.toml";
    return o;
  }
  const fsvtest::TempFolder temp{"fsv-app"};
  const std::filesystem::path dir = temp.path();
};

TEST_F(AppFixture, BusyReasonsInOrder) {
  App app(MakeOptions(), kLanguageEnglish, "\"/x/FS Velvetine Launcher\"");
  EXPECT_TRUE(app.install_pending);  // no game data here
  EXPECT_EQ(app.BusyReasons(), "");
  EXPECT_FALSE(app.IsBusy());
  app.playing = true;
  app.page = 3;
  // Mods: Highway counts only while its preview moves (or its services work).
  EXPECT_EQ(app.BusyReasons(), "the game");
  app.frames = 5;
  app.highway.animated_frame = 5;
  EXPECT_EQ(app.BusyReasons(), "the game, the highway's preview");
  EXPECT_TRUE(app.IsBusy());
  EXPECT_EQ(app.folder, dir);
}

TEST_F(AppFixture, TheGraphicsCardsAreListedOnATaskAndTakenWhenIn) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  os::SetAdapterSourceForTests([released] {
    released.wait();
    os::GraphicsAdapter a;
    a.description = "Radeon";
    a.vendor_id = 0x1002;
    a.device_id = 0x73BF;
    return std::vector<os::GraphicsAdapter>{a};
  });
  Options o = MakeOptions();
  o.adapters_listed = false;
  App app(std::move(o), kLanguageEnglish, "launcher");
  app.ListAdaptersLater();
  // The list is still being made: the options have none, the loop keeps polling.
  app.PollAdapters();
  EXPECT_FALSE(app.options.adapters_listed);
  EXPECT_NE(app.BusyReasons().find("the graphics cards' list"), std::string::npos) << app.BusyReasons();
  release.set_value();
  app.adapters_task.wait();
  app.PollAdapters();
  os::SetAdapterSourceForTests(nullptr);
  EXPECT_TRUE(app.options.adapters_listed);
  ASSERT_EQ(app.options.adapters.size(), 1u);
  EXPECT_EQ(app.options.adapters[0].id, "1002:73BF");
  EXPECT_EQ(app.BusyReasons().find("the graphics cards' list"), std::string::npos);
  // Listed once: a second request starts nothing.
  app.ListAdaptersLater();
  EXPECT_FALSE(app.adapters_task.valid());
}

TEST_F(AppFixture, CommandLineValuesAndFirstRun) {
  App app(MakeOptions(), kLanguageGerman,
          "launcher --launcher_update_url=\"http://127.0.0.1:9/a b\" --launcher_updated_from=0.0.9");
  EXPECT_EQ(app.update_url, "http://127.0.0.1:9/a b");
  EXPECT_EQ(app.updated_from, "0.0.9");
  EXPECT_STREQ(app.Text(text::kPlay), "Spielen");
  app.SetLanguage(kLanguageItalian);
  EXPECT_STREQ(app.Text(text::kPlay), "Gioca");
  EXPECT_EQ(UpdatedFromArgument(), "--launcher_updated_from=0.1.0");
}

// A start after an update whose journal cannot be read: the update is not
// taken as finished (no greeting of the new version), the player is told
// why, and the journal stays.
TEST_F(AppFixture, AnUpdateThatCouldNotBeUndoneIsToldNotGreeted) {
  ASSERT_EQ(::mkfifo((dir / "update-journal.txt").c_str(), 0600), 0);
  App app(MakeOptions(), kLanguageEnglish, "launcher --launcher_updated_from=0.0.9");
  EXPECT_EQ(app.updated_from, "");
  EXPECT_TRUE(app.notice_error);
  EXPECT_EQ(app.notice,
            "An interrupted update could not be undone: update-journal.txt cannot be read (is not a regular file (a "
            "named pipe)). The launcher's files may be of two versions; the journal is kept.");
  EXPECT_TRUE(std::filesystem::is_fifo(dir / "update-journal.txt"));
}

TEST_F(AppFixture, GameStartAndEndBookkeeping) {
  App app(MakeOptions(), kLanguageEnglish, "launcher");
  app.play_request = kRequestPlay;
  app.notice = "old";
  app.page = 7;
  app.OnGameStarted();
  EXPECT_TRUE(app.playing);
  EXPECT_EQ(app.play_request, kRequestNone);
  EXPECT_TRUE(app.notice.empty());
  app.OnGameEnded(0xC0000005u);
  EXPECT_FALSE(app.playing);
  EXPECT_EQ(app.last_exit_code, 0xC0000005u);
  EXPECT_EQ(app.page, 0);
  EXPECT_TRUE(app.focus_into_page);
}

TEST_F(AppFixture, SaveFailureShowsOneBoxPerRun) {
  std::vector<std::string> boxes;
  os::SetMessageBoxHandlerForTests([&](const os::MessageBoxRecord& r) {
    boxes.push_back(r.title + ": " + r.text);
    return true;
  });
  App app(MakeOptions(), kLanguageEnglish, "launcher");
  app.SaveOptionsNow();
  EXPECT_TRUE(std::filesystem::exists(dir / "fsvelvetine_options.toml"));
  EXPECT_TRUE(boxes.empty());
  // A folder where the file must go: the save fails.
  std::filesystem::remove(dir / "fsvelvetine_options.toml");
  std::filesystem::create_directories(dir / "fsvelvetine_options.toml" / "x");
  app.SaveOptionsNow();
  app.SaveOptionsNow();
  os::SetMessageBoxHandlerForTests(nullptr);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "FS Velvetine Launcher: Could not save the options to fsvelvetine_options.toml.");
}

#ifdef FSV_HAVE_LAUNCHER_UPDATES
// Closing the launcher while the feed keeps silent ends the check at once:
// it is a failed check, never recorded as a successful one.
TEST_F(AppFixture, ClosingEndsARunningUpdateCheckAtOnce) {
  testing_support::TestServer server;
  server.SetRoutes({{"/feed", {{"body", "[]"}, {"delay", 20}}}});
  App app(MakeOptions(), kLanguageEnglish, "launcher --launcher_update_url=" + server.Url("/feed"));
  app.CheckForUpdatesNow();
  while (server.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_NE(app.BusyReasons().find("the update check"), std::string::npos) << app.BusyReasons();
  app.WaitForTasks();
  app.PollUpdateCheck();
  ASSERT_TRUE(app.last_update_check.has_value());
  EXPECT_FALSE(app.last_update_check->ok);
  EXPECT_EQ(app.last_update_check->error, "cancelled");
  EXPECT_EQ(app.options.launcher_last_update_check, 0);
}
#endif

}  // namespace
}  // namespace launcher
