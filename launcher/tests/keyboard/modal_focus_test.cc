// What is open over a page keeps the keyboard: in the first-run profile
// form, a confirm dialog, an info sheet, the release notes and the highway
// gallery, arrows that find nothing stay inside (they used to cross to the
// lit tab behind, where Enter switched the page under the window); a dialog
// that Dear ImGui closes by itself is closed for the launcher too; and a
// dialog opened over a sheet lies on it instead of replacing it.
#include <gtest/gtest.h>

#include "launcher/pictures.h"
#include "launcher/strings.h"
#include "loop_fixture.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

using testing::Loop;
using testing::LoopSetup;

// A picture folder with two pictures, so that the highway's image row
// opens the gallery.
LoopSetup WithPictures() {
  LoopSetup s;
  s.options = [](Options& o) {
    const std::filesystem::path folder = o.path.parent_path() / "Highways";
    std::filesystem::create_directories(folder);
    Image img{std::vector<uint8_t>(16 * 32 * 4, 200), 16, 32};
    SavePng(folder / "a.png", img);
    SavePng(folder / "b.png", img);
    o.fsvelvetine_highway_folder = folder.string();
    o.default_highway_folder = folder.string();
  };
  return s;
}

// Moves the focus with arrows until the footer's Enter hint reads `hint`.
bool FocusRowWithHint(Loop& l, const std::string& hint) {
  for (int i = 0; i < 12 && l.EnterHint() != hint; ++i) l.Tap(SDL_SCANCODE_DOWN);
  return l.EnterHint() == hint;
}

struct ModalCase {
  const char* name;
  LoopSetup setup;
  std::function<void(Loop&)> open;  // by keys, from the launcher's start
  bool closes_with_escape;
};

TEST(KeyboardModal, ArrowsThatFindNothingStayInsideWhatIsOpen) {
  LoopSetup first_run;
  first_run.profile = false;
  const ModalCase cases[] = {
      {"first_run_form", first_run, [](Loop&) {}, false},
      {"donate_question", {},
       [](Loop& l) {
         l.Taps(SDL_SCANCODE_UP, 2);  // the first shows the ring, the second goes up to the tabs
         for (int i = 0; i < 8 && l.Focused() != "##donate"; ++i) l.Tap(SDL_SCANCODE_RIGHT);
         ASSERT_EQ(l.Focused(), "##donate");
         l.Tap(SDL_SCANCODE_RETURN);
       },
       true},
      {"more_info_sheet", {},
       [](Loop& l) {
         l.Tap(SDL_SCANCODE_Q);  // Settings
         l.Tap(SDL_SCANCODE_R);  // More info
       },
       true},
      {"release_notes", {},
       [](Loop& l) {
         l.app->shell->GoToPage(14, true);
         l.Frames(3);
         l.Tap(SDL_SCANCODE_R);
       },
       true},
      {"highway_gallery", WithPictures(),
       [](Loop& l) {
         l.Tap(SDL_SCANCODE_E);  // Achievements
         l.Tap(SDL_SCANCODE_E);  // Mods: Highway
         ASSERT_EQ(l.app->page, 3);
         ASSERT_TRUE(FocusRowWithHint(l, l.app->Text(text::kChooseImage))) << l.FooterTexts();
         l.Tap(SDL_SCANCODE_RETURN);
         for (int i = 0; i < 100 && l.OpenPopups() == 0; ++i) l.Frame();
       },
       true},
  };
  for (const ModalCase& c : cases) {
    SCOPED_TRACE(c.name);
    Loop l(c.setup);
    ASSERT_TRUE(l.Start());
    c.open(l);
    ASSERT_GE(l.OpenPopups(), 1) << "nothing opened";
    const int32_t page = l.app->page;
    ASSERT_TRUE(l.FocusInTopPopup()) << l.FocusWindow();
    // The walk of the report: down past the last control, up past the
    // first, then sideways.
    struct Move {
      SDL_Scancode key;
      int times;
    } moves[] = {{SDL_SCANCODE_DOWN, 6}, {SDL_SCANCODE_UP, 8}, {SDL_SCANCODE_RIGHT, 1}, {SDL_SCANCODE_LEFT, 2}};
    for (const Move& m : moves)
      for (int i = 0; i < m.times; ++i) {
        l.Tap(m.key);
        EXPECT_TRUE(l.FocusInTopPopup()) << SDL_GetScancodeName(m.key) << " " << i << ": the focus went to "
                                         << l.FocusWindow() << " (" << l.NavFocus() << ")";
        EXPECT_NE(l.NavFocus(), "##tab");
        EXPECT_EQ(l.app->page, page);
      }
    // Q and E do not switch the page behind either.
    l.Tap(SDL_SCANCODE_E);
    EXPECT_EQ(l.app->page, page);
    EXPECT_TRUE(l.FocusInTopPopup());
    l.Screenshot(std::string("modal_") + c.name);
    if (c.closes_with_escape) {
      l.Tap(SDL_SCANCODE_ESCAPE);
      EXPECT_EQ(l.OpenPopups(), 0);
      EXPECT_FALSE(l.app->shell->ModalOpen());
      EXPECT_EQ(l.app->page, page);
    } else {
      // Enter acts in the form (it creates the profile); the page behind
      // stays.
      l.Tap(SDL_SCANCODE_RETURN);
      EXPECT_EQ(l.app->page, page);
    }
  }
}

// Dear ImGui may close a popup on its own (a focus change does); the
// dialog's record follows, so the footer and the shortcuts go back to the
// page, and the same dialog opens again.
TEST(KeyboardModal, ADialogDearImGuiClosedIsClosedForTheLauncherToo) {
  struct Case {
    const char* name;
    std::function<void(Loop&)> open;
    std::function<bool(const PageShell&)> is_open;
  } cases[] = {
      {"info sheet", [](Loop& l) { l.Tap(SDL_SCANCODE_R); }, [](const PageShell& s) { return s.info.open; }},
      {"confirm", [](Loop& l) { l.app->shell->AskQuit(); }, [](const PageShell& s) { return s.confirm.open; }},
      {"text sheet",
       [](Loop& l) { l.app->shell->ShowTextSheet("Label", "Heading", "", "text", "", 64, nullptr); },
       [](const PageShell& s) { return s.text_sheet.open; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loop l;
    ASSERT_TRUE(l.Start());
    l.Tap(SDL_SCANCODE_Q);  // Settings: Display, where R is More info
    const std::string page_footer = l.FooterTexts();
    c.open(l);
    l.Frames(2);
    ASSERT_TRUE(c.is_open(*l.app->shell));
    ASSERT_EQ(l.OpenPopups(), 1);
    ImGui::ClosePopupToLevel(0, false);
    l.Frames(2);
    EXPECT_FALSE(c.is_open(*l.app->shell));
    EXPECT_EQ(l.FooterTexts(), page_footer);
    // The page has its keys back: R opens the info sheet, Escape closes it.
    l.Tap(SDL_SCANCODE_R);
    EXPECT_TRUE(l.app->shell->info.open);
    l.Tap(SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(l.app->shell->info.open);
    EXPECT_EQ(l.app->page, 8);
  }
}

TEST(KeyboardModal, AQuestionOverTheReleaseNotesLeavesThemOpenBehindIt) {
  Loop l;
  ASSERT_TRUE(l.Start());
  l.app->shell->GoToPage(14, true);
  l.Frames(3);
  l.Tap(SDL_SCANCODE_R);
  ASSERT_TRUE(l.app->shell->info.open);
  // The link at the end of the notes asks before it opens the browser.
  l.app->shell->AskOpenUrl("https://updates.example/releases/");
  l.Frames(3);
  EXPECT_TRUE(l.app->shell->info.open);
  EXPECT_TRUE(l.app->shell->confirm.open);
  EXPECT_EQ(l.OpenPopups(), 2);
  EXPECT_TRUE(l.FocusInTopPopup());
  EXPECT_EQ(l.Focused(), "##confirm_action");
  l.Screenshot("modal_question_over_notes");
  // One Escape closes the question only, the next the notes.
  l.Tap(SDL_SCANCODE_ESCAPE);
  EXPECT_FALSE(l.app->shell->confirm.open);
  EXPECT_TRUE(l.app->shell->info.open);
  EXPECT_EQ(l.OpenPopups(), 1);
  l.Tap(SDL_SCANCODE_ESCAPE);
  EXPECT_FALSE(l.app->shell->info.open);
  EXPECT_EQ(l.app->page, 14);
}

}  // namespace
}  // namespace launcher
