#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "../content_test_support.h"
#include "fsv_test/threads.h"
#include "launcher/content/disc_image.h"
#include "launcher/content/iso_extraction.h"

namespace {

using namespace content_test;
using launcher::IsoExtraction;
using State = IsoExtraction::State;

// The write seam: acts once, when the extraction writes the named file.
struct WriteTrap {
  std::mutex mutex;
  std::condition_variable cv;
  std::string file;  // path inside the image
  enum Action { kNone, kPause, kFail } action = kNone;
  bool reached = false;
  bool released = false;
  bool fired = false;
  void Reset() {
    file.clear();
    action = kNone;
    reached = released = fired = false;
  }
};
WriteTrap g_trap;

// Whether `fd` is open on the part file of `file` (a path inside the image):
// small files are written by a second thread while the worker reads on.
bool WritesTo(int fd, const std::string& file) {
  std::error_code ec;
  const std::string open_on = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
  return open_on.ends_with("/" + file + ".part");
}

ssize_t TrappedWrite(int fd, const void* data, size_t size) {
  std::unique_lock<std::mutex> lock(g_trap.mutex);  // several threads write
  if (g_trap.action != WriteTrap::kNone && !g_trap.fired && WritesTo(fd, g_trap.file)) {
    g_trap.fired = true;
    if (g_trap.action == WriteTrap::kFail) {
      errno = ENOSPC;
      return -1;
    }
    g_trap.reached = true;
    g_trap.cv.notify_all();
    g_trap.cv.wait(lock, [] { return g_trap.released; });
  }
  lock.unlock();
  return ::write(fd, data, size);
}

IsoExtraction::Snapshot WaitEnd(IsoExtraction& ex) {
  for (int i = 0; i < 6000; ++i) {
    IsoExtraction::Snapshot s = ex.Progress();
    if (s.state != State::Running) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "extraction did not end";
  return ex.Progress();
}

std::string Sha256Tree(const fs::path& root) {
  std::string out;
  Run("cd " + Quote(root.string()) + " && find . -type f -print0 | sort -z | xargs -0 sha256sum", &out);
  return out;
}

class IsoExtractionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two files above the 8 MiB piece size, a zero-length file, nested folders.
    source_ = dir_ / "source";
    std::string big(17 * 1024 * 1024 + 123, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) >> 7);
    WriteText(source_ / "media" / "big.bin", big);
    WriteText(source_ / "media" / "a.bin", std::string(3000, 'A'));
    WriteText(source_ / "media" / "deeper" / "empty.bin", "");
    WriteText(source_ / "readme.txt", "hello");
    WriteText(source_ / "default.xex", std::string(9 * 1024 * 1024, 'X'));
    image_ = dir_ / "game.iso";
    RunPython("xdvdfs.py", {"tree", source_.string(), image_.string()});
    ASSERT_EQ(launcher::OpenDiscImage(image_, listing_), 0);
    target_ = dir_ / "launcher" / "assets";
    g_trap.Reset();
  }
  void TearDown() override {
    launcher::testing::SetExtractionWrite(nullptr);
    launcher::testing::SetExtractionSync(nullptr);
    launcher::testing::SetExtractionFlush(nullptr);
  }

  // An earlier installation: older copies of two image files and a file of
  // the player's own.
  void SeedOldInstallation() {
    WriteText(target_ / "media" / "a.bin", "OLD A");
    WriteText(target_ / "default.xex", "OLD XEX");
    WriteText(target_ / "keep.txt", "mine");
  }
  void ExpectOldInstallation() {
    std::vector<std::pair<std::string, std::string>> expected = {
        {"default.xex", "OLD XEX"}, {"keep.txt", "mine"}, {"media/a.bin", "OLD A"}};
    EXPECT_EQ(TreeContents(target_), expected);
    EXPECT_FALSE(fs::exists(target_ / "media" / "deeper")) << "an emptied folder of the listing stays";
  }

  TempDir dir_;
  fs::path source_, image_, target_;
  launcher::DiscImage listing_;
};

TEST_F(IsoExtractionTest, CopiesTheImageByteForByteWithDefaultXexLast) {
  SeedOldInstallation();
  IsoExtraction ex;
  ex.Start(image_, listing_, target_);
  IsoExtraction::Snapshot s = WaitEnd(ex);
  ASSERT_EQ(s.state, State::Done) << s.message << " " << s.failed_path;
  EXPECT_EQ(s.done, listing_.total);
  EXPECT_EQ(s.total, listing_.total);
  EXPECT_TRUE(s.current_file.empty());
  fs::remove(target_ / "keep.txt");  // the player's file stays; it is not part of the image
  EXPECT_EQ(Sha256Tree(target_), Sha256Tree(source_));
  auto xex_time = fs::last_write_time(target_ / "default.xex");
  for (const auto& e : fs::recursive_directory_iterator(target_))
    if (e.is_regular_file()) { EXPECT_LE(e.last_write_time(), xex_time) << e.path(); }

  std::vector<launcher::DiscFile> order = launcher::ExtractionOrder(listing_.files);
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.back().path, "default.xex");
  for (size_t i = 1; i + 1 < order.size(); ++i) EXPECT_LE(order[i - 1].offset, order[i].offset);
}

TEST_F(IsoExtractionTest, ExtractionOrderKeepsTiesAndFindsDefaultXexInAnyCase) {
  std::vector<launcher::DiscFile> files = {
      {"DEFAULT.XEX", 0, 1}, {"b", 4096, 1}, {"a", 2048, 1}, {"c", 2048, 1}, {"sub/default.xex", 100, 1}};
  std::vector<launcher::DiscFile> order = launcher::ExtractionOrder(files);
  std::vector<std::string> names;
  for (const auto& f : order) names.push_back(f.path);
  EXPECT_EQ(names, (std::vector<std::string>{"sub/default.xex", "a", "c", "b", "DEFAULT.XEX"}));
}

TEST_F(IsoExtractionTest, CancelRestoresTheInstallationItReplaced) {
  launcher::testing::SetExtractionWrite(&TrappedWrite);
  for (const char* file : {"media/big.bin", "default.xex"}) {
    SCOPED_TRACE(file);
    fs::remove_all(target_);
    SeedOldInstallation();
    IsoExtraction ex;
    g_trap.Reset();
    g_trap.file = file;
    g_trap.action = WriteTrap::kPause;
    ex.Start(image_, listing_, target_);
    {
      std::unique_lock<std::mutex> lock(g_trap.mutex);
      ASSERT_TRUE(g_trap.cv.wait_for(lock, std::chrono::seconds(60), [] { return g_trap.reached; }));
    }
    // Midway, the old installation no longer counts as one.
    EXPECT_FALSE(fs::exists(target_ / "default.xex"));
    std::thread canceller([&] { ex.Cancel(); });
    // The paused write goes on only once the worker was asked to stop; the
    // file has further pieces, so the worker sees the request.
    ASSERT_TRUE(fsvtest::WaitFor([&] { return ex.cancel_requested(); }));
    {
      std::lock_guard<std::mutex> lock(g_trap.mutex);
      g_trap.released = true;
      g_trap.cv.notify_all();
    }
    canceller.join();
    IsoExtraction::Snapshot s = ex.Progress();
    EXPECT_EQ(s.state, State::Cancelled);
    EXPECT_TRUE(s.message.empty());
    EXPECT_TRUE(s.failed_path.empty());
    ExpectOldInstallation();
  }
}

TEST_F(IsoExtractionTest, StartDuringARunRollsItBackAndStartsAfresh) {
  launcher::testing::SetExtractionWrite(&TrappedWrite);
  SeedOldInstallation();
  IsoExtraction ex;
  g_trap.file = "media/big.bin";
  g_trap.action = WriteTrap::kPause;
  ex.Start(image_, listing_, target_);
  {
    std::unique_lock<std::mutex> lock(g_trap.mutex);
    ASSERT_TRUE(g_trap.cv.wait_for(lock, std::chrono::seconds(60), [] { return g_trap.reached; }));
  }
  std::thread restarter([&] { ex.Start(image_, listing_, target_); });
  ASSERT_TRUE(fsvtest::WaitFor([&] { return ex.cancel_requested(); }));
  {
    std::lock_guard<std::mutex> lock(g_trap.mutex);
    g_trap.released = true;
    g_trap.cv.notify_all();
  }
  restarter.join();
  IsoExtraction::Snapshot s = WaitEnd(ex);
  ASSERT_EQ(s.state, State::Done) << s.message;
  EXPECT_EQ(s.done, listing_.total) << "the second run counts from 0";
  fs::remove(target_ / "keep.txt");
  EXPECT_EQ(Sha256Tree(target_), Sha256Tree(source_));
}

TEST_F(IsoExtractionTest, FailuresRollBackWithTheirPathAndMessage) {
  struct Case {
    const char* what;
    const char* fail_write_of;  // file whose write fails (ENOSPC)
    bool truncate_image;
    bool file_where_folder_goes;
  } cases[] = {
      {"disk full during default.xex", "default.xex", false, false},
      {"disk full during the first file", "media/a.bin", false, false},
      {"image truncated in the middle of a file", nullptr, true, false},
      {"image truncated, buffered copy", "none", true, false},
      {"a file where a folder must go", nullptr, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Failing writes need the buffered path; the others run the in-kernel copy.
    launcher::testing::SetExtractionWrite(c.fail_write_of ? &TrappedWrite : nullptr);
    fs::remove_all(target_);
    fs::path image = image_;
    std::string expected_path, expected_message;
    if (c.truncate_image) {
      image = dir_ / "truncated.iso";
      fs::copy_file(image_, image, fs::copy_options::overwrite_existing);
      const launcher::DiscFile* big = nullptr;
      for (const auto& f : listing_.files)
        if (f.path == "media/big.bin") big = &f;
      ASSERT_NE(big, nullptr);
      fs::resize_file(image, big->offset + big->size / 2);
      expected_path = image.string();
      expected_message = "Reached the end of the file";
    }
    SeedOldInstallation();
    if (c.file_where_folder_goes) {
      fs::remove_all(target_ / "media");
      WriteText(target_ / "media", "a file");
      expected_path = (target_ / "media" / "a.bin").string();
      expected_message = launcher::ExtractionErrorText(ENOTDIR);
    }
    IsoExtraction ex;
    g_trap.Reset();
    if (c.fail_write_of && std::string(c.fail_write_of) != "none") {
      g_trap.file = c.fail_write_of;
      g_trap.action = WriteTrap::kFail;
      expected_path = (target_ / c.fail_write_of).string();
      expected_message = "No space left on device";
    }
    ex.Start(image, listing_, target_);
    IsoExtraction::Snapshot s = WaitEnd(ex);
    EXPECT_EQ(s.state, State::Failed);
    EXPECT_EQ(s.failed_path, expected_path);
    EXPECT_EQ(s.message, expected_message);
    if (c.fail_write_of && std::string(c.fail_write_of) != "none") {
      EXPECT_EQ(s.current_file, c.fail_write_of) << "the file shown is the one that failed";
    }
    if (c.file_where_folder_goes) {
      EXPECT_EQ(ReadText(target_ / "media"), "a file");
      EXPECT_EQ(ReadText(target_ / "default.xex"), "OLD XEX");
    } else {
      ExpectOldInstallation();
    }
  }
}

TEST_F(IsoExtractionTest, EdgeRuns) {
  // A listing without files ends at once.
  IsoExtraction ex;
  ex.Start(image_, launcher::DiscImage{}, target_);
  IsoExtraction::Snapshot s = WaitEnd(ex);
  EXPECT_EQ(s.state, State::Done);
  EXPECT_EQ(s.done, 0u);
  EXPECT_EQ(s.total, 0u);

  // A missing image fails before anything is written.
  ex.Start(dir_ / "gone.iso", listing_, target_);
  s = WaitEnd(ex);
  EXPECT_EQ(s.state, State::Failed);
  EXPECT_EQ(s.failed_path, (dir_ / "gone.iso").string());
  EXPECT_EQ(s.message, launcher::ExtractionErrorText(ENOENT));

  // A listing that names a place outside the target is refused.
  launcher::DiscImage evil = listing_;
  evil.files.insert(evil.files.begin(), launcher::DiscFile{"../outside.bin", listing_.files[0].offset, 4});
  evil.directories.push_back("../outside_dir");
  ex.Start(image_, evil, target_);
  s = WaitEnd(ex);
  EXPECT_EQ(s.state, State::Failed);
  EXPECT_FALSE(fs::exists(target_.parent_path() / "outside.bin"));
  EXPECT_FALSE(fs::exists(target_.parent_path() / "outside_dir"));
  EXPECT_FALSE(fs::exists(target_ / "default.xex"));

  // A part file left by an earlier run is truncated and reused.
  WriteText(target_ / "default.xex.part", std::string(20 << 20, 'Z'));
  ex.Start(image_, listing_, target_);
  s = WaitEnd(ex);
  EXPECT_EQ(s.state, State::Done);
  EXPECT_FALSE(fs::exists(target_ / "default.xex.part"));
  EXPECT_EQ(fs::file_size(target_ / "default.xex"), 9u << 20);
}

// Links already in the game data folder never lead the extraction outside it.
TEST_F(IsoExtractionTest, SymbolicAndHardLinksInTheFolderAreNotFollowed) {
  const fs::path outside = dir_ / "outside";
  WriteText(outside / "mine.txt", "the player's own");
  WriteText(dir_ / "victim.txt", "precious");
  WriteText(dir_ / "victim2.txt", "also precious");

  // A linked folder where the image has "media": refused, nothing written there.
  fs::create_directories(target_);
  fs::create_directory_symlink(outside, target_ / "media");
  IsoExtraction ex;
  ex.Start(image_, listing_, target_);
  IsoExtraction::Snapshot s = WaitEnd(ex);
  EXPECT_EQ(s.state, State::Failed);
  EXPECT_EQ(s.failed_path, (target_ / "media").string());
  EXPECT_EQ(s.message, "A symbolic link stands where the image has a folder");
  EXPECT_EQ(TreeContents(outside), (std::vector<std::pair<std::string, std::string>>{{"mine.txt", "the player's own"}}));
  EXPECT_FALSE(fs::exists(target_ / "default.xex"));

  // Part files that are links (left there by someone): replaced, their
  // targets untouched.
  fs::remove(target_ / "media");
  fs::create_directories(target_ / "media");
  fs::create_symlink(dir_ / "victim.txt", target_ / "default.xex.part");
  fs::create_hard_link(dir_ / "victim2.txt", target_ / "media" / "a.bin.part");
  ex.Start(image_, listing_, target_);
  s = WaitEnd(ex);
  ASSERT_EQ(s.state, State::Done) << s.message << " " << s.failed_path;
  EXPECT_EQ(ReadText(dir_ / "victim.txt"), "precious");
  EXPECT_EQ(ReadText(dir_ / "victim2.txt"), "also precious");
  EXPECT_FALSE(fs::is_symlink(target_ / "default.xex"));
  EXPECT_EQ(Sha256Tree(target_), Sha256Tree(source_));
}

// A disk that fills during the in-kernel copy: the target's own error,
// against the target, not "the end of the file" against the image.
TEST_F(IsoExtractionTest, AFullTargetDuringTheInKernelCopyIsReportedAsSuch) {
  SeedOldInstallation();
  // A file size limit stands for the full disk: writes beyond 12 MiB fail
  // (EFBIG) in the middle of big.bin, after some of its bytes went through.
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = before;
  limit.rlim_cur = 12u << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  IsoExtraction ex;
  ex.Start(image_, listing_, target_);
  IsoExtraction::Snapshot s = WaitEnd(ex);
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(s.state, State::Failed);
  EXPECT_EQ(s.failed_path, (target_ / "media" / "big.bin").string());
  EXPECT_EQ(s.message, launcher::ExtractionErrorText(EFBIG));
  ExpectOldInstallation();
}

TEST(ExtractionText, MessagesAndPaths) {
  EXPECT_EQ(launcher::ExtractionErrorText(ENOSPC), "No space left on device");
  // The early end of a file is no system error number.
  EXPECT_EQ(launcher::ExtractionErrorText(ENOSYS), "Function not implemented");
  EXPECT_EQ(launcher::ExtractionErrorText(launcher::kErrorEndOfFile), "Reached the end of the file");
  EXPECT_EQ(launcher::ExtractionErrorText(987654), "Error 987654");
  struct Case {
    const char* path;
    bool inside;
  } cases[] = {{"a/b.bin", true}, {"default.xex", true}, {"../x", false}, {"a/../../x", false},
               {"/etc/x", false}, {"a//b", false},       {"./a", false},  {"", false}};
  for (const Case& c : cases)
    EXPECT_EQ(!launcher::PathInside("/t", c.path).empty(), c.inside) << c.path;
  EXPECT_GT(launcher::DiskFreeSpace(fs::temp_directory_path()), 0u);
  EXPECT_EQ(launcher::DiskFreeSpace("/no/such/folder"), 0u);
}

}  // namespace

namespace {

// Files take their names as they are written; a failure at the end still
// takes back every file of the run.
TEST_F(IsoExtractionTest, AFailureAfterManyNamedFilesRollsBackTheWholeRun) {
  const fs::path source = dir_ / "many_source";
  for (int i = 0; i < 150; ++i) WriteText(source / "many" / ("f" + std::to_string(i) + ".bin"), std::to_string(i));
  WriteText(source / "default.xex", std::string(5000, 'X'));
  const fs::path image = dir_ / "many.iso";
  RunPython("xdvdfs.py", {"tree", source.string(), image.string()});
  launcher::DiscImage listing;
  ASSERT_EQ(launcher::OpenDiscImage(image, listing), 0);
  launcher::testing::SetExtractionWrite(&TrappedWrite);
  IsoExtraction ex;
  g_trap.Reset();
  g_trap.file = "default.xex";  // extracted last, after 150 named files
  g_trap.action = WriteTrap::kFail;
  ex.Start(image, listing, target_);
  const IsoExtraction::Snapshot s = WaitEnd(ex);
  launcher::testing::SetExtractionWrite(nullptr);
  EXPECT_EQ(s.state, State::Failed);
  EXPECT_EQ(s.failed_path, (target_ / "default.xex").string());
  EXPECT_TRUE(TreeContents(target_).empty());
  EXPECT_FALSE(fs::exists(target_ / "many"));
}

}  // namespace

namespace {

// What the folder held when the file system was synced before default.xex
// took its name, and the answer the sync gives.
struct SyncSeam {
  fs::path target;
  int answer = 0;
  int calls = 0;
  std::vector<std::pair<std::string, std::string>> seen, seen_second;
} g_sync;

int RecordingSync(int fd) {
  const int call = g_sync.calls++;
  if (call == 0) g_sync.seen = TreeContents(g_sync.target);
  if (call == 1) g_sync.seen_second = TreeContents(g_sync.target);
  if (g_sync.answer != 0) return g_sync.answer;
  return ::syncfs(fd) == 0 ? 0 : errno;
}

// Over an installed folder: when the one sync of the run comes, every other
// file has its bytes and its name, and neither the old nor the new
// default.xex is there; default.xex is named only after it. A failing sync
// leaves the old installation as it was, its default.xex put back last, after
// a sync of the files put back before it.
TEST_F(IsoExtractionTest, DefaultXexIsNamedOnlyAfterTheSyncOfEveryOtherFile) {
  // At the sync: the image's files under their names, default.xex written
  // under its ".part" name, the old default.xex and the replaced a.bin aside.
  std::vector<std::pair<std::string, std::string>> at_sync = TreeContents(source_);
  for (auto& [name, bytes] : at_sync)
    if (name == "default.xex") name = "default.xex.part";
  at_sync.insert(at_sync.end(), {{"default.xex.launcher-original", "OLD XEX"},
                                 {"keep.txt", "mine"},
                                 {"media/a.bin.launcher-original", "OLD A"}});
  std::sort(at_sync.begin(), at_sync.end());
  struct Case {
    const char* what;
    int answer;
  } cases[] = {{"the sync succeeds", 0}, {"the sync fails", EIO}};
  launcher::testing::SetExtractionSync(&RecordingSync);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(target_);
    SeedOldInstallation();
    g_sync = SyncSeam{target_, c.answer};
    IsoExtraction ex;
    ex.Start(image_, listing_, target_);
    const IsoExtraction::Snapshot s = WaitEnd(ex);
    const auto names = [](const std::vector<std::pair<std::string, std::string>>& files) {
      std::string out;
      for (const auto& f : files) out += f.first + " (" + std::to_string(f.second.size()) + " bytes)\n";
      return out;
    };
    EXPECT_TRUE(g_sync.seen == at_sync) << "only default.xex waits for the sync; seen:\n"
                                        << names(g_sync.seen) << "expected:\n" << names(at_sync);
    if (c.answer == 0) {
      ASSERT_EQ(s.state, State::Done) << s.message;
      EXPECT_EQ(g_sync.calls, 1);
      EXPECT_EQ(ReadText(target_ / "default.xex"), ReadText(source_ / "default.xex"));
      EXPECT_FALSE(fs::exists(target_ / "default.xex.launcher-original"));
    } else {
      EXPECT_EQ(s.state, State::Failed);
      EXPECT_EQ(s.failed_path, (target_ / "default.xex").string());
      EXPECT_EQ(s.message, launcher::ExtractionErrorText(EIO));
      ExpectOldInstallation();
      const std::vector<std::pair<std::string, std::string>> before_the_mark = {
          {"default.xex.launcher-original", "OLD XEX"}, {"keep.txt", "mine"}, {"media/a.bin", "OLD A"}};
      EXPECT_TRUE(g_sync.seen_second == before_the_mark) << "seen:\n" << names(g_sync.seen_second);
    }
  }
}

}  // namespace

namespace {

// The flush seam: counts the flushes asked for while a run copies, notes
// whether each went through the game data folder, and answers `answer`.
struct FlushSeam {
  fs::path target;
  int answer = 0;
  std::atomic<int> calls{0}, elsewhere{0};
} g_flush;

int RecordingFlush(int fd) {
  g_flush.calls++;
  std::error_code ec;
  if (fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec) != g_flush.target) g_flush.elsewhere++;
  return g_flush.answer;
}

// A run that writes more than 32 MiB asks the disk to flush its cache while
// it copies, through the game data folder; a failed flush fails the run
// (the bytes it stood for may never reach the disk) and leaves the earlier
// installation as it was.
TEST_F(IsoExtractionTest, AFailedFlushWhileCopyingFailsTheRunAndRestoresTheFolder) {
  const fs::path source = dir_ / "flush_source";
  std::string big(40u << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) >> 9);
  WriteText(source / "media" / "big.bin", big);
  WriteText(source / "media" / "a.bin", "NEW A");
  WriteText(source / "default.xex", std::string(5000, 'X'));
  const fs::path image = dir_ / "flush.iso";
  RunPython("xdvdfs.py", {"tree", source.string(), image.string()});
  launcher::DiscImage listing;
  ASSERT_EQ(launcher::OpenDiscImage(image, listing), 0);
  launcher::testing::SetExtractionFlush(&RecordingFlush);
  const struct {
    const char* what;
    int answer;
  } cases[] = {{"the flushes succeed", 0}, {"a flush fails", EIO}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(target_);
    SeedOldInstallation();
    g_flush.target = target_;
    g_flush.answer = c.answer;
    g_flush.calls = 0;
    g_flush.elsewhere = 0;
    IsoExtraction ex;
    ex.Start(image, listing, target_);
    const IsoExtraction::Snapshot s = WaitEnd(ex);
    EXPECT_GE(g_flush.calls.load(), 1);
    EXPECT_EQ(g_flush.elsewhere.load(), 0) << "a flush went through another descriptor";
    if (c.answer == 0) {
      ASSERT_EQ(s.state, State::Done) << s.message << " " << s.failed_path;
      fs::remove(target_ / "keep.txt");
      EXPECT_EQ(Sha256Tree(target_), Sha256Tree(source));
    } else {
      EXPECT_EQ(s.state, State::Failed);
      EXPECT_EQ(s.failed_path, target_.string());
      EXPECT_EQ(s.message, launcher::ExtractionErrorText(EIO));
      ExpectOldInstallation();
    }
  }
}

// Files of many sizes around the small-file limit (1 MiB), more than the
// writers' memory holds at once, each with bytes of its own: every one
// arrives whole, in its place.
TEST_F(IsoExtractionTest, FilesOfEverySizeArriveWhole) {
  const size_t sizes[] = {0, 1, 4095, 4096, 65537, 300000, 1048575, 1048576, 1048577, 2100000, 777777};
  const fs::path source = dir_ / "sizes_source";
  uint32_t seed = 7;
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < std::size(sizes); ++i) {
      std::string bytes(sizes[i], '\0');
      for (char& c : bytes) c = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
      WriteText(source / ("d" + std::to_string(i % 4)) / ("f" + std::to_string(round) + "_" + std::to_string(i)),
                bytes);
    }
  }
  WriteText(source / "default.xex", std::string(5000, 'X'));
  const fs::path image = dir_ / "sizes.iso";
  RunPython("xdvdfs.py", {"tree", source.string(), image.string()});
  launcher::DiscImage listing;
  ASSERT_EQ(launcher::OpenDiscImage(image, listing), 0);
  IsoExtraction ex;
  ex.Start(image, listing, target_);
  const IsoExtraction::Snapshot s = WaitEnd(ex);
  ASSERT_EQ(s.state, State::Done) << s.message << " " << s.failed_path;
  EXPECT_EQ(s.done, listing.total);
  EXPECT_EQ(Sha256Tree(target_), Sha256Tree(source));
}

}  // namespace

namespace {

// More folders than a run keeps open: those past the limit are reached one
// level at a time as their files come. Extracted fresh and then again over
// the first run's files (each then set aside and removed at the end), the
// folder is the image's, with no original left aside.
TEST_F(IsoExtractionTest, FoldersBeyondThoseKeptOpenAreReachedToo) {
  const fs::path source = dir_ / "folders_source";
  for (int i = 0; i < 300; ++i) {
    const std::string folder = "f" + std::to_string(i) + (i % 2 ? "/inner" : "");
    WriteText(source / folder / "x.bin", "file " + std::to_string(i));
  }
  WriteText(source / "default.xex", std::string(5000, 'X'));
  const fs::path image = dir_ / "folders.iso";
  RunPython("xdvdfs.py", {"tree", source.string(), image.string()});
  launcher::DiscImage listing;
  ASSERT_EQ(launcher::OpenDiscImage(image, listing), 0);
  ASSERT_GT(listing.directories.size(), 256u);
  for (const char* run : {"fresh", "over the first run's files"}) {
    SCOPED_TRACE(run);
    IsoExtraction ex;
    ex.Start(image, listing, target_);
    const IsoExtraction::Snapshot s = WaitEnd(ex);
    ASSERT_EQ(s.state, State::Done) << s.message << " " << s.failed_path;
    EXPECT_EQ(Sha256Tree(target_), Sha256Tree(source));
  }
}

// The write seam of a child that is killed: at the `nth` write of `file` it
// tells the parent through `pipe` and waits to be killed.
struct KillPoint {
  std::string file;
  int nth = 1;
  int pipe = -1;
  int writes = 0;
} g_kill;

ssize_t KillPointWrite(int fd, const void* data, size_t size) {
  static std::mutex mutex;  // several threads write
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (WritesTo(fd, g_kill.file) && ++g_kill.writes == g_kill.nth) {
      const char reached = 'k';
      if (::write(g_kill.pipe, &reached, 1) != 1) _exit(3);
      for (;;) ::pause();
    }
  }
  return ::write(fd, data, size);
}

// A launcher killed (SIGKILL) in the middle of an extraction leaves no file
// under its final name that is not whole, and no default.xex: every name the
// image gives holds the image's bytes; only ".part" files, and the earlier
// installation's files kept aside, may be there besides. The player's next
// run then leaves the image's files whole and nothing of the killed run's.
TEST_F(IsoExtractionTest, AKilledExtractionLeavesOnlyWholeFilesUnderTheirNames) {
  struct Case {
    const char* what;
    const char* file;
    int nth;
    bool over_earlier;  // over an earlier installation
  } cases[] = {
      {"while a small file is written", "media/a.bin", 1, false},
      {"between the pieces of a large file", "media/big.bin", 2, false},
      {"while default.xex is written", "default.xex", 1, false},
      {"over an earlier installation, while a small file is written", "media/a.bin", 1, true},
      {"over an earlier installation, while default.xex is written", "default.xex", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(target_);
    if (c.over_earlier) SeedOldInstallation();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      g_kill = KillPoint{c.file, c.nth, fds[1]};
      launcher::testing::SetExtractionWrite(&KillPointWrite);
      IsoExtraction ex;
      ex.Start(image_, listing_, target_);
      WaitEnd(ex);
      _exit(2);  // the kill point was never reached
    }
    ::close(fds[1]);
    char reached = 0;
    const ssize_t got = ::read(fds[0], &reached, 1);
    ::close(fds[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(got, 1) << "the child ended before its kill point, status " << status;
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(fs::exists(target_ / "default.xex"));
    for (const auto& [name, bytes] : TreeContents(target_)) {
      if (name.ends_with(".part") || name.ends_with(".launcher-original") || name == "keep.txt") continue;
      // The image's file, or the earlier installation's not yet replaced.
      const bool earlier = c.over_earlier && name == "media/a.bin" && bytes == "OLD A";
      EXPECT_TRUE(earlier || bytes == ReadText(source_ / name)) << name << " is not whole under its name";
    }
    // The player's next try.
    IsoExtraction ex;
    ex.Start(image_, listing_, target_);
    ASSERT_EQ(WaitEnd(ex).state, State::Done);
    fs::remove(target_ / "keep.txt");
    EXPECT_EQ(Sha256Tree(target_), Sha256Tree(source_)) << "only the image's files, whole";
  }
}

}  // namespace
