// The application object's achievements: the read task (list, unlock state
// of the active profile, title picture) started on the UI thread, its result
// taken there once a frame, and the textures made from it.
#include <algorithm>
#include <chrono>
#include <utility>

#include "launcher/app.h"
#include "launcher/window_renderer.h"

namespace launcher {

void App::PollTasks() {
  PollAchievements();
  PollAchievementIcons();
  PollProfileGames();
  PollUpdateCheck();
}

void App::LoadAchievements() {
#ifdef FSV_HAVE_LAUNCHER_CONTENT
  achievements_wanted = true;
  // The job may run for a missing picture only once, and not once the
  // picture is shown; for a missing list it runs at every read.
  const bool picture_job = !achievement_cache_tried && title_texture == nullptr;
  const bool hold = achievements_job_held;
  const bool allow_cache_job = picture_job && !hold;
  if (allow_cache_job) achievement_cache_tried = true;
  if (!hold) achievements_job_due = false;
  // Held: the files are read now, and the job runs after the first frame if
  // they lack what it writes (StartDueAchievementsJob).
  achievements_read_held = hold;
  achievements_held_picture_job = picture_job;
  const std::filesystem::path launcher_folder = folder;
  const int32_t lang = language;
  // Assigning over a pending task waits for it; its result is dropped.
  std::shared_ptr<std::atomic<bool>> stop = achievements_stop;
  achievements_task = std::async(std::launch::async, [launcher_folder, lang, allow_cache_job, stop, hold]() {
    return ReadAchievementsTask(launcher_folder, lang, allow_cache_job, stop.get(), hold);
  });
#endif
}

void App::PollAchievements() {
#ifdef FSV_HAVE_LAUNCHER_CONTENT
  if (!achievements_task.valid() ||
      achievements_task.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    return;
  AchievementsReadResult result = achievements_task.get();
  // What the read would have had the job write, had it not been held.
  if (achievements_read_held && (!result.list || (!result.picture && achievements_held_picture_job)))
    achievements_job_due = true;
  achievements_read_held = false;
  if (achievements_reread) {
    achievements_reread = false;
    LoadAchievements();
  }
  if (result.picture) {
    TitlePicture& picture = *result.picture;
    if (!title_texture && picture.image.ok)
      title_texture = MakeTexture(picture.image.pixels.data(), picture.image.width, picture.image.height);
    title_picture_bytes = std::move(picture.bytes);
#ifdef FSV_HAVE_PROFILE_STORE
    if (profiles_loaded_once && !own_game_held && !profiles.read_only && profiles.has_file)
      profiles.SaveGameIcon(kTitleId, title_picture_bytes);
#endif
  }
  if (result.list) {
    for (void* t : achievement_icons) ReleaseTexture(t);
    achievement_list = std::move(*result.list);
    achievement_icons.assign(achievement_list->achievements.size(), nullptr);
    achievement_icon_loader.Reset(achievement_icons.size());
#ifdef FSV_HAVE_PROFILE_STORE
    // While the own game's registration is held, it copies the list itself.
    if (!own_game_held && profiles.Current() && profiles.CopyAchievementList(kTitleId, AchievementsFile(folder))) {
#if defined(FSV_HAVE_PROFILE_STORE) && defined(FSV_HAVE_LAUNCHER_CONTENT)
      if (profile_games.empty()) LoadProfileGames();
#endif
    }
#endif
  }
  StartDueAchievementsJob();
#endif
}

// The job held at the start, once the first frame is on screen and no read
// runs (the read it follows is not waited for on the UI thread).
void App::StartDueAchievementsJob() {
#ifdef FSV_HAVE_LAUNCHER_CONTENT
  if (!achievements_job_due || achievements_job_held || achievements_task.valid()) return;
  LoadAchievements();
#endif
}

void* App::AchievementIcon(size_t index) {
#ifdef FSV_HAVE_LAUNCHER_CONTENT
  if (!achievement_list || index >= achievement_icons.size() ||
      index >= achievement_list->achievements.size())
    return nullptr;
  void*& slot = achievement_icons[index];
  if (!slot) {
    Achievement& a = achievement_list->achievements[index];
    if (!a.icon_pixels.empty()) {
      // Pixels given with the list (the profile pages' lists decode theirs).
      slot = MakeTexture(a.icon_pixels.data(), a.icon_width, a.icon_height);
      // Only once there is a texture: without a device the pixels stay for a later try.
      if (slot) {
        a.icon_pixels.clear();
        a.icon_pixels.shrink_to_fit();
      }
    } else {
      achievement_icon_loader.Want(index, a.icon_file, frames);
    }
  }
  if (slot) achievement_icon_loader.Drawn(index, frames);
  return slot;
#else
  (void)index;
  return nullptr;
#endif
}

void App::PollAchievementIcons() {
#ifdef FSV_HAVE_LAUNCHER_CONTENT
  for (AchievementIconLoader::Decoded& d : achievement_icon_loader.Take(frames)) {
    if (d.index >= achievement_icons.size() || achievement_icons[d.index]) continue;
    if (!d.picture) continue;
    void* texture = MakeTexture(d.picture->pixels.data(), d.picture->width, d.picture->height);
    if (!texture) {
      achievement_icon_loader.Failed(d.index);  // no device: not decoded again and again
      continue;
    }
    achievement_icons[d.index] = texture;
    achievement_icon_loader.Drawn(d.index, frames);
  }
  // Beyond the bound, the least recently drawn go; those of the last frame
  // drawn stay, however many a page shows.
  std::vector<std::pair<uint64_t, size_t>> made;
  for (size_t i = 0; i < achievement_icons.size(); ++i)
    if (achievement_icons[i]) made.emplace_back(achievement_icon_loader.LastDrawn(i), i);
  if (made.size() <= kAchievementIconsKept) return;
  std::sort(made.begin(), made.end());
  for (size_t k = 0; k + kAchievementIconsKept < made.size() && made[k].first < frames; ++k) {
    ReleaseTexture(achievement_icons[made[k].second]);
    achievement_icons[made[k].second] = nullptr;
  }
#endif
}

}  // namespace launcher
