// Registers the launcher's pages with the page frame. Each page keeps its
// state in a member of the App; the page functions point into it, so the
// shell that holds them is made after those members.
#include "launcher/app.h"
#include "launcher/pages/page_shell.h"
#include "launcher/pages/play_page.h"

#if defined(FSV_HAVE_PROFILE_STORE) && defined(FSV_HAVE_LAUNCHER_CONTENT)
#include "launcher/pages/profile_pages.h"
#endif

namespace launcher {

void App::RegisterPages() {
  RegisterAchievementsPage(*shell, *this, achievements_page);
  RegisterUpdatesPages(*shell, *this, updates_page);
  RegisterSettingsPages(*shell, *this, settings_page);
  RegisterControlsPage(*shell, *this, controls);
  // The page shortcuts wait while a key, a button or a calibration waits,
  // and until the press that ended one is let go.
  shell->capture_in_progress = [this] { return controls.CaptureInProgress() || controls.capture_ended; };
#ifdef FSV_HAVE_LAUNCHER_CONTENT
  RegisterInstallPage(*shell, *this, install_page);
  RegisterPipelinesPage(*shell, *this, pipelines);
  shell->drop_on_highway = [this](const std::string& path) { DropOnHighway(*this, path); };
#endif
  // The Play page's badges: the achievements once read, and the last
  // session of this game in the current profile's games.
  shell->fill_play_inputs = [this](PlayPageInputs& in) {
#ifdef FSV_HAVE_LAUNCHER_CONTENT
    if (achievement_list) {
      in.achievements_read = true;
      in.achievements_total = static_cast<int32_t>(achievement_list->achievements.size());
      in.achievements_unlocked = achievement_list->unlocked;
    }
#endif
#if defined(FSV_HAVE_PROFILE_STORE) && defined(FSV_HAVE_LAUNCHER_CONTENT)
    for (const ProfileGame& g : profile_games)
      if (g.is_this_game && g.play_time.last > 0)
        in.last_session.emplace(RelativeDay(texts, language, g.play_time.last), FormatPlayTime(texts, g.play_time.seconds));
#endif
  };
  // Each page adds its part of the footer hints' state.
  auto earlier_hints = shell->fill_hint_state;
  shell->fill_hint_state = [this, earlier_hints](HintState& h) {
    if (earlier_hints) earlier_hints(h);
    FillAchievementsHints(achievements_page, h);
    if (SettingsSubPage(page) >= 0) h.focused_row = settings_page.focused_row_key;
#ifdef FSV_HAVE_LAUNCHER_CONTENT
    if (page == 3) {
      h.highway_folder_menu_open = highway.folder_menu_request;
      h.highway_gallery_open = highway.gallery.open;
    }
#endif
  };
#if defined(FSV_HAVE_PROFILE_STORE) && defined(FSV_HAVE_LAUNCHER_CONTENT)
  profile_pages = std::make_unique<ProfilePagesState>();
  RegisterProfilePages(*shell, *this, *profile_pages);
  shell->after_page = [this](float width, float height) {
    ProfilesWindow(*this, *shell, *profile_pages, width, height);
  };
#endif
}

}  // namespace launcher
