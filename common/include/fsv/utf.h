// UTF-8 <-> UTF-16 conversion and character-safe cutting of UTF-8 text.
// UTF-16 is used only where a file format or a limit counts UTF-16 units.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace fsv {

// Invalid UTF-8 sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// The longest prefix of `text` of at most `max_bytes` bytes that does not end
// inside a multi-byte character.
std::string_view Utf8Prefix(std::string_view text, size_t max_bytes);
// Number of code points (invalid bytes count one each).
size_t Utf8CodePoints(std::string_view text);
// The prefix holding at most `max_points` code points.
std::string_view Utf8PrefixCodePoints(std::string_view text, size_t max_points);

// ASCII lower-casing that never hands a negative char to <cctype>.
char AsciiLower(char c);
std::string AsciiLower(std::string_view text);
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);

}  // namespace fsv
