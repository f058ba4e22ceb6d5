// The system's file chooser, as SDL's asynchronous open-file dialog offers it:
// the call returns at once and the callback gets the chosen paths later, on
// the dialog's own thread. Here the choosers are tried in turn until one
// answers: zenity, the desktop's file-chooser portal over D-Bus, kdialog.
// Without any the callback gets no list (the failure path), so the caller's
// other ways in (a dropped file) stay the only ones and it says so.
//
// Any thread may open a dialog. CloseFileDialogs ends the dialogs still open
// and joins their threads; the launcher calls it before it exits.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace os {

struct DialogFilter {
  std::string name;     // shown to the player
  std::string pattern;  // extensions without dots, separated by ";" ("iso", "png;jpg")
};

// Called once per dialog: `files` is null on failure, points at a list ended
// by a null entry (empty when the player cancelled) otherwise; `filter` is the
// index of the filter used or -1.
using DialogFileCallback = void (*)(void* userdata, const char* const* files, int filter);

void ShowOpenFileDialog(DialogFileCallback callback, void* userdata, void* parent_window,
                        const std::vector<DialogFilter>& filters, const char* default_location,
                        bool allow_many);

// The same for folders, as SDL's open-folder dialog offers it: the list
// holds the chosen folders; `default_location` is the folder it opens on.
void ShowOpenFolderDialog(DialogFileCallback callback, void* userdata, void* parent_window,
                          const char* default_location, bool allow_many);

// A filter's patterns as globs, in both letter cases ("iso" gives "*.iso"
// and "*.ISO").
std::vector<std::string> FilterGlobs(const DialogFilter& filter);
// The choosers' program arguments for these choices (without the program).
std::vector<std::string> ZenityArguments(const std::vector<DialogFilter>& filters,
                                         const char* default_location, bool allow_many);
std::vector<std::string> ZenityFolderArguments(const char* default_location, bool allow_many);
std::vector<std::string> KdialogArguments(const std::vector<DialogFilter>& filters, const char* default_location,
                                          bool allow_many, bool folders);

// Ends every open dialog (the callback then reports a cancel) and waits for
// their threads.
void CloseFileDialogs();

// Tests: replaces the chooser (null restores the real one). The replacement
// gets the same arguments and must call the callback exactly once.
using FileDialogFn = std::function<void(DialogFileCallback, void*, const std::vector<DialogFilter>&,
                                        const char*, bool)>;
void SetFileDialogForTesting(FileDialogFn fn);
// Tests: replaces the folder chooser in the same way.
using FolderDialogFn = std::function<void(DialogFileCallback, void*, const char*, bool)>;
void SetFolderDialogForTesting(FolderDialogFn fn);
// Tests: the program used as the chooser, alone (empty: the desktop's
// choosers, found on PATH and on the session bus).
void SetDialogProgramForTesting(const std::string& program);

}  // namespace os
