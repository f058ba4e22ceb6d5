// The rows of Mods: Highway: the pictures folder, the picture, the random
// source, the highway's shape and look, and the darkening of bright pictures.
#include <imgui.h>

#include <algorithm>

#include "launcher/app.h"
#include "highway_popup.h"
#include "launcher/highway/highway_choices.h"
#include "launcher/pages/highway_page.h"
#include "launcher/pages/settings_game_rows.h"
#include "launcher/pages/settings_rows.h"
#include "launcher/ui/icons.h"
#include "strings/text_ids.h"

namespace launcher {

// Builds the row list of the highway page from the current options; the rows' handlers write a new
// choice back to those options or open a popup. AddHighwayRows first points the shared
// PictureFolder at the chosen folder, so the counts in the picture row belong to it. A press on
// the folder row only records a request and an anchor, which HighwayFolderMenu picks up when the
// panel draws. The two helpers turn stored option values into what a row shows: a shortened folder
// and an index into the darkening choices. The handlers keep references to the App and its state,
// which must outlive the list.
std::string ShortFolderText(std::string_view folder) {
  std::string copy(folder);
  while (!copy.empty()) {
    // Trailing separators go first, so that "/data/pics/" ends in a name. A text of separators
    // alone ends up empty.
    if (copy.back() == '\\' || copy.back() == '/') {
      copy.pop_back();
      continue;
    }
    const size_t sep = copy.find_last_of("\\/");
    // Without a parent part to cut, as in "pics" or "/pics", the text stays whole.
    if (sep == std::string::npos || sep == 0) return copy;
    // "/data/pics" becomes an ellipsis followed by "/pics".
    return "\xE2\x80\xA6" + copy.substr(sep);
  }
  return {};
}

int32_t HighwayDimIndex(std::string_view value) {
  const auto& dims = HighwayDimValues();
  if (value.size() == 2) {
    // Starts at 2 because index 1 is "auto" and index 0 is the fallback for a value that matches
    // nothing.
    for (size_t i = 2; i < dims.size(); ++i)
      if (value == dims[i]) return static_cast<int32_t>(i);
  } else if (value.size() == 4 && value == "auto") {
    return 1;
  }
  return 0;
}

void AddHighwayRows(App& app, SettingsRowList& list) {
  HighwayState& h = app.highway;
  // Made here too, as the rows may be built before the panel has drawn once.
  if (!h.pictures) h.pictures = std::make_unique<PictureFolder>([] { return ImGui::GetTime(); });
  h.pictures->SetFolder(app.options.fsvelvetine_highway_folder);
  Options& o = app.options;

  list.pending_heading = app.Text(text::kBackgroundHeading);
  {
    SettingsRow row;
    row.id = "highway_folder";
    row.label = app.Text(text::kHighwayFolder);
    row.summary = app.Text(text::kHighwayFolderSummary);
    row.details = app.Text(text::kHighwayFolderDetails);
    row.icon = ui::icon::kFolder;
    row.value_text = ShortFolderText(o.fsvelvetine_highway_folder);
    // The menu opens at the row just drawn, which is Dear ImGui's last item
    // when the row list calls this.
    row.on_press = [&app, &h] {
      // The key that closed a popup in this frame would otherwise open it again at once.
      if (HighwayPopupClosedThisFrame(app)) return;
      h.folder_menu_request = true;
      // Makes the menu treat its next frame as the first, which opens the popup and places the
      // focus.
      h.folder_menu_open = false;
      h.folder_menu_anchor = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    };
    list.Add(std::move(row));
  }
  {
    SettingsRow row;
    row.id = "highway_image";
    row.label = app.Text(text::kHighwayImage);
    row.details = app.Text(text::kHighwayImageDetails);
    row.icon = ui::icon::kChevronRight;
    row.value_text = HighwayPictureLabel(o, app.texts);
    const auto& entries = h.pictures->entries();
    if (entries.empty()) {
      row.summary = app.Text(text::kFolderHasNoPictures);
    } else {
      int favourites = 0;
      for (const auto& e : entries) favourites += o.IsFavoriteHighway(e.name);
      row.summary = FormatText(app.Text(text::kOpensGallery), 192, static_cast<int>(entries.size()), favourites);
    }
    row.on_press = [&app] {
      if (!HighwayPopupClosedThisFrame(app)) OpenHighwayGallery(app);
    };
    list.Add(std::move(row));
  }
  {
    SettingsRow row;
    row.id = "highway_random_from";
    row.label = app.Text(text::kRandomAmong);
    row.summary = app.Text(text::kRandomAmongSummary);
    row.details = app.Text(text::kRandomAmongDetails);
    row.choices = {app.Text(text::kAllPictures), app.Text(text::kFavoritePictures)};
    row.selected = o.fsvelvetine_highway_random_from ? 1 : 0;
    // With favourites chosen but none usable, PreviewName still draws from the full list.
    row.on_choice = [&o](int32_t i) { o.fsvelvetine_highway_random_from = i == 1; };
    list.Add(std::move(row));
  }
  RowContext c{list, o, app.texts, app.language};
  list.pending_heading = app.Text(text::kShapeHeading);
  AddGroupRows(c, 7, false);
  list.pending_heading = app.Text(text::kLookHeading);
  AddGroupRows(c, 9, false);
  {
    SettingsRow row;
    row.id = "highway_dim";
    row.label = app.Text(text::kDimBrightPictures);
    row.summary = app.Text(text::kDimSummary);
    row.details = app.Text(text::kDimDetails);
    for (const char* d : HighwayDimValues()) row.choices.push_back(DarkeningText(app.Text(text::kOff), app.Text(text::kAutomaticDarkening), d));
    row.selected = HighwayDimIndex(o.fsvelvetine_highway_dim);
    row.on_choice = [&o](int32_t i) {
      // The clamp keeps the index within the choices 0 to 7 before it reaches the table.
      o.fsvelvetine_highway_dim = HighwayDimValues()[static_cast<size_t>(std::clamp(i, 0, 7))];
    };
    list.Add(std::move(row));
  }
}

}  // namespace launcher
