// The fixed tables of the options record and its defaults.
#include <cstdlib>
#include <string>

#include "fsv/utf.h"
#include "launcher/options.h"

namespace launcher {

// A row's position is its identity: the StoredOptions constructor copies the default of row i into
// game_toggles[i], so both must keep the same order. The table is a function-local static, built
// on the first call, and the returned reference stays valid while the program runs.
const std::array<GameToggleRow, kGameToggleCount>& GameToggleRows() {
  static const std::array<GameToggleRow, kGameToggleCount> rows = {{
      {"fsvelvetine_skip_intro", false, 2, nullptr},
      {"fsvelvetine_debug_menu", false, 0, nullptr},
      {"fsvelvetine_fx_bloom", true, 1, nullptr},
      {"fsvelvetine_fx_depth_of_field", true, 1, nullptr},
      {"fsvelvetine_whammy_sound", true, 5, nullptr},
      {"fsvelvetine_miss_lower", true, 5, nullptr},
      {"fsvelvetine_highway_keep_speed", false, 7, "fsvelvetine_highway_perspective"},
  }};
  return rows;
}

// The first number in a row is a position in its value list, not a value: 4 for
// fsvelvetine_highway_scale picks "100", the fifth entry. Adding a value ahead of the default
// therefore means raising that number too.
const std::array<SteppedOptionRow, kSteppedOptionCount>& SteppedOptions() {
  static const std::array<SteppedOptionRow, kSteppedOptionCount> rows = {{
      {"fsvelvetine_highway_scale",
       {"80", "85", "90", "95", "100", "105", "110", "115", "120"}, 4, 7, " %", false, nullptr},
      {"fsvelvetine_highway_length", {"100", "125", "150", "170"}, 0, 7, " %", false, nullptr},
      {"fsvelvetine_highway_perspective", {"25", "50", "75", "100", "125", "150"}, 3, 7, " %",
       false, nullptr},
      {"fsvelvetine_highway_style", {"original", "dark"}, 0, 9, nullptr, true, nullptr},
      {"fsvelvetine_highway_opacity", {"100", "90", "80", "70", "60", "50", "40", "30"}, 0, 9,
       " %", false, nullptr},
      {"fsvelvetine_miss_volume", {"0", "10", "20", "30", "40", "50", "60", "70", "80", "90", "100"},
       0, 5, " %", false, "fsvelvetine_miss_lower"},
  }};
  return rows;
}

// Rows run from the smallest factor, 1.0, to the largest, 3.0.
const std::array<QualityRow, 6>& QualityTable() {
  static const std::array<QualityRow, 6> rows = {{{"native", 1.0},
                                                  {"ultra_quality", 1.3},
                                                  {"quality", 1.5},
                                                  {"balanced", 1.7},
                                                  {"performance", 2.0},
                                                  {"ultra_performance", 3.0}}};
  return rows;
}

// Rows are sorted by displayed name, so the ids are out of sequence. DefaultGameLanguage returns a
// position in this table, not an id: 0 is Deutsch, whose id is 3. Moving a row means changing its
// return values as well.
const std::array<GameLanguageRow, 5>& GameLanguages() {
  static const std::array<GameLanguageRow, 5> rows = {
      {{3, "Deutsch"}, {1, "English"}, {5, "Español"}, {4, "Français"}, {6, "Italiano"}}};
  return rows;
}

const std::array<const char*, 8>& HighwayDimValues() {
  static const std::array<const char*, 8> values = {"off", "auto", "90", "80",
                                                    "70",  "60",   "50", "40"};
  return values;
}

// The order must match kGenericKeybinds, because KeybindDefault uses one index for both arrays.
const std::array<const char*, kKeybindCount>& KeybindNames() {
  static const std::array<const char*, kKeybindCount> names = {
      "keybind_lstick_up",     "keybind_lstick_down",    "keybind_lstick_left",
      "keybind_lstick_right",  "keybind_lstick_press",   "keybind_rstick_up",
      "keybind_rstick_down",   "keybind_rstick_left",    "keybind_rstick_right",
      "keybind_rstick_press",  "keybind_a",              "keybind_b",
      "keybind_x",             "keybind_y",              "keybind_left_shoulder",
      "keybind_right_shoulder", "keybind_left_trigger",  "keybind_right_trigger",
      "keybind_dpad_up",       "keybind_dpad_down",      "keybind_dpad_left",
      "keybind_dpad_right",    "keybind_start",          "keybind_back"};
  return names;
}

namespace {

// The generic keyboard layout, and this game's own layout over it (every key
// but the left-stick press, which keeps the generic default).
const char* const kGenericKeybinds[kKeybindCount] = {
    "W", "S", "A", "D", "F", "Up", "Down", "Left", "Right", "K", "Semicolon,Space",
    "Quote,Backspace", "L", "P", "1", "3", "Q,I", "E,O", "Shift+Up", "Shift+Down",
    "Shift+Left", "Shift+Right", "X,Return", "Z,Tab"};

struct LayoutEntry {
  const char* name;
  const char* keys;
};
// Entries are found by name, so their order is free. A name listed here hides its generic entry.
const LayoutEntry kGameLayout[] = {
    {"keybind_lstick_up", ""},         {"keybind_lstick_down", ""},
    {"keybind_lstick_left", ""},       {"keybind_lstick_right", ""},
    {"keybind_rstick_up", ""},         {"keybind_rstick_down", ""},
    {"keybind_rstick_left", ""},       {"keybind_rstick_right", "Right"},
    {"keybind_rstick_press", ""},      {"keybind_a", "D"},
    {"keybind_b", "F"},                {"keybind_x", "K"},
    {"keybind_y", "J"},                {"keybind_left_shoulder", "L"},
    {"keybind_right_shoulder", ""},    {"keybind_left_trigger", ""},
    {"keybind_right_trigger", ""},     {"keybind_dpad_up", "Up"},
    {"keybind_dpad_down", "Down"},     {"keybind_dpad_left", "Shift+Left"},
    {"keybind_dpad_right", "Shift+Right"}, {"keybind_start", "Return,X"},
    {"keybind_back", "Space,Backspace"}};

// A negative value means no override, and the locale variables decide.
int g_user_language_override = -1;

}  // namespace

// Looks for the control's name in kGameLayout first and falls back to the generic layout at the
// same index. Index 4, keybind_lstick_press, has no game entry and so yields "F". An index out of
// range gives an empty string.
std::string KeybindDefault(int index) {
  if (index < 0 || index >= kKeybindCount) return {};
  const std::string name = KeybindNames()[index];
  for (const auto& e : kGameLayout)
    if (name == e.name) return e.keys;
  return kGenericKeybinds[index];
}

// Fills each table-driven option from the row with the same index, so a fresh record holds usable
// defaults before any stored value is applied.
StoredOptions::StoredOptions() {
  for (int i = 0; i < kGameToggleCount; ++i) game_toggles[i] = GameToggleRows()[i].default_value;
  for (int i = 0; i < kSteppedOptionCount; ++i)
    stepped_options[i] = SteppedOptions()[i].default_index;
  for (int i = 0; i < kKeybindCount; ++i) keybinds[i] = KeybindDefault(i);
  // This default depends on the environment at the time of construction, unlike the table values
  // above.
  user_language = DefaultGameLanguage();
}

// Takes the bindings from KeybindDefault, as the constructor does, so a reset and a fresh record
// agree. Other options are left alone.
void Options::ResetKeyboardAndMouse() {
  for (int i = 0; i < kKeybindCount; ++i) keybinds[i] = KeybindDefault(i);
  mnk_mouse = false;
  mnk_sensitivity = 1.0f;
}

// Zero or more replaces the environment lookup until the next call; a negative number brings the
// lookup back.
void SetUserLanguageForTests(int primary_language) { g_user_language_override = primary_language; }

int UserPrimaryLanguage() {
  if (g_user_language_override >= 0) return g_user_language_override;
  // The user's UI language as the locale variables give it, in the order the
  // C library consults them for messages.
  const char* value = nullptr;
  // The first variable with content decides alone. If LANGUAGE holds an unlisted code, LANG is not
  // tried and the result is English.
  for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    // A variable that is set but empty counts as unset.
    if (v && *v) {
      value = v;
      break;
    }
  }
  if (!value) return 0x09;
  const std::string v(value);
  // Keeps what precedes the territory, encoding, modifier or next list item: "de_DE.UTF-8" and
  // "de:fr" both become "de". With no separator, find_first_of returns npos and substr keeps the
  // whole text.
  const std::string code = v.substr(0, v.find_first_of("_.:@"));
  struct Entry {
    const char* code;
    int id;
  } table[] = {{"de", 0x07}, {"en", 0x09}, {"es", 0x0A}, {"fr", 0x0C}, {"it", 0x10},
               {"ja", 0x11}, {"ko", 0x12}, {"pl", 0x15}, {"pt", 0x16}, {"ru", 0x19},
               {"zh", 0x04}};
  // The comparison is exact and case-sensitive; "C" matches no entry and ends as English.
  for (const auto& e : table)
    if (code == e.code) return e.id;
  return 0x09;
}

// Turns the user's language into a row position in GameLanguages. Languages without a row there,
// such as Japanese (0x11), get 1, English.
int32_t DefaultGameLanguage() {
  // The mask keeps the low ten bits, the primary language of a Windows-style language id, so an
  // override of 0x0407 is treated as 0x07, German.
  switch (UserPrimaryLanguage() & 0x3FF) {
    case 0x07: return 0;
    case 0x0A: return 2;
    case 0x0C: return 3;
    case 0x10: return 4;
    default: return 1;
  }
}

// Linear search that ignores the case of ASCII letters; an empty list gives false.
bool Options::IsFavoriteHighway(std::string_view name) const {
  for (const auto& f : fsvelvetine_highway_favorites)
    if (fsv::EqualsIgnoreAsciiCase(f, name)) return true;
  return false;
}

}  // namespace launcher
