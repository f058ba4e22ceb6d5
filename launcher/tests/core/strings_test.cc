/*
 * Checks the launcher's text tables, the header of text ids, the choice of language and the
 * formatting of a text. The table tests walk every id and read BuiltInTable directly, where a
 * missing text shows as null. The header test reads the source file at run time, so the source
 * tree has to be present under FSV_SOURCE_DIR. The language test sets the user's language through
 * a test hook and replaces it once its cases are done.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "launcher/options.h"
#include "launcher/strings.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

// The table tests loop over this list alone, so a language left out of it goes unchecked.
const int32_t kLanguages[] = {kLanguageEnglish, kLanguageGerman, kLanguageFrench, kLanguageSpanish,
                              kLanguageItalian};

TEST(Strings, EveryTextOfEveryLanguageHasTheEnglishPlaceholders) {
  const TextTable& en = BuiltInTable(kLanguageEnglish);
  for (int id = 0; id < kUiTextCount; ++id) {
    // Must stop the test on null, since strlen below would read through the pointer.
    ASSERT_NE(en[id], nullptr) << "English text " << id << " is missing";
    EXPECT_LT(std::strlen(en[id]), 800u) << id;
    // The lists are compared in order: a translation that turns "%s ... %d" into "%d ... %s"
    // fails, because format arguments are taken by position.
    const auto want = Placeholders(en[id]);
    for (int32_t lang : kLanguages) {
      const char* text = BuiltInTable(lang)[id];
      if (!text) continue;  // shown in English
      EXPECT_EQ(Placeholders(text), want) << "language " << lang << " text " << id << ": " << text;
    }
  }
}

TEST(Strings, TablesAreCompleteInEveryLanguage) {
  for (int32_t lang : kLanguages) {
    int missing = 0;
    for (int id = 0; id < kUiTextCount; ++id) missing += BuiltInTable(lang)[id] == nullptr;
    EXPECT_EQ(missing, 0) << "language " << lang;
  }
}

// The text-id header holds one constant a line; each must name a text that
// every language has, or a page would show English (or read past the table).
TEST(Strings, EveryNamedTextExistsInEveryLanguage) {
  const std::filesystem::path header = std::filesystem::path(FSV_SOURCE_DIR) / "launcher/src/strings/text_ids.h";
  std::ifstream in(header);
  ASSERT_TRUE(in) << "cannot read " << header;
  const std::regex constant(R"(inline constexpr int (k\w+) = (\d+);(\s+//.*)?)");
  // The pattern accepts digits only, so -1 remains if the header does not define
  // kGameExitedWithCode, and the last check catches it.
  int exit_code_id = -1;
  std::string line;
  while (std::getline(in, line)) {
    // Any line mentioning constexpr has to match the whole pattern, so a constant written in
    // another form fails instead of being skipped.
    if (line.find("constexpr") == std::string::npos) continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, constant)) << "not one constant in the header's form: " << line;
    const std::string name = m[1];
    const int id = std::stoi(m[2]);
    if (name == "kGameExitedWithCode") exit_code_id = id;
    // Stops before the loop below would index past the end of a table.
    ASSERT_LT(id, kUiTextCount) << name;
    for (int32_t lang : kLanguages)
      EXPECT_NE(BuiltInTable(lang)[id], nullptr) << name << " (" << id << ") is missing in language " << lang;
  }
  // The file read is the header the code compiles with.
  EXPECT_EQ(exit_code_id, text::kGameExitedWithCode);
}

TEST(Strings, PlaceholderScanner) {
  EXPECT_EQ(Placeholders("%d × %d, %.1f s, 100 %%, %s"),
            (std::vector<std::string>{"%d", "%d", "%.1f", "%%", "%s"}));
  EXPECT_TRUE(Placeholders("none").empty());
}

TEST(Strings, LanguageChoice) {
  // Options 0, 2, 7 and -1 leave the choice to the primary language, so 0x07 gives 3 each time;
  // option 4 overrides it.
  struct Case {
    int primary;
    int32_t option;
    int32_t want;
  } cases[] = {{0x07, 0, 3}, {0x07, 2, 3}, {0x07, 7, 3}, {0x07, -1, 3}, {0x16, 0, 1},
               {0x09, 0, 1}, {0x0A, 0, 5}, {0x10, 0, 6},  {0x0C, 0, 4},  {0x07, 4, 4}};
  for (const auto& c : cases) {
    SetUserLanguageForTests(c.primary);
    EXPECT_EQ(UiLanguage(c.option), c.want) << c.primary << " " << c.option;
  }
  // The last case left 0x07 set, which must not carry over into later tests.
  SetUserLanguageForTests(-1);
  EXPECT_STREQ(LanguageName(2), "English");
  EXPECT_STREQ(LanguageName(3), "Deutsch");
  EXPECT_EQ(LanguageList()[0].id, 3);
  EXPECT_EQ(LanguageList()[4].id, 6);
  // Any other id gets the English table itself.
  EXPECT_EQ(&StringTable(9), &StringTable(kLanguageEnglish));
  EXPECT_STREQ(StringTable(kLanguageEnglish)[text::kCouldNotSaveOptions], "Could not save the options to %s.");
  EXPECT_STREQ(StringTable(kLanguageEnglish)[text::kProgramNotFound], "%s was not found next to %s.");
}

TEST(Strings, FormatTextCutsAtACharacterBoundary) {
  EXPECT_EQ(FormatText("%s was not found next to %s.", kDefaultTextBytes, "A", "B"), "A was not found next to B.");
  // "é" is two bytes: a cut after 4 bytes must not split it.
  EXPECT_EQ(FormatText("%s", 4, "abc\xC3\xA9"), "abc");
}

}  // namespace
}  // namespace launcher
