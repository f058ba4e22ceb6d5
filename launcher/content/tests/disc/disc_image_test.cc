/*
 * Has a Python builder make Xbox disc images, sound and damaged, and compares what the launcher's
 * disc reader reports with the builder's own JSON account of each image. The suite first builds a
 * sound image and keeps its default.xex checksum, which later checks pass as the supported
 * version. From there the tests cover the verdicts, the raw result codes of opening, the order of
 * the listing, cancellation and the reading of single files. The title id rules need no image:
 * they run on header bytes put together in memory.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <set>

#include "../content_test_support.h"
#include "launcher/content/disc_image.h"

namespace {

using namespace content_test;
using launcher::IsoVerdict;

// An image and the builder's description of it: the path, size and offset of each file, the
// directories, and the CRC-32 of default.xex.
struct Built {
  fs::path image;
  nlohmann::json listing;
};

// The script writes the image and, beside it, "<name>.iso.json". A failing script is reported by
// RunPython but does not stop here; if it left no listing, the parser gets an empty text and
// throws, which ends the test. A name maps to one path in `dir`, so building a case again goes to
// the same files.
Built BuildCase(const TempDir& dir, const std::string& name) {
  Built b;
  b.image = dir / (name + ".iso");
  RunPython("xdvdfs.py", {"case", name, b.image.string()});
  b.listing = nlohmann::json::parse(ReadText(b.image.string() + ".json"));
  return b;
}

// A set, because the reader and the builder may list files in different orders. It hides repeats,
// so a caller must compare the counts as well.
std::set<std::pair<std::string, uint64_t>> ListedFiles(const launcher::DiscImage& disc) {
  std::set<std::pair<std::string, uint64_t>> out;
  for (const auto& f : disc.files) out.emplace(f.path, f.size);
  return out;
}

class DiscImageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    // The CRC-32 of the fixture's own default.xex stands for the supported version.
    Built ok = BuildCase(*dir_, "ok");
    expected_crc_ = ok.listing["xex_crc"].get<uint32_t>();
  }
  static void TearDownTestSuite() { delete dir_; }
  // Made once for the suite and shared by its tests, as is the checksum below; neither can be used
  // before SetUpTestSuite has run.
  static TempDir* dir_;
  static uint32_t expected_crc_;
};
TempDir* DiscImageTest::dir_ = nullptr;
uint32_t DiscImageTest::expected_crc_ = 0;

TEST_F(DiscImageTest, VerdictsOfCraftedImages) {
  struct Case {
    const char* name;
    IsoVerdict verdict;
    // Compared only for Ok, OtherVersion and OtherGame; in the other rows the 0 is a filler.
    uint64_t partition;
    uint32_t title_id;  // expected when the verdict reads it
  } cases[] = {
      {"ok", IsoVerdict::Ok, 0, launcher::kGameTitleId},
      {"partition_fd90000", IsoVerdict::Ok, 0xFD90000, launcher::kGameTitleId},
      {"partition_2080000", IsoVerdict::Ok, 0x2080000, launcher::kGameTitleId},
      {"partition_18300000", IsoVerdict::Ok, 0x18300000, launcher::kGameTitleId},
      // A descriptor at partition 0 wins even when its tree is broken.
      {"two_partitions_damaged_first", IsoVerdict::Unreadable, 0, 0},
      {"too_short", IsoVerdict::NotXboxImage, 0, 0},
      {"magic_once", IsoVerdict::NotXboxImage, 0, 0},
      {"bad_dot", IsoVerdict::Unreadable, 0, 0},
      {"bad_question", IsoVerdict::Unreadable, 0, 0},
      {"bad_tab", IsoVerdict::Unreadable, 0, 0},
      {"bad_slash", IsoVerdict::Unreadable, 0, 0},
      {"bad_dotdot", IsoVerdict::Unreadable, 0, 0},
      // Two entries of one name: the second would replace the first.
      {"duplicate_name", IsoVerdict::Unreadable, 0, 0},
      {"duplicate_other_case", IsoVerdict::Unreadable, 0, 0},
      {"file_and_folder_same_name", IsoVerdict::Unreadable, 0, 0},
      {"latin1", IsoVerdict::Ok, 0, launcher::kGameTitleId},
      {"cycle", IsoVerdict::Ok, 0, launcher::kGameTitleId},
      {"filler", IsoVerdict::Ok, 0, launcher::kGameTitleId},
      {"dangling", IsoVerdict::Unreadable, 0, 0},
      {"depth_32", IsoVerdict::Ok, 0, launcher::kGameTitleId},
      {"depth_33", IsoVerdict::Unreadable, 0, 0},
      {"depth_33_empty", IsoVerdict::Ok, 0, launcher::kGameTitleId},
      {"self_nested", IsoVerdict::Unreadable, 0, 0},
      {"entries_at_limit", IsoVerdict::Ok, 0, launcher::kGameTitleId},
      {"entries_over_limit", IsoVerdict::Unreadable, 0, 0},
      {"wide_bytes", IsoVerdict::Unreadable, 0, 0},
      {"file_past_end", IsoVerdict::Unreadable, 0, 0},
      {"directory_past_end", IsoVerdict::Unreadable, 0, 0},
      {"directory_too_large", IsoVerdict::Unreadable, 0, 0},
      {"no_files", IsoVerdict::NoDefaultXex, 0, 0},
      {"no_default_xex", IsoVerdict::NoDefaultXex, 0, 0},
      {"xex_in_folder", IsoVerdict::NoDefaultXex, 0, 0},
      {"xex_capitals", IsoVerdict::Ok, 0, launcher::kGameTitleId},
      {"xex_too_large", IsoVerdict::Unreadable, 0, 0},
      {"xex_too_short", IsoVerdict::OtherGame, 0, 0},
      {"xex_no_exec_info", IsoVerdict::OtherGame, 0, 0},
      {"xex_other_title", IsoVerdict::OtherGame, 0, 0x41560817},
      {"xex_other_version", IsoVerdict::OtherVersion, 0, launcher::kGameTitleId},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Built b = BuildCase(*dir_, c.name);
    // The fixture's checksum replaces the build's own, since a crafted default.xex could not
    // otherwise be Ok. The null means that nothing can cancel the check.
    launcher::IsoCheck check = launcher::CheckDiscImage(b.image, expected_crc_, nullptr);
    EXPECT_EQ(check.verdict, c.verdict);
    EXPECT_EQ(check.image_path, b.image);
    // The path and size are filled in whatever the verdict, even for an image that was refused.
    EXPECT_EQ(check.image_size, fs::file_size(b.image));
    // These verdicts are reached only after the whole tree was read, so the listing must be
    // complete. For the rest it is not examined.
    if (c.verdict == IsoVerdict::Ok || c.verdict == IsoVerdict::OtherVersion ||
        c.verdict == IsoVerdict::OtherGame) {
      EXPECT_EQ(check.disc.partition_offset, c.partition);
      EXPECT_EQ(check.title_id, c.title_id);
      // The listing holds exactly the files the builder wrote, at their offsets.
      std::set<std::pair<std::string, uint64_t>> expected;
      uint64_t total = 0;
      for (const auto& f : b.listing["files"]) {
        expected.emplace(f["path"].get<std::string>(), f["size"].get<uint64_t>());
        total += f["size"].get<uint64_t>();
      }
      EXPECT_EQ(ListedFiles(check.disc), expected);
      EXPECT_EQ(check.disc.files.size(), b.listing["files"].size()) << "a file listed twice";
      EXPECT_EQ(check.disc.total, total);
      // Looking up a path the reader missed gives offset 0 here; the set comparison above has
      // already reported such a path.
      std::map<std::string, uint64_t> offsets;
      for (const auto& got : check.disc.files) offsets[got.path] = got.offset;
      for (const auto& f : b.listing["files"])
        EXPECT_EQ(offsets[f["path"].get<std::string>()], f["offset"].get<uint64_t>());
      EXPECT_EQ(check.disc.directories.size(), b.listing["directories"].size());
    }
    if (c.verdict == IsoVerdict::Ok) { EXPECT_EQ(check.crc, expected_crc_); }
  }
}

// The result codes seen here: 0 for a full listing, 1 when the file cannot be opened, 2 when no
// partition has a descriptor, 3 when one was found but the walk of its tree failed or was stopped.
TEST_F(DiscImageTest, OpeningResultsAndListingOrder) {
  launcher::DiscImage disc;
  EXPECT_EQ(launcher::OpenDiscImage(dir_->path() / "missing.iso", disc), 1);
  launcher::IsoCheck missing = launcher::CheckDiscImage(dir_->path() / "missing.iso");
  EXPECT_EQ(missing.verdict, IsoVerdict::Unreadable);
  // All bits set means the size is unknown, which keeps a missing image apart from an empty one of
  // 0 bytes.
  EXPECT_EQ(missing.image_size, ~uint64_t{0});

  Built two = BuildCase(*dir_, "two_partitions_damaged_first");
  EXPECT_EQ(launcher::OpenDiscImage(two.image, disc), 3);
  EXPECT_EQ(disc.partition_offset, 0u) << "0x2080000 must not be tried after partition 0 matched";
  Built too_short = BuildCase(*dir_, "too_short");
  EXPECT_EQ(launcher::OpenDiscImage(too_short.image, disc), 2);

  // Every directory comes before its contents; the Latin-1 byte 0xE9 is UTF-8.
  Built deep = BuildCase(*dir_, "depth_32");
  ASSERT_EQ(launcher::OpenDiscImage(deep.image, disc), 0);
  std::set<std::string> seen_dirs;
  for (const auto& d : disc.directories) {
    auto slash = d.rfind('/');
    // For "a/b/c" the parent "a/b" must have come already; a top-level name has no slash and needs
    // no parent. Code that creates folders in list order relies on this.
    if (slash != std::string::npos) { EXPECT_TRUE(seen_dirs.count(d.substr(0, slash))) << d; }
    seen_dirs.insert(d);
  }
  Built latin = BuildCase(*dir_, "latin1");
  ASSERT_EQ(launcher::OpenDiscImage(latin.image, disc), 0);
  bool found = false;
  for (const auto& f : disc.files) found |= f.path == "caf\xC3\xA9.txt";
  EXPECT_TRUE(found);

  // A walk that is told to stop answers as a failed walk.
  std::atomic<bool> cancel{true};
  Built ok = BuildCase(*dir_, "ok");
  // Cancelling shares its code and verdict with a damaged tree, so a caller that must tell them
  // apart has to look at its own flag.
  EXPECT_EQ(launcher::OpenDiscImage(ok.image, disc, &cancel), 3);
  EXPECT_EQ(launcher::CheckDiscImage(ok.image, expected_crc_, &cancel).verdict, IsoVerdict::Unreadable);
}

// Here CheckDiscImage gets no checksum and falls back to the build's. The builder reads the wanted
// CRC-32 from the case name, as eight hex digits after "xex_crc_".
TEST_F(DiscImageTest, TheBuildsExpectedCrcDecidesTheVersion) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08X", launcher::GameXexCrc32());
  Built right = BuildCase(*dir_, std::string("xex_crc_") + hex);
  launcher::IsoCheck check = launcher::CheckDiscImage(right.image);
  EXPECT_EQ(check.verdict, IsoVerdict::Ok);
  EXPECT_EQ(check.crc, launcher::GameXexCrc32());
  // Flipping the lowest bit gives a checksum that is sure to differ, and by as little as possible.
  std::snprintf(hex, sizeof hex, "%08X", launcher::GameXexCrc32() ^ 1u);
  Built other = BuildCase(*dir_, std::string("xex_crc_") + hex);
  EXPECT_EQ(launcher::CheckDiscImage(other.image).verdict, IsoVerdict::OtherVersion);
}

TEST_F(DiscImageTest, ReadsFilesWhole) {
  Built ok = BuildCase(*dir_, "ok");
  launcher::DiscImage disc;
  ASSERT_EQ(launcher::OpenDiscImage(ok.image, disc), 0);
  for (const auto& f : disc.files) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(launcher::ReadDiscFile(ok.image, f, bytes)) << f.path;
    EXPECT_EQ(bytes.size(), f.size);
    if (f.path == "media/a.bin") { EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string(3000, 'A')); }
  }
  // Entries made by hand, as a listing would not contain them. An empty read exactly at the end is
  // allowed, while two bytes from the last byte run over by one. In the wrapping row 2^64 - 11 +
  // 100 comes out as 89, which would pass a check that looked only at the sum.
  struct Case {
    uint64_t offset, size;
    bool ok;
  } cases[] = {
      {0, 0, true},
      {fs::file_size(ok.image), 0, true},
      {fs::file_size(ok.image) - 1, 2, false},
      {~uint64_t{0} - 10, 100, false},  // offset + size wraps in 64 bits
      {0, 0x10000001, false},           // over 256 MiB
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes{1, 2, 3};
    EXPECT_EQ(launcher::ReadDiscFile(ok.image, {"x", c.offset, c.size}, bytes), c.ok) << c.offset << " " << c.size;
  }
}

// Makes a XEX2 header: the magic at 0, the entry count at 0x14, then key and value pairs of 8
// bytes each from 0x18, all big-endian. `count` is independent of `entries` so that the two can
// disagree. `total` must be at least 4 for the magic.
std::vector<uint8_t> Xex(uint32_t count, std::vector<std::pair<uint32_t, uint32_t>> entries, size_t total) {
  std::vector<uint8_t> b(total, 0);
  auto be = [&](size_t at, uint32_t v) {
    // A field that would cross the end is left out, so a short `total` gives a cut-off header.
    if (at + 4 > b.size()) return;
    b[at] = v >> 24;
    b[at + 1] = v >> 16;
    b[at + 2] = v >> 8;
    b[at + 3] = v;
  };
  std::memcpy(b.data(), "XEX2", 4);
  be(0x14, count);
  for (size_t i = 0; i < entries.size(); ++i) {
    be(0x18 + 8 * i, entries[i].first);
    be(0x1C + 8 * i, entries[i].second);
  }
  return b;
}

// The entry with key 0x00040006 holds the offset of the execution info, and the title id lies 0x0C
// into it: 0x40 + 0x0C = 0x4C in the first row. That block ends at 0x50, so 0x4F bytes are one too
// few. With the offset 0xFFFFFFF8 the same sum wraps to 4 in 32 bits and must not be taken for a
// place in the header.
TEST(XexTitleId, HeaderRules) {
  auto with_title = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
    if (at + 4 <= b.size()) {
      b[at] = v >> 24, b[at + 1] = v >> 16, b[at + 2] = v >> 8, b[at + 3] = v;
    }
    return b;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    // 0 stands for "no title id found".
    uint32_t expect;
  } cases[] = {
      {"found", with_title(Xex(2, {{1, 0}, {0x00040006, 0x40}}, 0x50), 0x4C, 0x5D3A0C72), 0x5D3A0C72},
      {"execution info ends past the bytes", with_title(Xex(1, {{0x00040006, 0x40}}, 0x4F), 0x4C, 7), 0},
      {"count larger than the entries that fit", with_title(Xex(1000, {{1, 0}, {0x00040006, 0x20}}, 0x30), 0x2C, 9), 9},
      {"entry beyond the count", with_title(Xex(1, {{1, 0}, {0x00040006, 0x40}}, 0x50), 0x4C, 5), 0},
      {"value near 2^32", Xex(1, {{0x00040006, 0xFFFFFFF8}}, 0x40), 0},
      {"shorter than 24 bytes", std::vector<uint8_t>{'X', 'E', 'X', '2'}, 0},
      {"other magic", std::vector<uint8_t>(64, 'Q'), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(launcher::XexTitleId(c.bytes), c.expect) << c.what;
}

}  // namespace
