#include "launcher/update_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "fsv/file_write.h"
#include "launcher/self_update.h"

namespace launcher {
namespace fs = std::filesystem;

namespace {

constexpr const char* kLeftoversFile = "update-leftovers.txt";

// Splits a line at its tabs.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

// An old copy's name for `target`: beside it, named as the installer names
// them ("<target>.old-update" or "<target>.old-update<N>").
bool IsAsideOf(const std::string& aside, const std::string& target) {
  static constexpr std::string_view kMark = ".old-update";
  if (aside.size() < target.size() + kMark.size() || aside.compare(0, target.size(), target) != 0 ||
      aside.compare(target.size(), kMark.size(), kMark) != 0)
    return false;
  for (size_t i = target.size() + kMark.size(); i < aside.size(); ++i)
    if (aside[i] < '0' || aside[i] > '9') return false;
  return true;
}

}  // namespace

bool IsUpdateAsideName(std::string_view relative) {
  const size_t slash = relative.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  static constexpr std::string_view kMark = ".old-update";
  const size_t at = name.rfind(kMark);
  if (at == std::string_view::npos || at == 0) return false;
  for (char c : name.substr(at + kMark.size()))
    if (c < '0' || c > '9') return false;
  return true;
}

bool WriteUpdateJournal(const fs::path& folder, const UpdateJournal& journal) {
  std::string text = "# A self-update in progress: the next start finishes or undoes it.\n";
  text += journal.complete ? "state\tcomplete\n" : "state\treplacing\n";
  for (const std::string& f : journal.folders) text += "folder\t" + f + "\n";
  for (const UpdateJournal::File& f : journal.files) text += "file\t" + f.target + "\t" + f.aside + "\n";
  return static_cast<bool>(fsv::WriteFileWhole(folder / kUpdateJournalFile, text));
}

std::optional<UpdateJournal> ReadUpdateJournal(const fs::path& folder, std::string* error) {
  std::string text;
  std::string reason;
  if (!fsv::ReadFileWhole(folder / kUpdateJournalFile, text, &reason)) {
    if (error) *error = reason == "not found" ? std::string() : reason;
    return std::nullopt;
  }
  UpdateJournal journal;
  bool has_state = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> f = Fields(line);
    if (f[0] == "state" && f.size() == 2) {
      journal.complete = f[1] == "complete";
      has_state = true;
    } else if (f[0] == "folder" && f.size() == 2 && IsSafeArchivePath(f[1])) {
      journal.folders.push_back(f[1]);
    } else if (f[0] == "file" && f.size() == 3 && IsSafeArchivePath(f[1]) &&
               (f[2].empty() || IsAsideOf(f[2], f[1]))) {
      journal.files.push_back({f[1], f[2]});
    }
    // Lines of another kind are passed over: nothing they name is touched.
  }
  if (!has_state) {
    if (error) *error = "names no state (it is damaged)";
    return std::nullopt;
  }
  if (error) error->clear();
  return journal;
}

void RemoveUpdateJournal(const fs::path& folder) {
  std::error_code ec;
  fs::remove(folder / kUpdateJournalFile, ec);
}

bool HasUpdateJournal(const fs::path& folder) {
  struct stat st {};
  // One whose presence cannot be told (no permission) counts as there.
  return ::lstat((folder / kUpdateJournalFile).c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

int RemoveName(int folder_fd, const std::string& name) {
  if (::unlinkat(folder_fd, name.c_str(), 0) == 0 || errno == ENOENT) return 0;
  if (errno == EISDIR && ::unlinkat(folder_fd, name.c_str(), AT_REMOVEDIR) == 0) return 0;
  return errno;
}

UpdateRecovery RecoverInterruptedUpdate(const fs::path& folder) {
  UpdateRecovery report;
  std::string unreadable;
  const std::optional<UpdateJournal> journal = ReadUpdateJournal(folder, &unreadable);
  if (!journal) {
    // Only the journal says which files are new and where the originals
    // went: without it nothing is touched, and it stays for a person (or a
    // later start, once it can be read) to put the folder right.
    if (!unreadable.empty()) {
      report.unfinished = std::string("An interrupted update could not be undone: ") + kUpdateJournalFile +
                          " cannot be read (" + unreadable +
                          "). The launcher's files may be of two versions; the journal is kept.";
      report.log.push_back("update: an interrupted update is not undone: " + std::string(kUpdateJournalFile) +
                           " cannot be read (" + unreadable + "); it is kept");
    }
    return report;
  }
  // An entry whose path passes through a link would act outside the folder.
  const auto open = [&](const std::string& relative) {
    fsv::FolderBelow at = fsv::OpenFolderBelow(folder, relative);
    if (!at && at.error == ELOOP)
      report.log.push_back("update: " + std::string(kUpdateJournalFile) + " names " + relative +
                           " through the symbolic link " + at.stopped + ": left alone");
    return at;
  };
  if (journal->complete) {
    // Every new file is in place: only the old copies are left, for the
    // leftover removal that follows.
    std::string list;
    fsv::ReadFileWhole(folder / kLeftoversFile, list);
    if (!list.empty() && list.back() != '\n') list += '\n';
    for (const UpdateJournal::File& f : journal->files) {
      if (f.aside.empty()) continue;
      const fsv::FolderBelow at = open(f.aside);
      struct stat st {};
      if (at && ::fstatat(at.folder.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) list += f.aside + "\n";
    }
    if (!list.empty() && !fsv::WriteFileWhole(folder / kLeftoversFile, list)) return report;  // try again next start
    RemoveUpdateJournal(folder);
    return report;
  }
  // Undo, newest first. A file whose original is still aside gets it back; a
  // file that had none is one of this run's and goes. An original not yet
  // renamed aside is still in place. What cannot be put back keeps the
  // journal, so the next start tries again. A folder missing on the way (or
  // a file in its place) holds neither the new file nor its original.
  std::vector<std::string> not_back;
  for (auto it = journal->files.rbegin(); it != journal->files.rend(); ++it) {
    const fsv::FolderBelow at = open(it->target);
    if (!at) {
      if (at.error != ELOOP && at.error != ENOENT && at.error != ENOTDIR) not_back.push_back(it->target);
      continue;
    }
    const int dir = at.folder.get();
    if (it->aside.empty()) {
      if (RemoveName(dir, at.name) != 0) not_back.push_back(it->target);
      continue;
    }
    // Beside the target (the journal's reading makes sure of it).
    const std::string aside = it->aside.substr(it->aside.rfind('/') + 1);
    struct stat st {};
    if (::fstatat(dir, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) not_back.push_back(it->target);
      continue;
    }
    // Replaces the new file, if it is there.
    if (::renameat(dir, aside.c_str(), dir, at.name.c_str()) != 0) not_back.push_back(it->target);
  }
  for (auto it = journal->folders.rbegin(); it != journal->folders.rend(); ++it) {
    const fsv::FolderBelow at = open(*it);
    if (at) ::unlinkat(at.folder.get(), at.name.c_str(), AT_REMOVEDIR);  // only when empty
  }
  if (not_back.empty()) {
    RemoveUpdateJournal(folder);
    return report;
  }
  std::string names;
  for (const std::string& n : not_back) names += (names.empty() ? "" : ", ") + n;
  report.unfinished = "An interrupted update could not be undone entirely: " + names +
                      " could not be put back. The launcher tries again when it starts next.";
  report.log.push_back("update: an interrupted update is not undone entirely, " + std::string(kUpdateJournalFile) +
                       " is kept: " + names + " could not be put back");
  return report;
}

}  // namespace launcher
