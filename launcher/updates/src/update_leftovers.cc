#include "launcher/update_leftovers.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fsv/file_write.h"
#include "launcher/self_update.h"

namespace launcher {
namespace fs = std::filesystem;

namespace {

constexpr const char* kLeftoversFile = "update-leftovers.txt";

// The list is small text; anything larger was not written by the installer.
constexpr uint64_t kLeftoversLimit = uint64_t{1} << 20;

}  // namespace

UpdateRecovery RemoveUpdateLeftovers(const fs::path& folder) {
  // An installation killed part-way is finished or undone first; its old
  // copies join the list below.
  UpdateRecovery report = RecoverInterruptedUpdate(folder);
  // The temporaries of the journal, the list or the options file that a
  // launcher killed mid-write left behind.
  fsv::RemoveStaleTemporaries(folder);
  if (!report.unfinished.empty()) return report;
  std::error_code ec;
  fs::remove_all(folder / "update", ec);

  const fs::path list_path = folder / kLeftoversFile;
  std::string list;
  if (!fsv::ReadFileWhole(list_path, list, kLeftoversLimit)) return report;
  std::vector<std::string> kept;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    std::string line = list.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();  // written on Windows
    if (line.empty()) continue;
    // Never touch what the list should not name: only the installer's own
    // old copies are deleted, whatever else a changed list holds.
    if (!IsSafeArchivePath(line) || !IsUpdateAsideName(line)) continue;
    const fsv::FolderBelow at = fsv::OpenFolderBelow(folder, line);
    if (!at) {
      if (at.error == ELOOP)
        report.log.push_back("update: " + std::string(kLeftoversFile) + " names " + line +
                             " through the symbolic link " + at.stopped + ": left alone");
      continue;  // refused, gone, or unknowable
    }
    struct stat st {};
    if (::fstatat(at.folder.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (RemoveName(at.folder.get(), at.name) != 0) kept.push_back(line);
  }
  if (kept.empty()) {
    fs::remove(list_path, ec);
    return report;
  }
  std::string text;
  for (const std::string& k : kept) text += k + '\n';
  fsv::WriteFileWhole(list_path, text);  // on failure the earlier list stays
  return report;
}

}  // namespace launcher
