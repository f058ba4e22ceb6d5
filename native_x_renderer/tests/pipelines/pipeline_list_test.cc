// The pipeline list file: the reader's errors, cut records, both patch
// versions, a byte-exact round trip, patch application and the rebuild of a
// list from the game's shaders.
#include "pipeline_list/game_shaders.h"
#include "pipeline_list/pipeline_list.h"
#include "pipelines_fixture.h"

namespace native_x_renderer {
namespace {

using namespace test;
namespace fs = std::filesystem;

// Builds pipeline list files byte by byte, reads them back, and checks patching and the rebuild
// from game shaders. Put appends a value's raw bytes in host order, and Header and ShaderHead use
// it to lay out the fixed parts, after which a test adds patches or cuts the data short. Sample
// gives the list for the write test instead. The rebuild test joins the parts: it finds game
// microcode by hash, patches it, and keeps the translations and pipelines whose shaders came back.
template <typename T>
void Put(std::vector<uint8_t>& out, T v) {
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  out.insert(out.end(), p, p + sizeof(T));
}

// The magic and four 32-bit fields take 20 bytes; zeros fill the rest up to 32, where the first
// record starts. The defaults make a header the reader accepts, so a case can spoil a single
// field.
std::vector<uint8_t> Header(uint32_t version, uint32_t title = 0x4D5307E6, uint32_t layout = 2, uint32_t key = 96) {
  std::vector<uint8_t> out = {'X', 'N', 'P', 'L'};
  Put(out, version);
  Put(out, layout);
  Put(out, key);
  Put(out, title);
  out.resize(32, 0);
  return out;
}

// Writes the 24 bytes in front of a shader's patches: tag, stage, a 32-bit field, two 64-bit
// hashes and the patch count. The types are spelled out because a plain literal would be written
// as a 4-byte int. The caller must append as many patches as it announces, or the record counts as
// cut.
void ShaderHead(std::vector<uint8_t>& out, uint16_t patches) {
  out.push_back('S');
  out.push_back(0);
  Put<uint32_t>(out, 9);
  Put<uint64_t>(out, 0x1111);
  Put<uint64_t>(out, 0x2222);
  Put<uint16_t>(out, patches);
}

// The translation and the pipeline refer to shaders by the first hash of the record, 0xA and 0xC.
// The second shader has no patches, so its two hashes are the same.
PipelineList Sample() {
  PipelineList list;
  list.title_id = 0x4D5307E6;
  list.shaders.push_back({0, 9, 0xA, 0xB, {{0, 1, (1u << 11) | (1u << 12), {20, 3}}, {1, 2, 1u, {9}}}});
  list.shaders.push_back({1, 4, 0xC, 0xC, {}});
  list.translations.push_back({0, 0xA, 0x55});
  StoredPipeline p;
  p.vertex_hash = 0xA;
  p.pixel_hash = 0xC;
  p.key.topology = 4;
  list.pipelines.push_back(p);
  return list;
}

class PipelineListTest : public ScratchTest {};

TEST_F(PipelineListTest, ReaderErrors) {
  std::vector<uint8_t> damaged = Header(2);
  damaged.push_back('T');
  // Tag and 17 bytes make a complete translation record, so the reader goes on to the 0 byte and
  // takes it as a tag. An unknown tag is an error, unlike a record that merely ends too early.
  damaged.resize(damaged.size() + 17, 0);
  damaged.push_back(0);
  struct Case {
    const char* name;
    bool exists;
    std::vector<uint8_t> bytes;
    const char* error;
  } cases[] = {
      {"missing", false, {}, "missing"},
      {"short", true, std::vector<uint8_t>(31, 0), "not a pipeline list"},
      {"magic", true, std::vector<uint8_t>(40, 'X'), "not a pipeline list"},
      {"version 3", true, Header(3), "made for another RizoreZAzazided version"},
      {"layout 1", true, Header(2, 1, 1), "made for another RizoreZAzazided version"},
      {"key 64", true, Header(2, 1, 2, 64), "made for another RizoreZAzazided version"},
      {"tag 0 after records", true, damaged, "damaged"},
  };
  for (const Case& c : cases) {
    const fs::path path = dir_ / c.name;
    // The missing case writes nothing, so the reader meets a path without a file.
    if (c.exists) WriteBytes(path, c.bytes);
    PipelineList list;
    std::string error;
    EXPECT_FALSE(ReadPipelineList(&list, path, &error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST_F(PipelineListTest, ReadsRecordsOfBothVersionsAndStopsAtACutRecord) {
  // Version 1: a patch with mask bits 0, 14 and 15 carries one value only.
  std::vector<uint8_t> v1 = Header(1);
  ShaderHead(v1, 1);
  Put<uint16_t>(v1, 7);
  // Counting bits 14 and 15 as values would make the reader want three values where one follows,
  // and the shader would be lost as cut.
  Put<uint16_t>(v1, 0xC001);
  Put<uint32_t>(v1, 42);
  // Version 2: a kind-0 patch with mask bits 14-31 set carries values for bits 0-13 only.
  std::vector<uint8_t> v2 = Header(2);
  ShaderHead(v2, 2);
  Put<uint16_t>(v2, 3);
  // Bits 0 and 1 are the only ones here with values, so the two words 1 and 2 follow. Reading more
  // would swallow the next patch.
  Put<uint32_t>(v2, 0xFFFFC003u);
  Put<uint32_t>(v2, 1);
  Put<uint32_t>(v2, 2);
  // The top bit of the 16-bit word holds the kind and the low bits the instruction. For kind 1,
  // mask bit 28 does carry a value, though a kind-0 patch ignores it.
  Put<uint16_t>(v2, 0x8000 | 2);  // kind 1 at instruction 2
  Put<uint32_t>(v2, 1u << 28);
  Put<uint32_t>(v2, 1);
  std::vector<uint8_t> cut_pipeline = v2;
  cut_pipeline.push_back('P');
  // The tag and 100 bytes fall short of the 129 a pipeline record takes; the shader read before it
  // must survive.
  cut_pipeline.resize(cut_pipeline.size() + 100, 0);
  std::vector<uint8_t> cut_patch = Header(2);
  cut_patch.push_back('T');
  cut_patch.resize(cut_patch.size() + 17, 1);
  // The translation in front is complete and is kept, while the shader is dropped whole rather
  // than stored with one of its two values.
  ShaderHead(cut_patch, 1);
  Put<uint16_t>(cut_patch, 3);
  Put<uint32_t>(cut_patch, 3);
  Put<uint32_t>(cut_patch, 1);  // the second value is missing

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t shaders, translations, pipelines;
  } cases[] = {
      {"header only", Header(2), 0, 0, 0},
      {"version 1", v1, 1, 0, 0},
      {"version 2", v2, 1, 0, 0},
      {"cut pipeline", cut_pipeline, 1, 0, 0},
      {"cut patch", cut_patch, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir_ / c.name;
    WriteBytes(path, c.bytes);
    PipelineList list;
    std::string error;
    // A cut record still counts as success; just the records before the cut are returned.
    ASSERT_TRUE(ReadPipelineList(&list, path, &error)) << error;
    EXPECT_EQ(list.title_id, 0x4D5307E6u);
    EXPECT_EQ(list.shaders.size(), c.shaders);
    EXPECT_EQ(list.translations.size(), c.translations);
    EXPECT_EQ(list.pipelines.size(), c.pipelines);
  }
  // Reads again the files the loop left in dir_, so these names must match the case names above.
  PipelineList list;
  std::string error;
  ASSERT_TRUE(ReadPipelineList(&list, dir_ / "version 1", &error));
  ASSERT_EQ(list.shaders[0].patches.size(), 1u);
  EXPECT_EQ(list.shaders[0].patches[0].kind, 0);
  EXPECT_EQ(list.shaders[0].patches[0].instruction, 7);
  EXPECT_EQ(list.shaders[0].patches[0].values, std::vector<uint32_t>{42});
  list = {};
  ASSERT_TRUE(ReadPipelineList(&list, dir_ / "version 2", &error));
  ASSERT_EQ(list.shaders[0].patches.size(), 2u);
  EXPECT_EQ(list.shaders[0].patches[0].values, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(list.shaders[0].patches[1].kind, 1);
  EXPECT_EQ(list.shaders[0].patches[1].instruction, 2);
  EXPECT_EQ(list.shaders[0].patches[1].values, std::vector<uint32_t>{1});
}

TEST_F(PipelineListTest, WriteReadWriteGivesTheSameBytes) {
  const fs::path path = dir_ / "4D5307E6.pipelines.list";
  ASSERT_TRUE(WritePipelineList(Sample(), path));
  const std::vector<uint8_t> first = ReadFileBytes(path);
  // 32 for the header, 24 + 14 + 10 for the first shader with its patches, 24 for the second, 18
  // for the translation and 129 for the pipeline. A patch takes 2 bytes for kind and instruction,
  // 4 for the mask and 4 per value, so two values make 14.
  ASSERT_EQ(first.size(), 32u + (24 + 14 + 10) + 24 + 18 + 129);
  EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.begin() + 32), Header(2));
  PipelineList list;
  std::string error;
  ASSERT_TRUE(ReadPipelineList(&list, path, &error));
  ASSERT_EQ(list.shaders.size(), 2u);
  EXPECT_EQ(list.shaders[0].patches, Sample().shaders[0].patches);
  EXPECT_EQ(list.translations, Sample().translations);
  // Writing to the same path must replace the file; appending would double the records and break
  // the byte comparison.
  ASSERT_TRUE(WritePipelineList(list, path));
  EXPECT_EQ(ReadFileBytes(path), first);
  // A failed write leaves the old list in place.
  fs::create_directory(dir_ / "folder.list");
  // A directory already holds the target name, which makes the write fail.
  EXPECT_FALSE(WritePipelineList(list, dir_ / "folder.list"));
  EXPECT_TRUE(fs::is_directory(dir_ / "folder.list"));
}

TEST_F(PipelineListTest, PatchesReplaceFieldsOfBigEndianWords) {
  // Stride (field 11) and offset (field 12) of a fetch at instruction 1.
  std::vector<uint32_t> words = Stored({0, 0, 0, 0xAAAAAAAA, 0xBBBBBBBB, 0x80000010u});
  // An instruction is three words, so instruction 1 covers words 3 to 5 and both fields land in
  // word 5. Stride fills bits 0-7 and offset starts at bit 8; bit 31 belongs to neither and stays
  // set, giving 0x812345FF.
  ApplyPatches(words, {{0, 1, (1u << 11) | (1u << 12), {0x1FF, 0x12345}}});
  EXPECT_EQ(__builtin_bswap32(words[5]), 0x80000000u | 0xFFu | (0x12345u << 8));  // 0x1FF cut to 8 bits
  EXPECT_EQ(__builtin_bswap32(words[3]), 0xAAAAAAAAu);
  // A field whose word lies past the microcode uses up no value: field 11
  // (word 2) is outside, so field 13 (word 0) takes the first value.
  std::vector<uint32_t> short_words = Stored({0, 0, 0, 0, 0});
  // Five words end inside instruction 1. The value 5 goes to bit 12 of word 3, giving 0x5000, and
  // 6 is left over.
  ApplyPatches(short_words, {{0, 1, (1u << 11) | (1u << 13), {5, 6}}});
  EXPECT_EQ(__builtin_bswap32(short_words[3]), 5u << 12);
  // ALU field 28 (word 2 bit 31).
  std::vector<uint32_t> alu = Stored({0, 0, 0});
  ApplyPatches(alu, {{1, 0, 1u << 28, {1}}});
  EXPECT_EQ(__builtin_bswap32(alu[2]), 0x80000000u);
}

TEST_F(PipelineListTest, RebuildKeepsWhatTheGameFilesReproduce) {
  VertexShaderValues base;
  VertexShaderValues moved = base;
  moved.stride = 20;
  const std::vector<uint32_t> ps = Stored({1, 2, 3, 4});
  GameShaders game;
  std::vector<uint8_t> files = Container(1, base.Words());
  const std::vector<uint8_t> pixel = Container(0, ps);
  // Both containers lie back to back in one buffer, so a single Scan has to find the vertex and
  // the pixel shader.
  files.insert(files.end(), pixel.begin(), pixel.end());
  game.Scan(files.data(), files.size());

  PipelineList list;
  list.title_id = 1;
  const uint64_t vs_hash = Hash(moved.Words());
  // The first hash is that of the patched result, the second that of the game's microcode. Setting
  // field 11 to 20 turns base into moved, so the result matches vs_hash.
  list.shaders.push_back({0, 9, vs_hash, Hash(base.Words()), {{0, 1, 1u << 11, {20}}}});
  list.shaders.push_back({1, 4, Hash(ps), Hash(ps), {}});
  list.shaders.push_back({1, 4, 0x77, 0x999, {}});                   // not in the files
  list.shaders.push_back({0, 9, 0x88, Hash(base.Words()), {}});      // rebuilds to another hash
  list.translations = {{0, vs_hash, 1}, {1, 0x77, 2}, {0, 0x88, 3}, {1, Hash(ps), 4}};
  StoredPipeline both, vertex_only, missing_pixel, wrong_vertex;
  both.vertex_hash = vs_hash;
  both.pixel_hash = Hash(ps);
  vertex_only.vertex_hash = vs_hash;
  // Its vertex shader can be rebuilt, but the pipeline is still dropped because pixel hash 0x77 is
  // not.
  missing_pixel.vertex_hash = vs_hash;
  missing_pixel.pixel_hash = 0x77;
  wrong_vertex.vertex_hash = 0x88;
  list.pipelines = {both, vertex_only, missing_pixel, wrong_vertex};

  std::vector<StoredShader> shaders;
  std::vector<StoredTranslation> translations;
  std::vector<StoredPipeline> pipelines;
  RebuildStatistics s;
  RebuildFromList(list, game, &shaders, &translations, &pipelines, &s);
  // The four shader records split into two rebuilt, one whose source 0x999 is absent and one whose
  // result does not hash to 0x88.
  EXPECT_EQ(s.shaders_rebuilt, 2u);
  EXPECT_EQ(s.not_found, 1u);
  EXPECT_EQ(s.another_hash, 1u);
  EXPECT_EQ(s.translations_kept, 2u);
  EXPECT_EQ(s.pipelines_kept, 2u);
  ASSERT_EQ(shaders.size(), 2u);
  EXPECT_EQ(shaders[0].words, moved.Words());
  EXPECT_EQ(shaders[1].words, ps);
  // Translations follow their shaders: those for 0x77 and 0x88 go, and the rest keep the list's
  // order.
  EXPECT_EQ(translations, (std::vector<StoredTranslation>{{0, vs_hash, 1}, {1, Hash(ps), 4}}));
  ASSERT_EQ(pipelines.size(), 2u);
  // A pixel hash of 0 means the pipeline has no pixel shader, so it is kept on its vertex shader
  // alone and not taken for a missing one.
  EXPECT_EQ(pipelines[1].pixel_hash, 0u);
}

}  // namespace
}  // namespace native_x_renderer
