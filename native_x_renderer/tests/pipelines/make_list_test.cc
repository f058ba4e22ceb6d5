// Making a pipeline list from stored pipelines: the control-flow scan, vertex
// shaders matched with vertex-layout and export patches, what is left out and
// why, and the merge of several storages.
#include "pipeline_list/game_shaders.h"
#include "pipeline_list/make_list.h"
#include "pipelines_fixture.h"

#include <fmt/format.h>

namespace native_x_renderer {
namespace {

using namespace test;
namespace fs = std::filesystem;

// Each test sets up both sides of the match: Game() fills `game_` with the microcode the game
// ships, and Storage() writes a real storage file with the shaders, translations and pipelines
// that were recorded. MakePipelineList() then joins the two. Game() adds to what `game_` already
// holds.
class MakeListTest : public ScratchTest {
 protected:
  // The game's files: containers of these vertex shaders (a prefix word
  // first, so matches are against their tails) and pixel shaders.
  void Game(const std::vector<std::vector<uint32_t>>& vertex, const std::vector<std::vector<uint32_t>>& pixel) {
    for (const auto& words : vertex) {
      std::vector<uint32_t> with_prefix = Stored({0xFEEDu});
      with_prefix.insert(with_prefix.end(), words.begin(), words.end());
      const std::vector<uint8_t> bytes = Container(1, with_prefix);
      game_.Scan(bytes.data(), bytes.size());
    }
    for (const auto& words : pixel) {
      const std::vector<uint8_t> bytes = Container(0, words);
      game_.Scan(bytes.data(), bytes.size());
    }
  }
  // Shaders are given as type and words, with type 0 for vertex and 1 for pixel. Their hashes are
  // computed here from the same words, so a pipeline refers to a shader by Hash(words).
  fs::path Storage(const char* name, const std::vector<std::pair<uint8_t, std::vector<uint32_t>>>& shaders,
                   const std::vector<StoredTranslation>& translations, const std::vector<StoredPipeline>& pipelines) {
    const fs::path path = dir_ / name;
    PipelineStorage storage;
    EXPECT_TRUE(storage.Open(path, nullptr, nullptr, nullptr));
    for (const auto& [type, words] : shaders)
      storage.AppendShader(type, Hash(words), words.data(), static_cast<uint32_t>(words.size()));
    for (const StoredTranslation& t : translations) storage.AppendTranslation(t.type, t.hash, t.modification);
    for (const StoredPipeline& p : pipelines) storage.AppendPipeline(p);
    // MakePipelineList() opens the file by its path, so everything appended has to be written out
    // before the path is returned.
    storage.Flush();
    return path;
  }
  GameShaders game_;
};

// The results are instruction indices, not dword offsets. An instruction takes 3 dwords, so in
// this 9-dword shader fetch 1 is dwords 3 to 5 and ALU instruction 2 is dwords 6 to 8.
TEST_F(MakeListTest, ControlFlowNamesFetchesAndAluInstructions) {
  std::vector<uint32_t> fetches, alus;
  const std::vector<uint32_t> shader = VertexShaderValues{}.Words();
  ScanControlFlow(shader.data(), 9, &fetches, &alus);
  EXPECT_EQ(fetches, std::vector<uint32_t>{1});
  EXPECT_EQ(alus, std::vector<uint32_t>{2});
  // An instruction that lies past the microcode is not listed; a texture
  // fetch (opcode bits not 0) is not a vertex fetch.
  std::vector<uint32_t> values = VertexShaderValues{}.Values();
  // Dword 3 is the first of instruction 1; setting its lowest bit makes the opcode nonzero.
  values[3] |= 1;
  const std::vector<uint32_t> texture_fetch = Stored(values);
  ScanControlFlow(texture_fetch.data(), 9, &fetches, &alus);
  // The vector held {1} from the call before, so this also shows that a scan replaces the old
  // contents instead of adding to them.
  EXPECT_TRUE(fetches.empty());
  // With 8 dwords the ALU instruction lacks its last one, dword 8, and is dropped. The fetch ends
  // at dword 5 and stays.
  ScanControlFlow(shader.data(), 8, &fetches, &alus);
  EXPECT_EQ(fetches, std::vector<uint32_t>{1});
  EXPECT_TRUE(alus.empty());
}

// Each row changes the base shader in one respect. Vertex layout and export destination can be
// expressed as patches; a different source register can't, so that shader is left out and counted
// in `vertex_beyond_layout`.
TEST_F(MakeListTest, VertexShadersMatchWithPatches) {
  const VertexShaderValues base;
  VertexShaderValues layout = base;
  layout.stride = 24;
  layout.offset = 2;
  VertexShaderValues exports = base;
  exports.export_dest = 9;
  VertexShaderValues source = base;
  source.source_register = 3;
  struct Case {
    const char* name;
    std::vector<uint32_t> shader;
    bool listed;
    std::vector<ShaderPatch> patches;
    uint32_t export_count, beyond_layout;
  } cases[] = {
      {"exact", base.Words(), true, {}, 0, 0},
      {"stride and offset", layout.Words(), true, {{0, 1, (1u << 11) | (1u << 12), {24, 2}}}, 0, 0},
      {"export destination", exports.Words(), true, {{1, 2, 1u, {9}}}, 1, 0},
      {"source register", source.Words(), false, {}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    game_ = GameShaders{};
    Game({base.Words()}, {});
    const fs::path input = Storage(c.name, {{0, c.shader}}, {}, {});
    PipelineList list;
    MakeListStatistics s;
    // Capturing starts afresh for each row, so a message from an earlier row can't satisfy the
    // check below.
    rex::log::EndCapture();
    rex::log::BeginCapture();
    ASSERT_TRUE(MakePipelineList(game_, 7, {input}, &list, &s));
    EXPECT_EQ(list.title_id, 7u);
    // Fatal on purpose: the checks below index shaders[0].
    ASSERT_EQ(list.shaders.size(), c.listed ? 1u : 0u);
    EXPECT_EQ(s.vertex_with_export_patch, c.export_count);
    EXPECT_EQ(s.vertex_beyond_layout, c.beyond_layout);
    if (c.listed) {
      // The base is named by the hash of the matching tail, without the prefix word Game() put in
      // front, since the container as a whole is longer than the stored shader.
      EXPECT_EQ(list.shaders[0].base_hash, Hash(base.Words()));
      EXPECT_EQ(list.shaders[0].hash, Hash(c.shader));
      EXPECT_EQ(list.shaders[0].patches, c.patches);
      // The patches rebuild the shader from the game's microcode.
      std::vector<uint32_t> rebuilt = base.Words();
      ApplyPatches(rebuilt, list.shaders[0].patches);
      EXPECT_EQ(rebuilt, c.shader);
    } else {
      EXPECT_EQ(s.not_found, 1u);
      EXPECT_TRUE(rex::log::CapturedContains(
          fmt::format("pipeline list: vertex shader {:016X} (9 dwords) left out: not in the game's shader files",
                      Hash(c.shader))));
    }
  }
}

// The order passed to Game() matters. The worst candidate comes first, so taking the first match
// would fail, and the two that need one value follow, so the tie has to go to `one_off`.
TEST_F(MakeListTest, FewestPatchValuesWinAndTiesKeepTheFirst) {
  VertexShaderValues wanted;
  wanted.stride = 40;
  wanted.offset = 1;
  VertexShaderValues two_off = wanted;  // stride and offset differ: 2 values
  two_off.stride = 16;
  two_off.offset = 0;
  VertexShaderValues one_off = wanted;  // stride differs: 1 value
  one_off.stride = 16;
  VertexShaderValues one_off_too = wanted;  // offset differs: 1 value
  one_off_too.offset = 5;
  Game({two_off.Words(), one_off.Words(), one_off_too.Words()}, {});
  const fs::path input = Storage("in", {{0, wanted.Words()}}, {}, {});
  PipelineList list;
  MakeListStatistics s;
  ASSERT_TRUE(MakePipelineList(game_, 7, {input}, &list, &s));
  ASSERT_EQ(list.shaders.size(), 1u);
  EXPECT_EQ(list.shaders[0].base_hash, Hash(one_off.Words()));
}

// What both storages hold is counted once. A pipeline is kept only if each shader it names was
// found in the game's files, so `foreign` goes although its vertex shader is known.
TEST_F(MakeListTest, MergesStoragesAndLeavesOutWhatHasNoShader) {
  const VertexShaderValues vs;
  const std::vector<uint32_t> ps = Stored({0x10, 0x20});
  const std::vector<uint32_t> foreign_ps = Stored({0x30});
  Game({vs.Words()}, {ps});
  StoredPipeline with_pixel, vertex_only, foreign;
  with_pixel.vertex_hash = Hash(vs.Words());
  with_pixel.pixel_hash = Hash(ps);
  vertex_only.vertex_hash = Hash(vs.Words());
  // Its pixel hash stays 0, which means no pixel shader rather than one that wasn't found, so the
  // pipeline is kept.
  vertex_only.key.topology = 5;
  foreign.vertex_hash = Hash(vs.Words());
  foreign.pixel_hash = Hash(foreign_ps);
  const std::vector<StoredTranslation> translations = {
      {0, Hash(vs.Words()), 1}, {1, Hash(ps), 2}, {1, Hash(foreign_ps), 3}};
  const fs::path a = Storage("a", {{0, vs.Words()}, {1, ps}}, translations, {with_pixel, vertex_only});
  const fs::path b = Storage("b", {{1, ps}, {1, foreign_ps}}, translations, {with_pixel, foreign});

  PipelineList list;
  MakeListStatistics s;
  ASSERT_TRUE(MakePipelineList(game_, 7, {a, b}, &list, &s));
  EXPECT_EQ(s.inputs_read, 2u);
  // The vertex shader, `ps` and `foreign_ps`; `ps` is in both storages.
  EXPECT_EQ(s.distinct_shaders, 3u);
  EXPECT_EQ(s.pixel_found, 1u);
  EXPECT_EQ(s.vertex_found, 1u);
  EXPECT_EQ(s.not_found, 1u);
  // Both storages carry the same three translations. Two belong to found shaders, and the one of
  // `foreign_ps` counts as left out once, not once per storage.
  EXPECT_EQ(s.translations_kept, 2u);
  EXPECT_EQ(s.translations_left_out, 1u);
  // Four pipelines were stored, but `with_pixel` is in both files: three distinct ones, of which
  // `foreign` is left out.
  EXPECT_EQ(s.pipelines_kept, 2u);
  EXPECT_EQ(s.pipelines_left_out, 1u);
  EXPECT_EQ(list.shaders.size(), 2u);
  ASSERT_EQ(list.pipelines.size(), 2u);
  EXPECT_EQ(list.pipelines[1].pixel_hash, 0u);
  // The left-out translation is counted, not logged; the left-out shader is.
  EXPECT_EQ(rex::log::CapturedLines().size(), 1u);

  // An input that is not a storage stops the merge.
  WriteBytes(dir_ / "c", {'n', 'o', 'p', 'e'});
  // The first input is valid, so this shows that one bad file fails the whole call even after
  // another was read.
  EXPECT_FALSE(MakePipelineList(game_, 7, {a, dir_ / "c"}, &list, &s));
  EXPECT_TRUE(rex::log::CapturedContains("pipeline list: " + (dir_ / "c").string() +
                                         " is missing or of another version"));
}

}  // namespace
}  // namespace native_x_renderer
