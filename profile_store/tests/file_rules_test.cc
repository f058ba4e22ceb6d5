#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "profile_store/file_rules.h"
#include "profile_store/store.h"
#include "test_support.h"

namespace {
using namespace profile_store;
using namespace profile_store_test;

TEST(TomlStringTest, EscapesAndReadsBackThroughBothReaders) {
  struct Case {
    std::string text, written;
    std::optional<std::string> read;  // when it differs from text
  } cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"a\tb\"c\\d\x01" "e\x7F", "\"a\\tb\\\"c\\\\d\\u0001e\\u007F\""},
      {"line\nbreak\r", "\"line\\nbreak\\r\""},
      {"\x1F\x1B", "\"\\u001F\\u001B\""},
      {"Gr\xC3\xBC\xC3\x9F \xE2\x9C\x93", "\"Gr\xC3\xBC\xC3\x9F \xE2\x9C\x93\""},  // UTF-8 stays
      {"C:\\Games\\FS Velvetine Launcher.exe", "\"C:\\\\Games\\\\FS Velvetine Launcher.exe\""},
      // Bytes that are not UTF-8 (a path on a filesystem of raw bytes) would
      // make the whole file unreadable; each becomes U+FFFD.
      {"a\xFFz", "\"a\xEF\xBF\xBDz\"", "a\xEF\xBF\xBDz"},
      {"cut\xC3", "\"cut\xEF\xBF\xBD\"", "cut\xEF\xBF\xBD"},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\"", std::nullopt},
  };
  ScratchDir dir;
  std::string file;
  nlohmann::json expected = nlohmann::json::object();
  int i = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(TomlString(c.text), c.written) << c.text;
    const std::string key = "v" + std::to_string(i++);
    file += key + " = " + TomlString(c.text) + "\n";
    expected[key] = c.read.value_or(c.text);
  }
  WriteText(dir / "s.toml", file);
  ExpectTomlReadsAs(dir / "s.toml", expected);
}

TEST(TextHelpersTest, TrimCutAndTitleNames) {
  struct TrimCase { std::string in, out; } trims[] = {
      {"  a b  ", "a b"}, {"\t\r\nx\n", "x"}, {"    ", ""}, {"", ""}, {"\xC2\xA0x", "\xC2\xA0x"}};
  for (const auto& c : trims) EXPECT_EQ(Trim(c.in), c.out) << c.in;

  struct CutCase { std::string in; size_t n; std::string out; } cuts[] = {
      {"abcdef", 3, "abc"},
      {"ab", 5, "ab"},
      {"\xC3\xA4\xC3\xB6\xC3\xBC", 2, "\xC3\xA4\xC3\xB6"},  // never splits a character
      {"\xF0\x9F\x98\x80z", 1, "\xF0\x9F\x98\x80"},
      {"abc", 0, ""},
      // A byte that starts no character is one U+FFFD, as every reader shows it.
      {"\x80\x80" "a", 2, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC3" "a", 5, "\xEF\xBF\xBD" "a"},
  };
  for (const auto& c : cuts) EXPECT_EQ(CutToCodePoints(c.in, c.n), c.out) << c.in;

  struct TitleCase { std::string name; bool ok; } titles[] = {
      {"5D3A0C72", true}, {"5d3a0c72", true}, {"00000000", true}, {"5D3A0C7", false},
      {"5D3A0C72A", false}, {"5D3A0C7G", false}, {"", false}, {"5D3A0C72.toml", false}};
  for (const auto& c : titles) {
    EXPECT_EQ(IsTitleFolderName(c.name), c.ok) << c.name;
    EXPECT_EQ(IsTitleFolderName(WideFromUtf8(c.name)), c.ok) << c.name;
  }
  EXPECT_EQ(TitleHex(0x5D3A0C72), "5D3A0C72");
  EXPECT_EQ(TitleHex(0x1), "00000001");
  EXPECT_EQ(Utf8FromWide(WideFromUtf8("\xC3\xA4x")), "\xC3\xA4x");
  EXPECT_EQ(Utf8FromWide(u""), "");
}

TEST(IntegerValueTest, CoercionsOfIntegerKeys) {
  struct Case {
    std::string value;
    std::optional<int64_t> read;
  } cases[] = {
      {"7", 7},
      {"-3", -3},
      {"3.0", 3},
      {"1.5e3", 1500},
      {"1.5", std::nullopt},
      {"true", 1},
      {"false", 0},
      {"\"5\"", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"[1]", std::nullopt},
      {"1e300", INT64_MAX},  // clamped, never an undefined conversion
      {"-1e300", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
  };
  for (const Case& c : cases) {
    toml::table t = toml::parse("v = " + c.value);
    EXPECT_EQ(IntegerValue(t.get("v")), c.read) << c.value;
  }
  EXPECT_EQ(IntegerValue(nullptr), std::nullopt);
  EXPECT_EQ(SaturatingAdd(INT64_MAX - 1, 5), INT64_MAX);
  EXPECT_EQ(SaturatingAdd(INT64_MIN + 1, -5), INT64_MIN);
  EXPECT_EQ(ClampToInt32(int64_t{1} << 40), INT32_MAX);
  EXPECT_EQ(ClampToInt32(-(int64_t{1} << 40)), INT32_MIN);
}

TEST(ReadTomlFileTest, MissingInvalidAndValid) {
  ScratchDir dir;
  EXPECT_FALSE(ReadTomlFile(dir / "none.toml"));
  WriteText(dir / "bad.toml", "a = = 1\n");
  EXPECT_FALSE(ReadTomlFile(dir / "bad.toml"));
  fs::create_directories(dir / "folder.toml");
  EXPECT_FALSE(ReadTomlFile(dir / "folder.toml"));
  WriteText(dir / "ok.toml", "a = 1\n");
  auto t = ReadTomlFile(dir / "ok.toml");
  ASSERT_TRUE(t);
  EXPECT_EQ(IntegerOr(*t, "a", 0), 1);
}

TEST(WriteFileAtomicallyTest, CreatesFoldersReplacesWholeAndFailsCleanly) {
  ScratchDir dir;
  const fs::path f = dir / "a" / "b" / "file.toml";
  ASSERT_TRUE(WriteFileAtomically(f, "one\n"));
  ASSERT_TRUE(WriteFileAtomically(f, "two\n"));
  EXPECT_EQ(ReadText(f), "two\n");
  // No temporary file is left beside it.
  int entries = 0;
  for (auto& e : fs::directory_iterator(f.parent_path())) entries += 1, (void)e;
  EXPECT_EQ(entries, 1);

  // A regular file where the parent folder must go.
  BlockWithFile(dir / "blocked");
  EXPECT_FALSE(WriteFileAtomically(dir / "blocked" / "x.toml", "x"));
  // A folder where the file must go: the rename fails, the folder stays.
  fs::create_directories(dir / "dir.toml" / "inner");
  EXPECT_FALSE(WriteFileAtomically(dir / "dir.toml", "x"));
  EXPECT_TRUE(fs::is_directory(dir / "dir.toml" / "inner"));
}

// A writer killed at any moment while replacing store.toml leaves the old or
// the new text, never a mix. The texts are large so that a torn write would
// show; the child is killed at random points a bounded number of times.
TEST(WriteFileAtomicallyTest, KilledWriterLeavesOldOrNewText) {
  ScratchDir dir;
  Store store;
  store.root = dir.path();
  store.current = "0123456789ABCDEF";
  const std::string writer_a(1 << 20, 'a');
  const std::string writer_b(1 << 20, 'b');
  const std::string text_a = StoreFileText(store.current, writer_a);
  const std::string text_b = StoreFileText(store.current, writer_b);
  WriteText(dir / "profiles" / store.current / "profile.toml", "");
  ASSERT_TRUE(store.Save(writer_a));

  std::mt19937 rng(12345);
  for (int round = 0; round < 25; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) store.Save(i % 2 ? writer_a : writer_b);
    }
    ::usleep(std::uniform_int_distribution<int>(200, 20000)(rng));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string now = ReadText(dir / "store.toml");
    ASSERT_TRUE(now == text_a || now == text_b) << "round " << round << ": torn file of " << now.size()
                                                << " bytes";
  }
}

}  // namespace

namespace {
using namespace profile_store;
using namespace profile_store_test;

// Two processes replacing the same file at once each use a temporary file of
// their own: a reader only ever sees one writer's whole text. With a shared
// temporary name the two writes would interleave into one published file.
TEST(WriteFileAtomicallyTest, TwoWritersNeverPublishAMix) {
  ScratchDir dir;
  const fs::path target = dir / "store.toml";
  const std::string a(256 * 1024, 'a'), b(256 * 1024, 'b');
  ASSERT_TRUE(WriteFileAtomically(target, a));
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = ::fork();
    ASSERT_GE(writers[w], 0);
    if (writers[w] == 0) {
      for (int i = 0; i < 60; ++i) WriteFileAtomically(target, w == 0 ? a : b);
      ::_exit(0);
    }
  }
  int reads = 0;
  for (bool running = true; running;) {
    const std::string now = ReadText(target);
    ASSERT_TRUE(now == a || now == b) << "mixed file of " << now.size() << " bytes";
    ++reads;
    running = false;
    for (pid_t& w : writers) {
      if (w > 0 && ::waitpid(w, nullptr, WNOHANG) == 0) running = true;
      else w = -1;
    }
  }
  EXPECT_GT(reads, 0);
  // Every temporary file was renamed away.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
