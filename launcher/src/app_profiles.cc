// The application object's side of the profile store: reloading the store,
// registering this launcher's game, counting play time around a game run,
// moving an installation's data into a profile, and reading the current
// profile's games on a task. UI thread only, except the task body, which
// works on its own copy of the store.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>

#include "launcher/app.h"
#include "launcher/log.h"
#include "launcher/names.h"
#include "launcher/window_renderer.h"
#include "os/library.h"
#ifdef FSV_HAVE_LAUNCHER_CONTENT
#include "launcher/content/achievements.h"
#include "launcher/content/locations.h"
#endif
#ifdef FSV_HAVE_PROFILE_STORE
#include "profile_store/clock.h"
#include "profile_store/file_rules.h"
#include "profile_store/migration.h"
#include "profile_store/unlocks.h"
#include "strings/text_ids.h"
#endif

namespace launcher {
namespace {

std::mutex g_clock_mutex;
std::function<uint64_t()> g_interrupt_clock;

#ifdef FSV_HAVE_PROFILE_STORE
// 60 s and 10 s and 1 s in the clock's 100-ns units.
constexpr uint64_t kProgressStep = 600000000ull;
constexpr uint64_t kShortestCountedRun = 100000000ull;
constexpr uint64_t kOneSecond = 10000000ull;

// Clock units from `start` to now; 0 when the clock reads earlier.
uint64_t ClockSince(uint64_t start) {
  const uint64_t now = UnbiasedInterruptTime();
  return now > start ? now - start : 0;
}

std::filesystem::path InstallationUserData(const std::filesystem::path& folder) {
#ifdef FSV_HAVE_LAUNCHER_CONTENT
  return UserDataFolder(folder);
#else
  return folder / "userdata";
#endif
}
#endif

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

uint64_t UnbiasedInterruptTime() {
  {
    std::lock_guard<std::mutex> lock(g_clock_mutex);
    if (g_interrupt_clock) return g_interrupt_clock();
  }
  // CLOCK_MONOTONIC does not advance while the system is suspended.
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 10000000ull + static_cast<uint64_t>(ts.tv_nsec) / 100ull;
}

void SetInterruptClockForTesting(std::function<uint64_t()> clock) {
  std::lock_guard<std::mutex> lock(g_clock_mutex);
  g_interrupt_clock = std::move(clock);
}

#ifdef FSV_HAVE_PROFILE_STORE
namespace {

constexpr const char* kWriter = "3.35.1";

// A profile's name for a message: its name, or its folder's when it has
// none that can be read.
std::string ShownName(const profile_store::Store& store, const std::string& id) {
  if (const profile_store::Profile* p = store.Find(id)) return p->name.empty() ? id : p->name;
  return id.empty() ? std::string("-") : id;
}

// Where a change kept a store.toml it could not read, in the log.
void LogSetAside(const profile_store::Store& store) {
  if (!store.store_file_set_aside.empty())
    Log("profiles: store.toml could not be read; it is kept as %s", store.store_file_set_aside.c_str());
}

}  // namespace
#endif

void App::ReloadProfiles() {
#ifdef FSV_HAVE_PROFILE_STORE
  profiles = profile_store::ReadStore();
  // A copy of saves that a kill interrupted is undone (or finished) before
  // anything looks at the profiles' saves.
  const std::vector<profile_store::MigrationRecovery> recovered = profile_store::RecoverMigrations(profiles);
  for (const profile_store::MigrationRecovery& r : recovered) {
    using Outcome = profile_store::MigrationRecovery::Outcome;
    if (r.outcome == Outcome::kUndone)
      Log("profiles: an interrupted copy of saves into %s was undone; the profile's own saves are as before",
          r.folder.c_str());
    else if (r.outcome == Outcome::kFinished)
      Log("profiles: an interrupted copy of saves into %s was finished", r.folder.c_str());
  }
  if (!recovered.empty()) profiles = profile_store::ReadStore();
  profile_problems_told.clear();
  TellProfileProblems();
  for (const profile_store::MigrationRecovery& r : recovered) {
    if (r.outcome != profile_store::MigrationRecovery::Outcome::kFailed) continue;
    Log("profiles: an interrupted copy of saves into %s could not be undone: %s", r.folder.c_str(),
        r.message.c_str());
    notice = FormatText(Text(text::kInterruptedCopyKept), kDefaultTextBytes, r.message.c_str());
    notice_error = true;
  }
  if (profiles.read_only) {
    notice = Text(text::kProfilesFromNewerLauncher);
    notice_error = true;
    return;
  }
  if (profiles.Current()) {
    // Held at the start: the registration's synced writes waited on the
    // disk before the first frame, and the games read follows it.
    own_game_due = own_game_held;
    if (!own_game_held) RegisterOwnGame();
    CheckMigration();
    if (!own_game_held) LoadProfileGames();
  } else {
    OpenProfileForm(true);
  }
#endif
}

void App::TellProfileProblems() {
#ifdef FSV_HAVE_PROFILE_STORE
  std::string told;
  if (!profiles.store_file_problem.empty())
    told = FormatText(Text(text::kStoreFileCannotBeRead), kDefaultTextBytes, profiles.store_file_problem.c_str());
  else if (!profiles.damaged.empty())
    told = FormatText(Text(text::kProfileCannotBeRead), kDefaultTextBytes, profiles.damaged[0].reason.c_str(),
                      profiles.damaged[0].folder.c_str());
  if (told == profile_problems_told) return;
  profile_problems_told = told;
  if (told.empty()) return;
  if (!profiles.store_file_problem.empty())
    Log("profiles: %s; it is kept, and set aside at the next change", profiles.store_file_problem.c_str());
  for (const profile_store::DamagedProfile& d : profiles.damaged)
    Log("profiles: the profile in %s cannot be read (%s); it is kept as it is", d.folder.c_str(), d.reason.c_str());
  if (profiles.current_stands_in)
    Log("profiles: %s stands in as the current profile until one is chosen",
        ShownName(profiles, profiles.current).c_str());
  notice = told;
  notice_error = true;
#endif
}

bool App::RefreshProfiles() {
#ifdef FSV_HAVE_PROFILE_STORE
  // Before the game's data is there the store is not read yet.
  if (!profiles_loaded_once) return false;
  const std::string before = profiles.current;
  const bool was_read_only = profiles.read_only;
  profiles.TakeDisk(profile_store::ReadStore());
  if (profiles.read_only && !was_read_only) {
    notice = Text(text::kProfilesFromNewerLauncher);
    notice_error = true;
  } else {
    TellProfileProblems();
  }
  if (profiles.current == before) return false;
  Log("profiles: changed by another launcher; current now: %s",
      profiles.Current() ? profiles.Current()->name.c_str() : "none");
  if (!profiles.Current()) {
    OpenProfileForm(true);
    return true;
  }
  if (before.empty()) {
    // The first profile was made elsewhere: the first-run form has no more
    // to ask, and this game can be registered now.
    if (profiles_window_mode == 1 && profile_form_first_run) profiles_window_mode = 0;
    RegisterOwnGame();
  }
  LoadAchievements();
  LoadProfileGames();
  CheckMigration();
  return true;
#else
  return false;
#endif
}

bool App::ProfileStillCurrentBeforePlay() {
#ifdef FSV_HAVE_PROFILE_STORE
  // Before the game's data is there the store is not read yet; without a
  // profile the game plays on the installation's own data.
  if (!profiles_loaded_once || !profiles.Current()) return true;
  const std::string shown = profiles.current;
  const std::string shown_name = ShownName(profiles, shown);
  // Made current against the disk as it is now: the time of use is stamped
  // and store.toml names it, whatever another launcher chose meanwhile.
  std::string why;
  const bool made = profiles.MakeCurrent(shown, kWriter, &why);
  LogSetAside(profiles);
  if (made) return true;
  // What the disk holds now (a change refused before it read the disk, as
  // on a lock held elsewhere, left the record as it was).
  profiles.TakeDisk(profile_store::ReadStore());
  // A store this launcher may not write (a newer launcher's) that names the
  // profile on screen all the same: the game plays as it.
  if (profiles.Find(shown) && profiles.named_current == shown) {
    Log("Play: %s stays the current profile (%s)", shown_name.c_str(), why.c_str());
    return true;
  }
  const std::string now_name =
      profiles.FindDamaged(profiles.named_current) ? profiles.named_current : ShownName(profiles, profiles.current);
  const std::string text =
      FormatText(Text(text::kPlayNotStartedOtherProfile), kDefaultTextBytes, now_name.c_str(), shown_name.c_str(),
                 why.c_str());
  Log("Play: not started: %s", text.c_str());
  play_request = kRequestNone;
  ShowErrorBox(text);
  // The launcher shows the profile the game would use now.
  LoadAchievements();
  LoadProfileGames();
  ShowCurrentProfileCard();
  CheckMigration();
  return false;
#else
  return true;
#endif
}

void App::OpenProfileForm(bool first_run) {
#ifdef FSV_HAVE_PROFILE_STORE
  profiles_window_mode = 1;
  profiles_window_opened = false;
  profile_form_first_run = first_run;
#else
  (void)first_run;
#endif
}

void App::RegisterOwnGame() {
#ifdef FSV_HAVE_PROFILE_STORE
  if (profiles.read_only || !profiles.has_file) return;
  profile_store::GameEntry entry;
  entry.title = kTitleId;
  entry.name = kGameTitle;
  entry.accent = kGameAccent;
  entry.icon = kGameIcon;
  entry.launcher = os::ExecutablePath();
  entry.version = kGameVersion;
  entry.seen = profile_store::NowUnixSeconds();
  // Each step runs whatever the one before gave.
  profiles.SaveGame(entry);
#ifdef FSV_HAVE_LAUNCHER_CONTENT
  if (!title_picture_bytes.empty()) profiles.SaveGameIcon(kTitleId, title_picture_bytes);
  profiles.CopyAchievementList(kTitleId, AchievementsFile(folder));
#endif
#endif
}

void App::StartPlayTime() {
#ifdef FSV_HAVE_PROFILE_STORE
  play_time_folder.clear();
  play_time_failure_told = false;
  if (profiles.read_only) {
    Log("play time: not counted (the profiles were saved by a newer launcher)");
    return;
  }
  const auto active = profile_store::FindActiveProfile(InstallationUserData(folder));
  if (!active) return;
  play_time_folder = active->folder;
  play_time_start = UnbiasedInterruptTime();
  play_time_counted = false;
#endif
}

void App::AddPlayTimeStretch(uint64_t elapsed) {
#ifdef FSV_HAVE_PROFILE_STORE
  const uint64_t s = elapsed / kOneSecond;
  const int64_t now = profile_store::NowUnixSeconds();
  const profile_store::PlayTimeWrite written =
      profile_store::AddPlayTime(play_time_folder, kTitleId, now - static_cast<int64_t>(s), now, !play_time_counted);
  if (!written.set_aside.empty())
    Log("play time: %s could not be read; it is kept as %s, and %s",
        profile_store::PlayTimeFile(play_time_folder, kTitleId).c_str(), written.set_aside.c_str(),
        written.carried_over ? "its total carries on in a new file" : "the count starts anew");
  if (written.ok) {
    play_time_counted = true;
    play_time_start += s * kOneSecond;  // the fraction not yet counted carries over
    return;
  }
  // Tried again whole at the next save; the player hears of it once a run.
  Log("play time: %llu s could not be saved in %s: %s", static_cast<unsigned long long>(s),
      play_time_folder.c_str(), written.error.c_str());
  if (!play_time_failure_told) {
    play_time_failure_told = true;
    notice = FormatText(Text(text::kPlayTimeNotSaved), kDefaultTextBytes, written.error.c_str());
    notice_error = true;
  }
#else
  (void)elapsed;
#endif
}

void App::SavePlayTimeProgress() {
#ifdef FSV_HAVE_PROFILE_STORE
  if (play_time_folder.empty()) return;
  const uint64_t elapsed = ClockSince(play_time_start);
  if (elapsed >= kProgressStep) AddPlayTimeStretch(elapsed);
#endif
}

void App::EndPlayTime() {
#ifdef FSV_HAVE_PROFILE_STORE
  if (play_time_folder.empty()) return;
  const uint64_t elapsed = ClockSince(play_time_start);
  if ((elapsed >= kShortestCountedRun || play_time_counted) && elapsed >= kOneSecond) AddPlayTimeStretch(elapsed);
  play_time_folder.clear();
#endif
}

void App::CheckMigration() {
#ifdef FSV_HAVE_PROFILE_STORE
  const profile_store::Profile* profile = profiles.Current();
  const std::filesystem::path user_data = InstallationUserData(folder);
  if (!profile || profiles.read_only || profile_store::IsMigrated(user_data, profiles)) return;
  // The profile only stands in for one the player chose that cannot be
  // read: nothing is copied into it in the player's name.
  if (profiles.current_stands_in) {
    Log("profiles: no copy of this installation's saves into %s, which the player did not choose",
        ShownName(profiles, profiles.current).c_str());
    return;
  }
  installation_data = profile_store::ScanInstallation(user_data);
  if (installation_data.empty()) return;
  // A part that cannot be read: the migration refuses at once and says why,
  // before any choice is asked about saves it could not carry over.
  if (!installation_data.unreadable.empty()) {
    RunMigration(profile_store::kKeepProfileSaves);
    return;
  }
  if (profile_store::ProfileHasSaves(*profile, installation_data)) {
    profiles_window_mode = 2;
    profiles_window_opened = false;
    return;
  }
  RunMigration(profile_store::kKeepInstallationSaves);
#endif
}

void App::RunMigration(int choice) {
#ifdef FSV_HAVE_PROFILE_STORE
  const profile_store::Profile* current = profiles.Current();
  if (!current) return;
  // A copy: the store's list may change before the migration returns.
  const profile_store::Profile profile = *current;
  const std::string note = FormatText(Text(text::kSavesCopiedIntoProfile), 1023, profile.folder.string().c_str());
  const profile_store::MigrationResult result = profile_store::MigrateInstallation(
      InstallationUserData(folder), installation_data, profile, choice, profiles, note);
  if (result.ok) {
    notice = FormatText(Text(text::kSavesInProfileNow), kDefaultTextBytes, kGameTitle);
    notice_error = false;
  } else {
    notice = FormatText(Text(text::kSavesNotCopied), kDefaultTextBytes, result.message.c_str());
    notice_error = true;
  }
  LoadAchievements();
  LoadProfileGames();
#else
  (void)choice;
#endif
}

#if defined(FSV_HAVE_PROFILE_STORE) && defined(FSV_HAVE_LAUNCHER_CONTENT)

ProfileGamesRead ReadProfileGames(const profile_store::Store& store, int32_t language) {
  ProfileGamesRead out;
  const profile_store::Profile* current = store.Current();
  for (const profile_store::GameEntry& entry : profile_store::ReadGames(store.root)) {
    ProfileGame game;
    game.is_this_game = entry.title == kTitleId;
    if (current) {
      game.achievement_list =
          ReadAchievements(profile_store::GameAchievementsFolder(store.root, entry.title), entry.title,
                           profile_store::UnlocksFile(*current, entry.title), language);
      const std::filesystem::path file = profile_store::PlayTimeFile(current->folder, entry.title);
      if (profile_store::ReadPlayTimeChecked(file, game.play_time) == profile_store::ReadState::kUnreadable)
        game.play_time_unreadable = file;
      else
        game.play_time_unreadable = profile_store::EarlierPlayTimeSetAside(file);
    }
    if (!entry.icon_file.empty()) {
      if (auto image = DecodeImageFile(entry.icon_file)) game.icon_image = std::move(*image);
    }
    std::error_code ec;
    game.launcher_found = !entry.launcher.empty() && std::filesystem::is_regular_file(entry.launcher, ec);
    game.entry = entry;
    out.profile_games.push_back(std::move(game));
  }
  std::stable_sort(out.profile_games.begin(), out.profile_games.end(),
                   [](const ProfileGame& a, const ProfileGame& b) {
                     if (a.is_this_game != b.is_this_game) return a.is_this_game;
                     return a.entry.seen > b.entry.seen;
                   });
  for (const profile_store::Profile& p : store.profiles) {
    int32_t& sum = out.profile_gamerscore.emplace(p.id, 0).first->second;
    for (const ProfileGame& game : out.profile_games) {
      if (!game.achievement_list) continue;
      const profile_store::UnlockMap unlocks =
          profile_store::ReadUnlocks(profile_store::UnlocksFile(p, game.entry.title));
      for (const Achievement& a : game.achievement_list->achievements) {
        if (unlocks.count(static_cast<uint32_t>(a.id)))
          sum = profile_store::ClampToInt32(static_cast<int64_t>(sum) + a.gamerscore);
      }
    }
  }
  return out;
}

PlayStatistics ComputePlayStatistics(const std::vector<ProfileGame>& games, int64_t now) {
  PlayStatistics st;
  std::map<int64_t, int64_t> days;
  for (const ProfileGame& g : games) {
    st.total_seconds = profile_store::SaturatingAdd(st.total_seconds, g.play_time.seconds);
    if (g.play_time.seconds > 0) ++st.games_played;
    for (const auto& [key, seconds] : g.play_time.days) {
      int y = 0, m = 0, d = 0;
      if (std::sscanf(key.c_str(), "%d-%d-%d", &y, &m, &d) != 3) continue;
      if (seconds <= 0 || y < 1970) continue;
      const int64_t day = DaysFromCivil(y, m, d);
      if (day < 0) continue;
      int64_t& slot = days[day];
      slot = profile_store::SaturatingAdd(slot, seconds);
    }
  }
  const time_t t = static_cast<time_t>(now);
  tm local{};
  int64_t today = now / 86400;
  if (::localtime_r(&t, &local)) today = DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  const int64_t yesterday = today - 1;
  int32_t run = 0;
  int64_t previous = 0;
  bool first = true;
  int32_t run_today = -1, run_yesterday = -1;
  for (const auto& [day, seconds] : days) {
    run = (!first && day == previous + 1) ? run + 1 : 1;
    first = false;
    previous = day;
    st.longest_streak = std::max(st.longest_streak, run);
    if (day == today) run_today = run;
    if (day == yesterday) run_yesterday = run;
  }
  st.current_streak = run_today >= 0 ? run_today : (run_yesterday >= 0 ? run_yesterday : 0);
  st.today_index = static_cast<int32_t>(((today + 3) % 7 + 7) % 7);
  const int64_t monday = today - st.today_index;
  for (int i = 0; i < 7; ++i) {
    auto it = days.find(monday + i);
    st.week_seconds[static_cast<size_t>(i)] = it == days.end() ? 0 : it->second;
    st.week_total = profile_store::SaturatingAdd(st.week_total, st.week_seconds[static_cast<size_t>(i)]);
  }
  return st;
}

#endif

void App::LoadProfileGames() {
#if defined(FSV_HAVE_PROFILE_STORE) && defined(FSV_HAVE_LAUNCHER_CONTENT)
  if (!profiles.Current()) return;
  profile_store::Store copy = profiles;
  const int32_t lang = language;
  // Assigning waits for a task still running; its result is dropped.
  profile_games_read = std::async(std::launch::async, [copy = std::move(copy), lang]() {
    return ReadProfileGames(copy, lang);
  });
#endif
}

void App::PollProfileGames() {
#if defined(FSV_HAVE_PROFILE_STORE) && defined(FSV_HAVE_LAUNCHER_CONTENT)
  if (!profile_games_read.valid() ||
      profile_games_read.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    return;
  for (ProfileGame& g : profile_games) {
    for (void*& t : g.achievement_icons) {
      ReleaseTexture(t);
      t = nullptr;
    }
    ReleaseTexture(g.icon_texture);
    g.icon_texture = nullptr;
  }
  ProfileGamesRead read = profile_games_read.get();
  profile_games = std::move(read.profile_games);
  profile_gamerscore = std::move(read.profile_gamerscore);
  for (ProfileGame& g : profile_games) {
    g.achievement_icons.assign(g.achievement_list ? g.achievement_list->achievements.size() : 0, nullptr);
    if (!g.icon_image.pixels.empty()) {
      g.icon_texture = MakeTexture(g.icon_image.pixels.data(), g.icon_image.width, g.icon_image.height);
      g.icon_image = Image{};
    }
  }
  if (profile_game_index >= profile_games.size()) profile_game_index = 0;
  const PlayStatistics st = ComputePlayStatistics(profile_games, profile_store::NowUnixSeconds());
  total_seconds = st.total_seconds;
  games_played = st.games_played;
  current_streak = st.current_streak;
  longest_streak = st.longest_streak;
  week_seconds = st.week_seconds;
  week_total = st.week_total;
  today_index = st.today_index;
#endif
}

}  // namespace launcher
