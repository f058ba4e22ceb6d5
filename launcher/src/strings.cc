/*
 * Supplies the launcher's texts in five languages as tables indexed by text id. The entry lists
 * are first turned into raw tables that may have null gaps; the completed tables are copies whose
 * gaps are filled from English. Both kinds live in function-local statics, so they are built on
 * first use and references to them stay valid while the program runs. A stored language choice
 * goes through UiLanguage, which turns unknown values into the system's language, while a table
 * lookup with an unknown id gives English. The other functions work on the texts themselves:
 * collecting their non-ASCII characters, listing their printf conversions and formatting them
 * within a byte limit.
 */
#include "launcher/strings.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <set>

#include "fsv/utf.h"
#include "launcher/options.h"
#include "strings/text_entries.h"

namespace launcher {
namespace {

// Ids outside the table are ignored, a repeated id keeps its last text, and an id without an entry
// stays null.
TextTable Build(const TextEntry* entries, size_t count) {
  TextTable t{};
  for (size_t i = 0; i < count; ++i)
    if (entries[i].id >= 0 && entries[i].id < kUiTextCount) t[static_cast<size_t>(entries[i].id)] = entries[i].text;
  return t;
}

const TextTable& BuiltIn(int32_t id) {
  static const TextTable en = Build(kEnglishTexts, kEnglishTextCount);
  static const TextTable de = Build(kGermanTexts, kGermanTextCount);
  static const TextTable fr = Build(kFrenchTexts, kFrenchTextCount);
  static const TextTable es = Build(kSpanishTexts, kSpanishTextCount);
  static const TextTable it = Build(kItalianTexts, kItalianTextCount);
  switch (id) {
    case kLanguageGerman: return de;
    case kLanguageFrench: return fr;
    case kLanguageSpanish: return es;
    case kLanguageItalian: return it;
    default: return en;
  }
}

// Works on a copy, so the raw table keeps its gaps. The empty string covers ids that English lacks
// too, which means the result holds no null pointers.
TextTable Completed(int32_t id) {
  TextTable t = BuiltIn(id);
  const TextTable& en = BuiltIn(kLanguageEnglish);
  for (int i = 0; i < kUiTextCount; ++i)
    if (!t[static_cast<size_t>(i)]) t[static_cast<size_t>(i)] = en[static_cast<size_t>(i)] ? en[static_cast<size_t>(i)] : "";
  return t;
}

}  // namespace

const std::array<LanguageRecord, 5>& LanguageList() {
  // Sorted by displayed name, so the ids are not in order and are no index into the list. The
  // split literal in "Français" is needed because "a" is a hex digit and would otherwise be read
  // as part of the \xA7 escape.
  static const std::array<LanguageRecord, 5> list = {{{3, "Deutsch"},
                                                      {1, "English"},
                                                      {5, "Espa\xC3\xB1ol"},
                                                      {4, "Fran\xC3\xA7" "ais"},
                                                      {6, "Italiano"}}};
  return list;
}

int32_t SystemUiLanguage() {
  // The low ten bits of a Windows language id are the primary language, so regional variants fall
  // together: 0x0C07, Austrian German, gives 0x07.
  switch (UserPrimaryLanguage() & 0x3FF) {
    case 0x07: return kLanguageGerman;
    case 0x0A: return kLanguageSpanish;
    case 0x0C: return kLanguageFrench;
    case 0x10: return kLanguageItalian;
    default: return kLanguageEnglish;
  }
}

// Accepts exactly the ids in LanguageList; a language added there must be added here as well.
int32_t UiLanguage(int32_t v) {
  if (v == 1 || v == 3 || v == 4 || v == 5 || v == 6) return v;
  return SystemUiLanguage();
}

const char* LanguageName(int32_t id) {
  for (const auto& r : LanguageList())
    if (r.id == id) return r.name;
  return "English";
}

const TextTable& StringTable(int32_t id) {
  static const TextTable en = Completed(kLanguageEnglish);
  static const TextTable de = Completed(kLanguageGerman);
  static const TextTable fr = Completed(kLanguageFrench);
  static const TextTable es = Completed(kLanguageSpanish);
  static const TextTable it = Completed(kLanguageItalian);
  switch (id) {
    case kLanguageGerman: return de;
    case kLanguageFrench: return fr;
    case kLanguageSpanish: return es;
    case kLanguageItalian: return it;
    default: return en;
  }
}

// Unlike StringTable, this shows which texts a language lacks: they are null.
const TextTable& BuiltInTable(int32_t id) { return BuiltIn(id); }

// The set removes duplicates and gives ascending order. Raw tables are enough, since English is
// walked too and covers the fallbacks.
std::vector<uint32_t> TextCharacters() {
  std::set<uint32_t> found;
  const auto add = [&](const char* text) {
    if (!text) return;
    const std::string_view view(text);
    // Most texts are ASCII through: only the others are decoded.
    if (std::all_of(view.begin(), view.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return;
    // Goes by UTF-16 units, so a character above U+FFFF would be entered as its two surrogates.
    for (const char16_t c : fsv::Utf8ToUtf16(view))
      if (c > 0x7E) found.insert(c);
  };
  for (const LanguageRecord& language : LanguageList()) {
    add(language.name);
    for (const char* text : BuiltIn(static_cast<int32_t>(language.id))) add(text);
  }
  return {found.begin(), found.end()};
}

// Returns the conversions in text order, with "%%" as an item of its own: "%d of %s, 50%%" gives
// "%d", "%s" and "%%".
std::vector<std::string> Placeholders(const char* text) {
  std::vector<std::string> out;
  if (!text) return out;
  for (const char* p = text; *p; ++p) {
    if (*p != '%') continue;
    const char* start = p++;
    if (*p == '%') {
      out.emplace_back("%%");
      continue;
    }
    // A percent sign that does not start a conversion ("77 % of the lines",
    // "200 %, applied") is a literal one in a text shown as it is. The space
    // flag is not taken: no UI text uses it, and "% of" is prose.
    while (*p && std::string_view("-+#0123456789.*hlLqjzt").find(*p) != std::string_view::npos) ++p;
    if (!*p) break;
    if (std::string_view("diouxXeEfFgGaAcspn").find(*p) == std::string_view::npos) {
      // Going back matters when the skipped part runs into another percent sign: in "%-5%d" the
      // scan stops at the second "%", and restarting after the first still finds "%d".
      p = start;  // go on scanning after the lone '%'
      continue;
    }
    out.emplace_back(start, static_cast<size_t>(p - start + 1));
  }
  return out;
}

std::string FormatText(const char* format, size_t max_bytes, ...) {
  va_list args;
  va_start(args, max_bytes);
  va_list copy;
  // The measuring call uses up its argument list, so it gets a copy and `args` stays fresh for the
  // second call.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    // One byte more for the terminator that vsnprintf writes; the resize after the call removes it
    // again. An error or an empty result skips this and leaves `out` empty.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
  }
  va_end(args);
  return std::string(fsv::Utf8Prefix(out, max_bytes));
}

}  // namespace launcher
