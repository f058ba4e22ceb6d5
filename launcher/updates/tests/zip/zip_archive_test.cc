// The zip reader against archives made by Info-ZIP zip and Python's zipfile;
// extracted bytes are compared with what unzip -p gives for the same entry.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "../../../../tools/fixtures/updates/test_server.h"
#include "fsv/file_write.h"
#include "launcher/update_unpack.h"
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
  for (const char* name : {"infozip_stored.zip", "infozip_deflated.zip", "py_deflated.zip", "py_descriptor.zip",
                           "py_comment_max.zip", "py_tiny.zip", "py_large.zip"}) {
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

// The heap this process holds now (what malloc handed out and has not had back).
size_t HeapInUse() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

// An archive file is read where its entries lie, when they are read: opening
// holds no copy of it, reading an entry holds that entry and one piece of its
// input, and an archive cut short after it was opened refuses the entries
// past its new end.
TEST_F(ZipArchiveTest, AnArchiveFileIsReadByPositionNeverWhole) {
  const std::filesystem::path file = folder_->path() / "cut_after_open.zip";
  std::filesystem::copy_file(Fixture("py_large.zip"), file, std::filesystem::copy_options::overwrite_existing);
  const uint64_t archive_size = std::filesystem::file_size(file);
  ASSERT_GT(archive_size, 2u << 20);
  launcher::ZipArchive archive;
  std::string error;
  fsv::UninitBytes bytes;
  bytes.reserve(4u << 20);  // room taken before the count starts
  const size_t before_open = HeapInUse();
  ASSERT_TRUE(archive.Open(file, error)) << error;
  EXPECT_EQ(archive.size(), archive_size);
  EXPECT_LT(HeapInUse() - before_open, 64u << 10) << "opening keeps the archive in memory";
  ASSERT_EQ(archive.entries.size(), 3u);
  const launcher::ZipEntry big = archive.entries[0];
  ASSERT_GT(big.compressed_size, 1u << 20) << "read in one piece";
  const size_t before_read = HeapInUse();
  ASSERT_TRUE(archive.Read(big, bytes, error)) << error;
  EXPECT_EQ(bytes.size(), big.size);
  EXPECT_LE(HeapInUse() - before_read, (1u << 20) + (64u << 10)) << "more than one piece of input held";

  std::filesystem::resize_file(file, archive.entries[1].local_header_offset + 1000);
  EXPECT_TRUE(archive.Read(big, bytes, error)) << error;
  EXPECT_FALSE(archive.Read(archive.entries[1], bytes, error));
  EXPECT_EQ(error, "damaged zip archive: stored.bin");
  EXPECT_FALSE(archive.Read(archive.entries[2], bytes, error));
  EXPECT_EQ(error, "damaged zip archive: last.txt");
}

// The self-update's unpacking: every entry arrives whole, each in a new file
// of its own; a file it cannot write (a disk that fills, stood in for by a
// file size limit) or a name already taken in the working folder (here by a
// link to a file elsewhere, which stays untouched) fails the unpacking with
// the entry's name.
TEST_F(ZipArchiveTest, UnpackingWritesEveryEntryOrNamesTheOneItCannot) {
  struct Case {
    const char* what;
    uint64_t size_limit;  // 0: none
    bool link_in_the_way;
    const char* error;  // empty: unpacked
  } cases[] = {
      {"every entry", 0, false, ""},
      {"the disk fills", 2u << 20, false, "cannot write big.bin"},
      {"a link where an entry goes", 0, true, "cannot write stored.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempFolder files;
    const std::filesystem::path victim = files.path() / ".." / (files.path().filename().string() + "-victim");
    if (c.link_in_the_way) {
      ASSERT_TRUE(fsv::WriteFileWhole(victim, std::string_view("precious")));
      std::filesystem::create_symlink(victim, files.path() / "stored.bin");
    }
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    if (c.size_limit) {
      struct rlimit limit = before;
      limit.rlim_cur = c.size_limit;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    std::vector<std::string> unpacked;
    std::string error;
    const bool ok = launcher::UnpackUpdateArchive(Fixture("py_large.zip"), files.path(), unpacked, error);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(error, c.error);
    if (*c.error == 0) {
      ASSERT_TRUE(ok);
      EXPECT_EQ(unpacked, (std::vector<std::string>{"big.bin", "stored.bin", "last.txt"}));
      for (const std::string& name : unpacked) {
        std::string bytes;
        ASSERT_TRUE(fsv::ReadFileWhole(files.path() / name, bytes)) << name;
        EXPECT_TRUE(bytes == UnzipP(Fixture("py_large.zip"), name)) << name;
      }
    } else {
      EXPECT_FALSE(ok);
    }
    if (c.link_in_the_way) {
      std::string kept;
      ASSERT_TRUE(fsv::ReadFileWhole(victim, kept));
      EXPECT_EQ(kept, "precious");
      std::filesystem::remove(victim);
    }
  }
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
