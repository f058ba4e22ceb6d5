// What the profile pages do to the store and the application object: making
// a profile current, opening the editor, creating a profile from the form,
// saving and deleting in the editor, pinning achievements, and starting a
// game's launcher.
#include <algorithm>
#include <chrono>

#include "fsv/utf.h"

#include "launcher/log.h"
#include "launcher/pages/page_shell.h"
#include "launcher/pages/profile_pages.h"
#include "launcher/window_renderer.h"
#include "os/message_box.h"
#include "os/process.h"

#if defined(FSV_HAVE_PROFILE_STORE) && defined(FSV_HAVE_LAUNCHER_CONTENT)
#include "profile_store/clock.h"
#include "profile_store/file_rules.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {
// The store receives this string with each call here that creates, selects or deletes a profile;
// ChangeProfile calls go without it.
constexpr const char* kWriter = "3.35.1";

// Drops what must not carry over from one profile's editor to the next: the picked photo, the
// armed delete and the message. Name, motto, avatar and colour stay, because both callers fill
// those in themselves.
void ClearEditorExtras(ProfilePagesState& st) {
  st.editor_photo = Image{};
  if (st.editor_photo_texture) ReleaseTexture(st.editor_photo_texture);
  st.editor_photo_texture = nullptr;
  st.editor_delete_armed = false;
  st.editor_message.clear();
  st.editor_message_is_error = false;
}

// The message stays until a photo is read successfully or ClearEditorExtras runs for another
// profile.
void EditorError(ProfilePagesState& st, std::string text) {
  st.editor_message = std::move(text);
  st.editor_message_is_error = true;
}

// Opens the editor on what it now holds, noting it as its starting state.
void OpenEditor(App& app, PageShell& shell, ProfilePagesState& st) {
  // Only page 16 is remembered as the way back; from anywhere else the editor returns to page 15.
  shell.editor_return_page = app.page == 16 ? 16 : 15;
  st.editor_open = true;
  // EditorHasChanges compares against these copies, so the caller must have filled the fields
  // first. It must also have dropped any old photo, since picked pixels count as a change on their
  // own.
  st.editor_start_name = st.editor_name;
  st.editor_start_motto = st.editor_motto;
  st.editor_start_avatar = st.editor_avatar;
  st.editor_start_color = st.editor_color;
  shell.GoToPage(18, true);
}

// A form the player left with changes, for the profile `id` ("" a new one):
// the editor shows it again as it was.
bool ReopenLeftForm(App& app, PageShell& shell, ProfilePagesState& st, const std::string& id) {
  // editor_open stays true when the player leaves the page without saving or cancelling, and that
  // is how a left form is recognised. An unchanged form is refused, so the caller loads fresh
  // values instead.
  if (!st.editor_open || st.editor_profile_id != id || !EditorHasChanges(st)) return false;
  shell.editor_return_page = app.page == 16 ? 16 : 15;
  shell.GoToPage(18, true);
  return true;
}
}  // namespace

// The avatar index alone would miss a new picture for a profile that already uses a photo, as it
// is negative before and after; hence the test for pixels.
bool EditorHasChanges(const ProfilePagesState& st) {
  return st.editor_name != st.editor_start_name || st.editor_motto != st.editor_start_motto ||
         st.editor_avatar != st.editor_start_avatar || st.editor_color != st.editor_start_color ||
         !st.editor_photo.pixels.empty();
}

// The fields keep their text, but with editor_open false ReopenLeftForm refuses them and the next
// opening overwrites them.
void EditorCancel(PageShell& shell, ProfilePagesState& st) {
  st.editor_open = false;
  shell.GoToPage(shell.editor_return_page, false);
}

// The current profile's XP is computed from the games loaded for it. For other profiles the figure
// comes from the app's table, and a profile missing there counts as 0.
int ProfileXp(const App& app, const profile_store::Profile& profile) {
  if (profile.id == app.profiles.current) return ComputeProfileTotals(app.profile_games).xp;
  auto it = app.profile_gamerscore.find(profile.id);
  return it == app.profile_gamerscore.end() ? 0 : it->second;
}

// A change of the store that failed: the player is told, and the pages go
// on with the store as the disk holds it, which is what the game uses.
void ShowProfileNotSaved(App& app, const std::string& why) {
  ShowErrorBox(FormatText(app.Text(text::kProfileNotSaved), kDefaultTextBytes, why.c_str()));
}

// What depends on the current profile, after it changed.
void CurrentProfileChanged(App& app) {
  app.notice.clear();
  app.LoadAchievements();
  app.LoadProfileGames();
  app.CheckMigration();
}

// Does nothing for a read-only store, an id that is already current or an id the store does not
// know.
void UseProfile(App& app, const std::string& id) {
  if (app.profiles.read_only || id == app.profiles.current) return;
  if (!app.profiles.Find(id)) return;
  const std::string before = app.profiles.current;
  std::string why;
  if (!app.profiles.MakeCurrent(id, kWriter, &why)) ShowProfileNotSaved(app, why);
  // Decided by comparing the id before and after, not by MakeCurrent's result: if a failed call
  // still leaves another profile current, the achievements and games have to be loaded for that
  // one.
  if (app.profiles.current != before) CurrentProfileChanged(app);
}

void EditCurrentProfile(App& app, PageShell& shell, ProfilePagesState& st) {
  const profile_store::Profile* p = app.profiles.Current();
  if (!p || app.profiles.read_only) return;
  // Must come before the fields are filled below, which would overwrite what the player had typed.
  if (ReopenLeftForm(app, shell, st, p->id)) return;
  st.editor_profile_id = p->id;
  st.editor_name = p->name;
  st.editor_motto = p->motto;
  st.editor_avatar = AvatarIndex(p->avatar);
  st.editor_color = p->color;
  ClearEditorExtras(st);
  OpenEditor(app, shell, st);
}

void NewProfilePage(App& app, PageShell& shell, ProfilePagesState& st) {
  if (app.profiles.read_only) return;
  if (ReopenLeftForm(app, shell, st, "")) return;
  // An empty id marks a new profile: EditorSave then takes its creating branch, and EditorDelete
  // does nothing.
  st.editor_profile_id.clear();
  st.editor_name.clear();
  st.editor_motto.clear();
  st.editor_avatar = 4;
  // Steps through the six ring colours as profiles are added: with 2 profiles the next one starts
  // on colour 2, with 7 it starts on colour 1.
  st.editor_color = static_cast<int>(app.profiles.profiles.size() % 6);
  ClearEditorExtras(st);
  OpenEditor(app, shell, st);
}

void ResetProfileForm(App& app, ProfilePagesState& st) {
  st.form_name = app.profile_form_first_run ? SystemDefaultProfileName() : std::string();
  st.form_avatar = 0;
  st.form_color = 0;
  SetFormPhoto(st, Image{});
  st.form_error.clear();
}

// Returns true once the profile exists, even if saving the store failed. A blank name returns
// false without a message; a profile that could not be made returns false with form_error set.
bool CreateProfileFromForm(App& app, ProfilePagesState& st) {
  const std::string name = profile_store::Trim(st.form_name);
  if (name.empty()) return false;
  const std::string avatar = AvatarName(st.form_avatar);
  bool store_saved = false;
  std::string why;
  profile_store::Profile* p = app.profiles.CreateProfile(name, avatar, st.form_color, kWriter, &store_saved, &why);
  if (!p) {
    Log("profiles: the profile could not be made: %s", why.c_str());
    st.form_error = FormatText(app.Text(text::kProfileNotSaved), 512,
                               std::string(fsv::Utf8Prefix(StoreRootText(app.profiles.root), 255)).c_str());
    return false;
  }
  // Copied because p points to a profile held by the store, and the calls below change the store.
  const std::string id = p->id;
  const std::filesystem::path folder = p->folder;
  // The picture can be written only now, as its folder comes with the created profile. If writing
  // fails the avatar becomes "fox", so the profile does not refer to a picture that is not there.
  if (st.form_avatar < 0 && !st.form_photo.pixels.empty()) {
    if (!SavePng(folder / "avatar.png", st.form_photo))
      app.profiles.ChangeProfile(id, [](profile_store::Profile& made) { made.avatar = "fox"; });
  }
  // Here the profile was made but the store's own save failed, so the player gets a box and the
  // rest still runs for the new profile.
  if (!store_saved) ShowProfileNotSaved(app, why);
  ForgetAvatarTexture(st, id);
  st.selected_profile = id;
  // Leaves the form; from here on TakeChosenPhoto ignores picked photos and EditorTakePhoto
  // accepts them.
  app.profiles_window_mode = 0;
  SetFormPhoto(st, Image{});
  app.RegisterOwnGame();
  app.CheckMigration();
  app.LoadAchievements();
  app.LoadProfileGames();
  return true;
}

void ChooseSaves(App& app, int choice) {
  app.profiles_window_mode = 0;
  app.RunMigration(choice);
}

// Picks up the path the dialog left, if there is one, and turns it into the editor's picture. An
// unreadable file sets an error and leaves the earlier picture and avatar choice as they were.
void EditorTakePhoto(App& app, ProfilePagesState& st) {
  if (app.profiles_window_mode == 1) return;  // the form takes the picture itself
  std::optional<std::string> path = TakePendingPhoto(*st.photo_pick);
  if (!path) return;
  std::optional<Image> image = DecodeSquareImage(std::filesystem::u8path(*path), 256);
  if (!image) {
    EditorError(st, app.Text(text::kImageCannotBeRead));
    return;
  }
  if (st.editor_photo_texture) ReleaseTexture(st.editor_photo_texture);
  // Moved into the state first, because the texture is made from the pixels at their final place.
  // The pixels are kept as well: EditorSave writes them to disk.
  st.editor_photo = std::move(*image);
  st.editor_photo_texture = MakeTexture(st.editor_photo.pixels.data(), st.editor_photo.width, st.editor_photo.height);
  // A negative index stands for the photo, both in the picker and in EditorSave.
  st.editor_avatar = -1;
  st.editor_message.clear();
  st.editor_message_is_error = false;
}

// Changes the edited profile if editor_profile_id is set, otherwise creates one. On failure the
// editor stays open with its fields and an error, except for a blank name, which returns silently.
void EditorSave(App& app, PageShell& shell, ProfilePagesState& st, void* photo_texture) {
  const std::string name = profile_store::Trim(st.editor_name);
  if (name.empty()) return;
  // Trimmed before it is cut, so leading spaces do not use up any of the 40 code points.
  const std::string motto = profile_store::CutToCodePoints(profile_store::Trim(st.editor_motto), 40);
  if (!st.editor_profile_id.empty()) {
    const profile_store::Profile* p = app.profiles.Current();
    // The editor works on the current profile only; if another one has become current since it
    // opened, nothing is written.
    if (!p || p->id != st.editor_profile_id) return;
    const std::string id = p->id;
    std::string avatar;
    // Three cases: a built-in drawing is stored by name; a newly picked photo is written to
    // avatar.png first; with no new pixels, an existing photo_texture means the old picture is
    // kept. Index -1 without pixels or texture gives "fox".
    if (st.editor_avatar >= 0) {
      avatar = AvatarName(st.editor_avatar);
    } else if (!st.editor_photo.pixels.empty()) {
      const bool written = SavePng(p->folder / "avatar.png", st.editor_photo);
      // The cached texture still shows the previous picture, so it is dropped and AvatarTexture
      // reads the file again.
      ForgetAvatarTexture(st, id);
      avatar = written ? "photo" : "fox";
    } else {
      avatar = photo_texture ? "photo" : "fox";
    }
    // What the editor shows goes onto the profile as it is on disk now; the
    // fields stay in the editor when that fails, for another try.
    const int32_t color = st.editor_color;
    const std::string cut_name = profile_store::CutToCodePoints(name, 15);
    std::string why;
    if (app.profiles.ChangeProfile(
            id,
            [&](profile_store::Profile& on_disk) {
              on_disk.name = cut_name;
              on_disk.motto = motto;
              on_disk.color = color;
              on_disk.avatar = avatar;
            },
            &why)) {
      // Frees the pixels only; the texture made from them goes at the next ClearEditorExtras,
      // photo pick or ReleaseTextures.
      st.editor_photo = Image{};
      st.editor_open = false;
      shell.GoToPage(shell.editor_return_page, false);
    } else {
      EditorError(st, FormatText(app.Text(text::kProfileNotSaved), 512, "profile.toml"));
    }
    return;
  }
  // A photo profile starts as "fox" and is switched to "photo" further down, once its picture has
  // been written.
  const std::string key = st.editor_avatar >= 0 ? AvatarName(st.editor_avatar) : "fox";
  bool store_saved = false;
  std::string why;
  profile_store::Profile* n = app.profiles.CreateProfile(name, key, st.editor_color, kWriter, &store_saved, &why);
  if (!n) {
    Log("profiles: the profile could not be made: %s", why.c_str());
    EditorError(st, FormatText(app.Text(text::kProfileNotSaved), 512, StoreRootText(app.profiles.root).c_str()));
    return;
  }
  const std::string id = n->id;
  // The order of the conditions matters: SavePng runs only if the photo is selected and there are
  // pixels to write.
  const bool photo = st.editor_avatar < 0 && !st.editor_photo.pixels.empty() &&
                     SavePng(n->folder / "avatar.png", st.editor_photo);
  ForgetAvatarTexture(st, id);
  // A failure here leaves the profile as created.
  app.profiles.ChangeProfile(id, [&](profile_store::Profile& made) {
    // CreateProfile takes no motto, so it is added in this second change.
    made.motto = motto;
    if (photo) made.avatar = "photo";
  });
  if (!store_saved) ShowProfileNotSaved(app, why);
  st.selected_profile = id;
  st.editor_open = false;
  app.RegisterOwnGame();
  app.CheckMigration();
  app.LoadAchievements();
  app.LoadProfileGames();
  shell.GoToPage(15, false);
}

// Needs two calls: the first arms the delete, the second carries it out. The last remaining
// profile cannot be deleted, nor can one that has not been created yet.
void EditorDelete(App& app, PageShell& shell, ProfilePagesState& st) {
  if (st.editor_profile_id.empty() || app.profiles.profiles.size() < 2) return;
  if (!st.editor_delete_armed) {
    st.editor_delete_armed = true;
    return;
  }
  // Disarmed before the attempt, so that after a failure the player has to confirm again.
  st.editor_delete_armed = false;
  const std::string id = st.editor_profile_id;
  // Harmless if the delete then fails: AvatarTexture loads the picture again when it is next asked
  // for.
  ForgetAvatarTexture(st, id);
  if (!app.profiles.DeleteProfile(id, kWriter)) {
    EditorError(st, app.Text(text::kProfileNotDeleted));
    return;
  }
  st.editor_open = false;
  app.LoadAchievements();
  app.LoadProfileGames();
  shell.GoToPage(15, false);
}

// Removes the achievement from the showcase if it is there, otherwise appends it while fewer than
// three are pinned. With A, B, C pinned, toggling B leaves A, C; toggling D instead changes
// nothing.
void TogglePin(App& app, uint32_t title, int32_t id) {
  const profile_store::Profile* p = app.profiles.Current();
  if (!p || app.profiles.read_only) return;
  const std::string entry = ShowcaseEntry(title, id);
  const std::string profile_id = p->id;
  // Toggled on the showcase as it is on disk now. Not reported: the pages
  // show the showcase as it then is.
  app.profiles.ChangeProfile(profile_id, [&](profile_store::Profile& on_disk) {
    auto it = std::find(on_disk.showcase.begin(), on_disk.showcase.end(), entry);
    if (it != on_disk.showcase.end())
      on_disk.showcase.erase(it);
    else if (on_disk.showcase.size() < 3)
      on_disk.showcase.push_back(entry);
  });
}

// This launcher's own game just becomes a play request. For another game its launcher is started
// and this one asks to quit; an empty path or a failed start ends in the error box, and this
// launcher stays open.
void OpenGameLauncher(App& app, const ProfileGame& game) {
  if (game.is_this_game) {
    app.play_request = kRequestPlay;
    return;
  }
  const std::filesystem::path program = game.entry.launcher;
  os::ProcessStartOptions options;
  options.working_folder = program.parent_path();
  // Outside our job: the other launcher lives on after this one closes.
  options.in_job = false;
  os::Process child;
  if (!program.empty() && child.Start(program, {}, options)) {
    child.Close();
    app.play_request = kRequestQuit;
    return;
  }
  os::ShowMessageBox(os::MessageBoxKind::kError, "FS Velvetine Launcher",
                     FormatText(app.Text(text::kGameLauncherNotOpened), kDefaultTextBytes, game.entry.name.c_str()));
}

// Makes the texture on first use and keeps it in the game's slot. The index must fit both the icon
// and the achievement list, otherwise the result is null; it is also null when no picture is
// found.
void* ProfileAchievementIcon(App& app, ProfileGame& game, size_t index) {
  if (!game.achievement_list || index >= game.achievement_icons.size() ||
      index >= game.achievement_list->achievements.size())
    return nullptr;
  void*& slot = game.achievement_icons[index];
  Achievement& a = game.achievement_list->achievements[index];
  if (!slot && !a.icon_pixels.empty()) {
    slot = MakeTexture(a.icon_pixels.data(), a.icon_width, a.icon_height);
    // Swapping with an empty vector gives the memory back, which clear() would not do; the texture
    // has replaced the pixels.
    std::vector<uint8_t>().swap(a.icon_pixels);
  }
  // Falls back on the app's own icon for this game, matched by id because positions in the two
  // lists may differ. It is returned without being stored in the slot, so the slot holds only
  // textures made here.
  if (!slot && game.is_this_game && app.achievement_list) {
    const std::vector<Achievement>& own = app.achievement_list->achievements;
    for (size_t k = 0; k < own.size(); ++k)
      if (own[k].id == a.id) return app.AchievementIcon(k);
  }
  return slot;
}

}  // namespace launcher
#endif
