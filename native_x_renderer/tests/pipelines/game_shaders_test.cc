// The game's shader files: container recognition, chunked files made by
// Python's own raw DEFLATE (tools/fixtures/pipelines/make_chunked.py), the
// bounds that keep a hostile file from exhausting memory, and lookups by the
// hash of a container's tail.
#include <cstdlib>
#include <cstring>

#include "pipeline_list/game_shaders.h"
#include "pipelines_fixture.h"
#include "storage/pipeline_storage.h"

namespace native_x_renderer {
namespace {

using namespace test;
namespace fs = std::filesystem;

// Two lowercase digits per byte, high half first, so 0x5A becomes "5a". A byte shifted right by 4
// is at most 15, which keeps both lookups inside the 16 digits.
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The chunked files are built by running a Python script, so these tests need the interpreter
// named by FSV_TEST_PYTHON and a shell that understands single quotes and redirection. Each test
// composes JSON out of Chunk() pieces, turns it into a file with Chunked(), and hands the bytes to
// InflateChunkedFile() or leaves the file on disk for Load().
class GameShadersTest : public ScratchTest {
 protected:
  // Runs the fixture builder with a JSON description; returns the file's bytes.
  std::vector<uint8_t> Chunked(const std::string& json, const std::string& name = "chunked.bin") {
    // A name with a directory in it, such as "DATA/packed.bin", needs that directory to exist
    // already: nothing here creates it. Reusing a name within a test overwrites both the
    // description and the output.
    const fs::path spec = dir_ / (name + ".json");
    // The stream is a temporary, closed at the end of this statement, so the whole description is
    // on disk before the script reads it.
    std::ofstream(spec) << json;
    const fs::path out = dir_ / name;
    const std::string command = std::string(FSV_TEST_PYTHON) + " " + FSV_SOURCE_DIR +
                                "/tools/fixtures/pipelines/make_chunked.py '" + out.string() + "' < '" +
                                spec.string() + "'";
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value. The command is printed so that a failing run can be repeated by hand.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return ReadFileBytes(out);
  }
  // `extra` is pasted in just before the closing brace, so it must begin with a comma:
  // Chunk({0xAA}, 0, ",\"next\":128") gives {"data":"aa","offset":0,"next":128}.
  std::string Chunk(const std::vector<uint8_t>& data, uint32_t offset, const std::string& extra = "") {
    return "{\"data\":\"" + Hex(data) + "\",\"offset\":" + std::to_string(offset) + extra + "}";
  }
};

// The handwritten headers show the layout, with numbers big-endian: two magic bytes, the kind in
// byte 3, the microcode's offset from the container's start in bytes 4 to 7 and its size in bytes
// 8 to 11. Most rows break one rule and leave the rest of the container intact.
TEST_F(GameShadersTest, ScanRecognisesContainersByTheirRules) {
  const std::vector<uint32_t> code = Stored({0x11, 0x22});
  std::vector<uint8_t> past_end = Container(1, code);
  // The stated size stays as it was, so the microcode now claims one byte more than the buffer
  // has.
  past_end.pop_back();
  std::vector<uint8_t> bad_kind = Container(1, code);
  bad_kind[3] = 2;
  std::vector<uint8_t> bad_magic = Container(1, code);
  bad_magic[1] = 0x2B;
  std::vector<uint8_t> zero_size = {0x10, 0x2A, 0, 1, 0, 0, 0, 12, 0, 0, 0, 0, 1, 2, 3, 4};
  // 11 + 4 = 15 still lies inside these 16 bytes, so it is the offset that gets this one refused,
  // not the buffer's end. The same goes for offset 10 below.
  std::vector<uint8_t> odd_offset = {0x10, 0x2A, 0, 1, 0, 0, 0, 11, 0, 0, 0, 4, 1, 2, 3, 4};
  std::vector<uint8_t> offset_10 = {0x10, 0x2A, 0, 1, 0, 0, 0, 10, 0, 0, 0, 4, 1, 2, 3, 4};
  // The offset bytes 0, 1, 0, 4 are 65540. The buffer is resized to hold the four bytes of
  // microcode there, which leaves the offset limit as the reason to refuse it.
  std::vector<uint8_t> offset_far = {0x10, 0x2A, 0, 1, 0, 1, 0, 4, 0, 0, 0, 4};
  offset_far.resize(65540 + 4, 0);
  std::vector<uint8_t> twelve = {0x10, 0x2A, 0, 0, 0, 0, 0, 8, 0, 0, 0, 4};  // ends past a 12-byte buffer
  // Two bytes in front move a good header to offset 2, where the scan does not look.
  std::vector<uint8_t> misaligned = {0, 0};
  const std::vector<uint8_t> good = Container(0, code);
  misaligned.insert(misaligned.end(), good.begin(), good.end());
  std::vector<uint8_t> twice = Container(1, code);
  twice.insert(twice.end(), twice.begin(), twice.end());

  // `matches` is what Scan returns and counts repeats; `kept` is how many distinct containers are
  // held afterwards. The last row tells them apart: the same container twice is 2 matches but 1
  // kept.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t matches;
    size_t kept;
  } cases[] = {
      {"vertex", Container(1, code), 1, 1},
      {"pixel", Container(0, code), 1, 1},
      {"microcode past the end", past_end, 0, 0},
      {"kind 2", bad_kind, 0, 0},
      {"other magic", bad_magic, 0, 0},
      {"size 0", zero_size, 0, 0},
      {"offset 11", odd_offset, 0, 0},
      {"offset 10", offset_10, 0, 0},
      {"offset above 65536", offset_far, 0, 0},
      {"eleven bytes", std::vector<uint8_t>(good.begin(), good.begin() + 11), 0, 0},
      {"twelve bytes", twelve, 0, 0},
      {"not at a multiple of 4", misaligned, 0, 0},
      {"the same microcode twice", twice, 2, 1},
  };
  for (const Case& c : cases) {
    // A new object for each row, since containers add up over several scans and would spoil the
    // `kept` count.
    GameShaders game;
    EXPECT_EQ(game.Scan(c.bytes.data(), c.bytes.size()), c.matches) << c.name;
    EXPECT_EQ(game.containers().size(), c.kept) << c.name;
  }
  // A container at offset 65536 exactly is still one.
  std::vector<uint8_t> at_limit = {0x10, 0x2A, 0, 1, 0, 1, 0, 0, 0, 0, 0, 4};
  // 65536 + 4 = 65540: the single word of microcode ends exactly with the buffer. The filler 7
  // cannot be taken for another header.
  at_limit.resize(65540, 7);
  GameShaders game;
  EXPECT_EQ(game.Scan(at_limit.data(), at_limit.size()), 1u);
  ASSERT_EQ(game.containers().size(), 1u);
  // The kind byte and the type run opposite ways: kind 1 in the file, a vertex shader, is type 0
  // here and in Find().
  EXPECT_EQ(game.containers()[0].type, 0);
}

// A header every 12 bytes, each claiming the rest of the buffer as its
// microcode: copying each claim held the square of the input in memory.
TEST_F(GameShadersTest, OverlappingClaimsAreBoundedByTheInputSize) {
  constexpr size_t kSize = 256 * 1024;
  std::vector<uint8_t> crafted(kSize, 0);
  // 21845 headers fit. The first claims 262132 bytes, the last, at 262128, only 4, and together
  // they claim about 2.86 GB out of a 256 KiB buffer.
  for (size_t at = 0; at + 12 <= kSize; at += 12) {
    const uint32_t code_size = static_cast<uint32_t>((kSize - at - 12) & ~size_t{3});
    const uint8_t header[12] = {0x10, 0x2A, 0, 1, 0, 0, 0, 12, static_cast<uint8_t>(code_size >> 24),
                                static_cast<uint8_t>(code_size >> 16), static_cast<uint8_t>(code_size >> 8),
                                static_cast<uint8_t>(code_size)};
    std::memcpy(crafted.data() + at, header, 12);
  }
  GameShaders game;
  const uint32_t matches = game.Scan(crafted.data(), crafted.size());
  // The microcode hashed stays within its budget, and nothing is copied per
  // container: every kept container points into the one held buffer.
  uint64_t words = 0;
  for (const GameShaders::Container& c : game.containers()) words += c.words.size();
  EXPECT_GT(matches, 0u);
  EXPECT_LE(words * 4, kScanWorkPerByte * kSize + kScanWorkBase);
  EXPECT_TRUE(rex::log::CapturedContains("holds overlapping shader containers"));
  // Every claim runs to the buffer's end, and the last four bytes lie behind the last header and
  // stay 0. So the one-word tail {0} must be found in whatever containers the budget let through.
  EXPECT_NE(game.Find(0, 1, Hash({0})), nullptr);

  // Real files hold their containers side by side: thousands of them pass.
  std::vector<uint8_t> many;
  for (uint32_t i = 0; i < 5000; ++i) {
    // `i` makes each microcode different, so none is dropped as a repeat and the kept count equals
    // the matches.
    const std::vector<uint8_t> one = Container(i % 2, Stored({i, i + 1, 0xC0DE}));
    many.insert(many.end(), one.begin(), one.end());
  }
  GameShaders real;
  EXPECT_EQ(real.Scan(many.data(), many.size()), 5000u);
  EXPECT_EQ(real.containers().size(), 5000u);
}

// Find() takes a type, a length in dwords and the hash of that many dwords at a container's end.
// It returns a pointer to those dwords, or null.
TEST_F(GameShadersTest, FindMatchesTailsOfKeptContainers) {
  GameShaders game;
  const std::vector<uint32_t> long_code = Stored({1, 2, 3, 4, 5});
  const std::vector<uint8_t> bytes = Container(1, long_code);
  game.Scan(bytes.data(), bytes.size());
  const std::vector<uint32_t> tail = Stored({3, 4, 5});
  // The last 3 of the container's 5 dwords. This lookup also builds the index that the second Scan
  // below has to invalidate.
  const uint32_t* found = game.Find(0, 3, Hash(tail));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::vector<uint32_t>(found, found + 3), tail);
  EXPECT_EQ(game.Find(1, 3, Hash(tail)), nullptr);  // another type
  EXPECT_EQ(game.Find(0, 6, Hash(tail)), nullptr);  // longer than any container
  // A container added after an index was built is found: the index is dropped.
  const std::vector<uint32_t> other = Stored({9, 3, 4, 6});
  const std::vector<uint8_t> more = Container(1, other);
  game.Scan(more.data(), more.size());
  EXPECT_NE(game.Find(0, 3, Hash(Stored({3, 4, 6}))), nullptr);
  // The older container must still be found: the rebuilt index covers all containers, not just the
  // new one.
  EXPECT_NE(game.Find(0, 3, Hash(tail)), nullptr);
}

TEST_F(GameShadersTest, InflatesChunkedFiles) {
  const std::vector<uint8_t> a(50, 0xAA), b(30, 0xBB);
  // 130 bytes is where the furthest chunk ends, 100 + 30. Bytes 50 to 99 belong to no chunk and
  // come out as zeros.
  std::vector<uint8_t> gap_expected(130, 0);
  std::fill(gap_expected.begin(), gap_expected.begin() + 50, 0xAA);
  std::fill(gap_expected.begin() + 100, gap_expected.end(), 0xBB);
  // Two outcomes are told apart. A series may simply end, at a missing magic or a next chunk
  // beyond the file, and keeps what came before. A chunk with bad sizes or offsets, or one that
  // overlaps the next, voids the whole file. The limits are passed by one: 67108865 is 64 MiB + 1
  // and 268435457 is 256 MiB + 1.
  struct Case {
    const char* name;
    std::string json;
    bool ok;
    std::vector<uint8_t> expected;
  } cases[] = {
      {"one chunk", "{\"chunks\":[" + Chunk(a, 0) + "]}", true, a},
      {"later chunk first", "{\"chunks\":[" + Chunk(b, 100) + "," + Chunk(a, 0) + "]}", true, gap_expected},
      {"second chunk without magic ends the series",
       "{\"chunks\":[" + Chunk(a, 0) + "," + Chunk(b, 100, ",\"magic\":\"XXXX\"") + "]}", true, a},
      {"one byte short of its size", "{\"chunks\":[" + Chunk(a, 0, ",\"stated_size\":51") + "]}", false, {}},
      {"more than its size", "{\"chunks\":[" + Chunk(a, 0, ",\"stated_size\":49") + "]}", false, {}},
      {"above 64 MiB", "{\"chunks\":[" + Chunk(a, 0, ",\"stated_size\":67108865") + "]}", false, {}},
      {"output offset above 256 MiB", "{\"chunks\":[" + Chunk(a, 268435457) + "]}", false, {}},
      {"header below 128", "{\"chunks\":[" + Chunk(a, 0, ",\"header_size\":124") + "]}", false, {}},
      {"empty", "{\"chunks\":[" + Chunk({}, 0) + "]}", false, {}},
      {"next beyond the file", "{\"chunks\":[" + Chunk(a, 0, ",\"next\":100000") + "]}", true, a},
      // The next chunk would start inside this one's compressed data: chunks
      // 128 bytes apart would inflate the same stream again and again.
      {"overlapping chunks", "{\"chunks\":[" + Chunk(a, 0, ",\"next\":128") + "," + Chunk(b, 100) + "]}", false, {}},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> file = Chunked(c.json, "case" + std::to_string(i++));
    // An empty file would also give no output, and the rows that expect a failure would then pass
    // without testing anything.
    ASSERT_FALSE(file.empty());
    const auto out = InflateChunkedFile(file);
    EXPECT_EQ(out.has_value(), c.ok);
    if (out && c.ok) { EXPECT_EQ(*out, c.expected); }
  }
}

TEST_F(GameShadersTest, NextChunkAtTheEndOfTheFileIsReadWhole) {
  const std::vector<uint8_t> a(40, 0x5A);
  std::vector<uint8_t> file = Chunked("{\"chunks\":[" + Chunk(a, 0) + "]}");
  // Point the next-chunk distance at the file's end exactly.
  const uint32_t length = static_cast<uint32_t>(file.size());
  // The distance is big-endian in bytes 12 to 15: a length of 300 (0x12C) is written as 0, 0, 1,
  // 0x2C. It counts from the chunk's start, here 0, so the file's length leads exactly to its end.
  for (int k = 0; k < 4; ++k) file[12 + k] = static_cast<uint8_t>(length >> (24 - 8 * k));
  const auto out = InflateChunkedFile(file);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, a);
}

TEST_F(GameShadersTest, LoadReadsShaderFilesAndArchives) {
  const std::vector<uint32_t> vs = Stored({1, 2, 3}), ps = Stored({4, 5});
  std::vector<uint8_t> plain = Container(1, vs);
  const std::vector<uint8_t> pixel = Container(0, ps);
  plain.insert(plain.end(), pixel.begin(), pixel.end());
  // Must come before Chunked() below, which writes into this directory.
  fs::create_directories(dir_ / "DATA");
  WriteBytes(dir_ / "DATA" / "plain.bin", plain);
  Chunked("{\"chunks\":[" + Chunk(Container(1, vs), 0) + "]}", "DATA/packed.bin");
  WriteBytes(dir_ / "DATA" / "broken.bin", {'C', 'H', 'N', 'K', 1, 2, 3});  // too short for a chunk: no output

  static const char* files[] = {"DATA/plain.bin", "DATA/missing.bin", "DATA/packed.bin", "DATA/broken.bin"};
  Profile profile;
  profile.shader_files = files;
  profile.shader_file_count = 4;
  GameShaders game;
  // One missing and one broken file are logged but do not make Load fail as long as others give
  // containers.
  EXPECT_TRUE(game.Load(dir_, profile));
  // Two, not three: the packed file repeats the vertex shader of plain.bin. Its log line still
  // says 1, as it counts matches.
  EXPECT_EQ(game.containers().size(), 2u);
  const std::string root = dir_.string();
  EXPECT_TRUE(rex::log::CapturedContains("pipeline list: 2 shader containers in " + root + "/DATA/plain.bin"));
  EXPECT_TRUE(rex::log::CapturedContains("pipeline list: the game's shader file " + root +
                                         "/DATA/missing.bin is missing"));
  EXPECT_TRUE(rex::log::CapturedContains("pipeline list: 1 shader containers in " + root + "/DATA/packed.bin"));
  EXPECT_TRUE(rex::log::CapturedContains("pipeline list: " + root + "/DATA/broken.bin could not be decompressed"));

  profile.archive_reader = [](const fs::path&, std::vector<std::vector<uint8_t>>* out) {
    out->push_back(Container(1, Stored({1, 2, 3})));      // known already
    out->push_back(Container(0, Stored({7, 7, 7, 7})));  // new
    return true;
  };
  // With no files left to read, the second Load on the same object gets its containers from the
  // archive reader alone. Both count as matches, but only the pixel shader is new, which takes the
  // total from 2 to 3.
  profile.shader_file_count = 0;
  EXPECT_TRUE(game.Load(dir_, profile));
  EXPECT_EQ(game.containers().size(), 3u);
  EXPECT_TRUE(rex::log::CapturedContains(
      "pipeline list: 2 shader containers in 2 buffers (0 MB) from the game's archives, 1 programs not found before"));
}

TEST_F(GameShadersTest, LoadWithoutFilesOrArchivesFindsNothingQuietly) {
  GameShaders game;
  // A default profile names neither files nor a reader. That is reported by the return value only,
  // without a log line.
  EXPECT_FALSE(game.Load(dir_, Profile{}));
  EXPECT_TRUE(rex::log::CapturedLines().empty());
}

}  // namespace
}  // namespace native_x_renderer
