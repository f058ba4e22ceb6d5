// The pipeline storage file: opening fresh, intact, stale and broken files,
// records written once across runs, and the failures of rewriting and
// appending.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "fsv/xxh3.h"
#include "fsv_test/test_work.h"
#include "rex/logging.h"
#include "storage/pipeline_storage.h"

namespace native_x_renderer {
namespace {

namespace fs = std::filesystem;

// Sixteen bytes: four of magic, the version at 4 and the key size at 8. The defaults are the
// values that Open accepts; a test passes others to get a stale file.
std::vector<uint8_t> Header(uint32_t version = 2, uint64_t key_size = 96) {
  std::vector<uint8_t> out = {'X', 'N', 'P', 'S'};
  // Grown before the copies below, which write into bytes that must already exist.
  out.resize(16);
  std::memcpy(out.data() + 4, &version, 4);
  std::memcpy(out.data() + 8, &key_size, 8);
  return out;
}

void AddShader(std::vector<uint8_t>& out, uint8_t type, uint64_t hash, std::vector<uint32_t> words) {
  // A shader record is tag, type, 32-bit word count, 64-bit hash and the words: 14 bytes plus 4
  // for each word, so 22 for two words.
  out.push_back('S');
  out.push_back(type);
  const uint32_t n = static_cast<uint32_t>(words.size());
  out.insert(out.end(), reinterpret_cast<const uint8_t*>(&n), reinterpret_cast<const uint8_t*>(&n) + 4);
  out.insert(out.end(), reinterpret_cast<const uint8_t*>(&hash), reinterpret_cast<const uint8_t*>(&hash) + 8);
  out.insert(out.end(), reinterpret_cast<const uint8_t*>(words.data()),
             reinterpret_cast<const uint8_t*>(words.data()) + 4 * n);
}

StoredPipeline Pipeline(uint64_t vertex, uint64_t pixel, uint8_t topology) {
  // The shader handles in the key are left alone, and the tests rely on them being zero: the
  // stored form has zero there as well.
  StoredPipeline p;
  p.vertex_hash = vertex;
  p.vertex_modification = 7;
  p.pixel_hash = pixel;
  p.key.topology = topology;
  p.key.depth_format = 45;
  return p;
}

void AddPipeline(std::vector<uint8_t>& out, const StoredPipeline& p, size_t bytes = 128) {
  out.push_back('P');
  // A whole record is the tag and 128 bytes. A smaller `bytes` imitates a write that was broken
  // off; a larger one would read past the struct.
  out.insert(out.end(), p.bytes(), p.bytes() + bytes);
}

// Gives each test a folder and a log capture of its own.
class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rex::RegisterLogCategory("core");
    rex::log::BeginCapture();
    dir_ = fsvtest::TestWork("storage_test") / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Clears what an earlier run left behind, as several tests depend on the file not being there
    // at first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = dir_ / "4D5307E6.pipelines";
  }
  void TearDown() override { rex::log::EndCapture(); }
  void Write(const std::vector<uint8_t>& bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes are on file before
    // the caller goes on.
    std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  fs::path dir_, path_;
};

TEST_F(StorageTest, OpenKeepsWholeRecordsAndReplacesStaleFiles) {
  std::vector<uint8_t> two_records = Header();
  AddShader(two_records, 1, 0xABCD, {1, 2, 3});
  AddPipeline(two_records, Pipeline(1, 2, 3));
  std::vector<uint8_t> cut_pipeline = two_records;
  AddPipeline(cut_pipeline, Pipeline(5, 6, 7), 99);  // 100 of its 129 bytes
  std::vector<uint8_t> stray_tag = two_records;
  // No length is known for an unknown tag, so reading cannot skip it. The intact shader behind it
  // is therefore lost as well, and the file goes back to two_records.
  stray_tag.push_back('Q');
  AddShader(stray_tag, 0, 9, {4});
  std::vector<uint8_t> huge_count = two_records;  // a word count far past the end
  // A complete 14-byte shader head with no words after it. The count 0xFFFFFFFF times 4 does not
  // fit in 32 bits, so a size worked out in that width would wrap.
  huge_count.insert(huge_count.end(), {'S', 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8});
  std::vector<uint8_t> other_version = Header(3);
  AddShader(other_version, 1, 1, {1});

  const std::string cut = "a record cut short at the end, dropped";
  const std::string stale = "another version, started again";
  // `after` is the file's whole content once Open returns. A file of ten bytes is shorter than the
  // header and counts as stale, while an empty one is treated like a missing one and logs nothing.
  struct Case {
    const char* name;
    bool exists;
    std::vector<uint8_t> bytes;
    std::string log;  // empty: no log line
    std::vector<uint8_t> after;
    size_t shaders, pipelines;
  } cases[] = {
      {"missing", false, {}, "", Header(), 0, 0},
      {"empty", true, {}, "", Header(), 0, 0},
      {"bare header", true, Header(), "", Header(), 0, 0},
      {"intact", true, two_records, "", two_records, 1, 1},
      {"ten bytes", true, std::vector<uint8_t>(10, 'X'), stale, Header(), 0, 0},
      {"other version", true, other_version, stale, Header(), 0, 0},
      {"other key size", true, Header(2, 64), stale, Header(), 0, 0},
      {"last pipeline cut", true, cut_pipeline, cut, two_records, 1, 1},
      {"stray tag", true, stray_tag, cut, two_records, 1, 1},
      {"huge word count", true, huge_count, cut, two_records, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the file of the case before, without which the missing case would find one.
    fs::remove(path_);
    if (c.exists) Write(c.bytes);
    // Restarts the capture so that the check for no log line sees this case alone.
    rex::log::EndCapture();
    rex::log::BeginCapture();
    PipelineStorage storage;
    std::vector<StoredShader> shaders;
    std::vector<StoredTranslation> translations;
    std::vector<StoredPipeline> pipelines;
    EXPECT_TRUE(storage.Open(path_, &shaders, &translations, &pipelines));
    EXPECT_TRUE(storage.enabled());
    // Read while the storage is still open and before any Flush: the cut or the new header must
    // already be on disk when Open returns.
    EXPECT_EQ(ReadFileBytes(path_), c.after);
    EXPECT_EQ(shaders.size(), c.shaders);
    EXPECT_EQ(pipelines.size(), c.pipelines);
    if (c.log.empty()) {
      EXPECT_TRUE(rex::log::CapturedLines().empty());
    } else {
      EXPECT_TRUE(rex::log::CapturedContains("pipeline storage " + path_.string() + ": " + c.log));
    }
  }
}

TEST_F(StorageTest, IntactFileIsNotRewritten) {
  std::vector<uint8_t> bytes = Header();
  AddShader(bytes, 0, 5, {9, 9});
  Write(bytes);
  const auto before = fs::last_write_time(path_);
  // Moved back an hour so that a rewrite would show even where file times are coarse; a rewrite
  // right after Write could otherwise get the same time.
  fs::last_write_time(path_, before - std::chrono::hours(1));
  PipelineStorage storage;
  ASSERT_TRUE(storage.Open(path_, nullptr, nullptr, nullptr));
  EXPECT_EQ(fs::last_write_time(path_), before - std::chrono::hours(1));
}

TEST_F(StorageTest, RecordsAreWrittenOnceAcrossRuns) {
  const uint32_t words[] = {0x11111111, 0x22222222};
  StoredPipeline a = Pipeline(10, 0, 4);
  // Differs from `a` in its handles only. Those belong to one run and say nothing about the
  // pipeline, so both must count as the same record.
  StoredPipeline a_other_handles = a;
  a_other_handles.key.vertex_shader = 0x1234;
  a_other_handles.key.pixel_shader = 0x5678;
  // A new storage on the same file stands for a new run: the first finds nothing and writes, the
  // second reads everything back and has nothing to add.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    PipelineStorage storage;
    std::vector<StoredShader> shaders;
    std::vector<StoredTranslation> translations;
    std::vector<StoredPipeline> pipelines;
    ASSERT_TRUE(storage.Open(path_, &shaders, &translations, &pipelines));
    EXPECT_EQ(shaders.size(), run == 0 ? 0u : 2u);
    EXPECT_EQ(translations.size(), run == 0 ? 0u : 1u);
    ASSERT_EQ(pipelines.size(), run == 0 ? 0u : 1u);
    // The second pass repeats every append, which tests duplicates within a run; the second run
    // tests them against the file.
    for (int i = 0; i < 2; ++i) {
      storage.AppendShader(0, 77, words, 2);
      storage.AppendShader(1, 77, words, 1);  // same hash, other type: its own record
      storage.AppendTranslation(0, 77, 3);
      storage.AppendPipeline(a);
      storage.AppendPipeline(a_other_handles);
    }
    // Two shaders of 22 and 18 bytes, a translation of 18 and a pipeline of 129, 187 in all. It
    // has to be read before Flush, which empties the pending bytes.
    EXPECT_EQ(storage.pending_bytes(), run == 0 ? (22u + 18u + 18u + 129u) : 0u);
    storage.Flush();
    if (run == 1) {
      EXPECT_EQ(shaders[0].words, std::vector<uint32_t>(words, words + 2));
      EXPECT_EQ(translations[0], (StoredTranslation{0, 77, 3}));
      EXPECT_EQ(pipelines[0].key.vertex_shader, 0u);  // handles stored as zero
      EXPECT_EQ(std::memcmp(pipelines[0].bytes(), a.bytes(), 128), 0);
    }
  }
  // The header's 16 bytes and the 187 of the first run make 203; the second run added none.
  EXPECT_EQ(fs::file_size(path_), 16u + 22u + 18u + 18u + 129u);
}

TEST_F(StorageTest, RewriteFailureLeavesTheStorageDisabled) {
  // With a plain file where the folder should be, the path cannot be created whatever rights the
  // user has, which a write-protected folder would not ensure.
  std::ofstream(dir_ / "not_a_folder") << "x";
  const fs::path path = dir_ / "not_a_folder" / "4D5307E6.pipelines";
  PipelineStorage storage;
  EXPECT_FALSE(storage.Open(path, nullptr, nullptr, nullptr));
  EXPECT_FALSE(storage.enabled());
  EXPECT_TRUE(rex::log::CapturedContains("pipeline storage: cannot write " + path.string()));
  // Appending to a disabled storage does nothing, so callers need not ask enabled() first, and no
  // bytes pile up that could never be written.
  storage.AppendTranslation(0, 1, 2);
  EXPECT_EQ(storage.pending_bytes(), 0u);
}

// Something in the file's place that cannot be read as a file (a named pipe)
// is neither waited on nor replaced: nothing is stored this run.
TEST_F(StorageTest, SpecialFileInItsPlaceIsNeitherReadNorReplaced) {
  // Opening a pipe for reading normally blocks until a writer comes, so a storage that simply
  // opened it would hang here.
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  PipelineStorage storage;
  EXPECT_FALSE(storage.Open(path_, nullptr, nullptr, nullptr));
  EXPECT_FALSE(storage.enabled());
  EXPECT_TRUE(rex::log::CapturedContains("pipeline storage " + path_.string() +
                                         ": not read (is not a regular file (a named pipe)); not stored"));
  EXPECT_TRUE(fs::is_fifo(path_));
}

// An append that cannot be made stops storing for the run: a folder where the
// file was, or a link planted under its name that leads to a valid storage
// file elsewhere (appended through, that file would take our records).
TEST_F(StorageTest, FailedAppendStopsStoring) {
  const fs::path outside = dir_ / "elsewhere" / "other.pipelines";
  fs::create_directories(outside.parent_path());
  std::vector<uint8_t> other = Header();
  AddShader(other, 0, 5, {9, 9});
  struct Case {
    const char* what;
    bool link_before_open;  // else a folder replaces the file after it was opened
  } cases[] = {{"a folder in its place", false}, {"a link to another storage file", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Takes away the folder that the first case leaves. For a link it removes the link and not the
    // file it leads to.
    fs::remove_all(path_);
    std::ofstream(outside, std::ios::binary).write(reinterpret_cast<const char*>(other.data()), other.size());
    if (c.link_before_open) fs::create_symlink(outside, path_);
    rex::log::EndCapture();
    rex::log::BeginCapture();
    PipelineStorage storage;
    // Succeeds in both cases, also through the link; the failure comes only with the append.
    ASSERT_TRUE(storage.Open(path_, nullptr, nullptr, nullptr));
    storage.AppendTranslation(0, 1, 2);
    if (!c.link_before_open) {
      // The swap happens between Open and Flush, so what was checked on opening no longer holds
      // when the record is written.
      fs::remove(path_);
      fs::create_directory(path_);
    }
    storage.Flush();
    EXPECT_TRUE(rex::log::CapturedContains("pipeline storage: cannot append to " + path_.string() +
                                           "; not stored any more"));
    EXPECT_FALSE(storage.enabled());
    // The record that could not be written is dropped and not kept for another try.
    EXPECT_EQ(storage.pending_bytes(), 0u);
    storage.AppendTranslation(0, 5, 6);
    EXPECT_EQ(storage.pending_bytes(), 0u);
    // Compared in full, as a record added through the link would make this file longer.
    EXPECT_EQ(ReadFileBytes(outside), other);
  }
}

TEST_F(StorageTest, RecordKeys) {
  // The type plus one multiplies the constant, so type 0 also changes the key, and a vertex and a
  // pixel shader of equal hash get different keys.
  EXPECT_EQ(StorageShaderKey(0, 5), 0x9E3779B97F4A7C15ull ^ 5);
  EXPECT_EQ(StorageShaderKey(1, 5), (2 * 0x9E3779B97F4A7C15ull) ^ 5);  // wraps
  const uint64_t v[3] = {1, 2, 3};
  // Type, hash and modification are hashed as three 64-bit values, 24 bytes in this order; the
  // type is widened first.
  EXPECT_EQ(StorageTranslationKey(1, 2, 3), fsv::Xxh3(v, 24));
  StoredPipeline p = Pipeline(1, 2, 3);
  const uint64_t zeroed = fsv::Xxh3(p.bytes(), 128);
  p.key.pixel_shader = 99;
  // The changed handle has no effect: the key equals the plain hash taken while the handles were
  // still zero.
  EXPECT_EQ(StoragePipelineKey(p), zeroed);
}

TEST_F(StorageTest, ReadPipelineStorageNeverWrites) {
  EXPECT_FALSE(ReadPipelineStorage(path_, nullptr, nullptr, nullptr));
  EXPECT_FALSE(fs::exists(path_));
  std::vector<uint8_t> cut = Header();
  AddPipeline(cut, Pipeline(1, 0, 2), 50);
  Write(cut);
  std::vector<StoredPipeline> pipelines;
  // A cut record is no failure: the result is true with an empty list. Open would trim the file at
  // this point, but here the broken tail stays.
  EXPECT_TRUE(ReadPipelineStorage(path_, nullptr, nullptr, &pipelines));
  EXPECT_TRUE(pipelines.empty());
  EXPECT_EQ(ReadFileBytes(path_), cut);
}

}  // namespace
}  // namespace native_x_renderer
