#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fsv/bar_list.h"
#include "fsv/crc32.h"
#include "fsv/endian.h"
#include "fsv/file_write.h"
#include "fsv/utf.h"
#include "fsv/xxh3.h"
#include "fsv_test/killed_writer.h"
#include "fsv_test/temp_folder.h"

namespace {

TEST(Crc32, MatchesZlibAndRawForm) {
  struct Case {
    std::string data;
  } cases[] = {{""}, {"a"}, {"123456789"}, {std::string(100000, 'x')}};
  for (const auto& c : cases) {
    uLong z = crc32(0, reinterpret_cast<const Bytef*>(c.data.data()), c.data.size());
    EXPECT_EQ(fsv::Crc32(c.data), z) << c.data.size();
    EXPECT_EQ(fsv::Crc32Raw(c.data.data(), c.data.size()), ~static_cast<uint32_t>(z));
  }
  // Check value of the standard test vector.
  EXPECT_EQ(fsv::Crc32(std::string_view("123456789")), 0xCBF43926u);
  EXPECT_EQ(fsv::NameKey("ABC"), fsv::NameKey("abc"));
  // Running values chain, and an empty piece leaves one unchanged.
  const std::string_view text = "The quick brown fox jumps over the lazy dog";
  const uint32_t whole = fsv::Crc32(text);
  EXPECT_EQ(whole, 0x414FA339u);
  for (size_t cut : {size_t{0}, size_t{1}, size_t{20}, text.size()})
    EXPECT_EQ(fsv::Crc32(text.substr(cut), fsv::Crc32(text.substr(0, cut))), whole) << cut;
  EXPECT_EQ(fsv::Crc32(nullptr, 0, 0x12345678u), 0x12345678u);
}

TEST(Utf, RoundTripsAndCutsOnCharacters) {
  std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x94 \xF0\x9F\x8E\xB8";
  EXPECT_EQ(fsv::Utf16ToUtf8(fsv::Utf8ToUtf16(text)), text);
  EXPECT_EQ(fsv::Utf8ToUtf16("\xF0\x9F\x8E\xB8").size(), 2u);
  struct Case {
    size_t limit;
    size_t expect;
  } cases[] = {{0, 0}, {2, 2}, {3, 2}, {4, 4}, {5, 4}, {6, 6}, {100, text.size()}};
  for (const auto& c : cases) EXPECT_EQ(fsv::Utf8Prefix(text, c.limit).size(), c.expect) << c.limit;
  EXPECT_EQ(fsv::Utf8CodePoints(text), 9u);
  EXPECT_EQ(fsv::Utf8ToUtf16("\xFF"), std::u16string(1, u'\xFFFD'));
  EXPECT_EQ(fsv::AsciiLower("A\xC3\x9C"), "a\xC3\x9C");
}

// Each byte that starts no well-formed sequence is one U+FFFD, in decoding,
// counting code points and cutting by them alike.
TEST(Utf, IllFormedSequencesAreOneReplacementPerByte) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t first_length;  // DecodeUtf8 at 0
    size_t code_points;
  } cases[] = {
      {"ASCII", "a", 1, 1},
      {"two bytes", "\xC3\xA9", 2, 1},
      {"three bytes", "\xE2\x82\xAC", 3, 1},
      {"four bytes", "\xF0\x9F\x8E\xB8", 4, 1},
      {"highest code point", "\xF4\x8F\xBF\xBF", 4, 1},
      {"overlong two", "\xC0\x80", 0, 2},
      {"overlong two, C1", "\xC1\xBF", 0, 2},
      {"overlong three", "\xE0\x80\xAF", 0, 3},
      {"overlong four", "\xF0\x80\x80\xAF", 0, 4},
      {"surrogate", "\xED\xA0\x80", 0, 3},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", 0, 4},
      {"stray continuation", "\x80", 0, 1},
      {"cut short", "\xE2\x82", 0, 2},
      {"cut by ASCII", "\xE2x", 0, 2},
  };
  for (const Case& c : cases) {
    const fsv::Utf8Char first = fsv::DecodeUtf8(c.bytes, 0);
    EXPECT_EQ(first.length, c.first_length) << c.name;
    EXPECT_EQ(fsv::Utf8CodePoints(c.bytes), c.code_points) << c.name;
    const std::u16string wide = fsv::Utf8ToUtf16(c.bytes);
    if (c.first_length == 0) {
      EXPECT_EQ(wide[0], u'\xFFFD') << c.name;
      EXPECT_EQ(fsv::Utf8PrefixCodePoints(c.bytes, 1).size(), 1u) << c.name << ": one byte is one code point";
    } else {
      std::string again;
      fsv::AppendUtf8(again, first.code_point);
      EXPECT_EQ(again, c.bytes) << c.name;
    }
  }
  std::string encoded;
  fsv::AppendUtf8(encoded, 0xD800);
  fsv::AppendUtf8(encoded, 0x110000);
  EXPECT_EQ(encoded, "\xEF\xBF\xBD\xEF\xBF\xBD") << "no surrogate or out-of-range value is written";
}

// Names with "|" or backslashes come back whole; lists written before the
// escape (plain bars, backslashes of their own) read as they always did.
TEST(BarList, NamesComeBackWholeAndOldListsReadAsBefore) {
  struct Case {
    std::vector<std::string> items;
    std::string text;
  } round_trips[] = {
      {{"a.png", "b.png"}, "a.png|b.png"},
      {{"a|b.png", "c.png"}, "a\\|b.png|c.png"},
      {{"|.png", "x||y.jpg"}, "\\|.png|x\\|\\|y.jpg"},
      {{"dir\\a.png", "a\\|b.png"}, "dir\\a.png|a\\\\|b.png"},
      {{"a|b.png:70"}, "a\\|b.png:70"},
  };
  for (const Case& c : round_trips) {
    EXPECT_EQ(fsv::JoinBarList(c.items), c.text);
    EXPECT_EQ(fsv::SplitBarList(c.text), c.items) << c.text;
  }
  struct Old {
    std::string text;
    std::vector<std::string> items;
  } old_lists[] = {
      {"|a||b|", {"a", "b"}},
      {"back\\slash.png|c.png", {"back\\slash.png", "c.png"}},
      {"trailing\\", {"trailing\\"}},
      {"", {}},
  };
  for (const Old& c : old_lists) EXPECT_EQ(fsv::SplitBarList(c.text), c.items) << c.text;
  EXPECT_EQ(fsv::JoinBarList({"", "a", "b"}), "a|b");
  EXPECT_TRUE(fsv::FitsBarList("a|b.png"));
  EXPECT_FALSE(fsv::FitsBarList("a.png\\"));
}

TEST(Endian, LoadsAndStoresInBothOrders) {
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(fsv::LoadLE<uint32_t>(bytes), 0x04030201u);
  EXPECT_EQ(fsv::LoadBE<uint32_t>(bytes), 0x01020304u);
  EXPECT_EQ(fsv::LoadLE<uint64_t>(bytes), 0x0807060504030201ull);
  EXPECT_EQ(fsv::LoadLE<uint16_t>(bytes + 1), 0x0302u) << "unaligned";
  std::vector<uint8_t> out;
  fsv::AppendLE<uint16_t>(out, 0x0201);
  fsv::AppendLE<uint32_t>(out, 0x06050403u);
  fsv::AppendBytes(out, bytes + 6, 2);
  EXPECT_EQ(out, std::vector<uint8_t>(bytes, bytes + 8));
  uint8_t stored[4] = {};
  fsv::StoreLE<uint32_t>(stored, 0x04030201u);
  EXPECT_EQ(std::vector<uint8_t>(stored, stored + 4), std::vector<uint8_t>(bytes, bytes + 4));
}

TEST(Endian, BigEndianLoadsAndStores) {
  uint8_t b[8] = {};
  fsv::StoreBE32(b, 0x11223344u);
  EXPECT_EQ(b[0], 0x11);
  EXPECT_EQ(fsv::LoadBE32(b), 0x11223344u);
  fsv::StoreBEFloat(b, 1.5f);
  EXPECT_EQ(fsv::LoadBEFloat(b), 1.5f);
}

TEST(Xxh3, StreamOverPiecesEqualsTheWholeAndResets) {
  std::vector<uint8_t> bytes(1000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
  fsv::Xxh3Stream stream;
  // Pieces across the hash's internal 256-byte stripes.
  for (size_t at = 0, piece = 1; at < bytes.size(); at += piece, piece = piece * 3 + 1)
    stream.Update(&bytes[at], std::min(piece, bytes.size() - at));
  EXPECT_EQ(stream.Digest(), fsv::Xxh3(bytes.data(), bytes.size()));
  stream.Reset();
  stream.Update(bytes.data(), 16);
  EXPECT_EQ(stream.Digest(), fsv::Xxh3(bytes.data(), 16));
}

TEST(FileWrite, ReplacesWholeAndLeavesNoTemporary) {
  const fsvtest::TempFolder temp("fsv-common");
  const std::filesystem::path& dir = temp.path();
  auto target = dir / "a.toml";
  ASSERT_TRUE(fsv::WriteFileWhole(target, std::string_view("one")));
  ASSERT_TRUE(fsv::WriteFileWhole(target, std::string_view("two")));
  std::string back;
  ASSERT_TRUE(fsv::ReadFileWhole(target, back));
  EXPECT_EQ(back, "two");
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) (void)e, ++files;
  EXPECT_EQ(files, 1u);
  // A folder where the file's folder should be makes the write fail, with a reason.
  auto bad = dir / "a.toml" / "inner";
  auto r = fsv::WriteFileWhole(bad, std::string_view("x"));
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.empty());
  std::string err;
  EXPECT_FALSE(fsv::ReadFileWhole(dir / "missing", back, &err));
  EXPECT_EQ(err, "not found");
  // A folder in the file's place is an error, not an exception.
  EXPECT_FALSE(fsv::ReadFileWhole(dir, back, &err));
  EXPECT_EQ(err, "is a folder");
  // The byte form reads the same bytes.
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(fsv::ReadFileWhole(target, bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "two");
}

// The new file keeps the old one's permissions, and temporaries left by a
// writer that was killed before its rename are removed by the next write.
TEST(FileWrite, KeepsPermissionsAndClearsTemporariesOfDeadWriters) {
  const fsvtest::TempFolder temp("fsv-durable");
  const std::filesystem::path& dir = temp.path();
  struct Case {
    mode_t mode;
  } modes[] = {{0600}, {0755}, {0640}};
  for (const Case& c : modes) {
    const auto target = dir / "kept.sh";
    ASSERT_TRUE(fsv::WriteFileWhole(target, std::string_view("old")));
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    ASSERT_TRUE(fsv::WriteFileWhole(target, std::string_view("new")));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << c.mode;
  }

  // A child that has exited (and been reaped) stands for a killed writer.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const auto target = dir / "a.toml";
  const auto stale = dir / ("a.toml." + std::to_string(dead) + "-3.tmp");
  const auto live = dir / "a.toml.1-0.tmp";  // pid 1 is always running
  const auto own = dir / ("a.toml." + std::to_string(::getpid()) + "-99.tmp");
  const auto other = dir / ("b.toml." + std::to_string(dead) + "-0.tmp");  // another target's
  for (const auto& p : {stale, live, own, other}) ASSERT_TRUE(fsv::WriteFileWhole(p, std::string_view("x")));
  ASSERT_TRUE(fsv::WriteFileWhole(target, std::string_view("one")));
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(live));
  EXPECT_TRUE(std::filesystem::exists(own));
  EXPECT_TRUE(std::filesystem::exists(other));
}

// A link planted under a temporary name the next write will try (its pid and
// counter are easy to guess) is never followed: the file behind it keeps its
// bytes, a dangling link's target is never made, the target becomes a regular
// file with the new bytes, and what was planted is left as it is. When every
// name tried is taken the write fails and the target keeps its bytes.
TEST(FileWrite, LinksPlantedAtTheNextTemporaryNamesAreNeverFollowed) {
  namespace fs = std::filesystem;
  const fsvtest::TempFolder temp("fsv-planted");
  const fsvtest::TempFolder outside("fsv-planted-outside");
  ASSERT_TRUE(fsv::WriteFileWhole(outside / "precious", std::string_view("precious")));
  const fs::path target = temp / "store.toml";
  ASSERT_TRUE(fsv::WriteFileWhole(target, std::string_view("old")));
  // "<target>.<pid>-<n>.tmp": the writes after this one count on from n.
  const std::string probe = fsv::TemporaryNameFor(target).string();
  const size_t dash = probe.rfind('-');
  const unsigned n = static_cast<unsigned>(std::stoul(probe.substr(dash + 1)));
  const auto next = [&](unsigned k) { return fs::path(probe.substr(0, dash + 1) + std::to_string(n + k) + ".tmp"); };
  fs::create_symlink(outside / "precious", next(1));
  fs::create_symlink(outside / "missing", next(2));
  {
    std::FILE* someone = std::fopen(next(3).c_str(), "wb");
    ASSERT_NE(someone, nullptr);
    std::fputs("someone's", someone);
    std::fclose(someone);
  }

  const fsv::WriteResult written = fsv::WriteFileWhole(target, std::string_view("new"));
  ASSERT_TRUE(written) << written.error;
  EXPECT_FALSE(fs::is_symlink(target));
  std::string back;
  ASSERT_TRUE(fsv::ReadFileWhole(target, back));
  EXPECT_EQ(back, "new");
  ASSERT_TRUE(fsv::ReadFileWhole(outside / "precious", back));
  EXPECT_EQ(back, "precious");
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "missing")));
  EXPECT_TRUE(fs::is_symlink(next(1)));
  EXPECT_TRUE(fs::is_symlink(next(2)));
  ASSERT_TRUE(fsv::ReadFileWhole(next(3), back));
  EXPECT_EQ(back, "someone's");

  // Every name the write would try, taken.
  const std::string base = fsv::TemporaryNameFor(target).string();
  const size_t at = base.rfind('-');
  const unsigned m = static_cast<unsigned>(std::stoul(base.substr(at + 1)));
  for (unsigned k = 1; k <= 64; ++k)
    fs::create_symlink(outside / "precious", base.substr(0, at + 1) + std::to_string(m + k) + ".tmp");
  const fsv::WriteResult refused = fsv::WriteFileWhole(target, std::string_view("newer"));
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.error, "cannot create a temporary file beside " + target.string() + ": 64 names in a row are taken");
  ASSERT_TRUE(fsv::ReadFileWhole(target, back));
  EXPECT_EQ(back, "new");
  ASSERT_TRUE(fsv::ReadFileWhole(outside / "precious", back));
  EXPECT_EQ(back, "precious");
}

// A path below a folder of the program's own is opened a part at a time and
// never through a link: a link anywhere on the way (to a folder, dangling)
// stops it with ELOOP and names the part; the last part may be anything,
// since only its name is acted on.
TEST(FolderBelow, NeverPassesThroughALink) {
  namespace fs = std::filesystem;
  const fsvtest::TempFolder temp("fsv-below");
  const fsvtest::TempFolder outside("fsv-below-outside");
  fs::create_directories(temp / "a" / "b");
  fs::create_directories(outside / "x");
  fs::create_directory_symlink(outside.path(), temp / "l");
  fs::create_directory_symlink(outside.path(), temp / "a" / "l2");
  fs::create_directory_symlink(temp / "missing", temp / "d");
  ASSERT_TRUE(fsv::WriteFileWhole(temp / "f", std::string_view("x")));
  struct Case {
    const char* relative;
    int error;             // 0: opened
    const char* opened;    // the folder opened, relative to temp
    const char* stopped;   // on failure
  } cases[] = {
      {"x", 0, ".", ""},           {"a/b/x", 0, "a/b", ""},    {"l", 0, ".", ""},
      {"l/x", ELOOP, "", "l"},     {"a/l2/x/y", ELOOP, "", "a/l2"}, {"d/x", ELOOP, "", "d"},
      {"f/x", ENOTDIR, "", "f"},   {"m/x", ENOENT, "", "m"},    {"a/m/x", ENOENT, "", "a/m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    const fsv::FolderBelow at = fsv::OpenFolderBelow(temp, c.relative);
    const std::string relative = c.relative;
    EXPECT_EQ(at.name, relative.substr(relative.rfind('/') + 1));
    if (c.error == 0) {
      ASSERT_TRUE(at) << std::strerror(at.error);
      struct stat opened {}, expected {};
      ASSERT_EQ(::fstat(at.folder.get(), &opened), 0);
      ASSERT_EQ(::stat((temp / c.opened).c_str(), &expected), 0);
      EXPECT_EQ(opened.st_ino, expected.st_ino);
    } else {
      EXPECT_FALSE(at);
      EXPECT_EQ(at.error, c.error) << std::strerror(at.error);
      EXPECT_EQ(at.stopped, c.stopped);
    }
  }
}

// Only regular files are read, and never past the caller's bound: a named
// pipe, a link to /dev/zero or a socket planted where a file is expected is
// refused at once, without blocking or reading without end.
TEST(FileRead, RefusesSpecialFilesAndHoldsItsBound) {
  const fsvtest::TempFolder temp("fsv-read");
  const std::filesystem::path& dir = temp.path();
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string sock_path = (dir / "sock").string();
  ASSERT_LT(sock_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, sock_path.c_str(), sock_path.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_TRUE(fsv::WriteFileWhole(dir / "ten", std::string_view("0123456789")));
  std::filesystem::create_symlink("ten", dir / "link");

  struct Case {
    std::filesystem::path path;
    uint64_t bound;
    const char* error;  // empty: read
    size_t size;
  } cases[] = {
      {dir / "pipe", 1 << 20, "is not a regular file (a named pipe)", 0},
      {dir / "zero", 1 << 20, "is not a regular file (a device)", 0},
      {dir / "sock", 1 << 20, "is not a regular file (a socket)", 0},
      {dir, 1 << 20, "is a folder", 0},
      {dir / "missing", 1 << 20, "not found", 0},
      {dir / "ten", 10, "", 10},        // exactly the bound
      {dir / "link", 10, "", 10},       // a link to a regular file is read
      {dir / "ten", 9, "is larger than 9 bytes", 0},
      {dir / "ten", 0, "is larger than 0 bytes", 0},
      // The system tells no size for this one: the bound holds while reading.
      {"/proc/self/status", 16, "is larger than 16 bytes", 0},
      {"/proc/self/status", 1 << 20, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string() + " within " + std::to_string(c.bound));
    std::string text = "stale";
    std::string error;
    const bool read = fsv::ReadFileWhole(c.path, text, c.bound, &error);
    EXPECT_EQ(read, *c.error == '\0');
    EXPECT_EQ(error, c.error);
    if (!read) {
      EXPECT_EQ(text, "");
    } else if (c.size) {
      EXPECT_EQ(text.size(), c.size);
    } else {
      EXPECT_FALSE(text.empty());
    }
    std::vector<uint8_t> bytes;
    EXPECT_EQ(fsv::ReadFileWhole(c.path, bytes, c.bound, nullptr), read);
  }
  ::close(sock);
  EXPECT_EQ(fsv::ByteSizeText(16 << 20), "16 MiB");
  EXPECT_EQ(fsv::ByteSizeText(uint64_t{4} << 30), "4 GiB");
  EXPECT_EQ(fsv::ByteSizeText(1536), "1536 bytes");
}

// The read system calls this process has made so far, as the kernel counts
// them; taking the count costs one read, counted by the next.
uint64_t ReadCalls() {
  char text[512];
  const int fd = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
  const ssize_t n = fd < 0 ? -1 : ::read(fd, text, sizeof text - 1);
  if (fd >= 0) ::close(fd);
  if (n <= 0) return 0;
  text[n] = 0;
  const char* at = std::strstr(text, "syscr: ");
  return at ? std::strtoull(at + 7, nullptr, 10) : 0;
}

// A file of known size goes straight into the caller's buffer in one read,
// and one more finds its end: no piecewise reads through a bounce buffer.
TEST(FileRead, ReadsAFileStraightIntoTheBuffer) {
  const fsvtest::TempFolder temp("fsv-read-whole");
  std::string written(16 * 1024 * 1024 + 123, '\0');
  for (size_t i = 0; i < written.size(); ++i) written[i] = static_cast<char>(i * 7 + (i >> 11));
  const std::filesystem::path file = temp.path() / "big.bin";
  ASSERT_TRUE(fsv::WriteFileWhole(file, written));
  ASSERT_GT(ReadCalls(), 0u) << "/proc/self/io is not readable";
  std::string text;
  uint64_t before = ReadCalls();
  ASSERT_TRUE(fsv::ReadFileWhole(file, text, 32u << 20));
  EXPECT_LE(ReadCalls() - before, 3u) << "a read of the file, one at its end, one of the count";
  EXPECT_TRUE(text == written);
  std::vector<uint8_t> bytes;
  before = ReadCalls();
  ASSERT_TRUE(fsv::ReadFileWhole(file, bytes, 32u << 20));
  EXPECT_LE(ReadCalls() - before, 3u);
  EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == written);
}

// A writer killed between creating its temporary and renaming it leaves the
// temporary behind; the folder-wide sweep removes those of gone processes
// (down to the depth asked, links not followed) and nothing else.
TEST(FileWrite, SweepRemovesTemporariesOfKilledWriters) {
  const fsvtest::TempFolder temp("fsv-sweep");
  const std::filesystem::path& dir = temp.path();
  std::filesystem::create_directories(dir / "one" / "two");
  const fsvtest::TempFolder outside_temp("fsv-sweep-outside");
  const std::filesystem::path& outside = outside_temp.path();
  std::filesystem::create_directory_symlink(outside, dir / "linked");

  const std::vector<std::filesystem::path> stale = fsvtest::KillWriterMidWrite(
      {dir / "profile.toml", dir / "one" / "store.toml", dir / "one" / "two" / "game.toml", outside / "x.toml"});
  for (const auto& p : stale) ASSERT_TRUE(std::filesystem::exists(p)) << p;

  const std::vector<std::filesystem::path> kept = {
      dir / "a.toml.1-0.tmp",                                         // pid 1 runs
      dir / ("own.toml." + std::to_string(::getpid()) + "-7.tmp"),    // this process's
      dir / "notes.tmp", dir / "a.12x-3.tmp", dir / ".5-5.tmp",       // not a writer's name
  };
  for (const auto& p : kept) ASSERT_TRUE(fsv::WriteFileWhole(p, std::string_view("x")));

  EXPECT_EQ(fsv::RemoveStaleTemporaries(dir, 1), 2u);  // the top and "one"
  EXPECT_FALSE(std::filesystem::exists(stale[0]));
  EXPECT_FALSE(std::filesystem::exists(stale[1]));
  EXPECT_TRUE(std::filesystem::exists(stale[2]));  // deeper than asked
  EXPECT_TRUE(std::filesystem::exists(stale[3]));  // behind a link
  for (const auto& p : kept) EXPECT_TRUE(std::filesystem::exists(p)) << p;
  EXPECT_EQ(fsv::RemoveStaleTemporaries(dir, 2), 1u);
  EXPECT_FALSE(std::filesystem::exists(stale[2]));
  EXPECT_TRUE(std::filesystem::exists(stale[3]));
}

}  // namespace
