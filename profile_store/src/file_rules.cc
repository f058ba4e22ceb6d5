#include "profile_store/file_rules.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

#include "fsv/file_write.h"
#include "fsv/utf.h"

namespace profile_store {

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

FileLock::FileLock(const std::filesystem::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  std::filesystem::path lock = path;
  lock += ".lock";
  fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) return;
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    ::close(fd_);
    fd_ = -1;
    return;
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string* error) {
  std::error_code ec;
  // Errors show in the write that follows.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  // The temporary file carries a name unique to this process and call, in the
  // target's folder, so two launchers writing at once never share it.
  fsv::WriteResult written = fsv::WriteFileWhole(path, bytes);
  if (error) *error = std::move(written.error);
  return written.ok;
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

}  // namespace profile_store
