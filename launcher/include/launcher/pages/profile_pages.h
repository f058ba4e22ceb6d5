// The profile pages: avatars and ring colours, the profiles window (the
// new-profile form and the first-run choice of saves), the Profiles and
// Profile pages with the Summary and My games sections, a profile's game page
// and the profile editor. What the pages decide is kept in plain functions
// (texts, totals, levels, filters, the store operations) so it can be checked
// without drawing. The state lives in ProfilePagesState, which the
// application object owns. UI thread only, except PhotoPick (see there).
#pragma once
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/app.h"
#include "launcher/pictures.h"
#include "launcher/strings.h"
#include "launcher/ui/text.h"

namespace launcher {

class App;
class PageShell;

// ---- Avatars and colours --------------------------------------------------

inline constexpr int kAvatarCount = 5;  // fox, owl, robot, cat, skull
// The built-in name of an avatar index 0..4; "photo" for a negative index;
// "fox" for anything else.
const char* AvatarName(int index);
// A stored avatar text as an index: -1 "photo", 0..4 the built-in ones, 0
// for any other text (letter case counts).
int AvatarIndex(std::string_view avatar);
// The ring colour of a stored index, clamped to 0..5 (0xRRGGBB).
uint32_t RingColourRgb(int32_t color);
// Border width of an avatar at UI scale 1: 4 from size 96, 3 from 48, else 2.
float AvatarInset(float size);
// The SVG shapes of a drawing: "fox" .. "skull" and "photo" (the
// placeholder); any other name gives the fox.
std::string_view AvatarDrawing(std::string_view name);

namespace ui {
void DrawAvatar(ImVec2 pos, float size, std::string_view avatar, void* photo_texture, int32_t color);
// Six tiles; the pressed tile (0..4 built-in, 5 the photo) or -1. A focused
// tile names `select_label` as what Enter does (the photo tile without a
// photo chosen names its own label: Enter asks for a picture).
int AvatarPicker(std::string_view id, ImVec2 pos, float tile, float gap, int selected, void* photo_texture,
                 std::string_view photo_label, std::string_view select_label);
int ColorPicker(std::string_view id, ImVec2 pos, float swatch, float gap, int selected,
                std::string_view select_label);
// A label with an optional counter right-aligned to `width`.
void FieldLabel(ImVec2 pos, float width, std::string_view label, std::string_view counter);
}  // namespace ui

// The pending path of the photo file dialog. The dialog's answer may come on
// another thread: the path is written and taken under the mutex, and each
// open dialog holds a reference so the pick outlives its callback.
struct PhotoPick {
  std::mutex mutex;
  std::optional<std::string> pending;
};
// Stores the first chosen path (a list that is null or starts empty leaves
// nothing pending), then drops the context's reference. `context` is a
// heap-allocated std::shared_ptr<PhotoPick>.
void OnPhotoChosen(void* context, const char* const* files, int filter);
// Takes the pending path, if any, emptying the slot.
std::optional<std::string> TakePendingPhoto(PhotoPick& pick);
// How the photo dialog is shown: it must call OnPhotoChosen(context, …)
// exactly once, now or later, from any thread. Null restores the default
// (zenity on a worker thread when present; else nothing is chosen).
using PhotoDialogFn = std::function<void(void* context)>;
void SetPhotoDialogForTests(PhotoDialogFn fn);

// ---- Texts ------------------------------------------------------------------

// "0 h", "%d min", "1.5 h", "12 h"; the decimal separator is text 307.
std::string FormatPlayTime(const TextTable& texts, int64_t seconds);
// Days between two times' local calendar dates (now's minus then's).
int64_t CalendarDaysBetween(int64_t now, int64_t then);
// "today", "yesterday" or the date, relative to `now` (seconds since 1970).
std::string RelativeDayAt(const TextTable& texts, int32_t language, int64_t time, int64_t now);
std::string RelativeDay(const TextTable& texts, int32_t language, int64_t time);
std::string LastUsedText(const TextTable& texts, int32_t language, int64_t time, int64_t now);
// A counted text: the language's one-form (a text naming the count 1) where
// the language takes it for `n` (French for 0 too), else the other form with
// `n` put in.
std::string CountText(const TextTable& texts, int32_t language, int one_id, int other_id, int64_t n);
std::string DayCountText(const TextTable& texts, int32_t language, uint32_t days);
// A filter tab's label: the first "(%d)" removed and trailing blanks cut.
std::string TabLabel(std::string_view text);
// The first byte upper-cased when it is an ASCII letter.
std::string UpperFirst(std::string text);
// A user name for the first-run form: the display name when it is not
// empty, else the login name; trimmed and cut to 15 code points.
std::string DefaultProfileName(const std::string& display_name, const std::string& login_name);
// The same from this machine's account (the passwd entry's full name, else
// the login name).
std::string SystemDefaultProfileName();
// The store's root folder as UTF-8 text.
std::string StoreRootText(const std::filesystem::path& root);

#if defined(FSV_HAVE_PROFILE_STORE) && defined(FSV_HAVE_LAUNCHER_CONTENT)
// ---- Totals and levels ----------------------------------------------------

struct ProfileTotals {
  int unlocked = 0;
  int achievements = 0;
  int xp = 0;
  int gamerscore = 0;
  int games = 0;
};
ProfileTotals ComputeProfileTotals(const std::vector<ProfileGame>& games);
struct Level {
  int level = 1;
  int within = 0;  // XP within the level, out of 100
};
Level LevelOf(int xp);
// round(unlocked gamerscore x 100 / total), 0 without a list or a total.
int GamePercent(const ProfileGame& game);
// The mean of GamePercent over the games with a list and a total, truncated.
int AverageCompletion(const std::vector<ProfileGame>& games);
// Unlocked (game, record) pairs, newest unlock first.
std::vector<std::pair<size_t, size_t>> RecentAchievements(const std::vector<ProfileGame>& games);
// Index of the game with the greatest play-time `last`, or games.size().
size_t MostRecentGame(const std::vector<ProfileGame>& games);
// A showcase entry "%08X:%u" and its reading ("%x:%u").
std::string ShowcaseEntry(uint32_t title, int32_t id);
std::optional<std::pair<uint32_t, uint32_t>> ParseShowcaseEntry(std::string_view entry);
// The records a filter shows (0 unlocked, 1 locked, 2 all), unlocked first.
std::vector<size_t> FilterAchievements(const AchievementList& list, int filter);
// An icon tile's fill for a game accent (0xRRGGBB; 0 = the launcher's).
uint32_t IconTileRgb(uint32_t accent);
// The game page's card layout: columns for a list width at UI scale s.
int CardColumns(float list_width, float scale);

// ---- State ------------------------------------------------------------------

class ProfilePagesState {
 public:
  ProfilePagesState();
  ~ProfilePagesState();
  ProfilePagesState(const ProfilePagesState&) = delete;
  ProfilePagesState& operator=(const ProfilePagesState&) = delete;
  void ReleaseTextures();

  std::string selected_profile;
  int profile_game_filter = 0;
  std::map<std::string, void*> avatar_textures;  // profile id -> photo texture (may be null)
  std::shared_ptr<PhotoPick> photo_pick;

  // The new-profile form of the profiles window.
  std::string form_name;
  int form_avatar = 0;
  int form_color = 0;
  Image form_photo;
  void* form_photo_texture = nullptr;
  std::string form_error;

  // The profile editor (page 18); its return page is the shell's.
  std::string editor_profile_id;
  std::string editor_name;
  std::string editor_motto;
  int editor_avatar = 0;
  int editor_color = 0;
  Image editor_photo;
  void* editor_photo_texture = nullptr;
  bool editor_delete_armed = false;
  std::string editor_message;
  bool editor_message_is_error = false;
  // The editor was opened and not ended by its own buttons (Save, Create,
  // Cancel, Delete), and what it showed then: a form left otherwise (Back,
  // a tab, a shortcut) with changes is found again as it was left by the
  // next opening for the same profile, or for a new one.
  bool editor_open = false;
  std::string editor_start_name;
  std::string editor_start_motto;
  int editor_start_avatar = 0;
  int editor_start_color = 0;
};

// ---- Operations the pages start ---------------------------------------------

void* AvatarTexture(ProfilePagesState& st, const profile_store::Profile& profile);
void ForgetAvatarTexture(ProfilePagesState& st, const std::string& id);
void ChooseAvatarPhoto(ProfilePagesState& st);
// A photo dialog is open (its answer arrives without an input event, so the
// launcher keeps drawing meanwhile) or its answer waits to be taken.
bool PhotoDialogPending(ProfilePagesState& st);
// The form's photo: the old texture released, the image moved in, a new
// texture made when it holds a picture.
void SetFormPhoto(ProfilePagesState& st, Image&& image);
// Takes a chosen photo into the form while the window shows the form.
void TakeChosenPhoto(App& app, ProfilePagesState& st);
// Resets the form as a fresh open of the window does.
void ResetProfileForm(App& app, ProfilePagesState& st);
// "##create_profile": true when the profile was made.
bool CreateProfileFromForm(App& app, ProfilePagesState& st);
// The first-run choice: 1 keeps the profile's saves, 0 the installation's.
void ChooseSaves(App& app, int choice);

void UseProfile(App& app, const std::string& id);
void EditCurrentProfile(App& app, PageShell& shell, ProfilePagesState& st);
void NewProfilePage(App& app, PageShell& shell, ProfilePagesState& st);
// The Profiles and Profile pages' level of a profile.
int ProfileXp(const App& app, const profile_store::Profile& profile);

// The editor's actions; `photo_texture` is the frame's photo texture.
void EditorTakePhoto(App& app, ProfilePagesState& st);
void EditorSave(App& app, PageShell& shell, ProfilePagesState& st, void* photo_texture);
// Cancel: the changes are dropped and the editor goes back where it came from.
void EditorCancel(PageShell& shell, ProfilePagesState& st);
// The editor shows other values than it opened with (or a new photo).
bool EditorHasChanges(const ProfilePagesState& st);
void EditorDelete(App& app, PageShell& shell, ProfilePagesState& st);
// Pins or unpins an achievement on the current profile's showcase and saves.
void TogglePin(App& app, uint32_t title, int32_t id);
// The Play button of a game row: this game starts, another game's launcher
// is started and this launcher closes, or an error box is shown.
void OpenGameLauncher(App& app, const ProfileGame& game);
// The icon of a game's achievement `index`, made on first use. The profile
// store's copy of a list has no pictures beside it: this game's icons come
// from the launcher's own list, the one the Achievements page shows.
void* ProfileAchievementIcon(App& app, ProfileGame& game, size_t index);

// ---- Pages --------------------------------------------------------------------

void ProfilesPage(App& app, PageShell& shell, ProfilePagesState& st, const ImRect& r);
void ProfilePage(App& app, PageShell& shell, ProfilePagesState& st, const ImRect& r);
void MyGamesSection(App& app, PageShell& shell, ProfilePagesState& st, const ImRect& r);
void SummarySection(App& app, PageShell& shell, ProfilePagesState& st, const ImRect& r);
void ProfileGamePage(App& app, PageShell& shell, ProfilePagesState& st, const ImRect& r);
void ProfileEditPage(App& app, PageShell& shell, ProfilePagesState& st, const ImRect& r);
void DrawGameIcon(App& app, ImVec2 pos, float size, const ProfileGame& game);
// The modal profiles window, once per frame after the page.
void ProfilesWindow(App& app, PageShell& shell, ProfilePagesState& st, float width, float height);

namespace ui {
struct StatItem {
  int icon = 0;
  Colour icon_colour = 0;
  std::string text;
};
void DrawStatStrip(ImVec2 pos, const std::vector<StatItem>& items);
float StatStripWidth(const std::vector<StatItem>& items);
}  // namespace ui

// Pages 15 to 18 and the header's avatar.
void RegisterProfilePages(PageShell& shell, App& app, ProfilePagesState& state);
#endif

}  // namespace launcher
