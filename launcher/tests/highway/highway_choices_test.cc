// The highway picture choices in the options record: favourites, a picture's
// own darkening, the recent list, the stepped texts, the label and the
// preview's parameters, and that no file name can break a stored list.
#include <gtest/gtest.h>

#include "highway_test_support.h"
#include "launcher/highway/highway_choices.h"
#include "launcher/highway/picture_folder.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

using namespace highway_test;

const char* kE_Acute = "\xC3\xA9t\xC3\xA9.png";   // été.png
const char* kE_Capital = "\xC3\x89t\xC3\xA9.png";  // Été.png

TEST(HighwayChoices, FavouritesAndOwnDarkeningCompareNamesLoosely) {
  Options o;
  o.ToggleFavoriteHighway("Sunset.PNG");
  EXPECT_TRUE(o.IsFavoriteHighway("sunset.png"));
  o.ToggleFavoriteHighway("SUNSET.png");
  EXPECT_TRUE(o.fsvelvetine_highway_favorites.empty());
  // Only ASCII letters fold: É and é are different pictures everywhere.
  o.ToggleFavoriteHighway(kE_Capital);
  EXPECT_FALSE(o.IsFavoriteHighway(kE_Acute));
  o.ToggleFavoriteHighway(kE_Acute);
  EXPECT_EQ(o.fsvelvetine_highway_favorites.size(), 2u);

  o.SetHighwayImageDim("a.png", "70");
  o.SetHighwayImageDim("b.png", "auto");
  o.SetHighwayImageDim("A.PNG", "50");  // replaces, and goes to the end
  EXPECT_EQ(o.fsvelvetine_highway_image_dims,
            (std::vector<std::pair<std::string, std::string>>{{"b.png", "auto"}, {"A.PNG", "50"}}));
  EXPECT_EQ(o.HighwayImageDim("a.png"), "50");
  o.SetHighwayImageDim("a.png", "");
  EXPECT_EQ(o.HighwayImageDim("a.png"), "");
  EXPECT_EQ(o.HighwayImageDim(kE_Capital), "");
}

TEST(HighwayChoices, RecentMovesToTheFrontAndKeepsTwelve) {
  Options o;
  for (int i = 0; i < 12; ++i) o.AddRecentHighway("p" + std::to_string(i) + ".png");
  o.AddRecentHighway("P3.PNG");
  ASSERT_EQ(o.launcher_highway_recent.size(), 12u);
  EXPECT_EQ(o.launcher_highway_recent.front(), "P3.PNG");
  EXPECT_EQ(std::count(o.launcher_highway_recent.begin(), o.launcher_highway_recent.end(), "p3.png"), 0);
  o.AddRecentHighway("new.png");
  EXPECT_EQ(o.launcher_highway_recent.size(), 12u);
  EXPECT_EQ(o.launcher_highway_recent.front(), "new.png");
  EXPECT_EQ(o.launcher_highway_recent.back(), "p1.png") << "the oldest, p0.png, is dropped";
}

// File names may hold the lists' separators here: "|" is escaped in the
// stored list, and pairs split at their last ":", so both come back whole.
// Only a name ending in a backslash, which no picture's name does, would
// swallow the separator after it and never enters a list.
TEST(HighwayChoices, FileNamesCannotBreakTheStoredLists) {
  const fsvtest::TempFolder folder("fsv-highway-lists");
  Options o;
  o.path = folder / "fsvelvetine_options.toml";
  o.ToggleFavoriteHighway("odd\\");
  o.SetHighwayImageDim("odd\\", "70");
  o.AddRecentHighway("odd\\");
  EXPECT_TRUE(o.fsvelvetine_highway_favorites.empty());
  EXPECT_TRUE(o.fsvelvetine_highway_image_dims.empty());
  EXPECT_TRUE(o.launcher_highway_recent.empty());

  o.ToggleFavoriteHighway("a|b.png");
  o.SetHighwayImageDim("a|b.png", "70");
  o.AddRecentHighway("a|b.png");
  o.ToggleFavoriteHighway("12:30.png");
  o.SetHighwayImageDim("12:30.png", "auto");
  o.SetHighwayImageDim("x.png", "60");
  o.AddRecentHighway("12:30.png");
  o.AddRecentHighway("back\\slash.png");
  EXPECT_EQ(o.fsvelvetine_highway_favorites, (std::vector<std::string>{"a|b.png", "12:30.png"}));
  KeyValues kv;
  ReadKeyValueText(o.Serialize(), kv);
  const StoredOptions back = ParseOptions(kv, 96);
  EXPECT_EQ(back.fsvelvetine_highway_favorites, o.fsvelvetine_highway_favorites);
  EXPECT_EQ(back.fsvelvetine_highway_image_dims, o.fsvelvetine_highway_image_dims);
  EXPECT_EQ(back.launcher_highway_recent, o.launcher_highway_recent);
}

TEST(HighwayChoices, SteppedTextsLabelAndReset) {
  Options o;
  struct Case {
    const char* key;
    int32_t index;
    const char* text;
  } cases[] = {{"fsvelvetine_highway_scale", 4, "100"},     {"fsvelvetine_highway_scale", 99, "120"},
               {"fsvelvetine_highway_scale", -3, "80"},     {"fsvelvetine_highway_style", 1, "dark"},
               {"fsvelvetine_miss_volume", 10, "100"},      {"fsvelvetine_highway", 0, ""},
               {nullptr, 0, ""}};
  for (const Case& c : cases) {
    for (size_t i = 0; i < SteppedOptions().size(); ++i)
      if (c.key && std::string(SteppedOptions()[i].key) == c.key) o.stepped_options[i] = c.index;
    EXPECT_EQ(SteppedOptionText(o, c.key), c.text) << (c.key ? c.key : "null") << " " << c.index;
  }

  const TextTable& t = StringTable(kLanguageEnglish);
  struct Label {
    const char* image;
    std::string label;
  } labels[] = {{"", t[text::kOriginal]}, {"<random>", t[text::kRandom]}, {"gone.PNG", "gone.PNG"}};
  for (const Label& l : labels) {
    o.fsvelvetine_highway_image = l.image;
    EXPECT_EQ(HighwayPictureLabel(o, t), l.label) << l.image;
  }
  EXPECT_EQ(DarkeningText("Off", "Automatic", ""), "Off");
  EXPECT_EQ(DarkeningText("Off", "Automatic", "auto"), "Automatic");
  EXPECT_EQ(DarkeningText("Off", "Automatic", "70"), "70 %");

  o.default_highway_folder = "/home/p/Highways";
  o.fsvelvetine_highway_folder = "/elsewhere";
  o.fsvelvetine_highway_image = "x.png";
  o.fsvelvetine_highway_random_from = true;
  o.fsvelvetine_highway_dim = "60";
  o.fsvelvetine_highway_favorites = {"x.png"};
  o.launcher_highway_recent = {"x.png"};
  o.ResetHighway();
  EXPECT_EQ(o.fsvelvetine_highway_folder, "/home/p/Highways");
  EXPECT_EQ(o.fsvelvetine_highway_image, "");
  EXPECT_FALSE(o.fsvelvetine_highway_random_from);
  EXPECT_EQ(o.fsvelvetine_highway_dim, "off");
  // The highway's shape and look go back to their steps; the miss volume,
  // set above, is not the highway's.
  EXPECT_EQ(o.stepped_options, (std::array<int32_t, kSteppedOptionCount>{4, 0, 3, 0, 0, 10}));
  EXPECT_EQ(o.fsvelvetine_highway_favorites.size(), 1u);
  EXPECT_EQ(o.launcher_highway_recent.size(), 1u);
}

TEST(HighwayChoices, LookFollowsTheOptionsAndThePicture) {
  FakeTextures::Install();
  TempDir dir;
  WritePng(dir / "Bright.png", 4, 8, 255, 255, 255);
  PictureFolder folder([] { return 0.0; });
  folder.SetFolder(dir.path().string());
  Settle(folder);

  Options o;
  PreviewParameters p = MakeHighwayLook(o, &folder, "");
  EXPECT_EQ(p.scale, 1.0);
  EXPECT_EQ(p.length, 1.0);
  EXPECT_EQ(p.perspective, 1.0);
  EXPECT_EQ(p.opacity, 1.0f);
  EXPECT_FALSE(p.dark);
  EXPECT_FALSE(p.keep_speed);
  EXPECT_EQ(p.dim_factor, 1.0f);

  o.stepped_options = {8, 3, 0, 1, 7, 0};  // 120 %, 170 %, 25 %, dark, 30 %
  o.fsvelvetine_highway_dim = "auto";
  p = MakeHighwayLook(o, &folder, "bright.PNG");
  EXPECT_DOUBLE_EQ(p.scale, 1.2);
  EXPECT_DOUBLE_EQ(p.length, 1.7);
  EXPECT_DOUBLE_EQ(p.perspective, 0.25);
  EXPECT_TRUE(p.dark);
  EXPECT_FLOAT_EQ(p.opacity, 0.3f);
  EXPECT_NEAR(p.dim_factor, 0.35f, 1e-6) << "a white picture, darkened automatically";
  o.SetHighwayImageDim("Bright.png", "80");
  EXPECT_NEAR(MakeHighwayLook(o, &folder, "Bright.png").dim_factor, 0.8f, 1e-6) << "its own darkening wins";
  // A name the folder does not hold has brightness 0: "auto" leaves it.
  EXPECT_EQ(MakeHighwayLook(o, &folder, "gone.png").dim_factor, 1.0f);
}

}  // namespace
}  // namespace launcher
