// The highway pictures folder over real folders: which files are listed and
// in what order, rescans and renames (letter case included), deletions,
// damaged pictures, full-size pictures and their eviction, and results that
// come back after the folder changed.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "highway_test_support.h"
#include "launcher/highway/picture_folder.h"

namespace launcher {
namespace {

using namespace highway_test;

class PictureFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { FakeTextures::Install(); }
  // The service with the scripted clock; each Rescan moves it past the wait.
  PictureFolder& Service() {
    if (!service_) service_ = std::make_unique<PictureFolder>([this] { return now_; });
    return *service_;
  }
  void Show(const fs::path& folder) {
    Service().SetFolder(folder.string());
    Settle(Service());
  }
  void Rescan(const fs::path& folder) {
    now_ += kRescanInterval;
    Show(folder);
  }
  const PictureFolder::Entry& At(const std::string& name) {
    const int i = Service().IndexOf(name);
    EXPECT_GE(i, 0) << name;
    return Service().entries()[static_cast<size_t>(std::max(i, 0))];
  }

  TempDir dir_;
  double now_ = 0;
  std::unique_ptr<PictureFolder> service_;
};

TEST_F(PictureFolderTest, ListsPictureFilesInFoldedNameOrder) {
  const fs::path d = dir_ / "pics";
  fs::create_directories(d / "x.png");  // a folder, not a picture
  for (const char* n : {"pic10.png", "Pic2.png", "pic1.png", "Sky.PNG", "sky.jpeg", "a.BMP", "b.Tga"})
    WritePng(d / n, 2, 2, 10, 20, 30);
  for (const char* n : {"sky.gif", "sky.png.txt", "png", ".png"}) WriteBytes(d / n, "x");
  fs::create_symlink(d / "pic1.png", d / "link.png");     // followed: listed
  fs::create_symlink(d / "missing.png", d / "dead.png");  // leads nowhere: not listed
  Show(d);
  EXPECT_TRUE(Service().folder_exists());
  EXPECT_EQ(Names(Service()), (std::vector<std::string>{"a.BMP", "b.Tga", "link.png", "pic1.png", "pic10.png",
                                                        "Pic2.png", "sky.jpeg", "Sky.PNG"}));
}

TEST_F(PictureFolderTest, MissingEmptyAndNonFolderPaths) {
  WriteBytes(dir_ / "file.png", "x");
  fs::create_directories(dir_ / "empty");
  struct Case {
    std::string folder;
    bool exists;
  } cases[] = {{(dir_ / "gone").string(), false},
               {(dir_ / "file.png").string(), false},
               {"", false},
               {(dir_ / "empty").string(), true}};
  for (const Case& c : cases) {
    Show(c.folder);
    EXPECT_EQ(Service().folder_exists(), c.exists) << c.folder;
    EXPECT_TRUE(Service().entries().empty()) << c.folder;
  }
}

TEST_F(PictureFolderTest, OnePictureGetsItsThumbnailSizeAndBrightness) {
  const fs::path d = dir_ / "one";
  fs::create_directories(d);
  WritePng(d / "red.png", 40, 30, 255, 0, 0);
  Show(d);
  ASSERT_EQ(Service().entries().size(), 1u);
  const auto& e = Service().entries()[0];
  EXPECT_TRUE(e.thumbnail_done);
  EXPECT_FALSE(e.unreadable);
  EXPECT_EQ(e.width, 40);
  EXPECT_EQ(e.height, 30);
  EXPECT_NEAR(e.brightness, 0.2126f, 1e-4f);
  ASSERT_NE(e.thumbnail.view, nullptr);
  EXPECT_EQ(e.thumbnail.width, kThumbnailWidth);
  EXPECT_EQ(e.thumbnail.height, kThumbnailHeight);
  const auto* t = FakeTextures::Find(e.thumbnail.view);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->width, 96);
  EXPECT_EQ(t->height, 192);
  EXPECT_EQ(t->rgba[3], 255) << "thumbnails are opaque";
}

TEST_F(PictureFolderTest, ThousandPicturesThroughRenamesChangesAndDeletions) {
  const fs::path d = dir_ / "many";
  fs::create_directories(d);
  for (int i = 0; i < 1000; ++i) WritePng(d / ("p" + std::to_string(i) + ".png"), 4, 8, uint8_t(i), 0, 0);
  Show(d);
  ASSERT_EQ(Service().entries().size(), 1000u);
  for (const auto& e : Service().entries()) ASSERT_NE(e.thumbnail.view, nullptr) << e.name;
  EXPECT_EQ(FakeTextures::Made(), 1000u);
  EXPECT_EQ(FakeTextures::Live(), 1000u);
  const uint64_t listings = Service().ListingsMade();

  // An unchanged folder is listed again without decoding anything.
  Rescan(d);
  EXPECT_EQ(Service().ListingsMade(), listings + 1);
  EXPECT_EQ(FakeTextures::Made(), 1000u);

  // A case-only rename keeps the entry and its thumbnail under the new name;
  // a rename to another name and a newer file time decode again; deleted
  // files leave the list with their textures.
  void* const kept = At("p5.png").thumbnail.view;
  fs::rename(d / "p5.png", d / "P5.png");
  fs::rename(d / "p6.png", d / "renamed.png");
  fs::last_write_time(d / "p7.png", fs::last_write_time(d / "p7.png") + std::chrono::hours(1));
  for (int i = 900; i < 910; ++i) fs::remove(d / ("p" + std::to_string(i) + ".png"));
  Rescan(d);
  EXPECT_EQ(Service().entries().size(), 990u);
  EXPECT_EQ(At("P5.png").name, "P5.png");
  EXPECT_EQ(At("P5.png").thumbnail.view, kept);
  EXPECT_EQ(Service().IndexOf("p6.png"), -1);
  EXPECT_NE(At("renamed.png").thumbnail.view, nullptr);
  EXPECT_EQ(Service().IndexOf("p905.png"), -1);
  EXPECT_EQ(FakeTextures::Made(), 1002u) << "renamed.png and p7.png only";
  EXPECT_EQ(FakeTextures::Live(), 990u);
}

TEST_F(PictureFolderTest, NamesThatDifferOnlyInCaseKeepTheirOwnEntries) {
  const fs::path d = dir_ / "twins";
  fs::create_directories(d);
  WritePng(d / "a.png", 4, 8, 255, 255, 255);
  WritePng(d / "A.png", 4, 8, 0, 0, 0);
  Show(d);
  ASSERT_EQ(Service().entries().size(), 2u);
  EXPECT_NEAR(At("a.png").brightness, 1.0f, 1e-4f);
  EXPECT_NEAR(At("A.png").brightness, 0.0f, 1e-4f);
  // The black one goes away: the white one keeps its own entry, and the
  // loose lookup of the black one's name now finds the white one.
  fs::remove(d / "A.png");
  Rescan(d);
  ASSERT_EQ(Names(Service()), std::vector<std::string>{"a.png"});
  EXPECT_NEAR(At("a.png").brightness, 1.0f, 1e-4f);
  EXPECT_EQ(Service().IndexOf("A.png"), 0);
}

TEST_F(PictureFolderTest, DamagedPicturesAreMarkedAndNothingBreaks) {
  const fs::path d = dir_ / "damaged";
  fs::create_directories(d);
  WritePng(d / "good.png", 8, 8, 1, 2, 3);
  const std::string png = ReadBytes(d / "good.png");
  WriteBytes(d / "cut.png", png.substr(0, png.size() / 2));
  WriteBytes(d / "empty.jpg", "");
  WriteBytes(d / "noise.bmp", std::string(300, '\x5a'));
  WriteBytes(d / "BROKEN.TGA", "not a targa");
  // A header that claims a picture far larger than any decode may allocate.
  std::string huge = png;
  huge[16] = huge[17] = '\x7f';  // the width in the IHDR chunk
  WriteBytes(d / "huge.png", huge);
  Show(d);
  struct Case {
    const char* name;
    bool unreadable, tga;
  } cases[] = {{"good.png", false, false},  {"cut.png", true, false},    {"empty.jpg", true, false},
               {"noise.bmp", true, false},  {"BROKEN.TGA", false, true}, {"huge.png", true, false}};
  for (const Case& c : cases) {
    const auto& e = At(c.name);
    EXPECT_TRUE(e.thumbnail_done) << c.name;
    EXPECT_EQ(e.unreadable, c.unreadable) << c.name;
    EXPECT_EQ(e.tga, c.tga) << c.name;
    EXPECT_EQ(e.thumbnail.view != nullptr, !c.unreadable && !c.tga) << c.name;
  }
  // A full-size request of a damaged picture fails once and is not retried.
  EXPECT_EQ(Service().FullPicture("cut.png"), nullptr);
  Settle(Service());
  EXPECT_EQ(Service().FullPicture("cut.png"), nullptr);
  EXPECT_FALSE(Service().Working());
}

// While the gallery is closed no thumbnail stays a texture: the pictures are
// decoded for their entries only; opening it decodes the readable ones again,
// closing it releases them.
TEST_F(PictureFolderTest, ThumbnailsLiveOnlyWhileKept) {
  const fs::path d = dir_ / "kept";
  fs::create_directories(d);
  for (const char* n : {"a.png", "b.png", "c.png"}) WritePng(d / n, 40, 30, 255, 0, 0);
  WriteBytes(d / "cut.png", "not a picture");
  std::atomic<int> decodes{0};
  Service().SetDecodeHookForTests([&](const std::string&) { ++decodes; });
  Service().KeepThumbnails(false);
  Show(d);
  ASSERT_EQ(Service().entries().size(), 4u);
  EXPECT_EQ(decodes.load(), 4);
  EXPECT_EQ(FakeTextures::Made(), 0u);
  EXPECT_EQ(At("a.png").width, 40);
  EXPECT_NEAR(At("a.png").brightness, 0.2126f, 1e-4f);
  EXPECT_TRUE(At("cut.png").unreadable);

  Service().KeepThumbnails(true);
  Settle(Service());
  EXPECT_EQ(decodes.load(), 7) << "the readable pictures once more";
  EXPECT_EQ(FakeTextures::Live(), 3u);
  for (const char* n : {"a.png", "b.png", "c.png"}) {
    ASSERT_NE(At(n).thumbnail.view, nullptr) << n;
    EXPECT_EQ(At(n).thumbnail.width, kThumbnailWidth) << n;
  }

  Service().KeepThumbnails(false);
  EXPECT_EQ(FakeTextures::Live(), 0u);
  Rescan(d);
  EXPECT_EQ(decodes.load(), 7) << "an unchanged folder is not decoded again";
  EXPECT_EQ(FakeTextures::Live(), 0u);
  EXPECT_EQ(Names(Service()), (std::vector<std::string>{"a.png", "b.png", "c.png", "cut.png"}));
  EXPECT_EQ(At("b.png").width, 40);
}

TEST_F(PictureFolderTest, TheSameFolderIsListedAtMostEveryTwoSeconds) {
  const fs::path a = dir_ / "a", b = dir_ / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  PictureFolder& s = Service();
  for (int frame = 0; frame < 50; ++frame) {
    s.SetFolder(a.string());
    now_ += 0.01;
  }
  Settle(s);
  EXPECT_EQ(s.ListingsMade(), 1u);
  now_ = 2.0;
  Show(a);
  EXPECT_EQ(s.ListingsMade(), 2u);
  // A change of folder is never delayed, in both directions.
  Show(b);
  Show(a);
  EXPECT_EQ(s.ListingsMade(), 4u);
}

TEST_F(PictureFolderTest, FullPicturesKeepTheSixMostRecent) {
  const fs::path d = dir_ / "full";
  fs::create_directories(d);
  for (int i = 0; i < 7; ++i) WritePng(d / ("f" + std::to_string(i) + ".png"), 16, 16, 9, 9, 9);
  WritePng(d / "Sky.png", 16, 16, 9, 9, 9);
  Show(d);
  PictureFolder& s = Service();
  EXPECT_EQ(s.FullPicture(""), nullptr);
  EXPECT_FALSE(s.Working()) << "an empty name queues nothing";
  EXPECT_EQ(s.FullPicture("nothere.png"), nullptr);
  EXPECT_FALSE(s.Working()) << "a name the folder does not list queues nothing";

  // Asked by another spelling, the picture opens by the name the folder lists.
  EXPECT_EQ(s.FullPicture("SKY.PNG"), nullptr);  // decoding
  Settle(s);
  const PreviewTexture* sky = s.FullPicture("sky.png");
  ASSERT_NE(sky, nullptr);
  EXPECT_EQ(sky->width, kFullPictureWidth);
  EXPECT_EQ(sky->height, kFullPictureHeight);
  const TextureHandle sky_view = sky->view;

  for (int i = 0; i < 6; ++i) {
    s.FullPicture("f" + std::to_string(i) + ".png");
    Settle(s);
  }
  EXPECT_EQ(s.recent_full_pictures().size(), kFullPicturesKept);
  EXPECT_EQ(FakeTextures::Find(sky_view), nullptr) << "the seventh request evicts the oldest";
  const uint64_t made = FakeTextures::Made();
  EXPECT_EQ(s.FullPicture("Sky.png"), nullptr);  // asked again: decoded again
  Settle(s);
  EXPECT_NE(s.FullPicture("Sky.png"), nullptr);
  EXPECT_EQ(FakeTextures::Made(), made + 1);

  // A newer file drops its full-size picture, which is then decoded anew.
  fs::last_write_time(d / "Sky.png", fs::last_write_time(d / "Sky.png") + std::chrono::hours(1));
  Rescan(d);
  EXPECT_EQ(s.FullPicture("Sky.png"), nullptr);
  Settle(s);
  EXPECT_NE(s.FullPicture("Sky.png"), nullptr);
}

// Decodes wait at a latch, so the folder changes while one runs.
TEST_F(PictureFolderTest, ResultsOfAnEarlierFolderAreNeverShown) {
  const fs::path a = dir_ / "a", b = dir_ / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  for (int i = 0; i < 3; ++i) WritePng(a / ("old" + std::to_string(i) + ".png"), 4, 4, 1, 1, 1);
  WritePng(b / "new.png", 4, 4, 1, 1, 1);
  std::mutex m;
  std::condition_variable cv;
  bool decoding = false, go = false;
  PictureFolder& s = Service();
  s.SetDecodeHookForTests([&](const std::string&) {
    std::unique_lock<std::mutex> lock(m);
    decoding = true;
    cv.notify_all();
    cv.wait(lock, [&] { return go; });
  });
  s.SetFolder(a.string());
  while (s.entries().empty()) s.Poll();  // the listing of a is in, its decodes start
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return decoding; });
  }
  s.SetFolder(b.string());
  {
    std::lock_guard<std::mutex> lock(m);
    go = true;
  }
  cv.notify_all();
  Settle(s);
  EXPECT_EQ(Names(s), std::vector<std::string>{"new.png"});
  EXPECT_EQ(FakeTextures::Made(), 1u) << "only b's picture became a texture";
  EXPECT_EQ(FakeTextures::Live(), 1u);
}

TEST(PictureNames, LooseComparisonFoldsOnlyAsciiLetters) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {{"Sunset.PNG", "sunset.png", true},
               {"sunset.png", "sunset.png ", false},
               {"\xC3\x89t\xC3\xA9.png", "\xC3\xA9t\xC3\xA9.png", false},  // É and é
               {"\xC3\x89.png", "\xC3\x89.PNG", true},
               {"", "", true},
               {"[a]", "{a}", false}};
  for (const Case& c : cases) EXPECT_EQ(SamePictureName(c.a, c.b), c.same) << c.a << " / " << c.b;
  EXPECT_TRUE(PictureNameLess("pic1.png", "pic10.png"));
  EXPECT_TRUE(PictureNameLess("pic10.png", "Pic2.png"));
  EXPECT_TRUE(PictureNameLess("A.png", "a.png") != PictureNameLess("a.png", "A.png"));
  EXPECT_TRUE(PictureNameLess("z.png", "\xC3\xA9.png")) << "bytes above 127 sort after ASCII";
}

}  // namespace
}  // namespace launcher
