// The self-update's journal, update-journal.txt in the launcher folder: what
// one installation replaces, written before its first rename and rewritten
// once every file is in place. A launcher killed in between leaves it
// behind, and the next start finishes or undoes that installation from it,
// so no mix of versions and no old copies stay behind unnoticed.
//
// Recovery acts in the launcher folder alone: it never passes through a
// symbolic link (a folder link there could lead it outside), and an entry
// that would is refused, logged and left alone. A journal that cannot be read
// is kept: the folder may hold files of two versions, and only the journal
// tells which; while it stays, no new update starts.
//
// Called on the update worker (writing) and at start-up on the UI thread
// before any update can begin (recovery); never at once.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace launcher {

struct UpdateJournal {
  // False while files are being replaced; true once all are in place (only
  // the old copies remain to be deleted).
  bool complete = false;
  // Folders the installation created, outermost first (relative, "/").
  std::vector<std::string> folders;
  struct File {
    std::string target;  // relative name of the installed file
    std::string aside;   // relative name its original was renamed to; empty when it had none
  };
  std::vector<File> files;  // in the order they are replaced
};

inline constexpr const char* kUpdateJournalFile = "update-journal.txt";

// Written whole (temporary file, flush, rename). False when it cannot be.
bool WriteUpdateJournal(const std::filesystem::path& folder, const UpdateJournal& journal);
// Nothing when there is no journal, and then `error` is left empty; nothing
// with the reason in `error` when there is one that cannot be read (not a
// regular file, no permission, too large, no state line). A file entry's old
// copy must lie beside it, named as the installer names old copies; lines
// that do not hold are passed over.
std::optional<UpdateJournal> ReadUpdateJournal(const std::filesystem::path& folder, std::string* error = nullptr);
void RemoveUpdateJournal(const std::filesystem::path& folder);
// True when a journal, readable or not, stands in the launcher folder.
bool HasUpdateJournal(const std::filesystem::path& folder);

// True for a name the installer gives an old copy: "<file>.old-update" or
// "<file>.old-update<N>".
bool IsUpdateAsideName(std::string_view relative);

// Removes the entry `name` of the open folder `folder_fd`: a file, a link
// (as a name; never what it leads to) or an empty folder. 0 when it is gone
// or was not there, else the system's reason.
int RemoveName(int folder_fd, const std::string& name);

// What the start's recovery found, for the launcher's log and the player.
struct UpdateRecovery {
  // Log lines: entries refused, a journal that cannot be read, originals
  // that could not be put back.
  std::vector<std::string> log;
  // When an interrupted update is neither finished nor undone (its journal
  // stays): what the player is told. Empty otherwise.
  std::string unfinished;
};

// At start-up: an installation that was interrupted is undone (every
// original put back, its new files and folders removed) when it had not
// completed; a completed one has its old copies listed in
// update-leftovers.txt. The journal is removed afterwards, unless it cannot
// be read or an original could not be put back: then it stays for the next
// start, and `unfinished` says so.
UpdateRecovery RecoverInterruptedUpdate(const std::filesystem::path& folder);

}  // namespace launcher
