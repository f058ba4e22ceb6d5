/*
 * Checks the launcher's options record against its text form in both directions. Going out,
 * Serialize turns an Options into TOML text, which is compared with golden files and given to two
 * outside parsers. Coming back, ReadKeyValueText splits the text into raw strings, ParseOptions
 * turns those into a StoredOptions with limits applied, and TakeStored copies them into a record
 * that already has its monitors. The records made by Record and Busy feed most of these tests, so
 * a changed value there also changes the golden text. Tests that override the system language put
 * it back at their end, since that setting is shared by the whole process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <toml++/toml.h>

#include "fsv/file_write.h"
#include "fsv_test/temp_folder.h"
#include "launcher/options.h"
#include "os/displays.h"

namespace launcher {
namespace {

using fsvtest::TempFolder;

// A record on one 2560 x 1440 monitor at 96 DPI.
Options Record() {
  Options o;
  MonitorInfo m;
  m.primary = true;
  m.width = 2560;
  m.height = 1440;
  m.work_right = 2560;
  m.work_bottom = 1400;
  m.dpi = 96;
  o.monitors.push_back(m);
  // Set by hand, so that the tests do not hang on whatever language a new record starts with.
  o.user_language = 1;
  return o;
}

// Takes text through the reader's two steps without a file. The DPI matters for window sizes,
// which the file holds in 96-DPI units: at 96 they come through unscaled, at 144 they grow by
// half.
StoredOptions ParseText(const std::string& text, int32_t dpi = 96) {
  KeyValues kv;
  ReadKeyValueText(text, kv);
  return ParseOptions(kv, dpi);
}

// A record that exercises every kind of value, strings needing escapes too.
Options Busy() {
  Options o = Record();
  // Record lists a single monitor, so this number points past the list. The writer must still
  // store it as it is, which OutputParsesAsToml checks.
  o.monitor = 2;
  o.display_mode = 2;
  o.launcher_window_width = 1600;
  o.launcher_window_height = 1000;
  o.launcher_render_scale = 2;
  o.fsvelvetine_frame_rate = 144;
  o.launcher_any_frame_rate = true;
  o.anisotropic_override = 3;
  o.use_vulkan = true;
  o.vsync = false;
  o.native_x_renderer = false;
  o.native_x_renderer_antialiasing = 1;
  o.aspect = 2.3889;
  o.resolution_lines = 900;
  o.native_x_renderer_scaling = 0;
  o.native_x_renderer_sharpness = 1;
  o.user_language = 3;
  o.game_toggles = {true, true, false, false, false, false, true};
  // These are positions in each option's list of steps, not the values themselves. ParseCases
  // shows two of them: a highway scale of 110 is position 6 in slot 0, and the style "dark" is
  // position 1 in slot 3.
  o.stepped_options = {8, 3, 0, 1, 7, 10};
  o.audio_output_device = "Speakers \"Front\"";
  o.audio_channels = 2;
  o.audio_volume = 150;
  o.gpu_adapter = "10DE:2684";
  o.fsvelvetine_highway_folder = "C:\\Games\\High ways";
  // A # begins a comment outside quotes, so this name is cut short if the writer leaves the quotes
  // off or the reader ignores them.
  o.fsvelvetine_highway_image = "sun#set.png";
  o.fsvelvetine_highway_random_from = true;
  o.fsvelvetine_highway_favorites = {"a.png", "b\\c.png"};
  o.fsvelvetine_highway_dim = "70";
  // The file keeps these pairs as name:dim joined by bars, so a pair without a name is written
  // with a leading colon and must not be dropped on reading.
  o.fsvelvetine_highway_image_dims = {{"a.png", "80"}, {"", "auto"}};
  o.launcher_highway_recent = {"x.png", "y.png"};
  o.mnk_mode = true;
  o.mnk_mouse = true;
  o.mnk_sensitivity = 2.5f;
  o.keybinds[0] = "Shift+W";
  o.keybinds[23] = "Tab\tTab";
  o.gamepad_remap = "a=b";
  o.gamepad_device_remap = "dev:1|dev:2";
  // A one-line TOML string cannot hold a raw line break, so this must leave the writer as an
  // escape.
  o.gamepad_whammy_calibration = "w\n1";
  o.launcher_language = 4;
  o.launcher_check_updates = false;
  o.launcher_beta_updates = true;
  o.launcher_last_update_check = 1767000000;
  o.launcher_ui_fullscreen = false;
  o.launcher_ui_maximized = true;
  o.launcher_ui_width = 1400;
  o.launcher_ui_height = 800;
  return o;
}

std::string Golden(const char* name) {
  std::string text;
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns one. After a failed read the caller's comparison still runs and most
  // likely fails too; the name printed here tells the cause.
  EXPECT_TRUE(fsv::ReadFileWhole(std::filesystem::path(FSV_SOURCE_DIR) / "launcher/tests/data" / name, text))
      << name;
  return text;
}

TEST(OptionsRecord, Defaults) {
  Options o = Record();
  EXPECT_EQ(o.monitor, 1);
  EXPECT_EQ(o.display_mode, 1);
  EXPECT_EQ(o.launcher_window_width, 1280);
  EXPECT_EQ(o.launcher_window_height, 720);
  EXPECT_EQ(o.launcher_render_scale, 0);
  EXPECT_EQ(o.fsvelvetine_frame_rate, 60);
  EXPECT_TRUE(o.vsync);
  EXPECT_TRUE(o.native_x_renderer);
  EXPECT_EQ(o.native_x_renderer_antialiasing, 0);
  EXPECT_EQ(o.anisotropic_override, 5);
  EXPECT_EQ(o.native_x_renderer_scaling, 0);
  EXPECT_EQ(o.launcher_upscaling_quality, 2);
  EXPECT_EQ(o.fsvelvetine_highway_dim, "off");
  EXPECT_EQ(o.audio_volume, 100);
  EXPECT_TRUE(o.launcher_check_updates);
  EXPECT_TRUE(o.launcher_ui_fullscreen);
  // Two slots may share a default key, and one slot may hold several keys parted by commas, so
  // code that looks up a slot by its key must expect more than one answer.
  EXPECT_EQ(KeybindDefault(4), "F");
  EXPECT_EQ(KeybindDefault(11), "F");
  EXPECT_EQ(KeybindDefault(22), "Return,X");

  o.mnk_mode = true;
  o.mnk_mouse = true;
  o.mnk_sensitivity = 4.0f;
  o.keybinds[3] = "Q";
  // The reset covers the mouse, the sensitivity and the bindings but leaves mnk_mode on. The
  // binding is cleared rather than filled with the text of KeybindDefault.
  o.ResetKeyboardAndMouse();
  EXPECT_TRUE(o.mnk_mode);
  EXPECT_FALSE(o.mnk_mouse);
  EXPECT_FLOAT_EQ(o.mnk_sensitivity, 1.0f);
  EXPECT_EQ(o.keybinds[3], "");
}

TEST(OptionsRecord, DefaultGameLanguage) {
  // Ids without an index of their own, here 0x11 and 0x19, fall back to 1, the same index that
  // 0x09 gets.
  struct Case {
    int primary;
    int32_t index;
  } cases[] = {{0x07, 0}, {0x0A, 2}, {0x0C, 3}, {0x10, 4}, {0x11, 1}, {0x09, 1}, {0x19, 1}};
  for (const auto& c : cases) {
    SetUserLanguageForTests(c.primary);
    EXPECT_EQ(DefaultGameLanguage(), c.index) << c.primary;
  }
  // Ends the override; otherwise later tests in this process would run with the last case's
  // language.
  SetUserLanguageForTests(-1);
}

TEST(OptionsFile, WriteMatchesGoldenFiles) {
  // Keeps the language the same on every machine, so that a default derived from it cannot make
  // the text differ from the golden files.
  SetUserLanguageForTests(0x09);
  // Setting the variable to any value, even 0, rewrites both golden files from the present output.
  // The comparisons below then pass by construction, so the changed data files themselves have to
  // be read.
  if (std::getenv("FSV_UPDATE_GOLDEN")) {
    const auto dir = std::filesystem::path(FSV_SOURCE_DIR) / "launcher/tests/data";
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(fsv::WriteFileWhole(dir / "options_default.toml", Record().Serialize()));
    ASSERT_TRUE(fsv::WriteFileWhole(dir / "options_busy.toml", Busy().Serialize()));
  }
  EXPECT_EQ(Record().Serialize(), Golden("options_default.toml"));
  EXPECT_EQ(Busy().Serialize(), Golden("options_busy.toml"));
  SetUserLanguageForTests(-1);
}

TEST(OptionsFile, WriteIsWholeAndReplacesTheFile) {
  const TempFolder dir("fsv-options-write");
  Options o = Busy();
  o.path = dir / "fsvelvetine_options.toml";
  // Writing over the old bytes without cutting the file off would leave a tail of x after the new
  // text, which the comparison below would catch.
  std::ofstream(o.path) << std::string(100000, 'x');  // a longer old file
  ASSERT_TRUE(o.Write());
  std::string text;
  ASSERT_TRUE(fsv::ReadFileWhole(o.path, text));
  EXPECT_EQ(text, o.Serialize());
  // The options file must be alone in the folder, so a temporary file used for the write may not
  // outlive it.
  for (auto& e : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(e.path().filename(), "fsvelvetine_options.toml") << "left behind: " << e.path();
  // A folder where the file must go: the write fails and says so.
  o.path = dir / "blocked";
  // A record from LoadOptions knows that a folder is in the way, and its Write sets the folder
  // aside. This record was merely pointed at the path, so Write must report failure and not move
  // anything.
  std::filesystem::create_directories(o.path / "inner");
  EXPECT_FALSE(o.Write());
  std::filesystem::remove_all(dir);
}

// A named pipe or a link to /dev/zero in the options file's place reads as
// no file: the launcher starts with the defaults at once.
TEST(OptionsFile, SpecialFilesReadAsNoFile) {
  const TempFolder dir("fsv-options-special");
  // Opening a pipe for reading normally waits until someone opens it for writing. Nobody does
  // here, so a reader that opens it that way hangs the test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "pipe.toml").c_str(), 0600), 0);
  // Reading /dev/zero never reaches an end. The path itself is a link, so the reader has to judge
  // the file it leads to, not the link.
  std::filesystem::create_symlink("/dev/zero", dir / "zero.toml");
  for (const char* name : {"pipe.toml", "zero.toml"}) {
    KeyValues map;
    ReadKeyValueFile(dir / name, map);
    EXPECT_TRUE(map.values.empty()) << name;
  }
}

// Both Python's tomllib (which rejects duplicate keys) and toml++ must take
// every file the writer makes, with the values the record holds.
TEST(OptionsFile, OutputParsesAsToml) {
  const TempFolder dir("fsv-options-toml");
  int n = 0;
  for (const Options& o : {Record(), Busy()}) {
    const auto file = dir / ("o" + std::to_string(n++) + ".toml");
    ASSERT_TRUE(fsv::WriteFileWhole(file, o.Serialize()));
    // The calibration is printed with repr because its line break would otherwise split the
    // output; the other two strings have none. The path goes in single quotes for the shell and
    // reaches Python as sys.argv[1].
    const std::string cmd = std::string(FSV_TEST_PYTHON) +
                            " -c \"import sys,tomllib; d=tomllib.load(open(sys.argv[1],'rb')); "
                            "print(d['audio_output_device']); print(d['fsvelvetine_highway_folder']); "
                            "print(repr(d['gamepad_whammy_calibration']))\" '" +
                            file.string() + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof(buf), p)) out += buf;
    // Python exits with a non-zero status when tomllib rejects the file, and its error text goes
    // to the test's own error stream, not into out.
    ASSERT_EQ(::pclose(p), 0) << out;
    // The expected calibration is spelled out as Python prints it for Busy, so another record with
    // a different calibration needs its own text here.
    EXPECT_EQ(out, o.audio_output_device + "\n" + o.fsvelvetine_highway_folder + "\n" +
                       (o.gamepad_whammy_calibration.empty() ? "''" : "'w\\n1'") + "\n");

    toml::table t;
    try {
      t = toml::parse_file(file.string());
    } catch (const toml::parse_error& e) {
      FAIL() << e.description();
    }
    // The "?" stands in for a key that is missing or not a string, so such a key cannot pass for
    // an empty value.
    EXPECT_EQ(t["gpu_adapter"].value_or(std::string("?")), o.gpu_adapter);
    // Ties slot 23 to its name in the file; a shifted order of key names would show here.
    EXPECT_EQ(t["keybind_back"].value_or(std::string("?")), o.keybinds[23]);
    EXPECT_EQ(t["monitor"].value_or(0), o.monitor);
  }
  std::filesystem::remove_all(dir);
}

// A highway folder whose name is not UTF-8 (a file system of raw bytes) made
// the whole file unreadable for the main program's TOML reader.
TEST(OptionsFile, NamesThatAreNotUtf8KeepTheFileReadable) {
  const TempFolder dir("fsv-options-not_utf8");
  Options o = Record();
  // The byte FF never occurs in UTF-8, and C3 opens a two-byte character that the end of the
  // string cuts off: one bad byte in the middle and one at the end.
  o.fsvelvetine_highway_folder = "/home/p/high\xFFway\xC3";
  const auto file = dir / "o.toml";
  ASSERT_TRUE(fsv::WriteFileWhole(file, o.Serialize()));
  toml::table t;
  try {
    t = toml::parse_file(file.string());
  } catch (const toml::parse_error& e) {
    FAIL() << e.description();
  }
  // Each bad byte becomes one replacement character, U+FFFD, which is EF BF BD in UTF-8. The
  // original folder name cannot be recovered from the file.
  EXPECT_EQ(t["fsvelvetine_highway_folder"].value_or(std::string("?")), "/home/p/high\xEF\xBF\xBDway\xEF\xBF\xBD");
  EXPECT_EQ(t["gpu_adapter"].value_or(std::string("?")), o.gpu_adapter);
  std::filesystem::remove_all(dir);
}

TEST(OptionsFile, RecordsSurviveWriteAndRead) {
  std::vector<Options> records = {Record(), Busy()};
  {
    Options o = Record();
    o.display_mode = 0;
    o.native_x_renderer_scaling = 1;
    o.launcher_upscaling_quality = 3;
    o.native_x_renderer_sharpness = 3;
    o.aspect = kAspect16x9;
    records.push_back(o);
  }
  {
    Options o = Record();
    o.native_x_renderer_scaling = 2;
    o.native_x_renderer_antialiasing = 2;
    // Holds two-byte characters, a quote, a backslash and the control character 01, which TOML
    // forbids in raw form.
    o.fsvelvetine_highway_image = "\xC3\xA9t\xC3\xA9 \"\\\x01";
    o.keybinds[5] = "Quote\"Back\\slash";
    records.push_back(o);
  }
  for (size_t i = 0; i < records.size(); ++i) {
    const std::string first = records[i].Serialize();
    Options again = Record();
    // Monitors are not taken from the text, yet the writer derives values such as the resolution
    // scale from them, so both records need the same list.
    again.monitors = records[i].monitors;
    again.TakeStored(ParseText(first));
    // Comparing text covers whatever the writer puts out, but a value spoiled the same way on both
    // passes would go unseen. The fields that need escapes are therefore also compared directly.
    EXPECT_EQ(again.Serialize(), first) << "record " << i;
    EXPECT_EQ(again.fsvelvetine_highway_image, records[i].fsvelvetine_highway_image) << i;
    EXPECT_EQ(again.keybinds, records[i].keybinds) << i;
    EXPECT_EQ(again.fsvelvetine_highway_image_dims, records[i].fsvelvetine_highway_image_dims) << i;
  }
}

TEST(OptionsFile, ReaderGrammar) {
  // The map holds the text between the quotes with its escapes untouched; GetString decodes them
  // later. This reader is more lenient than LoadOptions: here the later of two equal keys wins,
  // while LoadOptions calls such a file damaged.
  struct Case {
    const char* name;
    std::string text;
    std::map<std::string, std::string> want;
  } cases[] = {
      {"bom and comments", "\xEF\xBB\xBF# only\n  # comments\n", {}},
      {"bom before a key", "\xEF\xBB\xBFmonitor = 2\n", {{"monitor", "2"}}},
      {"crlf and blanks", "  a =  1 \r\nb=\"x y\"\r\n", {{"a", "1"}, {"b", "x y"}}},
      {"section prefix", "[gpu]\nbackend = \"vulkan\"\n[]\nx = 1\n",
       {{"gpu_backend", "vulkan"}, {"x", "1"}}},
      {"hash inside quotes", "k = \"a#b\" # note\n", {{"k", "a#b"}}},
      {"escaped quote keeps the string open", "k = \"a\\\"#b\"\n", {{"k", "a\\\"#b"}}},
      {"no equals or unmatched bracket skipped", "justtext\n[open\nk=1\n",
       {{"k", "1"}}},
      {"later value wins", "k=1\nk=2\n", {{"k", "2"}}},
      {"single quote char value", "k = \"\n", {{"k", "\""}}},
  };
  for (const auto& c : cases) {
    KeyValues kv;
    ReadKeyValueText(c.text, kv);
    EXPECT_EQ(kv.values, c.want) << c.name;
  }
  KeyValues kv;
  // In the file, t ends in two backslashes and a quote: the pair is one backslash, so the quote
  // closes the string. In u a single backslash stands before the last quote.
  ReadKeyValueText("s = \"a\\\\b\\\"c\\n\\u00e9\\\"\"\nt = \"end\\\\\"\nu = \"x\\\"\n", kv);
  EXPECT_EQ(kv.GetString("s"), "a\\b\"c\n\xC3\xA9\"");
  EXPECT_EQ(kv.GetString("t"), "end\\");
  EXPECT_EQ(kv.GetString("u"), "x\\");  // a last lone backslash stays
}

TEST(OptionsFile, TypedReadings) {
  KeyValues kv;
  // Numbers are read as far as they go, so 42abc gives 42, and too large an integer stops at the
  // 32-bit limit. Unusable text gives the caller's default: "True" is no boolean, hence the check
  // with both defaults, and nan would slip through later range comparisons.
  ReadKeyValueText("i = 42abc\nneg = -7\nbig = 99999999999\nb = True\nn = 1.5x\nnan = nan\n", kv);
  EXPECT_EQ(kv.GetInt("i", 0), 42);
  EXPECT_EQ(kv.GetInt("neg", 0), -7);
  EXPECT_EQ(kv.GetInt("big", 0), INT32_MAX);
  EXPECT_EQ(kv.GetInt("missing", 9), 9);
  EXPECT_TRUE(kv.GetBool("b", true));
  EXPECT_FALSE(kv.GetBool("b", false));
  EXPECT_DOUBLE_EQ(kv.GetNumber("n", 0), 1.5);
  EXPECT_DOUBLE_EQ(kv.GetNumber("nan", 3), 3);
  // Empty parts are dropped both in splitting and in joining, so a list kept this way cannot hold
  // an empty entry.
  EXPECT_EQ(SplitBar("|a||b|"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(JoinBar({"", "a", "b"}), "a|b");
}

TEST(OptionsFile, ParseCases) {
  // Bad values are not all treated alike. Some are brought to the nearest limit (render scale 7 to
  // 3, sensitivity 50 to 10), while a frame rate of 170 falls back to 60. Several keys can also
  // feed one field, as the three fullscreen keys do for display_mode, and
  // launcher_guitar_keybind_a wins over keybind_a.
  struct Case {
    const char* text;
    std::function<bool(const StoredOptions&)> check;
  } cases[] = {
      {"fsvelvetine_frame_rate = 144.4", [](auto& o) { return o.fsvelvetine_frame_rate == 144; }},
      {"fsvelvetine_frame_rate = 170", [](auto& o) { return o.fsvelvetine_frame_rate == 60; }},
      {"fsvelvetine_frame_rate = 1000", [](auto& o) { return o.fsvelvetine_frame_rate == 1000; }},
      {"fullscreen = true\nfullscreen_exclusive = \"\"", [](auto& o) { return o.display_mode == 1; }},
      {"fullscreen_exclusive = true", [](auto& o) { return o.display_mode == 0; }},
      {"fullscreen_borderless_window = false", [](auto& o) { return o.display_mode == 0; }},
      {"fullscreen = false", [](auto& o) { return o.display_mode == 2; }},
      {"draw_resolution_scale_x = 2\ndraw_resolution_scale_y = 2",
       [](auto& o) { return o.launcher_render_scale == 2; }},
      {"draw_resolution_scale_x = 2\ndraw_resolution_scale_y = 3",
       [](auto& o) { return o.launcher_render_scale == 0; }},
      {"launcher_render_scale = 7", [](auto& o) { return o.launcher_render_scale == 3; }},
      {"native_x_renderer_scaling = \"fsr\"\nnative_x_renderer_sharpness = 0.75",
       [](auto& o) { return o.native_x_renderer_sharpness == 2; }},
      {"native_x_renderer_scaling = \"fsr\"\nnative_x_renderer_sharpness = 0.25",
       [](auto& o) { return o.native_x_renderer_sharpness == 0; }},
      {"native_x_renderer_scaling = \"nis\"", [](auto& o) { return o.native_x_renderer_sharpness == 2; }},
      {"fsvelvetine_highway_image_dims = \"a:b:70|c:75|:auto\"",
       [](auto& o) {
         // The last colon parts name from dim, so "a:b:70" names "a:b". The pair with 75 is
         // dropped because that dim is not accepted, and the others are kept.
         return o.fsvelvetine_highway_image_dims ==
                std::vector<std::pair<std::string, std::string>>{{"a:b", "70"}, {"", "auto"}};
       }},
      {"native_x_renderer_antialiasing = \"msaa\"",
       [](auto& o) { return o.native_x_renderer_antialiasing == 0; }},
      {"anisotropic_override = -2", [](auto& o) { return o.anisotropic_override == 3; }},
      {"anisotropic_override = 1", [](auto& o) { return o.anisotropic_override == 0; }},
      {"anisotropic_override = 16", [](auto& o) { return o.anisotropic_override == 5; }},
      {"fsvelvetine_highway_scale = 110.0", [](auto& o) { return o.stepped_options[0] == 6; }},
      {"fsvelvetine_highway_style = \"dark\"", [](auto& o) { return o.stepped_options[3] == 1; }},
      {"fsvelvetine_highway_style = \"neon\"", [](auto& o) { return o.stepped_options[3] == 0; }},
      {"user_language = 5", [](auto& o) { return o.user_language == 2; }},
      {"launcher_language = 2", [](auto& o) { return o.launcher_language == 0; }},
      {"audio_output_device = \"default\"", [](auto& o) { return o.audio_output_device.empty(); }},
      {"mnk_sensitivity = 50", [](auto& o) { return o.mnk_sensitivity == 10.0f; }},
      {"launcher_guitar_keybind_a = \"Q\"\nkeybind_a = \"W\"", [](auto& o) { return o.keybinds[10] == "Q"; }},
      {"native_x_renderer_fill_screen = false", [](auto& o) { return o.aspect == kAspect16x9; }},
      {"native_x_renderer_resolution_scale = 1.25", [](auto& o) { return o.resolution_lines == 900; }},
      {"native_x_renderer_resolution_scale = 2\nnative_x_renderer_scaling = \"fsr\"",
       [](auto& o) { return o.resolution_lines == 0; }},
      {"launcher_highway_recent = \"1|2|3|4|5|6|7|8|9|10|11|12|13|14\"",
       [](auto& o) { return o.launcher_highway_recent.size() == 12; }},
      {"launcher_last_update_check = 1767000000", [](auto& o) { return o.launcher_last_update_check == 1767000000; }},
      // Hand-edited sizes so large that scaling them overflows 32 bits.
      {"launcher_window_width = 2000000000\nlauncher_window_height = 5",
       [](auto& o) { return o.launcher_window_width == INT32_MAX && o.launcher_window_height == 8; }},
  };
  for (const auto& c : cases) {
    // At 144 DPI sizes grow by 144 / 96 = 1.5. A height of 5 becomes 7.5 and rounds to 8; a width
    // of 2000000000 becomes 3000000000, past the 32-bit limit, and must stop at INT32_MAX instead
    // of turning negative.
    const StoredOptions o = ParseText(c.text, 144);
    EXPECT_TRUE(c.check(o)) << c.text;
  }
}

TEST(OptionsFile, WriterDerivedValues) {
  // Returns the value just as written, quotes included. The key must stand at the start of the
  // line, so asking for window_width does not find launcher_window_width.
  auto line_of = [](const std::string& text, const std::string& key) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
      if (line.rfind(key + " = ", 0) == 0) return line.substr(key.size() + 3);
    return std::string("<absent>");
  };
  Options o = Record();  // 2560 x 1440 borderless
  o.aspect = kAspect16x9;
  o.native_x_renderer_scaling = 1;
  o.launcher_upscaling_quality = 2;
  // The scale counts in units of 720 lines. The monitor's 1440 lines would give 2; upscaling at
  // this quality divides that by 1.5, which leaves 960 lines to draw, and 960 / 720 = 1.333333.
  EXPECT_EQ(line_of(o.Serialize(), "native_x_renderer_resolution_scale"), "1.333333");
  o.native_x_renderer_scaling = 0;
  o.resolution_lines = 1440;
  // Without upscaling the chosen line count decides: 1440 / 720 = 2.
  EXPECT_EQ(line_of(o.Serialize(), "native_x_renderer_resolution_scale"), "2");
  o.resolution_lines = 0;
  EXPECT_EQ(line_of(o.Serialize(), "native_x_renderer_resolution_scale"), "0");

  o.display_mode = 2;
  o.launcher_window_width = 1600;
  o.launcher_window_height = 1000;
  // The video mode need not equal the window: 1600 x 1000 is written with a mode 1920 wide. Once
  // the window is 1920 x 1080 the key is left out, and window_width still carries the size.
  EXPECT_EQ(line_of(o.Serialize(), "video_mode_width"), "1920");
  o.launcher_window_width = 1920;
  o.launcher_window_height = 1080;
  EXPECT_EQ(line_of(o.Serialize(), "video_mode_width"), "<absent>");
  EXPECT_EQ(line_of(o.Serialize(), "window_width"), "1920");

  o.dpi = 144;  // physical pixels at 150 % write as 96-DPI units
  // 1920 x 96 / 144 = 1280, the reverse of the scaling that ParseOptions does on reading.
  EXPECT_EQ(line_of(o.Serialize(), "launcher_window_width"), "1280");
  o.fsvelvetine_highway_folder = "C:\\a\\b";
  EXPECT_EQ(line_of(o.Serialize(), "fsvelvetine_highway_folder"), "\"C:\\\\a\\\\b\"");
  // The text was written at 144 DPI and is read at 96, so its sizes would not match the record;
  // the folder does not depend on DPI.
  EXPECT_EQ(ParseText(o.Serialize()).fsvelvetine_highway_folder, "C:\\a\\b");
}

}  // namespace
}  // namespace launcher
