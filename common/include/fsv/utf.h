// UTF-8 <-> UTF-16 conversion and character-safe cutting of UTF-8 text.
// UTF-16 is used only where a file format or a limit counts UTF-16 units.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace fsv {

// The well-formed UTF-8 sequence at text[i] (i < text.size()): its code point
// and its length in bytes. The length is 0 when the bytes there start none: a
// stray continuation byte, an overlong form, a surrogate, a value beyond
// U+10FFFF, or a sequence cut short. Every reader of UTF-8 decodes with this.
struct Utf8Char {
  char32_t code_point = 0;
  size_t length = 0;
};
Utf8Char DecodeUtf8(std::string_view text, size_t i);
// Appends the UTF-8 form of a code point; a surrogate or a value beyond
// U+10FFFF becomes U+FFFD.
void AppendUtf8(std::string& out, char32_t code_point);

// Each byte that starts no well-formed sequence becomes one U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// The longest prefix of `text` of at most `max_bytes` bytes that does not end
// inside a multi-byte character.
std::string_view Utf8Prefix(std::string_view text, size_t max_bytes);
// Number of code points (each byte that starts no well-formed sequence counts
// one, as it becomes one U+FFFD).
size_t Utf8CodePoints(std::string_view text);
// The prefix holding at most `max_points` code points, counted as above.
std::string_view Utf8PrefixCodePoints(std::string_view text, size_t max_points);

// ASCII lower-casing that never hands a negative char to <cctype>.
char AsciiLower(char c);
std::string AsciiLower(std::string_view text);
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);

}  // namespace fsv
