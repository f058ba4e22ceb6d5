// The keybind vocabulary: entries, splitting and joining, the chips' texts,
// the notices, the debug-key list and the sensitivity steps.
#include <gtest/gtest.h>

#include "launcher/key_names.h"
#include "launcher/strings.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

// Gives the English table, from which the tests below take most of their expected texts, so
// rewording a string there does not break them. Only what the code itself adds, such as " + " or "
// 5", is spelled out.
const TextTable& En() { return StringTable(kLanguageEnglish); }

// The numbers are SDL scancodes, which name key positions: 46 is the key with = and + on a US
// keyboard, and its entry is called Plus. Looking up with at() throws on a missing key, so a lost
// row fails the test, while count() checks that a row is absent.
TEST(KeyNames, TableCoversTheNamedScancodesOnly) {
  EXPECT_EQ(KeyNames().at(4), "A");
  EXPECT_EQ(KeyNames().at(39), "0");
  EXPECT_EQ(KeyNames().at(46), "Plus");
  EXPECT_EQ(KeyNames().at(115), "F24");
  EXPECT_EQ(KeyNames().at(98), "Numpad0");
  EXPECT_EQ(KeyNames().count(41), 0u);   // Escape
  EXPECT_EQ(KeyNames().count(227), 0u);  // the Windows key
  EXPECT_EQ(KeyNames().count(99), 0u);   // the keypad's decimal point
  EXPECT_EQ(ScancodeOfKeyName("Backtick"), 53);
  // Modifier keys have no row in this table, so the lookup gives -1, although LShift is a valid
  // entry that KeyDisplayName can show.
  EXPECT_EQ(ScancodeOfKeyName("LShift"), -1);
}

// A prefix counts only together with its plus sign, so "Shift" alone is a base. Splitting stops at
// the first part that is no prefix, which is how "Alt+Numpad+" keeps the plus in its base
// "Numpad+". Repeated prefixes are kept, and Ctrl and Control give the same one.
TEST(KeyNames, EntriesSplitIntoPrefixesAndBase) {
  struct Case {
    const char* entry;
    std::vector<uint8_t> prefixes;
    const char* base;
  } cases[] = {
      {"Shift+Left", {kModShift}, "Left"},
      {"Ctrl+Control+Alt+A", {kModCtrl, kModCtrl, kModAlt}, "A"},
      {"shift+A", {}, "shift+A"},  // prefixes are case-sensitive
      {"Shift", {}, "Shift"},
      {"Shift+", {kModShift}, ""},
      {"Alt+Numpad+", {kModAlt}, "Numpad+"},
  };
  for (const Case& c : cases) {
    const KeyEntry e = ParseKeyEntry(c.entry);
    EXPECT_EQ(e.prefixes, c.prefixes) << c.entry;
    EXPECT_EQ(e.base, c.base) << c.entry;
  }
}

// Splitting keeps empty parts so that a part's position is its slot number. Joining drops them, so
// the slots close up after a change.
TEST(KeyNames, KeybindsSplitKeepingEmptiesAndJoinWithout) {
  EXPECT_EQ(SplitKeybind(""), std::vector<std::string>{""});
  EXPECT_EQ(SplitKeybind(" A , B,"), (std::vector<std::string>{"A", "B", ""}));
  EXPECT_EQ(JoinKeybind({"", "B", "", "C"}), "B,C");
  // Clearing slot 0 of Back's default lets Backspace move up.
  EXPECT_EQ(SetKeybindSlot("Space,Backspace", 0, ""), "Backspace");
  // Filling slot 1 of an empty keybind gives the parts "" and "F". The empty one is dropped, so F
  // ends up in slot 0.
  EXPECT_EQ(SetKeybindSlot("", 1, "F"), "F");
  EXPECT_EQ(SetKeybindSlot("A,B,C", 1, "X"), "A,X,C");
}

// Arrow keys are shown by an icon instead of a word: "Shift+Up" gives the text "Shift + " with
// nothing after the plus, and icon 12. All other entries have icon 0, and an unknown name is shown
// unchanged.
TEST(KeyNames, ChipTextsAndIcons) {
  const TextTable& t = En();
  struct Case {
    const char* entry;
    std::string text;
    int icon;
  } cases[] = {
      {"Space", t[text::kKeySpace], 0},
      {"Shift+Up", std::string(t[text::kKeyShift]) + " + ", 12},
      {"Ctrl+MMB", std::string(t[text::kKeyCtrl]) + " + " + t[text::kMiddleClick], 0},
      {"Control+Alt+LShift", std::string(t[text::kKeyCtrl]) + " + " + t[text::kKeyAlt] + " + " + FormatText(t[text::kLeftModifierKey], 99, t[text::kKeyShift]), 0},
      {"RAlt", FormatText(t[text::kRightModifierKey], 99, t[text::kKeyAlt]), 0},
      {"Ctrl", t[text::kKeyCtrl], 0},
      {"Numpad5", std::string(t[text::kKeyNum]) + " 5", 0},
      {"NumpadEnter", std::string(t[text::kKeyNum]) + " " + t[text::kKeyEnter], 0},
      {"NumpadStar", std::string(t[text::kKeyNum]) + " *", 0},
      {"Tab", "Tab", 0},
      {"Escape", "Esc", 0},
      {"F11", "F11", 0},
      {"Right", "", 10},
      {"Whatever", "Whatever", 0},
  };
  for (const Case& c : cases) {
    const KeyDisplay d = KeyDisplayName(c.entry, t);
    EXPECT_EQ(d.text, c.text) << c.entry;
    EXPECT_EQ(d.icon, c.icon) << c.entry;
  }
}

// The notice for a new key depends on the other keybinds too, so the test starts from the full set
// of defaults.
TEST(KeyNames, NoticesOfANewKey) {
  const TextTable& t = En();
  std::array<std::string, kKeybindCount> binds;
  for (int i = 0; i < kKeybindCount; ++i) binds[static_cast<size_t>(i)] = KeybindDefault(i);
  // D-pad left keeps Shift+Left: a lone Shift key now warns.
  ASSERT_NE(binds[20].find("Shift+"), std::string::npos);
  EXPECT_EQ(KeyNotice("LShift", binds, false, t), FormatText(t[text::kModifierIsAKeyNow], 319, FormatText(t[text::kLeftModifierKey], 99, t[text::kKeyShift]).c_str(), t[text::kKeyShift]));
  EXPECT_EQ(KeyNotice("LAlt", binds, false, t), "");
  // The notice names the base key alone: "Shift+F3" is reported as F3. It appears here with the
  // third argument true, and the next check shows F3 without a notice when that is false.
  EXPECT_EQ(KeyNotice("Shift+F3", binds, true, t), FormatText(t[text::kDebugKeyOnlyPressesControl], 319, "F3"));
  EXPECT_EQ(KeyNotice("F3", binds, false, t), "");
  EXPECT_EQ(KeyNotice("F7", binds, false, t), FormatText(t[text::kAchievementsKeyOnlyPressesControl], 319, "F7"));
}

// The list follows the control numbers and names a key without its prefixes. From
// "Shift+F4,Shift+" only F4 is listed, since the second part has no base, and neither W nor F7
// from control 0 appears.
TEST(KeyNames, DebugKeyListNamesTheControls) {
  Options o;
  o.keybinds[22] = "F3";
  o.keybinds[23] = "Shift+F4,Shift+";
  o.keybinds[0] = "W,F7";
  EXPECT_EQ(DebugKeyBindings(o, En(), kLanguageEnglish), "") << "keyboard play is off";
  o.mnk_mode = true;
  EXPECT_EQ(DebugKeyBindings(o, En(), kLanguageEnglish), "F3 (Start), F4 (Flarecharge)");
}

// A value between tenths is first brought to a whole tenth: 1.25 becomes 1.3, then steps to 1.4 or
// 1.2. At the ends, 5.0 and 0.1, a step outwards changes nothing.
TEST(KeyNames, SensitivityStepsInWholeTenths) {
  struct Case {
    float from;
    int step;
    float want;
  } cases[] = {
      {1.25f, +1, 1.4f}, {1.25f, -1, 1.2f}, {5.0f, +1, 5.0f}, {0.1f, -1, 0.1f}, {1.0f, +1, 1.1f}, {0.7f, -1, 0.6f},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(StepSensitivity(c.from, c.step), c.want) << c.from << " " << c.step;
}

}  // namespace
}  // namespace launcher
