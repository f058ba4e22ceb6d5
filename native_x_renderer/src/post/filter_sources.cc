/*
 * Loads filter source files from a configurable folder and extracts number tables from the C
 * arrays in them. ReadFilterTable reads the text through ReadFilterSource and hands it to
 * ParseNumberArray, which finds the array's opening brace with FindInitialiser and then reads
 * literals up to the matching brace. The parser reports its reason in a string, and the two
 * reading functions log the failure and return nothing. The folder is worked out from the setting
 * again on each call.
 */
#include "post/filter_sources.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "fsv/file_write.h"
#include "rex/cvar_var.h"
#include "rex/filesystem.h"
#include "rex/logging.h"

namespace native_x_renderer {

namespace {

rex::cvar::Var<std::string> filter_sources(
    "native_x_renderer_filter_sources", "RizoreZAzazided",
    "Folder of the published filter sources the renderer compiles at startup, relative to the game's executable: "
    "ffx_a.h, ffx_fsr1.h and ffx_cas.h (AMD FSR 1 and CAS), NIS_Scaler.h and NIS_Config.h (NVIDIA Image Scaling), "
    "SMAA.hlsl, AreaTex.h and SearchTex.h (SMAA). They are not shipped with the program; a filter whose files are "
    "missing is not available (bilinear scaling instead of FSR 1, CAS or NIS; no antialiasing instead of SMAA; "
    "FXAA needs nothing)",
    std::string("filters"));

constexpr uint64_t kMaxSourceBytes = uint64_t{16} << 20;

// The cast matters: passing a negative char to isalnum is undefined behaviour.
bool IsIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The position just after the identifier `name` standing alone in `text` at
// or after `from`, skipping comments; npos when it is not there.
size_t FindIdentifier(std::string_view text, std::string_view name, size_t from) {
  // The start must lie outside a comment, since a comment is recognised by its opening marks. Near
  // the end of the text, compare shortens its range, so looking two characters ahead cannot run
  // past it.
  size_t i = from;
  while (i < text.size()) {
    if (text.compare(i, 2, "//") == 0) {
      i = text.find('\n', i);
      if (i == std::string_view::npos) return i;
      continue;
    }
    if (text.compare(i, 2, "/*") == 0) {
      i = text.find("*/", i + 2);
      if (i == std::string_view::npos) return i;
      i += 2;
      continue;
    }
    // Both neighbours must be non-identifier characters, so a search for "coef" does not stop
    // inside "coef_scale" or "my_coef".
    if (text.compare(i, name.size(), name) == 0 && (i == 0 || !IsIdentifierChar(text[i - 1])) &&
        (i + name.size() == text.size() || !IsIdentifierChar(text[i + name.size()])))
      return i + name.size();
    ++i;
  }
  return std::string_view::npos;
}

size_t SkipSpaces(std::string_view text, size_t i) {
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

// The opening brace of the definition "name [dims] = {" (the first
// occurrence that is one); npos when there is none.
size_t FindInitialiser(std::string_view text, std::string_view name) {
  // A mention without an initialiser, such as a use in an expression, fails the tests below and
  // the search resumes just after it.
  for (size_t i = FindIdentifier(text, name, 0); i != std::string_view::npos;
       i = FindIdentifier(text, name, i)) {
    size_t j = SkipSpaces(text, i);
    // Dimensions are skipped unread, so "[64][8]", "[]" and a named size all work. Apart from
    // them, just whitespace may stand between the name, the equals sign and the brace.
    while (j < text.size() && text[j] == '[') {
      const size_t close = text.find(']', j);
      if (close == std::string_view::npos) return close;
      j = SkipSpaces(text, close + 1);
    }
    if (j < text.size() && text[j] == '=') {
      j = SkipSpaces(text, j + 1);
      if (j < text.size() && text[j] == '{') return j;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::filesystem::path FilterSourcesFolder() {
  std::filesystem::path folder = rex::to_path(filter_sources.get());
  // An absolute path in the setting is used as it is.
  if (folder.is_relative()) folder = rex::filesystem::GetExecutableFolder() / folder;
  return folder;
}

std::optional<std::string> ReadFilterSource(std::string_view file_name) {
  const std::filesystem::path path = FilterSourcesFolder() / std::string(file_name);
  std::string reason;
  std::string text;
  if (fsv::ReadFileWhole(path, text, kMaxSourceBytes, &reason)) return text;
  CORE_LOG_ERROR("[native_x_renderer] filter sources: {}: {}", rex::path_to_utf8(path), reason);
  return std::nullopt;
}

// On failure, out may hold the values read so far, so use it only after a true result.
bool ParseNumberArray(std::string_view text, std::string_view name, size_t count, std::vector<double>& out,
                      std::string& error) {
  out.clear();
  const size_t open = FindInitialiser(text, name);
  if (open == std::string_view::npos) {
    error = "no array " + std::string(name) + " = { ... }";
    return false;
  }
  int depth = 0;
  // Starts on the opening brace itself, which raises depth to 1. Text that runs out before the
  // matching brace leaves depth above zero and is reported after the loop.
  for (size_t i = open; i < text.size();) {
    const char c = text[i];
    if (text.compare(i, 2, "//") == 0) {
      i = text.find('\n', i);
      if (i == std::string_view::npos) break;
      continue;
    }
    if (text.compare(i, 2, "/*") == 0) {
      i = text.find("*/", i + 2);
      if (i == std::string_view::npos) break;
      i += 2;
      continue;
    }
    if (c == '{') {
      ++depth;
      ++i;
      continue;
    }
    if (c == '}') {
      ++i;
      // The brace that matches the first one ends the array, and the text after it is not read.
      if (--depth == 0) break;
      continue;
    }
    if (c == ',' || std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    // A literal: up to the next separator.
    size_t end = i;
    while (end < text.size() && text[end] != ',' && text[end] != '}' && text[end] != '{' &&
           !std::isspace(static_cast<unsigned char>(text[end])) && text.compare(end, 2, "//") != 0 &&
           text.compare(end, 2, "/*") != 0)
      ++end;
    std::string token(text.substr(i, end - i));
    // Decided before suffixes are stripped, because F is a digit in hexadecimal: "0xFFu" loses the
    // u and gives 255, while "1.5f" loses the f and gives 1.5.
    const bool hex = token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X');
    while (!token.empty() && (token.back() == 'u' || token.back() == 'U' || token.back() == 'l' ||
                              token.back() == 'L' || (!hex && (token.back() == 'f' || token.back() == 'F'))))
      token.pop_back();
    char* stop = nullptr;
    // strtod and strtoull set errno on a range error but do not clear it on success, so an old
    // value would look like a failure.
    errno = 0;
    const double value = hex ? double(std::strtoull(token.c_str(), &stop, 16)) : std::strtod(token.c_str(), &stop);
    // The conversion must use up the whole token, so an expression such as "1+2" or a macro name
    // is refused instead of being read in part.
    if (token.empty() || stop != token.c_str() + token.size() || errno == ERANGE) {
      error = "not a number in " + std::string(name) + ": " + std::string(text.substr(i, end - i));
      return false;
    }
    // Checked before the push, so out never grows past count, however long the array is.
    if (out.size() == count) {
      error = std::string(name) + " holds more than " + std::to_string(count) + " values";
      return false;
    }
    out.push_back(value);
    i = end;
  }
  // Comes before the count check so that a truncated file is reported as unclosed, not as having
  // too few values.
  if (depth != 0) {
    error = std::string(name) + " is not closed";
    return false;
  }
  if (out.size() != count) {
    error = std::string(name) + " holds " + std::to_string(out.size()) + " values, not " + std::to_string(count);
    return false;
  }
  return true;
}

std::optional<std::vector<double>> ReadFilterTable(std::string_view file_name, std::string_view name, size_t count) {
  std::optional<std::string> text = ReadFilterSource(file_name);
  // ReadFilterSource has already logged the reason, so no second line is written.
  if (!text) return std::nullopt;
  std::vector<double> values;
  std::string error;
  if (!ParseNumberArray(*text, name, count, values, error)) {
    CORE_LOG_ERROR("[native_x_renderer] filter sources: {}: {}", rex::path_to_utf8(FilterSourcesFolder() / std::string(file_name)),
                   error);
    return std::nullopt;
  }
  return values;
}

}  // namespace native_x_renderer
