// Highway pictures: the folder listing, favourites, darkening and the
// song-start rule, with the renderer's texture choices recorded.
#include "mods/highway_images.h"

#include <unistd.h>

#include <fstream>

#include "mods_fixture.h"
#include "fsv_test/temp_folder.h"

namespace {
using namespace mods_test;
namespace highway = fsvelvetine::highway;
namespace fs = std::filesystem;

// Checks which picture files the highway code picks and what it passes to the renderer. The
// fixture replaces the renderer's two texture services with recorders and fills a temporary folder
// with tiny files. A test then applies settings through the fixture's helper and looks at the
// recorded bindings, the preloads, the choice list or the log. The random tests go on to song
// starts, where the picture preloaded earlier becomes the current one. Time comes from the
// fixture's own counter, so the three-second rule needs no real waiting.
struct Bound {
  uint64_t hash;
  std::string file;
  float brightness;
};

class HighwayImages : public ::testing::Test {
 protected:
  void SetUp() override {
    highway::ResetForTesting();
    fsvelvetine::Services s;
    // This and the recorders below capture the fixture, so the services must be reset in TearDown
    // before it is destroyed.
    s.now_ns = [this] { return clock; };
    s.set_texture_replacement = [this](uint64_t hash, const fs::path& path, float b) {
      bound.push_back({hash, path.filename().string(), b});
      EXPECT_EQ(path.parent_path(), dir);
    };
    s.preload_texture_replacement = [this](const fs::path& path, float b) {
      // A preload is not tied to a texture, so the hash is recorded as 0.
      preloaded.push_back({0, path.filename().string(), b});
    };
    fsvelvetine::SetServicesForTesting(s);
    rex::log::BeginCapture();
  }
  void TearDown() override {
    rex::log::EndCapture();
    fsvelvetine::ResetServicesForTesting();
    highway::ResetForTesting();
  }
  // The content is no real picture. That is enough here, as the recorders take just the path and
  // nothing decodes the file.
  void Touch(const std::string& name) { std::ofstream(dir / name) << "x"; }
  // The settings last only for this call. What later checks see is what highway::Configure took
  // from them.
  void Configure(const std::string& image, const std::vector<std::pair<std::string, std::string>>& more = {}) {
    std::vector<std::unique_ptr<ScopedSetting>> settings;
    settings.push_back(std::make_unique<ScopedSetting>("fsvelvetine_highway_image", image));
    settings.push_back(std::make_unique<ScopedSetting>("fsvelvetine_highway_folder", dir.string()));
    for (const auto& [k, v] : more) settings.push_back(std::make_unique<ScopedSetting>(k, v));
    highway::Configure();
  }
  // Must stay above dir: members are initialised in the order they are declared, and dir reads its
  // path from here.
  const fsvtest::TempFolder temp{"fsv-mods-pictures"};
  const fs::path dir = temp.path();
  // Starts at 100 s, well over 3 s after a last call time of 0, so the first song start counts as
  // a new one.
  int64_t clock = 100'000'000'000;
  std::vector<Bound> bound;
  std::vector<Bound> preloaded;
};

TEST_F(HighwayImages, NamedPictureBindsAllFourteenTextures) {
  Touch("pic.PNG");
  Configure("pic.PNG");
  ASSERT_EQ(bound.size(), 14u);
  EXPECT_EQ(bound.front().hash, 0xB311F0858344B883ull);
  EXPECT_EQ(bound.back().hash, 0x28FDF66EEF08F381ull);
  EXPECT_EQ(bound[3].file, "pic.PNG");
  EXPECT_EQ(bound[3].brightness, 1.0f);
  EXPECT_TRUE(rex::log::CapturedContains("[mods] the highway's picture: pic.PNG (as it is)"));
  EXPECT_FALSE(highway::RandomEnabled());
}

TEST_F(HighwayImages, MissingThingsKeepTheGamesHighway) {
  fs::create_directories(dir / "sub");
  // The name exists, but as a folder, and is refused like a missing file.
  Configure("sub");
  EXPECT_TRUE(rex::log::CapturedContains("the highway's picture sub is not in"));
  Configure("");
  {
    // Set by hand because the helper always passes the existing folder.
    ScopedSetting image("fsvelvetine_highway_image", "x.png");
    ScopedSetting folder("fsvelvetine_highway_folder", (dir / "nope").string());
    highway::Configure();
  }
  EXPECT_TRUE(rex::log::CapturedContains("[mods] the highway's pictures: no folder "));
  Touch("notes.txt");
  Configure("<random>");
  EXPECT_TRUE(rex::log::CapturedContains("[mods] the highway's pictures: none in "));
  EXPECT_TRUE(bound.empty());
  EXPECT_FALSE(highway::RandomEnabled());
}

TEST_F(HighwayImages, ListingOrderAndFavourites) {
  for (const char* name : {"B.png", "a.png", "notes.txt", ".png", "c.JPEG"}) Touch(name);
  fs::create_directories(dir / "d.png");
  Configure("<random>");
  // Upper case sorts before lower case, and the extension may be in either. The text file, the
  // name with nothing before its extension and the folder called d.png are left out.
  EXPECT_EQ(highway::ChoiceListForTesting(), (std::vector<std::string>{"B.png", "a.png", "c.JPEG"}));
  EXPECT_TRUE(highway::RandomEnabled());
  EXPECT_TRUE(rex::log::CapturedContains("[mods] the highway's picture: a random one of 3 at each song"));

  struct Case {
    const char* from;
    const char* favorites;
    std::vector<std::string> choices;
  } cases[] = {
      {"favorites", "A.PNG|a.png|missing.png", {"a.png", "a.png"}},
      {"Favorites", "c.jpeg", {"c.JPEG"}},
      {"favourites", "c.jpeg", {"B.png", "a.png", "c.JPEG"}},
      {"favorites", "missing.png||", {"B.png", "a.png", "c.JPEG"}},
  };
  for (const Case& c : cases) {
    highway::ResetForTesting();
    Configure("<random>", {{"fsvelvetine_highway_random_from", c.from}, {"fsvelvetine_highway_favorites", c.favorites}});
    EXPECT_EQ(highway::ChoiceListForTesting(), c.choices) << c.from << " " << c.favorites;
  }
  EXPECT_TRUE(rex::log::CapturedContains("[mods] the highway's pictures: no favorite in the folder, any picture"));

  // A "|" within a name comes escaped from the launcher's list.
  Touch("x|y.png");
  highway::ResetForTesting();
  Configure("<random>",
            {{"fsvelvetine_highway_random_from", "favorites"}, {"fsvelvetine_highway_favorites", "x\\|y.png|a.png"}});
  // The favourites keep the order of the setting: in the folder listing a.png would come first.
  EXPECT_EQ(highway::ChoiceListForTesting(), (std::vector<std::string>{"x|y.png", "a.png"}));
}

TEST_F(HighwayImages, DarkeningTable) {
  EXPECT_EQ(highway::BrightnessOf(""), 1.0f);
  // -1 stands for automatic darkening. Numbers are percentages held between 10 and 100; text
  // without a number ends at the lower limit, and characters after the digits are ignored.
  struct Case {
    const char* value;
    float brightness;
  } cases[] = {{"off", 1.0f}, {"auto", -1.0f}, {"100", 1.0f}, {"150", 1.0f}, {"90", 0.9f},
               {"5", 0.1f},   {"-20", 0.1f},   {"0", 0.1f},   {"abc", 0.1f}, {" 60x", 0.6f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(highway::BrightnessOf(c.value), c.brightness) << c.value;

  Touch("sky.png");
  Configure("sky.png", {{"fsvelvetine_highway_dim", "OFF"},
                        {"fsvelvetine_highway_image_dims", "sky.png:auto|SKY.PNG:60|x:y:50|nocolon|a\\|b.png:70"}});
  EXPECT_FLOAT_EQ(highway::DimForTesting("sky.png"), -1.0f) << "the first pair wins";
  EXPECT_FLOAT_EQ(highway::DimForTesting("x:y"), 0.5f) << "split at the last colon";
  EXPECT_FLOAT_EQ(highway::DimForTesting("other.png"), 1.0f) << "the global OFF, lower-cased";
  // An entry without a colon is skipped, so this name gets the global value.
  EXPECT_FLOAT_EQ(highway::DimForTesting("nocolon"), 1.0f);
  EXPECT_FLOAT_EQ(highway::DimForTesting("a|b.png"), 0.7f) << "a | within a name, escaped";
  EXPECT_TRUE(rex::log::CapturedContains("[mods] the highway's picture: sky.png (darkened automatically)"));
}

TEST_F(HighwayImages, SongStartSwapsAfterThreeSeconds) {
  Touch("a.png");
  Touch("b.png");
  Configure("<random>");
  ASSERT_EQ(bound.size(), 14u);
  // Configuring binds one picture and preloads one more for the next song.
  ASSERT_EQ(preloaded.size(), 1u);
  const std::string first = highway::CurrentPictureForTesting();
  const std::string next = highway::NextPictureForTesting();
  EXPECT_NE(first, next) << "the decoded-ahead picture differs where it can";
  EXPECT_EQ(preloaded[0].file, next);

  highway::PickAtSongStart();  // the last call time starts at 0: far in the past
  EXPECT_EQ(highway::CurrentPictureForTesting(), next);
  EXPECT_EQ(bound.size(), 28u);
  clock += 1'000'000'000;
  highway::PickAtSongStart();
  // This call comes 3.5 s after the change but 2.5 s after the last call. It still does nothing,
  // so ignored calls restart the three seconds too.
  clock += 2'500'000'000;
  highway::PickAtSongStart();
  EXPECT_EQ(bound.size(), 28u) << "calls within 3 s of the previous change nothing";
  clock += 3'000'000'001;
  highway::PickAtSongStart();
  EXPECT_EQ(bound.size(), 42u);
  // One preload from configuring and one from each of the two changes.
  EXPECT_EQ(preloaded.size(), 3u);
}

TEST_F(HighwayImages, OnePictureIsAlsoTheNextOne) {
  Touch("only.png");
  Configure("<random>");
  EXPECT_EQ(highway::CurrentPictureForTesting(), "only.png");
  EXPECT_EQ(highway::NextPictureForTesting(), "only.png");
  // With a single file the change has nothing else to pick, and the same picture stays.
  highway::PickAtSongStart();
  EXPECT_EQ(highway::CurrentPictureForTesting(), "only.png");
}

}  // namespace
