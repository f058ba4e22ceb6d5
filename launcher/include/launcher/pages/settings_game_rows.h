// The game's table-driven options as settings rows: the game toggles as
// switch rows and the stepped options as choice rows, grouped onto the
// sub-pages, with the locks that tie a row to another; the Game sub-page's
// rows; and the resets of the sub-pages. UI thread only.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>

#include "launcher/options.h"
#include "launcher/pages/settings_rows.h"
#include "launcher/strings.h"

namespace launcher {

// The game-option rows' texts (label, summary, details) for toggle j or
// stepped option i in a language's extra texts, and the shown text of a
// stepped option's choice.
struct GameRowTexts {
  std::string label, summary, details;
};
GameRowTexts ToggleTexts(int j, int32_t language);
GameRowTexts SteppedTexts(int i, int32_t language);
std::string SteppedChoiceText(int i, int choice, int32_t language);

namespace game {
// True when any game toggle or stepped option has a group in the list.
bool GroupHasRows(std::initializer_list<int> groups);
// The stepped option whose key is `key`; -1 for none.
int SteppedIndex(const char* key);
// The game toggle whose key is `key`; -1 for none.
int ToggleIndex(const char* key);
}  // namespace game

// What the row builders read and write.
struct RowContext {
  SettingsRowList& list;
  Options& options;
  const TextTable& texts;
  int32_t language = kLanguageEnglish;  // of the extra texts
};

void AddToggleRow(RowContext& c, int j, bool indented);
void AddGroupRows(RowContext& c, int group, bool indented);
// The Game sub-page: languages, then groups 2 and 0 under their headings.
void AddGameSettingsRows(RowContext& c);
// The debug-keys row of Mods: Tools (after group 6).
void AddToolsRows(RowContext& c);

// The sub-page resets this module provides (sub-pages 1, 2, 3, 6 and 8).
void ResetStage(Options& o);
void ResetSound(Options& o);
void ResetTools(Options& o);
void ResetEffects(Options& o);
void ResetGame(Options& o);

}  // namespace launcher
