#include "launcher/app.h"

#include <SDL2/SDL.h>
#include <imgui.h>

#include <chrono>

#include "launcher/controllers.h"
#include "launcher/game_process.h"
#include "launcher/key_names.h"
#include "launcher/log.h"
#include "launcher/pages/page_shell.h"
#if defined(FSV_HAVE_PROFILE_STORE) && defined(FSV_HAVE_LAUNCHER_CONTENT)
#include "launcher/pages/profile_pages.h"
#endif
#include "launcher/ui/icons.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/widgets.h"
#include "launcher/names.h"
#include "os/message_box.h"
#include "os/shell.h"
#ifdef FSV_HAVE_LAUNCHER_CONTENT
#include "launcher/content/content_hooks.h"
#include "launcher/content/locations.h"
#endif
#ifdef FSV_HAVE_LAUNCHER_UPDATES
#include "launcher/update_leftovers.h"
#endif
#include "launcher/window_renderer.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

// One options-save failure box per process.
std::atomic<bool> g_save_failure_shown{false};

#ifdef FSV_HAVE_LAUNCHER_CONTENT
void ContentLogLine(const std::string& line) { Log("%s", line.c_str()); }
TextureHandle ContentMake(const uint8_t* rgba, int w, int h) { return MakeTexture(rgba, w, h); }
void ContentRelease(TextureHandle t) { ReleaseTexture(t); }
#endif

}  // namespace

const char* PageName(int32_t page) {
  static const char* const kNames[kPageCount] = {
      "Play",           "DLC",              "Achievements",    "Mods: Highway",
      "Mods: Stage",    "Mods: Sound",      "Mods: Tools",     "Controls",
      "Settings: Display", "Settings: Graphics", "Settings: Effects", "Settings: Audio",
      "Settings: Game", "Settings: Online", "Settings: Updates", "Profiles",
      "Profile",        "Profile: a game",  "Profile: edit"};
  return page >= 0 && page < kPageCount ? kNames[page] : "?";
}

std::string UpdatedFromArgument() { return std::string("--launcher_updated_from=") + kGameVersion; }

bool OpenPath(const std::filesystem::path& path) { return os::OpenWithShell(path.string()); }

bool OpenUrl(const std::string& address) { return os::OpenWithShell(address); }

App::App(Options&& opts, int32_t lang, const std::string& command_line, StartWork start_work)
    : options(std::move(opts)), language(lang) {
  texts = StringTable(language);
  const bool hold = start_work == StartWork::kAfterFirstFrame;
  (void)hold;
#ifdef FSV_HAVE_LAUNCHER_CONTENT
  achievements_job_held = hold;
#endif
#ifdef FSV_HAVE_PROFILE_STORE
  own_game_held = hold;
#endif
  folder = options.path.parent_path();
#ifdef FSV_HAVE_LAUNCHER_CONTENT
  SetContentLog(&ContentLogLine);
  SetTextureFunctions(&ContentMake, &ContentRelease);
  if (FindGameData(folder))
    install_pending = command_line.size() >= 20 &&
                      command_line.find("--launcher_first_run") != std::string::npos;
  else
    install_pending = true;
#else
  install_pending = command_line.size() >= 20 &&
                    command_line.find("--launcher_first_run") != std::string::npos;
#endif
  if (!install_pending) {
    ReloadProfiles();
#ifdef FSV_HAVE_PROFILE_STORE
    profiles_loaded_once = true;
#endif
    LoadAchievements();
  }
  update_url = CommandLineValue(command_line, "--launcher_update_url=");
  updated_from = CommandLineValue(command_line, "--launcher_updated_from=");
#ifdef FSV_HAVE_LAUNCHER_UPDATES
  if (update_url.empty()) update_url = DefaultUpdateFeed();
  const UpdateRecovery recovery = RemoveUpdateLeftovers(folder);
  for (const std::string& line : recovery.log) Log("%s", line.c_str());
  if (!recovery.unfinished.empty()) {
    // An update that was interrupted and not undone is no finished update:
    // the player is told that instead of the new version's greeting.
    updated_from.clear();
    notice = recovery.unfinished;
    notice_error = true;
  }
  // The check itself starts once the first frame is on screen
  // (CheckForUpdatesAtStart): loading the HTTP and TLS libraries on a worker
  // would hold the dynamic loader while the window's driver is loaded.
  check_updates_at_start = !install_pending && options.launcher_check_updates && !update_url.empty();
#endif
  focus_into_page = true;
  shell = std::make_unique<PageShell>(*this);
  RegisterPages();
}

App::~App() {
#ifdef FSV_HAVE_LAUNCHER_UPDATES
  // A check still running ends before its future is destroyed (which waits).
  update_check_stop->store(true);
#endif
}

bool App::IsBusy() const { return !BusyReasons().empty(); }

std::string App::BusyReasons() const {
  std::string out;
  auto add = [&](bool holds, const char* text) {
    if (!holds) return;
    if (!out.empty()) out += ", ";
    out += text;
  };
  const int64_t now = SteadyNowNs();
  // The install page takes no focus into a page, so a pending focus waits.
  add(!install_pending && (shell ? shell->focus_into_page || shell->focus_next_frame : focus_into_page),
      "the page's focus");
  add(ui::AnimationRunning(), "an animation");
  add(ui::compat::RebuildPending(), "the fonts' rebuild");
  add(now < notice_deadline_ns || now < controls.notice_expiry_ns, "a notice");
  add(controls.capture_control != -1 || controls.remap_slot != -1, "a key being assigned");
  add(controls.calibration.step != 0,
      controls.calibration.kind == 1 ? "the tilt calibration" : "the whammy calibration");
  add(controls.focus_into_mapping, "the controls' focus");
  add(GameInputAvailability() == 3, "GameInput's installer");
#ifdef FSV_HAVE_LAUNCHER_CONTENT
  add(achievements_task.valid(), "the achievements' reading");
  add(achievement_icon_loader.Busy(), "the achievements' icons");
#endif
#if defined(FSV_HAVE_PROFILE_STORE) && defined(FSV_HAVE_LAUNCHER_CONTENT)
  add(profile_games_read.valid(), "the profile's games");
#endif
  add(playing, "the game");
  add(adapters_task.valid(), "the graphics cards' list");
#ifdef FSV_HAVE_LAUNCHER_CONTENT
  // Only while the preview moves or its services still bring something to
  // show: the sub-page left alone without the game's files draws nothing new.
  add(HighwayPreviewBusy(*this), "the highway's preview");
#endif
#ifdef FSV_HAVE_LAUNCHER_UPDATES
  add(update_check_task.valid(), "the update check");
  add(InstallBusy(updates_page.update.Progress().stage), "the update's installation");
#endif
#if defined(FSV_HAVE_PROFILE_STORE) && defined(FSV_HAVE_LAUNCHER_CONTENT)
  // The photo chooser answers without an input event.
  add(profile_pages && PhotoDialogPending(*profile_pages), "the photo dialog");
#endif
#ifdef FSV_HAVE_LAUNCHER_CONTENT
  add(InstallBusy(*this, install_page), "the install");
  add(pipelines.preparing_pipelines, "compiling shaders");
#endif
  return out;
}

void App::PollUpdateCheck() {
#ifdef FSV_HAVE_LAUNCHER_UPDATES
  const bool had_task = update_check_task.valid();
  if (had_task && update_check_task.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    if (TakeUpdateCheck(update_check_task, last_update_check) && last_update_check && last_update_check->ok) {
      options.launcher_last_update_check =
          std::chrono::duration_cast<std::chrono::seconds>(
              std::chrono::system_clock::now().time_since_epoch())
              .count();
      // Not worth writing over a damaged options file: the time waits for
      // the player's next change.
      if (options.damaged_file.empty()) SaveOptionsNow();
    }
  }
  // A finished installation closes the launcher for the new version.
  if (updates_page.update.Progress().stage == UpdateStage::Done && play_request == kRequestNone)
    play_request = kRequestNewVersion;
#endif
}

void App::ListAdaptersLater() {
  if (options.adapters_listed || adapters_task.valid()) return;
  adapters_task = std::async(std::launch::async, [] {
    const int64_t start = SteadyNowNs();
    std::vector<AdapterInfo> list = ListAdapters();
    Log("graphics cards: %zu listed in %.0f ms", list.size(), static_cast<double>(SteadyNowNs() - start) / 1e6);
    return list;
  });
}

void App::FirstFrameShown() {
#ifdef FSV_HAVE_PROFILE_STORE
  own_game_held = false;
  if (own_game_due) {
    own_game_due = false;
    if (profiles.Current()) {
      RegisterOwnGame();
      LoadProfileGames();
    }
  }
#endif
#ifdef FSV_HAVE_LAUNCHER_CONTENT
  achievements_job_held = false;
  StartDueAchievementsJob();
#endif
}

void App::PollAdapters() {
  if (!adapters_task.valid() || adapters_task.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
  options.adapters = adapters_task.get();
  options.adapters_listed = true;
}

#ifdef FSV_HAVE_LAUNCHER_UPDATES
void App::CheckForUpdatesNow() { StartUpdateCheck(update_check_task, update_url, update_check_stop); }

void App::CheckForUpdatesAtStart() {
  if (!check_updates_at_start) return;
  check_updates_at_start = false;
  CheckForUpdatesNow();
}

const Release* App::AvailableUpdate() const {
  if (!last_update_check) return nullptr;
  return last_update_check->NewerRelease(ParseVersion(kGameVersion), options.launcher_beta_updates);
}
#endif

void App::SaveOptionsNow() {
  if (options.Write()) return;
  if (g_save_failure_shown.exchange(true)) return;
  const std::string text = FormatText(Text(text::kCouldNotSaveOptions), kDefaultTextBytes, kOptionsFileName);
  Log("error shown: %s", text.c_str());
  SetWatchdogQuiet(true);
  os::ShowMessageBox(os::MessageBoxKind::kError, kLauncherName, text);
  SetWatchdogQuiet(false);
}

void App::SetLanguage(int32_t lang) {
  language = lang;
  texts = StringTable(lang);
#ifdef FSV_HAVE_LAUNCHER_CONTENT
  // The texts of the achievements come in the language: read them again,
  // after the running read when there is one.
  if (achievements_task.valid())
    achievements_reread = true;
  else if (achievements_wanted)
    LoadAchievements();
#endif
#ifdef FSV_HAVE_PROFILE_STORE
  if (profiles.Current()) LoadProfileGames();
#endif
}

void App::GoToPage(int32_t p, bool focus) {
  if (shell) {
    shell->GoToPage(p, focus);
    return;
  }
  page = p;
  if (focus) focus_into_page = true;
}

void App::OnGameStarted() {
  play_request = kRequestNone;
  StopMicrophoneMeter();
  playing = true;
  last_exit_code = 0;
  notice.clear();
  // The profile's time of use was stamped as it was made current for the
  // game (ProfileStillCurrentBeforePlay).
  StartPlayTime();
}

void App::OnGameEnded(uint32_t exit_code) {
  play_request = kRequestNone;
  playing = false;
  last_exit_code = exit_code;
  EndPlayTime();
  GoToPage(0, true);
  LoadAchievements();
  LoadProfileGames();
}

bool App::PreparePipelinesBeforePlay(const std::string& game_arguments) {
#ifdef FSV_HAVE_LAUNCHER_CONTENT
  return launcher::PreparePipelinesBeforePlay(*this, pipelines, game_arguments);
#else
  (void)game_arguments;
  return false;
#endif
}

void App::WaitForTasks() {
  auto wait = [](auto& task, const char* text) {
    if (!task.valid() || task.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return;
    Log("closing: waiting for %s", text);
    const int64_t start = SteadyNowNs();
    task.wait();
    Log("closing: %s done after %.1f s", text, static_cast<double>(SteadyNowNs() - start) / 1e9);
  };
  wait(adapters_task, "the graphics cards' list");
  // The backdrop's art may still be rasterised on its worker (a quit in the
  // first frames).
  ui::StopArtAhead();
#ifdef FSV_HAVE_LAUNCHER_CONTENT
  // Nobody reads the list any more: the main program writing it is not
  // waited for (up to 30 s with the window frozen).
  achievements_stop->store(true);
  wait(achievements_task, "the achievements' reading");
#endif
#ifdef FSV_HAVE_LAUNCHER_UPDATES
  // Nobody reads the answer any more: a feed that answers slowly is not
  // waited for.
  update_check_stop->store(true);
  wait(update_check_task, "the update check");
#endif
#ifdef FSV_HAVE_LAUNCHER_CONTENT
  wait(iso_check_task, "the ISO check");
#endif
#if defined(FSV_HAVE_PROFILE_STORE) && defined(FSV_HAVE_LAUNCHER_CONTENT)
  wait(profile_games_read, "the profile's games");
#endif
  (void)wait;
}

void App::ReleaseTextures() {
  ui::ClearIconCaches();
#if defined(FSV_HAVE_PROFILE_STORE) && defined(FSV_HAVE_LAUNCHER_CONTENT)
  if (profile_pages) profile_pages->ReleaseTextures();
#endif
#ifdef FSV_HAVE_LAUNCHER_CONTENT
  for (void*& t : achievement_icons) {
    ReleaseTexture(t);
    t = nullptr;
  }
  ReleaseTexture(title_texture);
  title_texture = nullptr;
  ReleaseHighway(highway);
#endif
#if defined(FSV_HAVE_PROFILE_STORE) && defined(FSV_HAVE_LAUNCHER_CONTENT)
  for (ProfileGame& g : profile_games) {
    for (void*& t : g.achievement_icons) {
      ReleaseTexture(t);
      t = nullptr;
    }
    ReleaseTexture(g.icon_texture);
    g.icon_texture = nullptr;
  }
#endif
}

void App::DrawGameTile(const ImRect& rect, float icon_size) {
  constexpr float kRounding = 8;
#ifdef FSV_HAVE_LAUNCHER_CONTENT
  if (title_texture) {
    ui::DrawRoundedPicture(title_texture, rect, kRounding);
    ui::StrokeRect(rect, ui::colour::kHairline, kRounding, 1);
    return;
  }
#endif
  ui::FillRect(rect, ui::colour::kAccent, kRounding);
  const float px = icon_size * ui::Scale();
  const ImVec2 c = rect.GetCenter();
  ui::DrawIcon(ui::icon::kPlectrum, ImVec2(c.x - px / 2, c.y - px / 2), icon_size, ui::colour::kOnAccent, 1.8f, false);
}

void App::ShowCurrentProfileCard() {
#if defined(FSV_HAVE_PROFILE_STORE) && defined(FSV_HAVE_LAUNCHER_CONTENT)
  if (profile_pages) profile_pages->selected_profile = profiles.current;
#endif
  GoToPage(15, true);
}

bool App::HandleEvent(const SDL_Event& event) {
  // Another launcher may have changed the profiles while the window was in
  // the background: what the pages show is read again.
  if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) RefreshProfiles();
  // A button pressed makes its controller the current one; the buttons let
  // go on another controller are not the current one's.
  if (event.type == SDL_CONTROLLERBUTTONDOWN) SetCurrentController(event.cbutton.which);
  const bool other_controller = event.type == SDL_CONTROLLERBUTTONUP && !IsCurrentController(event.cbutton.which);
  if (!other_controller && shell && shell->HandleEvent(event)) return true;
  return KeyCaptureEvent(event) || MappingCaptureEvent(event);
}

void App::Frame(float width, float height) {
  PollAdapters();
  PollTasks();
  ++frames;
  if (controls.capture_ended && !ui::AnyGamepadButtonHeld()) controls.capture_ended = false;
  shell->Frame(width, height);
  // Every page change ends the assignments in progress, before the events
  // of the next frame could reach them.
  if (page != page_last_frame) CancelKeyCapture();
  page_last_frame = page;
}

void App::CancelKeyCapture() { launcher::CancelKeyCapture(controls); }

bool App::KeyCaptureEvent(const SDL_Event& event) { return launcher::KeyCaptureEvent(*this, controls, event); }

bool App::MappingCaptureEvent(const SDL_Event& event) {
  return launcher::MappingCaptureEvent(*this, controls, event);
}

const std::string& App::DeviceKey(JoystickId id) { return launcher::DeviceKey(controls, id); }

std::string App::DebugKeyBindings() const { return launcher::DebugKeyBindings(options, texts, language); }

}  // namespace launcher
