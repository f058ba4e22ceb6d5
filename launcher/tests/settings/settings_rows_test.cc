// The settings rows: stepping, focus clamping, the reset label, the info
// body, the game-option rows with their locks, the Game sub-page and the
// sub-page resets.
#include <gtest/gtest.h>

#include "launcher/options.h"
#include "launcher/pages/settings_game_rows.h"
#include "launcher/pages/settings_page.h"
#include "launcher/pages/settings_rows.h"
#include "launcher/strings.h"

namespace launcher {
namespace {

// Builds a row with n choices named "0" to "n-1" whose callback writes the chosen index to *sink.
// The callback keeps the raw pointer, so the int must outlive the row. selected is stored as
// given, even out of range, which is what the clamping tests rely on.
SettingsRow ChoiceRow(int n, int selected, int* sink) {
  SettingsRow row;
  row.id = "r";
  for (int i = 0; i < n; ++i) row.choices.push_back(std::to_string(i));
  row.selected = selected;
  row.on_choice = [sink](int32_t v) { *sink = v; };
  return row;
}

// StepRow pulls the stored index into the list first and then moves with wrap-around. With 4
// choices, 20 becomes 3, so a step of -1 gives 2 and a step of +1 gives 0. Wrapping the raw value
// instead would give different results for stale or negative indexes.
TEST(SettingsRowStep, ClampsTheStoredIndexBeforeWrapping) {
  struct Case {
    const char* name;
    int n, selected, d;
    bool steps;
    int expected;
  } cases[] = {
      {"last wraps to first", 4, 3, +1, true, 0},
      {"first wraps to last", 4, 0, -1, true, 3},
      {"beyond the list steps from the last", 4, 20, -1, true, 2},
      {"beyond the list wraps from the last", 4, 20, +1, true, 0},
      {"negative steps from the first", 4, -5, +1, true, 1},
      {"large negative backwards from the first", 4, -1000, -1, true, 3},
      {"one choice never steps", 1, 0, +1, false, -1},
  };
  for (const Case& c : cases) {
    // No choice has index -1, so a sink still at -1 proves the callback did not run. The
    // one-choice case depends on this.
    int sink = -1;
    SettingsRow row = ChoiceRow(c.n, c.selected, &sink);
    EXPECT_EQ(StepRow(row, c.d), c.steps) << c.name;
    EXPECT_EQ(sink, c.expected) << c.name;
  }
  // A lock stops the step before the callback and before the row's own index changes, even though
  // there are four choices to move between.
  int sink = -1;
  SettingsRow locked = ChoiceRow(4, 1, &sink);
  locked.locked = true;
  EXPECT_FALSE(StepRow(locked, 1));
  EXPECT_EQ(sink, -1);
  EXPECT_EQ(locked.selected, 1);
}

TEST(SettingsRowStep, FocusAndValueAreClamped) {
  // The second argument is the row count. An empty list gives 0 rather than -1, so a caller must
  // still check for rows before using the result as an index.
  EXPECT_EQ(ClampFocusedRow(5, 0), 0);
  EXPECT_EQ(ClampFocusedRow(-2, 3), 0);
  EXPECT_EQ(ClampFocusedRow(7, 3), 2);
  int sink = 0;
  SettingsRow row = ChoiceRow(3, 9, &sink);
  // Index 9 of 3 choices is read as 2, the last one. Once the row is locked, value_text is shown
  // in place of the choice.
  EXPECT_EQ(row.ValueText(), "2");
  row.locked = true;
  row.value_text = "Off";
  EXPECT_EQ(row.ValueText(), "Off");
}

TEST(SettingsRowTexts, ResetLabelAndInfoBody) {
  const TextTable& en = StringTable(kLanguageEnglish);
  const TextTable& de = StringTable(kLanguageGerman);
  // The page name loses its capital in the English label because it follows the verb. German keeps
  // the name as it stands and puts the verb after it, so the label can't be built by one fixed
  // joining order.
  EXPECT_EQ(ResetLabel(en[405], en[4], kLanguageEnglish), "Reset display");
  EXPECT_EQ(ResetLabel(en[405], en[5], kLanguageEnglish), "Reset graphics");
  EXPECT_EQ(ResetLabel(de[405], de[5], kLanguageGerman), std::string(de[5]) + " zurücksetzen");

  SettingsRow row;
  row.summary = "summary";
  row.choices = {"a", "b"};
  row.selected = 1;
  // The three sources are added from weakest to strongest: the summary is the fallback, the note
  // of the selected choice replaces it, and details win over both. With selected at 1 the note
  // shown is "note b".
  EXPECT_EQ(InfoBody(row), "summary");
  row.choice_notes = {"note a", "note b"};
  EXPECT_EQ(InfoBody(row), "note b");
  row.details = "details";
  EXPECT_EQ(InfoBody(row), "details");
}

// Holds an options record together with the rows built from it. The row callbacks write into
// options, so a Built has to stay in place while its rows are in use.
struct Built {
  Options options;
  SettingsRowList list;
  // Returns the first row with the id, or null. The pointer refers into list.rows and is no longer
  // valid after the next Build.
  const SettingsRow* Find(const std::string& id) const {
    for (const auto& r : list.rows)
      if (r.id == id) return &r;
    return nullptr;
  }
  SettingsRow* Find(const std::string& id) {
    for (auto& r : list.rows)
      if (r.id == id) return &r;
    return nullptr;
  }
  void Build(int sub_page) {
    // Starts from an empty list so that a second Build leaves no rows of the previous sub-page
    // behind.
    list = {};
    BuildSubPageRows(sub_page, list, options, StringTable(kLanguageEnglish), kLanguageEnglish);
  }
};

std::vector<std::string> Ids(const SettingsRowList& list) {
  std::vector<std::string> ids;
  for (const auto& r : list.rows) ids.push_back(r.id);
  return ids;
}

TEST(GameOptionRows, SubPagesListTheirGroups) {
  Built b;
  b.Build(2);
  EXPECT_EQ(Ids(b.list), (std::vector<std::string>{"fsvelvetine_whammy_sound", "fsvelvetine_miss_lower",
                                                   "fsvelvetine_miss_volume"}));
  // Indentation marks the volume as belonging to the toggle above it, the one that also locks it.
  EXPECT_TRUE(b.Find("fsvelvetine_miss_volume")->indented);
  b.Build(6);
  EXPECT_EQ(Ids(b.list), (std::vector<std::string>{"fsvelvetine_fx_bloom", "fsvelvetine_fx_depth_of_field"}));
  b.Build(3);
  EXPECT_EQ(Ids(b.list), (std::vector<std::string>{"debug_hotkeys"}));
  b.Build(1);
  EXPECT_TRUE(b.list.rows.empty());
  // Groups are passed as a list: one without rows and an empty list both give false.
  EXPECT_FALSE(game::GroupHasRows({8}));
  EXPECT_TRUE(game::GroupHasRows({5}));
  EXPECT_FALSE(game::GroupHasRows({}));
  // The result is the option's position in Options::stepped_options; the perspective is entry 2,
  // which a later test writes directly. Null and unknown ids give -1, so check the result before
  // indexing.
  EXPECT_EQ(game::SteppedIndex("fsvelvetine_highway_perspective"), 2);
  EXPECT_EQ(game::SteppedIndex(nullptr), -1);
  EXPECT_EQ(game::SteppedIndex("nothing"), -1);
}

TEST(GameOptionRows, GovernedOptionIsLockedWhileItsToggleIsOff) {
  Built b;
  b.options.game_toggles[5] = false;  // lower the track on a miss
  b.options.stepped_options[5] = 3;
  b.Build(2);
  SettingsRow* vol = b.Find("fsvelvetine_miss_volume");
  ASSERT_NE(vol, nullptr);
  EXPECT_TRUE(vol->locked);
  // The locked row still shows the stored volume, step 3 as "30 %", while its summary names the
  // toggle it needs.
  EXPECT_EQ(vol->ValueText(), "30 %");
  EXPECT_EQ(vol->summary, "Needs Lower the track on a miss");
  EXPECT_FALSE(StepRow(*vol, 1));
  EXPECT_EQ(b.options.stepped_options[5], 3);

  // Turning the toggle on again keeps the stored volume and lifts the lock.
  StepRow(*b.Find("fsvelvetine_miss_lower"), 1);
  EXPECT_TRUE(b.options.game_toggles[5]);
  // The rebuild replaces the rows that vol points into, so the volume row is looked up again
  // instead of using vol.
  b.Build(2);
  EXPECT_FALSE(b.Find("fsvelvetine_miss_volume")->locked);
  EXPECT_EQ(b.options.stepped_options[5], 3);
}

TEST(GameOptionRows, ConsoleSpeedSitsUnderPerspectiveAndLocksAtItsDefault) {
  Built b;
  RowContext c{b.list, b.options, StringTable(kLanguageEnglish)};
  // The stored toggle is on, yet the row below must read "Off" while it is locked. The lock
  // changes what is shown, not what is stored.
  b.options.game_toggles[6] = true;
  AddGroupRows(c, 7, false);
  EXPECT_EQ(Ids(b.list), (std::vector<std::string>{"fsvelvetine_highway_scale", "fsvelvetine_highway_length",
                                                   "fsvelvetine_highway_perspective",
                                                   "fsvelvetine_highway_keep_speed"}));
  const SettingsRow* keep = b.Find("fsvelvetine_highway_keep_speed");
  EXPECT_TRUE(keep->indented);
  EXPECT_TRUE(keep->locked);
  EXPECT_EQ(keep->ValueText(), "Off");
  EXPECT_EQ(keep->summary, "Only when Highway perspective is not 100 %");

  b.options.stepped_options[2] = 2;  // 75 %
  // The context refers to b.list, so it can be used again after the list is emptied. Find returns
  // the first match, and emptying makes sure that match comes from the new call.
  b.list = {};
  AddGroupRows(c, 7, false);
  keep = b.Find("fsvelvetine_highway_keep_speed");
  EXPECT_FALSE(keep->locked);
  // Index 0 is the "on" choice, so the value stored before the lock shows again once the
  // perspective has left its default.
  EXPECT_EQ(keep->SelectedIndex(), 0);

  // A stored index beyond the list shows the last choice.
  b.options.stepped_options[1] = 20;
  b.list = {};
  AddGroupRows(c, 7, false);
  EXPECT_EQ(b.Find("fsvelvetine_highway_length")->ValueText(), "170 %");
  b.list = {};
  AddGroupRows(c, 9, false);
  EXPECT_EQ(b.Find("fsvelvetine_highway_style")->choices, (std::vector<std::string>{"Original", "Dark"}));
}

TEST(GameSettingsRows, LanguagesAndGroupsInOrder) {
  SetUserLanguageForTests(-1);
  Built b;
  b.options.launcher_language = 2;  // no such row
  b.options.user_language = 7;
  b.Build(8);
  EXPECT_EQ(Ids(b.list), (std::vector<std::string>{"launcher_language", "language", "fsvelvetine_skip_intro",
                                                   "fsvelvetine_debug_menu"}));
  // A heading sits on the first row of its group; the second language row leaves it empty because
  // it continues the group.
  EXPECT_EQ(b.list.rows[0].heading, "Language");
  EXPECT_EQ(b.list.rows[1].heading, "");
  EXPECT_EQ(b.list.rows[2].heading, "Starting the game");
  EXPECT_EQ(b.list.rows[3].heading, "Other");
  SettingsRow* ll = b.Find("launcher_language");
  // A stored language without a row falls back to the first choice.
  EXPECT_EQ(ll->SelectedIndex(), 0);
  EXPECT_EQ(ll->choices.size(), 6u);
  EXPECT_EQ(ll->choices[1], "Deutsch");
  EXPECT_EQ(b.Find("language")->ValueText(), "Italiano");

  struct Case {
    int choice;
    int32_t stored;
  } cases[] = {{0, 0}, {1, 3}, {2, 1}, {3, 5}, {4, 4}, {5, 6}};
  // Choice positions are not the stored language ids: choice 1, "Deutsch", stores 3 and choice 2
  // stores 1. Reordering the choices therefore needs the mapping changed with them.
  for (const Case& c : cases) {
    ll->on_choice(c.choice);
    EXPECT_EQ(b.options.launcher_language, c.stored) << c.choice;
  }
  b.Find("language")->on_choice(1);
  EXPECT_EQ(b.options.user_language, 1);
}

TEST(SubPageResets, RestoreTheirDefaultsOnly) {
  Options o;
  // The record is filled with values away from the defaults so each reset has something to change.
  // Each sub-page then resets its own copy, which keeps the cases independent.
  o.game_toggles.fill(false);
  o.stepped_options = {0, 3, 0, 1, 5, 7};
  o.debug_hotkeys = true;
  o.launcher_language = 3;
  o.user_language = 4;
  o.game_toggles[0] = true;
  o.game_toggles[1] = true;

  Options sound = o;
  ResetSubPage(2, sound);
  EXPECT_TRUE(sound.game_toggles[4]);
  EXPECT_TRUE(sound.game_toggles[5]);
  EXPECT_EQ(sound.stepped_options[5], 0);
  EXPECT_EQ(sound.stepped_options[1], 3);  // other groups stay
  EXPECT_TRUE(sound.debug_hotkeys);

  Options tools = o;
  ResetSubPage(3, tools);
  EXPECT_FALSE(tools.debug_hotkeys);

  Options effects = o;
  ResetSubPage(6, effects);
  EXPECT_TRUE(effects.game_toggles[2]);
  EXPECT_TRUE(effects.game_toggles[3]);

  SetUserLanguageForTests(0x0a);  // Spanish
  Options game = o;
  ResetSubPage(8, game);
  EXPECT_EQ(game.launcher_language, 0);
  // The language override must stay in place until this comparison, so that the reset and
  // DefaultGameLanguage work from the same user language. It is put back to -1 afterwards for the
  // tests that follow.
  EXPECT_EQ(game.user_language, DefaultGameLanguage());
  EXPECT_FALSE(game.game_toggles[0]);
  EXPECT_FALSE(game.game_toggles[1]);
  EXPECT_FALSE(game.game_toggles[2]);  // effects are not the Game page's
  SetUserLanguageForTests(-1);

  EXPECT_FALSE(SubPageHasReset(10));
  EXPECT_FALSE(SubPageHasReset(9));
}

}  // namespace
}  // namespace launcher
