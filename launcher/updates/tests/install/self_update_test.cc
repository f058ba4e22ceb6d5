// Whole self-updates into a temporary launcher folder from a feed and an
// archive served on 127.0.0.1, with the replacement phase's file operations
// made to fail where a case needs it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "../../../../tools/fixtures/updates/test_server.h"
#include "launcher/self_update.h"
#include "launcher/update_leftovers.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::Quote;
using testing_support::TempFolder;
using testing_support::TestServer;

using Entries = std::vector<std::pair<std::string, std::string>>;
using Tree = std::map<std::string, std::string>;

// The two executables an archive must hold, spelled exactly so: one that lacks the game, or writes
// the launcher in lower case, is refused as no release of this game. Tests also use them to name
// what is installed and what is set aside.
const char kLauncher[] = "FS Velvetine Launcher";
const char kGame[] = "FSVelvetineRecomp";

// Every regular file under `root`, by relative path, with its bytes.
Tree Snapshot(const fs::path& root) {
  Tree tree;
  // The iterator does not descend into linked folders, so files behind such a link are not part of
  // the tree. Folders themselves are not recorded either, which is why tests check separately that
  // an empty or newly made folder is gone.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string bytes;
    fsv::ReadFileWhole(e.path(), bytes);
    // Keys are relative to `root`, so trees taken from different folders, such as the launcher
    // folder and a copy of it, can be compared with ==.
    tree[e.path().lexically_relative(root).string()] = bytes;
  }
  return tree;
}

// File operations that fail on request; all others go to the real ones.
class ScriptedFileSystem : public launcher::UpdateFileSystem {
 public:
  // An empty hook means no failure is scripted. A hook gets the full path, so a test picks one
  // file by comparing paths and returns 0 for the rest, which then go to the real operation.
  std::function<int(const fs::path&)> exists_error;  // errno to report, 0 = none
  std::function<int(const fs::path&)> remove_error;
  std::function<int(const fs::path&, const fs::path&)> rename_error;
  std::function<int(const fs::path&, const fs::path&)> move_error;
  // Every attempted rename in order, source first, including those that rename_error then makes
  // fail.
  std::vector<std::pair<fs::path, fs::path>> renames;
  std::function<void()> before;  // called before every rename, move and removal

  bool Exists(const fs::path& p, std::error_code& ec) override {
    // A scripted failure returns false, just as a missing file does; only `ec` tells the two
    // apart. A caller that looks at the result alone would take "cannot tell" for "not there".
    if (int e = exists_error ? exists_error(p) : 0) {
      ec.assign(e, std::generic_category());
      return false;
    }
    return UpdateFileSystem::Exists(p, ec);
  }
  bool Remove(const fs::path& p, std::error_code& ec) override {
    // Runs ahead of both the scripted failure and the real removal, so a copy of the folder made
    // here shows the disk as it was before this step.
    if (before) before();
    if (int e = remove_error ? remove_error(p) : 0) {
      ec.assign(e, std::generic_category());
      return false;
    }
    return UpdateFileSystem::Remove(p, ec);
  }
  bool RenameNoReplace(const fs::path& a, const fs::path& b, std::error_code& ec) override {
    if (before) before();
    // Recorded before rename_error is asked, so an attempt that fails is seen too.
    renames.emplace_back(a, b);
    if (int e = rename_error ? rename_error(a, b) : 0) {
      ec.assign(e, std::generic_category());
      return false;
    }
    return UpdateFileSystem::RenameNoReplace(a, b, ec);
  }
  bool MoveReplace(const fs::path& a, const fs::path& b, std::error_code& ec) override {
    if (before) before();
    // The hook sees both directions of a replacement: the unpacked file moving in, and the old
    // copy moving back during an undo. A test that wants only one of them to fail has to tell them
    // apart by `a`.
    if (int e = move_error ? move_error(a, b) : 0) {
      ec.assign(e, std::generic_category());
      return false;
    }
    return UpdateFileSystem::MoveReplace(a, b, ec);
  }
};

// One test server serves the whole suite, while each test gets its own temporary folder, routes
// and updater. Most tests build an archive with Serve, adjust the release or the routes, run it
// with RunUpdate and compare the folder with a Snapshot taken before.
class SelfUpdateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new TestServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    // The launcher folder is a child of the temporary folder, so archives, disk copies and link
    // targets can lie beside it without showing up in its Snapshot.
    folder_ = work_.path() / "launcher";
    fs::create_directories(folder_ / "data");
    fs::create_directories(folder_ / "assets");
    Put(kLauncher, "old launcher");
    Put(kGame, "old game");
    Put("data/lib.bin", "old lib");
    // This file and assets/data.bin stand for what an update must leave alone even when the
    // archive brings its own version.
    Put("fsvelvetine_options.toml", "keep = true\n");
    Put("assets/data.bin", "game data");
  }

  void Put(const std::string& name, const std::string& text) {
    fs::create_directories((folder_ / name).parent_path());
    // A fatal assertion leaves only Put, not the test that called it; the test is marked failed
    // but runs on.
    ASSERT_TRUE(fsv::WriteFileWhole(folder_ / name, text));
  }
  std::string Get(const std::string& name) {
    std::string text;
    fsv::ReadFileWhole(folder_ / name, text);
    return text;
  }

  // Writes the archive, serves it and returns a release that names it. The
  // digest comes from the zip maker, not from our own SHA-256.
  launcher::Release Serve(const Entries& entries, const std::string& archive = "fsv-windows.zip") {
    // A list of [name, text] pairs rather than an object: the order of the entries is kept, and a
    // name may occur twice, which the duplicate-name cases need.
    json spec = json::array();
    for (const auto& [name, text] : entries) spec.push_back({name, text});
    const fs::path spec_path = work_.path() / "entries.json";
    const fs::path zip_path = work_.path() / archive;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this method has
    // to return a release.
    EXPECT_TRUE(fsv::WriteFileWhole(spec_path, spec.dump()));
    const std::string command = Quote(FSV_TEST_PYTHON) + " " +
                                Quote(testing_support::FixturePath("make_release_zip.py")) + " " +
                                Quote(zip_path.string()) + " " + Quote(spec_path.string());
    std::FILE* pipe = popen(command.c_str(), "r");
    char hex[80] = {};
    EXPECT_TRUE(std::fgets(hex, sizeof hex, pipe));
    pclose(pipe);
    // The first 64 characters of the line are the SHA-256 in hex; the cut drops the newline and
    // whatever else fgets read after them.
    digest_ = std::string(hex).substr(0, 64);
    // The route stays in `routes_`, so a test can add to it or change it (a delay, chunks, a
    // checksum file) and hand the whole table to the server again. A second Serve with the same
    // archive name overwrites this entry.
    routes_["/dl/" + archive] = {{"body_file", zip_path.string()}};
    server_->SetRoutes(routes_);
    launcher::Release release;
    release.tag = "v0.2.0";
    release.version = launcher::ParseVersion(release.tag);
    release.archive_name = archive;
    release.archive_url = server_->Url("/dl/" + archive);
    // The true size. It is what progress reports as the total when the server announces no length.
    release.archive_size = fs::file_size(zip_path);
    release.archive_sha256 = digest_;
    return release;
  }

  launcher::UpdateProgress RunUpdate(const launcher::Release& release) {
    // Start returns while the update is still running, so the loop below polls Progress every 5 ms
    // until it reads one of the three final stages, for at most 30 seconds.
    update_.Start(release, folder_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      // Copied before Cancel is called, so the caller gets the stage that ended the loop and not a
      // later reading.
      const auto p = update_.Progress();
      if (p.stage == launcher::UpdateStage::Done || p.stage == launcher::UpdateStage::Failed ||
          p.stage == launcher::UpdateStage::Cancelled) {
        update_.Cancel();  // the worker may still be cleaning up: wait for it
        return p;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the update did not finish";
    return update_.Progress();
  }

  // Whether the server has had a request for `path`.
  static bool Asked(const std::string& path) {
    // The server outlives each test, so a path to wait for should be one that no earlier test has
    // requested; otherwise an old request could end the wait too soon.
    for (const json& r : server_->Requests())
      if (r["path"] == path) return true;
    return false;
  }

  static Entries Release(Entries extra = {}) {
    // The smallest release the updater accepts plus one library. Extras follow these three, so an
    // extra that repeats one of their names is the second of the pair. Inside the fixture
    // `Release` means this method, hence launcher::Release for the type.
    Entries e = {{kLauncher, "new launcher"}, {kGame, "new game"}, {"data/lib.bin", "new lib"}};
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  }

  static TestServer* server_;
  json routes_ = json::object();
  TempFolder work_;
  fs::path folder_;
  std::string digest_;
  ScriptedFileSystem scripted_;
  launcher::Update update_;
};
TestServer* SelfUpdateTest::server_ = nullptr;

TEST_F(SelfUpdateTest, WholeUpdateFromAFeedReplacesFilesAndKeepsSkippedNames) {
  // Packed in one top folder, with names the update never installs.
  Entries entries;
  // Of the seven extras only new/folder/extra.txt may be installed. The others are names an update
  // skips, and cfg/Game.TOML shows that the .toml rule ignores case.
  for (auto& [name, text] : Release({{"new/folder/extra.txt", "extra"},
                                     {"assets/data.bin", "replaced data"},
                                     {"Logs/x.txt", "log"},
                                     {"userdata/a", "save"},
                                     {"update/b", "work"},
                                     {"fsvelvetine_options.toml", "keep = false\n"},
                                     {"cfg/Game.TOML", "x"}}))
    entries.emplace_back("release/" + name, text);
  // An entry for the top folder itself, with no content, as zip tools often write one. It must
  // neither count as a file nor keep the folder from being stripped.
  entries.insert(entries.begin(), {"release/", ""});
  launcher::Release offered = Serve(entries);
  // Through the feed, as the launcher finds it.
  routes_["/feed"] = {{"body", json::array({{{"tag_name", "v0.2.0"},
                                             {"assets", json::array({{{"name", offered.archive_name},
                                                                      {"browser_download_url", offered.archive_url},
                                                                      {"size", offered.archive_size},
                                                                      {"digest", "sha256:" + digest_}}})}}})
                                   .dump()}};
  server_->SetRoutes(routes_);
  const launcher::UpdateCheck check = launcher::FetchReleases(server_->Url("/feed"));
  ASSERT_TRUE(check.ok) << check.error;
  const launcher::Release* release = check.NewerRelease(launcher::ParseVersion("0.1.0"), false);
  ASSERT_NE(release, nullptr);

  // Runs the release as parsed from the feed and not the one Serve returned, so the name, address,
  // size and digest have all passed through the feed's JSON.
  const auto progress = RunUpdate(*release);
  ASSERT_EQ(progress.stage, launcher::UpdateStage::Done) << progress.message;
  EXPECT_EQ(progress.done_bytes, offered.archive_size);
  EXPECT_EQ(progress.total_bytes, offered.archive_size);
  EXPECT_EQ(Get(kLauncher), "new launcher");
  EXPECT_EQ(Get(kGame), "new game");
  EXPECT_EQ(Get("data/lib.bin"), "new lib");
  EXPECT_EQ(Get("new/folder/extra.txt"), "extra");
  EXPECT_EQ(Get("assets/data.bin"), "game data");
  EXPECT_EQ(Get("fsvelvetine_options.toml"), "keep = true\n");
  // Skipped names leave no empty folders behind either.
  EXPECT_FALSE(fs::exists(folder_ / "Logs"));
  EXPECT_FALSE(fs::exists(folder_ / "userdata"));
  EXPECT_FALSE(fs::exists(folder_ / "cfg"));
  EXPECT_FALSE(fs::exists(folder_ / "update"));
  EXPECT_FALSE(fs::exists(folder_ / (std::string(kLauncher) + ".old-update")));
  EXPECT_FALSE(fs::exists(folder_ / "update-leftovers.txt"));
  // The new executables can be started.
  EXPECT_NE(fs::status(folder_ / kLauncher).permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(SelfUpdateTest, UndeletableOldCopiesAreListedAndRemovedAtTheNextStart) {
  launcher::Release release = Serve(Release());
  // The running launcher's old executable can be renamed but not deleted.
  const fs::path aside = folder_ / (std::string(kLauncher) + ".old-update");
  // Only the removal of this one copy fails; the rename that creates it and the removal of the
  // other old copies go through.
  scripted_.remove_error = [&](const fs::path& p) { return p == aside ? EBUSY : 0; };
  update_.SetFileSystemForTest(&scripted_);
  // A line left by an earlier update. The new entry has to be added after it, because overwriting
  // the list would lose the record of that copy.
  Put("update-leftovers.txt", "earlier.old-update\n");
  const auto progress = RunUpdate(release);
  ASSERT_EQ(progress.stage, launcher::UpdateStage::Done) << progress.message;
  EXPECT_EQ(Get(kLauncher), "new launcher");
  EXPECT_EQ(Get(std::string(kLauncher) + ".old-update"), "old launcher");
  EXPECT_EQ(Get("update-leftovers.txt"), "earlier.old-update\nFS Velvetine Launcher.old-update\n");

  // Next start: the copy is gone, and with it the list (the earlier line
  // names nothing that exists any more).
  fs::create_directories(folder_ / "update" / "files");
  // Works with the real file operations and not with `scripted_`, so the copy that was busy during
  // the update can now be deleted, as after a restart.
  launcher::RemoveUpdateLeftovers(folder_);
  EXPECT_FALSE(fs::exists(aside));
  EXPECT_FALSE(fs::exists(folder_ / "update-leftovers.txt"));
  EXPECT_FALSE(fs::exists(folder_ / "update"));
}

// A launcher killed at any point of the replacement: the folder as it was on
// disk then is finished or undone at the next start, never left as a mix of
// versions with old copies nobody restores.
TEST_F(SelfUpdateTest, AKilledInstallationIsFinishedOrUndoneAtTheNextStart) {
  // The extra file needs two folders that do not exist yet, so an undo has folders to remove as
  // well as files to put back.
  launcher::Release release = Serve(Release({{"newdir/deep/c.bin", "new c"}}));
  const Tree old_tree = Snapshot(folder_);
  // The disk as a killed launcher would leave it, before each file operation.
  std::vector<fs::path> crashes;
  // Called before each rename, move and removal, so copy number n shows the folder after n
  // finished operations. The copies go beside the launcher folder, since a copy inside it would
  // contain the earlier ones.
  scripted_.before = [&] {
    const fs::path copy = work_.path() / ("crash" + std::to_string(crashes.size()));
    fs::copy(folder_, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    crashes.push_back(copy);
  };
  update_.SetFileSystemForTest(&scripted_);
  const auto progress = RunUpdate(release);
  ASSERT_EQ(progress.stage, launcher::UpdateStage::Done) << progress.message;
  // RunUpdate has waited for the worker, so `crashes` gets no further entries and can be read from
  // here on.
  scripted_.before = nullptr;
  const Tree new_tree = Snapshot(folder_);
  ASSERT_GE(crashes.size(), 7u);  // 3 renames aside, 4 moves in, removals of old copies

  size_t undone = 0, finished = 0;
  for (const fs::path& copy : crashes) {
    SCOPED_TRACE(copy.filename().string());
    ASSERT_TRUE(fs::exists(copy / "update-journal.txt")) << "journaled before the first rename";
    launcher::RemoveUpdateLeftovers(copy);
    const Tree after = Snapshot(copy);
    // A copy must match one of two trees exactly. Whatever is not the old version is compared with
    // the new one, so a single stale or missing file, or an old copy left over, fails there.
    if (after == old_tree) {
      ++undone;
      EXPECT_FALSE(fs::exists(copy / "newdir")) << "the folders it made are gone";
    } else {
      ++finished;
      EXPECT_EQ(after, new_tree) << "a mix of versions";
    }
    EXPECT_FALSE(fs::exists(copy / "update-journal.txt"));
    EXPECT_FALSE(fs::exists(copy / "update"));
  }
  // Three old files are renamed aside and four new ones moved in, which makes seven operations.
  // Copies 0 to 6 were made before the seventh was done, so each is undone. The next copy, made
  // before the first removal of an old file, already has every new file and is finished instead.
  EXPECT_EQ(undone, 7u);  // every crash before the last new file was in place
  EXPECT_GE(finished, 1u);
}

TEST_F(SelfUpdateTest, LeftoverRemovalDeletesOnlyOldCopiesTheInstallerNamed) {
  Put("keep.txt", "the player's");
  Put("data/lib.bin.old-update3", "an old copy");
  // The list names three files that exist, but only the last carries the .old-update suffix, here
  // with a number. Being listed is not enough to be deleted, so a damaged or edited list cannot
  // cost the player a file or the launcher itself.
  Put("update-leftovers.txt", "keep.txt\nFS Velvetine Launcher\ndata/lib.bin.old-update3\n");
  launcher::RemoveUpdateLeftovers(folder_);
  EXPECT_EQ(Get("keep.txt"), "the player's");
  EXPECT_EQ(Get(kLauncher), "old launcher");
  EXPECT_FALSE(fs::exists(folder_ / "data/lib.bin.old-update3"));
}

TEST_F(SelfUpdateTest, AnUndeletableEarlierCopyMovesTheNextOneOn) {
  launcher::Release release = Serve(Release());
  Put("data/lib.bin.old-update", "from an earlier update");
  // The name the updater would use first is taken and cannot be freed, so it has to go on to
  // .old-update2 rather than overwrite the copy or give up.
  scripted_.remove_error = [&](const fs::path& p) {
    return p == folder_ / "data/lib.bin.old-update" ? EBUSY : 0;
  };
  update_.SetFileSystemForTest(&scripted_);
  const auto progress = RunUpdate(release);
  ASSERT_EQ(progress.stage, launcher::UpdateStage::Done) << progress.message;
  bool used_second = false;
  // The second copy is deleted once the update succeeds, so the disk no longer shows which name
  // was used; the recorded renames do.
  for (const auto& [from, to] : scripted_.renames)
    used_second |= from == folder_ / "data/lib.bin" && to == folder_ / "data/lib.bin.old-update2";
  EXPECT_TRUE(used_second);
  EXPECT_EQ(Get("data/lib.bin.old-update"), "from an earlier update");
  EXPECT_FALSE(fs::exists(folder_ / "data/lib.bin.old-update2"));  // deleted at the end
}

TEST_F(SelfUpdateTest, FailurePartWayRestoresEveryFileByteForByte) {
  struct Case {
    const char* what;
    // The two ways a replacement can break: the old file will not move aside, or it has moved and
    // the new one will not take its place. The second leaves a gap that the undo must fill.
    bool fail_rename;  // else the move of the new file fails
    int error;
    // Only a rename that fails with EBUSY counts as a file in use; EIO at the same step is Other.
    // The number in the message is the errno value, 16 for EBUSY and 5 for EIO on Linux.
    launcher::UpdateFailure reason;
    const char* message;
    const char* file;
  } cases[] = {
      {"fifth file cannot be renamed aside", true, EBUSY, launcher::UpdateFailure::FileInUse,
       "cannot replace e.bin (16)", "e.bin"},
      {"fifth file cannot be renamed, other error", true, EIO, launcher::UpdateFailure::Other,
       "cannot replace e.bin (5)", "e.bin"},
      {"fifth new file cannot be moved in", false, EIO, launcher::UpdateFailure::Other,
       "cannot write e.bin (5)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written afresh each round. The archive brings new/c.bin but no c.bin, so c.bin must stay as
    // it is, while the folder `new` is made and must vanish again when the update fails.
    for (const char* n : {"a.bin", "b.bin", "c.bin", "d.bin", "e.bin", "f.bin"}) Put(n, std::string("old ") + n);
    const Tree before = Snapshot(folder_);
    launcher::Release release = Serve({{kLauncher, "new launcher"}, {"a.bin", "new a"},
                                       {"b.bin", "new b"}, {"new/c.bin", "new c"},
                                       {"d.bin", "new d"}, {"e.bin", "new e"},
                                       {"f.bin", "new f"}, {kGame, "new game"}});
    // Lives for one round only; RunUpdate and the Cancel after it end the worker before this
    // object is destroyed.
    ScriptedFileSystem scripted;
    const fs::path failing = folder_ / "e.bin";
    if (c.fail_rename) {
      scripted.rename_error = [&](const fs::path& from, const fs::path&) { return from == failing ? c.error : 0; };
    } else {
      // Only the move of the unpacked file fails; putting the old one back works.
      scripted.move_error = [&](const fs::path& from, const fs::path& to) {
        // Two moves can have e.bin as their target. The unpacked file comes from a folder called
        // files and fails; the old copy, e.bin.old-update, comes from the launcher folder itself
        // and passes.
        return to == failing && from.parent_path().filename() == "files" ? c.error : 0;
      };
    }
    update_.SetFileSystemForTest(&scripted);
    const auto progress = RunUpdate(release);
    update_.Cancel();
    EXPECT_EQ(progress.stage, launcher::UpdateStage::Failed);
    EXPECT_EQ(progress.message, c.message);
    EXPECT_EQ(progress.reason, c.reason);
    EXPECT_EQ(progress.file, c.file);
    EXPECT_EQ(Snapshot(folder_), before);
    EXPECT_FALSE(fs::exists(folder_ / "new"));  // folders made for new files go with them
  }
}

// An undo that cannot put a file back says so and keeps the journal: the
// next start puts back what is left, and keeps trying while it cannot.
TEST_F(SelfUpdateTest, AnUndoThatCannotPutAFileBackIsFinishedAtTheNextStart) {
  for (const char* n : {"a.bin", "b.bin", "c.bin"}) Put(n, std::string("old ") + n);
  const Tree before = Snapshot(folder_);
  launcher::Release release = Serve({{kLauncher, "new launcher"}, {"a.bin", "new a"}, {"b.bin", "new b"},
                                     {"c.bin", "new c"}, {kGame, "new game"}});
  // Two faults together: c.bin cannot be set aside, which starts the undo, and then b.bin's old
  // copy cannot be moved back. The other files replaced so far do return, so the message counts
  // one file.
  scripted_.rename_error = [&](const fs::path& from, const fs::path&) { return from == folder_ / "c.bin" ? EBUSY : 0; };
  scripted_.move_error = [&](const fs::path& from, const fs::path&) {
    return from == folder_ / "b.bin.old-update" ? EIO : 0;
  };
  update_.SetFileSystemForTest(&scripted_);
  const auto progress = RunUpdate(release);
  EXPECT_EQ(progress.stage, launcher::UpdateStage::Failed);
  EXPECT_EQ(progress.message,
            "cannot replace c.bin (16); 1 file could not be put back (b.bin): the launcher puts back the earlier "
            "version when it starts next");
  // EBUSY on c.bin alone would give FileInUse. The failed undo outweighs it, since a page that
  // only named a busy file would hide that the folder is not restored.
  EXPECT_EQ(progress.reason, launcher::UpdateFailure::Other) << "the page shows the message, not only the file";
  EXPECT_EQ(Get("b.bin"), "new b") << "the new file stays rather than nothing";
  EXPECT_EQ(Get("b.bin.old-update"), "old b.bin");
  ASSERT_TRUE(fs::exists(folder_ / "update-journal.txt"));

  // A start that cannot put it back either (a folder in its place) keeps the journal.
  fs::remove(folder_ / "b.bin");
  // Put makes b.bin a folder with a file in it, and a file cannot be renamed over a folder. This
  // blocks the undo through the real file system, as no scripted failure reaches
  // RemoveUpdateLeftovers.
  Put("b.bin/in the way", "x");
  launcher::RemoveUpdateLeftovers(folder_);
  EXPECT_TRUE(fs::exists(folder_ / "update-journal.txt"));
  EXPECT_EQ(Get("b.bin.old-update"), "old b.bin");
  fs::remove_all(folder_ / "b.bin");
  // With the obstacle gone, the same journal and old copy are enough to complete the undo, and
  // only then is the journal removed.
  launcher::RemoveUpdateLeftovers(folder_);
  EXPECT_FALSE(fs::exists(folder_ / "update-journal.txt"));
  EXPECT_EQ(Snapshot(folder_), before);
}

TEST_F(SelfUpdateTest, AFailedExistenceTestNeverLosesTheOriginal) {
  const Tree before = Snapshot(folder_);
  launcher::Release release = Serve(Release());
  // The updater asks whether a file is there before it sets it aside. Taking this error for "no
  // such file" would skip the old copy and move the new file over the original, leaving nothing to
  // restore.
  scripted_.exists_error = [&](const fs::path& p) { return p == folder_ / kGame ? EIO : 0; };
  update_.SetFileSystemForTest(&scripted_);
  const auto progress = RunUpdate(release);
  EXPECT_EQ(progress.stage, launcher::UpdateStage::Failed);
  EXPECT_EQ(progress.message, std::string("cannot replace ") + kGame + " (5)");
  EXPECT_EQ(Snapshot(folder_), before);
}

TEST_F(SelfUpdateTest, AsideNamesOfThisRunAreNeverDeleted) {
  // The archive installs a file whose name is another file's aside name.
  Put("data/lib.bin.old-update", "stale copy");
  // One name has two roles here: the first choice for setting data/lib.bin aside, and a file the
  // release installs. Clearing away old copies at the end must not take the shipped file with
  // them.
  launcher::Release release = Serve(Release({{"data/lib.bin.old-update", "shipped on purpose"}}));
  const auto progress = RunUpdate(release);
  ASSERT_EQ(progress.stage, launcher::UpdateStage::Done) << progress.message;
  EXPECT_EQ(Get("data/lib.bin"), "new lib");
  EXPECT_EQ(Get("data/lib.bin.old-update"), "shipped on purpose");
}

TEST_F(SelfUpdateTest, UnsafeAndDuplicateNamesAreRefusedBeforeAnythingChanges) {
  struct Case {
    // The last three cases clash with data/lib.bin from the base release: the same name, the same
    // name on a file system that ignores case, and a path that would need data/lib.bin to be both
    // a file and a folder.
    const char* name;
    const char* message;
  } cases[] = {
      {"../x", "unsafe path in the archive: ../x"},
      {"a/../b", "unsafe path in the archive: a/../b"},
      {"/x", "unsafe path in the archive: /x"},
      {"C:x", "unsafe path in the archive: C:x"},
      {"a\\b", "unsafe path in the archive: a\\b"},
      {"a//b", "unsafe path in the archive: a//b"},
      {"./x", "unsafe path in the archive: ./x"},
      {"sub/CON.txt", "unsafe path in the archive: sub/CON.txt"},
      {"data/lib.bin", "duplicate name in the archive: data/lib.bin"},
      {"DATA/Lib.BIN", "duplicate name in the archive: DATA/Lib.BIN"},
      {"data/lib.bin/inner", "duplicate name in the archive: data/lib.bin/inner"},
  };
  const Tree before = Snapshot(folder_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    launcher::Release release = Serve(Release({{c.name, "bad"}}));
    const auto progress = RunUpdate(release);
    EXPECT_EQ(progress.stage, launcher::UpdateStage::Failed);
    EXPECT_EQ(progress.message, c.message);
    EXPECT_EQ(progress.reason, launcher::UpdateFailure::Other);
    // The names are checked before any file is replaced, so there is nothing to undo and even the
    // work folder is gone.
    EXPECT_EQ(Snapshot(folder_), before);
    EXPECT_FALSE(fs::exists(folder_ / "update"));
  }
}

// A folder link in the launcher folder ("docs -> ../outside") is never
// written through: the update is refused before anything moves, and the file
// behind the link stays. A release file that is itself a link is replaced as
// a name; the file it pointed to stays too.
TEST_F(SelfUpdateTest, LinksInTheLauncherFolderAreNeverFollowed) {
  const fs::path outside = work_.path() / "outside";
  fs::create_directories(outside);
  ASSERT_TRUE(fsv::WriteFileWhole(outside / "readme.txt", std::string_view("precious")));
  ASSERT_TRUE(fsv::WriteFileWhole(outside / "lib.bin", std::string_view("shared lib")));
  // A relative link target is resolved from the folder that holds the link, so docs leads to the
  // `outside` folder beside the launcher folder.
  fs::create_directory_symlink("../outside", folder_ / "docs");
  fs::create_directory_symlink("../outside", folder_ / "data" / "deeper");
  fs::create_directory_symlink("../missing", folder_ / "dangling");
  const Tree before = Snapshot(folder_);
  struct Case {
    const char* name;
    // The message names the link itself and not the file behind it: for
    // data/deeper/more/readme.txt it is data/deeper, the first part of the path that is a link.
    const char* link;
  } cases[] = {
      {"docs/readme.txt", "docs"},
      {"data/deeper/more/readme.txt", "data/deeper"},
      {"dangling/readme.txt", "dangling"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto progress = RunUpdate(Serve(Release({{c.name, "new readme"}})));
    EXPECT_EQ(progress.stage, launcher::UpdateStage::Failed);
    EXPECT_EQ(progress.message, std::string("A symbolic link stands where the release has a folder: ") + c.link);
    EXPECT_EQ(Snapshot(folder_), before);
    // Checked apart from the launcher folder, because Snapshot does not go through folder links
    // and would miss a change behind one.
    EXPECT_EQ(Snapshot(outside), (Tree{{"lib.bin", "shared lib"}, {"readme.txt", "precious"}}));
    EXPECT_FALSE(fs::exists(folder_ / "update"));
  }

  fs::remove(folder_ / "data" / "lib.bin");
  // Two steps up, because the link lies in data, one level deeper than docs.
  fs::create_symlink("../../outside/lib.bin", folder_ / "data" / "lib.bin");
  const auto progress = RunUpdate(Serve(Release()));
  ASSERT_EQ(progress.stage, launcher::UpdateStage::Done) << progress.message;
  // The link was set aside and replaced like an ordinary file. Writing through it would have left
  // the link in place and changed the shared library outside.
  EXPECT_FALSE(fs::is_symlink(folder_ / "data" / "lib.bin"));
  EXPECT_EQ(Get("data/lib.bin"), "new lib");
  EXPECT_EQ(Snapshot(outside), (Tree{{"lib.bin", "shared lib"}, {"readme.txt", "precious"}}));
}

TEST_F(SelfUpdateTest, ArchiveMustBeAReleaseOfThisGame) {
  const Tree before = Snapshot(folder_);
  struct Case {
    const char* what;
    // Each archive breaks one rule: both executables must be present, they must lie under the same
    // top folder, and their names must match in case.
    Entries entries;
  } cases[] = {
      {"game missing", {{kLauncher, "x"}}},
      {"two top folders", {{"a/FS Velvetine Launcher", "x"}, {"b/FSVelvetineRecomp", "y"}}},
      {"wrong case", {{"fs velvetine launcher", "x"}, {kGame, "y"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto progress = RunUpdate(Serve(c.entries));
    EXPECT_EQ(progress.message, "the archive is not a release of this game");
    EXPECT_EQ(Snapshot(folder_), before);
  }
}

TEST_F(SelfUpdateTest, ChecksumRules) {
  launcher::Release good = Serve(Release());
  std::string upper = digest_;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    const char* what;
    // A digest in the release decides alone, even one of 63 characters that cannot be used: the
    // checksum file is asked for only when this is empty. Falling back to the file would let a
    // damaged digest pass unnoticed.
    std::string digest;
    std::string checksum_body;  // empty: no checksum file
    launcher::UpdateStage stage;
    launcher::UpdateFailure reason;
    const char* message;
  } cases[] = {
      {"checksum file in capitals", "", upper + "  fsv-windows.zip\n", launcher::UpdateStage::Done,
       launcher::UpdateFailure::Other, ""},
      {"checksum file of 63 bytes", "", digest_.substr(0, 63), launcher::UpdateStage::Failed,
       launcher::UpdateFailure::NoChecksum, "the release gives no SHA-256 for its archive"},
      {"no checksum anywhere", "", "", launcher::UpdateStage::Failed, launcher::UpdateFailure::NoChecksum,
       "the release gives no SHA-256 for its archive"},
      {"digest of the wrong length beats the file", digest_.substr(1), digest_,
       launcher::UpdateStage::Failed, launcher::UpdateFailure::NoChecksum,
       "the release gives no SHA-256 for its archive"},
      {"digest that does not match", std::string(64, '0'), "", launcher::UpdateStage::Failed,
       launcher::UpdateFailure::ChecksumMismatch, "the download does not match its SHA-256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first case installs the new launcher, so the old text is put back before each round;
    // otherwise the check below could not tell a refused update from an installed one.
    Put(kLauncher, "old launcher");
    launcher::Release release = good;
    release.archive_sha256 = c.digest;
    // Without a body the release keeps no checksum address at all, which differs from an address
    // whose answer is unusable.
    if (!c.checksum_body.empty()) {
      routes_["/dl/sum"] = {{"body", c.checksum_body}};
      server_->SetRoutes(routes_);
      release.checksum_url = server_->Url("/dl/sum");
    }
    const size_t asked_before = server_->Requests().size();
    const auto progress = RunUpdate(release);
    EXPECT_EQ(progress.stage, c.stage);
    EXPECT_EQ(progress.reason, c.reason);
    EXPECT_EQ(progress.message, c.message);
    if (!c.digest.empty()) {
      // The one request is the archive. This also holds for the digest of the wrong length, whose
      // release does have a checksum address.
      EXPECT_EQ(server_->Requests().size(), asked_before + 1);  // no checksum fetch
    }
    EXPECT_EQ(Get(kLauncher), c.stage == launcher::UpdateStage::Done ? "new launcher" : "old launcher");
    EXPECT_FALSE(fs::exists(folder_ / "update"));
  }
}

TEST_F(SelfUpdateTest, DownloadAddressesMustBeHttpsOrLoopback) {
  launcher::Release release = Serve(Release());
  release.archive_url = "http://downloads.example.invalid/fsv-windows.zip";
  auto progress = RunUpdate(release);
  EXPECT_EQ(progress.message,
            "the archive's address is refused because it does not use https: "
            "http://downloads.example.invalid/fsv-windows.zip");

  release = Serve(Release());
  // Without this the digest would settle the matter and the checksum address would not be looked
  // at.
  release.archive_sha256.clear();
  release.checksum_url = "http://downloads.example.invalid/fsv-windows.zip.sha256";
  progress = RunUpdate(release);
  EXPECT_EQ(progress.message,
            "the checksum's address is refused because it does not use https: "
            "http://downloads.example.invalid/fsv-windows.zip.sha256");
  EXPECT_EQ(Get(kLauncher), "old launcher");
}

TEST_F(SelfUpdateTest, NoArchiveAndDownloadErrors) {
  launcher::Release release = Serve(Release());
  launcher::Release none = release;
  none.archive_url.clear();
  EXPECT_EQ(RunUpdate(none).message, "the release has no archive");
  none = release;
  // The address still works here, so the release is turned down for its archive name alone, which
  // tries to leave its folder.
  none.archive_name = "../evil.zip";
  EXPECT_EQ(RunUpdate(none).message, "the release has no archive");
  launcher::Release missing = release;
  missing.archive_url = server_->Url("/dl/missing.zip");
  const auto progress = RunUpdate(missing);
  EXPECT_EQ(progress.message, "HTTP 404");
  EXPECT_FALSE(fs::exists(folder_ / "update"));
}

TEST_F(SelfUpdateTest, WorkFolderThatCannotBeMadeIsReported) {
  launcher::Release release = Serve(Release());
  // A regular file where the launcher folder should be.
  Put("plain-file", "x");
  // Started directly, because RunUpdate always passes `folder_`. Cancel then serves to wait for
  // the worker, and the test expects the failure to stand rather than turn into Cancelled.
  update_.Start(release, folder_ / "plain-file");
  update_.Cancel();
  const auto progress = update_.Progress();
  EXPECT_EQ(progress.stage, launcher::UpdateStage::Failed);
  EXPECT_EQ(progress.message, "cannot write " + (folder_ / "plain-file" / "update").string());
  EXPECT_EQ(Get("plain-file"), "x");
}

TEST_F(SelfUpdateTest, CancelDuringTheDownload) {
  launcher::Release release = Serve(Release());
  // The same archive under a path of its own, so Asked cannot be satisfied by a request for the
  // usual path, and with a delay that leaves time to read the stage before the answer comes.
  routes_["/dl/slow.zip"] = routes_["/dl/fsv-windows.zip"];
  routes_["/dl/slow.zip"]["delay"] = 0.5;
  server_->SetRoutes(routes_);
  release.archive_url = server_->Url("/dl/slow.zip");
  update_.Start(release, folder_);
  // Cancelled once the server has the request: the download is under way.
  while (!Asked("/dl/slow.zip")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(update_.Progress().stage, launcher::UpdateStage::Downloading);
  update_.Cancel();
  // Cancel returns only when the worker has ended, so this reading is final and the work folder
  // has already been removed.
  const auto progress = update_.Progress();
  EXPECT_EQ(progress.stage, launcher::UpdateStage::Cancelled);
  EXPECT_EQ(progress.message, "");
  EXPECT_FALSE(fs::exists(folder_ / "update"));
  EXPECT_EQ(Get(kLauncher), "old launcher");
}

// A checksum file that never comes does not hold Cancel (the launcher's
// close) for minutes: the fetch ends at once, as Cancelled, nothing touched.
TEST_F(SelfUpdateTest, CancelWhileTheChecksumFileIsAskedFor) {
  launcher::Release release = Serve(Release());
  // An empty digest makes the updater ask for the checksum file, whose answer is held back far
  // longer than the test should take.
  release.archive_sha256.clear();
  routes_["/dl/fsv-windows.zip.sha256"] = {{"body", digest_}, {"delay", 20}};
  server_->SetRoutes(routes_);
  release.checksum_url = server_->Url("/dl/fsv-windows.zip.sha256");
  const Tree before = Snapshot(folder_);
  update_.Start(release, folder_);
  while (!Asked("/dl/fsv-windows.zip.sha256")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Fetching the checksum belongs to the Verifying stage and not to the download.
  EXPECT_EQ(update_.Progress().stage, launcher::UpdateStage::Verifying);
  update_.Cancel();
  const auto progress = update_.Progress();
  EXPECT_EQ(progress.stage, launcher::UpdateStage::Cancelled);
  EXPECT_EQ(progress.message, "");
  EXPECT_EQ(Snapshot(folder_), before);
  EXPECT_FALSE(fs::exists(folder_ / "update"));
}

// An archive sent in chunks whose connection closes inside a chunk is no
// archive: the update says the download ended early (not that the half
// archive does not match its checksum), and nothing is installed.
TEST_F(SelfUpdateTest, AChunkedDownloadCutShortEndedEarly) {
  launcher::Release release = Serve(Release());
  const Tree before = Snapshot(folder_);
  // Chunks of 100 bytes with 250 sent: two whole chunks and half of the third. A chunked answer
  // has no Content-Length, so the message gives only the bytes received and no total.
  routes_["/dl/fsv-windows.zip"]["chunked"] = 100;
  routes_["/dl/fsv-windows.zip"]["send"] = 250;
  server_->SetRoutes(routes_);
  const auto progress = RunUpdate(release);
  EXPECT_EQ(progress.stage, launcher::UpdateStage::Failed);
  EXPECT_EQ(progress.message, "the download ended early (250 bytes)");
  EXPECT_EQ(progress.reason, launcher::UpdateFailure::Other);
  EXPECT_EQ(Snapshot(folder_), before);
  EXPECT_FALSE(fs::exists(folder_ / "update"));

  // Whole, in the same chunks, it installs.
  routes_["/dl/fsv-windows.zip"].erase("send");
  server_->SetRoutes(routes_);
  // The failed run left nothing that blocks the next one: the same Update object and the same
  // release now succeed.
  ASSERT_EQ(RunUpdate(release).stage, launcher::UpdateStage::Done);
  EXPECT_EQ(Get(kLauncher), "new launcher");
}

// While an interrupted update's journal stays (the start could not undo it),
// no new update begins: its own journal would take the place of the only
// record of the earlier one.
TEST_F(SelfUpdateTest, NoUpdateStartsWhileAnInterruptedOneIsNotUndone) {
  launcher::Release release = Serve(Release());
  // The content is no valid journal on purpose: the file's presence alone stops a new update,
  // whether or not it can be read.
  Put("update-journal.txt", "not a journal we can read");
  const Tree before = Snapshot(folder_);
  const size_t asked_before = server_->Requests().size();
  const auto progress = RunUpdate(release);
  EXPECT_EQ(progress.stage, launcher::UpdateStage::Failed);
  EXPECT_EQ(progress.message,
            "an earlier update was interrupted and is not undone yet (update-journal.txt is kept): no new update "
            "starts before it is");
  EXPECT_EQ(Snapshot(folder_), before);
  EXPECT_EQ(server_->Requests().size(), asked_before) << "nothing is downloaded";
}

TEST_F(SelfUpdateTest, NoLengthKeepsTheReleaseSizeAsTotal) {
  launcher::Release release = Serve(Release());
  routes_["/dl/fsv-windows.zip"]["no_length"] = true;
  server_->SetRoutes(routes_);
  // Wrong on purpose, so the total can only have come from the release. It is used for display
  // alone: the update still succeeds with a size that does not match the archive.
  release.archive_size = 123456789;
  const auto progress = RunUpdate(release);
  ASSERT_EQ(progress.stage, launcher::UpdateStage::Done) << progress.message;
  EXPECT_EQ(progress.total_bytes, 123456789u);
  EXPECT_GT(progress.done_bytes, 0u);
}

TEST(ArchivePathTest, Table) {
  struct Case {
    // The device-name cases mark where that rule ends: COM1 and lpt9.txt are refused but com10 and
    // console.txt pass, so the whole part before the dot counts. In "con .txt" the space before
    // the dot does not hide the name. A final slash is refused like a double one, as it leaves an
    // empty part.
    const char* name;
    bool safe;
  } cases[] = {
      {"a", true}, {"a/b/c.txt", true}, {"name with space", true}, {"caf\xC3\xA9", true},
      {"a\x7F", true}, {"console.txt", true}, {"com10", true},
      {"", false}, {"/a", false}, {"\\a", false}, {"a:b", false}, {"a/", false}, {"a//b", false},
      {".", false}, {"..", false}, {"a/./b", false}, {"a/\x01", false}, {"a\\b", false},
      {"nul", false}, {"Aux.log", false}, {"x/COM1", false}, {"lpt9.txt", false}, {"con .txt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(launcher::IsSafeArchivePath(c.name), c.safe) << c.name;
}

}  // namespace
