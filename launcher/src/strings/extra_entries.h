// The built-in extra-text tables, one per language.
#pragma once
#include "launcher/binding_labels.h"

namespace launcher {

extern const ExtraTextTable kEnglishExtraTexts;
extern const ExtraTextTable kGermanExtraTexts;
extern const ExtraTextTable kFrenchExtraTexts;
extern const ExtraTextTable kSpanishExtraTexts;
extern const ExtraTextTable kItalianExtraTexts;

}  // namespace launcher
