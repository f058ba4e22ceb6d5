// Picture files: size limits checked before decoding, centre squares,
// thumbnails, palette and 16-bit pictures, and PNG files saved whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fsv/crc32.h"
#include "fsv_test/test_work.h"
#include "launcher/pictures.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

fs::path Scratch() {
  const fs::path p = fsvtest::TestWork("launcher_pictures_test");
  fs::create_directories(p);
  return p;
}

Image Solid(int w, int h, uint32_t rgba) {
  Image img{std::vector<uint8_t>(size_t(w) * h * 4), w, h};
  for (size_t i = 0; i < img.pixels.size(); i += 4)
    for (int k = 0; k < 4; ++k) img.pixels[i + k] = (rgba >> (8 * k)) & 0xff;
  return img;
}

void Be32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

TEST(PictureFiles, SizeLimitsAndCentreSquares) {
  const fs::path big = Scratch() / "1024.png", wide = Scratch() / "wide.png";
  ASSERT_TRUE(SavePng(big, Solid(1024, 1024, 0xff336699)));
  ASSERT_TRUE(SavePng(wide, Solid(1025, 10, 0xff00ff00)));
  const auto ok = DecodeImageFile(big);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->width, 1024);
  EXPECT_EQ(ok->pixels[0], 0x99);
  EXPECT_FALSE(DecodeImageFile(wide));
  const auto square = DecodeSquareImage(wide, 32);
  ASSERT_TRUE(square);
  EXPECT_EQ(square->width, 32);
  EXPECT_EQ(square->pixels[1], 0xff);

  // 300 x 200 with a different colour left of x = 50: the square starts there.
  Image stripes = Solid(300, 200, 0xff0000ff);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 50; ++x) stripes.pixels[(y * 300 + x) * 4 + 0] = 0, stripes.pixels[(y * 300 + x) * 4 + 2] = 0xff;
  const fs::path sp = Scratch() / "stripes.png";
  ASSERT_TRUE(SavePng(sp, stripes));
  const auto sq = DecodeSquareImage(sp, 200);
  ASSERT_TRUE(sq);
  EXPECT_EQ(sq->pixels[0], 0xff);  // red at the square's left edge
  EXPECT_EQ(sq->pixels[2], 0x00);

  int pw = 0, ph = 0;
  const auto thumb = DecodeThumbnail(sp, 60, 40, &pw, &ph);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->width, 60);
  EXPECT_EQ(pw, 300);
  EXPECT_EQ(ph, 200);
  EXPECT_FALSE(DecodeImageBytes({}));
  EXPECT_FALSE(DecodeImageFile(Scratch() / "missing.png"));
}

// A named pipe or a link to a device where a picture is expected is refused
// at once: the reader neither waits for a writer nor reads without end.
TEST(PictureFiles, SpecialFilesAreNotRead) {
  const fs::path pipe = Scratch() / "pipe.png";
  const fs::path zero = Scratch() / "zero.png";
  fs::remove(pipe);
  fs::remove(zero);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", zero);
  for (const fs::path& p : {pipe, zero}) {
    int w = 0, h = 0;
    EXPECT_FALSE(DecodeImageFile(p)) << p;
    EXPECT_FALSE(DecodeSquareImage(p, 64)) << p;
    EXPECT_FALSE(DecodeThumbnail(p, 64, 64, &w, &h)) << p;
  }
}

TEST(PictureFiles, AHugeClaimedSizeIsRefusedBeforeDecoding) {
  // A valid PNG header claiming 16000 x 16000 followed by a few bytes: the
  // decoder would try to hold 1 GB; it must be refused from the header.
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr = "IHDR";
  Be32(ihdr, 16000);
  Be32(ihdr, 16000);
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  Be32(png, 13);
  png += ihdr;
  Be32(png, fsv::Crc32(ihdr.data(), ihdr.size()));
  png += std::string(64, '\0');
  const fs::path p = Scratch() / "huge.png";
  std::ofstream(p, std::ios::binary) << png;
  EXPECT_FALSE(DecodeImageBytes({reinterpret_cast<const uint8_t*>(png.data()), png.size()}));
  EXPECT_FALSE(DecodeSquareImage(p, 64));
  int w = 0, h = 0;
  EXPECT_FALSE(DecodeThumbnail(p, 64, 64, &w, &h));
  EXPECT_EQ(w, 16000);  // the picture's own size is still reported
}

TEST(PictureFiles, FormatsOtherThanPngJpegBmpTgaAreRefused) {
  // 18 bytes of a 16-bit PNM header crashed the picture check (SIGSEGV).
  const std::string pnm("P6 512 512 65535\n", 18);
  const fs::path p = Scratch() / "photo.png";
  std::ofstream(p, std::ios::binary) << pnm;
  EXPECT_FALSE(DecodeImageBytes({reinterpret_cast<const uint8_t*>(pnm.data()), pnm.size()}));
  EXPECT_FALSE(DecodeImageFile(p));
  EXPECT_FALSE(DecodeSquareImage(p, 64));
  int w = 0, h = 0;
  EXPECT_FALSE(DecodeThumbnail(p, 64, 64, &w, &h));
  EXPECT_EQ(w, 0);
}

TEST(PictureFiles, PaletteAndSixteenBitPicturesComeOutAsRgba) {
  const fs::path pal = Scratch() / "palette.png", deep = Scratch() / "deep.png";
  const std::string script =
      "from PIL import Image\n"
      "im = Image.new('P', (4, 3)); im.putpalette([10, 20, 30] + [200, 100, 50] * 255); im.save('" + pal.string() + "')\n"
      "Image.new('I;16', (5, 2), 65535).save('" + deep.string() + "')\n";
  const fs::path py = Scratch() / "make.py";
  std::ofstream(py) << script;
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + py.string() + "'").c_str()), 0)
      << "the pictures could not be made (python3-pil: tools/install_deps.sh)";
  const auto a = DecodeImageFile(pal);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->pixels.size(), 4u * 3 * 4);
  EXPECT_EQ(a->pixels[0], 10);
  EXPECT_EQ(a->pixels[3], 255);
  const auto b = DecodeImageFile(deep);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->width, 5);
  EXPECT_EQ(b->pixels[0], 255);
}

// Fitted into a bound: larger pictures scaled down with their proportions,
// smaller ones as they are, beyond the decoder's 1024 a side none.
TEST(PictureFiles, FittedPicturesKeepTheirProportions) {
  struct Case {
    int w, h;
    bool decoded;
    int fitted_w, fitted_h;
  } cases[] = {{1000, 500, true, 128, 64}, {100, 50, true, 100, 50}, {3, 1000, true, 1, 128}, {1025, 8, false, 0, 0}};
  for (const Case& c : cases) {
    const fs::path p = Scratch() / ("fit_" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".png");
    ASSERT_TRUE(SavePng(p, Solid(c.w, c.h, 0xff204080)));
    const auto fitted = DecodeFittedImage(p, 128);
    ASSERT_EQ(fitted.has_value(), c.decoded) << p;
    if (!fitted) continue;
    EXPECT_EQ(fitted->width, c.fitted_w) << p;
    EXPECT_EQ(fitted->height, c.fitted_h) << p;
    EXPECT_EQ(fitted->pixels.size(), size_t(c.fitted_w) * c.fitted_h * 4);
    EXPECT_EQ(fitted->pixels[1], 0x40) << "the colour stays";
  }
}

// Valid pictures beyond the limits are told apart from files that cannot be
// read: refused for their size, which is reported. The pictures come from
// PIL; the BMP is followed by so much that it is too big to be read whole
// (a sparse file), so only its header is read.
TEST(PictureFiles, TooLargePicturesAreToldFromUnreadableOnes) {
  const fs::path wide = Scratch() / "wide_20000.png", square = Scratch() / "square_9000.png";
  const fs::path padded = Scratch() / "padded.bmp", broken = Scratch() / "broken.png";
  const std::string script = "from PIL import Image\n"
                             "Image.new('L', (20000, 50), 90).save('" + wide.string() + "')\n"
                             "Image.new('L', (9000, 9000), 90).save('" + square.string() + "', compress_level=1)\n"
                             "Image.new('RGB', (17000, 20), (1, 2, 3)).save('" + padded.string() + "')\n";
  const fs::path py = Scratch() / "make_large.py";
  std::ofstream(py) << script;
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + py.string() + "'").c_str()), 0)
      << "the pictures could not be made (python3-pil: tools/install_deps.sh)";
  fs::resize_file(padded, uint64_t{300} << 20);
  std::ofstream(broken, std::ios::binary) << "not a picture";
  struct Case {
    fs::path file;
    bool too_large;
    int width, height;
  } cases[] = {{wide, true, 20000, 50}, {square, true, 9000, 9000}, {padded, true, 17000, 20}, {broken, false, 0, 0}};
  for (const Case& c : cases) {
    int w = 0, h = 0;
    bool too_large = !c.too_large;
    EXPECT_FALSE(DecodeThumbnail(c.file, 96, 192, &w, &h, &too_large)) << c.file;
    EXPECT_EQ(too_large, c.too_large) << c.file;
    EXPECT_EQ(w, c.width) << c.file;
    EXPECT_EQ(h, c.height) << c.file;
  }
  fs::remove(square);
  fs::remove(padded);
}

TEST(PictureFiles, SavingReplacesWholeAndFailsIntoAMissingFolder) {
  const fs::path p = Scratch() / "avatar.png";
  ASSERT_TRUE(SavePng(p, Solid(8, 8, 0xff000000)));
  ASSERT_TRUE(SavePng(p, Solid(16, 4, 0xffffffff)));
  const auto back = DecodeImageFile(p);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 16);
  EXPECT_EQ(back->pixels[0], 0xff);
  // A regular file where the folder must be.
  const fs::path blocker = Scratch() / "not_a_folder";
  std::ofstream(blocker) << "x";
  EXPECT_FALSE(SavePng(blocker / "a.png", Solid(2, 2, 0)));
  EXPECT_FALSE(fs::exists(blocker / "a.png"));
  EXPECT_FALSE(SavePng(p, Image{{1, 2, 3}, 4, 4}));  // pixels do not match the size
  EXPECT_EQ(DecodeImageFile(p)->width, 16);           // the old file stays
}

}  // namespace
}  // namespace launcher
