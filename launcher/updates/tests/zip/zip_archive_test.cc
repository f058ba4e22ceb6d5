// The zip reader against archives made by Info-ZIP zip and Python's zipfile;
// extracted bytes are compared with what unzip -p gives for the same entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "../../../../tools/fixtures/updates/test_server.h"
#include "launcher/zip_archive.h"

namespace {

using testing_support::Quote;
using testing_support::TempFolder;

class ZipArchiveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder();
    const std::string command = Quote(FSV_TEST_PYTHON) + " " +
                                Quote(testing_support::FixturePath("make_zips.py")) + " " +
                                Quote(folder_->path().string());
    ASSERT_EQ(testing_support::Shell(command), 0);
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static std::filesystem::path Fixture(const char* name) { return folder_->path() / name; }

  static std::string UnzipP(const std::filesystem::path& archive, const std::string& entry) {
    const std::string command = "unzip -p " + Quote(archive.string()) + " " + Quote(entry);
    std::FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
  }

  static TempFolder* folder_;
};
TempFolder* ZipArchiveTest::folder_ = nullptr;

TEST_F(ZipArchiveTest, ReadableArchivesExtractAsUnzipDoes) {
  for (const char* name : {"infozip_stored.zip", "infozip_deflated.zip", "py_deflated.zip",
                           "py_descriptor.zip", "py_comment_max.zip", "py_tiny.zip"}) {
    SCOPED_TRACE(name);
    launcher::ZipArchive archive;
    std::string error;
    ASSERT_TRUE(archive.Open(Fixture(name), error)) << error;
    ASSERT_FALSE(archive.entries.empty());
    fsv::UninitBytes bytes{1, 2, 3};
    for (const launcher::ZipEntry& entry : archive.entries) {
      SCOPED_TRACE(entry.name);
      ASSERT_TRUE(archive.Read(entry, bytes, error)) << error;
      if (!entry.name.empty() && entry.name.back() == '/') {
        EXPECT_TRUE(bytes.empty());  // a folder entry reads as nothing
        continue;
      }
      const std::string expected = UnzipP(Fixture(name), entry.name);
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
    }
  }
}

TEST_F(ZipArchiveTest, DirectoryListsEntriesInOrderWithMethods) {
  launcher::ZipArchive archive;
  std::string error;
  ASSERT_TRUE(archive.Open(Fixture("py_deflated.zip"), error)) << error;
  ASSERT_EQ(archive.entries.size(), 4u);
  EXPECT_EQ(archive.entries[0].name, "folder/");
  EXPECT_EQ(archive.entries[1].name, "a.txt");
  EXPECT_EQ(archive.entries[2].name, "sub/b.bin");
  EXPECT_EQ(archive.entries[2].method, 8);
  EXPECT_EQ(archive.entries[3].name, "empty.dat");
  EXPECT_EQ(archive.entries[3].size, 0u);
  EXPECT_EQ(archive.entries[3].crc32, 0u);
}

TEST_F(ZipArchiveTest, RefusalsOnOpenGiveTheirTexts) {
  struct Case {
    const char* file;
    const char* error;
  } cases[] = {
      {"short21.bin", "not a zip archive"},
      {"trailing_junk.zip", "not a zip archive"},
      {"count_ffff.zip", "unsupported zip archive (ZIP64)"},
      {"infozip_zip64.zip", "unsupported zip archive (ZIP64)"},
      {"infozip_encrypted.zip", "unsupported zip entry (encrypted or ZIP64): a.txt"},
      {"does_not_exist.zip", "cannot open the archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    launcher::ZipArchive archive;
    std::string error = "untouched";
    EXPECT_FALSE(archive.Open(Fixture(c.file), error));
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(ZipArchiveTest, EndRecordNearestTheEndCounts) {
  for (const char* name : {"empty_archive.zip", "py_comment_signature.zip"}) {
    SCOPED_TRACE(name);
    launcher::ZipArchive archive;
    std::string error;
    EXPECT_TRUE(archive.Open(Fixture(name), error)) << error;
    EXPECT_TRUE(archive.entries.empty());
  }
}

TEST_F(ZipArchiveTest, RefusalsOnReadGiveTheirTexts) {
  struct Case {
    const char* file;
    const char* entry;
    const char* error;
  } cases[] = {
      {"infozip_bzip2.zip", "sub/b.bin", "unsupported compression in sub/b.bin"},
      {"flipped_crc.zip", "a.txt", "damaged zip archive (CRC): a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    launcher::ZipArchive archive;
    std::string error;
    ASSERT_TRUE(archive.Open(Fixture(c.file), error)) << error;
    const launcher::ZipEntry* entry = nullptr;
    for (const auto& e : archive.entries) {
      if (e.name == c.entry) entry = &e;
    }
    ASSERT_NE(entry, nullptr);
    fsv::UninitBytes bytes;
    EXPECT_FALSE(archive.Read(*entry, bytes, error));
    EXPECT_EQ(error, c.error);
  }
}

// Damage that archivers do not make, built by changing one field of a good
// archive in memory.
TEST_F(ZipArchiveTest, DamagedFieldsAreRefused) {
  std::string original;
  ASSERT_TRUE(fsv::ReadFileWhole(Fixture("py_deflated.zip"), original));
  struct Case {
    const char* what;
    void (*edit)(launcher::ZipEntry&);
    const char* error;
  } cases[] = {
      {"size larger than the stream", [](launcher::ZipEntry& e) { e.size += 1; },
       "damaged zip archive: sub/b.bin"},
      {"size smaller than the stream", [](launcher::ZipEntry& e) { e.size -= 1; },
       "damaged zip archive: sub/b.bin"},
      {"data past the end", [](launcher::ZipEntry& e) { e.compressed_size = 1u << 30; },
       "damaged zip archive: sub/b.bin"},
      {"no local header", [](launcher::ZipEntry& e) { e.local_header_offset += 1; },
       "damaged zip archive: sub/b.bin"},
      {"size of 2^31", [](launcher::ZipEntry& e) { e.size = 1ull << 31; },
       "damaged zip archive: sub/b.bin"},
      // A claim DEFLATE cannot reach from the compressed size: refused before
      // anything is allocated for it.
      {"size beyond 1032 times the stream", [](launcher::ZipEntry& e) { e.size = e.compressed_size * 1032 + 1; },
       "damaged zip archive: sub/b.bin"},
      {"2 GB claimed", [](launcher::ZipEntry& e) { e.size = (1ull << 31) - 1; },
       "damaged zip archive: sub/b.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    launcher::ZipArchive archive;
    std::string error;
    ASSERT_TRUE(archive.OpenBytes(std::vector<uint8_t>(original.begin(), original.end()), error));
    launcher::ZipEntry entry = archive.entries[2];
    c.edit(entry);
    fsv::UninitBytes bytes;
    EXPECT_FALSE(archive.Read(entry, bytes, error));
    EXPECT_EQ(error, c.error);
    // The output grows only as far as the stream really goes.
    EXPECT_LT(bytes.capacity(), 1u << 20);
  }
}

TEST_F(ZipArchiveTest, AReadErrorIsReportedAsSuch) {
  // /proc/self/mem opens but its first page cannot be read (EIO).
  launcher::ZipArchive archive;
  std::string error;
  EXPECT_FALSE(archive.Open("/proc/self/mem", error));
  EXPECT_EQ(error.rfind("cannot read the archive (cannot read: ", 0), 0u) << error;
}

TEST_F(ZipArchiveTest, CentralDirectoryDamageIsRefused) {
  std::string original;
  ASSERT_TRUE(fsv::ReadFileWhole(Fixture("py_deflated.zip"), original));
  const size_t end = original.rfind(std::string("PK\x05\x06", 4));
  const size_t dir = original.find(std::string("PK\x01\x02", 4));
  {
    std::string bad = original;
    bad[dir] = 'X';  // the first header loses its signature
    launcher::ZipArchive archive;
    std::string error;
    EXPECT_FALSE(archive.OpenBytes(std::vector<uint8_t>(bad.begin(), bad.end()), error));
    EXPECT_EQ(error, "damaged zip archive");
  }
  {
    std::string bad = original;
    bad[end + 10] = 5;  // more entries than the directory holds
    launcher::ZipArchive archive;
    std::string error;
    EXPECT_FALSE(archive.OpenBytes(std::vector<uint8_t>(bad.begin(), bad.end()), error));
    EXPECT_EQ(error, "damaged zip archive");
  }
}

}  // namespace
