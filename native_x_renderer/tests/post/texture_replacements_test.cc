// Texture replacements: the name rule, the settings, decoding with the mip
// chain and the brightness, a folder of pictures found after BeginFrame, the
// runtime choices of the game modifications (decoded once, shared, withdrawn)
// and the retired textures' release.
#include <stb_image_write.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "../fixtures/scoped_flag.h"
#include "fsv_test/test_work.h"
#include "post_fixture.h"
#include "rex/cvar.h"
#include "rex/filesystem.h"
#include "texture_replacements/texture_choices.h"
#include "texture_replacements/texture_replacements.h"

namespace native_x_renderer {
namespace {

using namespace Diligent;
namespace fs = std::filesystem;

// A folder of the build tree for one test's pictures, removed afterwards.
struct Folder {
  // The process id keeps test processes running side by side apart, and the counter does the same
  // for several folders within one process.
  Folder() {
    static int serial = 0;
    path = fsvtest::TestWork("replacements-" + std::to_string(getpid()) + "-" +
                                                     std::to_string(serial++));
    // A process id can come round again, so whatever an earlier run left under the same name is
    // cleared before the folder is made.
    fs::remove_all(path);
    fs::create_directories(path);
  }
  // The overload with an error code does not throw on a failed removal; an exception leaving a
  // destructor would end the whole test program.
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  // A PNG of w x h filled with one colour (0xAABBGGRR), or by `texel`.
  fs::path Png(const std::string& name, uint32_t w, uint32_t h, uint32_t colour,
               const std::function<uint32_t(uint32_t, uint32_t)>& texel = nullptr) const {
    // The name may hold subfolders, such as "a/x.png", so the parent of the full path is created
    // rather than the folder itself.
    const fs::path p = path / name;
    fs::create_directories(p.parent_path());
    // The PNG writer takes bytes in the order R, G, B, A. On a little-endian machine the lowest
    // byte of the integer comes first, so 0xFF0000FF is opaque red and 0xFFFF0000 opaque blue.
    std::vector<uint32_t> px(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) px[size_t(y) * w + x] = texel ? texel(x, y) : colour;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so does not
    // compile in a function that returns a path.
    EXPECT_TRUE(stbi_write_png(p.string().c_str(), int(w), int(h), 4, px.data(), int(w * 4)));
    return p;
  }
  fs::path Raw(const std::string& name, const std::string& bytes) const {
    const fs::path p = path / name;
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // bytes are on disk before the path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  fs::path path;
};

// The character after the sixteenth digit decides: a space, an underscore or the dot ends the
// hash, while a seventeenth hex digit refuses the name. Letter case does not matter in the digits
// or the extension, and the last extension counts, so ".png.txt" is refused.
TEST(TextureReplacementNames, SixteenHexDigitsThenNoHexDigit) {
  struct Case {
    const char* name;
    bool accepted;
    uint64_t hash;
  } cases[] = {
      {"0123456789ABCDEF.png", true, 0x0123456789ABCDEFull},
      {"0123456789abcdef neck.jpg", true, 0x0123456789ABCDEFull},
      {"0123456789ABCDEF.PNG", true, 0x0123456789ABCDEFull},
      {"FFFFFFFFFFFFFFFF_x.jpeg", true, ~0ull},
      {"0000000000000001.bmp", true, 1},
      {"00000000000000a1.Tga", true, 0xA1},
      {"0123456789ABCDEF.gif", false, 0},
      {"0123456789ABCDE.png", false, 0},
      {"0123456789ABCDEF0.png", false, 0},
      {"0123456789ABCDEG.png", false, 0},
      {"0123456789ABCDEF", false, 0},
      {"0123456789ABCDEF.png.txt", false, 0},
  };
  for (const Case& c : cases) {
    uint64_t hash = 0;
    EXPECT_EQ(ReplacementHashFromName(c.name, hash), c.accepted) << c.name;
    // What a refused name leaves in the output is not pinned down, so callers must go by the
    // return value.
    if (c.accepted) {
      EXPECT_EQ(hash, c.hash) << c.name;
    }
  }
}

TEST(TextureReplacementSettings, AreRegisteredWithTheirDefaults) {
  struct Case {
    const char* name;
    const char* value;
    int32_t type;
  } cases[] = {
      {"native_x_renderer_texture_replacements", "", rex::cvar::kString},
      {"native_x_renderer_texture_log", "false", rex::cvar::kBool},
      {"native_x_renderer_texture_dump", "false", rex::cvar::kBool},
  };
  for (const Case& c : cases) {
    auto e = rex::cvar::DescribeFlag(c.name);
    // Fatal, since the result is dereferenced on the next lines.
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->category, "RizoreZAzazided");
    EXPECT_EQ(e->type, c.type) << c.name;
    EXPECT_EQ(rex::cvar::GetFlagByName(c.name).value_or("?"), c.value) << c.name;
  }
  EXPECT_NE(rex::cvar::DescribeFlag("native_x_renderer_texture_replacements")->description.find("(D176)"),
            std::string::npos);
  for (const char* yes : {"1", "yes", "true"}) {
    ScopedFlag f("native_x_renderer_texture_log", yes);
    EXPECT_TRUE(TextureLogEnabled()) << yes;
  }
  // The accepted spellings are case sensitive: "True" is turned down and the stored value stays
  // "false", as the last check shows.
  ScopedFlag f("native_x_renderer_texture_dump", "True");
  EXPECT_FALSE(TextureDumpEnabled());
  EXPECT_EQ(rex::cvar::GetFlagByName("native_x_renderer_texture_dump").value_or("?"), "false");
}

// Every decoding failure is told through the log, so capture runs from set-up to tear-down and the
// tests count or search the captured lines.
class DecodeImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rex::RegisterLogCategory("core");
    rex::log::BeginCapture();
  }
  void TearDown() override { rex::log::EndCapture(); }
  Folder folder;
};

// Each level halves both sides, with 1 as the floor, until both are 1. 16384 is 2 to the 14th,
// which gives 14 halvings plus the full size, or 15 levels. The last one is a single texel of four
// bytes.
TEST_F(DecodeImageTest, MipChainsHalveDownToOneTexel) {
  TextureReplacements::Decoded d;
  ASSERT_TRUE(DecodeImage(folder.Png("wide.png", 16384, 1, 0xFF336699u), 1.0f, d));
  EXPECT_EQ(d.levels.size(), 15u) << "16384 x 1, 8192 x 1, ..., 1 x 1";
  EXPECT_EQ(d.levels.back().size(), 4u);
  EXPECT_EQ(d.name, "wide.png");
  TextureReplacements::Decoded refused;
  // One texel past the largest accepted side, so this pins the limit from above as the previous
  // picture does from below.
  const fs::path big = folder.Png("wider.png", 16385, 1, 0xFF000000u);
  EXPECT_FALSE(DecodeImage(big, 1.0f, refused));
  EXPECT_EQ(post_test::CountLogged("[native_x_renderer] texture replacements: " + big.string() + " could not be read"),
            1)
      << "a refused size gives no reason";
  // 3 x 3: levels 3 x 3 and 1 x 1; the last column and row are not sampled.
  const uint8_t red[9] = {0, 10, 20, 30, 41, 50, 60, 70, 80};
  TextureReplacements::Decoded small;
  ASSERT_TRUE(DecodeImage(folder.Png("3x3.png", 3, 3, 0, [&](uint32_t x, uint32_t y) {
                            return 0xFF000000u | red[y * 3 + x];
                          }),
                          1.0f, small));
  ASSERT_EQ(small.levels.size(), 2u);
  // The four texels at the top left add up to 81; with 2 added for rounding and a shift by two
  // that is 20. An average over all nine would give 361 / 9, about 40, so the two ways cannot be
  // confused.
  EXPECT_EQ(small.levels[1][0], (0 + 10 + 30 + 41 + 2) >> 2);
  EXPECT_EQ(small.levels[1][3], 255) << "alpha averaged too";
}

// The factor is applied in 1/256 steps with 128 added for rounding: half of 200 is (128 * 200 +
// 128) >> 8 = 100. A negative brightness asks for the automatic factor, which is 0.2 divided by
// the mean luminance, held between 0.35 and 1. Grey 128 has a mean of about 0.502, giving a factor
// near 0.398, or 102 steps, and a result of 51. White would need 0.2 and gets 0.35; grey 32 is
// already below 0.2 and stays.
TEST_F(DecodeImageTest, BrightnessDarkensTheColourChannels) {
  struct Case {
    const char* name;
    uint32_t colour;
    float brightness;
    float factor;
    uint8_t red;
  } cases[] = {
      {"as it is", 0xFFC8C8C8u, 1.0f, 1.0f, 200},
      {"above 1 is as it is", 0xFFC8C8C8u, 4.0f, 1.0f, 200},
      {"half", 0xFFC8C8C8u, 0.5f, 0.5f, (128 * 200 + 128) >> 8},
      {"automatic, bright: to a mean luminance of 0.2", 0xFF808080u, -1.0f, float(double(0.2f) / (128 / 255.0)),
       uint8_t((uint32_t(std::lround(double(0.2f) / (128 / 255.0) * 256)) * 128 + 128) >> 8)},
      {"automatic, very bright: not below 0.35", 0xFFFFFFFFu, -1.0f, 0.35f, (90 * 255 + 128) >> 8},
      {"automatic, dark: unchanged", 0xFF202020u, -1.0f, 1.0f, 0x20},
  };
  for (const Case& c : cases) {
    TextureReplacements::Decoded d;
    // The same file name is written again for each case, so the decoder has to read the file
    // afresh every time.
    ASSERT_TRUE(DecodeImage(folder.Png("b.png", 2, 2, c.colour), c.brightness, d)) << c.name;
    EXPECT_FLOAT_EQ(d.brightness, c.factor) << c.name;
    EXPECT_EQ(d.levels[0][0], c.red) << c.name;
    EXPECT_EQ(d.levels[0][3], c.colour >> 24) << c.name << ": alpha unchanged";
  }
}

TEST_F(DecodeImageTest, UnreadableFilesAreSkippedWithTheReason) {
  TextureReplacements::Decoded d;
  // An empty file gives the plain line, without the colon and reason that the junk and the
  // truncated picture below get.
  const fs::path empty = folder.Raw("empty.png", "");
  EXPECT_FALSE(DecodeImage(empty, 1.0f, d));
  EXPECT_EQ(post_test::CountLogged("[native_x_renderer] texture replacements: " + empty.string() + " could not be read"),
            1);
  EXPECT_FALSE(DecodeImage(folder.path / "missing.png", 1.0f, d));
  const fs::path junk = folder.Raw("junk.png", "not a picture at all");
  EXPECT_FALSE(DecodeImage(junk, 1.0f, d));
  EXPECT_TRUE(post_test::LoggedContaining(junk.string() + " could not be read: "));
  // A truncated PNG: its header promises more than the file holds.
  std::ifstream in(folder.Png("whole.png", 64, 64, 0, [](uint32_t x, uint32_t y) { return x * 977 + y * 131; }),
                   std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The first half still holds the PNG signature and the header with its 64 x 64 size, so the
  // failure comes from the image data running out and not from an unknown format.
  const fs::path cut = folder.Raw("cut.png", bytes.substr(0, bytes.size() / 2));
  EXPECT_FALSE(DecodeImage(cut, 1.0f, d));
  EXPECT_TRUE(post_test::LoggedContaining(cut.string() + " could not be read: "));
}

// The choices live outside any TextureReplacements object and outlast it, so they are reset on
// both sides of a test; otherwise one test's pictures would show up in the next one's cache
// counts.
class TextureReplacementsTest : public post_test::PostTest {
 protected:
  void SetUp() override {
    PostTest::SetUp();
    texture_choices::ResetForTesting();
  }
  void TearDown() override {
    texture_choices::ResetForTesting();
    // The executable folder is process-wide too, and the folder it was pointed at is deleted once
    // this fixture is destroyed.
    rex::filesystem::SetExecutableFolderForTesting({});
    PostTest::TearDown();
  }
  Folder folder;
};

TEST_F(TextureReplacementsTest, FolderPicturesAreFoundAfterTheFirstFrame) {
  folder.Png("0123456789ABCDEF.png", 4, 4, 0xFF0000FFu);
  folder.Png("sub/deeper/00000000000000AA guitar neck.png", 8, 2, 0xFF00FF00u);
  folder.Png("b/00000000000000BB.png", 2, 2, 0xFF111111u);
  folder.Png("a/00000000000000bb.png", 2, 2, 0xFF222222u);  // the same hash, sorts first
  folder.Raw("readme.txt", "not a picture");
  folder.Raw("0123456789ABCDE.png", "too short a name");
  ScopedFlag setting("native_x_renderer_texture_replacements", folder.path.string());
  TextureReplacements replacements;
  ASSERT_TRUE(replacements.Initialize(device_));
  // Six files, three images: the text file and the fifteen-digit name are passed over, and the two
  // files for hash BB count as one.
  EXPECT_TRUE(post_test::LoggedContaining("texture replacements: 3 images in " + folder.path.string() + ", decoding"));
  EXPECT_EQ(post_test::CountLogged("[native_x_renderer] texture replacements: " +
                                   (folder.path / "a/00000000000000bb.png").string() + " and " +
                                   (folder.path / "b/00000000000000BB.png").string() +
                                   " name the same texture; the first is used"),
            1);
  // Waiting ends the decoding but shows nothing yet. The decoded pictures become findable in
  // BeginFrame, which is why the same lookup is made on both sides of it.
  replacements.WaitForFolderDecode();
  EXPECT_EQ(replacements.Find(0x0123456789ABCDEFull), nullptr) << "nothing before the frame";
  replacements.BeginFrame();
  ITextureView* view = replacements.Find(0x0123456789ABCDEFull);
  ASSERT_NE(view, nullptr);
  // 4 x 4, 2 x 2 and 1 x 1.
  EXPECT_EQ(view->GetTexture()->GetDesc().MipLevels, 3u);
  // A single picture still has to be an array texture, not a plain 2D one.
  EXPECT_EQ(view->GetTexture()->GetDesc().Type, RESOURCE_DIM_TEX_2D_ARRAY);
  ITextureView* neck = replacements.Find(0xAA);
  ASSERT_NE(neck, nullptr);
  EXPECT_EQ(neck->GetTexture()->GetDesc().Width, 8u);
  EXPECT_EQ(replacements.Find(0x1234), nullptr);
  ASSERT_NE(replacements.Find(0xBB), nullptr);
  // A second lookup of the same hash, so that the count below would be 2 if each lookup were
  // logged.
  replacements.Find(0xBB);
  EXPECT_EQ(post_test::CountLogged("[native_x_renderer] texture 00000000000000BB: drawn with 00000000000000bb.png"), 1)
      << "logged once, and the picture of the path that sorts first";
  EXPECT_TRUE(post_test::LoggedContaining("texture 0123456789ABCDEF: 0123456789ABCDEF.png ready (4x4, 3 levels)"));
  EXPECT_TRUE(post_test::LoggedContaining("texture replacements: decoded in "));
}

TEST_F(TextureReplacementsTest, WhereTheFolderIsAndWhenThereIsNone) {
  rex::filesystem::SetExecutableFolderForTesting(folder.path);
  folder.Png("textures/0000000000000001.png", 1, 1, 0xFFFFFFFFu);
  {
    ScopedFlag setting("native_x_renderer_texture_replacements", "textures");
    TextureReplacements r;
    EXPECT_TRUE(r.Initialize(device_)) << "relative to the executable's folder";
  }
  struct Case {
    const char* name;
    std::string setting;
    // The line expected in the log; an empty one means that nothing at all may be logged, as an
    // empty setting simply turns the folder off.
    std::string line;
  } cases[] = {
      {"empty", "", ""},
      {"missing", (folder.path / "nowhere").string(),
       "[native_x_renderer] texture replacements: no folder " + (folder.path / "nowhere").string()},
      {"a file", (folder.path / "textures/0000000000000001.png").string(),
       "[native_x_renderer] texture replacements: no folder " + (folder.path / "textures/0000000000000001.png").string()},
      {"no picture named by a hash", (folder.path / "other").string(),
       "[native_x_renderer] texture replacements: no image named by a texture's hash in " +
           (folder.path / "other").string()},
  };
  // Makes the last case's folder exist with a picture in it whose name is no hash. It has to be
  // there before the loop, or that case would end as a missing folder.
  folder.Raw("other/picture.png", "x");
  for (const Case& c : cases) {
    // Capture starts afresh for each case, so the lines of the successful Initialize above do not
    // reach the case that expects silence.
    rex::log::BeginCapture();
    ScopedFlag setting("native_x_renderer_texture_replacements", c.setting);
    TextureReplacements r;
    EXPECT_FALSE(r.Initialize(device_)) << c.name;
    if (c.line.empty()) {
      EXPECT_TRUE(rex::log::CapturedLines().empty()) << c.name;
    } else {
      EXPECT_EQ(post_test::CountLogged(c.line), 1) << c.name;
    }
    // After a failed Initialize the object must still take frames and lookups. A picture for hash
    // 1 does exist under "textures", so finding it here would mean a wrong folder was read.
    r.BeginFrame();
    EXPECT_EQ(r.Find(1), nullptr) << c.name;
  }
}

// The pictures are many and large enough that the decode is normally still running when the object
// goes out of scope.
TEST_F(TextureReplacementsTest, DestroyingStopsTheFolderDecodeEarly) {
  for (int i = 0; i < 40; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "%016X.png", i + 1);
    folder.Png(name, 512, 512, 0xFF808080u);
  }
  ScopedFlag setting("native_x_renderer_texture_replacements", folder.path.string());
  {
    // Destroyed at the closing brace. The log is read straight after it, so the thread's last line
    // must be written by the time the destructor returns.
    TextureReplacements r;
    ASSERT_TRUE(r.Initialize(device_));
  }
  // Either the thread saw the request before the last picture and said so, or
  // (on a very fast machine) it had already finished.
  EXPECT_TRUE(post_test::LoggedContaining("texture replacements: decoding stopped after ") ||
              post_test::LoggedContaining("texture replacements: decoded in "));
}

TEST_F(TextureReplacementsTest, ADeviceThatRefusesTheTextureKeepsTheGamesOwn) {
  folder.Png("0000000000000001.png", 2, 2, 0xFFFFFFFFu);
  ScopedFlag setting("native_x_renderer_texture_replacements", folder.path.string());
  auto refusing = MakeRefusingDevice();
  // A search from position 0 that must match at 0 is a prefix test. The other textures the device
  // is asked for are still made.
  refusing->refuse_texture = [](const std::string& name) { return name.rfind("RizoreZAzazided replacement", 0) == 0; };
  TextureReplacements r;
  ASSERT_TRUE(r.Initialize(refusing));
  r.WaitForFolderDecode();
  // The decode itself succeeds; the refusal comes when the texture is made. Find then gives null,
  // as for a hash without a picture.
  r.BeginFrame();
  EXPECT_EQ(r.Find(1), nullptr);
  EXPECT_TRUE(post_test::LoggedContaining("texture replacements: 0000000000000001.png (2x2) could not be made a texture"));
}

TEST_F(TextureReplacementsTest, ChoicesWinOverFolderPicturesAndComeBackWithdrawn) {
  folder.Png("folder/0000000000000007.png", 2, 2, 0xFF0000FFu);
  const fs::path a = folder.Png("a.png", 4, 4, 0xFF00FF00u);
  const fs::path b = folder.Png("b.png", 8, 8, 0xFFFF0000u);
  ScopedFlag setting("native_x_renderer_texture_replacements", (folder.path / "folder").string());
  TextureReplacements r;
  ASSERT_TRUE(r.Initialize(device_));
  r.WaitForFolderDecode();
  r.BeginFrame();
  // Kept to the end of the test: the folder's texture must survive being covered by a choice, and
  // the same view has to come back after the withdrawal.
  ITextureView* own = r.Find(7);
  ASSERT_NE(own, nullptr);

  const uint64_t v0 = texture_choices::Version();
  // An empty path withdraws a choice. This hash never had one, yet the version still moves, so a
  // reader comparing versions sees each call.
  SetTextureReplacement(0x99, "", 1.0f);
  EXPECT_EQ(texture_choices::Version(), v0 + 1) << "an empty choice still counts";
  r.BeginFrame();
  EXPECT_EQ(r.Find(0x99), nullptr);

  SetTextureReplacement(7, a, 1.0f);
  // Choices are decoded in the background. Without the wait, the next BeginFrame could run before
  // the picture is ready and the lookup would still give the old one.
  texture_choices::WaitUntilIdleForTesting();
  r.BeginFrame();
  ITextureView* chosen = r.Find(7);
  ASSERT_NE(chosen, nullptr);
  EXPECT_NE(chosen, own);
  EXPECT_EQ(chosen->GetTexture()->GetDesc().Width, 4u);
  EXPECT_TRUE(post_test::LoggedContaining("texture 0000000000000007: now a.png (4x4, brightness 1.00)"));

  // B, then A again while A is still kept: no second decode of A.
  SetTextureReplacement(7, b, 1.0f);
  texture_choices::WaitUntilIdleForTesting();
  r.BeginFrame();
  EXPECT_EQ(r.Find(7)->GetTexture()->GetDesc().Width, 8u);
  SetTextureReplacement(7, a, 1.0f);
  texture_choices::WaitUntilIdleForTesting();
  r.BeginFrame();
  // The frame at which B was replaced, called R below. Three swaps have happened, but the first
  // covered the folder picture, which is not retired, so two textures are waiting.
  const uint64_t retired_at = r.frame();
  EXPECT_EQ(r.Find(7)->GetTexture()->GetDesc().Width, 4u);
  int a_decodes = 0;
  for (const auto& l : rex::log::CapturedLines())
    if (l.find("texture image a.png decoded in") != std::string::npos) ++a_decodes;
  EXPECT_EQ(a_decodes, 1);
  // A texture retired at frame R is released at the start of frame R + 9:
  // B's was retired now (R), A's first one a frame earlier.
  ASSERT_EQ(r.retired_count(), 2u);
  while (r.frame() < retired_at + 7) r.BeginFrame();
  // With R = 20, the loop stops at frame 27 with both still held. A's first texture, retired at
  // 19, goes at frame 28, and B's, retired at 20, at frame 29.
  EXPECT_EQ(r.retired_count(), 2u);
  r.BeginFrame();
  EXPECT_EQ(r.retired_count(), 1u) << "frame R + 8 releases the one retired at R - 1";
  r.BeginFrame();
  EXPECT_EQ(r.retired_count(), 0u) << "frame R + 9 releases B's";

  // Withdrawn: the folder picture again.
  SetTextureReplacement(7, "", 1.0f);
  // No wait is needed before this frame, since a withdrawal has nothing to decode.
  r.BeginFrame();
  EXPECT_EQ(r.Find(7), own);
  EXPECT_EQ(post_test::CountLogged("[native_x_renderer] texture 0000000000000007: its own again"), 1);
}

TEST_F(TextureReplacementsTest, OnePictureForManyHashesIsDecodedAndMadeOnce) {
  const fs::path neck = folder.Png("neck.png", 16, 16, 0xFF406080u);
  // Done before any TextureReplacements exists, so the picture is decoded and waiting when the
  // choices below name it.
  PreloadTextureReplacement(neck, -1.0f);
  texture_choices::WaitUntilIdleForTesting();
  for (uint64_t hash = 1; hash <= 14; ++hash) SetTextureReplacement(hash, neck, -1.0f);
  TextureReplacements r;  // no folder: choices work all the same
  // False here means just that there is no folder; the object stays usable and takes up the
  // choices at its first frame.
  EXPECT_FALSE(r.Initialize(device_));
  r.BeginFrame();
  ITextureView* first = r.Find(1);
  ASSERT_NE(first, nullptr) << "preloaded: shown at the first frame";
  // Comparing the views themselves shows that one texture serves all fourteen hashes, not fourteen
  // equal copies.
  for (uint64_t hash = 2; hash <= 14; ++hash) EXPECT_EQ(r.Find(hash), first) << hash;
  int decodes = 0;
  for (const auto& l : rex::log::CapturedLines())
    if (l.find("texture image neck.png decoded in") != std::string::npos) ++decodes;
  EXPECT_EQ(decodes, 1);
  // The same path at another brightness is another picture.
  SetTextureReplacement(20, neck, 0.5f);
  texture_choices::WaitUntilIdleForTesting();
  r.BeginFrame();
  ASSERT_NE(r.Find(20), nullptr);
  EXPECT_NE(r.Find(20), first);
  EXPECT_TRUE(post_test::LoggedContaining("texture image neck.png decoded in"));
  // The cache is keyed by path and brightness together: neck.png at -1 and at 0.5 make two
  // entries. Both are in use by choices.
  EXPECT_EQ(texture_choices::CachedForTesting().size(), 2u);
}

TEST_F(TextureReplacementsTest, PreloadedPicturesNoChoiceUsesKeepTheNewestTwo) {
  std::vector<fs::path> pictures;
  for (int i = 0; i < 4; ++i) pictures.push_back(folder.Png("p" + std::to_string(i) + ".png", 2, 2, 0xFF000000u + i));
  for (const fs::path& p : pictures) {
    PreloadTextureReplacement(p, 1.0f);
    // Waiting after each request makes the pictures finish in the order asked for, so which two
    // are the newest is certain.
    texture_choices::WaitUntilIdleForTesting();
  }
  const auto cached = texture_choices::CachedForTesting();
  ASSERT_EQ(cached.size(), 2u);
  // Oldest first: p0 and p1 have been dropped, leaving p2 and then p3.
  EXPECT_EQ(cached[0].first, pictures[2]);
  EXPECT_EQ(cached[1].first, pictures[3]);
  // A picture that cannot be decoded is not kept, and is tried again later.
  const fs::path broken = folder.Raw("broken.png", "nope");
  PreloadTextureReplacement(broken, 1.0f);
  // The first attempt must be over before the second request, so that the second one meets no
  // pending work and no entry and reads the file again. That gives the two warnings counted below.
  texture_choices::WaitUntilIdleForTesting();
  PreloadTextureReplacement(broken, 1.0f);
  texture_choices::WaitUntilIdleForTesting();
  int warnings = 0;
  for (const auto& l : rex::log::CapturedLines())
    if (l.find("broken.png could not be read") != std::string::npos) ++warnings;
  EXPECT_EQ(warnings, 2);
  // The failures neither took a place in the cache nor pushed out p2 or p3.
  EXPECT_EQ(texture_choices::CachedForTesting().size(), 2u);
}

}  // namespace
}  // namespace native_x_renderer
