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

#include "../pages/screen_fixture.h"
#include "../pages/shell_fixture.h"
#include "launcher/controllers.h"
#include "launcher/pages/settings_system_rows.h"
#include "launcher/pictures.h"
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

bool Visible(const ui::DrawnText& t) {
  return (t.colour >> 24) >= 0x20 && t.rect.Max.y > t.clip.Min.y && t.rect.Min.y < t.clip.Max.y &&
         t.rect.Max.x > t.clip.Min.x && t.rect.Min.x < t.clip.Max.x;
}

// What is wrong with the texts of one frame; empty when nothing is.
std::string TextProblems(const std::vector<ui::DrawnText>& texts, float width, float height) {
  std::ostringstream out;
  constexpr float kSlack = 1.5f;
  std::vector<const ui::DrawnText*> shown;
  for (const ui::DrawnText& t : texts)
    if (Visible(t)) shown.push_back(&t);
  for (const ui::DrawnText* t : shown) {
    if (t->rect.Min.x < t->clip.Min.x - kSlack || t->rect.Max.x > t->clip.Max.x + kSlack)
      out << "\"" << t->text << "\" runs past the side of its box (" << t->rect.Min.x << ".." << t->rect.Max.x
          << " in " << t->clip.Min.x << ".." << t->clip.Max.x << ")\n";
    if (t->rect.Min.x < -kSlack || t->rect.Max.x > width + kSlack || t->rect.Max.y > height + kSlack)
      out << "\"" << t->text << "\" lies outside the window\n";
  }
  for (size_t i = 0; i < shown.size(); ++i)
    for (size_t j = i + 1; j < shown.size(); ++j) {
      ImRect a = shown[i]->rect, b = shown[j]->rect;
      a.ClipWithFull(shown[i]->clip);
      b.ClipWithFull(shown[j]->clip);
      const float w = std::min(a.Max.x, b.Max.x) - std::max(a.Min.x, b.Min.x);
      // Line boxes may touch; glyphs run into each other only when they
      // share more than a sliver.
      const float h = std::min(a.Max.y, b.Max.y) - std::max(a.Min.y, b.Min.y);
      if (w > 2 && h > 0.3f * std::min(a.GetHeight(), b.GetHeight()))
        out << "\"" << shown[i]->text << "\" runs into \"" << shown[j]->text << "\"\n";
    }
  return out.str();
}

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
        std::vector<ui::DrawnText> texts;
        Image shot;
        // With the animations off, the page shows its final look at once.
        for (int frame = 0; frame < 4; ++frame) {
          texts.clear();
          ui::SetTextObserverForTests([&texts](const ui::DrawnText& t) { texts.push_back(t); });
          shot = screen.Frame([&] { app->Frame(float(sz.w), float(sz.h)); });
          ui::SetTextObserverForTests(nullptr);
        }
        const std::string name = std::string("launcher_") + p.name + "_" + (language == kLanguageGerman ? "de" : "en") +
                                 "_" + std::to_string(sz.w) + "x" + std::to_string(sz.h) + ".png";
        EXPECT_TRUE(SavePng(folder / name, shot)) << name;
        SCOPED_TRACE(name);
        EXPECT_EQ(app->page, p.page);
        EXPECT_GT(texts.size(), 20u) << "the page drew too little";
        EXPECT_EQ(TextProblems(texts, float(sz.w), float(sz.h)), "");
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

// The check itself: it must see a text cut at its box's side and two texts
// on each other, and let texts that only touch pass.
TEST(PageScreenshots, TheTextCheckSeesOverflowAndOverlap) {
  const ImRect box(0, 0, 200, 100);
  auto text = [&](const char* t, float x0, float y0, float x1, float y1) {
    return ui::DrawnText{t, ImRect(x0, y0, x1, y1), box, ui::colour::kTextPrimary};
  };
  EXPECT_EQ(TextProblems({text("a", 10, 10, 60, 30), text("b", 10, 30, 60, 50), text("c", 70, 10, 190, 30)}, 300, 300),
            "");
  EXPECT_NE(TextProblems({text("long", 150, 10, 260, 30)}, 300, 300).find("runs past the side"), std::string::npos);
  EXPECT_NE(TextProblems({text("a", 10, 10, 60, 30), text("b", 50, 15, 90, 35)}, 300, 300).find("runs into"),
            std::string::npos);
}

TEST(PageScreenshots, Display) { ShootPage({"display", 8, false}); }
TEST(PageScreenshots, Graphics) { ShootPage({"graphics", 9, false}); }
TEST(PageScreenshots, Audio) { ShootPage({"audio", 11, false}); }
TEST(PageScreenshots, ControlsWithTheKeyboard) { ShootPage({"controls_keyboard", 7, false}); }
TEST(PageScreenshots, ControlsWithAGamepad) { ShootPage({"controls_gamepad", 7, true}); }
TEST(PageScreenshots, ModsHighway) { ShootPage({"mods_highway", 3, false}); }

}  // namespace
}  // namespace launcher
