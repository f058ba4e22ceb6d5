// Pins English UI texts whose exact wording other parts of the system and the
// pages rely on: a later edit of the table must not change them silently.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/strings.h"
#include "strings/text_ids.h"

namespace launcher {
namespace {

struct Pinned {
  int id;
  const char* english;
};

const Pinned kPinned[] = {
    {9, "Version %s"},
    {216, "No achievements to show yet"},
    {217, "Play once: the game's achievements and your unlocks will appear here."},
    {223, "You have the latest version."},
    {228, "Looks for a new version every time you start."},
    {232, "This page will open in your web browser:\n%s"},
    {240, "Could not check for updates: %s"},
    {241, "GitHub's limit of checks was reached for now: try again in an hour."},
    {242, "Published %s · %s MB"},
    {267, "%s GB on the launcher's drive (%s GB free)."},
    {275, "%s · Xbox 360 · %s"},
    {296, "CURRENT FILE"},
    {309, "Starting the game…"},
    {317, "Could not save the options to %s."},
    {396, "All up to date"},
    {399, "Not played yet with this profile"},
    {415, "Secret · revealed"},
    {421, "Still locked"},
    {464, "Checking…"},
    {465, "Asking the release server."},
    {466, "Could not check"},
    {721, "The folder the gallery shows and the game takes the highway's picture from. A opens a "
          "list: open it in the file manager, or change it for another one. Any size works: the picture is "
          "stretched over the highway (the game's own is 512 × 1024, twice as high as wide). The "
          "game reads it when it starts."},
    {743, "Favorites · %d"},
    {771, "A new version is available: %s"},
};

TEST(QuotedTexts, EnglishWordingIsPinned) {
  const TextTable& en = StringTable(kLanguageEnglish);
  for (const Pinned& c : kPinned) {
    ASSERT_NE(en[c.id], nullptr) << c.id;
    EXPECT_EQ(std::string(en[c.id]), c.english) << "text " << c.id;
  }
}

// Every language keeps the pinned texts' placeholders, so formatting them
// with the page's arguments stays safe in each.
TEST(QuotedTexts, TranslationsOfPinnedTextsKeepThePlaceholders) {
  const int32_t languages[] = {kLanguageGerman, kLanguageFrench, kLanguageSpanish,
                               kLanguageItalian};
  for (const Pinned& c : kPinned) {
    const auto want = Placeholders(c.english);
    for (int32_t lang : languages) {
      const char* text = BuiltInTable(lang)[c.id];
      ASSERT_NE(text, nullptr) << lang << " " << c.id;
      EXPECT_EQ(Placeholders(text), want) << "language " << lang << " text " << c.id;
      EXPECT_STRNE(text, "") << lang << " " << c.id;
    }
  }
}

// The texts name what this platform has: the system's language and sound
// settings, the Trash. Only the GameInput installer's text, shown nowhere
// here (there is no GameInput), speaks of Windows.
TEST(QuotedTexts, NoTextNamesAnotherPlatformsParts) {
  const int32_t languages[] = {kLanguageEnglish, kLanguageGerman, kLanguageFrench, kLanguageSpanish,
                               kLanguageItalian};
  for (int32_t lang : languages) {
    const TextTable& t = StringTable(lang);
    for (size_t id = 0; id < t.size(); ++id) {
      if (!t[id] || id == text::kInstallGameInputBody) continue;
      const std::string text = t[id];
      for (const char* word : {"Windows", "Recycle Bin", "WASAPI"})
        EXPECT_EQ(text.find(word), std::string::npos) << "language " << lang << " text " << id << ": " << text;
    }
  }
}

// The launcher names no other maker's games or stores anywhere, and the
// texts no page shows (left from pages this launcher does not have) name no
// other maker's products at all, in any language.
TEST(QuotedTexts, NoTextNamesOtherMakersProducts) {
  const int32_t languages[] = {kLanguageEnglish, kLanguageGerman, kLanguageFrench, kLanguageSpanish,
                               kLanguageItalian};
  const int unshown[] = {86, 110, 114, 581, 582, text::kOnlineDescription, 688, 690, 691};
  for (int32_t lang : languages) {
    const TextTable& t = StringTable(lang);
    for (size_t id = 0; id < t.size(); ++id) {
      if (!t[id]) continue;
      const std::string text = t[id];
      for (const char* word : {"Guitar Hero", "Guitar-Hero", "Rock Band", "Rock-Band", "Steam"})
        EXPECT_EQ(text.find(word), std::string::npos) << "language " << lang << " text " << id << ": " << text;
    }
    for (int id : unshown) {
      const std::string text = t[static_cast<size_t>(id)];
      for (const char* word : {"AMD", "NVIDIA", "FSR", "DLSS", "FidelityFX", "CAS", "GameInput"})
        EXPECT_EQ(text.find(word), std::string::npos) << "language " << lang << " text " << id << ": " << text;
    }
  }
}

// Texts shown as they are may hold a literal percent sign in prose; only real
// conversions count as placeholders.
TEST(QuotedTexts, LiteralPercentSignsAreNotPlaceholders) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"Ultra Quality 77 % of the screen's lines, Quality 67 %, Balanced 59 %.", {}},
      {"from 0 to 200 %, applied on top", {}},
      {"33 %. FSR 1", {}},
      {"%d %%", {"%d", "%%"}},
      {"%s GB (%.1f %%) %-4d", {"%s", "%.1f", "%%", "%-4d"}},
      {"ends with %", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Placeholders(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace launcher
