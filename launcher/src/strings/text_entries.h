// The built-in UI text tables, one list of (id, text) per language.
#pragma once
#include <cstddef>

namespace launcher {

struct TextEntry {
  int id;
  const char* text;
};

extern const TextEntry kEnglishTexts[];
extern const size_t kEnglishTextCount;
extern const TextEntry kGermanTexts[];
extern const size_t kGermanTextCount;
extern const TextEntry kFrenchTexts[];
extern const size_t kFrenchTextCount;
extern const TextEntry kSpanishTexts[];
extern const size_t kSpanishTextCount;
extern const TextEntry kItalianTexts[];
extern const size_t kItalianTextCount;

}  // namespace launcher
