// The highway picture gallery: three tabs of tiles over the preview panel,
// a live preview of the tile in focus, and a footer with its details.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>

#include "launcher/app.h"
#include "launcher/highway/highway_choices.h"
#include "launcher/highway/highway_preview.h"
#include "launcher/pages/highway_page.h"
#include "highway_popup.h"
#include "launcher/pages/page_shell.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/text.h"
#include "launcher/ui/widgets.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

// Most lengths below are written unscaled and pass through here, so a bare number next to an S()
// call is handed on as it stands.
float S(float v) { return ui::Scaled(v); }

// The darkening steps Y walks through; "" is "like the others".
constexpr const char* kDimSteps[9] = {"", "off", "auto", "90", "80", "70", "60", "50", "40"};
// Tiles are at least this wide, and as high as 1.9 times their width.
constexpr float kTileMinWidth = 52;
// Unscaled, like the minimum width. GalleryTilesFor scales the minimum width itself but takes the
// gap already scaled, so a caller passes S(kTileGap).
constexpr float kTileGap = 12;

// Puts all fields but rect back to their defaults, in place, so references to g stay valid. rect
// survives because HighwayGallery lays itself out from it and OpenHighwayGallery does not set it
// again.
void ResetGallery(HighwayGalleryState& g) {
  const ImRect rect = g.rect;
  g = HighwayGalleryState{};
  g.rect = rect;
}

// Gives null for the original (""), for Random, for a name the folder does not hold and while
// there is no folder. The pointer reaches into the folder's own entries, so it is used within the
// frame and not stored.
const PictureFolder::Entry* Listed(const PictureFolder* f, const std::string& name) {
  if (!f || name.empty() || name == kRandomPicture) return nullptr;
  const int i = f->IndexOf(name);
  return i < 0 ? nullptr : &f->entries()[static_cast<size_t>(i)];
}

// A five-pointed star, filled.
void Star(ImDrawList* dl, ImVec2 c, float outer, ui::Colour colour) {
  // Tips and notches alternate every 36 degrees, starting straight up because y grows downwards.
  // With outer at 10, even points lie 10 from the centre and odd ones 4.5.
  ImVec2 points[10];
  for (int i = 0; i < 10; ++i) {
    const float r = (i % 2 == 0) ? outer : outer * 0.45f;
    const float a = -IM_PI / 2 + i * IM_PI / 5;
    points[i] = ImVec2(c.x + r * std::cos(a), c.y + r * std::sin(a));
  }
  // Concave: a fan from the centre.
  for (int i = 0; i < 10; ++i) dl->AddTriangleFilled(c, points[i], points[(i + 1) % 10], colour);
}

// The mark of a picture with a darkening of its own: a dark disc, its right
// half light, and a light ring.
void OwnDarkeningMark(ImDrawList* dl, ImVec2 c) {
  dl->AddCircleFilled(c, S(6.5f), ui::colour::kBadgeShade, 24);
  // The arc runs from straight up through the right to straight down, and filling it closes it
  // along the vertical diameter, which gives the right half. The disc has to be drawn before it
  // and the ring after it.
  dl->PathArcTo(c, S(5), -IM_PI / 2, IM_PI / 2, 16);
  dl->PathFillConvex(ui::colour::kBadgeLight);
  dl->AddCircle(c, S(5), ui::colour::kBadgeLight, 24, S(1.2f));
}

std::string Cut(const char* format, size_t bytes, int a, int b = 0) { return FormatText(format, bytes, a, b); }

// The footer's detail of a picture.
std::string PictureDetail(const App& app, const std::string& name, const PictureFolder::Entry* e, bool* danger) {
  // A middle dot in UTF-8 with a space on each side. Every detail built here starts with it, and
  // the footer relies on that when it strips the dot to put a long reason on lines of its own.
  const std::string dot = " \xC2\xB7 ";
  *danger = false;
  // The order of the tests matters: a picture that is both too large and unreadable gets the
  // reason with its size and the limits. These early returns also leave out the favourite and
  // darkening details.
  if (e && e->too_large) {
    *danger = true;
    const std::string size = std::to_string(e->width) + " \xC3\x97 " + std::to_string(e->height);
    // Half a million is added before the division, so the limit is rounded to the nearest
    // megapixel: 24,600,000 would read as 25, not 24.
    const int megapixels = static_cast<int>((kMaxSourcePixels + 500000) / 1000000);
    return dot + FormatText(app.Text(text::kPictureTooLarge), 159, size.c_str(), static_cast<int>(kMaxSourceSide),
                            megapixels);
  }
  if (e && e->unreadable) {
    *danger = true;
    return dot + app.Text(text::kPictureCannotBeRead);
  }
  if (e && e->tga) return dot + app.Text(text::kNoTgaPreview);
  std::string d;
  // A width of 0 means there is no size to show, so that part is left out.
  if (e && e->width > 0) d += dot + std::to_string(e->width) + " \xC3\x97 " + std::to_string(e->height);
  if (app.options.IsFavoriteHighway(name)) d += dot + app.Text(text::kFavoriteDetail);
  const std::string own = app.options.HighwayImageDim(name);
  const char* off = app.Text(text::kOff);
  const char* automatic = app.Text(text::kAutomaticDarkening);
  // An empty own value means the picture follows the general setting, so that setting is shown in
  // brackets. With no own value and a general one of "70", the text is "like the others" followed
  // by what DarkeningText makes of "70".
  const std::string value = own.empty() ? std::string(app.Text(text::kLikeTheOthers)) + " (" +
                                              DarkeningText(off, automatic, app.options.fsvelvetine_highway_dim) + ")"
                                        : DarkeningText(off, automatic, own);
  d += dot + FormatText(app.Text(text::kDarkened), 95, value.c_str());
  return d;
}

}  // namespace

GalleryTileGrid GalleryTilesFor(float usable, float gap) {
  GalleryTileGrid g;
  // n tiles need n widths and n - 1 gaps, hence the one gap added to the usable width. At scale 1
  // with 300 usable and a gap of 12, 312 / 64 gives 4 columns, each (300 - 36) / 4 = 66 wide. At
  // least one column is kept because callers divide by this number.
  g.columns = std::max(1, static_cast<int>(std::floor((usable + gap) / (S(kTileMinWidth) + gap))));
  // However narrow the area, a tile keeps at least one pixel.
  g.width = std::max(1.0f, std::floor((usable - (g.columns - 1) * gap) / g.columns));
  g.height = 1.9f * g.width;
  return g;
}

// Builds the tiles of a tab in the order they are shown. An empty string stands for the game's
// original and kRandomPicture for Random. Favorites and Recent can come back empty, which makes
// the gallery show its hint page; the All list has at least two items, even without a folder.
std::vector<std::string> HighwayGalleryList(const Options& o, const PictureFolder* f, int32_t tab) {
  std::vector<std::string> list;
  switch (tab) {
    case kGalleryFavorites: {
      if (!f) break;
      for (const auto& e : f->entries())
        if (o.IsFavoriteHighway(e.name)) list.push_back(e.name);
      // Random goes in front only once a favourite is found; otherwise the list would never be
      // empty and the hint page would not appear.
      if (!list.empty()) list.insert(list.begin(), kRandomPicture);
      break;
    }
    case kGalleryRecent:
      if (!f) break;
      // The stored order is kept. A recent picture that is not in the folder is skipped here but
      // stays in the options.
      for (const std::string& r : o.launcher_highway_recent) {
        const int i = f->IndexOf(r);
        if (i < 0) continue;
        // A list edited by hand may name one picture twice; it is one tile.
        const std::string& name = f->entries()[static_cast<size_t>(i)].name;
        if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
      }
      break;
    default:
      // Any tab value other than the two above is treated as All.
      list = {std::string(), kRandomPicture};
      if (f)
        for (const auto& e : f->entries()) list.push_back(e.name);
      break;
  }
  return list;
}

// Only prepares the state; the popup itself begins in the next call of HighwayGallery, which
// treats it as new because the reset cleared begun. The picture in use is named as the focus, so
// its tile is the one the gallery opens on.
void OpenHighwayGallery(App& app) {
  HighwayGalleryState& g = app.highway.gallery;
  ResetGallery(g);
  g.open = true;
  g.focus_name = app.options.fsvelvetine_highway_image;
  g.has_focus_name = true;
  g.tab = kGalleryAll;
  // Random drawn from the favourites has its tile on the Favorites tab, so the gallery opens
  // there. It falls back to All only when a folder is present and has no favourites: without a
  // folder the list is empty too, but that says nothing about the favourites.
  if (app.options.fsvelvetine_highway_image == kRandomPicture && app.options.fsvelvetine_highway_random_from) {
    g.tab = kGalleryFavorites;
    if (app.highway.pictures && HighwayGalleryList(app.options, app.highway.pictures.get(), kGalleryFavorites).empty())
      g.tab = kGalleryAll;
  }
}

// Handles and draws one frame. The order counts: tab input comes before the list is built, the
// tiles settle which item is previewed, the preview box and footer read that, and the X and Y
// actions and closing come last, when nothing more is drawn from the old state.
void HighwayGallery(App& app) {
  HighwayState& h = app.highway;
  HighwayGalleryState& g = h.gallery;
  Options& o = app.options;
  const PictureFolder* folder = h.pictures.get();
  const double t = ImGui::GetTime();
  const ImRect rect = g.rect;

  // 1-2. The popup over the panel.
  const bool first = !g.begun;
  const bool shown = BeginHighwayPopup("##highway_gallery", first, rect);
  // If the popup had begun, it was closed from outside, so the state is cleared. If it had not,
  // the state is left alone and the opening can still go ahead. EndPopup is not called here, since
  // Dear ImGui wants it only after a successful begin.
  if (!shown) {
    if (g.begun) {
      ResetGallery(g);
      if (HighwayBackPressed()) ReturnHighwayFocus(app);  // Dear ImGui's cancel: as Back
    }
    return;
  }
  g.begun = true;
  // Dear ImGui gives a popup that appears the focus of its first item one
  // frame later; the gallery's own focus is placed on both frames.
  const bool opening = g.frames_shown++ < 2;

  // 3-5. Tabs and the list.
  int favourites = 0;
  // Counted over the folder, so a favourite whose picture is gone does not count. The size of the
  // Favorites list would not do, as it includes the Random tile.
  if (folder)
    for (const auto& e : folder->entries()) favourites += o.IsFavoriteHighway(e.name);
  if (!first) {
    int tab = g.tab;
    // Adding 2 steps back without going negative: tab 0 becomes 2 and tab 1 becomes 0. If both
    // shortcuts are pressed in one frame they cancel out, and the focus is not moved.
    if (ui::ShortcutPressed(ui::kActionPrevious)) tab = (tab + 2) % 3;
    if (ui::ShortcutPressed(ui::kActionNext)) tab = (tab + 1) % 3;
    if (tab != g.tab) {
      g.tab = tab;
      g.refocus = true;
    }
  }

  const float X0 = rect.Min.x + S(20), X1 = rect.Max.x - S(20);
  const ui::TextStyle title_style{4, 26, 0.015f}, count_style{0, 13, 0}, chip_style{2, 13, 0};
  // 6. Header.
  ui::DrawText(title_style, ImVec2(X0, rect.Min.y + S(18)), ui::colour::kTextPrimary, app.Text(text::kChooseImageTitle));

  // 7. The tab chips, left out of keyboard and gamepad navigation.
  const float row_top = rect.Min.y + S(18) + ui::LineHeight(title_style) + S(8);
  {
    const int entries = folder ? static_cast<int>(folder->entries().size()) : 0;
    const std::string labels[3] = {Cut(app.Text(text::kAllCount), 47, entries),
                                   Cut(app.Text(text::kFavoritesCount), 47, favourites), app.Text(text::kRecent)};
    float x = X0;
    ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
    for (int i = 0; i < 3; ++i) {
      const float w = ui::MeasureText(chip_style, labels[i]).x + S(32);
      const ImRect r(x, row_top, x + w, row_top + S(30));
      // The three chips share the label "##filter", so the index is what keeps their ids apart.
      ImGui::PushID(i);
      const uint32_t st = ui::Interact("##filter", r, true);
      ImGui::PopID();
      const bool current = g.tab == i;
      if (current)
        ui::FillRect(r, ui::colour::kRaised, 15);
      else if (st & ui::kHovered)
        ui::FillRect(r, ui::WithAlpha(ui::colour::kWhite, 0.06f), 15);
      ui::StrokeRect(r, current ? ui::colour::kAccent : ui::colour::kHairline, 15, current ? 1.5f : 1.0f);
      ui::DrawText(chip_style, ImVec2(r.Min.x + S(16), r.Min.y), current ? ui::colour::kTextPrimary : ui::colour::kTextTertiary,
                   labels[i], S(30));
      // A press on the current chip does nothing, so the focus stays on its tile. For another chip
      // the list below already uses the new tab in this frame, while the chips' highlight follows
      // in the next.
      if ((st & ui::kPressed) && !current) {
        g.tab = i;
        g.refocus = true;
      }
      x = r.Max.x + S(8);
    }
    ImGui::PopItemFlag();
    const char* by_name = app.Text(text::kByName);
    ui::DrawText(count_style, ImVec2(X1 - ui::MeasureText(count_style, by_name).x, row_top), ui::colour::kTextTertiary,
                 by_name, S(30));
  }
  const std::vector<std::string> list = HighwayGalleryList(o, folder, g.tab);
  {
    std::string count;
    if (g.tab == kGalleryFavorites)
      count = Cut(app.Text(text::kFavoritesCount), 63, favourites);
    else if (!list.empty())
      count = Cut(app.Text(text::kPositionOf), 63, g.position, static_cast<int>(list.size()));
    ui::DrawText(count_style, ImVec2(X1 - ui::MeasureText(count_style, count).x, rect.Min.y + S(26)),
                 ui::colour::kTextTertiary, count);
  }

  // 8. Layout.
  const ui::TextStyle footer_title{2, 14, 0}, footer_detail{0, 14, 0};
  const float T = row_top + S(30) + S(16);
  // footer_extra was measured in the previous frame, so a footer that needs more lines takes its
  // room from the preview and the tiles one frame later.
  const float H = ui::LineHeight(footer_detail) + S(16) + g.footer_extra;
  // The preview takes 32 percent of the width up to a limit: at scale 1, a width of 400 gives 128,
  // while 600 gives 150 instead of 192. The tiles get the rest.
  const ImRect V(X0, T, X0 + std::min(0.32f * (X1 - X0), S(150)), rect.Max.y - H - S(8));
  const ImRect G(V.Max.x + S(20), T, X1, rect.Max.y - H - S(8));

  bool chosen = false;
  std::string preview_item;
  bool has_preview = false;
  if (list.empty()) {
    // 9. The empty Favorites or Recent tab.
    const bool fav = g.tab == kGalleryFavorites;
    const float wrap = std::max(G.GetWidth() - S(16), 1.0f);
    float y = T + S(40);
    y += ui::DrawWrappedText({4, 22, 0}, ImVec2(G.Min.x + S(8), y), wrap, 1.2f, ui::colour::kTextPrimary,
                             app.Text(fav ? text::kNoFavoritesYet : text::kNothingUsedYet), true);
    y += S(8);
    y += ui::DrawWrappedText({0, 15, 0}, ImVec2(G.Min.x + S(8), y), wrap, 1.5f, ui::colour::kTextTertiary,
                             app.Text(fav ? text::kMarkFavoritesInAll : text::kChosenPicturesAppearHere), true);
    y += S(20);
    ui::ButtonStyle bs;
    bs.variant = ui::kSecondary;
    bs.text = {2, 14, 0};
    bs.height = 40;
    bs.padding = 18;
    bs.rounding = 10;
    // Has to be the same label, in the same id scope, as the button below, or the focus request
    // would name an item that is not there.
    const ImGuiID button = ImGui::GetID("##gallery_empty");
    if (opening || g.refocus) {
      ui::RequestFocus(button, ShowFocusRing(app));
      g.refocus = false;
    }
    if (ui::Button("##gallery_empty", ImVec2(G.Min.x + S(8), y), bs, app.Text(text::kSeeAll))) {
      // The list of this frame is already built, so the tiles of All appear in the next one;
      // refocus then gives one of them the focus.
      g.tab = kGalleryAll;
      g.refocus = true;
    }
    // No tile means no preview either: has_preview stays false, so the footer stays empty and the
    // X and Y actions do nothing.
    g.position = 0;
  } else {
    // 10. The tiles.
    ui::BeginScrollArea("##gallery_tiles", G);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float gap = S(kTileGap);
    const GalleryTileGrid grid = GalleryTilesFor(G.GetWidth() - S(14), gap);
    ImDrawList* tiles = ImGui::GetWindowDrawList();

    auto in_list = [&](const std::string& n) { return std::find(list.begin(), list.end(), n) != list.end(); };
    std::string focus_target;
    // After a tab change the old focus is passed over, and the picture in use is preferred, then
    // the first tile. front() is valid because the empty list was handled above.
    if (g.has_focus_name && !g.refocus && in_list(g.focus_name))
      focus_target = g.focus_name;
    else if (in_list(o.fsvelvetine_highway_image))
      focus_target = o.fsvelvetine_highway_image;
    else
      focus_target = list.front();
    bool move_focus = opening || g.refocus;
    g.refocus = false;
    // The picture with the focus left the folder while the gallery shows:
    // the tile now at its place takes the focus, so that Enter still acts.
    if (!move_focus && g.has_focus_name && !in_list(g.focus_name)) {
      // position counts from 1 and still holds the place from the previous frame. If the fifth of
      // five tiles went away, at is 4 and is held to 3, the new last tile; a position of 0 leads
      // to the first.
      const size_t at = g.position > 0 ? static_cast<size_t>(g.position - 1) : 0;
      focus_target = list[std::min(at, list.size() - 1)];
      move_focus = true;
    }

    std::string focused_item, hovered_item;
    bool any_focused = false, any_hovered = false;
    const PreviewTexture* surface =
        h.reader && h.reader->textures_ready() ? &h.reader->textures()[static_cast<size_t>(PreviewRole::Surface)] : nullptr;
    for (size_t j = 0; j < list.size(); ++j) {
      const std::string& item = list[j];
      const int col = static_cast<int>(j % static_cast<size_t>(grid.columns));
      const int row = static_cast<int>(j / static_cast<size_t>(grid.columns));
      // Rows are S(6) further apart than columns, which leaves room for the bar under the tile in
      // use.
      const float x = origin.x + col * (grid.width + gap), y = origin.y + row * (grid.height + gap + S(6));
      const ImRect r(x, y, x + grid.width, y + grid.height);
      // Keyed by the item, not its place: when the folder changes between
      // two openings, Dear ImGui's remembered focus still names the picture
      // it named, never the one that now sits at its old place.
      ImGui::PushID(item.data(), item.data() + item.size());
      const ImGuiID id = ImGui::GetID("##tile");
      if (move_focus && item == focus_target) ui::RequestFocus(id, ShowFocusRing(app));
      const uint32_t st = ui::InteractById(id, r, true);
      ImGui::PopID();
      // Null for the original and Random tiles, so each use of e below tests it first.
      const PictureFolder::Entry* e = Listed(folder, item);
      if (item.empty()) {
        if (surface && surface->view)
          ui::DrawRoundedPicture(surface->view, r, 8);
        else
          ui::FillRect(r, ui::colour::kRaised, 8);
      } else if (item == kRandomPicture) {
        ui::FillRect(r, ui::WithAlpha(ui::colour::kWhite, 0.03f), 8);
        ui::DrawOutline(r, ui::colour::kDashedOutline, 8, 4, 3);
        ui::DrawIcon(ui::icon::kRefresh, ImVec2(r.GetCenter().x - S(9), r.GetCenter().y - S(9)), 18,
                     ui::colour::kTextTertiary, 1.8f, false);
      } else {
        if (e && e->thumbnail.view) {
          ui::DrawRoundedPicture(e->thumbnail.view, r, 8);
        } else {
          ui::FillRect(r, ui::colour::kRaised, 8);
          if (e && e->tga) {
            const ui::TextStyle ts{2, 12, 0};
            const float tw = ui::MeasureText(ts, "TGA").x;
            ui::DrawText(ts, ImVec2(r.GetCenter().x - tw / 2, r.GetCenter().y - S(8) - ui::LineHeight(ts) / 2),
                         ui::colour::kTextTertiary, "TGA");
          }
        }
        if (e && e->unreadable) {
          ui::StrokeRect(r, ui::colour::kDanger, 8, 2);
          ui::DrawIcon(ui::icon::kAlert, ImVec2(r.GetCenter().x - S(9), r.GetCenter().y - S(9)), 18, ui::colour::kDanger,
                       1.8f, false);
        }
        if (o.IsFavoriteHighway(item)) Star(tiles, ImVec2(r.Max.x - S(11), r.Min.y + S(11)), S(7), ui::colour::kFavouriteStar);
        if (!o.HighwayImageDim(item).empty()) OwnDarkeningMark(tiles, ImVec2(r.Min.x + S(11), r.Min.y + S(11)));
      }
      // Random is one item with a tile on two tabs, and random_from tells them apart: when it is
      // true, only the one on Favorites gets the bar. Any other picture in use is marked on
      // whichever tab lists it.
      const bool current = item == o.fsvelvetine_highway_image &&
                           (item != kRandomPicture || (g.tab == kGalleryFavorites) == o.fsvelvetine_highway_random_from);
      if (current) {
        const float bw = std::min(S(24), 0.45f * grid.width);
        ui::FillRect(ImRect(r.GetCenter().x - bw / 2, r.Max.y + S(5), r.GetCenter().x + bw / 2, r.Max.y + S(8)),
                     ui::colour::kAccent, 1.5f);
      }
      const bool focused = (st & ui::kFocused) != 0, hovered = (st & ui::kHovered) != 0;
      if (focused) {
        ui::StrokeRect(ImRect(r.Min.x - S(3), r.Min.y - S(3), r.Max.x + S(3), r.Max.y + S(3)), ui::colour::kWhite, 10, 2);
        focused_item = item;
        any_focused = true;
      } else if (hovered) {
        ui::StrokeRect(r, ui::WithAlpha(ui::colour::kWhite, 0.5f), 8, 1);
      }
      // Kept apart from the outline above, because a tile with the focus may also be the one under
      // the mouse.
      if (hovered) {
        hovered_item = item;
        any_hovered = true;
      }
      // The press that opened the gallery (Enter or A on the Image row) is
      // not a choice: tiles are activated from the third frame on, as the
      // focus is placed on the first two.
      if ((st & ui::kPressed) && !opening && !(e && e->unreadable)) {
        if (item.empty()) {
          o.fsvelvetine_highway_image.clear();
        } else if (item == kRandomPicture) {
          o.fsvelvetine_highway_random_from = g.tab == kGalleryFavorites;
          o.fsvelvetine_highway_image = kRandomPicture;
        } else {
          // Only real pictures enter the recent list; choosing the original or Random leaves it as
          // it was.
          o.AddRecentHighway(item);
          o.fsvelvetine_highway_image = item;
        }
        app.SaveOptionsNow();
        // Closing waits until the end of the function: the remaining tiles still read g, and the
        // scroll area and popup have to be ended first.
        chosen = true;
      }
    }
    // Rounds up, so a part-filled last row counts: 9 items in 4 columns give (9 + 3) / 4 = 3 rows.
    const int rows = static_cast<int>((list.size() + grid.columns - 1) / grid.columns);
    ImGui::SetCursorScreenPos(origin);
    // The tiles were placed at positions of their own, so one item as large as the whole grid
    // tells the scroll area how far it can scroll.
    ImGui::Dummy(ImVec2(std::max(G.GetWidth() - S(14), 1.0f), rows * (grid.height + gap + S(6))));
    ui::EndScrollArea();

    // When no tile has the focus in this frame, the last name is kept, so the preview does not go
    // blank.
    if (any_focused) {
      g.focus_name = focused_item;
      g.has_focus_name = true;
    }
    g.hovered_name = hovered_item;
    // The mouse decides the preview only while the navigation cursor is hidden; with keyboard or
    // gamepad in use, a pointer resting on a tile does not take it over.
    if (any_hovered && !ui::compat::NavCursorVisible()) {
      preview_item = hovered_item;
      has_preview = true;
    } else if (g.has_focus_name) {
      preview_item = g.focus_name;
      has_preview = true;
    }
    g.position = 0;
    if (has_preview) {
      auto it = std::find(list.begin(), list.end(), preview_item);
      if (it != list.end()) g.position = 1 + static_cast<int32_t>(it - list.begin());
    }
  }

  // 11. The preview box.
  ui::FillRect(V, ui::colour::kStageBottom, 10);
  {
    std::string picture;
    if (has_preview && preview_item == kRandomPicture && folder) {
      // Only pictures that can be previewed take part, and on Favorites only favourites. If there
      // are none, picture stays empty and the preview shows the highway without one.
      std::vector<const std::string*> candidates;
      for (const auto& e : folder->entries())
        if (!e.unreadable && !e.tga && (g.tab != kGalleryFavorites || o.IsFavoriteHighway(e.name)))
          candidates.push_back(&e.name);
      if (!candidates.empty())
        picture = *candidates[static_cast<size_t>(static_cast<int64_t>(std::floor(t / 3.0)) %
                                                  static_cast<int64_t>(candidates.size()))];
    } else if (has_preview && preview_item != kRandomPicture) {
      picture = preview_item;
    }
    if (h.reader && h.reader->textures_ready()) {
      // full is null for the original and can be null for a named picture. The look is then made
      // with an empty name, so that a picture's own settings are not applied to a highway drawn
      // without it.
      const PreviewTexture* full = picture.empty() || !h.pictures ? nullptr : h.pictures->FullPicture(picture);
      DrawHighwayPreview(V.Min, V.Max, *h.reader, full,
                         MakeHighwayLook(o, folder, full ? picture : std::string()), t);
      h.animated_frame = app.frames;
    }
  }
  ui::StrokeRect(V, ui::colour::kHairline, 10, 1);

  // 12. The footer.
  if (has_preview) {
    const float y = rect.Max.y - H - S(4);
    std::string title, detail;
    bool danger = false;
    if (preview_item.empty()) {
      title = app.Text(text::kOriginal);
      detail = std::string(" \xC2\xB7 ") + app.Text(text::kGamesOwnHighway);
    } else if (preview_item == kRandomPicture) {
      title = app.Text(text::kRandom);
      detail = std::string(" \xC2\xB7 ") +
               app.Text(g.tab == kGalleryFavorites ? text::kDifferentFavoriteEachSong : text::kDifferentPictureEachSong);
    } else {
      title = preview_item;
      detail = PictureDetail(app, preview_item, Listed(folder, preview_item), &danger);
    }
    // A long name is shortened to half the row, so that it cannot push the detail out.
    const float half = (X1 - X0) / 2;
    const std::string shown_title = ui::EllipsizeText(footer_title, title, half);
    const float tw = ui::MeasureText(footer_title, shown_title).x;
    const float one_line = ui::LineHeight(footer_detail) + S(16);
    float extra = 0;
    // This depends on widths alone, not on the height of the footer, so the extra room given in
    // the next frame cannot switch it back.
    if (danger && tw + ui::MeasureText(footer_detail, detail).x > X1 - X0) {
      // Why a picture cannot be used is said whole (a size and its limits):
      // below its name, on as many lines as it takes.
      const std::string why = detail.substr(std::min(detail.size(), std::string(" \xC2\xB7 ").size()));
      // A measuring pass that draws nothing; despite its name, lines is a height, not a number of
      // lines.
      const float lines = ui::DrawWrappedText(footer_detail, ImVec2(0, 0), X1 - X0, 1.2f, 0, why, false);
      extra = lines;
      // Measured up from the bottom edge rather than from H, so the text is in its final place
      // even in the first frame, before the layout has made room.
      const float top = rect.Max.y - S(4) - S(8) - lines - ui::LineHeight(footer_title);
      ui::DrawText(footer_title, ImVec2(X0, top), ui::colour::kTextPrimary, shown_title);
      ui::DrawWrappedText(footer_detail, ImVec2(X0, top + ui::LineHeight(footer_title)), X1 - X0, 1.2f,
                          ui::colour::kDanger, why, true);
    } else {
      ui::DrawText(footer_title, ImVec2(X0, y), ui::colour::kTextPrimary, shown_title, one_line);
      ui::DrawText(footer_detail, ImVec2(X0 + tw, y), danger ? ui::colour::kDanger : ui::colour::kTextTertiary,
                   ui::EllipsizeText(footer_detail, detail, X1 - X0 - tw), one_line);
    }
    // The layout of the next frame leaves the room.
    g.footer_extra = extra;
  } else {
    g.footer_extra = 0;
  }

  // 13. Favourite and own darkening of the picture in the preview.
  if (!first && has_preview && Listed(folder, preview_item)) {
    if (ui::ShortcutPressed(ui::kActionX)) {
      o.ToggleFavoriteHighway(preview_item);
      app.SaveOptionsNow();
    }
    if (ui::ShortcutPressed(ui::kActionY)) {
      const std::string own = o.HighwayImageDim(preview_item);
      // A value that is not among the steps leaves this at 0, as if there were none, so the next
      // step is "off". Otherwise "auto" goes to "90", and "40", the last, wraps round to "".
      size_t at = 0;
      for (size_t i = 0; i < 9; ++i)
        if (own == kDimSteps[i]) at = i;
      o.SetHighwayImageDim(preview_item, kDimSteps[(at + 1) % 9]);
      app.SaveOptionsNow();
    }
  }

  // 14. Closing.
  const bool back = !first && HighwayBackPressed();
  if (chosen || back) {
    ResetGallery(g);
    // Has to come before EndPopup, as Dear ImGui closes the popup being built at that moment. The
    // focus goes back to the page only after EndPopup, when the popup is no longer the current
    // window.
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
  if (chosen || back) ReturnHighwayFocus(app);
}

}  // namespace launcher
