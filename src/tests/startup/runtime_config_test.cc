/*
 * Checks the built-in text of fsvelvetine.toml and the code that brings a player's file up to date
 * with it. The first tests pin the template's shape and compare two TOML parsers on it; then come
 * the line helpers, on which the text builders below rely. Completion is tested on strings first,
 * and after that WriteRuntimeConfig runs on real files in a temporary folder. Most expected texts
 * are cut from the template itself, so they follow a change in its wording.
 */
#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <algorithm>
#include <map>
#include <set>

#include "runtime_config_template.h"
#include "startup.h"
#include "test_support.h"

namespace fsvelvetine {
namespace {

using fsvtest::ReadAll;
using fsvtest::TempDir;
using fsvtest::WriteAll;

std::string Template() { return std::string(RuntimeConfigTemplate()); }

// The template's text without the line that sets `key` (and nothing else).
std::string TemplateWithout(const std::string& key) {
  auto lines = SplitLines(RuntimeConfigTemplate());
  int at = FindKeyLine(lines, key);
  EXPECT_GE(at, 0) << key;
  lines.erase(lines.begin() + at);
  std::string out;
  // The line feed goes between lines and not after the last. SplitLines leaves an empty last
  // element for a text that ends in a line feed, so the join gives that final line feed back.
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

// The template's text with the block and line of `key` replaced by `line`.
std::string TemplateWithBlockReplaced(const std::string& key, const std::string& line) {
  auto lines = SplitLines(RuntimeConfigTemplate());
  int at = FindKeyLine(lines, key);
  int start = CommentBlockStart(lines, at);
  // Removes the comment block together with the key's line; the end of the range is exclusive,
  // hence the + 1. The result stands for an older file without the block, so a case that expects
  // the whole template back also proves that the comments return.
  lines.erase(lines.begin() + start, lines.begin() + at + 1);
  lines.insert(lines.begin() + start, line);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

// The template's comment block and line of `key`, each ended by a line feed.
std::string TemplateBlockOf(const std::string& key) {
  auto lines = SplitLines(RuntimeConfigTemplate());
  int at = FindKeyLine(lines, key);
  std::string out;
  for (int i = CommentBlockStart(lines, at); i <= at; ++i) out += lines[static_cast<size_t>(i)] + "\n";
  return out;
}

TEST(RuntimeConfigTemplate, HasTheFileFormatsShape) {
  const std::string t = Template();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.back(), '\n');
  EXPECT_EQ(t.find('\r'), std::string::npos);
  auto lines = SplitLines(t);
  ASSERT_EQ(lines.back(), "");  // the text after the last line feed
  lines.pop_back();
  EXPECT_EQ(lines.size(), 188u);
  int comments = 0, keys = 0;
  std::set<std::string> seen;
  for (const std::string& line : lines) {
    ASSERT_FALSE(line.empty()) << "no blank lines";
    if (line[0] == '#') {
      ++comments;
      continue;
    }
    ++keys;
    size_t eq = line.find(" = ");
    ASSERT_NE(eq, std::string::npos) << line;
    std::string key = line.substr(0, eq);
    EXPECT_EQ(key.find(' '), std::string::npos) << line;
    EXPECT_NE(line[eq + 3], ' ') << line;
    EXPECT_TRUE(seen.insert(key).second) << "twice: " << key;
    // A table header would put the keys after it, including those appended to the end of a
    // player's file, inside that table.
    EXPECT_EQ(line.find('['), std::string::npos) << "no tables: " << line;
  }
  EXPECT_EQ(comments, 115);
  EXPECT_EQ(keys, 73);
  EXPECT_EQ(lines[0],
            "# FSVelvetineRecomp.exe runtime configuration, loaded at startup. The game recreates this file with "
            "these");
  EXPECT_EQ(lines[3], "log_level = \"info\"");
  // The first key after a comment line of a group is preceded by its block.
  EXPECT_EQ(lines[lines.size() - 4],
            "# The mouse cursor hidden over the game after cursor_auto_hide_ms without moving it (shown again when it "
            "moves, while");
}

TEST(RuntimeConfigTemplate, ParsesTheSameInTomllibAndTomlpp) {
  TempDir dir;
  const auto file = dir / "fsvelvetine.toml";
  WriteAll(file, Template());
  int status = 0;
  // Python prints one line per key, sorted, as name, type and value. Booleans are put in lower
  // case because Python writes True where TOML writes true.
  std::string py = fsvtest::RunCommand(
      std::string(FSV_TEST_PYTHON) +
          " -c \"import tomllib,sys\n"
          "d=tomllib.load(open(sys.argv[1],'rb'))\n"
          "for k,v in sorted(d.items()): print(k, type(v).__name__, repr(v) if not isinstance(v,bool) else str(v).lower())\" " +
          file.string(),
      &status);
  ASSERT_EQ(status, 0) << py;

  toml::table table = toml::parse_file(file.string());
  std::vector<std::string> lines;
  for (auto&& [k, node] : table) {
    std::string line(k.str());
    if (auto b = node.as_boolean()) line += std::string(" bool ") + (b->get() ? "true" : "false");
    else if (auto i = node.as_integer()) line += " int " + std::to_string(i->get());
    else if (auto s = node.as_string()) line += " str '" + s->get() + "'";
    else line += " other";
    lines.push_back(line);
  }
  // Python sorts by key and this sorts whole lines. The orders agree because the blank after a key
  // comes before the underscore, so cursor_auto_hide stays ahead of cursor_auto_hide_ms.
  std::sort(lines.begin(), lines.end());
  std::string ours;
  for (auto& l : lines) ours += l + "\n";
  // Both parsers see the same 73 keys, types and values.
  EXPECT_EQ(table.size(), 73u);
  EXPECT_EQ(py, ours);
}

TEST(RuntimeConfigLines, SplitFindAndBlockStart) {
  auto lines = SplitLines("a = 1\n\n# c1\n  # c2\n\tkey =  \"v\" \r\n#key = 2\nkeyx = 3\nkey2=4");
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[4], "\tkey =  \"v\" \r");
  std::string value;
  // Index 4: the leading tab does not hide the key, and the value comes back without the blanks
  // and the carriage return around it but with its quotes.
  EXPECT_EQ(FindKeyLine(lines, "key", &value), 4);
  EXPECT_EQ(value, "\"v\"");
  EXPECT_EQ(FindKeyLine(lines, "key2", &value), 7);
  EXPECT_EQ(value, "4");
  EXPECT_EQ(FindKeyLine(lines, "missing"), -1);
  EXPECT_EQ(CommentBlockStart(lines, 4), 2);  // walks over both comments, stops at the empty line
  EXPECT_EQ(CommentBlockStart(lines, 0), 0);
  EXPECT_EQ(CommentBlockStart(lines, 6), 5);  // a commented-out key is a comment
  EXPECT_EQ(SplitLines("x\n").size(), 2u);
}

// Completion and migration of an existing file, as one table: the player's file
// and what it must become (the same text: nothing is written).
TEST(RuntimeConfigCompletion, TableOfCases) {
  const std::string t = Template();
  // 19 is the length of the log_level line with its line feed, so this is the template after the
  // header and that key.
  const std::string after_header = t.substr(t.find("log_level = \"info\"\n") + 19);
  struct Case {
    const char* name;
    std::string file;
    std::string expected;
  };
  // Turns each line feed into CR LF. The missing block is still expected with plain line feeds, so
  // the completed file mixes both endings.
  const std::string crlf_file = [&] {
    std::string s;
    for (char c : TemplateWithout("debug_hotkeys")) s += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return s;
  }();
  // Three things can happen to a file. A missing key is appended at the end, with its comment
  // block if it has one directly above it in the template. A known old default, such as
  // gamepad_subtype = 7 in several spacings, gives way in place to the template's block and line.
  // A value that is not an old default stays, as keybind_a = "Q" does, without even its comment
  // block being added.
  const Case cases[] = {
      {"the template itself is complete", t, t},
      {"only log_level: the rest appended with blocks, no header", "log_level = \"debug\"\n",
       "log_level = \"debug\"\n" + after_header},
      {"a key of a shared block is appended alone", TemplateWithout("audio_wasapi_exclusive_queue"),
       TemplateWithout("audio_wasapi_exclusive_queue") + "audio_wasapi_exclusive_queue = 2\n"},
      {"old keybind_a default becomes the template's line", TemplateWithBlockReplaced("keybind_a", "keybind_a = \"L,Return\""),
       t},
      {"old keybind_left_trigger default is replaced with its block",
       TemplateWithBlockReplaced("keybind_left_trigger", "keybind_left_trigger = \"D\""), t},
      {"old gamepad_subtype", TemplateWithBlockReplaced("gamepad_subtype", "gamepad_subtype = 7"), t},
      {"old gamepad_subtype with a trailing blank", TemplateWithBlockReplaced("gamepad_subtype", "gamepad_subtype = 7 "),
       t},
      {"old gamepad_subtype without blanks", TemplateWithBlockReplaced("gamepad_subtype", "gamepad_subtype=7"), t},
      {"a value the player chose is kept", TemplateWithBlockReplaced("keybind_a", "keybind_a = \"Q\""),
       TemplateWithBlockReplaced("keybind_a", "keybind_a = \"Q\"")},
      {"a last line without a line feed gets one", t.substr(0, t.size() - std::string("cursor_auto_hide_ms = 2000\n").size() - 1),
       t},
      {"carriage returns stay on untouched lines", crlf_file, crlf_file + TemplateBlockOf("debug_hotkeys")},
      {"a commented-out key counts as missing",
       TemplateWithBlockReplaced("debug_hotkeys", "# debug_hotkeys = true") + "",
       TemplateWithBlockReplaced("debug_hotkeys", "# debug_hotkeys = true") + TemplateBlockOf("debug_hotkeys")},
      {"a byte-order mark before the first key: the key is not added again", "\xEF\xBB\xBFlog_level = \"debug\"\n",
       "\xEF\xBB\xBFlog_level = \"debug\"\n" + after_header},
      {"a longer key does not stand for a shorter one", TemplateWithout("cursor_auto_hide"),
       TemplateWithout("cursor_auto_hide") + TemplateBlockOf("cursor_auto_hide")},
  };
  for (const Case& c : cases) {
    std::string out;
    bool changed = CompleteRuntimeConfigText(c.file, &out);
    if (c.expected == c.file) {
      EXPECT_FALSE(changed) << c.name;
    } else {
      ASSERT_TRUE(changed) << c.name;
      EXPECT_EQ(out, c.expected) << c.name;
    }
  }
}

TEST(RuntimeConfigFile, MissingFileIsTheTemplateByteForByte) {
  TempDir dir;
  WriteRuntimeConfig(dir / "fsvelvetine.toml");
  EXPECT_EQ(ReadAll(dir / "fsvelvetine.toml"), Template());
}

TEST(RuntimeConfigFile, CompleteFileIsNotTouchedAndCompletionReplacesTheFileWhole) {
  TempDir dir;
  const auto file = dir / "fsvelvetine.toml";
  const auto other_name = dir / "linked.toml";

  WriteAll(file, Template());
  // The second name reveals how the file is written. Moving a new file over the first name drops
  // the link count from 2 to 1 and leaves the old bytes under the second, while rewriting in place
  // would change both names.
  std::filesystem::create_hard_link(file, other_name);
  WriteRuntimeConfig(file);
  EXPECT_EQ(std::filesystem::hard_link_count(file), 2u) << "a complete file is not written";
  std::filesystem::remove(other_name);

  WriteAll(file, "log_level = \"debug\"\n");
  std::filesystem::create_hard_link(file, other_name);
  WriteRuntimeConfig(file);
  // The completed text went to a new file that was moved over the old name; the
  // old bytes were never rewritten in place (a crash mid-write loses nothing).
  EXPECT_EQ(ReadAll(other_name), "log_level = \"debug\"\n");
  EXPECT_EQ(std::filesystem::hard_link_count(file), 1u);
  // rfind with position 0 tests the start of the text: the player's line stays first and the
  // template's next block follows without the header.
  EXPECT_EQ(ReadAll(file).rfind("log_level = \"debug\"\n# Do not wait", 0), 0u);
  size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 2u) << "no temporary file is left behind";
}

TEST(RuntimeConfigFile, AFileThatCannotBeReadIsLeftAlone) {
  TempDir dir;
  const auto file = dir / "fsvelvetine.toml";
  // A folder under the file's name exists but cannot be read as a file.
  std::filesystem::create_directories(file);
  // A file inside shows whether the folder was emptied or replaced; the count below then shows
  // that nothing was left beside it.
  WriteAll(file / "keep.txt", "x");
  WriteRuntimeConfig(file);
  EXPECT_TRUE(std::filesystem::is_directory(file));
  EXPECT_EQ(ReadAll(file / "keep.txt"), "x");
  size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace fsvelvetine
