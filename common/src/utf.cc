/*
 * Converts between UTF-8 and UTF-16, measures and cuts UTF-8 text, and folds ASCII case.
 * DecodeUtf8 is strict and reports an ill-formed start as length 0; Next turns that into U+FFFD
 * and a step of one byte. Conversion from UTF-8, counting and cutting by code points all go
 * through Next, so they agree on where characters lie.
 */
#include "fsv/utf.h"

#include <cstdint>

namespace fsv {
namespace {

// One code point at text[i], advancing i: a byte that starts no well-formed
// sequence is U+FFFD and one byte long.
char32_t Next(std::string_view text, size_t& i) {
  const Utf8Char c = DecodeUtf8(text, i);
  if (c.length == 0) {
    ++i;
    return 0xFFFD;
  }
  i += c.length;
  return c.code_point;
}

}  // namespace

// `i` must be below text.size(), as the first byte is read unchecked. For E2 82 AC, cp goes from 2
// to 0x82 to 0x20AC, with length 3.
Utf8Char DecodeUtf8(std::string_view text, size_t i) {
  const auto b0 = static_cast<uint8_t>(text[i]);
  if (b0 < 0x80) return {b0, 1};
  size_t n;
  char32_t cp;
  // C0, C1 and F5-FF never start a sequence: they could only give overlong
  // forms or values beyond U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, cp = b0 & 0x07;
  } else {
    return {};
  }
  // Keeps the loop below inside the text when a sequence is cut short at its end.
  if (n > text.size() - i) return {};
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<uint8_t>(text[i + k]);
    if ((b & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms: E0 80 AF would give 0x2F, which fits in one byte. Two-byte forms need
  // no test here because C0 and C1 were refused above.
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF) return {};
  if (cp >= 0xD800 && cp <= 0xDFFF) return {};
  return {cp, n};
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Enough for any input, since no sequence yields more UTF-16 units than it has bytes.
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp = Next(text, i);
    if (cp >= 0x10000) {
      // U+1F3B8 leaves 0xF3B8; its upper bits 0x3C give D83C and its low ten bits 0x3B8 give DFB8.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A surrogate without its partner becomes U+FFFD, and the unit after it is still read on its
      // own.
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::string_view Utf8Prefix(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[end] is the first byte left out. With C3 A9 and a limit of 1 it is A9, so the cut moves
  // back to 0 and the result is empty.
  size_t end = max_bytes;
  // Step back over continuation bytes so the cut falls on a character start.
  while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

size_t Utf8CodePoints(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    Next(text, i);
    ++n;
  }
  return n;
}

std::string_view Utf8PrefixCodePoints(std::string_view text, size_t max_points) {
  size_t i = 0;
  for (size_t n = 0; n < max_points && i < text.size(); ++n) Next(text, i);
  return text.substr(0, i);
}

char AsciiLower(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  // Bytes from 0x80 up pass unchanged, so multi-byte UTF-8 characters survive lowering.
  return (u >= 'A' && u <= 'Z') ? static_cast<char>(u + 32) : c;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

}  // namespace fsv
