// Whatever closes leaves the focus on a control that Enter acts on: a deleted
// profile (the Profiles page used to come back with no focus at all), a
// profile created or the editor cancelled, a dialog, the first-run profile
// form over Settings: Display (the row stayed lit, but Dear ImGui had given
// the keyboard to another window), the install's extraction job ending, and
// the game's return. Each walk is driven by keys through the real loop.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../content/tests/content_test_support.h"
#include "launcher/pages/profile_pages.h"
#include "launcher/strings.h"
#include "loop_fixture.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

using testing::Loop;
using testing::LoopSetup;

// Moves the focus with `key` until the ring is on `name`.
bool FocusOn(Loop& l, const std::string& name, SDL_Scancode key, int tries = 12) {
  for (int i = 0; i < tries && l.Focused() != name; ++i) l.Tap(key);
  return l.Focused() == name;
}

// From the Play page to the editor of the current profile: the Profiles
// page, its current profile's card, X (F) to edit.
void EditCurrentProfileByKeys(Loop& l) {
  l.Tap(SDL_SCANCODE_P);
  ASSERT_EQ(l.app->page, 15);
  const std::string current = l.app->profiles.current;
  for (int i = 0; i < 4 && l.app->profile_pages->selected_profile != current; ++i) l.Tap(SDL_SCANCODE_RIGHT);
  ASSERT_EQ(l.app->profile_pages->selected_profile, current);
  l.Tap(SDL_SCANCODE_F);
  ASSERT_EQ(l.app->page, 18);
}

// Leaves the editor's name field (the editor opens with the keyboard in it)
// and goes to one of its buttons.
void FocusEditorButton(Loop& l, const std::string& button) {
  l.Tap(SDL_SCANCODE_DOWN);
  ASSERT_TRUE(FocusOn(l, button, SDL_SCANCODE_DOWN) || FocusOn(l, button, SDL_SCANCODE_RIGHT)) << l.Focused();
}

std::filesystem::path BuildDiscImage(const std::filesystem::path& folder, uint32_t* crc) {
  std::filesystem::create_directories(folder);
  const std::filesystem::path path = folder / "Game (USA).iso";
  content_test::RunPython("xdvdfs.py", {"case", "ok", path.string()});
  *crc = nlohmann::json::parse(content_test::ReadText(path.string() + ".json"))["xex_crc"].get<uint32_t>();
  return path;
}

// The install by keys, from its welcome to its last step: a disc image
// dropped on the window, the extraction job, then Continue, which the focus
// must be on once the job has ended.
void InstallUntilReady(Loop& l) {
  uint32_t crc = 0;
  const std::filesystem::path image = BuildDiscImage(l.folder().parent_path() / "image", &crc);
  l.app->install_page.check_image = [crc](const std::filesystem::path& p) { return CheckDiscImage(p, crc, nullptr); };
  l.Tap(SDL_SCANCODE_RETURN);  // Start
  SDL_Event drop{};
  drop.type = SDL_DROPFILE;
  drop.drop.file = SDL_strdup(image.c_str());
  Loop::Push(drop);
  for (int i = 0; i < 2000 && !(l.app->install_page.iso_check && l.Focused() == "##extract"); ++i) l.Frame();
  ASSERT_EQ(l.Focused(), "##extract");
  l.Tap(SDL_SCANCODE_RETURN);  // the job starts; its step offers Cancel
  // Frames go on while the worker extracts (30 s bound a broken build).
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (l.app->install_page.iso_extraction.Progress().state == IsoExtraction::State::Running &&
         std::chrono::steady_clock::now() < end) {
    l.Frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(l.app->install_page.iso_extraction.Progress().state, IsoExtraction::State::Done);
  l.Frames(3);
  EXPECT_TRUE(l.EnterActsOnTheFocus()) << "after the job's end";  // Continue
  ASSERT_EQ(l.app->install_page.install_step, InstallStep::Ready);
}

struct CloseCase {
  const char* name;
  LoopSetup setup;
  int more_profiles;                // made in the store before the start
  std::function<void(Loop&)> walk;  // by keys, ends with something closing
  std::function<void(Loop&)> check; // what must hold after the close
};

TEST(FocusAfterClose, LandsOnAControlEnterActsOn) {
  LoopSetup install;
  install.game_data = false;
  install.profile = false;
  LoopSetup first_run;
  first_run.profile = false;
  const CloseCase cases[] = {
      {"first_run_form_at_the_start", first_run, 0,
       [](Loop& l) {
         // The name the form offers, taken with Enter alone.
         ASSERT_EQ(l.app->profiles_window_mode, 1);
         l.Tap(SDL_SCANCODE_RETURN);
         ASSERT_EQ(l.app->profiles_window_mode, 0);
       },
       [](Loop& l) {
         EXPECT_EQ(l.app->page, 0);
         EXPECT_EQ(l.app->profiles.profiles.size(), 1u);
       }},
      {"delete", {}, 1,
       [](Loop& l) {
         EditCurrentProfileByKeys(l);
         FocusEditorButton(l, "##delete_profile");
         l.Tap(SDL_SCANCODE_RETURN);  // armed
         l.Tap(SDL_SCANCODE_RETURN);  // gone
       },
       [](Loop& l) {
         EXPECT_EQ(l.app->page, 15);
         EXPECT_EQ(l.app->profiles.profiles.size(), 1u);
       }},
      {"create", {}, 0,
       [](Loop& l) {
         l.Tap(SDL_SCANCODE_P);
         l.Tap(SDL_SCANCODE_R);
         l.Type("Zed");
         l.Tap(SDL_SCANCODE_RETURN);
       },
       [](Loop& l) {
         EXPECT_EQ(l.app->page, 15);
         EXPECT_EQ(l.app->profiles.profiles.size(), 2u);
       }},
      {"cancel", {}, 0,
       [](Loop& l) {
         EditCurrentProfileByKeys(l);
         FocusEditorButton(l, "##cancel_profile");
         l.Tap(SDL_SCANCODE_RETURN);
       },
       [](Loop& l) { EXPECT_EQ(l.app->page, 15); }},
      {"info_sheet", {}, 0,
       [](Loop& l) {
         l.Tap(SDL_SCANCODE_Q);  // Settings: Display
         l.Tap(SDL_SCANCODE_DOWN);
         l.Tap(SDL_SCANCODE_R);  // More info
         ASSERT_TRUE(l.app->shell->info.open);
         l.Tap(SDL_SCANCODE_ESCAPE);
       },
       [](Loop& l) { EXPECT_FALSE(l.app->shell->info.open); }},
      {"first_run_form_on_settings", {}, 0,
       [](Loop& l) {
         l.Tap(SDL_SCANCODE_Q);
         l.Tap(SDL_SCANCODE_DOWN);
         const ImGuiID row = l.FocusedId();
         ASSERT_NE(row, 0u);
         // Another launcher took the last profile away: the form comes up over
         // the page; a name and Enter make a new one.
         l.app->OpenProfileForm(true);
         l.Frames(3);
         ASSERT_EQ(l.OpenPopups(), 1);
         l.Type("Ada");
         l.Tap(SDL_SCANCODE_RETURN);
         ASSERT_EQ(l.app->profiles_window_mode, 0);
         EXPECT_EQ(l.FocusedId(), row) << "the focus went back to the row that had it";
         // The arrows move it again.
         l.Tap(SDL_SCANCODE_DOWN);
         EXPECT_NE(l.FocusedId(), row);
         EXPECT_NE(l.FocusedId(), 0u);
       },
       [](Loop& l) { EXPECT_EQ(l.app->page, 8); }},
      {"install_job_then_first_run_form", install, 0,
       [](Loop& l) {
         ASSERT_NO_FATAL_FAILURE(InstallUntilReady(l));
         // "Review settings" (F) leads to Settings: Display, where the
         // first-run form comes up; a name and Enter close it.
         l.Tap(SDL_SCANCODE_F);
         ASSERT_EQ(l.app->page, 8);
         ASSERT_EQ(l.app->profiles_window_mode, 1);
         l.Type("Ada");
         l.Tap(SDL_SCANCODE_RETURN);
         ASSERT_EQ(l.app->profiles_window_mode, 0);
       },
       [](Loop& l) {
         EXPECT_EQ(l.app->page, 8);
         EXPECT_FALSE(l.app->install_pending);
       }},
      {"first_run_form_closed_with_the_mouse", install, 0,
       [](Loop& l) {
         ASSERT_NO_FATAL_FAILURE(InstallUntilReady(l));
         l.Click(l.RectOf("##review").GetCenter());
         ASSERT_EQ(l.app->page, 8);
         ASSERT_EQ(l.app->profiles_window_mode, 1);
         l.Type("Ada");
         l.Click(l.RectOf("##create_profile").GetCenter());
         ASSERT_EQ(l.app->profiles_window_mode, 0);
         // No ring after the mouse; the first arrow shows it where the
         // focus is, on a row of the page.
         l.Tap(SDL_SCANCODE_DOWN);
       },
       [](Loop& l) { EXPECT_EQ(l.app->page, 8); }},
      {"game_return", {}, 0,
       [](Loop& l) {
         l.Tap(SDL_SCANCODE_Q);  // away from Play, as a game's page would be
         l.Tap(SDL_SCANCODE_DOWN);
         l.app->OnGameStarted();
         l.Frames(2);
         l.app->OnGameEnded(1);
         l.Frames(3);
       },
       [](Loop& l) { EXPECT_EQ(l.app->page, 0); }},
  };
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(c.name);
    Loop l(c.setup);
    for (int i = 0; i < c.more_profiles; ++i) {
      profile_store::Store store = profile_store::ReadStore();
      ASSERT_TRUE(store.CreateProfile("Bo" + std::to_string(i), "owl", 1, "3.35.1"));
    }
    ASSERT_TRUE(l.Start());
    c.walk(l);
    if (::testing::Test::HasFatalFailure()) continue;
    c.check(l);
    l.Screenshot(std::string("focus_after_") + c.name);
    EXPECT_TRUE(l.EnterActsOnTheFocus());
  }
}

}  // namespace
}  // namespace launcher
