// The Mods: Highway preview panel, its pictures-folder menu and the folder
// chooser behind the menu.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "launcher/app.h"
#include "launcher/content/locations.h"
#include "launcher/highway/highway_choices.h"
#include "launcher/highway/highway_preview.h"
#include "launcher/pages/highway_page.h"
#include "highway_popup.h"
#include "launcher/pages/page_shell.h"
#include "launcher/pages/settings_game_rows.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/text.h"
#include "launcher/ui/widgets.h"
#include "os/dialogs.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

// How long the panel says that the folder chooser could not open.
constexpr double kChooserNoteSeconds = 8.0;

float S(float v) { return ui::Scaled(v); }

// Clearing the request is what stops HighwayFolderMenu from running; clearing the open flag makes
// the next request count as a first frame again.
void CloseFolderMenu(HighwayState& h) {
  h.folder_menu_request = false;
  h.folder_menu_open = false;
  h.folder_menu_anchor = ImRect();
}

// The picture the preview shows for the chosen one: "<random>" turns into a
// usable picture that changes every 3 seconds; a name the folder does not
// hold into the game's own.
std::string PreviewName(const App& app, double t) {
  const Options& o = app.options;
  const PictureFolder* f = app.highway.pictures.get();
  const std::string& image = o.fsvelvetine_highway_image;
  // An empty result stands for the game's own picture, so the caller has nothing to load.
  if (image.empty() || !f) return {};
  if (image != kRandomPicture) return f->IndexOf(image) >= 0 ? image : std::string();
  std::vector<const std::string*> all, favourites;
  for (const auto& e : f->entries()) {
    // A random pick skips entries that could not be read and those flagged tga, but a picture
    // chosen by name is not filtered this way.
    if (e.unreadable || e.tga) continue;
    all.push_back(&e.name);
    if (o.IsFavoriteHighway(e.name)) favourites.push_back(&e.name);
  }
  // With no usable favourite, the random pick falls back to the full list instead of showing
  // nothing.
  const auto& from = o.fsvelvetine_highway_random_from && !favourites.empty() ? favourites : all;
  if (from.empty()) return {};
  const auto n = static_cast<int64_t>(from.size());
  // The index follows from the clock alone, so no timer is kept. With 4 pictures, t = 7.5 gives
  // floor(2.5) = 2, and t = 13 gives 4 % 4 = 0, back at the start.
  return *from[static_cast<size_t>(static_cast<int64_t>(std::floor(t / 3.0)) % n)];
}

// Joins the picture's label and the chosen shape values with middle dots, in the order of the key
// list.
std::string SummaryLine(const App& app) {
  std::string line = HighwayPictureLabel(app.options, app.texts);
  for (const char* key : {"fsvelvetine_highway_scale", "fsvelvetine_highway_length", "fsvelvetine_highway_perspective"}) {
    const int i = game::SteppedIndex(key);
    // A key without a stepped option is left out of the line.
    if (i < 0) continue;
    const char* suffix = SteppedOptions()[static_cast<size_t>(i)].suffix;
    line += " \xC2\xB7 " + SteppedTexts(i, app.language).label + " " + SteppedOptionText(app.options, key) + (suffix ? suffix : "");
  }
  return line;
}

}  // namespace

// The caller passes `first` on the opening frame alone, since opening again each frame would undo
// a close. After a true result the caller must call ImGui::EndPopup; after false it must not.
bool BeginHighwayPopup(const char* name, bool first, const ImRect& rect) {
  if (first) ImGui::OpenPopup(name);
  ImGui::SetNextWindowPos(rect.Min);
  ImGui::SetNextWindowSize(rect.GetSize());
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  // Not BeginPopup: it sizes a popup to its content.
  const bool shown = ImGui::BeginPopupEx(
      ImGui::GetID(name), ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                              ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings);
  // Begin has already read the three style values, so they are popped on both outcomes and do not
  // leak into widgets drawn inside the popup.
  ImGui::PopStyleVar(3);
  return shown;
}

bool HighwayBackPressed() {
  return ui::compat::KeyPressed(ui::compat::kKeyEscape) ||
         ui::compat::GamepadKeyPressed(ui::compat::GamepadKey::kFaceRight);
}

// Without a shell, a connected joystick alone decides.
bool ShowFocusRing(const App& app) { return app.shell ? app.shell->ShowRing() : SDL_NumJoysticks() > 0; }

void ReturnHighwayFocus(App& app) {
  // The frame is noted even when there is no row to focus, because the rows' press handlers
  // compare against it.
  app.highway.popup_closed_frame = ImGui::GetFrameCount();
  if (app.settings_page.focused_row_widget != 0)
    ui::RequestFocus(app.settings_page.focused_row_widget, ShowFocusRing(app));
}

bool HighwayPopupClosedThisFrame(const App& app) { return app.highway.popup_closed_frame == ImGui::GetFrameCount(); }

// Runs once per frame: collects a folder answer, runs the folder menu, advances the loaders, then
// draws either the gallery or the preview. The folder answer comes first so that SetFolder below
// already sees the new folder in the same frame.
void HighwayPreviewPanel(App& app, const ImRect& R) {
  HighwayState& h = app.highway;
  const double t = ImGui::GetTime();
  // 1-2. The services, made once and kept for the App's life.
  if (!h.reader) {
    h.reader = std::make_unique<GameArchiveReader>();
    const std::filesystem::path data = GameDataFolder(app.folder);
    if (!data.empty()) h.reader->Start(data / kFirstArchivePath, data / kSecondArchivePath);
  }
  if (!h.pictures) h.pictures = std::make_unique<PictureFolder>([] { return ImGui::GetTime(); });
  // 3-4.
  TakeHighwayFolderChoice(app);
  // Called before the gallery's early return, so the menu also gets its frame while the gallery is
  // open.
  HighwayFolderMenu(app);
  h.reader->Poll();
  h.pictures->SetFolder(app.options.fsvelvetine_highway_folder);
  // The thumbnails live while the gallery shows them.
  h.pictures->KeepThumbnails(h.gallery.open);
  h.pictures->Poll();

  // 5. The panel's rectangle, which the gallery covers when open.
  const ImRect P(R.Min.x, R.Min.y, std::min(R.Min.x + S(500), R.Max.x), R.Max.y);
  // Stored before HighwayGallery is called, as the gallery takes the panel's place.
  h.gallery.rect = P;
  ui::FillRect(P, ui::colour::kSurface, 18);
  ui::StrokeRect(P, ui::colour::kHairline, 18, 1);
  if (h.gallery.open) {
    HighwayGallery(app);
    return;
  }

  // 7. Header with its chip.
  const ui::TextStyle title{2, 14, 0}, chip{2, 12, 0}, body{0, 14, 0}, small{0, 13, 0};
  const char* preview_title = app.Text(text::kPreview);
  ui::DrawText(title, ImVec2(P.Min.x + S(16), P.Min.y + S(16)), ui::colour::kTextPrimary, preview_title, S(24));
  const float chip_left = P.Min.x + S(16) + ui::MeasureText(title, preview_title).x + S(8);
  const char* approximate = app.Text(text::kApproximate);
  const ImRect chip_rect(chip_left, P.Min.y + S(16), chip_left + ui::MeasureText(chip, approximate).x + S(16),
                         P.Min.y + S(40));
  ui::FillRect(chip_rect, ui::colour::kRaised, 12);
  ui::DrawText(chip, ImVec2(chip_left + S(8), chip_rect.Min.y), ui::colour::kTextTertiary, approximate, S(24));

  // The summary and the note under the box wrap (two lines each at most);
  // the box leaves them their room.
  const float width = P.GetWidth() - S(32);
  // A negative chooser_failed_at means that no failure was recorded. After a failure at 20 s the
  // warning replaces the usual note until 28 s.
  const bool chooser_note = h.chooser_failed_at >= 0 && t - h.chooser_failed_at < kChooserNoteSeconds;
  const std::vector<std::string> summary = ui::WrapLines(body, SummaryLine(app), width, 2);
  const std::vector<std::string> note =
      ui::WrapLines(small, app.Text(chooser_note ? text::kNoFolderChooser : text::kPreviewApproximation), width, 2);
  const float summary_h = ui::LineHeight(body) * static_cast<float>(summary.size());
  const float note_h = ui::LineHeight(small) * static_cast<float>(note.size());

  // 8-11. The preview box.
  const ImRect B(P.Min.x + S(16), P.Min.y + S(52), P.Max.x - S(16), P.Max.y - S(16) - (summary_h + S(6) + note_h) - S(14));
  const std::string name = PreviewName(app, t);
  const PreviewTexture* full = name.empty() ? nullptr : h.pictures->FullPicture(name);
  if (!h.reader->failed() && !GameDataFolder(app.folder).empty()) {
    // While a named picture has no texture yet, the look is built with an empty name and a null
    // texture, so the two arguments agree.
    const bool picture_ready = full || name.empty();
    DrawHighwayPreview(B.Min, B.Max, *h.reader, picture_ready ? full : nullptr,
                       MakeHighwayLook(app.options, h.pictures.get(), picture_ready ? name : std::string()), t);
    // HighwayPreviewBusy reads this stamp to tell that the preview is moving.
    if (h.reader->textures_ready()) h.animated_frame = app.frames;
  } else {
    ui::DrawWrappedText(body, ImVec2(B.Min.x, (B.Min.y + B.Max.y) / 2 - S(10)), B.GetWidth(), 1.4f,
                        ui::colour::kTextTertiary, app.Text(text::kPreviewNeedsGameFiles), true);
  }

  // 12-13. Summary and the note under it.
  float y = B.Max.y + S(14);
  for (const std::string& line : summary) {
    ui::DrawText(body, ImVec2(P.Min.x + S(16), y), ui::colour::kTextSecondary, line);
    y += ui::LineHeight(body);
  }
  y += S(6);
  for (const std::string& line : note) {
    ui::DrawText(small, ImVec2(P.Min.x + S(16), y), chooser_note ? ui::colour::kWarning : ui::colour::kTextMuted, line);
    y += ui::LineHeight(small);
  }
}

void HighwayFolderMenu(App& app) {
  HighwayState& h = app.highway;
  // The request stays set for as long as the menu is up; folder_menu_open tells its first frame
  // from the later ones.
  if (!h.folder_menu_request) return;
  const bool first = !h.folder_menu_open;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const ImRect& a = h.folder_menu_anchor;
  const float w = S(300), ht = S(2 * 46 + 2 * 6);
  float y = a.Max.y + S(6);
  // The menu flips above the row when it would reach into the bottom 52 units. At scale 1 in a
  // viewport 800 high, a row from 640 to 690 puts it at 696 to 800, past 748, so it moves to 530.
  if (y + ht > std::round(vp->Pos.y + vp->Size.y - S(52))) y = a.Min.y - S(6) - ht;
  const ImRect menu(std::round(a.Max.x - w), std::round(y), std::round(a.Max.x - w) + w, std::round(y) + ht);
  if (!BeginHighwayPopup("##highway_folder_menu", first, menu)) {
    // Closed by Dear ImGui: by its cancel key, which closes the menu as Back
    // does, or by a click elsewhere, which leaves the focus alone.
    if (h.folder_menu_open) {
      CloseFolderMenu(h);
      if (HighwayBackPressed()) ReturnHighwayFocus(app);
    }
    return;
  }
  h.folder_menu_open = true;
  ui::FillRect(menu, ui::colour::kSurfaceLight, 12);
  ui::StrokeRect(menu, ui::colour::kHairline, 12, 1);
  int activated = -1;
  const int icons[2] = {ui::icon::kFolder, ui::icon::kPencil};
  const int labels[2] = {text::kOpenFolder, text::kChangeFolder};
  const ui::TextStyle ls{2, 15, 0};
  for (int i = 0; i < 2; ++i) {
    // Two items of 46 between margins of 6 fill the height of 104: 6 to 52 and 52 to 98.
    const ImRect r(menu.Min.x + S(6), menu.Min.y + S(6 + 46.0f * i), menu.Max.x - S(6), menu.Min.y + S(6 + 46.0f * (i + 1)));
    ImGui::PushID(i);
    const ImGuiID id = ImGui::GetID("##folder_item");
    // Focus is requested on the opening frame alone; repeating it would pull the player back to
    // the first item.
    if (first && i == 0) ui::RequestFocus(id, ShowFocusRing(app));
    const uint32_t st = ui::InteractById(id, r, true);
    ImGui::PopID();
    const bool focused = (st & ui::kFocused) != 0, hovered = (st & ui::kHovered) != 0;
    if (focused)
      ui::FillRect(r, ui::WithAlpha(ui::colour::kAccent, 0.16f), 8);
    else if (hovered)
      ui::FillRect(r, ui::WithAlpha(ui::colour::kWhite, 0.06f), 8);
    const float mid = (r.Min.y + r.Max.y) / 2;
    ui::DrawIcon(icons[i], ImVec2(r.Min.x + S(14), mid - S(9)), 18, focused ? ui::colour::kTextPrimary : ui::colour::kTextTertiary,
                 1.9f, false);
    const std::string label = ui::EllipsizeText(ls, app.Text(labels[i]), r.GetWidth() - S(54));
    ui::DrawText(ls, ImVec2(r.Min.x + S(44), mid - ui::LineHeight(ls) / 2),
                 focused || hovered ? ui::colour::kTextPrimary : ui::colour::kTextSecondary, label);
    if (st & ui::kPressed) activated = i;
  }
  // Back is ignored on the opening frame, so a key still reported from before the menu opened does
  // not close it at once.
  const bool back = !first && HighwayBackPressed();
  if (activated >= 0 || back) {
    CloseFolderMenu(h);
    // Has to come before EndPopup, because it acts on the popup being drawn.
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
  // The actions wait until the popup has ended, so a dialog or a folder window is not started from
  // inside it.
  if (activated == 1) ChooseHighwayFolder(app);
  if (activated == 0) {
    std::error_code ec;
    // The error code overload keeps a failed creation from throwing.
    std::filesystem::create_directories(app.options.fsvelvetine_highway_folder, ec);
    if (app.shell)
      app.shell->OpenFolderOrShowPath(app.options.fsvelvetine_highway_folder, app.Text(text::kOpenFolder));
  }
  if (activated >= 0 || back) ReturnHighwayFocus(app);
}

void ChooseHighwayFolder(App& app) {
  const std::string& folder = app.options.fsvelvetine_highway_folder;
  std::error_code ec;
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);  // so the chooser can open on it
  // The heap copy of the shared pointer keeps the record alive until the answer comes, even if the
  // App has gone by then. HighwayFolderChosen deletes it.
  auto* holder = new std::shared_ptr<DialogResult>(app.highway.folder_choice);
  os::ShowOpenFolderDialog(&HighwayFolderChosen, holder, nullptr, folder.empty() ? nullptr : folder.c_str(), false);
}

// Leaves the answer in the shared record for TakeHighwayFolderChoice. A null list becomes an empty
// path, a chosen folder its path, and a list without entries, a cancelled dialog, leaves the
// record as it was.
void HighwayFolderChosen(void* userdata, const char* const* files, int /*filter*/) {
  auto* holder = static_cast<std::shared_ptr<DialogResult>*>(userdata);
  if (holder && *holder) {
    std::lock_guard<std::mutex> lock((*holder)->mutex);
    if (!files)
      (*holder)->path = std::string();  // no chooser here: the panel says how else to choose
    else if (files[0])
      (*holder)->path = std::string(files[0]);
  }
  // The lock has been released by now. That order matters, since this may drop the last reference
  // and destroy the mutex with the record.
  delete holder;
}

void TakeHighwayFolderChoice(App& app) {
  std::optional<std::string> taken;
  {
    std::lock_guard<std::mutex> lock(app.highway.folder_choice->mutex);
    // Swapping with an empty optional takes the answer out, so it is handled once. The lock covers
    // nothing more than the swap.
    taken.swap(app.highway.folder_choice->path);
  }
  if (!taken) return;
  if (taken->empty()) {
    app.highway.chooser_failed_at = ImGui::GetTime();
    return;
  }
  Options& o = app.options;
  // The same folder again changes nothing, so the chosen picture survives and nothing is saved.
  if (*taken == o.fsvelvetine_highway_folder) return;
  o.fsvelvetine_highway_folder = std::move(*taken);
  // A picture name belongs to the old folder and is dropped, while the random choice holds in any
  // folder.
  if (o.fsvelvetine_highway_image != kRandomPicture) o.fsvelvetine_highway_image.clear();
  app.SaveOptionsNow();
}

void DropOnHighway(App& app, const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) return;  // pictures folders only
  // A dropped folder goes into the record the chooser uses, replacing an answer not yet taken, and
  // follows the same path at the panel's next frame.
  std::lock_guard<std::mutex> lock(app.highway.folder_choice->mutex);
  app.highway.folder_choice->path = path;
}

// True while the page changes without input: a moving preview, archives still loading, or pictures
// in work.
bool HighwayPreviewBusy(const App& app) {
  const HighwayState& h = app.highway;
  if (app.page != 3) return false;
  // A preview drawn in frame 120 still counts in 121 but not in 122. Zero means that none has been
  // drawn.
  if (h.animated_frame != 0 && h.animated_frame + 1 >= app.frames) return true;
  if (h.reader && h.reader->started() && !h.reader->textures_ready() && !h.reader->failed()) return true;
  return h.pictures && h.pictures->Working();
}

void ReleaseHighway(HighwayState& h) {
  h.pictures.reset();
  h.reader.reset();
}

}  // namespace launcher
