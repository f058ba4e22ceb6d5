// Picks the extra-text table of a language.
#include "extra_entries.h"
#include "launcher/strings.h"

namespace launcher {

const ExtraTextTable& ExtraTexts(int32_t language) {
  switch (language) {
    case kLanguageGerman: return kGermanExtraTexts;
    case kLanguageFrench: return kFrenchExtraTexts;
    case kLanguageSpanish: return kSpanishExtraTexts;
    case kLanguageItalian: return kItalianExtraTexts;
    default: return kEnglishExtraTexts;
  }
}

}  // namespace launcher
