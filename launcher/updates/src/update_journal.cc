#include "launcher/update_journal.h"

#include <algorithm>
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

bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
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

std::optional<UpdateJournal> ReadUpdateJournal(const fs::path& folder) {
  std::string text;
  if (!fsv::ReadFileWhole(folder / kUpdateJournalFile, text)) return std::nullopt;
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
               (f[2].empty() || (IsSafeArchivePath(f[2]) && IsUpdateAsideName(f[2])))) {
      journal.files.push_back({f[1], f[2]});
    }
    // Lines of another kind are passed over: nothing they name is touched.
  }
  if (!has_state) return std::nullopt;
  return journal;
}

void RemoveUpdateJournal(const fs::path& folder) {
  std::error_code ec;
  fs::remove(folder / kUpdateJournalFile, ec);
}

void RecoverInterruptedUpdate(const fs::path& folder) {
  const std::optional<UpdateJournal> journal = ReadUpdateJournal(folder);
  if (!journal) {
    RemoveUpdateJournal(folder);  // unreadable: it names nothing we may touch
    return;
  }
  std::error_code ec;
  if (journal->complete) {
    // Every new file is in place: only the old copies are left, for the
    // leftover removal that follows.
    std::string list;
    fsv::ReadFileWhole(folder / kLeftoversFile, list);
    if (!list.empty() && list.back() != '\n') list += '\n';
    for (const UpdateJournal::File& f : journal->files)
      if (!f.aside.empty() && Exists(folder / PathFromUtf8(f.aside))) list += f.aside + "\n";
    if (!list.empty() && !fsv::WriteFileWhole(folder / kLeftoversFile, list)) return;  // try again next start
    RemoveUpdateJournal(folder);
    return;
  }
  // Undo, newest first. A file whose original is still aside gets it back; a
  // file that had none is one of this run's and goes. An original not yet
  // renamed aside is still in place. What cannot be put back keeps the
  // journal, so the next start tries again.
  bool all_back = true;
  for (auto it = journal->files.rbegin(); it != journal->files.rend(); ++it) {
    const fs::path target = folder / PathFromUtf8(it->target);
    if (it->aside.empty()) {
      fs::remove(target, ec);
      all_back = all_back && !ec;
      continue;
    }
    const fs::path aside = folder / PathFromUtf8(it->aside);
    const fs::file_type aside_type = fs::symlink_status(aside, ec).type();
    if (aside_type == fs::file_type::not_found) continue;
    if (!ec) fs::rename(aside, target, ec);  // replaces the new file, if it is there
    all_back = all_back && !ec;
  }
  for (auto it = journal->folders.rbegin(); it != journal->folders.rend(); ++it)
    fs::remove(folder / PathFromUtf8(*it), ec);  // only when empty
  if (all_back) RemoveUpdateJournal(folder);
}

}  // namespace launcher
