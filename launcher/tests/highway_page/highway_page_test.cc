// Mods: Highway on the page shell, headless: its rows, the preview panel
// with and without the game's files (and what keeps the launcher busy), the
// pictures-folder menu, the folder chooser and a dropped folder, and the
// gallery's tabs, choices, favourites, darkening and recent list.
#include <gtest/gtest.h>

#include <condition_variable>

#include "highway_page_fixture.h"
#include "launcher/app.h"
#include "launcher/highway/highway_choices.h"
#include "launcher/pages/settings_rows.h"
#include "launcher/ui/layout_record.h"
#include "os/dialogs.h"
#include "os/shell.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

using namespace highway_test;

const SettingsRow* Row(const SettingsRowList& list, const std::string& id) {
  for (const SettingsRow& r : list.rows)
    if (r.id == id) return &r;
  return nullptr;
}

TEST(HighwayRows, FolderTextAndDimChoice) {
  struct Folder {
    const char* path;
    const char* shown;
  } folders[] = {{"C:\\Highways\\", "\xE2\x80\xA6\\Highways"},
                 {"/home/p/Pictures/Highways", "\xE2\x80\xA6/Highways"},
                 {"Highways", "Highways"},
                 {"/Highways", "/Highways"},
                 {"\\", ""},
                 {"", ""}};
  for (const Folder& c : folders) EXPECT_EQ(ShortFolderText(c.path), c.shown) << c.path;
  struct Dim {
    const char* value;
    int32_t index;
  } dims[] = {{"off", 0}, {"auto", 1}, {"90", 2}, {"70", 4}, {"40", 7}, {"65", 0}, {"", 0}, {"auto ", 0}, {"7", 0}};
  for (const Dim& c : dims) EXPECT_EQ(HighwayDimIndex(c.value), c.index) << c.value;
}

TEST(HighwayRows, RowsFollowTheFolderAndOpenTheirPanes) {
  HighwayFixture x("highway_rows");
  x.Show();
  SettingsRowList empty;
  x.f.harness.Frame([&] { AddHighwayRows(x.app(), empty); });
  EXPECT_EQ(Row(empty, "highway_image")->summary, x.app().Text(text::kFolderHasNoPictures));

  for (int i = 0; i < 12; ++i) x.Picture("p" + std::to_string(i) + ".png", 10, 20, 30);
  for (const char* fav : {"P1.png", "p5.png", "p7.PNG", "elsewhere.png"}) x.app().options.ToggleFavoriteHighway(fav);
  x.Frames(130);  // past the rescan wait
  x.Settle();
  ASSERT_EQ(x.highway().pictures->entries().size(), 12u);
  struct Label {
    const char* image;
    std::string shown;
  } labels[] = {{"", x.app().Text(text::kOriginal)}, {"<random>", x.app().Text(text::kRandom)}, {"p3.png", "p3.png"}};
  for (const Label& l : labels) {
    x.app().options.fsvelvetine_highway_image = l.image;
    SettingsRowList list;
    x.f.harness.Frame([&] { AddHighwayRows(x.app(), list); });
    std::vector<std::string> ids;
    for (const SettingsRow& r : list.rows) ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"highway_folder", "highway_image", "highway_random_from",
                                             "fsvelvetine_highway_scale", "fsvelvetine_highway_length",
                                             "fsvelvetine_highway_perspective", "fsvelvetine_highway_keep_speed",
                                             "fsvelvetine_highway_style", "fsvelvetine_highway_opacity", "highway_dim"}))
        << "rows (by id) in order";
    EXPECT_EQ(Row(list, "highway_image")->value_text, l.shown);
    EXPECT_EQ(Row(list, "highway_image")->summary,
              FormatText(x.app().Text(text::kOpensGallery), 192, 12, 3));
    EXPECT_EQ(Row(list, "highway_folder")->heading, x.app().Text(text::kBackgroundHeading));
    EXPECT_EQ(Row(list, "highway_dim")->choices.size(), 8u);
  }

  // The folder row asks for the menu at the row just drawn; the image row
  // opens the gallery.
  SettingsRowList list;
  x.f.harness.Frame([&] {
    AddHighwayRows(x.app(), list);
    const ImRect row(100, 600, 530, 648);
    ImGui::ItemAdd(row, ImGui::GetID("row"));
    Row(list, "highway_folder")->on_press();
    Row(list, "highway_image")->on_press();
  });
  EXPECT_TRUE(x.highway().folder_menu_request);
  EXPECT_EQ(x.highway().folder_menu_anchor.Min.y, 600);
  EXPECT_EQ(x.highway().folder_menu_anchor.Max.x, 530);
  EXPECT_TRUE(x.highway().gallery.open);
}

// The page left alone without the game's files shows a note and keeps the
// launcher idle; with them the preview moves and keeps it drawing.
TEST(HighwayPanel, BusyOnlyWhileThePreviewMoves) {
  HighwayFixture x("highway_busy");
  x.Show();
  EXPECT_FALSE(x.highway().reader->started());
  EXPECT_EQ(x.app().BusyReasons().find("the highway's preview"), std::string::npos) << x.app().BusyReasons();
  EXPECT_EQ(x.highway().animated_frame, 0u);

  HighwayFixture y("highway_busy_game");
  y.AddGame();
  y.Show();
  ASSERT_TRUE(y.highway().reader->textures_ready());
  y.Frame();
  EXPECT_NE(y.app().BusyReasons().find("the highway's preview"), std::string::npos);
  y.f.shell.GoToPage(0, false);
  y.Frames(3);
  EXPECT_FALSE(HighwayPreviewBusy(y.app()));
}

TEST(HighwayPanel, NarrowContentGivesANarrowPanel) {
  HighwayFixture x("highway_narrow", 900, 700);
  x.Show();
  // Rows take 300 + 430 + 40 of the 900: the panel gets what is left.
  const ImRect& p = x.highway().gallery.rect;
  EXPECT_LT(p.GetWidth(), 500);
  EXPECT_GT(p.GetWidth(), 0);
  HighwayFixture w("highway_wide", 1920, 1080);
  w.Show();
  EXPECT_EQ(w.highway().gallery.rect.GetWidth(), 500);
}

TEST(HighwayFolderMenu, OpensBelowOrAboveAndClosesFromItsSecondFrame) {
  HighwayFixture x("highway_menu");
  x.f.app->shell->gamepad_input = true;  // the focus shows, so the activation acts
  x.Show();
  std::vector<std::string> opened;
  os::SetShellHandlerForTests([&](const std::string& t) {
    opened.push_back(t);
    return true;
  });
  struct Case {
    float anchor_top;
    bool above;
  } cases[] = {{200, false}, {640, true}};
  for (const Case& c : cases) {
    HighwayState& h = x.highway();
    h.folder_menu_request = true;
    h.folder_menu_open = false;
    h.folder_menu_anchor = ImRect(100, c.anchor_top, 530, c.anchor_top + 48);
    x.f.Tap(SDL_SCANCODE_ESCAPE);  // on the menu's first frame: ignored
    x.Frame();
    EXPECT_TRUE(h.folder_menu_request);
    x.Frame();  // the key is let go
    ASSERT_FALSE(GImGui->OpenPopupStack.empty());
    ImGuiWindow* menu = GImGui->OpenPopupStack.back().Window;
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->Pos.x, 230);
    EXPECT_EQ(menu->Pos.y, c.above ? c.anchor_top - 6 - 104 : c.anchor_top + 48 + 6) << c.anchor_top;
    x.f.Tap(SDL_SCANCODE_ESCAPE);
    x.Frames(2);
    EXPECT_FALSE(h.folder_menu_request);
    EXPECT_FALSE(h.folder_menu_open);
  }
  // Activating the first item (it has the focus) opens the folder, made first.
  fs::remove_all(x.pictures);
  x.highway().folder_menu_request = true;
  x.highway().folder_menu_anchor = ImRect(100, 200, 530, 248);
  x.Frame();
  x.f.Tap(SDL_SCANCODE_SPACE);
  x.Frames(3);
  EXPECT_FALSE(x.highway().folder_menu_request);
  EXPECT_EQ(opened, std::vector<std::string>{x.pictures.string()});
  EXPECT_TRUE(fs::is_directory(x.pictures));
  os::SetShellHandlerForTests(nullptr);
}

// The folder chooser is a program with an argument list (zenity in the
// launcher; a script here): what it gets, and what its answer changes.
TEST(HighwayFolderChooser, AnswerBecomesTheFolderOnce) {
  HighwayFixture x("highway_chooser");
  x.Show();
  const fs::path other = x.f.app->folder / "Other pictures";
  fs::create_directories(other);
  const fs::path script = x.f.app->folder / "chooser", args = x.f.app->folder / "args.txt";
  WriteBytes(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args.string() + "'\necho \"$ANSWER\"\n");
  fs::permissions(script, fs::perms::owner_all);
  os::SetDialogProgramForTesting(script.string());
  // The chooser answers on its own thread; its answer waits in the record.
  auto WaitForAnswer = [&] {
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard<std::mutex> lock(x.highway().folder_choice->mutex);
        if (x.highway().folder_choice->path.has_value()) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the chooser did not answer";
  };
  struct Case {
    std::string answer, image_before, image_after;
    bool saves;
  } cases[] = {{other.string(), "p.png", "", true},
               {x.pictures.string(), "<random>", "<random>", true},
               {x.pictures.string(), "p.png", "p.png", false}};  // the folder already set
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    fs::remove(x.app().options.path);
    x.app().options.fsvelvetine_highway_image = c.image_before;
    const std::string before = x.app().options.fsvelvetine_highway_folder;
    setenv("ANSWER", c.answer.c_str(), 1);
    ChooseHighwayFolder(x.app());
    WaitForAnswer();
    x.Frame();
    EXPECT_EQ(x.app().options.fsvelvetine_highway_folder, c.answer);
    EXPECT_EQ(x.app().options.fsvelvetine_highway_image, c.image_after);
    EXPECT_EQ(fs::exists(x.app().options.path), c.saves);
    const std::string got = ReadBytes(args);
    EXPECT_NE(got.find("--directory\n"), std::string::npos) << got;
    EXPECT_NE(got.find("--filename=" + before + "/\n"), std::string::npos) << got;
  }
  os::CloseFileDialogs();
  unsetenv("ANSWER");

  // Without a chooser the panel says to drop a folder, and a dropped folder
  // is taken; a dropped file is not.
  os::SetDialogProgramForTesting("/nonexistent/chooser");
  ChooseHighwayFolder(x.app());
  WaitForAnswer();
  x.Frame();
  EXPECT_GE(x.highway().chooser_failed_at, 0.0);
  os::SetDialogProgramForTesting("");
  WriteBytes(other / "file.png", "x");
  for (const fs::path& dropped : {other / "file.png", other}) {
    SDL_Event e{};
    e.type = SDL_DROPFILE;
    const std::string p = dropped.string();
    e.drop.file = static_cast<char*>(SDL_malloc(p.size() + 1));
    std::memcpy(e.drop.file, p.c_str(), p.size() + 1);
    EXPECT_TRUE(x.app().HandleEvent(e));
    x.Frame();
  }
  EXPECT_EQ(x.app().options.fsvelvetine_highway_folder, other.string());
}

TEST(HighwayGallery, ListsOfTheTabs) {
  HighwayFixture x("highway_lists");
  for (const char* n : {"b.png", "A.png", "c.png"}) x.Picture(n, 1, 2, 3);
  x.Show();
  Options& o = x.app().options;
  const PictureFolder* f = x.highway().pictures.get();
  EXPECT_EQ(HighwayGalleryList(o, f, kGalleryAll), (std::vector<std::string>{"", "<random>", "A.png", "b.png", "c.png"}));
  EXPECT_TRUE(HighwayGalleryList(o, f, kGalleryFavorites).empty());
  o.ToggleFavoriteHighway("C.PNG");
  o.ToggleFavoriteHighway("a.png");
  EXPECT_EQ(HighwayGalleryList(o, f, kGalleryFavorites), (std::vector<std::string>{"<random>", "A.png", "c.png"}));
  // Recent in its own order, spelled as the folder lists them; a removed
  // file leaves the tab but stays in the options.
  o.launcher_highway_recent = {"gone.png", "C.png", "a.PNG"};
  EXPECT_EQ(HighwayGalleryList(o, f, kGalleryRecent), (std::vector<std::string>{"c.png", "A.png"}));
  EXPECT_EQ(o.launcher_highway_recent.size(), 3u);
  EXPECT_EQ(HighwayGalleryList(o, nullptr, kGalleryAll), (std::vector<std::string>{"", "<random>"}));
}

TEST(HighwayGallery, TilesStayAtLeastOnePixel) {
  struct Case {
    float usable;
    int columns;
    float width;
  } cases[] = {{400, 6, 56}, {116, 2, 52}, {60, 1, 60}, {10, 1, 10}, {0.5f, 1, 1}, {-30, 1, 1}};
  for (const Case& c : cases) {
    const GalleryTileGrid g = GalleryTilesFor(c.usable, 12);
    EXPECT_EQ(g.columns, c.columns) << c.usable;
    EXPECT_EQ(g.width, c.width) << c.usable;
    EXPECT_FLOAT_EQ(g.height, 1.9f * c.width);
  }
}

struct GalleryFixture : HighwayFixture {
  explicit GalleryFixture(const std::string& name, float w = 1280, float h = 760) : HighwayFixture(name, w, h) {
    f.app->shell->gamepad_input = true;  // the focus shows, as after a gamepad press
  }
  void Open() {
    OpenHighwayGallery(app());
    Frame();
  }
  // One frame, with what it drew.
  ui::LayoutRecord RecordedFrame() {
    ui::LayoutRecord record;
    ui::RecordLayoutForTests(&record);
    Frame();
    ui::RecordLayoutForTests(nullptr);
    return record;
  }
  HighwayGalleryState& g() { return highway().gallery; }
};

TEST(HighwayGallery, OpensOnTheChosenPictureAndItsTab) {
  GalleryFixture x("gallery_open");
  for (const char* n : {"a.png", "b.png", "c.png"}) x.Picture(n, 1, 2, 3);
  x.Show();
  Options& o = x.app().options;
  o.fsvelvetine_highway_image = "b.png";
  x.Open();
  x.Frame();
  EXPECT_EQ(x.g().tab, kGalleryAll);
  EXPECT_EQ(x.g().focus_name, "b.png");
  EXPECT_EQ(x.g().position, 4);
  x.f.Tap(SDL_SCANCODE_ESCAPE);
  x.Frames(2);
  EXPECT_FALSE(x.g().open);

  o.fsvelvetine_highway_image = "<random>";
  o.fsvelvetine_highway_random_from = true;
  x.Open();
  EXPECT_EQ(x.g().tab, kGalleryAll) << "no favourite yet";
  x.f.Tap(SDL_SCANCODE_ESCAPE);
  x.Frames(2);
  o.ToggleFavoriteHighway("c.png");
  x.Open();
  EXPECT_EQ(x.g().tab, kGalleryFavorites);
  x.Frame();
  EXPECT_EQ(x.g().focus_name, "<random>");
}

TEST(HighwayGallery, TabsMoveFromTheSecondFrameAndEmptyTabsLeadBack) {
  GalleryFixture x("gallery_tabs");
  x.Show();  // a folder without pictures
  x.Open();
  EXPECT_EQ(HighwayGalleryList(x.app().options, x.highway().pictures.get(), kGalleryAll).size(), 2u);
  // The gallery's first frame ignores LB, RB and Escape.
  OpenHighwayGallery(x.app());
  x.f.Pad(ui::compat::GamepadKey::kLeftShoulder);
  x.f.Tap(SDL_SCANCODE_ESCAPE);
  x.Frame();
  EXPECT_TRUE(x.g().open);
  EXPECT_EQ(x.g().tab, kGalleryAll);
  x.f.Pad(ui::compat::GamepadKey::kLeftShoulder);  // All -> Recent, empty
  x.Frame();
  EXPECT_EQ(x.g().tab, kGalleryRecent);
  EXPECT_EQ(x.g().position, 0);
  x.f.Pad(ui::compat::GamepadKey::kRightShoulder);  // Recent -> All
  x.Frame();
  EXPECT_EQ(x.g().tab, kGalleryAll);
  x.f.Pad(ui::compat::GamepadKey::kRightShoulder);  // All -> Favorites, empty: its button has the focus
  x.Frames(2);
  EXPECT_EQ(x.g().tab, kGalleryFavorites);
  x.f.Tap(SDL_SCANCODE_SPACE);  // "See all"
  x.Frames(3);
  EXPECT_EQ(x.g().tab, kGalleryAll);
  EXPECT_TRUE(x.g().open);
}

TEST(HighwayGallery, ChoosingRandomFollowsTheTab) {
  GalleryFixture x("gallery_random");
  x.Picture("a.png", 1, 2, 3);
  x.Show();
  Options& o = x.app().options;
  o.ToggleFavoriteHighway("a.png");
  struct Case {
    bool from_favourites_before;
    int32_t tab;
    bool from_favourites_after;
  } cases[] = {{false, kGalleryFavorites, true}, {true, kGalleryAll, false}};
  for (const Case& c : cases) {
    o.fsvelvetine_highway_image = "<random>";
    o.fsvelvetine_highway_random_from = c.from_favourites_before;
    fs::remove(o.path);
    x.Open();
    x.Frame();
    // Move to the wanted tab, then the focus is on Random (the current
    // choice is in that tab's list) and A chooses it.
    while (x.g().tab != c.tab) {
      x.f.Pad(ui::compat::GamepadKey::kRightShoulder);
      x.Frame();
    }
    x.Frame();
    ASSERT_EQ(x.g().focus_name, "<random>");
    x.f.Tap(SDL_SCANCODE_SPACE);
    x.Frames(3);
    EXPECT_FALSE(x.g().open);
    EXPECT_EQ(o.fsvelvetine_highway_random_from, c.from_favourites_after);
    EXPECT_EQ(o.fsvelvetine_highway_image, "<random>");
    EXPECT_NE(x.SavedOptions().find(c.from_favourites_after ? "\"favorites\"" : "\"all\""), std::string::npos);
  }
}

TEST(HighwayGallery, FavouriteDarkeningAndTheRecentList) {
  GalleryFixture x("gallery_marks");
  for (int i = 0; i < 13; ++i) x.Picture("p" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".png", 50, 60, 70);
  WriteBytes(x.pictures / "broken.png", "not a picture");
  x.Show();
  Options& o = x.app().options;
  o.fsvelvetine_highway_image = "p03.png";
  x.Open();
  x.Frame();
  ASSERT_EQ(x.g().focus_name, "p03.png");
  // X marks it as a favourite and saves; X again unmarks it.
  x.f.Pad(ui::compat::GamepadKey::kFaceLeft);
  x.Frame();
  EXPECT_TRUE(o.IsFavoriteHighway("p03.png"));
  EXPECT_NE(x.SavedOptions().find("fsvelvetine_highway_favorites = \"p03.png\""), std::string::npos);
  x.f.Tap(SDL_SCANCODE_F);
  x.Frame();
  EXPECT_FALSE(o.IsFavoriteHighway("p03.png"));
  // Y walks through the picture's own darkening; the ninth press removes it.
  const char* steps[] = {"off", "auto", "90", "80", "70", "60", "50", "40", ""};
  for (const char* s : steps) {
    x.f.Pad(ui::compat::GamepadKey::kFaceUp);
    x.Frame();
    EXPECT_EQ(o.HighwayImageDim("p03.png"), s);
  }
  x.f.Tap(SDL_SCANCODE_ESCAPE);
  x.Frames(2);

  // Choosing thirteen pictures one after another keeps the last twelve,
  // the newest first; an unreadable one cannot be chosen.
  for (int i = 0; i < 13; ++i) {
    const std::string name = "p" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".png";
    o.fsvelvetine_highway_image = name;
    x.Open();
    x.Frame();
    ASSERT_EQ(x.g().focus_name, name);
    x.f.Tap(SDL_SCANCODE_SPACE);
    x.Frames(2);
    ASSERT_FALSE(x.g().open) << name;
  }
  ASSERT_EQ(o.launcher_highway_recent.size(), 12u);
  EXPECT_EQ(o.launcher_highway_recent.front(), "p12.png");
  EXPECT_EQ(o.launcher_highway_recent.back(), "p01.png");
  o.fsvelvetine_highway_image = "broken.png";
  x.Open();
  x.Frame();
  ASSERT_EQ(x.g().focus_name, "broken.png");
  x.f.Tap(SDL_SCANCODE_SPACE);
  x.Frames(2);
  EXPECT_TRUE(x.g().open);
  EXPECT_EQ(o.launcher_highway_recent.front(), "p12.png");
}

// The tiles of the gallery drawn in the last frame, in list order: its
// controls as high as 1.9 times their width.
std::vector<ImRect> GalleryTiles(const ui::LayoutRecord& record) {
  std::vector<ImRect> tiles;
  for (const ui::DrawnBox& b : record.boxes)
    if (b.kind == ui::BoxKind::kControl && b.name.empty() && b.rect.GetWidth() > 0 &&
        std::abs(b.rect.GetHeight() - 1.9f * b.rect.GetWidth()) < 1.0f)
      tiles.push_back(b.rect);
  return tiles;
}

// A press begun on one picture belongs to that picture: when the folder
// changes under the held button and another picture comes to lie under the
// pointer, letting go chooses nothing (the tiles are keyed by their names).
TEST(HighwayGallery, APressBegunOnOnePictureNeverChoosesAnother) {
  GalleryFixture x("gallery_press_across_a_change");
  for (const char* n : {"b.png", "c.png", "d.png"}) x.Picture(n, 1, 2, 3);
  x.Show();
  x.Open();
  x.Frame();
  const std::vector<ImRect> tiles = GalleryTiles(x.RecordedFrame());
  ASSERT_EQ(tiles.size(), 5u);  // Original, Random, b, c, d
  x.f.harness.MouseAt(tiles[3].GetCenter());  // c.png
  x.f.harness.MouseButton(true);
  x.Frames(2);
  x.Picture("a.png", 1, 2, 3);  // sorts first: b.png comes under the pointer
  for (int i = 0; i < 600 && x.highway().pictures->entries().size() != 4; ++i) x.Frame();
  ASSERT_EQ(x.highway().pictures->entries().size(), 4u) << "the folder was not listed again";
  x.Frames(2);
  x.f.harness.MouseButton(false);
  x.Frames(2);
  EXPECT_EQ(x.app().options.fsvelvetine_highway_image, "") << "a picture the press did not begin on";
  EXPECT_TRUE(x.app().options.launcher_highway_recent.empty());
  EXPECT_TRUE(x.g().open);
}

// A name holding the lists' separator is marked, darkened and kept like any
// other, and reads back from the saved file (the main program reads the same
// lists).
TEST(HighwayGallery, ANameWithABarIsMarkedAndSaved) {
  GalleryFixture x("gallery_bar_name");
  x.Picture("sky|night.png", 50, 60, 70);
  x.Picture("sky.png", 50, 60, 70);
  x.Show();
  Options& o = x.app().options;
  o.fsvelvetine_highway_image = "sky|night.png";
  x.Open();
  x.Frame();
  ASSERT_EQ(x.g().focus_name, "sky|night.png");
  x.f.Tap(SDL_SCANCODE_F);
  x.Frame();
  x.f.Tap(SDL_SCANCODE_R);
  x.Frame();
  x.f.Tap(SDL_SCANCODE_SPACE);
  x.Frames(2);
  EXPECT_TRUE(o.IsFavoriteHighway("sky|night.png"));
  EXPECT_FALSE(o.IsFavoriteHighway("sky.png"));
  EXPECT_EQ(o.HighwayImageDim("sky|night.png"), "off");
  const std::string saved = x.SavedOptions();
  EXPECT_NE(saved.find("fsvelvetine_highway_favorites = \"sky\\\\|night.png\""), std::string::npos) << saved;
  KeyValues kv;
  ReadKeyValueText(saved, kv);
  const StoredOptions back = ParseOptions(kv, 96);
  EXPECT_EQ(back.fsvelvetine_highway_favorites, std::vector<std::string>{"sky|night.png"});
  ASSERT_EQ(back.fsvelvetine_highway_image_dims.size(), 1u);
  EXPECT_EQ(back.fsvelvetine_highway_image_dims[0].first, "sky|night.png");
  EXPECT_EQ(back.launcher_highway_recent, std::vector<std::string>{"sky|night.png"});
  EXPECT_EQ(HighwayGalleryList(o, x.highway().pictures.get(), kGalleryFavorites),
            (std::vector<std::string>{"<random>", "sky|night.png"}));
}

// A valid picture too large to use is listed as such, with its size and the
// limits, and cannot be chosen; a file that is no picture still says it
// cannot be read.
TEST(HighwayGallery, ATooLargePictureSaysSoWithItsSizeAndTheLimits) {
  GalleryFixture x("gallery_too_large");
  Image wide;
  wide.width = 20000;
  wide.height = 50;
  wide.pixels.assign(size_t(20000) * 50 * 4, 90);
  ASSERT_TRUE(SavePng(x.pictures / "wide.png", wide));
  WriteBytes(x.pictures / "broken.png", "not a picture");
  x.Show();
  const PictureFolder& f = *x.highway().pictures;
  const PictureFolder::Entry& e = f.entries()[static_cast<size_t>(f.IndexOf("wide.png"))];
  EXPECT_TRUE(e.too_large);
  EXPECT_TRUE(e.unreadable);
  EXPECT_EQ(e.width, 20000);
  EXPECT_EQ(e.height, 50);
  EXPECT_FALSE(f.entries()[static_cast<size_t>(f.IndexOf("broken.png"))].too_large);
  struct Case {
    const char* name;
    const char* footer;
  } cases[] = {
      {"wide.png", " \xC2\xB7 Too large: 20000 \xC3\x97 50; at most 16384 px a side, 67 MP."},
      {"broken.png", " \xC2\xB7 Cannot be used: the file cannot be read."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options& o = x.app().options;
    o.fsvelvetine_highway_image = c.name;
    x.Open();
    x.Frame();
    const ui::LayoutRecord record = x.RecordedFrame();
    bool shown = false;
    for (const ui::DrawnText& t : record.texts) shown |= t.text == c.footer;
    std::string all;
    for (const ui::DrawnText& t : record.texts) all += "[" + t.text + "]";
    EXPECT_TRUE(shown) << "footer: " << c.footer << "\n" << all;
    x.f.Tap(SDL_SCANCODE_SPACE);
    x.Frames(2);
    EXPECT_TRUE(x.g().open) << "it was chosen";
    EXPECT_TRUE(o.launcher_highway_recent.empty());
    x.f.Tap(SDL_SCANCODE_ESCAPE);
    x.Frames(2);
  }

  // In the longest language, in the window a 1280 x 720 screen without a
  // window manager gets, the message is whole too, limits and all: the
  // file's name gives it the room.
  GalleryFixture small("gallery_too_large_small", 1115, 662);
  ASSERT_TRUE(SavePng(small.pictures / "wide.png", wide));
  small.Show();
  small.app().SetLanguage(6);
  small.app().options.fsvelvetine_highway_image = "wide.png";
  small.Open();
  small.Frame();
  const ui::LayoutRecord record = small.RecordedFrame();
  // Its lines, as drawn, one after the other.
  std::string shown, all;
  for (const ui::DrawnText& t : record.texts) {
    if (!shown.empty() || t.text.rfind("Troppo grande", 0) == 0) shown += (shown.empty() ? "" : " ") + t.text;
    all += "[" + t.text + "]";
  }
  EXPECT_EQ(shown.rfind("Troppo grande: 20000 \xC3\x97 50; al massimo 16384 px per lato, 67 MP.", 0), 0u) << all;
}

}  // namespace
}  // namespace launcher
