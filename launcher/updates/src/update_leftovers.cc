#include "launcher/update_leftovers.h"

#include <fstream>
#include <string>
#include <vector>

#include "fsv/file_write.h"
#include "launcher/self_update.h"
#include "launcher/update_journal.h"

namespace launcher {
namespace fs = std::filesystem;

void RemoveUpdateLeftovers(const fs::path& folder) {
  // An installation killed part-way is finished or undone first; its old
  // copies join the list below.
  RecoverInterruptedUpdate(folder);
  // The temporaries of the journal, the list or the options file that a
  // launcher killed mid-write left behind.
  fsv::RemoveStaleTemporaries(folder);
  std::error_code ec;
  fs::remove_all(folder / "update", ec);

  const fs::path list_path = folder / "update-leftovers.txt";
  std::ifstream list(list_path);
  if (!list) return;
  std::vector<std::string> kept;
  std::string line;
  while (std::getline(list, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // written on Windows
    if (line.empty()) continue;
    // Never touch what the list should not name: only the installer's own
    // old copies are deleted, whatever else a changed list holds.
    if (!IsSafeArchivePath(line) || !IsUpdateAsideName(line)) continue;
    const fs::path path = folder / PathFromUtf8(line);
    std::error_code test_ec;
    const fs::file_status status = fs::symlink_status(path, test_ec);
    if (status.type() == fs::file_type::not_found || test_ec) continue;  // gone, or unknowable
    std::error_code remove_ec;
    fs::remove(path, remove_ec);
    if (remove_ec) kept.push_back(line);
  }
  list.close();
  if (kept.empty()) {
    fs::remove(list_path, ec);
    return;
  }
  std::string text;
  for (const std::string& k : kept) text += k + '\n';
  fsv::WriteFileWhole(list_path, text);  // on failure the earlier list stays
}

}  // namespace launcher
