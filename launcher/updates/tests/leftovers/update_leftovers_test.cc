// Removal of update leftovers at launcher start, and the recovery of an
// interrupted update that comes first.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "../../../../tools/fixtures/updates/test_server.h"
#include "fsv_test/killed_writer.h"
#include "launcher/update_leftovers.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

class LeftoversTest : public ::testing::Test {
 protected:
  void Put(const std::string& name, const std::string& text) {
    fs::create_directories((folder_.path() / name).parent_path());
    ASSERT_TRUE(fsv::WriteFileWhole(folder_.path() / name, text));
  }
  std::string List() {
    std::string text;
    fsv::ReadFileWhole(folder_.path() / "update-leftovers.txt", text);
    return text;
  }
  bool Exists(const std::string& name) { return fs::exists(folder_.path() / name); }
  TempFolder outside_;
  TempFolder folder_;
};

using Tree = std::map<std::string, std::string>;

// Every entry under `root` by relative path: a file's bytes, "<folder>" or
// "-> target" for a link (not followed).
Tree Snapshot(const fs::path& root) {
  Tree tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = e.path().lexically_relative(root).string();
    if (e.is_symlink()) {
      tree[name] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      tree[name] = "<folder>";
    } else {
      fsv::ReadFileWhole(e.path(), tree[name]);
    }
  }
  return tree;
}

bool Logged(const launcher::UpdateRecovery& report, const std::string& line) {
  for (const std::string& l : report.log)
    if (l == line) return true;
  return false;
}

// A folder link in the launcher folder ("docs -> ../outside") and a journal
// and a list that name paths through it, whether planted or left from before
// the link was made: recovery and the sweep refuse each such entry, log it,
// and touch nothing outside, while the entries inside are dealt with as
// always.
TEST_F(LeftoversTest, NothingIsTouchedThroughAFolderLink) {
  struct Case {
    const char* what;
    const char* journal;
    Tree inside;  // the launcher folder's own files afterwards (the link and the lists aside)
    std::vector<std::string> refused;
  } cases[] = {
      {"an interrupted update undone",
       "state\treplacing\nfolder\tdocs/sub\nfile\tdocs/new.txt\t\nfile\tdocs/b.txt\tdocs/b.txt.old-update\n"
       "file\ta.txt\t\nfile\tc.txt\tc.txt.old-update\n",
       {{"c.txt", "old c"}},
       {"docs/b.txt", "docs/new.txt", "docs/sub"}},
      {"a completed update's old copies listed",
       "state\tcomplete\nfile\tdocs/b.txt\tdocs/b.txt.old-update\nfile\tc.txt\tc.txt.old-update\n",
       {{"a.txt", "new a"}, {"c.txt", "new c"}},
       {"docs/b.txt.old-update"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder_.path());
    fs::remove_all(outside_.path());
    fs::create_directories(outside_.path() / "sub");
    for (const char* name : {"new.txt", "b.txt", "b.txt.old-update", "keep.txt.old-update"})
      ASSERT_TRUE(fsv::WriteFileWhole(outside_.path() / name, std::string("outside ") + name));
    fs::create_directories(folder_.path());
    fs::create_directory_symlink("../" + outside_.path().filename().string(), folder_.path() / "docs");
    Put("a.txt", "new a");
    Put("c.txt", "new c");
    Put("c.txt.old-update", "old c");
    Put("x.old-update", "an old copy");
    Put("update-journal.txt", c.journal);
    Put("update-leftovers.txt", "docs/keep.txt.old-update\nx.old-update\n");
    const Tree outside = Snapshot(outside_.path());

    const launcher::UpdateRecovery report = launcher::RemoveUpdateLeftovers(folder_.path());
    EXPECT_EQ(Snapshot(outside_.path()), outside);
    Tree inside = Snapshot(folder_.path());
    EXPECT_EQ(inside["docs"], "-> ../" + outside_.path().filename().string());
    inside.erase("docs");
    EXPECT_EQ(inside, c.inside);
    EXPECT_EQ(report.unfinished, "");
    for (const std::string& name : c.refused)
      EXPECT_TRUE(Logged(report, "update: update-journal.txt names " + name +
                                     " through the symbolic link docs: left alone"))
          << name;
    EXPECT_TRUE(Logged(report, "update: update-leftovers.txt names docs/keep.txt.old-update through the symbolic "
                               "link docs: left alone"));
  }
}

// Runs `body` in a child process that holds no power to read past a file's
// permissions (as the player's launcher runs, also when the tests run as
// root), and returns what it wrote to its pipe.
std::string InChildWithoutOverride(const std::function<std::string()>& body) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) ::_exit(2);
    constexpr uint32_t kOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    data[0].effective &= ~kOverrides;
    if (::syscall(SYS_capset, &header, data) != 0) ::_exit(2);
    const std::string text = body();
    const bool written = ::write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed";
  return text;
}

// A journal that cannot be read is the only record of an interrupted update:
// it is kept, the start says why, and neither the work folder nor the listed
// old copies (perhaps the only copies of the earlier version) are touched.
TEST_F(LeftoversTest, AJournalThatCannotBeReadIsKeptAndTold) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* reason;
    bool without_override;
  } cases[] = {
      {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "is not a regular file (a named pipe)", false},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "is a folder", false},
      {"damaged", [](const fs::path& p) { ASSERT_TRUE(fsv::WriteFileWhole(p, std::string("\x01\x02garbage"))); },
       "names no state (it is damaged)", false},
      {"mode 000",
       [](const fs::path& p) {
         ASSERT_TRUE(fsv::WriteFileWhole(p, std::string("state\treplacing\nfile\ta.txt\t\n")));
         ASSERT_EQ(::chmod(p.c_str(), 0), 0);
       },
       "cannot open: Permission denied", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder_.path());
    fs::create_directories(folder_.path());
    Put("a.txt", "new a");
    Put("update/files/a.txt", "new a");
    Put("x.old-update", "an old copy");
    Put("update-leftovers.txt", "x.old-update\n");
    const fs::path journal = folder_.path() / "update-journal.txt";
    c.make(journal);
    const Tree before = Snapshot(folder_.path());
    const auto recover = [&] {
      const launcher::UpdateRecovery report = launcher::RemoveUpdateLeftovers(folder_.path());
      std::string text = report.unfinished + "\n";
      for (const std::string& line : report.log) text += line + "\n";
      return text;
    };
    const std::string told = c.without_override ? InChildWithoutOverride(recover) : recover();
    EXPECT_EQ(told, std::string("An interrupted update could not be undone: update-journal.txt cannot be read (") +
                        c.reason + "). The launcher's files may be of two versions; the journal is kept.\n" +
                        "update: an interrupted update is not undone: update-journal.txt cannot be read (" +
                        c.reason + "); it is kept\n");
    EXPECT_EQ(Snapshot(folder_.path()), before);
    EXPECT_TRUE(launcher::HasUpdateJournal(folder_.path()));
  }
}

TEST_F(LeftoversTest, WithoutAListOnlyTheWorkFolderGoes) {
  Put("update/files/x", "x");
  Put("keep.old-update", "not listed");
  launcher::RemoveUpdateLeftovers(folder_.path());
  EXPECT_FALSE(Exists("update"));
  EXPECT_TRUE(Exists("keep.old-update"));
}

TEST_F(LeftoversTest, ListedCopiesAreDeletedAndTheListWithThem) {
  Put("FS Velvetine Launcher.old-update", "old");
  Put("sub/lib.so.old-update2", "old");
  Put("update-leftovers.txt", "FS Velvetine Launcher.old-update\r\n\nsub/lib.so.old-update2\ngone.old-update\n");
  launcher::RemoveUpdateLeftovers(folder_.path());
  EXPECT_FALSE(Exists("FS Velvetine Launcher.old-update"));
  EXPECT_FALSE(Exists("sub/lib.so.old-update2"));
  EXPECT_FALSE(Exists("update-leftovers.txt"));
}

TEST_F(LeftoversTest, UnsafeLinesAreDroppedWithoutTouchingAnything) {
  const std::string outside = "../" + outside_.path().filename().string() + "/outside.txt";
  ASSERT_TRUE(fsv::WriteFileWhole(outside_.path() / "outside.txt", "precious"));
  Put("update-leftovers.txt", outside + "\nC:/x\n" + (outside_.path() / "outside.txt").string() + "\n");
  launcher::RemoveUpdateLeftovers(folder_.path());
  EXPECT_TRUE(fs::exists(outside_.path() / "outside.txt"));
  EXPECT_FALSE(Exists("update-leftovers.txt"));
}

TEST_F(LeftoversTest, CopiesThatCannotBeDeletedStayListed) {
  // A non-empty folder under a listed name cannot be deleted as a file.
  Put("busy.old-update/inside", "x");
  Put("done.old-update", "x");
  Put("update-leftovers.txt", "\nbusy.old-update\n\ndone.old-update\n../escape\n");
  launcher::RemoveUpdateLeftovers(folder_.path());
  EXPECT_TRUE(Exists("busy.old-update/inside"));
  EXPECT_FALSE(Exists("done.old-update"));
  EXPECT_EQ(List(), "busy.old-update\n");
}

// A launcher killed while writing the journal, the list or its options
// leaves their temporaries; the next start removes them, and only them.
TEST_F(LeftoversTest, TemporariesOfAKilledLauncherGo) {
  Put("update-journal.txt", "state\treplacing\n");
  const std::vector<fs::path> stale = fsvtest::KillWriterMidWrite(
      {folder_.path() / "update-journal.txt", folder_.path() / "update-leftovers.txt",
       folder_.path() / "fsvelvetine_options.toml"});
  Put("fsvelvetine_options.toml.1-0.tmp", "a running writer's");
  Put("notes.tmp", "not a writer's");
  launcher::RemoveUpdateLeftovers(folder_.path());
  for (const fs::path& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_FALSE(Exists("update-journal.txt"));
  EXPECT_TRUE(Exists("fsvelvetine_options.toml.1-0.tmp"));
  EXPECT_TRUE(Exists("notes.tmp"));
}

}  // namespace
