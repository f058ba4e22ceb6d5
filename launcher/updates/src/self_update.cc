#include "launcher/self_update.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <set>
#include <stdexcept>

#include "fsv/file_write.h"
#include "fsv/utf.h"
#include "launcher/http_client.h"
#include "launcher/update_journal.h"
#include "launcher/update_unpack.h"
#include "os/sha256.h"

namespace launcher {
namespace fs = std::filesystem;

namespace {

constexpr const char* kWorkFolder = "update";
constexpr const char* kLeftoversFile = "update-leftovers.txt";

// Windows' device names stay reserved in every folder, with any extension;
// a release that ships one could not be installed there, and on this
// platform it would name a device-like file nobody expects.
bool IsDeviceName(std::string_view part) {
  std::string_view base = part.substr(0, part.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  const std::string lower = fsv::AsciiLower(base);
  if (lower == "con" || lower == "prn" || lower == "aux" || lower == "nul") return true;
  if (lower.size() == 4 && (lower.compare(0, 3, "com") == 0 || lower.compare(0, 3, "lpt") == 0) &&
      lower[3] >= '0' && lower[3] <= '9')
    return true;
  return false;
}

// Rename failures that mean another program holds the file.
bool IsInUseError(const std::error_code& ec) {
  const int e = ec.value();
  return e == EACCES || e == EPERM || e == EBUSY || e == ETXTBSY;
}

void RemoveAll(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// The folders of `relative` (all its parts but the last) as they stand in
// `folder`: the first one that is a symbolic link, as a relative name, or
// empty when none is. Walking stops at the first folder not there yet (the
// update makes the rest) or at a file in a folder's place (its replacement
// fails). A folder whose state cannot be told counts as a link: nothing is
// moved through what is not known.
std::string FolderLinkOnTheWay(const fs::path& folder, std::string_view relative) {
  const fsv::FolderBelow at = fsv::OpenFolderBelow(folder, relative);
  if (at || at.error == ENOENT || at.error == ENOTDIR) return {};
  return at.stopped;
}

}  // namespace

bool UpdateFileSystem::Exists(const fs::path& path, std::error_code& ec) {
  ec.clear();
  const fs::file_status status = fs::symlink_status(path, ec);
  // A missing file is an answer, not an error (the library reports both).
  if (status.type() == fs::file_type::not_found) {
    ec.clear();
    return false;
  }
  if (ec) return false;
  return true;
}

bool UpdateFileSystem::Remove(const fs::path& path, std::error_code& ec) {
  ec.clear();
  return fs::remove(path, ec) && !ec;
}

bool UpdateFileSystem::RenameNoReplace(const fs::path& from, const fs::path& to,
                                       std::error_code& ec) {
  ec.clear();
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) {
    ec.assign(errno, std::generic_category());
    return false;
  }
  // A file system without the flag: a hard link never replaces either.
  if (::link(from.c_str(), to.c_str()) != 0) {
    ec.assign(errno, std::generic_category());
    return false;
  }
  if (::unlink(from.c_str()) != 0) {
    ec.assign(errno, std::generic_category());
    ::unlink(to.c_str());
    return false;
  }
  return true;
}

bool UpdateFileSystem::MoveReplace(const fs::path& from, const fs::path& to, std::error_code& ec) {
  ec.clear();
  fs::rename(from, to, ec);
  if (!ec) return true;
  if (ec.value() != EXDEV) return false;
  ec.clear();
  if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) return false;
  fs::remove(from, ec);
  ec.clear();
  return true;
}

UpdateFileSystem& RealUpdateFileSystem() {
  static UpdateFileSystem real;
  return real;
}

bool IsSafeArchivePath(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  if (name.find(':') != std::string_view::npos) return false;
  size_t start = 0;
  while (true) {
    const size_t slash = name.find('/', start);
    const std::string_view part =
        name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part) {
      if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    if (IsDeviceName(part)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

fs::path PathFromUtf8(std::string_view text) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string PathToUtf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

bool ContainsName(const std::vector<std::string>& list, std::string_view name) {
  for (const auto& item : list) {
    if (item == name) return true;
  }
  return false;
}

std::vector<fs::path> RestoreReplacedFiles(const std::vector<ReplacedFile>& list, UpdateFileSystem& fs) {
  std::vector<fs::path> not_restored;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    std::error_code ec;
    if (it->aside.empty()) {
      // A file this run added: it goes. One that is not there was never placed.
      if (!fs.Remove(it->target, ec) && ec) not_restored.push_back(it->target);
      continue;
    }
    // The original replaces the new file in one move: when it cannot, the
    // new file stays in its place rather than nothing.
    if (!fs.MoveReplace(it->aside, it->target, ec)) not_restored.push_back(it->target);
  }
  return not_restored;
}

const std::vector<std::string>& ReleaseExecutableNames() {
  static const std::vector<std::string> names = {"FS Velvetine Launcher", "FSVelvetineRecomp"};
  return names;
}

std::string Sha256OfFile(const fs::path& path) {
  os::Sha256 hash;
  if (!hash.ok()) return {};
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return {};
  std::vector<uint8_t> buffer(1 << 20);
  bool ok = true;
  size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
    if (!hash.Update(buffer.data(), n)) {
      ok = false;
      break;
    }
  }
  if (std::ferror(file)) ok = false;
  std::fclose(file);
  std::array<uint8_t, 32> digest{};
  if (!ok || !hash.Finish(digest)) return {};
  return os::HexLower(digest);
}

Update::~Update() { StopWorker(); }

void Update::StopWorker() {
  cancel_.exchange(true);
  if (worker_.joinable()) {
    if (worker_.get_id() == std::this_thread::get_id())
      throw std::logic_error("the update worker cannot wait for itself");
    worker_.join();
  }
  worker_ = std::thread();
}

void Update::Start(const Release& release, const fs::path& folder) {
  StopWorker();
  cancel_.exchange(false);
  {
    std::lock_guard lock(mutex_);
    progress_ = UpdateProgress{};
    progress_.stage = UpdateStage::Downloading;
    progress_.total_bytes = release.archive_size;
  }
  worker_ = std::thread(&Update::Run, this, release, folder);
}

UpdateProgress Update::Progress() const {
  std::lock_guard lock(mutex_);
  return progress_;
}

void Update::Cancel() { StopWorker(); }

void Update::Fail(const std::string& message, UpdateFailure reason, const std::string& file) {
  std::lock_guard lock(mutex_);
  progress_.stage = UpdateStage::Failed;
  progress_.message = message;
  progress_.reason = reason;
  progress_.file = file;
}

void Update::SetStage(UpdateStage stage) {
  std::lock_guard lock(mutex_);
  progress_.stage = stage;
}

void Update::Run(Release release, fs::path folder) {
  // An interrupted update that the start could not undo keeps its journal:
  // a new one would write its own over it, and with it the only record of
  // which files are new and where their originals went.
  if (HasUpdateJournal(folder)) {
    Fail("an earlier update was interrupted and is not undone yet (" + std::string(kUpdateJournalFile) +
             " is kept): no new update starts before it is",
         UpdateFailure::Other, {});
    return;
  }
  const fs::path work = folder / kWorkFolder;
  const fs::path files = work / "files";
  RemoveAll(work);
  {
    std::error_code ec;
    fs::create_directories(files, ec);
    if (ec || !fs::is_directory(files, ec)) {
      Fail("cannot write " + PathToUtf8(work), UpdateFailure::Other, {});
      return;
    }
  }
  const auto fail_clean = [&](const std::string& message, UpdateFailure reason,
                              const std::string& file = {}) {
    Fail(message, reason, file);
    RemoveAll(work);
  };

  if (release.archive_url.empty() || !IsSafeArchivePath(release.archive_name))
    return fail_clean("the release has no archive", UpdateFailure::Other);
  if (!IsAllowedUpdateUrl(release.archive_url))
    return fail_clean("the archive's address is refused because it does not use https: " +
                          release.archive_url,
                      UpdateFailure::Other);

  // Download.
  const fs::path archive_path = work / PathFromUtf8(release.archive_name);
  std::string download_error;
  const bool downloaded = HttpDownload(
      release.archive_url, archive_path,
      [this](uint64_t done, uint64_t total) {
        std::lock_guard lock(mutex_);
        progress_.done_bytes = done;
        if (total != 0) progress_.total_bytes = total;
      },
      cancel_, download_error);
  if (!downloaded) {
    if (cancel_.load()) {
      SetStage(UpdateStage::Cancelled);
      RemoveAll(work);
      return;
    }
    return fail_clean(download_error, UpdateFailure::Other);
  }

  // Verify.
  SetStage(UpdateStage::Verifying);
  std::string expected = release.archive_sha256;
  if (expected.empty() && !release.checksum_url.empty()) {
    if (!IsAllowedUpdateUrl(release.checksum_url))
      return fail_clean("the checksum's address is refused because it does not use https: " +
                            release.checksum_url,
                        UpdateFailure::Other);
    HttpGetLimits limits;
    limits.cancel = &cancel_;
    const HttpResponse answer = HttpGet(release.checksum_url, std::nullopt, limits);
    if (cancel_.load()) {
      // Stopped while the checksum file was asked for: nothing was touched.
      SetStage(UpdateStage::Cancelled);
      RemoveAll(work);
      return;
    }
    if (answer.status == 200) expected = ToLower(std::string_view(answer.body).substr(0, 64));
  }
  if (expected.size() != 64)
    return fail_clean("the release gives no SHA-256 for its archive", UpdateFailure::NoChecksum);
  if (Sha256OfFile(archive_path) != expected)
    return fail_clean("the download does not match its SHA-256", UpdateFailure::ChecksumMismatch);

  // Unpack into update/files.
  SetStage(UpdateStage::Installing);
  std::vector<std::string> unpacked;
  std::string unpack_error;
  if (!UnpackUpdateArchive(archive_path, files, unpacked, unpack_error))
    return fail_clean(unpack_error, UpdateFailure::Other);

  for (const std::string& name : ReleaseExecutableNames()) {
    if (!ContainsName(unpacked, name))
      return fail_clean("the archive is not a release of this game", UpdateFailure::Other);
  }

  // A folder link in the launcher folder would carry the replacement outside
  // it: the file behind the link would be renamed aside there and deleted.
  // Refused before anything is created or moved. A release file that is
  // itself a link is replaced as a name, never followed.
  for (const std::string& name : unpacked) {
    if (const std::string link = FolderLinkOnTheWay(folder, name); !link.empty())
      return fail_clean("A symbolic link stands where the release has a folder: " + link, UpdateFailure::Other);
  }

  // Plan the replacement before anything is renamed: the folders to create
  // and, for each installed file, the aside name its original goes to. Paths
  // of this run (targets and their aside copies) are never chosen as, or
  // deleted as, an aside name.
  std::set<std::string> protected_keys;
  for (const std::string& name : unpacked) protected_keys.insert(fsv::AsciiLower(PathToUtf8(folder / PathFromUtf8(name))));
  UpdateJournal journal;
  std::vector<fs::path> created;  // folders made by this run, outermost first
  std::vector<ReplacedFile> replaced;
  const auto remove_created = [&] {
    for (auto it = created.rbegin(); it != created.rend(); ++it) {
      std::error_code ec;
      fs::remove(*it, ec);  // only when empty
    }
  };
  const auto relative = [&](const fs::path& p) {
    std::string r = PathToUtf8(p.lexically_relative(folder));
    for (char& c : r)
      if (c == '\\') c = '/';
    return r;
  };
  const auto undo = [&](const std::string& message, UpdateFailure reason, const std::string& file) {
    const std::vector<fs::path> not_restored = RestoreReplacedFiles(replaced, *fs_);
    remove_created();
    if (not_restored.empty()) {
      RemoveUpdateJournal(folder);
      Fail(message, reason, file);
    } else {
      // The journal stays, so the next start puts back what could not be
      // put back now; the player is told, with the names (the reason of
      // the first failure alone would hide it).
      std::string names;
      for (const fs::path& p : not_restored) names += (names.empty() ? "" : ", ") + relative(p);
      Fail(message + "; " + std::to_string(not_restored.size()) +
               (not_restored.size() == 1 ? " file" : " files") + " could not be put back (" + names +
               "): the launcher puts back the earlier version when it starts next",
           UpdateFailure::Other, file);
    }
    RemoveAll(work);
  };
  std::vector<fs::path> asides;
  for (const std::string& name : unpacked) {
    const fs::path target = folder / PathFromUtf8(name);
    std::error_code ec;
    std::vector<fs::path> missing;
    for (fs::path up = target.parent_path(); up != folder && !up.empty() && !fs_->Exists(up, ec) && !ec;
         up = up.parent_path())
      missing.push_back(up);
    fs::create_directories(target.parent_path(), ec);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      created.push_back(*it);
      journal.folders.push_back(relative(*it));
    }

    const bool exists = fs_->Exists(target, ec);
    if (ec) {
      // Not knowing whether an original is there must not let it be overwritten.
      return undo("cannot replace " + name + " (" + std::to_string(ec.value()) + ")",
                  IsInUseError(ec) ? UpdateFailure::FileInUse : UpdateFailure::Other, name);
    }
    fs::path aside;
    if (exists) {
      for (int number = 1; number <= 1000; ++number) {
        fs::path candidate = target;
        candidate += number == 1 ? std::string(".old-update") : ".old-update" + std::to_string(number);
        if (protected_keys.count(fsv::AsciiLower(PathToUtf8(candidate)))) continue;
        std::error_code test_ec;
        const bool taken = fs_->Exists(candidate, test_ec);
        if (test_ec) continue;  // unknown state: leave it alone, try the next name
        if (!taken) {
          aside = candidate;
          break;
        }
        std::error_code remove_ec;
        if (fs_->Remove(candidate, remove_ec)) {
          aside = candidate;
          break;
        }
      }
      if (aside.empty())
        return undo("cannot replace " + name + " (" + std::to_string(EEXIST) + ")", UpdateFailure::Other, name);
      protected_keys.insert(fsv::AsciiLower(PathToUtf8(aside)));
    }
    asides.push_back(aside);
    journal.files.push_back({name, aside.empty() ? std::string() : relative(aside)});
  }
  // The journal is on disk before the first rename: a launcher killed from
  // here on leaves what the next start needs to finish or undo this.
  if (!WriteUpdateJournal(folder, journal))
    return undo("cannot write " + std::string(kUpdateJournalFile), UpdateFailure::Other, {});

  for (size_t i = 0; i < unpacked.size(); ++i) {
    const std::string& name = unpacked[i];
    const fs::path target = folder / PathFromUtf8(name);
    const fs::path source = files / PathFromUtf8(name);
    const fs::path& aside = asides[i];
    if (!aside.empty()) {
      std::error_code rename_ec;
      if (!fs_->RenameNoReplace(target, aside, rename_ec)) {
        if (!rename_ec) rename_ec.assign(EEXIST, std::generic_category());
        return undo("cannot replace " + name + " (" + std::to_string(rename_ec.value()) + ")",
                    IsInUseError(rename_ec) ? UpdateFailure::FileInUse : UpdateFailure::Other, name);
      }
      // The new file keeps the permissions of the one it replaces.
      std::error_code perm_ec;
      const fs::perms perms = fs::status(aside, perm_ec).permissions();
      if (!perm_ec) fs::permissions(source, perms, perm_ec);
      replaced.push_back({target, aside});
    } else {
      replaced.push_back({target, {}});
    }
    if (ContainsName(ReleaseExecutableNames(), name)) {
      std::error_code perm_ec;
      fs::permissions(source,
                      fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                      fs::perm_options::add, perm_ec);
    }
    std::error_code move_ec;
    if (!fs_->MoveReplace(source, target, move_ec))
      return undo("cannot write " + name + " (" + std::to_string(move_ec.value()) + ")",
                  UpdateFailure::Other, {});
  }

  // Every new file is in place. From here a killed launcher's next start
  // only deletes the old copies.
  journal.complete = true;
  WriteUpdateJournal(folder, journal);

  // Old copies: what cannot be deleted now goes to the list for next start.
  std::vector<std::string> leftovers;
  for (const ReplacedFile& r : replaced) {
    if (r.aside.empty()) continue;
    std::error_code ec;
    if (!fs_->Remove(r.aside, ec)) {
      std::error_code exists_ec;
      if (!ec && !fs_->Exists(r.aside, exists_ec) && !exists_ec) continue;  // already gone
      leftovers.push_back(relative(r.aside));
    }
  }
  if (!leftovers.empty()) {
    std::string list;
    fsv::ReadFileWhole(folder / kLeftoversFile, list);
    if (!list.empty() && list.back() != '\n') list += '\n';
    for (const std::string& line : leftovers) list += line + '\n';
    // When the list cannot be written the journal stays: the next start lists them.
    if (!fsv::WriteFileWhole(folder / kLeftoversFile, list)) {
      RemoveAll(work);
      SetStage(UpdateStage::Done);
      return;
    }
  }
  RemoveUpdateJournal(folder);
  RemoveAll(work);
  SetStage(UpdateStage::Done);
}

}  // namespace launcher
