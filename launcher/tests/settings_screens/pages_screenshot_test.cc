// Screenshots of the Display, Graphics, Audio, Controls and Mods: Highway
// pages in a real window at 1280 × 760 and 1920 × 1080, in English and
// German: saved under the build folder's test-artifacts/launcher/, and every
// text the page drew checked against the box it was drawn in (no text cut at
// the side of its clip rectangle, none outside the window, none running into
// another).
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "../pages/layout_check.h"
#include "../pages/screen_fixture.h"
#include "../pages/shell_fixture.h"
#include "launcher/controllers.h"
#include "launcher/pages/settings_system_rows.h"
#include "launcher/pictures.h"
#include "launcher/ui/layout_record.h"
#include "launcher/ui/text.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

struct PageShot {
  const char* name;
  int32_t page;
  bool gamepad;  // a virtual gamepad is connected
};

struct WindowSize {
  int w, h;
};

// Shoots one page in both languages at both sizes.
void ShootPage(const PageShot& p) {
  auto fonts = testing::FontFiles();
  ASSERT_NE(fonts, nullptr) << "the font files are not in " << testing::FontFolder() << " (run tools/install_deps.sh)";
  testing::Screen screen;
  ASSERT_TRUE(screen.Open(1280, 760)) << "no display: run the tests under xvfb-run (" << SDL_GetError() << ")";
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  ASSERT_TRUE(screen.StartUi(*fonts));
  ui::SetAnimationsSettingForTests(0);
  SetAudioDevicesForTests([] { return std::vector<std::string>{"Speakers (High Definition Audio)", "Headset"}; },
                          [] { return uint64_t{1}; });
  const std::filesystem::path folder = std::filesystem::path(FSV_BINARY_DIR) / "test-artifacts" / "launcher";
  std::filesystem::create_directories(folder);

  const WindowSize sizes[] = {{1280, 760}, {1920, 1080}};
  const int32_t languages[] = {kLanguageEnglish, kLanguageGerman};
  int vindex = -1;
  {
    if (p.gamepad) {
      SDL_VirtualJoystickDesc d{};
      d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
      d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
      d.naxes = 6;
      d.nbuttons = 15;
      d.vendor_id = 0x045E;
      d.product_id = 0x02EA;
      d.name = "Xbox Wireless Controller";
      d.button_mask = (1u << 15) - 1;
      d.axis_mask = (1u << 6) - 1;
      vindex = SDL_JoystickAttachVirtualEx(&d);
      ASSERT_GE(vindex, 0) << SDL_GetError();
      SDL_PumpEvents();
      SetUpControllers();
    }
    for (int32_t language : languages) {
      auto app = testing::MakeApp(std::string("shot_") + p.name);
#ifdef FSV_HAVE_PROFILE_STORE
      // The pages, not the first run's profile form over them.
      app->profiles_loaded_once = true;
      app->profiles_window_mode = 0;
#endif
      app->SetLanguage(language);
      app->GoToPage(p.page, true);
      for (const WindowSize& sz : sizes) {
        screen.UseSize(sz.w, sz.h);
        ui::LayoutRecord record;
        const std::vector<ui::DrawnText>& texts = record.texts;
        Image shot;
        // With the animations off, the page shows its final look at once.
        for (int frame = 0; frame < 4; ++frame) {
          record.Clear();
          ui::RecordLayoutForTests(&record);
          shot = screen.Frame([&] { app->Frame(float(sz.w), float(sz.h)); });
          ui::RecordLayoutForTests(nullptr);
        }
        const std::string name = std::string("launcher_") + p.name + "_" + (language == kLanguageGerman ? "de" : "en") +
                                 "_" + std::to_string(sz.w) + "x" + std::to_string(sz.h) + ".png";
        EXPECT_TRUE(SavePng(folder / name, shot)) << name;
        SCOPED_TRACE(name);
        EXPECT_EQ(app->page, p.page);
        EXPECT_GT(texts.size(), 20u) << "the page drew too little";
        testing::LayoutFrame lf{float(sz.w), float(sz.h), ui::Round(72 * ui::Scale()), ui::Round(52 * ui::Scale())};
        EXPECT_EQ(testing::LayoutProblems(record, lf), "");
        // The page is on the screen: its title text is drawn in the content.
        const char* title = p.page == 7   ? app->Text(text::kControls)
                            : p.page <= 6 ? app->Text(text::kMods)
                                          : app->Text(text::kSettings);
        bool found = false;
        for (const ui::DrawnText& t : texts) found |= t.text == title && t.rect.Min.y > 40;
        EXPECT_TRUE(found) << title;
      }
    }
  }
  if (vindex >= 0) SDL_JoystickDetachVirtual(vindex);
  CloseControllers();
  SetAudioDevicesForTests(nullptr, nullptr);
  ui::SetAnimationsSettingForTests(-1);
  screen.StopUi();
}

// The check itself: it must see a text cut at its box's side, two texts on
// each other, a text under a control it is not part of and a text leaving
// its panel, and let texts that only touch pass.
TEST(PageScreenshots, TheLayoutCheckSeesOverflowOverlapAndCoveredTexts) {
  const ImRect clip(0, 0, 200, 100);
  auto text = [&](const char* t, float x0, float y0, float x1, float y1, int box = -1) {
    ui::DrawnText d;
    d.text = t;
    d.rect = d.ink = ImRect(x0, y0, x1, y1);
    d.clip = clip;
    d.colour = ui::colour::kTextPrimary;
    d.box = box;
    return d;
  };
  auto control = [&](float x0, float y0, float x1, float y1) {
    return ui::DrawnBox{ImRect(x0, y0, x1, y1), clip, ui::BoxKind::kControl, -1, "##button"};
  };
  const testing::LayoutFrame frame{300, 300, 0, 0};
  struct Case {
    const char* name;
    ui::LayoutRecord record;
    const char* finding;  // null: clean
  } cases[] = {
      {"touching texts", {{text("a", 10, 10, 60, 30), text("b", 10, 30, 60, 50), text("c", 70, 10, 190, 30)}, {}},
       nullptr},
      {"cut at the side", {{text("long", 150, 10, 260, 30)}, {}}, "cut at the side"},
      {"two texts", {{text("a", 10, 10, 60, 30), text("b", 50, 15, 90, 35)}, {}}, "runs into"},
      {"label inside its button", {{text("Save", 20, 20, 60, 40)}, {control(10, 10, 80, 50)}}, nullptr},
      {"a button over a text", {{text("free space", 20, 20, 160, 40)}, {control(10, 10, 80, 50)}}, "crosses"},
      {"two buttons", {{}, {control(10, 10, 80, 50), control(60, 20, 120, 60)}}, "overlaps"},
      {"leaves its panel",
       {{text("Open the logs folder", 20, 20, 190, 40, 0)},
        {ui::DrawnBox{ImRect(10, 10, 150, 50), clip, ui::BoxKind::kPanel, -1, "strip"}}},
       "leaves its panel"},
      {"outside the window", {{text("title", 10, -20, 60, 5)}, {}}, "outside the window"},
  };
  for (const Case& c : cases) {
    const std::string found = testing::LayoutProblems(c.record, frame);
    if (c.finding)
      EXPECT_NE(found.find(c.finding), std::string::npos) << c.name << ": " << found;
    else
      EXPECT_EQ(found, "") << c.name;
  }
}

TEST(PageScreenshots, Display) { ShootPage({"display", 8, false}); }
TEST(PageScreenshots, Graphics) { ShootPage({"graphics", 9, false}); }
TEST(PageScreenshots, Audio) { ShootPage({"audio", 11, false}); }
TEST(PageScreenshots, ControlsWithTheKeyboard) { ShootPage({"controls_keyboard", 7, false}); }
TEST(PageScreenshots, ControlsWithAGamepad) { ShootPage({"controls_gamepad", 7, true}); }
TEST(PageScreenshots, ModsHighway) { ShootPage({"mods_highway", 3, false}); }

}  // namespace
}  // namespace launcher
