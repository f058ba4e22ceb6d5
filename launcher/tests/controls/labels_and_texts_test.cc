// The binding label sets and the extra texts in the five languages.
#include <gtest/gtest.h>

#include <string>

#include "launcher/binding_labels.h"
#include "launcher/strings.h"

namespace launcher {
namespace {

// Both tests walk this list, so a language missing from it goes unchecked. English is in it too
// and is then compared with itself, which is why the checks for a differing text skip it.
constexpr int32_t kLanguages[] = {kLanguageEnglish, kLanguageGerman, kLanguageFrench, kLanguageSpanish,
                                  kLanguageItalian};

// English is the reference: each set must match it row by row in input, colour and in whether a
// hint and a glyph exist, while the wording may differ.
TEST(BindingLabels, EveryLanguageHasTheSameRowsTranslated) {
  using Getter = const BindingLabelSet& (*)(int32_t);
  const Getter sets[] = {KeyboardBindingLabels, GuitarBindingLabels, ControllerBindingLabels};
  for (Getter get : sets) {
    const BindingLabelSet& en = get(kLanguageEnglish);
    for (int32_t lang : kLanguages) {
      const BindingLabelSet& set = get(lang);
      for (size_t g = 0; g < 3; ++g) {
        // This has to stop the test on a mismatch, because the loop below indexes the English rows
        // by the other set's size.
        ASSERT_EQ(set[g].labels.size(), en[g].labels.size()) << lang << " group " << g;
        // The title "Menus" is exempt because a translation may use the very same word.
        if (lang != kLanguageEnglish && std::string(en[g].title) != "Menus") {
          EXPECT_STRNE(set[g].title, en[g].title) << lang << " group " << g;
        }
        for (size_t i = 0; i < set[g].labels.size(); ++i) {
          const BindingLabel& a = set[g].labels[i];
          const BindingLabel& b = en[g].labels[i];
          EXPECT_EQ(a.input, b.input);
          EXPECT_EQ(a.colour, b.colour);
          EXPECT_EQ(a.hint == nullptr, b.hint == nullptr) << lang << " " << b.label;
          EXPECT_EQ(a.glyph[0] == 0, b.glyph[0] == 0);
          // These two names must stay as they are in every language.
          if (std::string(b.label) == "Flarecharge" || std::string(b.label) == "Start") {
            EXPECT_STREQ(a.label, b.label) << lang;
          }
        }
      }
    }
  }
  // The whammy key-cap is translated; the others are not.
  EXPECT_STREQ(KeyboardBindingLabels(kLanguageSpanish)[1].labels[0].glyph, "TR\xC3\x89M");
  EXPECT_STREQ(KeyboardBindingLabels(kLanguageFrench)[1].labels[0].glyph, "VIBR");
  EXPECT_STREQ(KeyboardBindingLabels(kLanguageGerman)[1].labels[0].glyph, "WHAM");
  // Any other id gives English, and the same object each time.
  EXPECT_EQ(&GuitarBindingLabels(0), &GuitarBindingLabels(kLanguageEnglish));
  // Comparing addresses shows that an unknown id returns the English set itself and not a copy of
  // it.
  EXPECT_EQ(&GuitarBindingLabels(2), &GuitarBindingLabels(kLanguageEnglish));
  EXPECT_NE(&GuitarBindingLabels(kLanguageGerman), &GuitarBindingLabels(kLanguageEnglish));
}

TEST(ExtraTexts, EveryLanguageFillsTheSameSlots) {
  const ExtraTextTable& en = ExtraTexts(kLanguageEnglish);
  // The index steps by two from the block's first slot, so 2 * 4 is the entry numbered 4, counted
  // from 0.
  EXPECT_STREQ(en[extra::kToggleLabel + 2 * 4], "Whammy sound effect");
  EXPECT_STREQ(en[extra::kSteppedChoice + 2 * 3], "Original");
  EXPECT_STREQ(en[extra::kStrumOnFretLabel], "Strum when a fret is pressed");
  for (int32_t lang : kLanguages) {
    const ExtraTextTable& t = ExtraTexts(lang);
    for (int i = 0; i < kExtraTextCount; ++i) {
      // The null check must stop the test, since the next lines read the text's first character.
      ASSERT_NE(t[static_cast<size_t>(i)], nullptr) << lang << " slot " << i;
      EXPECT_EQ(t[static_cast<size_t>(i)][0] == 0, en[static_cast<size_t>(i)][0] == 0) << lang << " slot " << i;
      // Shown as they are: no conversion may sneak into a translation.
      EXPECT_EQ(Placeholders(t[static_cast<size_t>(i)]), Placeholders(en[static_cast<size_t>(i)]))
          << lang << " slot " << i;
      // Only slots 16 to 22 must differ from English; elsewhere an identical text is accepted.
      if (lang != kLanguageEnglish && i >= 16 && i <= 22) {
        EXPECT_STRNE(t[static_cast<size_t>(i)], en[static_cast<size_t>(i)]) << lang << " slot " << i;
      }
    }
  }
  EXPECT_EQ(&ExtraTexts(7), &ExtraTexts(kLanguageEnglish));
}

}  // namespace
}  // namespace launcher
