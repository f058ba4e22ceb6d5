/*
 * Tests the path from packed game files to preview textures: inflating a file, joining an archive
 * with its companion, finding an entry, decoding a dictionary texture and the background reader
 * that does it all. The larger inputs come from a Python script that runs once for the whole
 * fixture, while small dictionaries are built byte by byte in the tests. Bad input is expected to
 * give an empty result rather than an error, so most refusals are checked as emptiness. The reader
 * tests replace the texture functions with counting ones and need no graphics device.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "../content_test_support.h"
#include "launcher/content/game_archive.h"

namespace {

using namespace content_test;

std::vector<uint8_t> Bytes(const fs::path& p) {
  std::string s = ReadText(p);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// The fixture's tests share one folder tree, made before the first of them, with one subfolder per
// case. A test that moves or adds files there has to put them back, as the companion test does.
class ArchiveFixtures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    for (const char* c : {"game_files", "archives", "dxt", "tiled", "preview", "preview_missing_key"})
      RunPython("game_archive.py", {"case", c, (dir_->path() / c).string()});
  }
  static void TearDownTestSuite() { delete dir_; }
  static fs::path Case(const std::string& name) { return dir_->path() / name; }
  // A static pointer, because the suite-wide set-up and tear-down have no fixture object to keep
  // the folder in.
  static TempDir* dir_;
};
TempDir* ArchiveFixtures::dir_ = nullptr;

// Reads each file of the case and expects the full content, nothing at all, or the bytes of a
// separate file for the one row that fits neither.
TEST_F(ArchiveFixtures, GameFilesInflateOrReadAsEmpty) {
  const fs::path d = Case("game_files");
  const std::vector<uint8_t> content = Bytes(d / "content.bin");
  struct Row {
    const char* file;
    const char* expect;  // "content", "empty" or a file holding the expected bytes
  } rows[] = {
      {"chunks.bin", "content"},     {"chunks_tail.bin", "content"}, {"zlib.bin", "content"},
      {"not_zlib.bin", "empty"},     {"too_big.bin", "empty"},       {"too_far.bin", "empty"},
      {"outside.bin", "empty"},      {"wrap.bin", "empty"},          {"damaged.bin", "empty"},
      {"zlib_bomb.bin", "empty"},    {"missing.bin", "empty"},
      {"overlap.bin", "empty"},      {"claims_more.bin", "empty"},
      {"overfull.bin", "overfull_expected.bin"},
  };
  for (const Row& r : rows) {
    std::vector<uint8_t> got = launcher::ReadGameFile(d / r.file);
    std::string expect = r.expect;
    // Compared inside EXPECT_TRUE so that a failure prints the file and a size instead of two
    // whole buffers.
    if (expect == "content")
      EXPECT_TRUE(got == content) << r.file << " gave " << got.size() << " bytes";
    else if (expect == "empty")
      EXPECT_TRUE(got.empty()) << r.file << " gave " << got.size() << " bytes";
    else
      EXPECT_TRUE(got == Bytes(d / expect)) << r.file;
  }
}

TEST_F(ArchiveFixtures, ArchiveJoinsItsCompanion) {
  const fs::path d = Case("archives");
  const size_t pak_size = nlohmann::json::parse(ReadText(d / "meta.json"))["pak_size"].get<size_t>();
  std::vector<uint8_t> joined = launcher::ReadArchive(d / "Case.PAK.XEN");
  // The companion's bytes follow the pak's directly, with no padding, so the sizes simply add up.
  EXPECT_EQ(joined.size(), pak_size + std::string("data in the pab").size());
  const uint8_t a[4] = {'A', 'A', 'A', 'A'}, b[4] = {'B', 'B', 'B', 'B'}, z[4] = {'Z', 'Z', 'Z', 'Z'};
  auto text = [](std::span<const uint8_t> s) { return std::string(s.begin(), s.end()); };
  EXPECT_EQ(text(launcher::FindArchiveFile(joined, a)), "in the pak");
  // This entry is listed in the pak but its data lies in the joined part, so finding it proves the
  // offsets still hold after joining.
  EXPECT_EQ(text(launcher::FindArchiveFile(joined, b)), "data in the pab");
  EXPECT_TRUE(launcher::FindArchiveFile(joined, z).empty());
  // Without the companion the pak's own entries are still found.
  fs::rename(d / "Case.pab.xen", d / "moved.bin");
  joined = launcher::ReadArchive(d / "Case.PAK.XEN");
  EXPECT_EQ(text(launcher::FindArchiveFile(joined, a)), "in the pak");
  // The entry is still listed, but its bytes now lie past the end of the data, so it counts as not
  // found.
  EXPECT_TRUE(launcher::FindArchiveFile(joined, b).empty());
  // A folder in the companion's place is not read.
  fs::create_directory(d / "Case.pab.xen");
  EXPECT_EQ(launcher::ReadArchive(d / "Case.PAK.XEN").size(), pak_size);
  // The folder goes first, since a file cannot be renamed over one. The companion is then back in
  // place for the other tests of the shared tree.
  fs::remove(d / "Case.pab.xen");
  fs::rename(d / "moved.bin", d / "Case.pab.xen");
}

TEST_F(ArchiveFixtures, ACancelledReadGivesNothing) {
  // Set before the calls, so the outcome does not depend on timing.
  std::atomic<bool> cancel{true};
  const std::vector<uint8_t> file = Bytes(Case("game_files") / "chunks.bin");
  // The same input without the flag gives data, which shows that the empty result below comes from
  // the cancelling.
  EXPECT_FALSE(launcher::InflateGameFile(file).empty());
  EXPECT_TRUE(launcher::InflateGameFile(file, &cancel).empty());
  const std::vector<uint8_t> zlib = Bytes(Case("game_files") / "zlib.bin");
  EXPECT_TRUE(launcher::InflateGameFile(zlib, &cancel).empty());
  const std::vector<uint8_t> dict = Bytes(Case("tiled") / "tiled.dict");
  EXPECT_FALSE(launcher::DecodeDictionaryTexture(dict.data(), dict.size(), 9).pixels.empty());
  EXPECT_TRUE(launcher::DecodeDictionaryTexture(dict.data(), dict.size(), 9, launcher::kPreviewMaxTexturePixels, &cancel)
                  .pixels.empty());
}

// A dictionary that claims 8192 x 8192 for a texture with a few bytes of
// data: each such claim used to be allocated whole.
TEST(DecodeDictionaryTexture, SizesBeyondTheCapAreRefused) {
  auto dictionary = [](uint32_t width, uint32_t height) {
    // A 16-byte header, a 40-byte entry at 16, a 52-byte texture header at 56 and 64 bytes of data
    // at 108.
    std::vector<uint8_t> d(16 + 40 + 52 + 64, 0);
    const uint8_t magic[4] = {0xFA, 0xCE, 0xCA, 0xA7};
    std::memcpy(d.data(), magic, 4);
    // Writes a big-endian word: k = 0 takes the top byte, shifted down by 24.
    auto be32 = [&](size_t at, uint32_t v) {
      for (int k = 0; k < 4; ++k) d[at + k] = static_cast<uint8_t>(v >> (24 - 8 * k));
    };
    // The count is a big-endian word at 4, so its lowest byte is at 7.
    d[7] = 1;        // one entry
    be32(8, 16);     // entry table at 16
    be32(16 + 4, 7); // key
    be32(16 + 28, 56);       // texture header
    be32(16 + 32, 64);       // data size
    be32(16 + 36, 56 + 52);  // data offset
    const size_t fetch = 56 + 28;
    be32(fetch + 4, 6);  // k_8_8_8_8
    // Both sizes are stored less one in 13 bits each, so 8192 becomes 8191, the largest value that
    // fits.
    be32(fetch + 8, (width - 1) | ((height - 1) << 13));
    // 0x688 is 0, 1, 2, 3 in groups of three bits from the lowest up: each channel takes its own
    // component. The field starts at bit 1 of the word.
    be32(fetch + 12, 0x688 << 1);
    return d;
  };
  const std::vector<uint8_t> huge = dictionary(8192, 8192), at_cap = dictionary(2048, 2048);
  EXPECT_TRUE(launcher::DecodeDictionaryTexture(huge.data(), huge.size(), 7).pixels.empty());
  const launcher::DecodedTexture t = launcher::DecodeDictionaryTexture(at_cap.data(), at_cap.size(), 7);
  EXPECT_EQ(t.width, 2048);
  // The output has its full size although only 64 bytes of data are there.
  EXPECT_EQ(t.pixels.size(), 2048u * 2048 * 4);
  // One row less than the texture needs: the cap counts pixels, and a texture of exactly the cap
  // passes while one above it does not.
  EXPECT_TRUE(launcher::DecodeDictionaryTexture(at_cap.data(), at_cap.size(), 7, 2048 * 2047).pixels.empty());
}

// Two entries have the same key and the first points outside the data, so the search has to go on
// past a bad match instead of ending there.
TEST(FindArchiveFile, PassesOverEntriesOutsideTheData) {
  // Three entries of 32 bytes, then the 8 bytes of data at 96. The third entry stays zero.
  std::vector<uint8_t> a(32 * 3 + 8, 0);
  auto entry = [&](size_t i, uint32_t offset, uint32_t size, const char* key) {
    uint8_t* e = a.data() + 32 * i;
    for (int k = 0; k < 4; ++k) {
      e[4 + k] = offset >> (24 - 8 * k);
      e[8 + k] = size >> (24 - 8 * k);
    }
    std::memcpy(e + 16, key, 4);
  };
  // 0xFFFFFFF0 + 0x20 comes to 0x10 when cut to 32 bits, which would look like a place inside the
  // buffer.
  entry(0, 0xFFFFFFF0, 0x20, "KEYS");  // wraps in 32 bits
  // Offsets count from the entry's own start: entry 1 begins at 32, and 32 + 64 = 96.
  entry(1, 64, 8, "KEYS");             // data at 96..104
  std::memcpy(a.data() + 96, "payload!", 8);
  const uint8_t key[4] = {'K', 'E', 'Y', 'S'};
  auto found = launcher::FindArchiveFile(a, key);
  EXPECT_EQ(std::string(found.begin(), found.end()), "payload!");
}

// Decodes four textures and compares every byte with a reference picture. The largest difference
// is kept with its position, so a failure names one place instead of thousands.
TEST_F(ArchiveFixtures, DxtBlocksDecodeAsPillowDecodesThem) {
  const fs::path d = Case("dxt");
  const std::vector<uint8_t> dict = Bytes(d / "dxt.dict");
  nlohmann::json meta = nlohmann::json::parse(ReadText(d / "meta.json"));
  for (uint32_t key : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(key);
    launcher::DecodedTexture t = launcher::DecodeDictionaryTexture(dict.data(), dict.size(), key);
    const std::vector<uint8_t> want = Bytes(d / ("expected_" + std::to_string(key) + ".rgba"));
    EXPECT_EQ(t.width, meta[std::to_string(key)][0].get<int>());
    EXPECT_EQ(t.height, meta[std::to_string(key)][1].get<int>());
    // Asserted because the loop below indexes both buffers up to the reference's size.
    ASSERT_EQ(t.pixels.size(), want.size());
    int worst = 0;
    size_t worst_at = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      int diff = std::abs(int(t.pixels[i]) - int(want[i]));
      if (diff > worst) worst = diff, worst_at = i;
    }
    // One step is allowed, since decoders may round the blended colours differently.
    EXPECT_LE(worst, 1) << "at byte " << worst_at << " (pixel " << worst_at / 4 << ")";
  }
}

// Checks the tiled layout in three ways: a whole surface against its reference, known offsets at
// tile edges, and a sweep showing that no two blocks share a place.
TEST_F(ArchiveFixtures, TiledSurfaceRoundTripsAndAddressingIsOneToOne) {
  const fs::path d = Case("tiled");
  const std::vector<uint8_t> dict = Bytes(d / "tiled.dict");
  launcher::DecodedTexture t = launcher::DecodeDictionaryTexture(dict.data(), dict.size(), 9);
  EXPECT_EQ(t.width, 64);
  EXPECT_EQ(t.height, 40);
  EXPECT_TRUE(t.pixels == Bytes(d / "expected_9.rgba"));

  // Tile edges: 32 x 32 blocks a tile, tiles side by side along the pitch.
  struct Edge {
    // x, y and pitch count blocks, and log2 gives the bytes of a block as a power of two. With
    // 4-byte blocks a tile takes 32 x 32 x 4 = 4096 bytes, so at a pitch of 64 the second row of
    // tiles starts at 2 x 4096 = 8192, and at a pitch of 32 at 4096.
    uint32_t x, y, pitch, log2;
    uint64_t offset;
  } edges[] = {
      {0, 0, 64, 2, 0}, {32, 0, 64, 2, 4096}, {0, 32, 64, 2, 8192}, {0, 32, 32, 2, 4096},
      {1, 0, 64, 2, 4}, {0, 1, 64, 2, 16},    {8, 0, 64, 2, 64},    {0, 16, 64, 2, 2048},
  };
  for (const Edge& e : edges)
    EXPECT_EQ(launcher::TiledBlockOffset(e.x, e.y, e.pitch, e.log2), e.offset) << e.x << "," << e.y;
  // A tile of 32 x 32 four-byte texels is 4096 bytes: texel 33 lies in the next.
  EXPECT_EQ(launcher::TiledBlockOffset(31, 0, 64, 2) / 4096, 0u);
  EXPECT_EQ(launcher::TiledBlockOffset(33, 0, 64, 2) / 4096, 1u);

  // Covers blocks of 1 to 16 bytes. The pitch of 96 adds a row of three tiles, a count that is no
  // power of two.
  for (uint32_t log2 = 0; log2 <= 4; ++log2) {
    for (uint32_t pitch : {32u, 64u, 96u}) {
      const uint32_t height = 64;
      std::set<uint64_t> seen;
      for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < pitch; ++x) {
          uint64_t o = launcher::TiledBlockOffset(x, y, pitch, log2);
          // A block must start at a multiple of its own size, or it would overlap its neighbours
          // even where the offsets differ.
          EXPECT_EQ(o % (1u << log2), 0u);
          seen.insert(o);
        }
      }
      // A set drops repeats, so its size equals the number of blocks only if each offset occurred
      // once.
      EXPECT_EQ(seen.size(), size_t(pitch) * height) << "bytes " << (1 << log2) << " pitch " << pitch;
    }
  }
}

// A dictionary holding one texture of the given fetch words and data.
std::vector<uint8_t> OneTexture(uint32_t key, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3,
                                std::vector<uint8_t> data, uint32_t data_offset_override = 0) {
  // The data follows the header parts at 108. Callers pass the four fetch words as they are to be
  // stored, sizes less one and shifts included.
  constexpr size_t kHeader = 16 + 40 + 52;
  std::vector<uint8_t> d(kHeader + data.size(), 0);
  std::copy(data.begin(), data.end(), d.begin() + kHeader);
  auto be = [&](size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) d[at + k] = uint8_t(v >> (24 - 8 * k));
  };
  d[0] = 0xFA, d[1] = 0xCE, d[2] = 0xCA, d[3] = 0xA7;
  d[7] = 1;
  be(8, 16);
  be(16 + 4, key);
  be(16 + 28, 56);
  be(16 + 32, uint32_t(data.size()));
  // Zero stands for the true offset; another value is written as it is, to point the entry outside
  // the buffer.
  be(16 + 36, data_offset_override ? data_offset_override : uint32_t(kHeader));
  be(56 + 28, w0);
  be(56 + 32, w1);
  be(56 + 36, w2);
  be(56 + 40, w3);
  return d;
}

// Decodes single texels to pin down byte order, channel choice and filled-in channels, then
// changes a good dictionary in one respect at a time to see it refused, and ends with missing data
// and a DXT1 block.
TEST(DecodeDictionaryTexture, EndianModesSwizzlesAndOneTexelFormats) {
  const uint32_t pitch1 = 1u << 22, identity = 0x688u << 1;
  struct Case {
    const char* what;
    // The swizzle holds four selectors of three bits, red lowest. 0 to 3 pick a component and 5
    // gives 255; 4, 6 and 7 give 0 in these cases. For 2, 1, 0, 3 the texel {1, 2, 3, 4} becomes
    // {3, 2, 1, 4}.
    uint32_t format, endian, swizzle;
    std::vector<uint8_t> data;
    std::vector<uint8_t> pixel;
  } cases[] = {
      {"8_8_8_8 none", 6, 0, 0x688, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"8_8_8_8 16-bit", 6, 1, 0x688, {1, 2, 3, 4}, {2, 1, 4, 3}},
      {"8_8_8_8 32-bit", 6, 2, 0x688, {1, 2, 3, 4}, {4, 3, 2, 1}},
      {"8_8_8_8 halves", 6, 3, 0x688, {1, 2, 3, 4}, {3, 4, 1, 2}},
      {"8_8 none", 10, 0, 0x688, {1, 2}, {1, 2, 0, 255}},
      {"8_8 16-bit", 10, 1, 0x688, {1, 2}, {2, 1, 0, 255}},
      {"8_8 32-bit leaves it", 10, 2, 0x688, {1, 2}, {1, 2, 0, 255}},
      {"8_8 halves leave it", 10, 3, 0x688, {1, 2}, {1, 2, 0, 255}},
      {"8", 2, 1, 0x688, {5}, {5, 0, 0, 255}},
      {"swizzle BGRA", 6, 0, 2 | 1 << 3 | 0 << 6 | 3 << 9, {1, 2, 3, 4}, {3, 2, 1, 4}},
      {"swizzle constants", 6, 0, 4 | 5 << 3 | 6 << 6 | 7 << 9, {1, 2, 3, 4}, {0, 255, 0, 0}},
      {"swizzle AAAR", 6, 0, 3 | 3 << 3 | 3 << 6 | 0 << 9, {1, 2, 3, 4}, {4, 4, 4, 1}},
  };
  for (const Case& c : cases) {
    // The byte order sits above the six bits of the format, and a size word of 0 means 1 x 1, as
    // both sizes are stored less one.
    auto dict = OneTexture(7, pitch1, c.format | c.endian << 6, 0, c.swizzle << 1, c.data);
    launcher::DecodedTexture t = launcher::DecodeDictionaryTexture(dict.data(), dict.size(), 7);
    ASSERT_EQ(t.pixels.size(), 4u) << c.what;
    EXPECT_EQ(t.pixels, c.pixel) << c.what;
  }
  // What gives no texture.
  auto good = OneTexture(7, pitch1, 6, 0, identity, {1, 2, 3, 4});
  // The starting point has to decode, or the refusals below would prove nothing.
  EXPECT_FALSE(launcher::DecodeDictionaryTexture(good.data(), good.size(), 7).pixels.empty());
  EXPECT_TRUE(launcher::DecodeDictionaryTexture(good.data(), good.size(), 8).pixels.empty()) << "other key";
  // One byte short of the 16-byte header.
  EXPECT_TRUE(launcher::DecodeDictionaryTexture(good.data(), 15, 7).pixels.empty()) << "too short";
  auto other_format = OneTexture(7, pitch1, 7, 0, identity, {1, 2, 3, 4});
  EXPECT_TRUE(launcher::DecodeDictionaryTexture(other_format.data(), other_format.size(), 7).pixels.empty());
  // 0xFFFFFFFE + 4 comes to 2 when cut to 32 bits, so a sum of that width would pass a check
  // against the buffer's end.
  auto wrapping = OneTexture(7, pitch1, 6, 0, identity, {1, 2, 3, 4}, 0xFFFFFFFE);
  EXPECT_TRUE(launcher::DecodeDictionaryTexture(wrapping.data(), wrapping.size(), 7).pixels.empty());
  auto no_entries = good;
  no_entries[7] = 0;
  EXPECT_TRUE(launcher::DecodeDictionaryTexture(no_entries.data(), no_entries.size(), 7).pixels.empty());
  auto bad_magic = good;
  bad_magic[0] = 0;
  EXPECT_TRUE(launcher::DecodeDictionaryTexture(bad_magic.data(), bad_magic.size(), 7).pixels.empty());
  // Blocks whose bytes lie beyond the data are passed over: a 2 x 1 texture
  // with one texel of data keeps its second texel zero.
  auto short_data = OneTexture(7, pitch1, 6, 1, identity, {9, 9, 9, 9});
  launcher::DecodedTexture t = launcher::DecodeDictionaryTexture(short_data.data(), short_data.size(), 7);
  EXPECT_EQ(t.pixels, (std::vector<uint8_t>{9, 9, 9, 9, 0, 0, 0, 0}));

  // DXT1 with colour 0 not above colour 1: index 2 the average, index 3
  // transparent black.
  std::vector<uint8_t> block = {0x1F, 0x00, 0x00, 0xF8, 0b11100100, 0, 0, 0};  // texels 0..3 = 0,1,2,3
  // The end colours are little-endian 5-6-5 words: 0x001F is blue and 0xF800 red, so colour 0 is
  // the lower one. A size word of 3 and 3 gives the single 4 x 4 block.
  auto dxt1 = OneTexture(7, pitch1, 18, (3) | (3 << 13), identity, block);
  t = launcher::DecodeDictionaryTexture(dxt1.data(), dxt1.size(), 7);
  ASSERT_EQ(t.pixels.size(), 64u);
  // Indices are read from the lowest two bits up, so 0b11100100 gives 0, 1, 2, 3 along the first
  // row. The average of 0 and 255 is cut to 127.
  EXPECT_EQ(std::vector<uint8_t>(t.pixels.begin(), t.pixels.begin() + 16),
            (std::vector<uint8_t>{0, 0, 255, 255, 255, 0, 0, 255, 127, 0, 127, 255, 0, 0, 0, 0}));
}

int g_made = 0, g_released = 0;
// Counts up before returning, so the first handle is 1 and none is null. The handles are mere
// numbers and must not be followed as pointers.
launcher::TextureHandle FakeMake(const uint8_t*, int, int) { return reinterpret_cast<void*>(intptr_t(++g_made)); }
void FakeRelease(launcher::TextureHandle) { ++g_released; }

// Waits up to about 2000 x 5 ms, ten seconds. A failed ASSERT leaves this helper only, and the
// calling test goes on.
void WaitDone(launcher::GameArchiveReader& r) {
  for (int i = 0; i < 2000 && !r.done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(r.done());
}

// Runs the reader through success, a missing texture, cancelling and missing archives. Each case
// has its own scope, so the reader is destroyed before the next one starts, and each polls after
// the read is done before asking for the outcome.
TEST_F(ArchiveFixtures, ReaderMakesCroppedTexturesOrFailsWhole) {
  launcher::SetTextureFunctions(&FakeMake, &FakeRelease);
  g_made = g_released = 0;
  {
    const fs::path root = Case("preview");
    launcher::GameArchiveReader reader;
    reader.Poll();  // not started: nothing
    EXPECT_FALSE(reader.textures_ready());
    reader.Start(root / launcher::kFirstArchivePath, root / launcher::kSecondArchivePath);
    WaitDone(reader);
    reader.Poll();
    ASSERT_TRUE(reader.textures_ready());
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(g_made, int(launcher::kPreviewTextureCount));
    const auto& textures = reader.textures();
    for (const auto& t : textures) {
      EXPECT_NE(t.view, nullptr);
      EXPECT_EQ(t.width, 64);
      EXPECT_EQ(t.height, 32);
    }
    const auto& gem = textures[size_t(launcher::PreviewRole::Gem2)];
    // The cropped picture spans 10 to 54 of 64 pixels across and 4 to 28 of 32 down, given as
    // fractions of the texture.
    EXPECT_FLOAT_EQ(gem.u0, 10.0f / 64);
    EXPECT_FLOAT_EQ(gem.u1, 54.0f / 64);
    EXPECT_FLOAT_EQ(gem.v0, 4.0f / 32);
    EXPECT_FLOAT_EQ(gem.v1, 28.0f / 32);
    const auto& rails = textures[size_t(launcher::PreviewRole::Rails)];
    // This role is not cropped across, so it keeps the full 0 to 1.
    EXPECT_EQ(rails.u0, 0.0f);
    EXPECT_EQ(rails.u1, 1.0f);
  }
  // Checked after the scope has closed, because the reader gives its textures back when it is
  // destroyed.
  EXPECT_EQ(g_released, int(launcher::kPreviewTextureCount));

  // One texture missing: nothing is made at all.
  g_made = 0;
  {
    const fs::path root = Case("preview_missing_key");
    launcher::GameArchiveReader reader;
    reader.Start(root / launcher::kFirstArchivePath, root / launcher::kSecondArchivePath);
    WaitDone(reader);
    reader.Poll();
    EXPECT_TRUE(reader.failed());
    EXPECT_FALSE(reader.textures_ready());
    // Zero rather than one less than the full count: the reader must know that all are there
    // before it makes the first.
    EXPECT_EQ(g_made, 0);
  }
  // Cancelled, the reader stops without textures (and its destructor does
  // not wait for a whole read).
  {
    const fs::path root = Case("preview");
    launcher::GameArchiveReader reader;
    // Cancelled before the start, so the request has to survive Start.
    reader.Cancel();
    reader.Start(root / launcher::kFirstArchivePath, root / launcher::kSecondArchivePath);
    WaitDone(reader);
    reader.Poll();
    EXPECT_TRUE(reader.failed());
    EXPECT_EQ(g_made, 0);
  }
  // Without archives the reader fails; an empty second path reads the first.
  {
    launcher::GameArchiveReader reader;
    reader.Start(Case("nothing") / "global.pak.xen", {});
    WaitDone(reader);
    reader.Poll();
    EXPECT_TRUE(reader.failed());
  }
  // Reset only now that each reader is gone, since destroying one may still call the release
  // function.
  launcher::SetTextureFunctions(nullptr, nullptr);
}

}  // namespace
