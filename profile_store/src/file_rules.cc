#include "profile_store/file_rules.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>

#include "fsv/file_write.h"
#include "fsv/utf.h"
#include "profile_store/clock.h"

namespace profile_store {
namespace {

std::string SystemText(int error) { return std::strerror(error); }

}  // namespace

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

ReadState ReadTomlFileChecked(const std::filesystem::path& path, toml::table& out, std::string* reason) {
  out = toml::table{};
  std::string bytes, why;
  if (!fsv::ReadFileWhole(path, bytes, kStoreFileLimit, &why)) {
    if (why == "not found") return ReadState::kMissing;
    if (reason) *reason = std::move(why);
    return ReadState::kUnreadable;
  }
  try {
    out = toml::parse(bytes, path.string());
    return ReadState::kRead;
  } catch (const toml::parse_error& e) {
    if (reason) {
      *reason = "is not valid TOML (line " + std::to_string(e.source().begin.line) + ": " +
                std::string(e.description()) + ")";
    }
    return ReadState::kUnreadable;
  }
}

std::optional<toml::table> ReadTomlFile(const std::filesystem::path& path) {
  toml::table table;
  if (ReadTomlFileChecked(path, table) != ReadState::kRead) return std::nullopt;
  return table;
}

bool SetAsideUnreadable(const std::filesystem::path& path, std::filesystem::path& aside, std::string* error) {
  const std::string base = path.string() + ".unreadable-" + std::to_string(NowUnixSeconds());
  for (int n = 1; n < 1000; ++n) {
    const std::filesystem::path candidate = n == 1 ? std::filesystem::path(base)
                                                   : std::filesystem::path(base + "-" + std::to_string(n));
    // A second name for the same file, made only where nothing stands: the
    // file keeps its own name until a whole new one replaces it, so a kill
    // or a failed write in between leaves it where it was.
    if (::link(path.c_str(), candidate.c_str()) == 0) {
      aside = candidate;
      return true;
    }
    if (errno == EEXIST) continue;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) {
      if (error) *error = "cannot keep " + path.string() + " aside: " + SystemText(errno);
      return false;
    }
    // A file system without second names: the file moves, never over another.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
      aside = candidate;
      return true;
    }
    if (errno == EEXIST) continue;
    if (error) *error = "cannot keep " + path.string() + " aside: " + SystemText(errno);
    return false;
  }
  if (error) *error = "cannot keep " + path.string() + " aside: every name for it is taken";
  return false;
}

void TakeBackSetAside(const std::filesystem::path& path, const std::filesystem::path& aside) {
  if (aside.empty()) return;
  struct stat at_path {}, at_aside {};
  if (::lstat(aside.c_str(), &at_aside) != 0) return;
  if (::lstat(path.c_str(), &at_path) == 0) {
    // Still the same file under both names: the second name goes.
    if (at_path.st_dev == at_aside.st_dev && at_path.st_ino == at_aside.st_ino) ::unlink(aside.c_str());
    return;
  }
  if (errno == ENOENT) ::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
}

namespace {

constexpr std::chrono::milliseconds kLockWait{2000};
std::atomic<int64_t> g_lock_wait_ms{0};

}  // namespace

std::chrono::milliseconds LockWait() {
  const int64_t set = g_lock_wait_ms.load();
  return set > 0 ? std::chrono::milliseconds(set) : kLockWait;
}

void SetLockWaitForTesting(std::chrono::milliseconds wait) { g_lock_wait_ms.store(wait.count()); }

FileLock::FileLock(const std::filesystem::path& base, const std::filesystem::path& relative) {
  std::error_code ec;
  std::filesystem::create_directories(base, ec);  // a failure shows in the open below
  const std::filesystem::path lock_path = (base / relative).concat(".lock");
  std::string below;
  std::filesystem::path shown = base;
  for (const std::filesystem::path& part : relative.parent_path()) {
    shown /= part;
    const std::string name = part.string();
    if (name.empty() || name == "." || name == "..") {
      error_ = shown.string() + ": not a folder of the store";
      return;
    }
    below += name + "/";
  }
  below += relative.filename().string() + ".lock";
  // Every folder below the base is opened (made when missing) without
  // following a link, and so is the lock itself, without waiting on a named
  // pipe there.
  const fsv::FolderBelow at = fsv::OpenFolderBelow(base, below, /*make_missing=*/true);
  if (!at) {
    const std::filesystem::path stopped = at.stopped.empty() ? base : base / at.stopped;
    error_ = stopped.string() + ": " +
             (at.error == ELOOP ? std::string("is a link, which is not followed") : SystemText(at.error));
    return;
  }
  const int fd = ::openat(at.folder.get(), at.name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  const int open_error = errno;
  if (fd < 0) {
    error_ = lock_path.string() + ": " +
             (open_error == ELOOP ? std::string("is a link, which is not followed") : SystemText(open_error));
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error_ = lock_path.string() + ": is not a regular file";
    ::close(fd);
    return;
  }
  // A bounded wait: a holder that hangs (or was stopped) must not freeze the
  // caller. The lock is tried every millisecond or two, so that among
  // several waiters none keeps missing the moments it is free.
  const auto wait = LockWait();
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::chrono::milliseconds pause{1};
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      error_ = lock_path.string() + ": " + SystemText(errno);
      ::close(fd);
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::chrono::milliseconds(2);
  }
  ::close(fd);
  busy_ = true;
  char waited[32];
  std::snprintf(waited, sizeof waited, "%.1f s", static_cast<double>(wait.count()) / 1000.0);
  error_ = lock_path.string() + " is held by another program, which did not let it go within " + waited +
           " (it may have stopped answering)";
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
  std::string out;
  size_t points = 0;
  for (size_t i = 0; i < text.size() && points < n; ++points) {
    const fsv::Utf8Char c = fsv::DecodeUtf8(text, i);
    if (c.length == 0) {
      fsv::AppendUtf8(out, 0xFFFD);  // as every reader shows it
      ++i;
    } else {
      out.append(text.substr(i, c.length));
      i += c.length;
    }
  }
  return out;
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
