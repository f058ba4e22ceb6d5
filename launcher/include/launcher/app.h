// The launcher's one application object: the options record, the UI texts of
// the current language, the page and the pending request, the game's state,
// and every background task's future. Built once by the entry after the
// window and its renderer are up, destroyed after they are down; UI thread
// only, except for the tasks it owns.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/achievement_icons.h"
#include "launcher/options.h"
#include "launcher/strings.h"
#ifdef FSV_HAVE_LAUNCHER_UPDATES
#include "launcher/update_check.h"
#endif
#include "launcher/pages/achievements_page.h"
#ifdef FSV_HAVE_LAUNCHER_CONTENT
#include "launcher/pages/highway_page.h"
#include "launcher/pages/install_page.h"
#include "launcher/pages/pipelines_page.h"
#endif
#include "launcher/pages/controls_page.h"
#include "launcher/pages/settings_page.h"
#include "launcher/pages/updates_page.h"
#include "launcher/pictures.h"
#ifdef FSV_HAVE_LAUNCHER_CONTENT
#include "launcher/content/achievements.h"
#include "launcher/content/disc_image.h"
#endif
#ifdef FSV_HAVE_PROFILE_STORE
#include "profile_store/active_profile.h"
#include "profile_store/games.h"
#include "profile_store/play_time.h"
#include "profile_store/store.h"
#endif

union SDL_Event;
struct ImRect;

namespace launcher {

enum PendingRequest : int32_t { kRequestNone = 0, kRequestPlay = 1, kRequestQuit = 2, kRequestNewVersion = 3 };
inline constexpr int32_t kPageCount = 19;
const char* PageName(int32_t page);

// This launcher's game in the profile store and the achievement files.
inline constexpr uint32_t kTitleId = 0x5D3A0C72u;
inline constexpr const char* kGameTitle = "Fretstar: Velvetine";
inline constexpr uint32_t kGameAccent = 0xE0A93Bu;
inline constexpr const char* kGameIcon =
    "<path d='M12 21c-4-4-8-9-8-13 0-3 4-5 8-5s8 2 8 5c0 4-4 9-8 13z'/>"
    "<path d='M12 6.5l1.2 2.6 2.8.3-2.1 1.9.6 2.8-2.5-1.4-2.5 1.4.6-2.8-2.1-1.9 2.8-.3z'/>";

// The clock play time is measured on: 100-ns units that stand still while
// the computer sleeps (the monotonic clock here). Tests replace it; an empty
// function restores the real one.
uint64_t UnbiasedInterruptTime();
void SetInterruptClockForTesting(std::function<uint64_t()> clock);

#if defined(FSV_HAVE_PROFILE_STORE) && defined(FSV_HAVE_LAUNCHER_CONTENT)
// One game of the current profile, as the profile pages show it.
struct ProfileGame {
  profile_store::GameEntry entry;
  std::optional<AchievementList> achievement_list;
  profile_store::PlayTime play_time;
  std::vector<void*> achievement_icons;  // one slot per achievement, made on first use
  Image icon_image;                      // decoded on the task; dropped once the texture exists
  void* icon_texture = nullptr;
  bool is_this_game = false;
  bool launcher_found = false;
  // A count of play time that could not be read: the play-time file itself
  // (its time shows as none), or a file kept aside for it by an addition.
  // Empty when every count was read.
  std::filesystem::path play_time_unreadable;
};

// The result of one read of the current profile's games.
struct ProfileGamesRead {
  std::vector<ProfileGame> profile_games;
  std::map<std::string, int32_t> profile_gamerscore;  // profile id -> unlocked gamerscore
};

// The task body: reads every registered game with the current profile's
// achievements and play time. Touches only the copy and the store's files.
ProfileGamesRead ReadProfileGames(const profile_store::Store& store, int32_t language);

// Play statistics of the current profile over its games' play-time days.
struct PlayStatistics {
  int64_t total_seconds = 0;
  int32_t games_played = 0;
  int32_t current_streak = 0;
  int32_t longest_streak = 0;
  std::array<int64_t, 7> week_seconds{};  // Monday first
  int64_t week_total = 0;
  int32_t today_index = 0;  // 0 Monday .. 6 Sunday
};
// `now` is Unix seconds; today is its local calendar date.
PlayStatistics ComputePlayStatistics(const std::vector<ProfileGame>& games, int64_t now);
#endif

class PageShell;
class ProfilePagesState;

// When the start's own work may run: at once (a test's application), or
// held until the first frame is on screen (the launcher's start): the main
// program's achievements job, whose process would run beside the first
// frame, and the own game's registration in the store, whose synced writes
// wait on the disk.
enum class StartWork { kNow, kAfterFirstFrame };

class App {
 public:
  App(Options&& options, int32_t language, const std::string& command_line,
      StartWork start_work = StartWork::kNow);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Busy test: the main loop keeps drawing while any reason holds.
  bool IsBusy() const;
  std::string BusyReasons() const;

  void PollUpdateCheck();
  // Lists the graphics cards on a task (once; the first frame starts it);
  // PollAdapters puts the list into the options when it is in.
  void ListAdaptersLater();
  void PollAdapters();
  // The main loop's first frame is on screen: what the start held back
  // (StartWork::kAfterFirstFrame: the own game's registration in the store,
  // the achievements job) runs now.
  void FirstFrameShown();
#ifdef FSV_HAVE_LAUNCHER_UPDATES
  // The newest release newer than this build (prereleases with the beta
  // option), or null while no check has a result.
  const Release* AvailableUpdate() const;
  // Starts a check of the release feed unless one runs or the address is empty.
  void CheckForUpdatesNow();
  // The check the options ask for at start, once (the main loop calls it
  // when the first frame is on screen).
  void CheckForUpdatesAtStart();
#endif
  // The per-frame polls of the task results, in the dispatcher's order:
  // achievements, the profile's games, the update check.
  void PollTasks();
  void PollAchievements();
  // Starts (again) the read of the achievement list, the unlock state and
  // the title picture; a read still pending is waited for and dropped.
  void LoadAchievements();
  // Starts the achievements job the start held back, once it may run and
  // the read it follows is done (from the polls and FirstFrameShown).
  void StartDueAchievementsJob();
  // The texture of achievement `index`: null while its icon is decoded (it
  // is asked for when first drawn), when it has none, or once it was
  // released for icons drawn since (it is then asked for again).
  void* AchievementIcon(size_t index);
  // Once a frame: the icons decoded make their textures; beyond the bound
  // the least recently drawn are released.
  void PollAchievementIcons();

  void SaveOptionsNow();
  void SetLanguage(int32_t language);
  void GoToPage(int32_t page, bool focus_into_page);
  void OnGameStarted();
  void OnGameEnded(uint32_t exit_code);
  bool PreparePipelinesBeforePlay(const std::string& arguments);
  // Reads the profile store again; with a current profile on a writable
  // store, registers this game, checks the migration and reads the games.
  void ReloadProfiles();
  // Reads the store again, as another launcher may have changed it (on
  // focus and before the game starts); when the current profile changed,
  // reads its achievements and games and checks its migration. True then.
  bool RefreshProfiles();
  // Before the game starts: makes the profile on screen current, under the
  // store's lock, against what the disk holds now (another launcher may
  // have made another one current), so the game plays as the profile the
  // player sees. When it cannot be made current and the disk names another
  // one, the start is dropped with a message naming both, and the Profiles
  // page shows the card of the one the game would use. True: start.
  bool ProfileStillCurrentBeforePlay();
  // What the Play page says about the store itself: an interrupted copy of
  // saves that could not be undone, a store.toml that cannot be read, a
  // profile that cannot be read. Logged, and shown when it is new.
  void TellProfileProblems();
  // Selects the current profile's card and opens the Profiles page.
  void ShowCurrentProfileCard();
  // Opens the profiles window on a fresh new-profile form.
  void OpenProfileForm(bool first_run);
  // Enters this launcher's game in the store (writable store with a file only).
  void RegisterOwnGame();
  // Play time of the profile active when the game started.
  void StartPlayTime();
  void SavePlayTimeProgress();
  void EndPlayTime();
  // Adds `elapsed` (clock units) of this run, whole seconds, to its profile.
  void AddPlayTimeStretch(uint64_t elapsed);
  // Copies an installation's data that no profile received into the current
  // profile, or asks the first-run choice when the profile has saves too.
  void CheckMigration();
  void RunMigration(int choice);
  // Reads the current profile's games on a task; PollProfileGames takes them.
  void LoadProfileGames();
  void PollProfileGames();
  void WaitForTasks();
  void ReleaseTextures();
  // The header's game tile in `rect`: the game's icon picture once the
  // achievements read brought it, else the accent square with the plectrum
  // `icon_size` points square. Draws into the current window.
  void DrawGameTile(const ImRect& rect, float icon_size);
  // This launcher has no microphone section: there is no meter to stop.
  void StopMicrophoneMeter() {}

  // The Controls page's captures (controls_page.h): ends every assignment in
  // progress; the event routing's key and controller captures; a connected
  // controller's device key; the keyboard controls on the game's debug keys.
  void CancelKeyCapture();
  bool KeyCaptureEvent(const SDL_Event& event);
  bool MappingCaptureEvent(const SDL_Event& event);
  const std::string& DeviceKey(JoystickId id);
  std::string DebugKeyBindings() const;

  // The event routing: the input state the status bar and the current
  // controller follow, then the key capture, then the controller capture.
  // True when the event was consumed (Dear ImGui does not see it).
  bool HandleEvent(const SDL_Event& event);
  // One frame of the page dispatcher, drawn in the window's pixel size.
  void Frame(float width, float height);

  const char* Text(int id) const { return texts[static_cast<size_t>(id)]; }

  // State, in declaration order (destroyed last first).
  Options options;
  int32_t language = kLanguageEnglish;
  std::array<const char*, kUiTextCount> texts{};
  int32_t page = 0;
  int32_t play_request = kRequestNone;
  bool focus_into_page = true;
  bool playing = false;
  uint32_t last_exit_code = 0;
  std::string notice;
  bool notice_error = false;
  int64_t notice_deadline_ns = 0;
  std::string update_url;
  std::string updated_from;
  std::filesystem::path folder;
  bool install_pending = false;
  std::future<std::vector<AdapterInfo>> adapters_task;
#ifdef FSV_HAVE_LAUNCHER_UPDATES
  std::future<UpdateCheck> update_check_task;
  bool check_updates_at_start = false;
  std::optional<UpdateCheck> last_update_check;
  // Set when the launcher closes: a running check ends at once (shared with
  // the check, which may outlive a frame).
  std::shared_ptr<std::atomic<bool>> update_check_stop = std::make_shared<std::atomic<bool>>(false);
#endif
#ifdef FSV_HAVE_LAUNCHER_CONTENT
  std::future<IsoCheck> iso_check_task;
  // Achievements (UI thread only).
  std::future<AchievementsReadResult> achievements_task;
  // Set when the launcher closes: a cache job the read still waits for
  // ends at once (shared with the read, which may outlive a frame).
  std::shared_ptr<std::atomic<bool>> achievements_stop = std::make_shared<std::atomic<bool>>(false);
  std::optional<AchievementList> achievement_list;
  std::vector<void*> achievement_icons;
  AchievementIconLoader achievement_icon_loader;
  bool achievements_wanted = false;
  bool achievements_reread = false;
  bool achievement_cache_tried = false;
  // The achievements job is held until the first frame is on screen: the
  // read running was made without it (and would have run it for a missing
  // picture too), and whether a read found the job needed.
  bool achievements_job_held = false;
  bool achievements_read_held = false;
  bool achievements_held_picture_job = false;
  bool achievements_job_due = false;
  void* title_texture = nullptr;
  std::vector<uint8_t> title_picture_bytes;
#endif
#ifdef FSV_HAVE_PROFILE_STORE
  profile_store::Store profiles;
  bool profiles_loaded_once = false;
  // The own game's registration in the store (and the profile's games read
  // after it) held until the first frame is on screen, and whether it is due.
  bool own_game_held = false;
  bool own_game_due = false;
  profile_store::InstallationData installation_data;
  int32_t profiles_window_mode = 0;  // 0 hidden, 1 create, 2 the first-run choice
  bool profiles_window_opened = false;
  bool profile_form_first_run = false;
  // The store's problems last told (TellProfileProblems), so the same one is
  // not shown again at every refresh.
  std::string profile_problems_told;
  // Play time of the running game.
  std::filesystem::path play_time_folder;
  uint64_t play_time_start = 0;
  bool play_time_counted = false;
  bool play_time_failure_told = false;  // one message per run
#endif
#if defined(FSV_HAVE_PROFILE_STORE) && defined(FSV_HAVE_LAUNCHER_CONTENT)
  std::future<ProfileGamesRead> profile_games_read;
  std::vector<ProfileGame> profile_games;
  std::map<std::string, int32_t> profile_gamerscore;
  int64_t total_seconds = 0;
  int32_t games_played = 0;
  int32_t current_streak = 0;
  int32_t longest_streak = 0;
  std::array<int64_t, 7> week_seconds{};
  int64_t week_total = 0;
  int32_t today_index = 0;
  size_t profile_game_index = 0;
#endif
  uint64_t frames = 0;
  // What the pages keep; declared before the shell, whose page functions
  // point into them.
  AchievementsPageState achievements_page;
#ifdef FSV_HAVE_LAUNCHER_CONTENT
  InstallPageState install_page;
  PipelinesPageState pipelines;
#endif
  UpdatesPageState updates_page;
  SettingsPageState settings_page;
  ControlsPageState controls;
  int32_t page_last_frame = 0;  // the page at the end of the last frame
#ifdef FSV_HAVE_LAUNCHER_CONTENT
  HighwayState highway;  // Mods: Highway's services, folder menu and gallery
#endif
  std::unique_ptr<ProfilePagesState> profile_pages;
  // The page frame and dispatch; made last in the constructor.
  std::unique_ptr<PageShell> shell;
  // Gives the shell every page the launcher has (app_pages.cc).
  void RegisterPages();
};

// "--launcher_updated_from=" and the build's version.
std::string UpdatedFromArgument();
// Opens a folder or file with the desktop's program for it; false when the
// desktop has none or it failed.
bool OpenPath(const std::filesystem::path& path);
// Opens an address in the browser; false when the desktop has no program
// for it or that failed. Callers check its scheme first.
bool OpenUrl(const std::string& address);

}  // namespace launcher
