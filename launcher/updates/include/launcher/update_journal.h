// The self-update's journal, update-journal.txt in the launcher folder: what
// one installation replaces, written before its first rename and rewritten
// once every file is in place. A launcher killed in between leaves it
// behind, and the next start finishes or undoes that installation from it,
// so no mix of versions and no old copies stay behind unnoticed.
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
// Nothing when there is no journal or it cannot be read.
std::optional<UpdateJournal> ReadUpdateJournal(const std::filesystem::path& folder);
void RemoveUpdateJournal(const std::filesystem::path& folder);

// True for a name the installer gives an old copy: "<file>.old-update" or
// "<file>.old-update<N>".
bool IsUpdateAsideName(std::string_view relative);

// At start-up: an installation that was interrupted is undone (every
// original put back, its new files and folders removed) when it had not
// completed; a completed one has its old copies listed in
// update-leftovers.txt. The journal is removed afterwards, unless an
// original could not be put back: then it stays for the next start.
void RecoverInterruptedUpdate(const std::filesystem::path& folder);

}  // namespace launcher
