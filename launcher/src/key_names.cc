// Key names, keybind values and the texts of the keyboard section.
#include "launcher/key_names.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "launcher/binding_labels.h"
#include "launcher/ui/icons.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

// Turns keybind strings into parsed keys, display texts and notices, and edits them by slot. A
// keybind is a comma-separated list of entries, and an entry is a key name with optional modifier
// prefixes such as "Ctrl+F3". SplitKeybind yields the entries, ParseKeyEntry separates prefixes
// from the base key, and BaseDisplay turns the base into text or an icon, which KeyDisplayName,
// KeyNotice and DebugKeyBindings build on. The scancode map and the modifier table are constant
// once built, so no call order is needed.
constexpr ModifierKey kModifierKeys[] = {
    {"LShift", kModShift, 0}, {"RShift", kModShift, 1}, {"Shift", kModShift, 2}, {"LCtrl", kModCtrl, 0},
    {"RCtrl", kModCtrl, 1},   {"Ctrl", kModCtrl, 2},    {"Control", kModCtrl, 2}, {"LAlt", kModAlt, 0},
    {"RAlt", kModAlt, 1},     {"Alt", kModAlt, 2},
};

// Pairs a key name as written in a keybind with the id of its translated text; the id is an index
// into the TextTable, not the text itself.
struct NamedKey {
  const char* name;
  int text;
};
// Searched before anything else in BaseDisplay, so these names show the launcher's own translation
// and never reach the SDL layout lookup.
constexpr NamedKey kNamedKeys[] = {
    {"Space", text::kKeySpace},          {"Return", text::kKeyEnter},         {"Backspace", text::kKeyBackspace},
    {"Delete", text::kKeyDelete},        {"Insert", text::kKeyInsert},        {"Home", text::kKeyHome},
    {"End", text::kKeyEnd},              {"PageUp", text::kKeyPageUp},        {"PageDown", text::kKeyPageDown},
    {"CapsLock", text::kKeyCapsLock},    {"NumLock", text::kKeyNumLock},      {"ScrollLock", text::kKeyScrollLock},
    {"PrintScreen", text::kKeyPrintScreen}, {"Pause", text::kKeyPause},       {"LMB", text::kLeftClick},
    {"RMB", text::kRightClick},          {"MMB", text::kMiddleClick},
};

// Expects exactly one kind, not a mask: the tests are equalities, and whatever is neither Alt nor
// Ctrl comes out as Shift.
int KindText(uint8_t kind) {
  return kind == kModAlt ? text::kKeyAlt : kind == kModCtrl ? text::kKeyCtrl : text::kKeyShift;
}

// The base key's text and icon, without prefixes.
KeyDisplay BaseDisplay(const std::string& base, const TextTable& texts) {
  for (const NamedKey& k : kNamedKeys)
    if (base == k.name) return {texts[static_cast<size_t>(k.text)], 0};
  if (const ModifierKey* m = FindModifierKey(base)) {
    const char* kind = texts[static_cast<size_t>(KindText(m->kind))];
    // Side 2 is the form that names no side ("Shift", "Ctrl"), so the kind's text stands alone; 0
    // and 1 are wrapped in the left or right pattern.
    if (m->side == 2) return {kind, 0};
    return {FormatText(texts[m->side == 0 ? text::kLeftModifierKey : text::kRightModifierKey], 128, kind), 0};
  }
  // Arrows carry an icon and an empty text, so a caller that uses only the text gets nothing for
  // them.
  if (base == "Right") return {"", ui::icon::kArrowRight};
  if (base == "Left") return {"", ui::icon::kArrowLeft};
  if (base == "Up") return {"", ui::icon::kArrowUp};
  if (base == "Down") return {"", ui::icon::kArrowDown};
  if (base == "Tab") return {"Tab", 0};
  if (base == "Escape") return {"Esc", 0};
  // The size test leaves a bare "Numpad" to the later cases. "Numpad7" gives rest "7", shown as
  // the Num text, a space and "7"; only the named operators and Enter need replacing.
  if (base.size() > 6 && base.compare(0, 6, "Numpad") == 0) {
    const std::string rest = base.substr(6);
    std::string shown = rest;
    if (rest == "Enter") shown = texts[text::kKeyEnter];
    else if (rest == "Minus") shown = "-";
    else if (rest == "Slash") shown = "/";
    else if (rest == "Plus") shown = "+";
    else if (rest == "Star") shown = "*";
    return {std::string(texts[text::kKeyNum]) + " " + shown, 0};
  }
  // Function keys read the same on every layout, so they return here. The digit test keeps the
  // letter "F" out, which goes on to the layout lookup.
  if (base.size() >= 2 && base[0] == 'F' && base[1] >= '0' && base[1] <= '9') return {base, 0};
  const int scancode = ScancodeOfKeyName(base);
  if (scancode >= 0) {
    // The key the current layout puts there ("Semicolon" is Ö on a German one).
    const SDL_Keycode key = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(scancode));
    // SDL returns an empty string for a key without a name, and its pointer may only last until
    // the next call; hence the test for both and the copy into a string. The keybind's own name is
    // the fallback.
    const char* name = key != SDLK_UNKNOWN ? SDL_GetKeyName(key) : nullptr;
    return {name && *name ? std::string(name) : base, 0};
  }
  return {base, 0};
}

bool IsDebugKey(const std::string& base) { return base == "Backtick" || base == "F3" || base == "F4"; }

}  // namespace

// Built once, on the first call, and shared by reference afterwards. The keys are SDL scancodes:
// letters run from 4 (A) to 29 (Z), and digits from 30 ("1") to 38 ("9") with "0" last at 39.
// Modifier keys are not in it; ModifierKeyNameOfScancode covers those.
const std::map<int, std::string>& KeyNames() {
  static const std::map<int, std::string> names = [] {
    std::map<int, std::string> m;
    for (int i = 0; i < 26; ++i) m[4 + i] = std::string(1, static_cast<char>('A' + i));
    for (int i = 0; i < 9; ++i) m[30 + i] = std::string(1, static_cast<char>('1' + i));
    m[39] = "0";
    for (int i = 0; i < 12; ++i) m[58 + i] = "F" + std::to_string(1 + i);
    for (int i = 0; i < 12; ++i) m[104 + i] = "F" + std::to_string(13 + i);
    for (int i = 0; i < 9; ++i) m[89 + i] = "Numpad" + std::to_string(1 + i);
    m[98] = "Numpad0";
    const std::pair<int, const char*> rest[] = {
        {40, "Return"},     {43, "Tab"},       {42, "Backspace"},  {44, "Space"},       {45, "Minus"},
        {46, "Plus"},       {47, "LBracket"},  {48, "RBracket"},   {49, "Backslash"},   {51, "Semicolon"},
        {52, "Quote"},      {53, "Backtick"},  {54, "Comma"},      {55, "Period"},      {56, "Slash"},
        {57, "CapsLock"},   {70, "PrintScreen"}, {71, "ScrollLock"}, {72, "Pause"},     {73, "Insert"},
        {74, "Home"},       {75, "PageUp"},    {76, "Delete"},     {77, "End"},         {78, "PageDown"},
        {79, "Right"},      {80, "Left"},      {81, "Down"},       {82, "Up"},          {83, "NumLock"},
        {84, "NumpadSlash"}, {85, "NumpadStar"}, {86, "NumpadMinus"}, {87, "NumpadPlus"}, {88, "NumpadEnter"},
    };
    for (const auto& [code, name] : rest) m[code] = name;
    return m;
  }();
  return names;
}

// Searches the map by value, since it is ordered by code. The match is exact and case-sensitive;
// -1 means no such name, which includes modifiers such as "LShift".
int ScancodeOfKeyName(std::string_view name) {
  for (const auto& [code, n] : KeyNames())
    if (n == name) return code;
  return -1;
}

const ModifierKey* FindModifierKey(std::string_view name) {
  for (const ModifierKey& m : kModifierKeys)
    if (name == m.name) return &m;
  return nullptr;
}

const char* ModifierKeyNameOfScancode(int scancode) {
  switch (scancode) {
    case 224: return "LCtrl";
    case 225: return "LShift";
    case 226: return "LAlt";
    case 228: return "RCtrl";
    case 229: return "RShift";
    case 230: return "RAlt";
    default: return nullptr;
  }
}

// Goes through the name so that the kind is kept in one place, kModifierKeys. Left and right give
// the same kind, and 0 means the scancode is no modifier listed above.
uint8_t ModifierKindOfScancode(int scancode) {
  const char* name = ModifierKeyNameOfScancode(scancode);
  const ModifierKey* m = name ? FindModifierKey(name) : nullptr;
  return m ? m->kind : 0;
}

// Strips prefixes from the left until a word is not a plain modifier. "Ctrl+Shift+F3" gives
// prefixes Ctrl, Shift and base "F3"; "Shift" alone has no plus and stays the base. Sided names
// are not prefixes, so "LShift+A" remains whole as the base.
KeyEntry ParseKeyEntry(std::string_view entry) {
  KeyEntry out;
  std::string_view rest = entry;
  for (;;) {
    // The search starts at 1, so a plus in first place belongs to the key and never makes an empty
    // prefix.
    const size_t plus = rest.find('+', 1);
    if (plus == std::string_view::npos) break;
    const std::string_view word = rest.substr(0, plus);
    uint8_t kind = 0;
    if (word == "Alt") kind = kModAlt;
    else if (word == "Ctrl" || word == "Control") kind = kModCtrl;
    else if (word == "Shift") kind = kModShift;
    else break;
    out.prefixes.push_back(kind);
    rest = rest.substr(plus + 1);
  }
  out.base = std::string(rest);
  return out;
}

// Takes a mask of kinds, unlike KindText, and writes them in the fixed order Shift, Ctrl, Alt with
// the untranslated words that ParseKeyEntry reads back.
std::string PrefixText(uint8_t kinds) {
  std::string out;
  if (kinds & kModShift) out += "Shift+";
  if (kinds & kModCtrl) out += "Ctrl+";
  if (kinds & kModAlt) out += "Alt+";
  return out;
}

// Keeps empty entries, so that an index in the result is a slot: "A, ,B" gives "A", "" and "B". An
// empty keybind gives one empty entry, never an empty list. Only spaces are trimmed.
std::vector<std::string> SplitKeybind(std::string_view keybind) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t comma = keybind.find(',', start);
    std::string_view e = keybind.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    while (!e.empty() && e.front() == ' ') e.remove_prefix(1);
    while (!e.empty() && e.back() == ' ') e.remove_suffix(1);
    out.emplace_back(e);
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

std::string JoinKeybind(const std::vector<std::string>& entries) {
  std::string out;
  for (const std::string& e : entries) {
    // Dropping empty entries closes gaps, so later entries move to lower slots once the value is
    // split again.
    if (e.empty()) continue;
    if (!out.empty()) out += ',';
    out += e;
  }
  return out;
}

// The slot must not be negative; one past the end is reached by padding with empty entries. An
// empty entry clears the slot: slot 0 of "A,B" set to "" gives "B". Slot 2 of "A" set to "C" gives
// "A,C", where C is then in slot 1.
std::string SetKeybindSlot(std::string_view keybind, int slot, std::string_view entry) {
  std::vector<std::string> entries = SplitKeybind(keybind);
  while (static_cast<int>(entries.size()) <= slot) entries.emplace_back();
  entries[static_cast<size_t>(slot)] = std::string(entry);
  return JoinKeybind(entries);
}

// Prefixes appear translated and in the order they were written, not in PrefixText's order.
// "Ctrl+Up" becomes the Ctrl text with " + " and the arrow icon.
KeyDisplay KeyDisplayName(std::string_view entry, const TextTable& texts) {
  const KeyEntry parsed = ParseKeyEntry(entry);
  std::string text;
  for (uint8_t kind : parsed.prefixes) {
    text += texts[static_cast<size_t>(KindText(kind))];
    text += " + ";
  }
  const KeyDisplay base = BaseDisplay(parsed.base, texts);
  return {text + base.text, base.icon};
}

// Looks at the entry's base key only, so "Shift+F7" gets the same notice as "F7". An empty result
// means there is nothing to tell.
std::string KeyNotice(std::string_view entry, const std::array<std::string, kKeybindCount>& keybinds,
                      bool debug_hotkeys, const TextTable& texts) {
  const KeyEntry parsed = ParseKeyEntry(entry);
  const std::string shown = BaseDisplay(parsed.base, texts).text;
  if (const ModifierKey* m = FindModifierKey(parsed.base)) {
    for (const std::string& keybind : keybinds)
      for (const std::string& e : SplitKeybind(keybind)) {
        const KeyEntry other = ParseKeyEntry(e);
        // Compares kinds, not sides: assigning "LShift" finds "Shift+F" in some control's keybind,
        // as either Shift key is that prefix's kind.
        if (std::find(other.prefixes.begin(), other.prefixes.end(), m->kind) != other.prefixes.end())
          return FormatText(texts[text::kModifierIsAKeyNow], 319, shown.c_str(), texts[static_cast<size_t>(KindText(m->kind))]);
      }
    return {};
  }
  if (debug_hotkeys && IsDebugKey(parsed.base)) return FormatText(texts[text::kDebugKeyOnlyPressesControl], 319, shown.c_str());
  if (parsed.base == "F7") return FormatText(texts[text::kAchievementsKeyOnlyPressesControl], 319, shown.c_str());
  return {};
}

// Lists the debug keys that are bound to controls, as "F3 (label), F4 (label)"; a control bound to
// two of them appears twice. Empty when mnk_mode is off.
std::string DebugKeyBindings(const Options& options, const TextTable& texts, int32_t language) {
  if (!options.mnk_mode) return {};
  const BindingLabelSet& labels = KeyboardBindingLabels(language);
  std::string out;
  for (int control = 0; control < kKeybindCount; ++control) {
    for (const std::string& e : SplitKeybind(options.keybinds[static_cast<size_t>(control)])) {
      const KeyEntry parsed = ParseKeyEntry(e);
      if (parsed.base.empty() || !IsDebugKey(parsed.base)) continue;
      // Relies on the control texts having consecutive ids in the order of the controls, starting
      // at kControlMoveForward. A label from the language's set replaces this default, and the
      // last match wins.
      const char* label = texts[static_cast<size_t>(text::kControlMoveForward + control)];
      for (const BindingLabelGroup& g : labels)
        for (const BindingLabel& l : g.labels)
          if (l.input == control) label = l.label;
      if (!out.empty()) out += ", ";
      out += BaseDisplay(parsed.base, texts).text + " (" + label + ")";
    }
  }
  return out;
}

// Counts in whole tenths, so repeated steps do not pile up float error, and keeps the result
// within 0.1 to 5.0. From 1.26, one step up rounds to 13 tenths and gives 1.4; a step down from
// 0.1 stays at 0.1.
float StepSensitivity(float value, int tenths) {
  const long now = std::lround(static_cast<double>(value) * 10.0);
  const long next = std::clamp<long>(now + tenths, 1, 50);
  return static_cast<float>(next) / 10.0f;
}

}  // namespace launcher
