// Every page opens with a visible focus on a control Enter acts on, and the
// arrows reach every control from there: the install steps (the focus used to
// stay on the last step's button, drawn no more), the Controls page reached
// with the shoulder keys (Right found no first row in the keyboard's
// mapping), and a walk over the arrows' moves on the pages a new player
// meets first.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "launcher/strings.h"
#include "loop_fixture.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

using testing::Loop;
using testing::LoopSetup;

// A file that is no disc image, dropped on the window as a player would.
void DropFile(const std::filesystem::path& path) {
  std::ofstream(path) << "not a disc image";
  SDL_Event e{};
  e.type = SDL_DROPFILE;
  e.drop.file = SDL_strdup(path.c_str());
  Loop::Push(e);
}

TEST(KeyboardFocus, InstallStepsHandTheFocusToTheirButton) {
  LoopSetup s;
  s.game_data = false;
  Loop l(s);
  ASSERT_TRUE(l.Start());
  ASSERT_TRUE(l.app->install_pending);
  // Nothing pressed yet: no ring, Enter is the step's button.
  EXPECT_EQ(l.Focused(), "");
  l.Tap(SDL_SCANCODE_RETURN);
  EXPECT_EQ(l.app->install_page.install_step, InstallStep::IsoFile);
  EXPECT_EQ(l.Focused(), "##browse");
  EXPECT_EQ(l.EnterHint(), l.app->Text(text::kBrowseForFile));
  l.Tap(SDL_SCANCODE_DOWN);
  EXPECT_EQ(l.Focused(), "##back");
  EXPECT_EQ(l.EnterHint(), l.app->Text(text::kInstallBack));
  l.Tap(SDL_SCANCODE_UP);
  EXPECT_EQ(l.Focused(), "##browse");

  // The wrong file: its step names the other file's button, Back is
  // reachable and says what it does.
  DropFile(l.folder() / "notes.txt");
  for (int i = 0; i < 200 && (IsoCheckRunning(*l.app) || !l.app->install_page.iso_check); ++i) l.Frame();
  l.Frames(3);
  ASSERT_TRUE(l.app->install_page.iso_check);
  EXPECT_EQ(l.Focused(), "##other");
  EXPECT_EQ(l.EnterHint(), l.app->Text(text::kChooseAnotherFile));
  l.Tap(SDL_SCANCODE_DOWN);
  EXPECT_EQ(l.Focused(), "##back");
  EXPECT_EQ(l.EnterHint(), l.app->Text(text::kInstallBack));
  l.Tap(SDL_SCANCODE_RETURN);
  EXPECT_EQ(l.app->install_page.install_step, InstallStep::Welcome);
  EXPECT_EQ(l.Focused(), "##start");
}

TEST(KeyboardFocus, ControlsPageReachedWithTheShoulderKeys) {
  Loop l;
  ASSERT_TRUE(l.Start());
  l.Tap(SDL_SCANCODE_Q);
  l.Tap(SDL_SCANCODE_Q);
  ASSERT_EQ(l.app->page, 7);
  EXPECT_EQ(l.Focused(), "##device");
  EXPECT_EQ(l.EnterHint(), l.app->Text(text::kSelect));
  // The only card: Down stays on it, still shown.
  l.Tap(SDL_SCANCODE_DOWN);
  EXPECT_EQ(l.Focused(), "##device");
  // Right goes into the keyboard's mapping, on its first row.
  l.Tap(SDL_SCANCODE_RIGHT);
  EXPECT_EQ(l.Focused(), "##mnk");
  EXPECT_EQ(l.EnterHint(), l.app->Text(text::kChange));
  const bool before = l.app->options.mnk_mode;
  l.Tap(SDL_SCANCODE_RETURN);
  EXPECT_NE(l.app->options.mnk_mode, before) << "Enter flips the focused switch";
  l.Tap(SDL_SCANCODE_DOWN);
  EXPECT_NE(l.Focused(), "##mnk");
  EXPECT_NE(l.Focused(), "");
  EXPECT_EQ(l.EnterHint(), l.app->Text(text::kReassign));
}

// From the focus a page opens with, each arrow is tried from each control
// the arrows reach; every navigable control the page drew must be among
// them, and the ring shows on a drawn control after every move.
struct ReachCase {
  const char* name;
  LoopSetup setup;
  std::function<void(Loop&)> open;  // brings the page up by keys
};

TEST(KeyboardFocus, ArrowsReachEveryControlOfThePage) {
  LoopSetup install;
  install.game_data = false;
  LoopSetup first_run;
  first_run.profile = false;
  const ReachCase cases[] = {
      {"play", {}, [](Loop& l) { l.Tap(SDL_SCANCODE_DOWN); }},
      {"install_image_step", install, [](Loop& l) { l.Tap(SDL_SCANCODE_RETURN); }},
      {"controls", {},
       [](Loop& l) {
         l.Tap(SDL_SCANCODE_Q);
         l.Tap(SDL_SCANCODE_Q);
       }},
      {"profiles", {}, [](Loop& l) { l.Tap(SDL_SCANCODE_P); }},
      {"first_run_form", first_run, [](Loop& l) { l.Tap(SDL_SCANCODE_DOWN); }},
  };
  const SDL_Scancode arrows[] = {SDL_SCANCODE_UP, SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT};
  for (const ReachCase& c : cases) {
    SCOPED_TRACE(c.name);
    Loop l(c.setup);
    ASSERT_TRUE(l.Start());
    c.open(l);
    const int32_t page = l.app->page;
    const ImGuiID start = l.FocusedId();
    ASSERT_NE(start, 0u) << "the page opened without a visible focus";
    ASSERT_NE(l.Focused(), "?");
    // The controls of the window the focus is in (a form covers the page).
    const ImGuiID root = GImGui->NavWindow->RootWindow->ID;
    std::map<ImGuiID, std::string> drawn;
    auto note_drawn = [&] {
      for (const ui::DrawnControl& d : l.Controls())
        if (d.root == root) drawn.emplace(d.id, d.name);
    };
    note_drawn();
    std::set<ImGuiID> reached{start};
    std::vector<ImGuiID> todo{start};
    while (!todo.empty()) {
      const ImGuiID from = todo.back();
      todo.pop_back();
      for (SDL_Scancode key : arrows) {
        ui::RequestFocus(from, true);
        l.Frames(3);
        if (l.FocusedId() != from) continue;  // a move changed what the page shows
        l.Tap(key);
        const ImGuiID to = l.FocusedId();
        const std::string to_name = l.Focused();
        EXPECT_NE(to, 0u) << "no ring after " << SDL_GetScancodeName(key) << " from " << drawn[from];
        EXPECT_NE(to_name, "?") << "the ring is on a control not drawn, after " << SDL_GetScancodeName(key)
                                << " from " << drawn[from];
        note_drawn();
        if (to != 0 && to_name != "?" && reached.insert(to).second) todo.push_back(to);
        if (l.app->page != page) {
          // The header's tabs lead to other pages: back to this one.
          l.app->shell->GoToPage(page, false);
          l.Frames(2);
        }
      }
    }
    std::string missing;
    for (const auto& [id, name] : drawn)
      if (!reached.count(id)) missing += " " + name;
    EXPECT_EQ(missing, "") << "controls the arrows never reach";
  }
}

}  // namespace
}  // namespace launcher
