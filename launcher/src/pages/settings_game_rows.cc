// Rows of the game toggles and stepped options, and the Game sub-page.
#include "launcher/pages/settings_game_rows.h"
#include "strings/text_ids.h"

#include <algorithm>
#include <cstring>

#include "launcher/binding_labels.h"
#include "launcher/key_names.h"

namespace launcher {
namespace {

// Turns two tables, GameToggleRows and SteppedOptions, into settings rows; their group numbers
// decide which page a row lands on. An index into a table is also the index into game_toggles or
// stepped_options in Options and the base of the text lookup, so tables, texts and stored values
// must keep the same order. AddGroupRows walks one group, and AddToggleRow adds a switch and locks
// it when the option it depends on rules it out. The callbacks write straight into Options, and
// ResetGroups puts whole groups back to their table defaults.
bool InGroups(int group, std::initializer_list<int> groups) {
  return std::find(groups.begin(), groups.end(), group) != groups.end();
}

}  // namespace

// A toggle owns two consecutive label entries, label then summary, and one details entry: j = 3
// reads kToggleLabel + 6 and + 7, and kToggleDetails + 3. Empty details fall back to the summary.
GameRowTexts ToggleTexts(int j, int32_t language) {
  const ExtraTextTable& t = ExtraTexts(language);
  const size_t label = static_cast<size_t>(extra::kToggleLabel + 2 * j);
  const std::string details = t[static_cast<size_t>(extra::kToggleDetails + j)];
  return {t[label], t[label + 1], details.empty() ? std::string(t[label + 1]) : details};
}

// Same layout as ToggleTexts, but counted from the stepped options' own base ids.
GameRowTexts SteppedTexts(int i, int32_t language) {
  const ExtraTextTable& t = ExtraTexts(language);
  const size_t label = static_cast<size_t>(extra::kSteppedLabel + 2 * i);
  const std::string details = t[static_cast<size_t>(extra::kSteppedDetails + i)];
  return {t[label], t[label + 1], details.empty() ? std::string(t[label + 1]) : details};
}

std::string SteppedChoiceText(int i, int choice, int32_t language) {
  const SteppedOptionRow& row = SteppedOptions()[static_cast<size_t>(i)];
  // The first two choices may have shown names of their own (the style's).
  if (choice == 0 || choice == 1) {
    // The override texts come in pairs per option, so option 2 with choice 1 reads kSteppedChoice
    // + 5; an empty entry means the table's own text is used.
    const char* shown = ExtraTexts(language)[static_cast<size_t>(extra::kSteppedChoice + 2 * i + choice)];
    if (shown[0] != 0) return shown;
  }
  // The suffix belongs to the table's text and is not added to an override. The choice must
  // already be in range, since nothing here checks it.
  std::string text = row.choices[static_cast<size_t>(choice)];
  if (row.suffix) text += row.suffix;
  return text;
}

namespace game {

bool GroupHasRows(std::initializer_list<int> groups) {
  for (const auto& t : GameToggleRows())
    if (InGroups(t.group, groups)) return true;
  for (const auto& s : SteppedOptions())
    if (InGroups(s.group, groups)) return true;
  return false;
}

// Returns -1 for a null key as well as for an unknown one, so callers can pass an optional
// related_key or governed_by without testing it first.
int SteppedIndex(const char* key) {
  if (!key) return -1;
  for (int i = 0; i < kSteppedOptionCount; ++i)
    if (std::strcmp(SteppedOptions()[static_cast<size_t>(i)].key, key) == 0) return i;
  return -1;
}

int ToggleIndex(const char* key) {
  if (!key) return -1;
  for (int j = 0; j < kGameToggleCount; ++j)
    if (std::strcmp(GameToggleRows()[static_cast<size_t>(j)].key, key) == 0) return j;
  return -1;
}

}  // namespace game

// Writes table defaults for the named groups and leaves other groups alone. It changes Options in
// memory; saving is up to the caller.
void Options::ResetGroups(Options& options, std::initializer_list<int> groups) {
  for (int j = 0; j < kGameToggleCount; ++j) {
    const auto& t = GameToggleRows()[static_cast<size_t>(j)];
    if (InGroups(t.group, groups)) options.game_toggles[static_cast<size_t>(j)] = t.default_value;
  }
  for (int i = 0; i < kSteppedOptionCount; ++i) {
    const auto& s = SteppedOptions()[static_cast<size_t>(i)];
    if (InGroups(s.group, groups)) options.stepped_options[static_cast<size_t>(i)] = s.default_index;
  }
}

void AddToggleRow(RowContext& c, int j, bool indented) {
  const auto& table = GameToggleRows()[static_cast<size_t>(j)];
  const GameRowTexts texts = ToggleTexts(j, c.language);
  SettingsRow row;
  row.id = table.key;
  row.label = texts.label;
  row.summary = texts.summary;
  row.details = texts.details;
  row.choices = {c.texts[text::kGameOptionOn], c.texts[text::kOff]};
  // Choice 0 is On and choice 1 is Off, the reverse of the stored bool; the callback below and the
  // switch drawing rely on the same order.
  row.selected = c.options.game_toggles[static_cast<size_t>(j)] ? 0 : 1;
  row.toggle = true;
  row.indented = indented || table.related_key != nullptr;
  // The related key is looked up among the toggles first and among the stepped options second.
  // Locking changes what the row shows, Off with the reason as its summary, and leaves the stored
  // value as it is.
  if (const int other = game::ToggleIndex(table.related_key); other >= 0) {
    if (!c.options.game_toggles[static_cast<size_t>(other)]) {
      row.locked = true;
      row.value_text = c.texts[text::kOff];
      row.summary = FormatText(c.texts[text::kNeedsOption], 160, ToggleTexts(other, c.language).label.c_str());
    }
  } else if (const int option = game::SteppedIndex(table.related_key); option >= 0) {
    const auto& s = SteppedOptions()[static_cast<size_t>(option)];
    const int n = static_cast<int>(s.choices.size());
    // A stored index can lie outside the table: 7 with three choices is treated as 2, the last
    // one.
    const int shown = std::clamp(c.options.stepped_options[static_cast<size_t>(option)], 0, n - 1);
    const std::string default_text = SteppedChoiceText(option, s.default_index, c.language);
    // Compares the shown texts and not the indexes, so a choice that reads the same as the default
    // also locks the row.
    if (SteppedChoiceText(option, shown, c.language) == default_text) {
      row.locked = true;
      row.value_text = c.texts[text::kOff];
      row.summary = FormatText(c.texts[text::kOnlyWhenOptionNotDefault], 200, SteppedTexts(option, c.language).label.c_str(),
                               default_text.c_str());
    }
  }
  // The callback keeps a pointer to the options and not to the RowContext, which is gone once the
  // rows are built. The options must outlive the row.
  Options* options = &c.options;
  row.on_choice = [options, j](int32_t index) {
    const bool on = index == 0;
    const bool was_on = options->game_toggles[static_cast<size_t>(j)];
    options->game_toggles[static_cast<size_t>(j)] = on;
    // Switching a toggle off also clears the toggles that name it as their related key. Switching
    // it on again does not bring them back.
    if (was_on && !on) {
      const char* key = GameToggleRows()[static_cast<size_t>(j)].key;
      for (int k = 0; k < kGameToggleCount; ++k) {
        const char* related = GameToggleRows()[static_cast<size_t>(k)].related_key;
        if (related && std::strcmp(related, key) == 0) options->game_toggles[static_cast<size_t>(k)] = false;
      }
    }
  };
  c.list.Add(std::move(row));
}

// Adds the group's toggles first, then its stepped options, with dependent toggles directly below
// the option they belong to.
void AddGroupRows(RowContext& c, int group, bool indented) {
  for (int j = 0; j < kGameToggleCount; ++j) {
    const auto& t = GameToggleRows()[static_cast<size_t>(j)];
    // Toggles tied to a stepped option are left out here because the loop below adds them under
    // that option; without the test they would appear twice.
    if (t.group == group && game::SteppedIndex(t.related_key) < 0) AddToggleRow(c, j, indented);
  }
  for (int i = 0; i < kSteppedOptionCount; ++i) {
    const auto& s = SteppedOptions()[static_cast<size_t>(i)];
    if (s.group != group) continue;
    const GameRowTexts texts = SteppedTexts(i, c.language);
    SettingsRow row;
    row.id = s.key;
    row.label = texts.label;
    row.summary = texts.summary;
    row.details = texts.details;
    for (int k = 0; k < static_cast<int>(s.choices.size()); ++k) row.choices.push_back(SteppedChoiceText(i, k, c.language));
    row.selected = std::clamp<int32_t>(c.options.stepped_options[static_cast<size_t>(i)], 0,
                                       static_cast<int32_t>(s.choices.size()) - 1);
    row.indented = indented || s.governed_by != nullptr;
    if (const int gov = game::ToggleIndex(s.governed_by);
        gov >= 0 && !c.options.game_toggles[static_cast<size_t>(gov)]) {
      row.locked = true;
      // Unlike a locked toggle, which reads Off, a locked stepped option keeps showing its
      // selected choice.
      row.value_text = row.choices[static_cast<size_t>(row.selected)];
      row.summary = FormatText(c.texts[text::kNeedsOption], 160, ToggleTexts(gov, c.language).label.c_str());
    }
    Options* options = &c.options;
    row.on_choice = [options, i](int32_t index) { options->stepped_options[static_cast<size_t>(i)] = index; };
    c.list.Add(std::move(row));
    // The toggle's own group is not checked here: it follows its option wherever that is shown.
    for (int j = 0; j < kGameToggleCount; ++j) {
      const char* related = GameToggleRows()[static_cast<size_t>(j)].related_key;
      if (related && std::strcmp(related, s.key) == 0) AddToggleRow(c, j, true);
    }
  }
}

void AddGameSettingsRows(RowContext& c) {
  c.list.pending_heading = c.texts[text::kLanguageHeading];
  {
    SettingsRow row;
    row.id = "launcher_language";
    row.label = c.texts[text::kLauncherLanguage];
    row.summary = c.texts[text::kLauncherLanguageSummary];
    row.details = c.texts[text::kLauncherLanguageDetails];
    row.choices.push_back(FormatText(c.texts[text::kAutomaticLanguage], 96, LanguageName(SystemUiLanguage())));
    const auto& languages = GameLanguages();  // the same five names, in the same order
    row.selected = 0;
    for (size_t k = 0; k < languages.size(); ++k) {
      row.choices.push_back(languages[k].name);
      // The launcher language is stored as a value and not as a position, so it has to be searched
      // for. Position 0 is the automatic entry, hence the + 1, and an unknown value stays on
      // automatic.
      if (languages[k].value == c.options.launcher_language) row.selected = static_cast<int32_t>(k) + 1;
    }
    Options* options = &c.options;
    row.on_choice = [options](int32_t i) {
      // Undoes the shift: choice 3 stores the value of language entry 2, and choice 0 stores 0 for
      // automatic.
      options->launcher_language = i == 0 ? 0 : GameLanguages()[static_cast<size_t>(i - 1)].value;
    };
    c.list.Add(std::move(row));
  }
  {
    SettingsRow row;
    row.id = "language";
    row.label = c.texts[text::kGameLanguage];
    row.summary = c.texts[text::kGameLanguageSummary];
    row.details = c.texts[text::kGameLanguageSummary];
    for (const auto& l : GameLanguages()) row.choices.push_back(l.name);
    // Here the stored number is itself the position in the list, unlike launcher_language above.
    row.selected = std::clamp<int32_t>(c.options.user_language, 0, 4);
    Options* options = &c.options;
    row.on_choice = [options](int32_t i) { options->user_language = i; };
    c.list.Add(std::move(row));
  }
  c.list.pending_heading = c.texts[text::kStartingTheGameHeading];
  AddGroupRows(c, 2, false);
  c.list.pending_heading = c.texts[text::kOtherHeading];
  AddGroupRows(c, 0, false);
  // A heading still pending after a group without rows must not carry over to rows added later.
  c.list.pending_heading.clear();
}

void AddToolsRows(RowContext& c) {
  AddGroupRows(c, 6, false);
  SettingsRow row;
  row.id = "debug_hotkeys";
  row.label = c.texts[text::kDebugKeys];
  row.summary = c.texts[text::kDebugKeysSummary];
  row.details = c.texts[text::kDebugKeysDetails];
  row.choices = {c.texts[text::kOn], c.texts[text::kOff]};
  row.selected = c.options.debug_hotkeys ? 0 : 1;
  row.toggle = true;
  // With the debug keys on, the keyboard controls put on them only press those.
  if (c.options.debug_hotkeys) {
    const std::string bound = DebugKeyBindings(c.options, c.texts, c.language);
    if (!bound.empty()) row.summary = FormatText(c.texts[text::kDebugKeysPressControls], 319, bound.c_str());
  }
  Options* options = &c.options;
  row.on_choice = [options](int32_t i) { options->debug_hotkeys = i == 0; };
  c.list.Add(std::move(row));
}

void ResetStage(Options& o) { Options::ResetGroups(o, {8}); }
void ResetSound(Options& o) { Options::ResetGroups(o, {5}); }
void ResetTools(Options& o) {
  // The default comes from a freshly constructed StoredOptions, as this switch is not part of the
  // toggle table.
  o.debug_hotkeys = StoredOptions().debug_hotkeys;
  Options::ResetGroups(o, {6});
}
void ResetEffects(Options& o) { Options::ResetGroups(o, {1}); }
void ResetGame(Options& o) {
  o.launcher_language = 0;
  o.user_language = DefaultGameLanguage();
  Options::ResetGroups(o, {2, 0});
}

}  // namespace launcher
