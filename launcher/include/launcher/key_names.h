// The key vocabulary of the options file's `keybind_*` values ("Shift+Left",
// "Space,Backspace"): key names by scancode, modifier prefixes, splitting and
// joining a keybind, the text a key chip shows, the notices a new key can
// raise and the list of controls on the game's debug keys. The key-name
// table is built once (safe against concurrent first use); the rest is pure
// and may run on any thread, except the layout lookup of KeyDisplayName,
// which asks SDL and belongs on the UI thread.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/options.h"
#include "launcher/strings.h"

namespace launcher {

// Scancode to key name ("A", "F1", "Numpad5", "Backtick", ...).
const std::map<int, std::string>& KeyNames();
// The scancode of a key name; -1 for none.
int ScancodeOfKeyName(std::string_view name);

// Modifier kinds as bits.
inline constexpr uint8_t kModShift = 1;
inline constexpr uint8_t kModCtrl = 2;
inline constexpr uint8_t kModAlt = 4;

struct ModifierKey {
  const char* name;
  uint8_t kind;
  int side;  // 0 left, 1 right, 2 either
};
// The modifier-key row of a name ("LShift", "Ctrl", ...); null for none.
const ModifierKey* FindModifierKey(std::string_view name);
// The name of a modifier key's scancode (224..230 but 227); null for others.
const char* ModifierKeyNameOfScancode(int scancode);
uint8_t ModifierKindOfScancode(int scancode);

// One key entry split into its prefixes (kinds, in the entry's order) and
// what remains, the base key.
struct KeyEntry {
  std::vector<uint8_t> prefixes;
  std::string base;
};
KeyEntry ParseKeyEntry(std::string_view entry);
// "Shift+", "Ctrl+", "Alt+" for the held kinds, in that order.
std::string PrefixText(uint8_t kinds);

// A keybind's entries: empty ones kept, spaces trimmed at both ends.
std::vector<std::string> SplitKeybind(std::string_view keybind);
// The non-empty entries joined by "," without spaces.
std::string JoinKeybind(const std::vector<std::string>& entries);
// The keybind with entry `slot` replaced (padded with empty entries first).
std::string SetKeybindSlot(std::string_view keybind, int slot, std::string_view entry);

struct KeyDisplay {
  std::string text;
  int icon = 0;
};
// What a key chip shows for an entry.
KeyDisplay KeyDisplayName(std::string_view entry, const TextTable& texts);

// The notice a newly assigned entry raises (empty for none), given every
// keybind after the assignment.
std::string KeyNotice(std::string_view entry, const std::array<std::string, kKeybindCount>& keybinds,
                      bool debug_hotkeys, const TextTable& texts);

// The keyboard controls on debug keys ("` (Start), F3 (Back)"); empty unless
// keyboard play is on.
std::string DebugKeyBindings(const Options& options, const TextTable& texts, int32_t language);

// The mouse sensitivity after one step, worked in whole tenths (halves of a
// tenth away from zero), kept within 0.1 and 5.0.
float StepSensitivity(float value, int tenths);

}  // namespace launcher
