#include "profile_store/file_rules.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

#include "fsv/file_write.h"
#include "fsv/utf.h"

namespace launcher::profile_store {

bool ReadFileBytes(const std::filesystem::path& path, std::string& out) {
  out.clear();
  std::error_code ec;
  // A folder in the file's place is no file (reading one would throw).
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  try {
    return fsv::ReadFileWhole(path, out);
  } catch (const std::exception&) {
    out.clear();
    return false;
  }
}

std::optional<toml::table> ReadTomlFile(const std::filesystem::path& path) {
  std::string bytes;
  if (!ReadFileBytes(path, bytes)) return std::nullopt;
  try {
    return toml::parse(bytes, path.string());
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

namespace {

// Length of the well-formed UTF-8 sequence at text[i], or 0 when the bytes
// there are not one (stray continuation, overlong form, surrogate, beyond
// U+10FFFF, cut short).
size_t Utf8SequenceLength(std::string_view text, size_t i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  size_t n;
  uint32_t cp;
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) n = 2, cp = b0 & 0x1F;
  else if (b0 >= 0xE0 && b0 <= 0xEF) n = 3, cp = b0 & 0x0F;
  else if (b0 >= 0xF0 && b0 <= 0xF4) n = 4, cp = b0 & 0x07;
  else return 0;
  if (i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  return n;
}

}  // namespace

std::string TomlString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // TOML files are UTF-8: a byte that starts no valid sequence (a path
      // that is not UTF-8) becomes U+FFFD, or no reader could open the file.
      const size_t n = Utf8SequenceLength(text, i);
      if (n == 0) {
        out += "\xEF\xBF\xBD";
        i += 1;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0D: out += "\\r"; break;
      case 0x22: out += "\\\""; break;
      case 0x5C: out += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof(buf), "\\u%04X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  // Errors show in the write that follows.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  // The temporary file carries a name unique to this process and call, in the
  // target's folder, so two launchers writing at once never share it.
  return static_cast<bool>(fsv::WriteFileWhole(path, bytes));
}

std::string Utf8FromWide(std::u16string_view text) { return fsv::Utf16ToUtf8(text); }
std::u16string WideFromUtf8(std::string_view text) { return fsv::Utf8ToUtf16(text); }

std::string Trim(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t b = 0, e = text.size();
  while (b < e && blank(text[b])) ++b;
  while (e > b && blank(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

std::string CutToCodePoints(std::string_view text, size_t n) {
  size_t starts = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80 || c > 0xBF) {
      if (starts == n) return std::string(text.substr(0, i));
      ++starts;
    }
  }
  return std::string(text);
}

namespace {
template <typename Char>
bool IsTitleName(std::basic_string_view<Char> name) {
  if (name.size() != 8) return false;
  for (Char c : name) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    if (!hex) return false;
  }
  return true;
}
}  // namespace

bool IsTitleFolderName(std::string_view name) { return IsTitleName(name); }
bool IsTitleFolderName(std::u16string_view name) { return IsTitleName(name); }

std::string TitleHex(uint32_t title) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%08X", title);
  return buf;
}

std::optional<int64_t> IntegerValue(const toml::node* node) {
  if (!node) return std::nullopt;
  if (auto i = node->as_integer()) return i->get();
  if (auto b = node->as_boolean()) return b->get() ? 1 : 0;
  if (auto f = node->as_floating_point()) {
    const double d = f->get();
    if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
    // A huge whole value is clamped: converting it unchecked is undefined.
    if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

int64_t IntegerOr(const toml::table& table, std::string_view key, int64_t fallback) {
  return IntegerValue(table.get(key)).value_or(fallback);
}

std::string StringOr(const toml::table& table, std::string_view key, std::string_view fallback) {
  if (const toml::node* n = table.get(key)) {
    if (auto s = n->as_string()) return s->get();
  }
  return std::string(fallback);
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return r;
}

int32_t ClampToInt32(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

}  // namespace launcher::profile_store
