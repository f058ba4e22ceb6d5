// The store's lock as a second launcher meets it: held by a program that
// stopped, replaced by a link or a folder, or out of the player's reach.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "fsv_test/unprivileged.h"
#include "profile_store/file_rules.h"
#include "profile_store/play_time.h"
#include "profile_store/store.h"
#include "test_support.h"

namespace {
using namespace profile_store;
using namespace profile_store_test;

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Store maker = ReadStoreAt(root_);
    ada_ = maker.CreateProfile("Ada", "fox", 0, "3.35.1")->id;
    bo_ = maker.CreateProfile("Bo", "owl", 1, "3.35.1")->id;  // current
  }
  void TearDown() override { SetLockWaitForTesting(std::chrono::milliseconds(0)); }

  ScratchDir dir_;
  const fs::path root_ = dir_ / "store";
  std::string ada_, bo_;
};

// Another program takes the lock and stops (SIGSTOP) while holding it: a
// change waits a bounded time, then says so, and works once it is gone.
TEST_F(LockTest, AHolderThatStoppedEndsTheWaitWithAMessage) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::close(ready[0]);
    const FileLock lock(root_, "store.toml");
    const char got = lock.locked() ? 'y' : 'n';
    if (::write(ready[1], &got, 1) != 1) ::_exit(2);
    ::raise(SIGSTOP);
    ::_exit(0);
  }
  ::close(ready[1]);
  // The holder never outlives the test, whatever fails in it.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      int ignored = 0;
      ::waitpid(pid, &ignored, 0);
    }
  } reaper{holder};
  char got = 0;
  ASSERT_EQ(::read(ready[0], &got, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(got, 'y');
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, WUNTRACED), holder);
  ASSERT_TRUE(WIFSTOPPED(status)) << "the holder stopped with the lock held";

  SetLockWaitForTesting(std::chrono::milliseconds(200));
  Store launcher = ReadStoreAt(root_);
  std::string why;
  EXPECT_FALSE(launcher.MakeCurrent(ada_, "3.35.1", &why));
  EXPECT_EQ(why, "the profiles cannot be locked for the change (" + (root_ / "store.toml.lock").string() +
                     " is held by another program, which did not let it go within 0.2 s (it may have stopped "
                     "answering))");
  EXPECT_EQ(ReadStoreAt(root_).current, bo_) << "nothing changed";
  EXPECT_EQ(launcher.CreateProfile("Cy", "cat", 2, "3.35.1", nullptr, &why), nullptr);
  EXPECT_NE(why.find("is held by another program"), std::string::npos) << why;

  ::kill(holder, SIGKILL);
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  reaper.pid = 0;
  ASSERT_TRUE(launcher.MakeCurrent(ada_, "3.35.1", &why)) << why;
  EXPECT_EQ(ReadStoreAt(root_).current, ada_);
}

// What is at the lock's name, or on the way to it, is never followed, and
// the system's reason stays in the message.
TEST_F(LockTest, TheLockIsNeverMadeThroughALinkAndKeepsTheSystemsReason) {
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  struct Case {
    const char* name;
    void (*plant)(const fs::path& root, const fs::path& outside);
    std::string message;  // what follows the lock's path
  } cases[] = {
      {"a link to a file elsewhere",
       [](const fs::path& root, const fs::path& out) { fs::create_symlink(out / "planted", root / "store.toml.lock"); },
       ": is a link, which is not followed"},
      {"a link to a file that is there",
       [](const fs::path& root, const fs::path& out) {
         WriteText(out / "there", "keep");
         fs::create_symlink(out / "there", root / "store.toml.lock");
       },
       ": is a link, which is not followed"},
      {"a folder", [](const fs::path& root, const fs::path&) { fs::create_directories(root / "store.toml.lock"); },
       ": Is a directory"},
      {"a named pipe",
       [](const fs::path& root, const fs::path&) { ASSERT_EQ(::mkfifo((root / "store.toml.lock").c_str(), 0644), 0); },
       ": is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(root_ / "store.toml.lock", ec);
    c.plant(root_, outside);
    Store s = ReadStoreAt(root_);
    std::string why;
    EXPECT_FALSE(s.MakeCurrent(ada_, "3.35.1", &why));
    EXPECT_EQ(why, "the profiles cannot be locked for the change (" + (root_ / "store.toml.lock").string() +
                       c.message + ")");
    EXPECT_FALSE(fs::exists(outside / "planted")) << "nothing is made outside the store";
    if (fs::exists(outside / "there")) {
      EXPECT_EQ(ReadText(outside / "there"), "keep");
    }
    EXPECT_EQ(ReadStoreAt(root_).current, bo_);
  }
  fs::remove_all(root_ / "store.toml.lock");

  // A folder on the way to a profile's lock that is a link: refused too.
  const fs::path profile = ReadStoreAt(root_).Find(ada_)->folder;
  fs::create_directory_symlink(outside, profile / "games");
  const PlayTimeWrite w = AddPlayTime(profile, 0x5D3A0C72, 10, 70, true);
  EXPECT_FALSE(w.ok);
  EXPECT_EQ(w.error, (profile / "games").string() + ": is a link, which is not followed");
  EXPECT_FALSE(fs::exists(outside / "5D3A0C72.toml.lock"));
  EXPECT_FALSE(fs::exists(outside / "5D3A0C72.toml"));
}

// A lock file the player may not open: the system's reason is kept.
TEST_F(LockTest, ALockThePlayerMayNotOpenSaysWhy) {
  ASSERT_EQ(fsvtest::GiveToUnprivileged(dir_.path()), "");
  WriteText(root_ / "store.toml.lock", "");
  ASSERT_EQ(::chmod((root_ / "store.toml.lock").c_str(), 0), 0);
  const std::string seen = fsvtest::RunUnprivileged([&] {
    Store s = ReadStoreAt(root_);
    std::string why;
    return s.MakeCurrent(ada_, "3.35.1", &why) ? std::string("made current") : why;
  });
  EXPECT_EQ(seen, "the profiles cannot be locked for the change (" + (root_ / "store.toml.lock").string() +
                      ": Permission denied)");
  EXPECT_EQ(ReadStoreAt(root_).current, bo_);
}

}  // namespace
