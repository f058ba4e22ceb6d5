// The UI texts: one table of 818 UTF-8 texts per language, looked up by id.
// A missing entry of a language shows the English text. Tables are built
// once, never changed, and may be read from any thread.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace launcher {

inline constexpr int kUiTextCount = 824;
inline constexpr int32_t kLanguageEnglish = 1;
inline constexpr int32_t kLanguageGerman = 3;
inline constexpr int32_t kLanguageFrench = 4;
inline constexpr int32_t kLanguageSpanish = 5;
inline constexpr int32_t kLanguageItalian = 6;

using TextTable = std::array<const char*, kUiTextCount>;

struct LanguageRecord {
  int64_t id;
  const char* name;
};
// The five languages sorted by native name.
const std::array<LanguageRecord, 5>& LanguageList();
int32_t SystemUiLanguage();
int32_t UiLanguage(int32_t option_value);
const char* LanguageName(int32_t id);
// The completed table of a language (English for any other id).
const TextTable& StringTable(int32_t id);
// The built-in table of a language before completion (null entries missing).
const TextTable& BuiltInTable(int32_t id);

// Every character beyond ASCII of the five languages' texts and names,
// sorted, each once.
std::vector<uint32_t> TextCharacters();

// printf placeholders of a text in order ("%s", "%d", "%.1f", "%%", ...).
std::vector<std::string> Placeholders(const char* text);

// The byte limit a formatted text is cut to unless its place asks for another
// (a line of a notice, a message box, a status text).
inline constexpr size_t kDefaultTextBytes = 511;

// Formats a UI text (a printf format) with arguments, cut to max_bytes at a
// character boundary.
std::string FormatText(const char* format, size_t max_bytes, ...);

}  // namespace launcher
