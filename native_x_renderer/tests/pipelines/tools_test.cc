// The pipeline tool modes as the application runs them: settings on the
// command line, the list maker end to end, the preparation's checks and the
// files it leaves for the launcher (progress, stamp).
#include <chrono>

#include "pipeline_list/game_shaders.h"
#include "pipeline_list/pipeline_list.h"
#include "pipelines_fixture.h"
#include "rex/cvar.h"
#include "rex/filesystem.h"
#include "tools/prepare_files.h"
#include "tools/tool_modes.h"
#include "vulkan_test/vulkan_test.h"

namespace native_x_renderer {
namespace {

using namespace test;
namespace fs = std::filesystem;

// SetUp writes the fake game file at this same path. The profile carries the array's length
// separately, so an entry added here needs shader_file_count raised too.
const char* const kShaderFiles[] = {"DATA/FXFILES/MaterialLibrary.bin.xen"};

// Each test gets a small game folder whose one shader file holds vs_ and ps_, and builds player
// storages from those shaders or from variants. The tools are then driven through flags and
// RunTool, as the application does it.
class ToolsTest : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    profile_.title_id = 0x4D5307E6;
    profile_.shader_files = kShaderFiles;
    profile_.shader_file_count = 1;
    fs::create_directories(dir_ / "game" / "DATA" / "FXFILES");
    // The two containers lie back to back: 12 header bytes and 36 of microcode for the vertex
    // shader, then 12 and 8 for the pixel shader, 68 bytes in all. The loader has to find the
    // second one past the end of the first.
    std::vector<uint8_t> files = Container(1, vs_.Words());
    const std::vector<uint8_t> pixel = Container(0, ps_);
    files.insert(files.end(), pixel.begin(), pixel.end());
    WriteBytes(dir_ / "game" / kShaderFiles[0], files);
  }
  void TearDown() override {
    // Flags belong to the process, not to the test. One left set would choose a tool in the next
    // test, and SettingsChooseTheTool begins by expecting none.
    for (const char* name : {"native_x_renderer_prepare_pipelines", "native_x_renderer_make_pipeline_list",
                             "native_x_renderer_pipeline_list_inputs"})
      rex::cvar::SetFlagByName(name, "");
    rex::cvar::SetFlagByName("native_x_renderer", "false");
    rex::filesystem::SetExecutableFolderForTesting({});
    ScratchTest::TearDown();
  }
  // Writes a storage with the given vertex shader, the game's pixel shader, one translation and
  // one pipeline joining the two, and returns `path` so that a call can initialise a variable. The
  // words are in stored form, and the hash is taken over them as they are. Failure is reported
  // with EXPECT because ASSERT cannot be used in a function that returns a value.
  fs::path Storage(const fs::path& path, const std::vector<uint32_t>& vertex_words) {
    PipelineStorage storage;
    EXPECT_TRUE(storage.Open(path, nullptr, nullptr, nullptr));
    storage.AppendShader(0, Hash(vertex_words), vertex_words.data(), static_cast<uint32_t>(vertex_words.size()));
    storage.AppendShader(1, Hash(ps_), ps_.data(), static_cast<uint32_t>(ps_.size()));
    // The only translation belongs to the vertex shader, so it drops out of a list together with
    // that shader.
    storage.AppendTranslation(0, Hash(vertex_words), 1);
    StoredPipeline p;
    p.vertex_hash = Hash(vertex_words);
    p.pixel_hash = Hash(ps_);
    storage.AppendPipeline(p);
    storage.Flush();
    return path;
  }
  static std::string Text(const fs::path& path) {
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
  }
  Profile profile_;
  // Kept as values, so that a test can copy it, change one fetch field and get a shader that
  // differs from the game's by that patch alone.
  VertexShaderValues vs_;
  // Two arbitrary words: enough to be hashed and found in the game's file, but not microcode that
  // can be translated.
  std::vector<uint32_t> ps_ = Stored({0xC0DE, 0xBEEF});
};

// Empty pieces are dropped wherever they stand: the third case has one at the start, one in the
// middle and one at the end, and still gives two inputs.
TEST_F(ToolsTest, ListInputsAreSplitAtBars) {
  struct Case {
    const char* value;
    std::vector<fs::path> inputs;
  } cases[] = {
      {"", {}}, {"||", {}}, {"|a.pipelines||b.pipelines|", {"a.pipelines", "b.pipelines"}}, {"one", {"one"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitListInputs(c.value), c.inputs) << c.value;
}

TEST_F(ToolsTest, SettingsChooseTheTool) {
  EXPECT_FALSE(ToolModeRequested());
  // Goes through the command line parser, so it also shows that the flag is registered under this
  // name; an unregistered one would come back in `unknown`.
  ASSERT_TRUE(rex::cvar::ParseCommandLine({"--native_x_renderer_prepare_pipelines=" + (dir_ / "p").string()})
                  .unknown.empty());
  EXPECT_TRUE(ToolModeRequested());
  // Cleared first, so that the next check rests on the list flag alone.
  rex::cvar::SetFlagByName("native_x_renderer_prepare_pipelines", "");
  rex::cvar::SetFlagByName("native_x_renderer_make_pipeline_list", "x");
  EXPECT_TRUE(ToolModeRequested());
  const auto described = rex::cvar::DescribeFlag("native_x_renderer_pipeline_list_inputs");
  ASSERT_TRUE(described.has_value());
  EXPECT_EQ(described->lifecycle, 0);
  EXPECT_EQ(described->category, "RizoreZAzazided");
}

// Two storages share the pixel shader, and their vertex shaders differ only in the fetch stride.
// With both tool flags set, the list maker must run and the preparation must not.
TEST_F(ToolsTest, MakesAListFromStoragesAndWinsOverPreparing) {
  VertexShaderValues moved = vs_;
  // Fetch word 2 goes from 0x10 to 0x20. The hash changes with it, yet the shader must still be
  // traced to the game's one, since the stride is a field the list can patch.
  moved.stride = 32;
  const fs::path a = Storage(dir_ / "a.pipelines", vs_.Words());
  const fs::path b = Storage(dir_ / "b.pipelines", moved.Words());
  const fs::path out = dir_ / "4D5307E6.pipelines.list";
  rex::cvar::SetFlagByName("native_x_renderer_pipeline_list_inputs", "|" + a.string() + "||" + b.string() + "|");
  rex::cvar::SetFlagByName("native_x_renderer_make_pipeline_list", out.string());
  rex::cvar::SetFlagByName("native_x_renderer_prepare_pipelines", (dir_ / "progress").string());
  EXPECT_EQ(RunTool(profile_, dir_ / "game", dir_ / "cache"), 0);
  // The preparation reports to this file even when it fails early, so its absence shows that the
  // mode was not entered.
  EXPECT_FALSE(fs::exists(dir_ / "progress"));
  // Each storage holds two shaders, four records in all; the pixel shader is the same in both and
  // counts once, which leaves three. The translations and pipelines name different vertex shaders,
  // so both of each stay.
  EXPECT_TRUE(rex::log::CapturedContains(
      "make_pipeline_list: " + out.string() +
      " from 2 storages: 3 of 3 shaders (1 pixel, 2 vertex of which 0 with their exports linked to a pixel shader; 0 "
      "not in the game's files, 0 of them vertex shaders patched beyond their vertex layout and exports), 2 "
      "translations and 2 pipelines (0 and 0 left out with their shaders)"));

  // What the preparation does with the list: every shader rebuilt.
  PipelineList list;
  std::string error;
  ASSERT_TRUE(ReadPipelineList(&list, out, &error));
  GameShaders game;
  ASSERT_TRUE(game.Load(dir_ / "game", profile_));
  std::vector<StoredShader> shaders;
  std::vector<StoredTranslation> translations;
  std::vector<StoredPipeline> pipelines;
  RebuildStatistics s;
  // Works from the list and the game's files alone; the storages the list came from are not passed
  // in.
  RebuildFromList(list, game, &shaders, &translations, &pipelines, &s);
  EXPECT_EQ(s.shaders_rebuilt, 3u);
  ASSERT_EQ(shaders.size(), 3u);
  // Comparing the words, not just the count, shows that the patched stride of 32 was put back into
  // the game's microcode.
  EXPECT_EQ(shaders[2].words, moved.Words());
  EXPECT_EQ(pipelines.size(), 2u);
}

TEST_F(ToolsTest, NoShaderInTheGameStillWritesAList) {
  // Nine words, as many as the game's vertex shader has, so the content and not the length has to
  // tell them apart.
  const fs::path input = Storage(dir_ / "a.pipelines", Stored({1, 2, 3, 4, 5, 6, 7, 8, 9}));
  const fs::path out = dir_ / "empty.list";
  rex::cvar::SetFlagByName("native_x_renderer_pipeline_list_inputs", input.string());
  rex::cvar::SetFlagByName("native_x_renderer_make_pipeline_list", out.string());
  // The stored pixel shader is the game's; the vertex shader is not, so the
  // pixel shader's pipeline goes and the list keeps only that shader.
  EXPECT_EQ(RunTool(profile_, dir_ / "game", dir_ / "cache"), 0);
  PipelineList list;
  std::string error;
  ASSERT_TRUE(ReadPipelineList(&list, out, &error));
  EXPECT_EQ(list.shaders.size(), 1u);
  EXPECT_TRUE(list.translations.empty());
  EXPECT_TRUE(list.pipelines.empty());

  // Nothing of the storage in the game's files: a list of the header alone.
  const std::vector<uint32_t> foreign = Stored({0xAB, 0xCD});
  PipelineStorage storage;
  const fs::path only_foreign = dir_ / "b.pipelines";
  ASSERT_TRUE(storage.Open(only_foreign, nullptr, nullptr, nullptr));
  // The last argument counts words, not bytes.
  storage.AppendShader(1, Hash(foreign), foreign.data(), 2);
  // This storage is still open while the tool reads its file, so the record has to be written out
  // before the run.
  storage.Flush();
  rex::cvar::SetFlagByName("native_x_renderer_pipeline_list_inputs", only_foreign.string());
  EXPECT_EQ(RunTool(profile_, dir_ / "game", dir_ / "cache"), 0);
  // `out` still held the list of the first run, so the size also shows that the file was replaced
  // and not added to.
  EXPECT_EQ(fs::file_size(out), 32u);
}

// `out` starts with known text, and each failing case must return 1, log its reason and leave that
// text as it was.
TEST_F(ToolsTest, ListMakerFailuresWriteNothing) {
  const fs::path out = dir_ / "out.list";
  WriteBytes(out, {'o', 'l', 'd'});
  const fs::path input = Storage(dir_ / "a.pipelines", vs_.Words());
  Profile no_title = profile_;
  no_title.title_id = 0;
  Profile no_files = profile_;
  no_files.shader_file_count = 0;
  Profile empty_files = profile_;
  // One entry, because empty_files keeps the shader_file_count of 1 copied from profile_.
  static const char* const kMissing[] = {"DATA/none.bin"};
  empty_files.shader_files = kMissing;
  // The tool gives one message for all its missing settings, so the first three cases share it.
  const std::string no_inputs = "no inputs, or the profile names no title, no shader files and no archive reader";
  struct Case {
    const char* name;
    std::string inputs;
    const Profile* profile;
    std::string log;
  } cases[] = {
      {"separators only", "||", &profile_, no_inputs},
      {"no title", input.string(), &no_title, no_inputs},
      {"no shader files", input.string(), &no_files, no_inputs},
      {"no shader in the game", input.string(), &empty_files, "no shader found in the game's files"},
      {"missing input", (dir_ / "none.pipelines").string(), &profile_, "is missing or of another version"},
  };
  rex::cvar::SetFlagByName("native_x_renderer_make_pipeline_list", out.string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rex::cvar::SetFlagByName("native_x_renderer_pipeline_list_inputs", c.inputs);
    // The capture is started afresh for each case. Without that, the shared message logged by the
    // first case would satisfy the two after it.
    rex::log::EndCapture();
    rex::log::BeginCapture();
    EXPECT_EQ(RunTool(*c.profile, dir_ / "game", dir_ / "cache"), 1);
    EXPECT_TRUE(rex::log::CapturedContains(c.log));
    EXPECT_EQ(Text(out), "old");
  }
  // A folder where the list must go.
  fs::create_directory(dir_ / "folder.list");
  // The inputs and profile are good this time, so the run gets as far as writing, and only the
  // folder in the way can stop it.
  rex::cvar::SetFlagByName("native_x_renderer_make_pipeline_list", (dir_ / "folder.list").string());
  rex::cvar::SetFlagByName("native_x_renderer_pipeline_list_inputs", input.string());
  EXPECT_EQ(RunTool(profile_, dir_ / "game", dir_ / "cache"), 1);
  EXPECT_TRUE(rex::log::CapturedContains("make_pipeline_list: cannot write " + (dir_ / "folder.list").string()));
}

// Each refusal must reach the launcher through the progress file and the log with the same reason,
// and must come before a cache folder is created.
TEST_F(ToolsTest, PreparationChecksComeFirst) {
  const fs::path progress = dir_ / "progress.txt";
  rex::cvar::SetFlagByName("native_x_renderer_prepare_pipelines", progress.string());
  Profile no_title = profile_;
  no_title.title_id = 0;
  struct Case {
    const char* name;
    const Profile* profile;
    bool renderer;
    fs::path cache;
    std::string reason;
  } cases[] = {
      {"no title", &no_title, true, dir_ / "cache", "the profile names no title"},
      {"renderer off", &profile_, false, dir_ / "cache", "RizoreZAzazided is off: the Xenos path draws"},
      {"no cache root", &profile_, true, {}, "no pipeline storage"},
  };
  // The capture runs on through all cases. That is enough here because the three reasons differ,
  // so an earlier one cannot stand in for a later one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rex::cvar::SetFlagByName("native_x_renderer", c.renderer ? "true" : "false");
    EXPECT_EQ(RunTool(*c.profile, dir_ / "game", c.cache), 1);
    EXPECT_EQ(Text(progress), "failed 0 0 " + c.reason + "\n");
    EXPECT_TRUE(rex::log::CapturedContains("prepare_pipelines: " + c.reason));
    EXPECT_FALSE(fs::exists(dir_ / "cache"));
  }
}

// Two tool runs in a row: the first makes a list from a played storage, the second finds it beside
// the executable, rebuilds the shaders from the game's files and stores them under the cache root.
TEST_F(ToolsTest, PreparationStoresTheRebuiltList) {
  ASSERT_TRUE(vulkan_test::UseValidatedLavapipe());
  // A list made from a storage, beside the executable; a fresh cache root.
  VertexShaderValues moved = vs_;
  // Fetch word 2 becomes 16 | (4 << 8) = 0x410 where the game's file has 0x10, so the rebuilt
  // vertex shader is right only if the patch is applied.
  moved.offset = 4;
  const fs::path input = Storage(dir_ / "played.pipelines", moved.Words());
  fs::create_directories(dir_ / "exe");
  rex::cvar::SetFlagByName("native_x_renderer_pipeline_list_inputs", input.string());
  // The preparation is never given this path. It looks in the executable's folder for the title id
  // followed by this ending, so the name has to match profile_.title_id.
  rex::cvar::SetFlagByName("native_x_renderer_make_pipeline_list", (dir_ / "exe" / "4D5307E6.pipelines.list").string());
  ASSERT_EQ(RunTool(profile_, dir_ / "game", dir_ / "cache"), 0);
  // The list maker wins when both flags are set, so leaving this one would make the second run
  // build the list again instead of preparing.
  rex::cvar::SetFlagByName("native_x_renderer_make_pipeline_list", "");
  rex::filesystem::SetExecutableFolderForTesting(dir_ / "exe");
  rex::cvar::SetFlagByName("native_x_renderer", "true");
  const fs::path progress = dir_ / "progress.txt";
  rex::cvar::SetFlagByName("native_x_renderer_prepare_pipelines", progress.string());

  EXPECT_EQ(RunTool(profile_, dir_ / "game", dir_ / "cache"), 0);
  EXPECT_TRUE(rex::log::CapturedContains("prepare_pipelines: list " +
                                         (dir_ / "exe" / "4D5307E6.pipelines.list").string() +
                                         ": 2 of 2 shaders rebuilt from the game's files (0 not found, 0 with "
                                         "another hash), 1 translations, 1 pipelines"));
  std::vector<StoredShader> shaders;
  std::vector<StoredTranslation> translations;
  std::vector<StoredPipeline> pipelines;
  ASSERT_TRUE(ReadPipelineStorage(dir_ / "cache" / "native_x_renderer" / "4D5307E6.pipelines", &shaders,
                                  &translations, &pipelines));
  ASSERT_EQ(shaders.size(), 2u);
  // The words in the player's storage are the patched ones, not those of the game's file.
  EXPECT_EQ(shaders[0].words, moved.Words());
  EXPECT_EQ(translations.size(), 1u);
  EXPECT_EQ(pipelines.size(), 1u);
  // The test's microcode is no shader the analyser takes: nothing to make,
  // and the run still ends with the driver's cache and the stamp.
  EXPECT_EQ(Text(progress), "done 0 0\n");
  EXPECT_TRUE(fs::exists(dir_ / "cache" / "native_x_renderer" / "4D5307E6.vkcache"));
  const std::vector<uint8_t> stamp = ReadFileBytes(dir_ / "cache" / "native_x_renderer" / "4D5307E6.prepared");
  // The leading space is the one between the file's stamp and its name; the text after the name
  // fixes the order of the last two lines.
  EXPECT_NE(std::string(stamp.begin(), stamp.end()).find(" 4D5307E6.pipelines.list\ndriver "), std::string::npos)
      << "the list the run used is named last, before the driver";
}

TEST_F(ToolsTest, ProgressStampAndThreadCounts) {
  WriteProgress({}, "starting", 0, 0);  // no path: nothing, no crash
  WriteProgress(dir_ / "p", "compiling", 3, 10);
  EXPECT_EQ(Text(dir_ / "p"), "compiling 3 10\n");
  // The reason follows the counts, and the new line replaces the old one: the file holds a single
  // state, not a history.
  WriteProgress(dir_ / "p", "failed", 0, 0, "no Vulkan device");
  EXPECT_EQ(Text(dir_ / "p"), "failed 0 0 no Vulkan device\n");

  // 2021-01-01 00:00:00 UTC is 132539328000000000 in Windows file time.
  fs::create_directories(dir_ / "bin");
  WriteBytes(dir_ / "bin" / "FSVelvetineRecomp", {1, 2, 3});
  // Windows file time counts 100 ns steps from 1601. From there to 2021 is 153402 days; times
  // 86400 seconds and 10,000,000 steps, that gives the number above. The time goes through
  // file_clock because its epoch differs between standard libraries.
  const auto when = std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::sys_days{std::chrono::year{2021} / 1 / 1}});
  fs::last_write_time(dir_ / "bin" / "FSVelvetineRecomp", when);
  EXPECT_EQ(FileStamp(dir_ / "bin" / "FSVelvetineRecomp"), "3 132539328000000000");
  EXPECT_EQ(FileStamp(dir_ / "bin" / "none"), "");
  // The runtime's libraries, in any case; the shortest name is librex.so.
  for (const char* name : {"LIBREXGPU-XENOS.SO", "librex.so", "libre.so", "rexlib.so", "rexruntime.dll"})
    WriteBytes(dir_ / "bin" / name, {7});
  // Of the five names written above, only the two that begin with "librex" and end in ".so",
  // whatever their case, may appear. "libre.so" lacks the x, and the other two do not begin with
  // "lib".
  const std::string stamp =
      PrepareStampText(dir_ / "bin" / "FSVelvetineRecomp", dir_ / "bin", dir_ / "bin" / "4D5307E6.pipelines.list",
                       "10de 2204 1 ab");
  // A search backwards from position 0 can match only at the start, so this tests the stamp's
  // first two lines, with the executable named before the libraries.
  EXPECT_EQ(stamp.rfind("native_x_renderer prepared 1\nfile 3 132539328000000000 FSVelvetineRecomp\n", 0), 0u);
  EXPECT_NE(stamp.find(" LIBREXGPU-XENOS.SO\n"), std::string::npos);
  EXPECT_NE(stamp.find(" librex.so\n"), std::string::npos);
  for (const char* other : {"libre.so", "rexlib.so", "rexruntime.dll"})
    EXPECT_EQ(stamp.find(other), std::string::npos) << other;
  EXPECT_EQ(stamp.find("pipelines.list"), std::string::npos);  // no list: no line
  EXPECT_TRUE(stamp.ends_with("\ndriver 10de 2204 1 ab\n"));

  // The total is `h`, but at least 4, which also covers an unknown count of 0. Translation workers
  // are 2 in the rows up to 12 and 4 from 29 on, and compiling gets the rest: 29 - 4 = 25.
  struct Case {
    uint32_t h;
    PrepareThreads want;
  } cases[] = {{0, {4, 2, 2}},   {4, {4, 2, 2}},   {5, {5, 2, 3}},    {11, {11, 2, 9}},
               {12, {12, 2, 10}}, {29, {29, 4, 25}}, {30, {30, 4, 26}}, {64, {64, 4, 60}}};
  for (const Case& c : cases) {
    const PrepareThreads got = PrepareThreadCounts(c.h);
    EXPECT_EQ(got.total, c.want.total) << c.h;
    EXPECT_EQ(got.translation_workers, c.want.translation_workers) << c.h;
    EXPECT_EQ(got.compile_threads, c.want.compile_threads) << c.h;
  }
}

}  // namespace
}  // namespace native_x_renderer
