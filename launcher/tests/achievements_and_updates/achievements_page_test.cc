// The Achievements page: the list shown, header, card and strip texts as
// tables, and the page driven with the mouse, the keyboard and a gamepad on
// the headless Dear ImGui.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "../pages/shell_fixture.h"
#include "launcher/pages/achievements_page.h"
#include "launcher/pages/page_shell.h"
#include "launcher/ui/imgui_compat.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

const TextTable& English() { return StringTable(kLanguageEnglish); }

// Dates are shown in local time, so tests that expect a fixed date call this first. The change
// holds for the whole process, not just for one test.
void UseUtc() {
  setenv("TZ", "UTC", 1);
  tzset();
}

// FILETIME of a UTC calendar time.
uint64_t FileTime(int y, int mo, int d) {
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  // Noon keeps the calendar date the same in zones up to eleven hours either side of UTC.
  t.tm_hour = 12;
  // FILETIME counts 100 ns steps from 1601, so seconds are multiplied by ten million and the
  // distance from 1601 to 1970 is added. timegm reads the fields as UTC, whatever TZ says.
  return uint64_t(timegm(&t)) * 10000000ull + 116444736000000000ull;
}

Achievement Make(int id, bool unlocked, int flags = 8, int points = 10) {
  Achievement a;
  a.id = id;
  a.gamerscore = points;
  a.flags = flags;
  a.label = "Label " + std::to_string(id);
  a.description = "Desc " + std::to_string(id);
  a.unachieved_description = "Todo " + std::to_string(id);
  a.unlock_time = unlocked ? FileTime(2024, 3, 5) : 0;
  return a;
}

// Works out the totals from the items, as the header expects them ready-made: two items of 10
// points with one unlocked give gamerscore 20, unlocked 1 and unlocked_gamerscore 10.
AchievementList ListOf(std::vector<Achievement> items) {
  AchievementList l;
  l.achievements = std::move(items);
  for (const Achievement& a : l.achievements) {
    l.gamerscore += a.gamerscore;
    if (a.unlock_time) {
      ++l.unlocked;
      l.unlocked_gamerscore += a.gamerscore;
    }
  }
  return l;
}

// Only the first "(%d)" is cut, which leaves the spaces on both sides of it in the middle of a
// text. Spaces at the end are trimmed, so "Unlocked (%d)" loses its last space as well.
TEST(AchievementsModel, LabelWithoutCount) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"Unlocked (%d)", "Unlocked"}, {"(%d)", ""}, {"a (%d) b (%d)", "a  b (%d)"},
               {"Locked  ", "Locked"},        {"", ""},         {"Gesperrt (%d)", "Gesperrt"}};
  for (const Case& c : cases) EXPECT_EQ(LabelWithoutCount(c.in), c.out) << c.in;
}

TEST(AchievementsModel, ShownListUnlockedFirstAndSelectionCheck) {
  // A locked, B unlocked, C locked, D unlocked.
  const AchievementList l = ListOf({Make(1, false), Make(2, true), Make(3, false), Make(4, true)});
  // The numbers shown are positions in the list, not ids. Filter 0 puts the unlocked positions 1
  // and 3 before the locked 0 and 2, keeping list order within each group; filter 1 keeps the
  // unlocked ones and filter 2 the locked ones.
  struct Case {
    int filter;
    std::vector<size_t> shown;
  } cases[] = {{0, {1, 3, 0, 2}}, {1, {1, 3}}, {2, {0, 2}}};
  for (const Case& c : cases) EXPECT_EQ(ShownAchievements(l, c.filter), c.shown) << c.filter;
  // A selection that is still shown stays. One that the filter has hidden moves to the first shown
  // position, here 1, and an empty list gives 0, so callers must not take 0 as proof that an item
  // exists.
  EXPECT_EQ(CheckSelection(2, {1, 3, 0, 2}), 2u);
  EXPECT_EQ(CheckSelection(0, {1, 3}), 1u);
  EXPECT_EQ(CheckSelection(7, {}), 0u);
}

TEST(AchievementsModel, HeaderTotalsBarAndTabs) {
  std::vector<Achievement> items;
  // Three unlocked items of 10 points and seven locked ones of 24 give 30 of 198 points. That is
  // 15.15 percent, shown as 15. The bar follows points, not the count, which would give 30
  // percent.
  for (int i = 0; i < 10; ++i) items.push_back(Make(i, i < 3, 8, i < 3 ? 10 : 24));
  const AchievementsHeader h = BuildAchievementsHeader(ListOf(items), English());
  EXPECT_EQ(h.unlocked, 3);
  EXPECT_EQ(h.total, 10);
  EXPECT_EQ(h.unlocked_gamerscore, 30u);
  EXPECT_EQ(h.gamerscore, 198u);
  EXPECT_EQ(h.percent, 15);
  EXPECT_EQ(h.tab_labels[0], "All");
  EXPECT_EQ(h.tab_labels[1], LabelWithoutCount(English()[text::kUnlockedCount]));
  EXPECT_EQ(h.tab_counts[0], "");
  EXPECT_EQ(h.tab_counts[1], "3");
  EXPECT_EQ(h.tab_counts[2], "7");

  AchievementList exact = ListOf(items);
  // Overwriting the total makes the ratio exactly 30 / 200, so the fraction can be compared
  // without rounding.
  exact.gamerscore = 200;
  EXPECT_FLOAT_EQ(BuildAchievementsHeader(exact, English()).fraction, 0.15f);
  // With no points to earn, the fraction must be 0 and not the result of 0 / 0, even though one
  // achievement is unlocked.
  AchievementList zero = ListOf({Make(1, true, 8, 0), Make(2, false, 8, 0)});
  const AchievementsHeader z = BuildAchievementsHeader(zero, English());
  EXPECT_EQ(z.fraction, 0.0f);
  EXPECT_EQ(z.percent, 0);
}

TEST(AchievementsModel, SecretAndVisibleCardsAndStrip) {
  UseUtc();
  const TextTable& t = English();
  Achievement secret = Make(5, false, 0);
  Achievement visible = Make(6, false, 8);
  Achievement visible_no_todo = Make(7, false, 8);
  visible_no_todo.unachieved_description.clear();
  Achievement unlocked_secret = Make(8, true, 0);
  // The revealed set holds achievement ids, not list positions; 5 is the id of the secret one.
  const std::set<uint32_t> none, revealed{5};
  struct Case {
    const char* name;
    const Achievement* a;
    const std::set<uint32_t>* set;
    bool hidden, revealed;
    std::string card_name, chip;
    bool padlock;
    std::string strip_name, strip_description, status;
  } cases[] = {
      {"hidden", &secret, &none, true, false, t[text::kSecretAchievement], t[text::kSecret], false,
       t[text::kSecretAchievement], t[text::kKeepPlayingToDiscover], t[text::kStillLocked]},
      {"revealed", &secret, &revealed, false, true, "Label 5", t[text::kSecretRevealed], false, "Label 5", "Desc 5",
       t[text::kStillLocked]},
      {"visible locked", &visible, &none, false, false, "Label 6", "", true, "Label 6", "Todo 6",
       t[text::kStillLocked]},
      {"empty todo", &visible_no_todo, &none, false, false, "Label 7", "", true, "Label 7", "Desc 7",
       t[text::kStillLocked]},
      {"unlocked secret", &unlocked_secret, &revealed, false, false, "Label 8", t[text::kSecret], false, "Label 8",
       "Desc 8", FormatText(t[text::kUnlockedOn], 127, "03/05/2024")},
  };
  for (const Case& c : cases) {
    // One look feeds both builders, so the card and the strip cannot disagree on whether the
    // secret is hidden.
    const AchievementLook look = AchievementLookOf(*c.a, *c.set);
    EXPECT_EQ(look.hidden, c.hidden) << c.name;
    EXPECT_EQ(look.revealed, c.revealed) << c.name;
    const CardTexts card = BuildCardTexts(*c.a, look, t);
    EXPECT_EQ(card.name, c.card_name) << c.name;
    EXPECT_EQ(card.chip, c.chip) << c.name;
    EXPECT_EQ(card.padlock, c.padlock) << c.name;
    EXPECT_EQ(card.points, "10 G") << c.name;
    const DetailTexts d = BuildDetailTexts(*c.a, look, t, kLanguageEnglish);
    EXPECT_EQ(d.name, c.strip_name) << c.name;
    EXPECT_EQ(d.description, c.strip_description) << c.name;
    EXPECT_EQ(d.status, c.status) << c.name;
  }
}

TEST(AchievementsModel, UnlockDateInTheUiLanguage) {
  UseUtc();
  Achievement a = Make(1, true);
  const AchievementLook look = AchievementLookOf(a, {});
  EXPECT_EQ(BuildDetailTexts(a, look, StringTable(kLanguageGerman), kLanguageGerman).status,
            FormatText(StringTable(kLanguageGerman)[text::kUnlockedOn], 127, "05.03.2024"));
  // A time of 1 is not 0, so the item still counts as unlocked, but the status drops the date
  // instead of showing one from 1601.
  a.unlock_time = 1;  // unlocked at an unknown time
  EXPECT_EQ(BuildDetailTexts(a, look, English(), kLanguageEnglish).status, English()[text::kUnlocked]);
}

// The page on the headless UI, content rectangle 1280 x 636 from y 72.
struct PageFixture {
  PageFixture() : f("achievements") {}
  void Frame() {
    // view and state are passed afresh in each frame, so a test changes the page by assigning to
    // them between frames. Until a test sets view.list the page has no list at all.
    f.harness.Frame([&] { AchievementsPage(state, view, English(), &f.shell, rect); });
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame();
  }
  void Click(ImVec2 p) {
    // Position, press and release each get a frame of their own, because Dear ImGui finds the
    // hovered item and the button edges from one frame to the next.
    f.harness.MouseAt(p);
    Frame();
    f.harness.MouseButton(true);
    Frame();
    f.harness.MouseButton(false);
    Frame();
  }
  // Centre of the card at grid position i (x0 56, card width 280, top 168).
  static ImVec2 Card(int i) { return ImVec2(56 + float(i % 4) * 296 + 140, 168 + float(i / 4) * 116 + 50); }
  testing::ShellFixture f;
  AchievementsPageState state;
  AchievementList list;
  AchievementsView view;
  ImRect rect{0, 72, 1280, 708};
};

TEST(AchievementsPage, EmptyPageHasNoTabsOrCards) {
  PageFixture p;
  p.Frames(2);
  EXPECT_EQ(p.f.harness.last_first(), 0u);
  // A list with no items must behave like the missing list of the first two frames: nothing to
  // focus and no tabs.
  p.list = ListOf({});
  p.view.list = &p.list;
  p.Frames(2);
  EXPECT_EQ(p.f.harness.last_first(), 0u);
  // Where the tabs would be, a click changes nothing.
  p.Click(ImVec2(1200, 116));
  EXPECT_EQ(p.state.achievement_filter, 0);
}

TEST(AchievementsPage, MouseSelectsASecretFirstAndRevealsItSecond) {
  PageFixture p;
  // Unlocked come first and locked keep their order, so grid positions and list positions agree
  // here: 0, 1 and 2 hold ids 1, 2 and 3.
  p.list = ListOf({Make(1, true), Make(2, false, 0), Make(3, false)});
  p.view.list = &p.list;
  p.Frames(2);
  EXPECT_EQ(p.state.selected_achievement, 0u);  // the first shown
  // Grid: 1 (unlocked), 2 (secret), 3.
  p.Click(PageFixture::Card(1));
  // The selection is a list position (1) while the revealed set below holds the id (2). The first
  // click only selects; a click on the card already selected toggles the reveal, so the third
  // click hides it again.
  EXPECT_EQ(p.state.selected_achievement, 1u);
  EXPECT_TRUE(p.state.revealed_achievements.empty());
  p.Click(PageFixture::Card(1));
  EXPECT_EQ(p.state.revealed_achievements, std::set<uint32_t>{2});
  p.Click(PageFixture::Card(1));
  EXPECT_TRUE(p.state.revealed_achievements.empty());
  // A visible card is only selected.
  p.Click(PageFixture::Card(2));
  p.Click(PageFixture::Card(2));
  EXPECT_EQ(p.state.selected_achievement, 2u);
  EXPECT_TRUE(p.state.revealed_achievements.empty());
}

TEST(AchievementsPage, GamepadRevealsAFocusedSecretAtOnceAndSetsTheHint) {
  PageFixture p;
  p.list = ListOf({Make(1, true), Make(2, false, 0)});
  p.view.list = &p.list;
  // The page has to be drawn once before the shell knows its first focusable card, which the focus
  // request below reads.
  p.Frame();
  ImGuiID secret_id = 0;
  // Focus the secret card by moving right from the first.
  ui::RequestFocus(p.f.shell.page_first_focus, true);
  p.Frames(2);
  EXPECT_EQ(p.state.achievement_hint, 0);
  p.f.Tap(79);  // right arrow
  p.Frames(3);
  secret_id = GImGui->NavId;
  // Moving the focus also moves the selection. The hint goes from 0 on an unlocked card to 1 on a
  // hidden secret, and to 2 once it is revealed.
  EXPECT_EQ(p.state.selected_achievement, 1u);
  EXPECT_EQ(p.state.achievement_hint, 1);
  HintState hints;
  FillAchievementsHints(p.state, hints);
  EXPECT_EQ(hints.achievements_detail, 1);
  p.f.Pad(ui::compat::GamepadKey::kFaceDown);
  // Activation is held for a single frame. One press is enough here, unlike with the mouse,
  // because the focus has already selected the card. The card must keep its id when its texts
  // change, or the focus would be lost.
  ImGui::GetIO().NavInputs[ImGuiNavInput_Activate] = 1.0f;
  p.Frame();
  ImGui::GetIO().NavInputs[ImGuiNavInput_Activate] = 0.0f;
  p.Frames(2);
  EXPECT_EQ(GImGui->NavId, secret_id);
  EXPECT_EQ(p.state.revealed_achievements, std::set<uint32_t>{2});
  EXPECT_EQ(p.state.achievement_hint, 2);
}

TEST(AchievementsPage, FilterShortcutCyclesButNotUnderAPopup) {
  PageFixture p;
  p.list = ListOf({Make(1, false), Make(2, false)});
  p.view.list = &p.list;
  p.Frame();
  // Each key press steps the filter by one and wraps after the last: 0, 1, 2, 0.
  for (int expected : {1, 2, 0}) {
    p.f.Tap(ui::compat::kKeyF);
    p.Frames(2);
    EXPECT_EQ(p.state.achievement_filter, expected);
  }
  // Unlocked shows nothing; the strip keeps the first achievement.
  p.state.achievement_filter = 1;
  // Neither item is unlocked, so filter 1 shows nothing and position 1 falls back to 0.
  p.state.selected_achievement = 1;
  p.Frame();
  EXPECT_EQ(p.state.selected_achievement, 0u);
  p.f.shell.info.open = true;
  p.f.Tap(ui::compat::kKeyF);
  p.Frames(2);
  EXPECT_EQ(p.state.achievement_filter, 1);
  p.f.shell.info.open = false;
  // A tab takes a mouse press: "All" is the first of three right-aligned tabs.
  p.Click(ImVec2(1224 - 2, 116));
  // The tabs end at 1224, which is 1280 less the 56 px margin. A click 2 px inside that edge lands
  // on the last tab, the locked one, filter 2.
  EXPECT_EQ(p.state.achievement_filter, 2);
}

TEST(AchievementsPage, IconTexturesAreAskedForByIndexAndThePlaceholderDraws) {
  PageFixture p;
  p.list = ListOf({Make(1, true), Make(2, false, 0)});
  p.view.list = &p.list;
  std::vector<size_t> asked;
  // Returning null sends the page to its placeholder. The callback gets list positions, and the
  // hidden secret is asked for too.
  p.view.icon = [&](size_t i) -> void* {
    asked.push_back(i);
    return nullptr;
  };
  p.Frame();
  // Exactly one request for each card in the frame; a repeated lookup would make this list longer.
  EXPECT_EQ(asked, (std::vector<size_t>{0, 1}));
}

TEST(AchievementsPage, IconOpacityAndPlaceholder) {
  testing::Harness h;
  FSV_NEED_FONTS(h);
  int dummy = 0;
  struct Case {
    const char* name;
    void* texture;
    bool unlocked, hidden;
    // Colours are packed with alpha in the top byte: 0x73 is 115, which is 45 % of 255. A hidden
    // icon starts with the same colour as a missing texture, so its picture is not drawn first
    // even though a texture was passed.
    uint32_t first_colour;  // of the first vertex drawn
  } cases[] = {{"unlocked", &dummy, true, false, 0xffffffffu},
               {"locked at 45 %", &dummy, false, false, 0x73ffffffu},
               {"hidden", &dummy, false, true, 0xff2f2620u},
               {"no texture", nullptr, true, false, 0xff2f2620u}};
  for (const Case& c : cases) {
    uint32_t colour = 0;
    h.Frame([&] {
      ImDrawList* dl = ImGui::GetWindowDrawList();
      // The window may already hold vertices, so the first one of the icon sits at the old size of
      // the buffer. The assertion guards that index before it is read.
      const int before = dl->VtxBuffer.Size;
      ui::DrawAchievementIcon(c.texture, ImRect(10, 10, 66, 66), c.unlocked, c.hidden);
      ASSERT_GT(dl->VtxBuffer.Size, before) << c.name;
      colour = dl->VtxBuffer[before].col;
    });
    EXPECT_EQ(colour, c.first_colour) << c.name;
  }
}

}  // namespace
}  // namespace launcher
