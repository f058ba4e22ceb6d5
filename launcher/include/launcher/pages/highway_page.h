// The Mods: Highway sub-page's own parts: its rows in the Settings page's row
// list, the preview panel beside them (which keeps the game-archive reader
// and the picture-folder service alive and fed), the pictures-folder menu
// with its folder chooser, and the picture gallery that takes the panel's
// place while it is open. UI thread only, except HighwayFolderChosen.
#pragma once
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/content/game_archive.h"
#include "launcher/highway/picture_folder.h"
#include "launcher/options.h"
#include "launcher/pages/install_page.h"

namespace launcher {

class App;
class SettingsRowList;

enum HighwayGalleryTab : int32_t { kGalleryAll = 0, kGalleryFavorites = 1, kGalleryRecent = 2 };

// The gallery between frames; reset in one step on open and close, except
// the rectangle, which the panel writes every frame.
struct HighwayGalleryState {
  bool open = false;
  bool begun = false;  // its popup was shown in an earlier frame
  int32_t tab = kGalleryAll;
  std::string focus_name;  // the item that has (or is to get) the focus
  bool has_focus_name = false;
  std::string hovered_name;
  ImRect rect;
  int32_t position = 0;  // 1-based place of the previewed item in the list, 0 for none
  bool refocus = false;  // the tab changed: the tiles move the focus this frame
  int32_t frames_shown = 0;
  float footer_extra = 0;  // the height the footer's message took beyond one line, last frame
};

// What the App keeps for this sub-page. The services are made on first use
// and live as long as the App; the pictures go before the reader.
struct HighwayState {
  bool folder_menu_request = false;
  bool folder_menu_open = false;  // its popup was shown in an earlier frame
  ImRect folder_menu_anchor;
  std::unique_ptr<GameArchiveReader> reader;
  std::unique_ptr<PictureFolder> pictures;
  HighwayGalleryState gallery;
  // The folder chooser's answer; shared with every chooser still open. An
  // empty path is the chooser's failure to open at all.
  std::shared_ptr<DialogResult> folder_choice = std::make_shared<DialogResult>();
  double chooser_failed_at = -1.0;  // UI clock of the last such failure
  uint64_t animated_frame = 0;      // the App's frame in which the preview last moved
  // Dear ImGui's frame in which the menu or the gallery closed: the press that
  // closed it does not also act on the row that has the focus back.
  int popup_closed_frame = -1;
};

// The Settings page's rows of Mods: Highway.
void AddHighwayRows(App& app, SettingsRowList& list);
// The Folder row's value: "…" and the last part of the path, from its last
// separator on, once trailing separators are dropped.
std::string ShortFolderText(std::string_view folder);
// The Dim row's choice for a stored darkening value.
int32_t HighwayDimIndex(std::string_view value);

// The panel in the content rectangle beside the rows: at most 500 wide.
void HighwayPreviewPanel(App& app, const ImRect& content);
void HighwayFolderMenu(App& app);
void ChooseHighwayFolder(App& app);
void TakeHighwayFolderChoice(App& app);
// The folder chooser's callback (any thread): `holder` is a heap-held
// std::shared_ptr<DialogResult>, freed here.
void HighwayFolderChosen(void* holder, const char* const* files, int filter);
// A folder dropped on the window while the sub-page shows.
void DropOnHighway(App& app, const std::string& path);

void OpenHighwayGallery(App& app);
void HighwayGallery(App& app);
std::vector<std::string> HighwayGalleryList(const Options& options, const PictureFolder* folder, int32_t tab);
// The gallery's tiles for a usable width (pixels): at least one column, and
// tiles at least one pixel wide however narrow the area; 1.9 times as high.
struct GalleryTileGrid {
  int columns = 1;
  float width = 1, height = 1.9f;
};
GalleryTileGrid GalleryTilesFor(float usable_width, float gap);

// Whether the sub-page needs frames without input: its preview moves, or the
// services still work on something it will show.
bool HighwayPreviewBusy(const App& app);
// Frees the services and their textures (before the window's device goes).
void ReleaseHighway(HighwayState& state);

}  // namespace launcher
