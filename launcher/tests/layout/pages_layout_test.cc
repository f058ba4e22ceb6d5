// Every page of the launcher and its states (empty, busy, error, armed) in
// the five languages at 1000 × 600 (the smallest window), 1280 × 760 and 1920 × 1080: no text
// leaves its box or the window, none runs into another or under a control
// it is not part of, no control overlaps another. Screenshots of every
// state in English and German, and of every case that fails, are kept under
// the build folder's test-artifacts/launcher/.
#include <gtest/gtest.h>

#include "launcher/pages/install_page.h"
#include "launcher/pages/profile_pages.h"
#include "launcher/ui/interact.h"
#include "strings/text_ids.h"
#include "walk_fixture.h"

namespace launcher {
namespace {

using testing::PageState;
using testing::PageWalk;

void GoTo(App& app, int32_t page) { app.GoToPage(page, false); }

#ifdef FSV_HAVE_LAUNCHER_UPDATES
// A finished check that found a newer release.
void OfferUpdate(App& app) {
  // The result is filled in by hand and stored as if a check had just ended, so this code asks no
  // server for anything.
  app.update_url = "https://updates.example/repos/Tamberlow/FSVelvRecomp/releases";
  UpdateCheck check;
  check.ok = true;
  Release r;
  r.tag = "v0.2.0";
  // Tag, version and name are three separate fields here and none is worked out from another: the
  // tag carries a "v", the parsed text does not. Change all three together for another release.
  r.version = ParseVersion("0.2.0");
  r.name = "Velvetine 0.2.0";
  // Notes with a heading and two list items, so the page has more than one kind of line to lay
  // out.
  r.body = "## Fixes\n- The highway keeps its picture after a song.\n- Calibration remembers the last value.";
  r.published_at = "2026-11-02T10:00:00Z";
  check.releases.push_back(r);
  app.last_update_check = check;
}
#endif

TEST(PageLayout, PlayPage) {
  PageWalk walk;
  // A state is a name, a function that brings the App into it, and a third argument left null
  // throughout this file. With a null function, as for "play", the test changes nothing in the App
  // first.
  walk.Walk({
      {"play", nullptr, nullptr},
      {"play_error", [](App& a) { a.last_exit_code = 3221225477u; }, nullptr},
      {"play_updated", [](App& a) { a.updated_from = "0.0.9"; }, nullptr},
#ifdef FSV_HAVE_LAUNCHER_UPDATES
      {"play_update_offered", [](App& a) { OfferUpdate(a); }, nullptr},
#endif
  });
}

TEST(PageLayout, Dialogs) {
  PageWalk walk;
  walk.Walk({
      {"dialog_quit", [](App& a) { a.shell->AskQuit(); }, nullptr},
      {"dialog_browser", [](App& a) { a.shell->OpenDonationPage(); }, nullptr},
      {"dialog_info",
       [](App& a) {
         GoTo(a, 9);
         // Only the first argument goes through Text and follows the language. The heading and the
         // paragraphs are the same English in all five languages.
         a.shell->ShowInfoSheet(a.Text(text::kMoreInfo), "Upscaling",
                                "The game is drawn smaller and scaled up to the window.",
                                {"FSR 1 sharpens edges.", "Bilinear is the softest and the fastest."});
       },
       nullptr},
      {"dialog_text_sheet",
       [](App& a) {
         // The callback ignores what was typed and gives the same message for any name, so no
         // particular input is needed to get the refusal.
         a.shell->ShowTextSheet("Profile", "Name", "The name other players see.", "", "Your name", 32,
                                [](const std::string&) { return std::string("This name is already taken."); });
       },
       nullptr},
  });
}

TEST(PageLayout, Achievements) {
  PageWalk walk;
  walk.Walk({
      {"achievements", [](App& a) { GoTo(a, 2); }, nullptr},
      {"achievements_unlocked_tab",
       [](App& a) {
         GoTo(a, 2);
         a.achievements_page.achievement_filter = 1;
       },
       nullptr},
      {"achievements_none",
       [](App& a) {
         GoTo(a, 2);
         // Emptied after the page change, so that what is drawn next has to manage with no list at
         // all.
         a.achievement_list.reset();
       },
       nullptr},
  });
}

TEST(PageLayout, Settings) {
  PageWalk walk;
  walk.Walk({
      {"settings_display", [](App& a) { GoTo(a, 8); }, nullptr},
      {"settings_graphics", [](App& a) { GoTo(a, 9); }, nullptr},
      {"settings_effects", [](App& a) { GoTo(a, 10); }, nullptr},
      {"settings_audio", [](App& a) { GoTo(a, 11); }, nullptr},
  });
}

TEST(PageLayout, SettingsGameAndUpdates) {
  PageWalk walk;
  walk.Walk({
      {"settings_game", [](App& a) { GoTo(a, 12); }, nullptr},
      {"settings_updates", [](App& a) { GoTo(a, 14); }, nullptr},
#ifdef FSV_HAVE_LAUNCHER_UPDATES
      {"settings_updates_offered",
       [](App& a) {
         // The offer is stored before the page change, so the page already has a result when it
         // opens.
         OfferUpdate(a);
         GoTo(a, 14);
       },
       nullptr},
      {"settings_updates_failed",
       [](App& a) {
         a.update_url = "https://updates.example/releases";
         UpdateCheck check;
         // A failed check is told by its error text: ok is not set here and the list of releases
         // stays empty.
         check.error = "could not connect to updates.example (Couldn't resolve host name)";
         a.last_update_check = check;
         GoTo(a, 14);
       },
       nullptr},
#endif
  });
}

TEST(PageLayout, ControlsAndMods) {
  PageWalk walk;
  walk.Walk({
      {"controls", [](App& a) { GoTo(a, 7); }, nullptr},
      {"mods_sound", [](App& a) { GoTo(a, 5); }, nullptr},
      {"mods_tools", [](App& a) { GoTo(a, 6); }, nullptr},
  });
}

#if defined(FSV_HAVE_PROFILE_STORE) && defined(FSV_HAVE_LAUNCHER_CONTENT)
TEST(PageLayout, Profiles) {
  PageWalk walk;
  walk.Walk({
      {"profiles", [](App& a) { GoTo(a, 15); }, nullptr},
      {"profile_summary",
       [](App& a) {
         // Summary and games are both page 16; the section number picks between them, 0 here and 1
         // in the next state. It is set before the page opens.
         a.shell->profile_section = 0;
         GoTo(a, 16);
       },
       nullptr},
      {"profile_games",
       [](App& a) {
         a.shell->profile_section = 1;
         GoTo(a, 16);
       },
       nullptr},
      {"profile_game",
       [](App& a) {
         a.profile_game_index = 0;
         GoTo(a, 17);
       },
       nullptr},
      {"profile_edit",
       [](App& a) { EditCurrentProfile(a, *a.shell, *a.profile_pages); }, nullptr},
      {"profile_edit_delete_armed",
       [](App& a) {
         EditCurrentProfile(a, *a.shell, *a.profile_pages);
         // Set after the editor is opened, because the flag belongs to the same state object that
         // EditCurrentProfile is handed. Only the flag changes; no profile is deleted here.
         a.profile_pages->editor_delete_armed = true;
       },
       nullptr},
      {"profile_new", [](App& a) { NewProfilePage(a, *a.shell, *a.profile_pages); }, nullptr},
      {"profile_form", [](App& a) { a.OpenProfileForm(false); }, nullptr},
      {"profile_form_first_run", [](App& a) { a.OpenProfileForm(true); }, nullptr},
  });
}
#endif

#ifdef FSV_HAVE_LAUNCHER_CONTENT
TEST(PageLayout, InstallPage) {
  PageWalk walk;
  auto install = [](InstallStep step) {
    // The step is captured by value: install() has returned long before the walk runs the function
    // it made.
    return [step](App& a) {
      a.install_pending = true;
      a.install_page.install_step = step;
      // A fixed answer in place of the real disk, so the page reads alike on every machine. 9 <<
      // 30 is 9,663,676,416 bytes (9 GiB), too much for 32 bits, hence the uint64_t before the
      // shift.
      a.install_page.free_space = [](const std::filesystem::path&) { return uint64_t{9} << 30; };
    };
  };
  auto checked = [install](IsoVerdict verdict) {
    return [install, verdict](App& a) {
      // Applies the plain image step to the same App first; the finished check is then laid on
      // top.
      install(InstallStep::IsoFile)(a);
      IsoCheck c;
      // Size, title id and checksum are the same for each verdict, so the states built here differ
      // by the verdict alone. No image is opened or compared.
      c.verdict = verdict;
      // A long name with blanks, commas and brackets, which has to fit even in the window 1000
      // wide. The path is only stored here, so the file need not exist.
      c.image_path = "/home/player/Games/Fretstar Velvetine (USA, Europe) (En,Fr,De,Es,It).iso";
      c.image_size = uint64_t{7} << 30;
      c.title_id = 0x4156081C;
      c.crc = 0x1234ABCD;
      a.install_page.iso_check = c;
    };
  };
  walk.Walk({
      {"install_welcome", install(InstallStep::Welcome), nullptr},
      {"install_image", install(InstallStep::IsoFile), nullptr},
      {"install_image_valid", checked(IsoVerdict::Ok), nullptr},
      {"install_image_unreadable", checked(IsoVerdict::Unreadable), nullptr},
      {"install_image_other_game", checked(IsoVerdict::OtherGame), nullptr},
      {"install_image_other_version", checked(IsoVerdict::OtherVersion), nullptr},
      {"install_ready", install(InstallStep::Ready), nullptr},
  });
}
#endif

}  // namespace
}  // namespace launcher
