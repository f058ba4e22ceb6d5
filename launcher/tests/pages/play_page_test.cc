// The Play page: notice precedence, badges and the update card as a table,
// and, under a display, screenshots at two window sizes checked where the
// page places its title, buttons and badges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "launcher/names.h"
#include "launcher/pages/play_page.h"
#include "launcher/pictures.h"
#include "launcher/ui/widgets.h"
#include "launcher/window_renderer.h"
#include "screen_fixture.h"
#include "shell_fixture.h"
#include "strings/text_ids.h"

#if defined(FSV_HAVE_PROFILE_STORE) && defined(FSV_HAVE_LAUNCHER_CONTENT)
#include "launcher/pages/profile_pages.h"
#endif

namespace launcher {
namespace {

const TextTable& English() { return StringTable(kLanguageEnglish); }

TEST(PlayPage, NoticePrecedence) {
  struct Case {
    const char* name;
    uint32_t exit_code;
    const char* notice;
    const char* updated_from;
    bool shown, error;
    const char* text;
    int32_t target;
  } cases[] = {
      {"crash in hex", 3221225477u, "", "", true, true, "The game closed with an error (code 0xC0000005).", 19},
      {"small code", 1, "", "", true, true, "The game closed with an error (code 1).", 19},
      {"exit code wins", 1, "Something", "0.0.9", true, true, "The game closed with an error (code 1).", 19},
      {"notice", 0, "Saved", "0.0.9", true, false, "Saved", 19},
      {"updated", 0, "", "0.0.9", true, false, "Updated to version 0.1.0.", 14},
      {"nothing", 0, "", "", false, false, "", 19},
  };
  for (const Case& c : cases) {
    PlayPageInputs in;
    in.last_exit_code = c.exit_code;
    in.notice = c.notice;
    in.updated_from = c.updated_from;
    const PlayPageModel m = BuildPlayPage(in, English());
    EXPECT_EQ(m.notice.shown, c.shown) << c.name;
    EXPECT_EQ(m.notice.error, c.error) << c.name;
    EXPECT_EQ(m.notice.text, c.text) << c.name;
    if (c.shown && c.exit_code) { EXPECT_EQ(m.notice.link, "Open the logs folder") << c.name; }
    if (c.shown && !c.exit_code && !*c.notice) { EXPECT_EQ(m.notice.link, "See what's new") << c.name; }
    if (c.shown) { EXPECT_EQ(m.notice.target, c.target) << c.name; }
  }
}

TEST(PlayPage, BadgesAndUpdateCard) {
  const std::string kNever = English()[text::kNotPlayedWithProfile];
  struct Case {
    const char* name;
    bool read;
    int total, unlocked, frame_rate;
    bool session;
    std::string url, tag;
    std::vector<std::string> texts;
    std::vector<int32_t> targets;
    std::string card;
  } cases[] = {
      {"nothing read", false, 0, 0, 60, false, "", "", {kNever, "1920 \xC3\x97 1080 \xC2\xB7 60 FPS"}, {19, 8}, ""},
      {"achievements", true, 40, 12, 144, false, "", "", {kNever, "12 / 40 achievements", "1920 \xC3\x97 1080 \xC2\xB7 144 FPS"}, {19, 2, 8}, ""},
      {"empty list", true, 0, 0, 1000, false, "", "", {kNever, "1920 \xC3\x97 1080 \xC2\xB7 Unlimited"}, {19, 8}, ""},
      {"rate not in table", false, 0, 0, 59, true, "https://feed", "v1.2.0", {"Last session: today \xC2\xB7 2 h played", "1920 \xC3\x97 1080"}, {19, 8}, "Update 1.2.0"},
      {"tag v alone", false, 0, 0, 60, false, "https://feed", "v", {kNever, "1920 \xC3\x97 1080 \xC2\xB7 60 FPS"}, {19, 8}, "Update v"},
      {"release without feed", false, 0, 0, 60, false, "", "v2.0", {kNever, "1920 \xC3\x97 1080 \xC2\xB7 60 FPS"}, {19, 8}, ""},
  };
  for (const Case& c : cases) {
    PlayPageInputs in;
    in.achievements_read = c.read;
    in.achievements_total = c.total;
    in.achievements_unlocked = c.unlocked;
    in.frame_rate = c.frame_rate;
    in.output_width = 1920;
    in.output_height = 1080;
    if (c.session) in.last_session = std::make_pair(std::string("today"), std::string("2 h"));
    in.update_url = c.url;
    in.update_tag = c.tag;
    const PlayPageModel m = BuildPlayPage(in, English());
    std::vector<std::string> texts;
    std::vector<int32_t> targets;
    for (const PlayBadge& b : m.badges) texts.push_back(b.text), targets.push_back(b.target);
    EXPECT_EQ(texts, c.texts) << c.name;
    EXPECT_EQ(targets, c.targets) << c.name;
    EXPECT_EQ(m.update_card, !c.card.empty()) << c.name;
    EXPECT_EQ(m.update_text, c.card) << c.name;
  }
  EXPECT_EQ(ExitCodeText(0xFFFF), "65535");
  EXPECT_EQ(ExitCodeText(0x10000), "0x00010000");
}

TEST(PlayPage, QuitAndTheUpdateShortcut) {
  testing::ShellFixture f("play_page");
  f.Frames(2);
  // Y with no update card does nothing.
  f.Tap(ui::compat::kKeyR);
  f.Frame();
  EXPECT_EQ(f.app->page, 0);
  // The page's default focus is the Play button; Enter with the cursor
  // hidden plays.
  EXPECT_NE(f.shell.page_first_focus, 0u);
  f.Tap(ui::compat::kKeyEnter);
  f.Frame();
  EXPECT_EQ(f.app->play_request, kRequestPlay);
}

// ---- Screenshots under a display ----

using testing::At;
using testing::CountNear;
using testing::Near;
using testing::Screen;

TEST(PlayPage, ScreenshotsShowTitleButtonsAndBadges) {
  auto fonts = testing::FontFiles();
  ASSERT_TRUE(fonts) << "the font files are not fetched (tools/install_deps.sh)";
  Screen screen;
  ASSERT_TRUE(screen.Open(1280, 760)) << "no display (run under xvfb-run)";
  ASSERT_TRUE(screen.StartUi(*fonts));
  {
    auto app = testing::MakeApp("play_screenshot");
    app->last_exit_code = 0;
    PageShell shell(*app);
    struct Size {
      int w, h;
    } sizes[] = {{1280, 760}, {1600, 900}};
    for (const Size& sz : sizes) {
      screen.UseSize(sz.w, sz.h);
      const float s = ui::Scale();
      Image shot;
      for (int frame = 0; frame < 3; ++frame) shot = screen.Frame([&] { shell.Frame(float(sz.w), float(sz.h)); });
      const std::string name = "launcher_play_page_" + std::to_string(sz.w) + "x" + std::to_string(sz.h) + ".png";
      SavePng(std::filesystem::path(FSV_BINARY_DIR) / "test-artifacts" / "launcher" / name, shot);

      // Where the page puts things.
      const float content_bottom = sz.h - std::floor(52 * s + 0.5f);
      const float x = 56 * s, b = content_bottom - 72 * s;
      const ui::TextStyle play_style{5, 28, 0.02f};
      const float play_w = 20 * s + ui::ButtonGlyphWidth(0, 28) + 14 * s + ui::MeasureText(play_style, "Play").x + 30 * s;
      const ImRect play(x + 2 * s, b - 112 * s, x + 2 * s + play_w, b - 48 * s);
      ui::ButtonStyle quit_style;
      quit_style.variant = ui::kSecondary;
      const float quit_w = ui::ButtonWidth(quit_style, "Quit");
      const ImRect quit(play.Max.x + 18 * s, play.GetCenter().y - 24 * s, play.Max.x + 18 * s + quit_w,
                        play.GetCenter().y + 24 * s);
      const ImRect title(x, b - 260 * s, x + 500 * s, b - 164 * s);
      const ImRect bar(x, b, x + 300 * s, b + 44 * s);
      SCOPED_TRACE(name);
      // Gold Play button (its right part, clear of the glyph and label).
      EXPECT_TRUE(Near(At(shot, play.Max.x - 8 * s, play.Min.y + 6 * s), {224, 169, 59}, 6));
      // Its dark label and the confirm glyph on it.
      EXPECT_GT(CountNear(shot, play, {23, 18, 10}, 40), 100);
      // Quit: the light label inside the outlined button.
      EXPECT_GT(CountNear(shot, quit, {195, 202, 212}, 40), 30);
      // The title in large light capitals.
      EXPECT_GT(CountNear(shot, title, {233, 236, 241}, 30), int(3000 * s * s));
      // The badge bar: dark fill with light text.
      EXPECT_TRUE(Near(At(shot, bar.Min.x + 6 * s, bar.GetCenter().y), {18, 22, 28}, 14));
      EXPECT_GT(CountNear(shot, bar, {195, 202, 212}, 40), 40);
    }
  }
  screen.StopUi();
}

// A dialog dims the page but not the footer: its colour stays as it was.
TEST(PlayPage, ADialogLeavesTheFooterClear) {
  auto fonts = testing::FontFiles();
  ASSERT_TRUE(fonts) << "the font files are not fetched (tools/install_deps.sh)";
  Screen screen;
  ASSERT_TRUE(screen.Open(1280, 760)) << "no display (run under xvfb-run)";
  ASSERT_TRUE(screen.StartUi(*fonts));
  {
    auto app = testing::MakeApp("play_dialog_footer");
    PageShell shell(*app);
    screen.UseSize(1280, 760);
    Image before, during;
    for (int frame = 0; frame < 3; ++frame) before = screen.Frame([&] { shell.Frame(1280, 760); });
    shell.AskQuit();
    for (int frame = 0; frame < 3; ++frame) during = screen.Frame([&] { shell.Frame(1280, 760); });
    ASSERT_TRUE(shell.confirm.open);
    const float footer_y = 760 - 20;
    const float mid = 380;
    // The footer's free stretch between its left texts and its hints: not
    // dimmed (the dialog draws the bar again over itself, to name its
    // focused button, which moves a pixel by a step or two at most).
    EXPECT_TRUE(Near(At(during, 640, footer_y), At(before, 640, footer_y), 3));
    EXPECT_FALSE(Near(At(during, 30, mid), At(before, 30, mid), 2)) << "the page above is dimmed";
  }
  screen.StopUi();
}

}  // namespace
}  // namespace launcher

namespace launcher {
namespace {

TEST(PlayPage, EachLinkedBadgeIsItsOwnControl) {
  testing::ShellFixture f("badges");
  ImGuiID achievements = 0, output = 0;
  f.shell.fill_play_inputs = [&](PlayPageInputs& in) {
    in.achievements_read = true;
    in.achievements_total = 10;
    in.achievements_unlocked = 3;
    // The badges' ids, as the page makes them, in the page's id scope.
    ImGui::PushID(1);
    achievements = ImGui::GetID("##part");
    ImGui::PopID();
    ImGui::PushID(2);
    output = ImGui::GetID("##part");
    ImGui::PopID();
  };
  f.Frames(2);
  ASSERT_NE(achievements, output);
  ui::RequestFocus(output, true);
  f.Frames(2);
  EXPECT_EQ(GImGui->NavId, output);
  ImGui::GetIO().NavInputs[ImGuiNavInput_Activate] = 1.0f;
  f.Frame();
  ImGui::GetIO().NavInputs[ImGuiNavInput_Activate] = 0.0f;
  f.Frames(2);
  EXPECT_EQ(f.app->page, 8);  // the output badge's page, not the achievements'
}

}  // namespace
}  // namespace launcher

#ifdef FSV_HAVE_LAUNCHER_CONTENT
namespace launcher {
namespace {

// The application's own Play page shows the achievements it read and the
// current profile's last session of this game.
TEST(PlayPage, TheAppHandsItsAchievementsAndLastSessionToTheBadges) {
  auto app = testing::MakeApp("play_inputs");
  ASSERT_TRUE(app->shell && app->shell->fill_play_inputs);
  auto badges = [&] {
    PlayPageInputs in = PlayPageInputsFrom(*app, *app->shell);
    app->shell->fill_play_inputs(in);
    std::vector<std::string> texts;
    for (const PlayBadge& b : BuildPlayPage(in, app->texts).badges) texts.push_back(b.text);
    return texts;
  };
  app->WaitForTasks();
  app->achievement_list.reset();
  EXPECT_EQ(badges().size(), 2u) << "no achievements badge before they are read";
  AchievementList list;
  list.achievements.resize(24);
  list.unlocked = 7;
  app->achievement_list = list;
  std::vector<std::string> shown = badges();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[1], "7 / 24 achievements");
#ifdef FSV_HAVE_PROFILE_STORE
  EXPECT_EQ(shown[0], app->Text(text::kNotPlayedWithProfile));
  ProfileGame other, ours;
  other.play_time.last = static_cast<int64_t>(std::time(nullptr)) - 60;
  other.play_time.seconds = 60;
  ours.is_this_game = true;
  ours.play_time.last = static_cast<int64_t>(std::time(nullptr)) - 600;
  ours.play_time.seconds = 5400;
  app->profile_games.push_back(std::move(other));
  app->profile_games.push_back(std::move(ours));
  shown = badges();
  EXPECT_NE(shown[0].find(FormatPlayTime(app->texts, 5400)), std::string::npos) << shown[0];
  app->profile_games.clear();
#endif
}

}  // namespace
}  // namespace launcher
#endif
