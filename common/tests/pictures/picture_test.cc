// The picture decoder against pictures written by Pillow, and against the
// crafted files that used to crash or exhaust the machine: the format comes
// from the magic bytes, the size is checked before decoding, and damaged
// files fail with a reason.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fsv/crc32.h"
#include "fsv/file_write.h"
#include "fsv/picture.h"
#include "fsv_test/test_work.h"

namespace {

namespace fs = std::filesystem;

class PictureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One folder per process: CTest runs each test case as a process of its own.
    folder_ = new fs::path(fsvtest::TestWork("picture_test_fixtures_" + std::to_string(::getpid())));
    fs::remove_all(*folder_);
    const std::string command = std::string("/usr/bin/python3 '") + FSV_SOURCE_DIR +
                                "/tools/fixtures/pictures/make_pictures.py' '" + folder_->string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << "the fixture builder needs Debian's python3-pil";
  }
  static void TearDownTestSuite() {
    fs::remove_all(*folder_);
    delete folder_;
  }

  static std::vector<uint8_t> Fixture(const char* name) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(fsv::ReadFileWhole(*folder_ / name, bytes)) << name;
    return bytes;
  }

  static fs::path* folder_;
};
fs::path* PictureTest::folder_ = nullptr;

constexpr fsv::PictureLimits kLimits{1024, 1024 * 1024};

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

void Be32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A PNG that is only a signature and an IHDR chunk of the given size.
std::string PngHeader(uint32_t width, uint32_t height) {
  std::string ihdr = "IHDR";
  Be32(ihdr, width);
  Be32(ihdr, height);
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  Be32(png, 13);
  png += ihdr;
  Be32(png, fsv::Crc32(ihdr.data(), ihdr.size()));
  return png;
}

TEST_F(PictureTest, EveryFormatDecodesToRgba) {
  struct Case {
    const char* file;
    fsv::PictureFormat format;
    int width, height;
    std::vector<std::pair<int, std::array<int, 4>>> pixels;  // index, expected RGBA
    int tolerance;
  } cases[] = {
      {"rgba.png", fsv::PictureFormat::kPng, 3, 2, {{0, {255, 0, 0, 255}}, {1, {0, 255, 0, 128}}, {5, {1, 2, 3, 4}}}, 0},
      {"palette_trns.png", fsv::PictureFormat::kPng, 4, 1, {{0, {10, 20, 30, 0}}, {1, {200, 100, 50, 255}}}, 0},
      {"grey16.png", fsv::PictureFormat::kPng, 2, 2, {{3, {0x12, 0x12, 0x12, 255}}}, 0},
      {"bits.png", fsv::PictureFormat::kPng, 9, 1, {{0, {0, 0, 0, 255}}, {8, {255, 255, 255, 255}}}, 0},
      {"rgb.jpg", fsv::PictureFormat::kJpeg, 16, 8, {{0, {200, 40, 90, 255}}, {127, {200, 40, 90, 255}}}, 4},
      {"progressive.jpg", fsv::PictureFormat::kJpeg, 16, 8, {{60, {200, 40, 90, 255}}}, 4},
      {"grey.jpg", fsv::PictureFormat::kJpeg, 8, 8, {{9, {77, 77, 77, 255}}}, 2},
      {"cmyk.jpg", fsv::PictureFormat::kJpeg, 8, 8, {{0, {255, 0, 0, 255}}}, 4},
      {"rgb.bmp", fsv::PictureFormat::kBmp, 3, 2, {{2, {0, 0, 255, 255}}, {4, {100, 110, 120, 255}}}, 0},
      {"rle.tga", fsv::PictureFormat::kTga, 3, 2, {{1, {0, 255, 0, 128}}, {3, {10, 20, 30, 40}}}, 0},
      {"plain.tga", fsv::PictureFormat::kTga, 3, 2, {{3, {9, 8, 7, 255}}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> bytes = Fixture(c.file);
    EXPECT_EQ(fsv::DetectPictureFormat(bytes), c.format);
    int32_t w = 0, h = 0;
    ASSERT_TRUE(fsv::ReadPictureSize(bytes, w, h));
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    fsv::Picture picture;
    std::string error;
    ASSERT_TRUE(fsv::DecodePicture(bytes, kLimits, picture, &error)) << error;
    ASSERT_EQ(picture.width, c.width);
    ASSERT_EQ(picture.height, c.height);
    ASSERT_EQ(picture.rgba.size(), size_t(c.width) * c.height * 4);
    for (const auto& [index, rgba] : c.pixels)
      for (int ch = 0; ch < 4; ++ch)
        EXPECT_NEAR(picture.rgba[size_t(index) * 4 + ch], rgba[ch], c.tolerance) << "pixel " << index << " " << ch;
  }
}

TEST_F(PictureTest, OtherFormatsAndCraftedFilesAreRefusedWithAReason) {
  std::string truncated_png;
  {
    const std::vector<uint8_t> whole = Fixture("rgba.png");
    truncated_png.assign(whole.begin(), whole.begin() + static_cast<long>(whole.size()) - 20);
  }
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;  // part of the error text
    bool size_readable = false;
  } cases[] = {
      {"empty", {}, "empty"},
      {"gif", Fixture("rgb.gif"), "not a PNG, JPEG, BMP or TGA"},
      {"ppm", Fixture("rgb.ppm"), "not a PNG, JPEG, BMP or TGA"},
      // 18 bytes of a 16-bit PNM header: crashed the old decoder.
      {"16-bit pnm", Bytes("P6 512 512 65535\n\0"), "not a PNG, JPEG, BMP or TGA"},
      // A Huffman table whose counts add up to far more than 256 codes: the
      // old decoder wrote past its tables while only reading the size.
      {"bad huffman table", Bytes(std::string("\xFF\xD8\xFF\xC4\x00\x13\x00\xFF\xFF", 9)), "damaged JPEG"},
      {"truncated png", Bytes(truncated_png), "damaged PNG", true},
      {"jpeg without frame", Bytes(std::string("\xFF\xD8\xFF\xD9", 4)), "damaged JPEG"},
      {"bmp header only", Bytes(std::string("BM\0\0\0\0", 6)), "damaged picture header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fsv::Picture picture;
    std::string error;
    EXPECT_FALSE(fsv::DecodePicture(c.bytes, kLimits, picture, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_TRUE(picture.rgba.empty());
    int32_t w = 0, h = 0;
    EXPECT_EQ(fsv::ReadPictureSize(c.bytes, w, h), c.size_readable);
    EXPECT_EQ(w != 0, c.size_readable);
  }
}

TEST_F(PictureTest, AHugeClaimedSizeIsRefusedFromTheHeaderAndReported) {
  // Each file states a size whose pixels would take gigabytes; only the
  // header is there.
  std::string jpeg("\xFF\xD8\xFF\xC0\x00\x11\x08\xEA\x60\xEA\x60\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00", 21);
  jpeg += std::string("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 14);
  std::string bmp("BM", 2);
  bmp += std::string("\x00\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00", 12);
  bmp += std::string("\x28\x00\x00\x00\x60\xEA\x00\x00\x60\xEA\x00\x00\x01\x00\x20\x00", 16);
  bmp += std::string(24, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    int32_t side;
  } cases[] = {{"png", PngHeader(60000, 60000), 60000}, {"jpeg", jpeg, 60000}, {"bmp", bmp, 60000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = Bytes(c.bytes);
    int32_t w = 0, h = 0;
    ASSERT_TRUE(fsv::ReadPictureSize(bytes, w, h));
    EXPECT_EQ(w, c.side);
    EXPECT_EQ(h, c.side);
    fsv::Picture picture;
    std::string error;
    EXPECT_FALSE(fsv::DecodePicture(bytes, kLimits, picture, &error));
    EXPECT_NE(error.find("too large"), std::string::npos) << error;
    EXPECT_EQ(picture.width, c.side);  // the picture's own size stays known
    EXPECT_TRUE(picture.rgba.empty());
  }
  // The limits bind both sides and the pixel count.
  const std::vector<uint8_t> rgba = Fixture("rgba.png");
  fsv::Picture picture;
  EXPECT_FALSE(fsv::DecodePicture(rgba, fsv::PictureLimits{2, 100}, picture));
  EXPECT_FALSE(fsv::DecodePicture(rgba, fsv::PictureLimits{3, 5}, picture));
  EXPECT_TRUE(fsv::DecodePicture(rgba, fsv::PictureLimits{3, 6}, picture));
}

}  // namespace
